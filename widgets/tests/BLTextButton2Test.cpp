// The button with two texts and what a click on a popup-opening button
// sends: its action, or the immediate popup request.

#include "BLTextButton2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "BLSVGButton.h"
#include "SimpleControlTestSupport.h"

namespace
{
using bl::kDownEventType;
using bl::kDragEventType;
using bl::kUpEventType;
using simpletest::answer;
using simpletest::at;
using simpletest::Lines;

// The request for "message_popup" released at (1.5, 2.5), without its
// editor message and request.
Lines requestDetails(const char* floatSide = "bottom")
{
  // These summaries hold no numbers for the click position and the bounds, so a wrong point or
  // rectangle would pass here; TheRequestCarriesTheReleasePointAndTheOffsetBounds compares those
  // values. The order matters, as replies are compared line by line.
  return {"do/set_popup_widget 0 message_popup",
          "do/set_popup_prop/modal_param 0 ",
          "do/set_popup_prop/target_click_position 0",
          "do/set_popup_prop/target_bounds 0",
          std::string("do/set_popup_prop/float_side 0 ") + floatSide,
          "do/set_popup_prop/text_color 0 ink"};
}

// Takes its first list by value and appends to that copy, so calls can be nested to build a long
// reply and shared lists such as the ack stay unchanged.
Lines with(Lines a, const Lines& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The list must not be empty, as erasing at the end of a vector is undefined. It serves the case
// where the popup is not a text and the first line therefore has to be swapped for one without a
// name.
Lines withoutFirst(Lines a)
{
  a.erase(a.begin());
  return a;
}

// One run of events on a fresh button, each event paired with the complete reply it must get; an
// empty list means that the button stays silent.
struct Script
{
  const char* what;
  bl::WidgetProperties extra;
  std::vector<std::pair<bl::GUIEvent, Lines>> events;
};

// The same scripts for both popup-opening buttons: they share one event
// logic.
void expectScripts(const std::function<std::unique_ptr<bl::Widget>(const bl::WidgetProperties&)>& make)
{
  const Lines ack{"ack 0"};
  const Lines request = with(requestDetails(), {"do/display_version 0", "do/request_popup 0 1"});
  // The ack answers a press inside the bounds, but a press outside still begins a gesture, which
  // is why releasing it inside acts. A drag in an enabled button's gesture gets no reply wherever
  // it goes, and only the place of the release decides about the click. A disabled button turns
  // this round: it acks each event, the drag and the release included, and sends nothing else.
  const Script scripts[] = {
      {"a click sends the action",
       {},
       {{at(kDownEventType, 1.5f, 2.5f), ack}, {at(kUpEventType, 1.5f, 2.5f), {"do/seq_fill/invert 0"}}}},
      {"with popup the request instead, editor message just before the request",
       {{"popup", "message_popup"}, {"editor_message", "do/display_version"}},
       {{at(kDownEventType, 1.5f, 2.5f), ack}, {at(kUpEventType, 1.5f, 2.5f), request}}},
      {"a popup of any value counts",
       {{"popup", 3}, {"editor_message", "do/display_version"}},
       {{at(kDownEventType, 1.5f, 2.5f), ack},
        {at(kUpEventType, 1.5f, 2.5f),
         with({"do/set_popup_widget 0 "},
              with(withoutFirst(requestDetails()), {"do/display_version 0", "do/request_popup 0 1"}))}}},
      {"no editor message: no message of empty address",
       {{"popup", "message_popup"}, {"float_side", "left"}},
       {{at(kDownEventType, 1.5f, 2.5f), ack},
        {at(kUpEventType, 1.5f, 2.5f), with(requestDetails("left"), {"do/request_popup 0 1"})}}},
      {"an editor message that splits into nothing is none",
       {{"popup", "message_popup"}, {"editor_message", "//"}},
       {{at(kDownEventType, 1.5f, 2.5f), ack},
        {at(kUpEventType, 1.5f, 2.5f), with(requestDetails(), {"do/request_popup 0 1"})}}},
      {"drag off and release off: nothing",
       {{"popup", "message_popup"}},
       {{at(kDownEventType, 1.5f, 2.5f), ack},
        {at(kDragEventType, 4.0f, 2.5f), {}},
        {at(kUpEventType, 4.0f, 2.5f), {}}}},
      {"drag off and back on: the click acts once",
       {},
       {{at(kDownEventType, 1.5f, 2.5f), ack},
        {at(kDragEventType, 4.0f, 2.5f), {}},
        {at(kDragEventType, 1.5f, 2.5f), {}},
        {at(kUpEventType, 1.5f, 2.5f), {"do/seq_fill/invert 0"}}}},
      {"a press outside, released inside, acts",
       {},
       {{at(kDownEventType, 0.0f, 0.0f), {}}, {at(kUpEventType, 1.5f, 2.5f), {"do/seq_fill/invert 0"}}}},
      {"an up without a down sends nothing", {}, {{at(kUpEventType, 1.5f, 2.5f), {}}}},
      {"disabled: one ack per event, never acting",
       {{"enabled", 0}, {"popup", "message_popup"}},
       {{at(kDownEventType, 1.5f, 2.5f), ack},
        {at(kDragEventType, 1.5f, 2.5f), ack},
        {at(kUpEventType, 1.5f, 2.5f), ack}}},
  };
  for (const Script& s : scripts)
  {
    SCOPED_TRACE(s.what);
    // The button covers x 1 to 3 and y 2 to 3, so (1.5, 2.5) is inside while (4, 2.5) and (0, 0)
    // are outside. The scripts' own properties are appended and none of them repeats these two.
    bl::WidgetProperties properties{{"bounds", bl::Value({1.0f, 2.0f, 2.0f, 1.0f})}, {"action", "seq_fill/invert"}};
    properties.insert(properties.end(), s.extra.begin(), s.extra.end());
    std::unique_ptr<bl::Widget> button = make(properties);
    for (const auto& [event, replies] : s.events) EXPECT_EQ(answer(*button, event), replies);
    // Each script ends with a release, so a gesture still open here would mean that some path
    // through the up event forgot to close it, such as the release outside or the disabled one.
    EXPECT_FALSE(button->gestureInProgress);
  }
}

// The factory is the only difference between the two runs, so a change to the event logic of one
// button that the other does not share fails under that button's trace.
TEST(PopupButtons, EventScriptsForBothButtons)
{
  {
    SCOPED_TRACE("text button");
    expectScripts([](const bl::WidgetProperties& p) { return std::make_unique<bl::TextButton2>(p); });
  }
  {
    SCOPED_TRACE("SVG button");
    expectScripts([](const bl::WidgetProperties& p) { return std::make_unique<bl::SVGButton>(p); });
  }
}

// The pressed state follows the pointer only within a gesture the button
// saw, and every change of it marks the button dirty.
TEST(PopupButtons, PressedFollowsThePointerWithinItsGesture)
{
  bl::TextButton2 button({{"bounds", bl::Value({1.0f, 2.0f, 2.0f, 1.0f})}});
  struct Step
  {
    bl::GUIEvent event;
    bool pressed;
    bool dirty;
  };
  // Dirty goes with a change of pressed, not with the event: the drag from x 4 to x 5 stays
  // outside and changes nothing, and neither does the release after it. The press at (9, 9) shows
  // that a down sets pressed without looking at the bounds.
  const Step steps[] = {
      {at(kDragEventType, 1.5f, 2.5f), false, false},  // no gesture yet
      {at(kDownEventType, 1.5f, 2.5f), true, true},   {at(kDragEventType, 4.0f, 2.5f), false, true},
      {at(kDragEventType, 5.0f, 2.5f), false, false}, {at(kUpEventType, 5.0f, 2.5f), false, false},
      {at(kDownEventType, 9.0f, 9.0f), true, true},  // outside: pressed, no ack
      {at(kUpEventType, 9.0f, 9.0f), false, true},
  };
  for (const Step& s : steps)
  {
    // Cleared before each event, so that the flag tells of this step alone; otherwise the first
    // change would leave the later quiet steps looking dirty.
    button.setDirty(false);
    answer(button, s.event);
    EXPECT_EQ(button.pressed, s.pressed);
    EXPECT_EQ(button.isDirty(), s.dirty);
  }
}

// The request's numbers: the release position, and "bounds" moved by
// "target_offset" with their size kept.
TEST(PopupButtons, TheRequestCarriesTheReleasePointAndTheOffsetBounds)
{
  // The offset moves the corner to (1 + 0.5, 2 − 0.25) = (1.5, 1.75) and leaves the size 3 × 4.
  // All these numbers are exact in binary, so they can be compared without a tolerance.
  bl::TextButton2 button({{"bounds", bl::Value({1.0f, 2.0f, 3.0f, 4.0f})},
                          {"popup", "files_popup"},
                          {"target_offset", bl::Value({0.5f, -0.25f})}});
  bl::GUICoordinates coords;
  button.processGUIEvent(coords, at(kDownEventType, 2.0f, 3.0f), {});
  const bl::MessageList sent = button.processGUIEvent(coords, at(kUpEventType, 3.25f, 5.5f), {});
  // Six details and the final request, with no editor message set. This must stop the test on
  // failure, because the checks below index into the list.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(bl::Vec2(sent[2].value), bl::Vec2(3.25f, 5.5f));
  EXPECT_EQ(sent[2].value.getFloatArraySize(), 2u);
  EXPECT_EQ(bl::Rect(sent[3].value), bl::Rect(1.5f, 1.75f, 3.0f, 4.0f));
  EXPECT_EQ(sent[3].value.getFloatArraySize(), 4u);
  EXPECT_EQ(sent[1].value.getType(), bl::Value::kTextType) << "the empty text, not an undefined value";
  for (const bl::Message& m : sent) EXPECT_EQ(m.flags, 0u);
}

// In the editor the view captures the button with its ack; a press that
// began elsewhere and is released on it is no click.
TEST(PopupButtons, ThroughTheEditor)
{
  auto h = simpletest::makeEditor();
  h->add<bl::TextButton2>("title", {{"bounds", bl::Value({1.0f, 1.0f, 2.0f, 1.0f})},
                                    {"popup", "message_popup"},
                                    {"editor_message", "do/display_version"},
                                    {"text", "Orvat"}});
  h->start();
  h->click(1.5f, 1.5f);
  EXPECT_EQ(controltest::summaries(h->take()),
            with(with({"ack 0"}, requestDetails()), {"do/display_version 0", "do/request_popup 0 1"}));
  h->frame(600);
  // Sent straight to the button, an outside press released inside does act. Here the view stands
  // between: the press at (6, 6) gets no ack from the button, so the button is not captured and
  // the later release on it does nothing.
  h->down(6.0f, 6.0f);
  h->frame();
  h->drag(1.5f, 1.5f);
  h->frame();
  h->up(1.5f, 1.5f);
  h->frame();
  EXPECT_TRUE(h->take().empty());
}

// Each text at its own size (exact grid size), alignment, spacing, colour
// and offset; empty texts and unknown fonts draw nothing; held, both move
// down by 1/32 of the exact grid size.
TEST(TextButton2, DrawsItsTwoTexts)
{
  simpletest::Bench bench(80.6f);
  bench.theme.properties[bl::Path("accent")] = bl::Value({0.0f, 0.5f, 1.0f, 1.0f});
  bl::TextButton2 button({{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 1.0f})},
                          {"text", "Orvat"},
                          {"text_size", 0.5f},
                          {"h_align", "center"},
                          {"v_align", "middle"},
                          {"text_spacing", 0.1f},
                          {"text2", "2.0.3"},
                          {"font2", "brenlowsansexp"},
                          {"h_align2", "right"},
                          {"v_align2", "bottom"},
                          {"text_color2", "accent"},
                          {"text_offset2", bl::Value({-0.125f, -0.25f})},
                          {"opacity", 0.5f}});
  // Set directly, without any event, since drawing reads just this state for the shift.
  button.pressed = true;
  bench.draw(button);
  // 161 × 80 pixels.
  EXPECT_EQ(bench.argsOf("nvgTranslate"), (std::vector<std::vector<double>>{{0, 80.6f / 32.0f}}));
  const auto sizes = bench.argsOf("nvgFontSize");
  ASSERT_EQ(sizes.size(), 2u);
  // The first is 0.5 × 80.6 = 40.3. The second text has no size of its own here and gets the
  // default of a quarter unit, 20.15.
  EXPECT_NEAR(sizes[0][0], 40.3, 1e-4);
  EXPECT_NEAR(sizes[1][0], 20.15, 1e-4);
  const auto spacing = bench.argsOf("nvgTextLetterSpacing");
  // Spacing is a share of the text's own size, 0.1 × 40.3 = 4.03, not of the grid, which would
  // give 8.06.
  EXPECT_NEAR(spacing[0][0], 4.03, 1e-4);
  EXPECT_EQ(spacing[1][0], 0);
  const auto fills = bench.argsOf("nvgFillColor");
  // The opacity goes into the alpha of each fill, whether the colour is the default ink or a theme
  // name.
  EXPECT_EQ(fills[0], (std::vector<double>{0.1f, 0.1f, 0.1f, 0.5}));
  EXPECT_EQ(fills[1], (std::vector<double>{0, 0.5, 1, 0.5}));
  const auto texts = bench.argsOf("nvgText");
  ASSERT_EQ(texts.size(), 2u);
  // 80.5 rounds up to 81: text is placed on whole pixels, though its size keeps the fraction.
  EXPECT_EQ(texts[0][0], std::round(161 / 2.0));
  EXPECT_EQ(texts[0][1], 40);
  // (161, 80) moved by (−0.125, −0.25) × 80.6 = (−10.075, −20.15).
  EXPECT_EQ(texts[1][0], std::round(161 - 10.075));
  EXPECT_EQ(texts[1][1], std::round(80 - 20.15));
  EXPECT_EQ(bench.argsOf("nvgTextAlign")[1][0], NVG_ALIGN_RIGHT | NVG_ALIGN_BOTTOM);
  EXPECT_EQ(bench.count("nvgSave"), bench.count("nvgRestore"));

  struct Case
  {
    const char* what;
    bl::WidgetProperties properties;
    std::size_t texts;
  };
  // The two texts are independent: a font that cannot be found drops its own text and leaves the
  // other.
  const Case cases[] = {
      {"only the second", {{"text2", "b"}}, 1},
      {"an unknown first font", {{"text", "a"}, {"font", "serif"}, {"text2", "b"}}, 1},
      {"nothing", {}, 0},
      {"a text of another type", {{"text", 1}}, 0},
  };
  for (const Case& c : cases)
  {
    simpletest::Bench b;
    bl::WidgetProperties p = c.properties;
    p.push_back({"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})});
    bl::TextButton2 other(p);
    b.draw(other);
    EXPECT_EQ(b.count("nvgText"), c.texts) << c.what;
    // A button that is not held issues no translate at all, unlike the SVG button, which records
    // one by zero.
    EXPECT_TRUE(b.argsOf("nvgTranslate").empty()) << c.what;
  }
}
}  // namespace
