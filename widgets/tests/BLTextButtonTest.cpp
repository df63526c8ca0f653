// The plain text button: the press-and-release logic every push button
// shares, its click message, and its drawing.

#include "BLTextButton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "SimpleControlTestSupport.h"

namespace
{
using bl::kDownEventType;
using bl::kDragEventType;
using bl::kUpEventType;
using simpletest::answer;
using simpletest::at;
using simpletest::Lines;

// A button at (1, 2, 2, 1) grid units; events given by type and place, and
// the answers and pressed state each leaves.
struct Step
{
  // The event is handed straight to the button, with no editor in between, so a row can send a
  // drag or a release that no press came before.
  bl::Symbol type;
  float x, y;
  // One text per message: the address, the flags, then the value if there is one. "ack 0" is an
  // ack with flags 0 and no value.
  Lines replies;
  bool pressed;
};

struct Gesture
{
  const char* what;
  // Added after the common properties, so a row can also replace one of them.
  bl::WidgetProperties extra;
  std::vector<Step> steps;
  // Counts steps, not calls: the flag is cleared before each step, so one step adds 1 at most.
  // Going off and back on gives 4: press, off, on, release.
  int dirtyMarks;  // how often pressed changed
};

TEST(TextButton, GesturesTable)
{
  const Lines ack{"ack 0"};
  const Lines click{"do/seq_fill/normalize 0"};
  const bl::Symbol kScroll = bl::kScrollEventType;
  // The button spans x from 1 to 3 and y from 2 to 3. The near edges belong to it and the far ones
  // don't, so x = 1.0 clicks and x = 3.0 doesn't. Points are given in grid units.
  const Gesture gestures[] = {
      {"a click: ack on the press, the action on the release",
       {},
       {{kDownEventType, 1.5f, 2.5f, ack, true}, {kUpEventType, 1.5f, 2.5f, click, false}},
       2},
      {"drag off, release off: nothing after the ack",
       {},
       {{kDownEventType, 1.5f, 2.5f, ack, true},
        {kDragEventType, 3.5f, 2.5f, {}, false},
        {kUpEventType, 3.5f, 2.5f, {}, false}},
       2},
      {"drag off and back on re-arms the click",
       {},
       {{kDownEventType, 1.5f, 2.5f, ack, true},
        {kDragEventType, 0.5f, 2.5f, {}, false},
        {kDragEventType, 2.5f, 2.9f, {}, true},
        {kUpEventType, 2.5f, 2.9f, click, false}},
       4},
      {"the left and top edges are over the button",
       {},
       {{kDownEventType, 1.0f, 2.0f, ack, true}, {kUpEventType, 1.0f, 2.0f, click, false}},
       2},
      {"the right and bottom edges are not",
       {},
       {{kDownEventType, 1.5f, 2.5f, ack, true}, {kUpEventType, 3.0f, 2.5f, {}, false}},
       2},
      {"released on the bottom edge",
       {},
       {{kDownEventType, 1.5f, 2.5f, ack, true}, {kUpEventType, 1.5f, 3.0f, {}, false}},
       2},
      {"a press outside presses without an ack and its release over the button acts",
       {},
       {{kDownEventType, 0.5f, 0.5f, {}, true}, {kUpEventType, 1.5f, 2.5f, click, false}},
       2},
      {"a release that began nowhere sends nothing",
       {},
       {{kDragEventType, 1.5f, 2.5f, {}, false}, {kUpEventType, 1.5f, 2.5f, {}, false}},
       0},
      {"other events change nothing", {}, {{kScroll, 1.5f, 2.5f, {}, false}}, 0},
      {"disabled: one ack for every event, never a click, pressed kept",
       {{"enabled", 0}},
       {{kDownEventType, 1.5f, 2.5f, ack, false},
        {kDragEventType, 1.5f, 2.5f, ack, false},
        {kScroll, 1.5f, 2.5f, ack, false},
        {kUpEventType, 1.5f, 2.5f, ack, false}},
       0},
      {"\"enabled\" 0.9 reads 0", {{"enabled", 0.9f}}, {{kDownEventType, 1.5f, 2.5f, ack, false}}, 0},
      {"without bounds nothing is ever over the button",
       {{"bounds", "none"}},
       {{kDownEventType, 0.0f, 0.0f, {}, true}, {kUpEventType, 0.0f, 0.0f, {}, false}},
       2},
  };
  for (const Gesture& g : gestures)
  {
    SCOPED_TRACE(g.what);
    bl::WidgetProperties properties{{"bounds", bl::Value({1.0f, 2.0f, 2.0f, 1.0f})}, {"action", "seq_fill/normalize"}};
    // The last entry of a name has to win: the "none" row leaves the array above in place and
    // relies on its own "bounds" coming later.
    properties.insert(properties.end(), g.extra.begin(), g.extra.end());
    // A new button for each row, so no press or gesture carries over from the row before.
    bl::TextButton button(properties);
    int marks = 0;
    for (const Step& s : g.steps)
    {
      // Cleared before the event is sent, so that the check below sees this step's mark and not
      // one left by construction or by an earlier step.
      button.setDirty(false);
      EXPECT_EQ(answer(button, at(s.type, s.x, s.y)), s.replies);
      EXPECT_EQ(button.pressed, s.pressed);
      if (button.isDirty()) ++marks;
    }
    EXPECT_EQ(marks, g.dirtyMarks);
    // Holds for rows without a release too: a press on a disabled button or a lone scroll must not
    // leave a gesture open.
    EXPECT_FALSE(button.gestureInProgress);
  }
}

TEST(TextButton, TheClickAddressIsDoFollowedByTheActionPath)
{
  struct Case
  {
    const char* action;  // null: no "action"
    std::vector<const char*> address;
  };
  // The last row has 17 letters. With "do" in front that would be 18 elements, but an address
  // holds 15, so "do" and a to n stay and o, p and q are dropped without an error.
  const Case cases[] = {
      {"seq_fill/normalize", {"do", "seq_fill", "normalize"}},
      {"clear_locks", {"do", "clear_locks"}},
      {nullptr, {"do"}},
      {"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q",
       {"do", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"}},
  };
  for (const Case& c : cases)
  {
    bl::WidgetProperties properties{{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}};
    if (c.action) properties.push_back({"action", c.action});
    bl::TextButton button(properties);
    // The press has to come first, since a release without one sends nothing. Its ack is not
    // looked at here.
    answer(button, at(kDownEventType, 0.5f, 0.5f));
    bl::GUICoordinates coords;
    // Calls the button directly instead of through answer, because the checks below need the
    // message's address, value and flags rather than its text.
    const bl::MessageList sent = button.processGUIEvent(coords, at(kUpEventType, 0.5f, 0.5f), {});
    ASSERT_EQ(sent.size(), 1u);
    // Stops the test here on a mismatch, as the loop below indexes the sent address by the
    // expected length.
    ASSERT_EQ(sent[0].address.getSize(), c.address.size()) << "15 elements at most";
    for (std::size_t i = 0; i < c.address.size(); ++i) EXPECT_EQ(sent[0].address[i], bl::Symbol(c.address[i]));
    EXPECT_FALSE(sent[0].value) << "no value";
    EXPECT_EQ(sent[0].flags, 0u);
  }
}

// In the editor: the view captures the button with its ack, so a release
// away from it still reaches it and cancels the click; a press on nothing
// dragged onto the button is no click.
TEST(TextButton, ThroughTheEditor)
{
  auto h = simpletest::makeEditor();
  h->add<bl::TextButton>("ok", {{"bounds", bl::Value({1.0f, 1.0f, 1.0f, 0.5f})}, {"action", "ok"}, {"text", "ok"}});
  h->start();
  // Runs one gesture and takes what it sent, so each expectation below lists the messages of its
  // own gesture alone.
  auto run = [&](const std::function<void()>& gesture) {
    gesture();
    return controltest::summaries(h->take());
  };
  // The button covers x from 1 to 2 and y from 1 to 1.5, so this is its centre.
  EXPECT_EQ(run([&] { h->click(1.5f, 1.25f); }), (Lines{"ack 0", "do/ok 0"}));
  EXPECT_EQ(run([&] {
              h->down(1.5f, 1.25f);
              h->frame();
              h->drag(5.0f, 5.0f);
              h->frame();
              h->up(5.0f, 5.0f);
              h->frame(600);
            }),
            (Lines{"ack 0"}));
  // Sent straight to the button, a press outside and a release over it would click, as the
  // gestures table shows. Here the press at (5, 5) hits no widget, so the button never gets the
  // gesture and not even an ack is sent.
  EXPECT_EQ(run([&] {
              h->down(5.0f, 5.0f);
              h->frame();
              h->drag(1.5f, 1.25f);
              h->frame();
              h->up(1.5f, 1.25f);
              h->frame(600);
            }),
            Lines{});
}

// The word sits at the centre, half a whole-pixel grid unit high, in ink
// (mark without ink) at the opacity, a quarter of it disabled, and 1/32 of
// a grid unit lower while held.
TEST(TextButton, DrawsItsWordCentredAndLowerWhileHeld)
{
  struct Case
  {
    const char* what;
    float grid;
    bl::WidgetProperties extra;
    bool pressed;
    bool noInk;
    std::vector<double> fill;
    double size;
    double shift;
  };
  // The size is half the truncated grid size: 40 at 80, and also at 80.9, where the untruncated
  // half would be 40.45. "text_size" 0.255 gives 0.255 × 80 = 20.4, which is not rounded. The held
  // shift is 80 / 32 = 2.5, and the dimmed alpha is 0.5 × 0.25 = 0.125.
  const Case cases[] = {
      {"plain", 80.0f, {}, false, false, {0.1, 0.1, 0.1, 1}, 40, 0},
      {"held: 2.5 pixels lower at 80", 80.0f, {}, true, false, {0.1, 0.1, 0.1, 1}, 40, 2.5},
      {"the size from the truncated grid: 40 at 80.9", 80.9f, {}, false, false, {0.1, 0.1, 0.1, 1}, 40, 0},
      {"file popup size 0.255", 80.0f, {{"text_size", 0.255f}}, false, false, {0.1, 0.1, 0.1, 1}, 20.4, 0},
      {"disabled at half opacity",
       80.0f,
       {{"enabled", 0}, {"opacity", 0.5f}},
       false,
       false,
       {0.1, 0.1, 0.1, 0.125},
       40,
       0},
      {"mark without ink", 80.0f, {}, false, true, {0.15, 0.15, 0.2, 1}, 40, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench(c.grid);
    if (c.noInk)
    {
      // Replaces the whole theme, so "ink" is really gone and the button has to fall back to
      // "mark".
      bench.theme.properties = bl::Tree<bl::Value>();
      bench.theme.properties[bl::Path("mark")] = bl::Value({0.15f, 0.15f, 0.2f, 1.0f});
    }
    bl::WidgetProperties properties{{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 0.5f})}, {"text", "save"}};
    properties.insert(properties.end(), c.extra.begin(), c.extra.end());
    bl::TextButton button(properties);
    button.pressed = c.pressed;
    bench.draw(button);
    // The box is cut to whole pixels before it is halved: at 80.9 it is 161 × 40, and the word
    // goes to round(80.5) = 81 and 20.
    const double W = std::trunc(2 * c.grid), H = std::trunc(0.5 * c.grid);
    const auto shifts = bench.argsOf("nvgTranslate");
    // At rest there must be no translate call at all, not one by zero.
    if (c.shift == 0)
      EXPECT_TRUE(shifts.empty());
    else
      EXPECT_EQ(shifts, (std::vector<std::vector<double>>{{0, c.shift}}));
    EXPECT_NEAR(bench.argsOf("nvgFontSize").back()[0], c.size, 1e-4);
    EXPECT_EQ(bench.argsOf("nvgTextLetterSpacing").back()[0], 0);
    const auto fill = bench.argsOf("nvgFillColor").back();
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(fill[static_cast<std::size_t>(i)], c.fill[static_cast<std::size_t>(i)], 1e-6);
    EXPECT_EQ(bench.argsOf("nvgTextAlign").back()[0], NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    const auto text = bench.argsOf("nvgText").back();
    // The same place whether held or not: the held shift comes from the translate alone and must
    // not be added to the text position as well.
    EXPECT_EQ(text[0], std::round(W / 2));
    EXPECT_EQ(text[1], std::round(H / 2));
  }

  // A font the resources lack: invisible, but it still takes events.
  simpletest::Bench bench;
  bl::TextButton button({{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}, {"text", "x"}, {"font", "nope"}});
  bench.draw(button);
  EXPECT_TRUE(bench.calls().empty());
  // Handling events doesn't depend on drawing, so the press is still acknowledged.
  EXPECT_EQ(answer(button, at(kDownEventType, 0.5f, 0.5f)), Lines{"ack 0"});
}
}  // namespace
