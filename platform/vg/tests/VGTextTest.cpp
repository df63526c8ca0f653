#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "VG.h"
#include "VGTestSupport.h"

namespace
{
using vgtest::Canvas;

class VGText : public ::testing::Test
{
 protected:
  VGText() : canvas_(200, 120)
  {
    font_ = vgtest::loadEditorFonts(ctx());
    nvgFontFaceId(ctx(), font_);
    nvgFontSize(ctx(), 40);
    nvgFillColor(ctx(), nvgRGBAf(0, 0, 0, 1));
  }
  NVGcontext* ctx() const { return canvas_.ctx(); }

  std::vector<std::string> rowsOf(const char* text, float width)
  {
    std::vector<std::string> out;
    NVGtextRow rows[2];
    const char* end = text + std::strlen(text);
    for (int n; (n = nvgTextBreakLines(ctx(), text, end, width, rows, 2)) > 0; text = rows[n - 1].next)
      for (int i = 0; i < n; ++i) out.emplace_back(rows[i].start, rows[i].end);
    return out;
  }

  Canvas canvas_;
  int font_{-1};
};

// The size is the pixel height from ascender to descender, not the em size.
TEST_F(VGText, SizeIsTheHeightFromAscenderToDescender)
{
  EXPECT_EQ(font_, 0);
  float asc = 0, desc = 0, lineh = 0;
  nvgTextMetrics(ctx(), &asc, &desc, &lineh);
  EXPECT_NEAR(asc - desc, 40, 1e-3);
  EXPECT_GT(asc, 0);
  EXPECT_LT(desc, 0);
  // OSP-DIN: ascender 1745, descender -420, line gap 184 font units.
  EXPECT_NEAR(asc, 40 * 1745.0 / 2165, 1e-3);
  EXPECT_NEAR(lineh, 40 * (2165.0 + 184) / 2165, 1e-3);
}

// "H" sits on the baseline and reaches the cap height, so its ink shows
// where each vertical alignment put the baseline; its horizontal ink shows
// where each horizontal alignment put the text.
TEST_F(VGText, AlignmentPlacesBaselineAndAdvance)
{
  float asc = 0, desc = 0;
  nvgTextMetrics(ctx(), &asc, &desc, nullptr);
  float bounds[4];
  nvgTextAlign(ctx(), NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE);
  const float advance = nvgTextBounds(ctx(), 0, 0, "H", nullptr, bounds);
  const float inkLeft = bounds[0], inkRight = bounds[2];
  ASSERT_GT(advance, 0);

  struct Case
  {
    int align;
    float baselineBelowY;
    float leftOfX;  // how far left of x the advance starts
  };
  const Case cases[] = {
      {NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE, 0, 0},
      {NVG_ALIGN_LEFT, 0, 0},
      {NVG_ALIGN_CENTER | NVG_ALIGN_TOP, asc, advance / 2},
      {NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, (asc + desc) / 2, advance},
      {NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, desc, 0},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.align);
    Canvas c(200, 120);
    NVGcontext* x = c.ctx();
    vgtest::loadEditorFonts(x);
    nvgFontSize(x, 40);
    nvgFillColor(x, nvgRGBAf(0, 0, 0, 1));
    nvgTextAlign(x, k.align);
    const float returned = nvgText(x, 100, 60, "H", nullptr);
    EXPECT_NEAR(returned, 100 - k.leftOfX + advance, 1e-3);
    const vgtest::InkBox ink = c.ink();
    const float baseline = 60 + k.baselineBelowY;
    EXPECT_NEAR(ink.bottom + 1, baseline, 1.0);
    EXPECT_NEAR(ink.left, 100 - k.leftOfX + inkLeft, 1.0);
    EXPECT_NEAR(ink.right + 1, 100 - k.leftOfX + inkRight, 1.0);
  }
}

TEST_F(VGText, LetterSpacingGoesBetweenGlyphs)
{
  const float one = nvgTextBounds(ctx(), 0, 0, "H", nullptr, nullptr);
  const float two = nvgTextBounds(ctx(), 0, 0, "HH", nullptr, nullptr);
  EXPECT_NEAR(two, 2 * one, 1e-3);
  nvgTextLetterSpacing(ctx(), 5);
  EXPECT_NEAR(nvgTextBounds(ctx(), 0, 0, "HH", nullptr, nullptr), 2 * one + 5, 1e-3);
  EXPECT_NEAR(nvgTextBounds(ctx(), 0, 0, "HHH", nullptr, nullptr), 3 * one + 10, 1e-3);
  // Centring uses the advance with the spacing in it.
  nvgTextAlign(ctx(), NVG_ALIGN_CENTER);
  EXPECT_NEAR(nvgText(ctx(), 100, 50, "HH", nullptr), 100 + (2 * one + 5) / 2, 1e-3);
}

TEST_F(VGText, FacesDifferAndMeasuresScaleWithSize)
{
  const float regular = nvgTextBounds(ctx(), 0, 0, "Wide", nullptr, nullptr);
  nvgFontFaceId(ctx(), 2);
  const float expanded = nvgTextBounds(ctx(), 0, 0, "Wide", nullptr, nullptr);
  EXPECT_NEAR(expanded, regular * 1.2f, 1);  // the expanded face is 20 % wider
  nvgFontSize(ctx(), 20);
  EXPECT_NEAR(nvgTextBounds(ctx(), 0, 0, "Wide", nullptr, nullptr), expanded / 2, 1e-3);
}

TEST_F(VGText, BreakLinesAtSpacesNewLinesAndInsideLongWords)
{
  nvgFontSize(ctx(), 20);
  const float word = nvgTextBounds(ctx(), 0, 0, "gate", nullptr, nullptr);
  const float two = nvgTextBounds(ctx(), 0, 0, "gate gate", nullptr, nullptr);
  struct Case
  {
    const char* text;
    float width;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"gate gate gate", two + 1, {"gate gate", "gate"}},
      {"gate gate gate", word + 1, {"gate", "gate", "gate"}},
      {"   gate   gate", two * 2, {"gate   gate"}},
      {"gate\ngate", two * 2, {"gate", "gate"}},
      {"gate\r\n\ngate", two * 2, {"gate", "", "gate"}},
      {"gategategate", word + 1, {"gate", "gate", "gate"}},
      {"", 100, {}},
      {"   ", 100, {}},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(rowsOf(k.text, k.width), k.rows);
  }
  NVGtextRow rows[3];
  const char* text = "gate gate";
  ASSERT_EQ(nvgTextBreakLines(ctx(), text, nullptr, word + 1, rows, 3), 2);
  EXPECT_NEAR(rows[0].width, word, 1e-3);
  EXPECT_EQ(rows[0].next, text + 5);
  EXPECT_GE(rows[0].minx, 0);
  EXPECT_LE(rows[0].maxx, word + 1);
  EXPECT_NEAR(rows[1].width, word, 1e-3);
  EXPECT_EQ(rows[1].next, text + 9);
}

// Rows of a text box are aligned inside the box's width and stepped by the
// line height times the line-height multiple.
TEST_F(VGText, TextBoxAlignsRowsAndStepsByTheLineHeight)
{
  nvgFontSize(ctx(), 20);
  float lineh = 0;
  nvgTextMetrics(ctx(), nullptr, nullptr, &lineh);
  const float wide = nvgTextBounds(ctx(), 0, 0, "HHHH", nullptr, nullptr);
  nvgTextLineHeight(ctx(), 1.5f);
  nvgTextAlign(ctx(), NVG_ALIGN_RIGHT | NVG_ALIGN_TOP);
  nvgTextBox(ctx(), 10, 10, wide + 1, "HHHH H", nullptr);

  const NVGimageData screen = nvgScreenData(ctx());
  std::vector<int> inkRows;
  for (int y = 0; y < screen.height; ++y)
    for (int x = 0; x < screen.width; ++x)
      if (vgtest::pixelOf(screen, x, y).a >= 128)
      {
        if (inkRows.empty() || inkRows.back() != y) inkRows.push_back(y);
        break;
      }
  ASSERT_FALSE(inkRows.empty());
  int secondRowTop = -1;
  for (std::size_t i = 1; i < inkRows.size(); ++i)
    if (inkRows[i] != inkRows[i - 1] + 1) secondRowTop = inkRows[i];
  ASSERT_GT(secondRowTop, 0);
  EXPECT_NEAR(secondRowTop - inkRows.front(), lineh * 1.5f, 1.0);
  // The short second row ends at the box's right edge, like the first.
  int right = -1;
  for (int x = 0; x < screen.width; ++x)
    if (vgtest::pixelOf(screen, x, secondRowTop + 3).a >= 128) right = x;
  const vgtest::InkBox all = canvas_.ink();
  EXPECT_NEAR(right, all.right, 1);
  EXPECT_GT(all.left, 10);
  // The box leaves the alignment as it was.
  EXPECT_NEAR(nvgText(ctx(), 100, 0, "H", nullptr), 100, 1e-3);
}

TEST_F(VGText, InvalidUtf8IsSkipped)
{
  const float clean = nvgTextBounds(ctx(), 0, 0, "AB", nullptr, nullptr);
  const char* broken[] = {
      "A\xff\xfe"
      "B",
      "A\xc3"
      "B",
      "A\xed\xa0\x80"
      "B",
      "A\xc0\xafZ"};
  EXPECT_NEAR(nvgTextBounds(ctx(), 0, 0, broken[0], nullptr, nullptr), clean, 1e-3);
  EXPECT_NEAR(nvgTextBounds(ctx(), 0, 0, broken[1], nullptr, nullptr), clean, 1e-3);
  EXPECT_NEAR(nvgTextBounds(ctx(), 0, 0, broken[2], nullptr, nullptr), clean, 1e-3);
  nvgText(ctx(), 10, 50, broken[3], nullptr);
  const char truncated[] = {'A', '\xe2', '\x82'};
  EXPECT_GT(nvgText(ctx(), 10, 50, truncated, truncated + 3), 10);
  NVGtextRow rows[4];
  EXPECT_EQ(nvgTextBreakLines(ctx(), "\xff\xff\xff", nullptr, 10, rows, 4), 0);
}
// Text wholly outside the scissor is left out before cairo is asked; text
// near it must still leave every pixel cairo's clip would. The plain path is
// the same scissor given turned a quarter, which the layer cannot test
// against: both drawings must match byte for byte as the text sweeps across
// every edge, under each transform.
TEST(VGTextClip, TextOutsideTheScissorLeavesWhatTheClipWould)
{
  struct Case
  {
    const char* text;
    int face;  // 0 regular, 1 italic, 2 expanded
    float size, spacing;
    int align;
    float scale, angle;
  };
  const Case cases[] = {
      {"Hg", 0, 20, 0, NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE, 1, 0},
      {"fj\xc3\x85y", 1, 30, 3, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 1, 0},
      {"W.W", 2, 13, -2, NVG_ALIGN_RIGHT | NVG_ALIGN_BOTTOM, 1, 0},
      {"Hg", 0, 20, 0, NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 2, 0},
      {"fj\xc3\x85y", 1, 15, 1, NVG_ALIGN_CENTER | NVG_ALIGN_BASELINE, 2, 0},
      {"Qp|", 0, 24, 0, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE, 1, 0.5f},
      {"Qp|", 2, 12, 2, NVG_ALIGN_RIGHT | NVG_ALIGN_TOP, 2, -2.0f},
  };
  constexpr int kWidth = 140, kHeight = 100;
  constexpr float sx = 50, sy = 30, sw = 40, sh = 36;
  Canvas tested(kWidth, kHeight), plain(kWidth, kHeight);
  const int faces[2] = {vgtest::loadEditorFonts(tested.ctx()), vgtest::loadEditorFonts(plain.ctx())};
  const NVGcolor background = nvgRGBAf(0.3f, 0.5f, 0.7f, 1);
  const NVGcolor ink = nvgRGBAf(0.9f, 0.2f, 0.1f, 0.8f);
  const auto draw = [&](const Canvas& canvas, int regular, const Case& c, float x, float y, bool turnedScissor) {
    NVGcontext* ctx = canvas.ctx();
    canvas.fillRect(0, 0, kWidth, kHeight, background);
    nvgSave(ctx);
    if (turnedScissor)
    {
      nvgTranslate(ctx, sx + sw, sy);
      nvgRotate(ctx, 3.14159265f / 2);
      nvgScissor(ctx, 0, 0, sh, sw);
      nvgResetTransform(ctx);
    }
    else
    {
      nvgScissor(ctx, sx, sy, sw, sh);
    }
    nvgTranslate(ctx, x, y);
    nvgRotate(ctx, c.angle);
    nvgScale(ctx, c.scale, c.scale);
    nvgFontFaceId(ctx, regular + c.face);
    nvgFontSize(ctx, c.size);
    nvgTextLetterSpacing(ctx, c.spacing);
    nvgTextAlign(ctx, c.align);
    nvgFillColor(ctx, ink);
    nvgText(ctx, 0, 0, c.text, nullptr);
    nvgRestore(ctx);
  };
  tested.fillRect(0, 0, kWidth, kHeight, background);
  const std::string bare = tested.bytes();
  const auto same = [](const NVGimageData& a, const void* b) {
    return std::memcmp(a.pixels, b, static_cast<std::size_t>(a.stride) * a.height) == 0;
  };
  for (const Case& c : cases)
  {
    int inked = 0;
    for (float y = sy - 50; y < sy + sh + 50; y += 2.3f)
      for (float x = sx - 70; x < sx + sw + 70; x += 2.3f)
      {
        draw(tested, faces[0], c, x, y, false);
        draw(plain, faces[1], c, x, y, true);
        const NVGimageData drawn = nvgScreenData(tested.ctx());
        ASSERT_TRUE(same(drawn, nvgScreenData(plain.ctx()).pixels))
            << c.text << " at " << x << ", " << y << " scale " << c.scale;
        if (!same(drawn, bare.data())) ++inked;
      }
    EXPECT_GT(inked, 0) << c.text;
  }
}

// A glyph run drawn again over the same pixels is copied from the first
// drawing. Every step changes one thing from the first and is drawn twice
// over its background; each drawing must give the bytes a fresh context
// gives, so a key that leaves anything out shows as a stale copy. Under the
// tight scissor, inside the text's ink, every step touches the same pixels.
TEST(VGTextKept, RunsDrawnAgainGiveTheBitsOfAFreshContext)
{
  struct Look
  {
    const char* text = "Rate 12";
    int face = 0;
    float size = 40, spacing = 0;
    NVGcolor color = nvgRGBAf(0.9f, 0.8f, 0.2f, 1);
    float alpha = 1;
    float x = 20, y = 30, scale = 1;
    float scissor[4] = {10, 10, 100, 40};
    NVGcolor background = nvgRGBAf(0.2f, 0.25f, 0.3f, 1);
    bool stripe = false;  // a line across the text's pixels, under it
  };
  struct Step
  {
    const char* change;
    void (*edit)(Look&);
  };
  const Step steps[] = {
      {"first", [](Look&) {}},
      {"text", [](Look& l) { l.text = "Rate 13"; }},
      {"face", [](Look& l) { l.face = 1; }},
      {"size", [](Look& l) { l.size = 41; }},
      {"spacing", [](Look& l) { l.spacing = 1; }},
      {"a little spacing", [](Look& l) { l.spacing = 0.5f; }},
      {"colour", [](Look& l) { l.color.b = 0.21f; }},
      {"colour's alpha", [](Look& l) { l.color.a = 0.5f; }},
      {"global alpha", [](Look& l) { l.alpha = 0.5f; }},
      {"half a pixel right", [](Look& l) { l.x += 0.5f; }},
      {"a pixel down", [](Look& l) { l.y += 1; }},
      {"scale", [](Look& l) { l.scale = 1.25f; }},
      {"scissor's bottom a quarter pixel up", [](Look& l) { l.scissor[3] -= 0.25f; }},
      {"scissor's bottom half a pixel up", [](Look& l) { l.scissor[3] -= 0.5f; }},
      {"scissor's left off the pixel grid", [](Look& l) { l.scissor[0] += 0.5f; }},
      {"background", [](Look& l) { l.background = nvgRGBAf(0.2f, 0.25f, 0.31f, 1); }},
      {"a stripe under the text", [](Look& l) { l.stripe = true; }},
      {"first again", [](Look&) {}},
  };
  constexpr int kWidth = 160, kHeight = 80;
  const auto draw = [](const Canvas& canvas, int regular, const Look& look) {
    NVGcontext* ctx = canvas.ctx();
    canvas.fillRect(0, 0, kWidth, kHeight, look.background);
    if (look.stripe) canvas.fillRect(0, 24, kWidth, 1, nvgRGBAf(1, 1, 1, 1));
    nvgSave(ctx);
    nvgScissor(ctx, look.scissor[0], look.scissor[1], look.scissor[2], look.scissor[3]);
    nvgGlobalAlpha(ctx, look.alpha);
    nvgTranslate(ctx, look.x, look.y);
    nvgScale(ctx, look.scale, look.scale);
    nvgFontFaceId(ctx, regular + look.face);
    nvgFontSize(ctx, look.size);
    nvgTextLetterSpacing(ctx, look.spacing);
    nvgFillColor(ctx, look.color);
    nvgText(ctx, 0, 0, look.text, nullptr);
    nvgRestore(ctx);
  };
  Look wide, tight;
  const float inside[4] = {24, 20, 40, 8};
  std::copy(std::begin(inside), std::end(inside), std::begin(tight.scissor));
  for (const Look& first : {wide, tight})
  {
    Canvas kept(kWidth, kHeight);
    const int keptFaces = vgtest::loadEditorFonts(kept.ctx());
    for (const Step& step : steps)
    {
      Look look = first;
      step.edit(look);
      Canvas fresh(kWidth, kHeight);
      draw(fresh, vgtest::loadEditorFonts(fresh.ctx()), look);
      for (int drawing = 0; drawing < 2; ++drawing)
      {
        draw(kept, keptFaces, look);
        EXPECT_EQ(kept.bytes(), fresh.bytes())
            << step.change << ", scissor " << first.scissor[2] << " wide, drawing " << drawing + 1;
      }
    }
  }
}
}  // namespace
