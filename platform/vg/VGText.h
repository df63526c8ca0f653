#pragma once

// Fonts and text layout of the cairo back end. A font is measured through
// its own FreeType face and drawn by cairo through a second face on the same
// bytes (cairo sets sizes and transforms on the faces it draws with).
//
// Sizes follow the drawing interface: a font of size s is s pixels from
// ascender to descender, so every metric here is kept per unit of that
// height and multiplied by the size.

#include <cairo.h>

#include <array>
#include <cstddef>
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
  std::array<const GlyphMetrics*, 128> ascii_{};  // into glyphs_, whose nodes stay put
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

// Glyph runs as cairo drew them, kept with the pixels they were drawn over.
// Each pixel's result depends only on what it held and on the run, so a run
// with the same key drawn again over the same pixels leaves the bytes it
// left before, and those are copied instead. The key holds all else that
// decides the drawing; the area holds every pixel the run can touch.
class KeptGlyphRuns
{
 public:
  // Half-open device pixels of a surface of 32-bit pixels.
  struct Area
  {
    std::uint8_t* data{nullptr};
    int stride{0};
    int x0{0}, y0{0}, x1{0}, y1{0};
  };

  // Writes what the run left when it was drawn with this key over exactly
  // the pixels the area holds now; true when it did. Otherwise notes the
  // key and the pixels, for keep.
  bool reuse(const std::vector<double>& key, const Area& area);
  // Keeps the area as the run noted by the last reuse has just left it.
  void keep(const Area& area);

 private:
  struct Run
  {
    std::vector<double> key;
    int x0{0}, y0{0}, x1{0}, y1{0};
    std::vector<std::uint32_t> under, drawn;
    std::uint64_t lastUse{0};
  };
  static std::uint64_t hashOf(const std::vector<double>& key);
  static void copyOut(const Area& area, std::vector<std::uint32_t>& pixels);
  static bool sameArea(const Run& run, const Area& area);
  void makeRoom(std::size_t bytes);

  std::unordered_map<std::uint64_t, Run> runs_;
  Run noted_;
  bool hasNoted_{false};
  std::size_t bytes_{0};
  std::uint64_t uses_{0};
};
}  // namespace vg
