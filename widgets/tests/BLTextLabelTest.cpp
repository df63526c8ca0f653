// The text label: its three modes, sizes from the whole-pixel grid size,
// anchors, colours and dimming, and that it never takes input. Sizes and
// line counts are measured with the editor's face.

#include "BLTextLabel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "BLTextButton.h"
#include "SimpleControlTestSupport.h"

namespace
{
using Calls = std::vector<std::vector<double>>;

bl::WidgetProperties props(std::initializer_list<bl::NamedValue> extra, bl::Rect bounds = bl::Rect(0, 0, 2, 1))
{
  bl::WidgetProperties p{{"bounds", bounds.toValue()}, {"text", "Cutoff"}};
  for (const bl::NamedValue& nv : extra) p.push_back(nv);
  return p;
}

// A grid of 80.6 pixels: the label's 2 × 1 units are 161 × 80 pixels, and
// "text_size" 0.25 is 0.25 × 80 = 20 (not 20.15).
TEST(TextLabel, OneLineAtItsAnchor)
{
  struct Case
  {
    const char* h;
    const char* v;
    double x, y;
    int align;
  };
  const Case cases[] = {
      {"left", "top", 0, 0, NVG_ALIGN_LEFT | NVG_ALIGN_TOP},
      {"center", "middle", 81, 40, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE},  // 80.5 rounds away from zero
      {"right", "bottom", 161, 80, NVG_ALIGN_RIGHT | NVG_ALIGN_BOTTOM},
      {"Right", "baseline", 0, 0, NVG_ALIGN_LEFT | NVG_ALIGN_TOP},  // other texts: left and top
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.h) + " " + c.v);
    simpletest::Bench bench(80.6f);
    bl::TextLabel label(props({{"h_align", c.h}, {"v_align", c.v}, {"text_spacing", 0.1f}}));
    bench.draw(label);
    EXPECT_EQ(bench.argsOf("nvgFontSize"), (Calls{{20}}));
    EXPECT_EQ(bench.argsOf("nvgTextLetterSpacing"), (Calls{{2}}));
    EXPECT_EQ(bench.argsOf("nvgTextAlign"), (Calls{{static_cast<double>(c.align)}}));
    EXPECT_EQ(bench.argsOf("nvgText"), (Calls{{c.x, c.y}}));
    EXPECT_EQ(bench.canvas.lastCall("nvgText").text, "Cutoff");
    EXPECT_TRUE(bench.argsOf("nvgTextBox").empty());
  }
}

// Colour: "text_color" by theme name or as an array, else ink, else mark;
// a name whose entry is not an array is transparent black. Alpha times the
// opacity, and a quarter of that while disabled ("enabled" 0.9 reads 0).
TEST(TextLabel, ColourAndDimming)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties extra;
    bool noInk;
    std::vector<double> fill;
  };
  const Case cases[] = {
      {"ink", {}, false, {0.1f, 0.1f, 0.1f, 1}},
      {"mark without ink", {}, true, {0.15f, 0.15f, 0.2f, 1}},
      {"a theme name", {{"text_color", "accent"}}, false, {1, 0.5, 0, 1}},
      {"a name the theme lacks", {{"text_color", "nope"}}, false, {0.1f, 0.1f, 0.1f, 1}},
      {"a name that holds no colour", {{"text_color", "broken"}}, false, {0, 0, 0, 0}},
      {"an array", {{"text_color", bl::Value({0.0f, 1.0f, 0.0f, 0.5f})}}, false, {0, 1, 0, 0.5}},
      {"a short array", {{"text_color", bl::Value({0.0f, 1.0f})}}, false, {0, 1, 0, 0}},
      {"a number", {{"text_color", 3}}, false, {0.1f, 0.1f, 0.1f, 1}},
      {"disabled at half opacity", {{"enabled", 0}, {"opacity", 0.5f}}, false, {0.1f, 0.1f, 0.1f, 0.125}},
      {"enabled 0.9", {{"enabled", 0.9f}}, false, {0.1f, 0.1f, 0.1f, 0.25}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench;
    if (c.noInk)
    {
      bench.theme.properties = bl::Tree<bl::Value>();
      bench.theme.properties[bl::Path("mark")] = bl::Value({0.15f, 0.15f, 0.2f, 1.0f});
    }
    bench.theme.properties[bl::Path("accent")] = bl::Value({1.0f, 0.5f, 0.0f, 1.0f});
    bench.theme.properties[bl::Path("broken")] = bl::Value("red");
    bl::WidgetProperties p = props({});
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    bl::TextLabel label(p);
    bench.draw(label);
    const Calls fills = bench.argsOf("nvgFillColor");
    ASSERT_EQ(fills.size(), 1u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(fills[0][k], c.fill[k], 1e-6) << k;
  }
}

// Nothing at all is drawn for a hidden label or a font the resources lack;
// without "font" the label uses "brenlowsans".
TEST(TextLabel, HiddenOrWithoutItsFontDrawsNothing)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties extra;
    bool drawn;
  };
  const Case cases[] = {
      {"default font", {}, true},
      {"oblique", {{"font", "brenlowsansoblique"}}, true},
      {"unknown font", {{"font", "Helvetica"}}, false},
      {"font of another type", {{"font", 2}}, false},
      {"visible 0", {{"visible", 0}}, false},
      {"visible 0.5 reads 0", {{"visible", 0.5f}}, false},
      {"visible 1", {{"visible", 1}}, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench;
    bl::WidgetProperties p = props({});
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    bl::TextLabel label(p);
    bench.draw(label);
    EXPECT_EQ(!bench.calls().empty(), c.drawn);
  }
  simpletest::Bench bench;
  bench.resources.fonts = {};
  bl::TextLabel label(props({}));
  bench.draw(label);
  EXPECT_TRUE(bench.calls().empty()) << "no fonts at all";
}

// Fit mode: one line, measured at the size, shrunk to the width when too
// wide, the size truncated to whole pixels either way, no letter spacing;
// it wins over "multi_line".
TEST(TextLabel, ScaleToFitShrinksToTheWidthInWholePixels)
{
  simpletest::Bench probe(80.0f);
  const char* const text = "Resonance";
  const float size = 0.255f * 80.0f;  // 20.4
  const float advance = probe.advance(text, size);
  ASSERT_GT(advance, 40.0f);
  // Boxes as wide as the text with room to spare, and half as wide.
  const float roomy = std::ceil(advance) + 2.0f;
  const float half = std::floor(advance / 2.0f);

  struct Case
  {
    float width;  // pixels
    float fitted;
  };
  for (const Case& c : {Case{roomy, 20.0f}, Case{half, std::trunc(half / advance * size)}})
  {
    SCOPED_TRACE(c.width);
    simpletest::Bench bench(80.0f);
    bl::TextLabel label(props({{"text", text},
                               {"text_size", 0.255f},
                               {"text_spacing", 0.5f},
                               {"scale_to_fit", 1},
                               {"multi_line", 1},
                               {"h_align", "center"}},
                              bl::Rect(0, 0, c.width / 80.0f, 0.5f)));
    bench.draw(label);
    EXPECT_EQ(bench.argsOf("nvgFontSize").back()[0], c.fitted);
    EXPECT_EQ(bench.argsOf("nvgTextLetterSpacing").back()[0], 0) << "no spacing in this mode";
    EXPECT_LE(probe.advance(text, c.fitted), c.width) << "the fitted line fits";
    EXPECT_EQ(bench.count("nvgText"), 1u);
    EXPECT_TRUE(bench.argsOf("nvgTextBox").empty()) << "fitting wins over wrapping";
  }
  EXPECT_LT(std::trunc(half / advance * size), 11.0f) << "half the width, half the size or less";

  // No bounds: the size drops to 0.
  simpletest::Bench bench(80.0f);
  bl::TextLabel label({{"text", text}, {"scale_to_fit", 1}});
  bench.draw(label);
  EXPECT_EQ(bench.argsOf("nvgFontSize").back()[0], 0);
}

// Multi-line: wrapped at the width, rows 1.25 line heights apart, the block
// at the top, centred on the middle or ending at the bottom. The row count
// comes from the face's advances: a box narrower than both words together
// but wider than each makes two rows.
TEST(TextLabel, MultiLineWrapsAndPlacesTheBlock)
{
  simpletest::Bench probe;
  const float size = 25.0f;  // 0.25 × 100
  const float both = probe.advance("Revert patch", size);
  const float wider = std::max(probe.advance("Revert", size), probe.advance("patch", size));
  ASSERT_LT(std::ceil(wider) + 1.0f, both);
  const float twoRows = std::ceil(wider) + 1.0f;
  const float pitch = 1.25f * probe.lineHeight(size);

  struct Case
  {
    float width;
    const char* v;
    double y;  // of the first row, in a box 100 pixels high
  };
  const Case cases[] = {
      {twoRows, "top", 0},  {twoRows, "middle", 50 - pitch / 2}, {twoRows, "bottom", 100 - pitch},
      {400, "middle", 50},  // one row
      {400, "bottom", 100},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.v);
    simpletest::Bench bench;
    bl::TextLabel label(
        props({{"text", "Revert patch"}, {"multi_line", 1}, {"v_align", c.v}}, bl::Rect(0, 0, c.width / 100.0f, 1)));
    bench.draw(label);
    const Calls box = bench.argsOf("nvgTextBox");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0][0], 0);
    EXPECT_NEAR(box[0][1], c.y, 1e-3);
    EXPECT_EQ(box[0][2], std::trunc(c.width));
  }
}

// "set_prop" changes what the next draw shows and marks the label dirty;
// other heads change nothing.
TEST(TextLabel, MessagesAndEvents)
{
  bl::TextLabel label(props({}));
  label.setDirty(false);
  label.handleMessage(bl::Message(bl::Path("do/text"), bl::Value("no")), nullptr);
  EXPECT_FALSE(label.isDirty());
  label.handleMessage(bl::Message(bl::Path("set_prop/text"), bl::Value("Resonance")), nullptr);
  EXPECT_TRUE(label.isDirty());
  simpletest::Bench bench;
  bench.draw(label);
  EXPECT_EQ(bench.canvas.lastCall("nvgText").text, "Resonance");

  for (bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType, bl::kScrollEventType})
    EXPECT_TRUE(simpletest::answer(label, simpletest::at(type, 0.5f, 0.5f)).empty());

  // In the editor a label over a button lets the click through.
  auto h = simpletest::makeEditor();
  h->add<bl::TextButton>("button", {{"bounds", bl::Value({1.0f, 1.0f, 2.0f, 1.0f})}, {"action", "go"}});
  h->add<bl::TextLabel>("label", {{"bounds", bl::Value({1.0f, 1.0f, 2.0f, 1.0f})}, {"text", "Go"}, {"z", -1}});
  h->start();
  h->click(2.0f, 1.5f);
  EXPECT_EQ(controltest::summaries(h->take()), (simpletest::Lines{"ack 0", "do/go 0"}));
}
}  // namespace
