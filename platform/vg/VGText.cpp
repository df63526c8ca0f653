/*
 * Loads fonts through FreeType, lays text out as lines and rows, and keeps drawn glyph pixels for
 * reuse. Font::load opens two faces on one shared copy of the bytes and turns font units into
 * fractions of the font's height. layoutLine and RowBreaker decode UTF-8 with nextCodePoint, fetch
 * metrics from Font::glyph and scale them by the style's size. KeptGlyphRuns works in pairs of
 * calls: reuse either copies a kept result or notes the pixels before drawing, and keep, called
 * once the run is drawn, stores the outcome.
 */
#include "VGText.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

namespace vg
{
namespace
{
// One FreeType library for the process, made on first use and kept to the
// end: cairo may release a face from its caches after its context is gone.
// FreeType wants face creation and release serialised per library.
std::mutex& freeTypeMutex()
{
  static std::mutex mutex;
  return mutex;
}

// A failed start is remembered as null, so newFace then fails each time instead of trying again.
// Call it with the mutex held, as newFace does.
FT_Library freeTypeLibrary()
{
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made) != 0) made = nullptr;
    return made;
  }();
  return library;
}

// FreeType reads from these bytes for as long as the face is open and does not copy them, so the
// vector must outlive the face unchanged.
FT_Face newFace(const std::vector<unsigned char>& bytes)
{
  std::lock_guard<std::mutex> lock(freeTypeMutex());
  FT_Library library = freeTypeLibrary();
  FT_Face face = nullptr;
  if (!library || FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
    return nullptr;
  return face;
}

// Takes the mutex itself, and the mutex is not recursive: calling this with the lock held would
// deadlock.
void doneFace(FT_Face face)
{
  std::lock_guard<std::mutex> lock(freeTypeMutex());
  FT_Done_Face(face);
}

// What the cairo face keeps alive until cairo lets it go.
struct DrawFaceHolder
{
  FT_Face face;
  // Shared with Font::data_, so the bytes outlast the Font while cairo still holds the draw face.
  std::shared_ptr<std::vector<unsigned char>> data;
};

// Only the address matters; cairo tells user data apart by it.
const cairo_user_data_key_t kDrawFaceKey{};

// The face is closed before the holder drops its share of the bytes, because an open face still
// refers to them.
void releaseDrawFace(void* holder)
{
  auto* h = static_cast<DrawFaceHolder*>(holder);
  doneFace(h->face);
  delete h;
}

bool isSpace(char32_t c)
{
  return c == ' ' || c == '\t' || c == 0x0B || c == 0x0C || c == 0xA0;
}
bool isNewLine(char32_t c)
{
  return c == '\n' || c == '\r' || c == 0x85;
}
bool isControl(char32_t c)
{
  return c < 0x20 || c == 0x7F;
}
// How many glyphs a font remembers before it starts afresh; text with more
// distinct characters than this is measured again as it comes.
constexpr std::size_t kGlyphCacheLimit = 4096;
// Memory kept glyph runs may take (pixels under and drawn); the least
// recently drawn go first.
constexpr std::size_t kKeptRunBudget = std::size_t{8} << 20;
}  // namespace

// Each early return destroys the half-built Font, whose destructor releases whichever faces were
// already made.
std::unique_ptr<Font> Font::load(const unsigned char* data, int ndata)
{
  if (!data || ndata <= 0) return nullptr;
  std::unique_ptr<Font> font(new Font);
  font->data_ = std::make_shared<std::vector<unsigned char>>(data, data + ndata);
  font->measureFace_ = newFace(*font->data_);
  if (!font->measureFace_) return nullptr;
  FT_Face face = font->measureFace_;
  // The vertical metrics of the horizontal header, as the interface's font
  // sizes are defined on them; FreeType's own choice may differ.
  double ascender = face->ascender;
  double descender = face->descender;
  // The descender is negative in font units: ascender 1900, descender -500 and height 2500 leave a
  // line gap of 2500 - 2400 = 100.
  double lineGap = static_cast<double>(face->height) - (ascender - descender);
  if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
      hhea && hhea->Ascender - hhea->Descender > 0)
  {
    ascender = hhea->Ascender;
    descender = hhea->Descender;
    lineGap = hhea->Line_Gap;
  }
  const double height = ascender - descender;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 || height <= 0) return nullptr;

  FT_Face drawFace = newFace(*font->data_);
  if (!drawFace) return nullptr;
  auto* holder = new DrawFaceHolder{drawFace, font->data_};
  cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(drawFace, FT_LOAD_NO_HINTING);
  // On success cairo owns the holder and calls releaseDrawFace when the font face dies. On failure
  // it does not, so both are released here, the cairo face first because it refers to the FreeType
  // face.
  if (cairo_font_face_set_user_data(cairoFace, &kDrawFaceKey, holder, releaseDrawFace) != CAIRO_STATUS_SUCCESS)
  {
    cairo_font_face_destroy(cairoFace);
    releaseDrawFace(holder);
    return nullptr;
  }
  font->cairoFace_ = cairoFace;

  // With ascender 1900, descender -500, gap 100 and 2048 units per em, the height is 2400:
  // ascender_ is about 0.79, descender_ -0.21, lineHeight_ 1.04 and emPerHeight_ 0.85. A negative
  // gap counts as 0, so lineHeight_ is at least 1.
  font->unitsToHeight_ = static_cast<float>(1.0 / height);
  font->ascender_ = static_cast<float>(ascender / height);
  font->descender_ = static_cast<float>(descender / height);
  font->lineHeight_ = static_cast<float>((height + std::max(lineGap, 0.0)) / height);
  font->emPerHeight_ = static_cast<float>(face->units_per_EM / height);
  return font;
}

Font::~Font()
{
  if (cairoFace_) cairo_font_face_destroy(cairoFace_);
  // Runs before the members are destroyed, so data_ still holds the bytes the face reads.
  if (measureFace_) doneFace(measureFace_);
}

// The reference holds only until a later call empties the cache, so use it before asking for
// another glyph. A character the font lacks gets glyph index 0; a glyph that fails to load is
// cached with zero metrics and no ink.
const GlyphMetrics& Font::glyph(char32_t codePoint)
{
  if (codePoint < ascii_.size() && ascii_[codePoint]) return *ascii_[codePoint];
  if (auto found = glyphs_.find(codePoint); found != glyphs_.end()) return found->second;
  if (glyphs_.size() >= kGlyphCacheLimit)
  {
    // Both go together, since ascii_ points into the nodes of glyphs_.
    glyphs_.clear();
    ascii_.fill(nullptr);
  }
  GlyphMetrics m;
  m.index = FT_Get_Char_Index(measureFace_, codePoint);
  // Unscaled loading gives font units, which do not depend on a size. An advance of 1200 in a font
  // 2400 units high is kept as 0.5 and becomes 8 pixels at size 16.
  if (FT_Load_Glyph(measureFace_, m.index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) == 0)
  {
    const FT_Glyph_Metrics& gm = measureFace_->glyph->metrics;
    m.advance = static_cast<float>(gm.horiAdvance) * unitsToHeight_;
    m.inkLeft = static_cast<float>(gm.horiBearingX) * unitsToHeight_;
    m.inkRight = static_cast<float>(gm.horiBearingX + gm.width) * unitsToHeight_;
    m.inkTop = static_cast<float>(gm.horiBearingY) * unitsToHeight_;
    m.inkBottom = static_cast<float>(gm.horiBearingY - gm.height) * unitsToHeight_;
    m.hasInk = gm.width > 0 && gm.height > 0;
  }
  const GlyphMetrics& kept = glyphs_.emplace(codePoint, m).first->second;
  if (codePoint < ascii_.size()) ascii_[codePoint] = &kept;
  return kept;
}

// Needs p < end, as the first byte is read unchecked. The bytes E2 82 AC give 2, then 2 * 64 + 2 =
// 130, then 130 * 64 + 44 = 8364, which is U+20AC.
char32_t nextCodePoint(const char*& p, const char* end)
{
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  const unsigned char lead = s[0];
  int length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (lead < 0x80)
  {
    ++p;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0)
  {
    length = 2;
    c = lead & 0x1F;
    minimum = 0x80;
  }
  else if ((lead & 0xF0) == 0xE0)
  {
    length = 3;
    c = lead & 0x0F;
    minimum = 0x800;
  }
  else if ((lead & 0xF8) == 0xF0)
  {
    length = 4;
    c = lead & 0x07;
    minimum = 0x10000;
  }
  else
  {
    ++p;
    return kInvalidCodePoint;
  }
  if (e - s < length)
  {
    ++p;
    return kInvalidCodePoint;
  }
  for (int i = 1; i < length; ++i)
  {
    if ((s[i] & 0xC0) != 0x80)
    {
      ++p;
      return kInvalidCodePoint;
    }
    c = (c << 6) | (s[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF, for instance,
  // decodes to 0x2F, below the two-byte minimum of 0x80.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
  {
    ++p;
    return kInvalidCodePoint;
  }
  p += length;
  return c;
}

LineMeasure layoutLine(const TextStyle& style, const char* string, const char* end, std::vector<PlacedGlyph>* glyphs)
{
  LineMeasure line;
  if (!style.font || !string) return line;
  float x = 0;
  // The extents start inside out, so the first inked glyph sets them all; if they are still
  // inverted at the end, the line had no ink and the result keeps its zeros.
  float inkMin = std::numeric_limits<float>::infinity();
  float inkMax = -inkMin;
  float inkTop = -inkMin;
  float inkBottom = inkMin;
  bool any = false;
  for (const char* p = string; p < end;)
  {
    const char32_t c = nextCodePoint(p, end);
    if (c == kInvalidCodePoint || isControl(c)) continue;
    const GlyphMetrics& g = style.font->glyph(c);
    // Spacing goes between glyphs, not before the first or after the last: three glyphs of 8
    // pixels with spacing 1 sit at 0, 9 and 18 and advance 26.
    if (any) x += style.spacing;
    any = true;
    if (glyphs) glyphs->push_back({g.index, x});
    if (g.hasInk)
    {
      inkMin = std::min(inkMin, x + g.inkLeft * style.size);
      inkMax = std::max(inkMax, x + g.inkRight * style.size);
      inkTop = std::max(inkTop, g.inkTop * style.size);
      inkBottom = std::min(inkBottom, g.inkBottom * style.size);
    }
    x += g.advance * style.size;
  }
  line.advance = x;
  if (inkMin <= inkMax)
  {
    line.inkMin = inkMin;
    line.inkMax = inkMax;
    line.inkTop = inkTop;
    line.inkBottom = inkBottom;
  }
  return line;
}

namespace
{
// Walks text once, cutting it into rows; see nvgTextBreakLines.
class RowBreaker
{
 public:
  RowBreaker(const TextStyle& style, float width, NVGtextRow* rows, int maxRows)
      : style_(style), width_(width), rows_(rows), maxRows_(maxRows)
  {}

  // The pen x_ runs on through the whole text and is not reset at a row; widths come from
  // subtracting the row's start. Each character emits at most one row, so the loop test alone
  // keeps count_ within maxRows.
  int run(const char* string, const char* end)
  {
    for (const char* p = string; p < end && count_ < maxRows_;)
    {
      const char* at = p;
      const char32_t c = nextCodePoint(p, end);
      if (c == kInvalidCodePoint) continue;
      if (isNewLine(c))
      {
        if (c == '\r' && p < end && *p == '\n') ++p;
        if (rowStart_)
          emit(rowStart_, rowEnd_, p, rowEndX_ - rowStartX_, rowInkMin_, rowInkMax_);
        else
          emit(at, at, p, 0, 0, 0);
        // With no row open, spaces only move the pen, and the next visible character starts the
        // row. Leading spaces are thus left out of it.
        rowStart_ = nullptr;
        continue;
      }
      if (isControl(c)) continue;
      if (isSpace(c))
      {
        // Only the first space after a word records a break place, so a run of spaces is left out
        // of the row before it.
        if (rowStart_ && !inSpace_)
        {
          breakEnd_ = rowEnd_;
          breakEndX_ = rowEndX_;
          breakInkMax_ = rowInkMax_;
          inSpace_ = true;
        }
        advance(style_.font->glyph(c));
        continue;
      }
      place(at, p, style_.font->glyph(c));
    }
    if (rowStart_ && count_ < maxRows_) emit(rowStart_, rowEnd_, end, rowEndX_ - rowStartX_, rowInkMin_, rowInkMax_);
    return count_;
  }

 private:
  static constexpr float kNoInk = std::numeric_limits<float>::infinity();

  void advance(const GlyphMetrics& g)
  {
    if (anyGlyph_) x_ += style_.spacing;
    anyGlyph_ = true;
    glyphX_ = x_;
    x_ += g.advance * style_.size;
  }

  void startRow(const char* at, float x, float inkMin, float inkMax)
  {
    rowStart_ = at;
    rowStartX_ = x;
    rowInkMin_ = inkMin;
    rowInkMax_ = inkMax;
    breakEnd_ = nullptr;
  }

  // Works out where the glyph would land before moving the pen, since a break must come first.
  // With 10-pixel glyphs, no spacing and width 40, "ab cd" overflows at d (right edge 50): "ab" is
  // emitted with width 20, and the new row starts at c, x = 30.
  void place(const char* at, const char* after, const GlyphMetrics& g)
  {
    const float x = x_ + (anyGlyph_ ? style_.spacing : 0.0f);
    const float right = x + g.advance * style_.size;
    if (!rowStart_)
    {
      startRow(at, x, kNoInk, -kNoInk);
      startWord(at, x);
    }
    else if (inSpace_)
    {
      startWord(at, x);
    }
    // A glyph that ends exactly at the width still fits, and one wider than the width gets its own
    // row instead of leaving an empty row before it.
    if (right - rowStartX_ > width_ && at != rowStart_)
    {
      if (breakEnd_ && wordStart_ != rowStart_)
      {
        emit(rowStart_, breakEnd_, wordStart_, breakEndX_ - rowStartX_, rowInkMin_, breakInkMax_);
        // The word already placed moves to the new row, taking along the ink measured for it
        // separately.
        startRow(wordStart_, wordStartX_, wordInkMin_, wordInkMax_);
      }
      else
      {
        // No space to break at, so the word is cut before this glyph: "abcde" at width 40 gives
        // "abcd" and a row starting at e.
        emit(rowStart_, rowEnd_, at, rowEndX_ - rowStartX_, rowInkMin_, rowInkMax_);
        startRow(at, x, kNoInk, -kNoInk);
        startWord(at, x);
      }
    }
    advance(g);
    if (g.hasInk)
    {
      const float left = glyphX_ + g.inkLeft * style_.size;
      const float inkRight = glyphX_ + g.inkRight * style_.size;
      rowInkMin_ = std::min(rowInkMin_, left);
      rowInkMax_ = std::max(rowInkMax_, inkRight);
      wordInkMin_ = std::min(wordInkMin_, left);
      wordInkMax_ = std::max(wordInkMax_, inkRight);
    }
    rowEnd_ = after;
    rowEndX_ = right;
  }

  void startWord(const char* at, float x)
  {
    wordStart_ = at;
    wordStartX_ = x;
    wordInkMin_ = kNoInk;
    wordInkMax_ = -kNoInk;
    inSpace_ = false;
  }

  // Call it before startRow, while rowStartX_ still belongs to the row being written; ink is
  // stored relative to that start.
  void emit(const char* start, const char* end, const char* next, float width, float inkMin, float inkMax)
  {
    const float base = start == rowStart_ ? rowStartX_ : 0.0f;
    const bool hasInk = inkMin <= inkMax;
    rows_[count_++] = NVGtextRow{start, end, next, width, hasInk ? inkMin - base : 0.0f, hasInk ? inkMax - base : 0.0f};
  }

  const TextStyle& style_;
  float width_;
  NVGtextRow* rows_;
  int maxRows_;
  int count_{0};

  float x_{0};
  float glyphX_{0};
  bool anyGlyph_{false};
  bool inSpace_{false};

  const char* rowStart_{nullptr};
  const char* rowEnd_{nullptr};
  float rowStartX_{0}, rowEndX_{0};
  float rowInkMin_{kNoInk}, rowInkMax_{-kNoInk};

  const char* wordStart_{nullptr};
  float wordStartX_{0};
  float wordInkMin_{kNoInk}, wordInkMax_{-kNoInk};

  const char* breakEnd_{nullptr};
  float breakEndX_{0};
  float breakInkMax_{-kNoInk};
};
}  // namespace

int breakLines(const TextStyle& style, const char* string, const char* end, float breakRowWidth, NVGtextRow* rows,
               int maxRows)
{
  if (!style.font || !string || !rows || maxRows <= 0) return 0;
  return RowBreaker(style, breakRowWidth, rows, maxRows).run(string, end);
}
// Hashes the raw bytes of the key. Two keys may share a hash, so reuse compares the full key as
// well.
std::uint64_t KeptGlyphRuns::hashOf(const std::vector<double>& key)
{
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(double)));
}

// Packs the area's rows without the stride's padding. The stride counts bytes, and x0 is scaled by
// the 4 bytes of a pixel.
void KeptGlyphRuns::copyOut(const Area& area, std::vector<std::uint32_t>& pixels)
{
  const auto w = static_cast<std::size_t>(area.x1 - area.x0);
  pixels.resize(w * static_cast<std::size_t>(area.y1 - area.y0));
  for (int y = area.y0; y < area.y1; ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y - area.y0) * w,
                area.data + static_cast<std::ptrdiff_t>(y) * area.stride + std::ptrdiff_t{4} * area.x0,
                w * sizeof(std::uint32_t));
}

bool KeptGlyphRuns::sameArea(const Run& run, const Area& area)
{
  return run.x0 == area.x0 && run.y0 == area.y0 && run.x1 == area.x1 && run.y1 == area.y1;
}

bool KeptGlyphRuns::reuse(const std::vector<double>& key, const Area& area)
{
  // Drops any earlier note, so a keep after a hit or an empty area does nothing.
  hasNoted_ = false;
  if (area.x1 <= area.x0 || area.y1 <= area.y0) return false;
  const std::uint64_t hash = hashOf(key);
  const auto w = static_cast<std::size_t>(area.x1 - area.x0);
  if (auto found = runs_.find(hash); found != runs_.end() && found->second.key == key && sameArea(found->second, area))
  {
    Run& run = found->second;
    // All rows are compared before any is written, so a mismatch leaves the surface untouched for
    // the real drawing.
    bool same = true;
    for (int y = area.y0; y < area.y1 && same; ++y)
      same = std::memcmp(run.under.data() + static_cast<std::size_t>(y - area.y0) * w,
                         area.data + static_cast<std::ptrdiff_t>(y) * area.stride + std::ptrdiff_t{4} * area.x0,
                         w * sizeof(std::uint32_t)) == 0;
    if (same)
    {
      for (int y = area.y0; y < area.y1; ++y)
        std::memcpy(area.data + static_cast<std::ptrdiff_t>(y) * area.stride + std::ptrdiff_t{4} * area.x0,
                    run.drawn.data() + static_cast<std::size_t>(y - area.y0) * w, w * sizeof(std::uint32_t));
      run.lastUse = ++uses_;
      return true;
    }
  }
  // One run may take an eighth of the budget, 1 MiB for both copies: 512 by 256 pixels just fits.
  if (2 * w * static_cast<std::size_t>(area.y1 - area.y0) * sizeof(std::uint32_t) > kKeptRunBudget / 8) return false;
  noted_.key = key;
  noted_.x0 = area.x0;
  noted_.y0 = area.y0;
  noted_.x1 = area.x1;
  noted_.y1 = area.y1;
  copyOut(area, noted_.under);
  hasNoted_ = true;
  return false;
}

void KeptGlyphRuns::keep(const Area& area)
{
  if (!hasNoted_ || !sameArea(noted_, area)) return;
  hasNoted_ = false;
  const std::uint64_t hash = hashOf(noted_.key);
  const auto bytesOf = [](const Run& run) { return (run.under.size() + run.drawn.size()) * sizeof(std::uint32_t); };
  // Done before the entry is looked up, because making room may erase that very entry.
  makeRoom(2 * noted_.under.size() * sizeof(std::uint32_t));
  const auto found = runs_.try_emplace(hash).first;
  // The run's old buffers become the next note's, so that a run drawn
  // over changing pixels allocates nothing once kept.
  Run& run = found->second;
  // The old buffers leave the count before the swap changes their sizes; a new entry subtracts 0.
  bytes_ -= bytesOf(run);
  std::swap(run.key, noted_.key);
  std::swap(run.under, noted_.under);
  run.x0 = area.x0;
  run.y0 = area.y0;
  run.x1 = area.x1;
  run.y1 = area.y1;
  copyOut(area, run.drawn);
  run.lastUse = ++uses_;
  bytes_ += bytesOf(run);
}

// Once the budget of 8 MiB would be passed, frees runs until the total with the new bytes is at
// most 6 MiB, so the sort is not repeated at every keep.
void KeptGlyphRuns::makeRoom(std::size_t bytes)
{
  if (bytes_ + bytes <= kKeptRunBudget) return;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> byUse;  // last use, hash
  byUse.reserve(runs_.size());
  for (const auto& [hash, run] : runs_) byUse.emplace_back(run.lastUse, hash);
  std::sort(byUse.begin(), byUse.end());
  for (const auto& [use, hash] : byUse)
  {
    if (bytes_ + bytes <= kKeptRunBudget / 4 * 3) break;
    const Run& run = runs_.at(hash);
    bytes_ -= (run.under.size() + run.drawn.size()) * sizeof(std::uint32_t);
    runs_.erase(hash);
  }
}
}  // namespace vg
