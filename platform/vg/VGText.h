#pragma once

// Fonts and text layout of the cairo back end. A font is measured through
// its own FreeType face and drawn by cairo through a second face on the same
// bytes (cairo sets sizes and transforms on the faces it draws with).
//
// Sizes follow the drawing interface: a font of size s is s pixels from
// ascender to descender, so every metric here is kept per unit of that
// height and multiplied by the size.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "VG.h"

typedef struct FT_FaceRec_* FT_Face;

namespace vg
{
struct GlyphMetrics
{
  unsigned index{0};
  float advance{0};
  float inkLeft{0}, inkRight{0};
  float inkTop{0}, inkBottom{0};  // above the baseline: positive
  bool hasInk{false};
};

class Font
{
 public:
  // Null when the bytes are not a scalable font FreeType can read.
  static std::unique_ptr<Font> load(const unsigned char* data, int ndata);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const GlyphMetrics& glyph(char32_t codePoint);
  float ascender() const { return ascender_; }
  float descender() const { return descender_; }    // below the baseline: negative
  float lineHeight() const { return lineHeight_; }  // ascender - descender + line gap
  float emPerHeight() const { return emPerHeight_; }
  cairo_font_face_t* cairoFace() const { return cairoFace_; }

 private:
  Font() = default;
  std::shared_ptr<std::vector<unsigned char>> data_;
  FT_Face measureFace_{nullptr};
  cairo_font_face_t* cairoFace_{nullptr};
  float ascender_{0}, descender_{0}, lineHeight_{0}, emPerHeight_{0};
  float unitsToHeight_{0};
  std::unordered_map<char32_t, GlyphMetrics> glyphs_;
};

// Next code point of UTF-8 text; advances p. Invalid or truncated sequences
// give kInvalidCodePoint and advance one byte.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
char32_t nextCodePoint(const char*& p, const char* end);

struct TextStyle
{
  Font* font{nullptr};
  float size{16};
  float spacing{0};
};

struct PlacedGlyph
{
  unsigned index;
  float x;
};

struct LineMeasure
{
  float advance{0};
  float inkMin{0}, inkMax{0};     // ink extent from the line's start, 0..0 without ink
  float inkTop{0}, inkBottom{0};  // ink extent above the baseline (y up), 0..0 without ink
};

// Lays one line out from x = 0: the advance, the ink extent and, when glyphs
// is given, every glyph with its pen position. New lines are not special.
LineMeasure layoutLine(const TextStyle& style, const char* string, const char* end, std::vector<PlacedGlyph>* glyphs);

int breakLines(const TextStyle& style, const char* string, const char* end, float breakRowWidth, NVGtextRow* rows,
               int maxRows);
}  // namespace vg
