#include "KTUndoWidget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KTWidgetTestView.h"

using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::Rect;
using bl::UndoWidget;
using bl::Value;
using bl::Vec2;
using bl::WidgetProperties;
using kttest::describe;
using kttest::DrawBench;
using kttest::text;
using kttest::WidgetHarness;

namespace
{
Message history(const char* verb, std::vector<float> values)
{
  return Message(Path(Path("do"), bl::runtimePath(verb)), Value(values), 4);
}

// The processor's side of the history, as far as the scrubber sees it: at
// most 200 gestures, answering undo, redo and history requests the way the
// processor does.
struct FakeHistory
{
  std::vector<bool> marks;
  int position{0};

  float redoCount() const { return static_cast<float>(marks.size()) - static_cast<float>(position); }

  Message push(bool saved)
  {
    marks.resize(static_cast<std::size_t>(position));
    marks.push_back(saved);
    if (marks.size() > 200) marks.erase(marks.begin());
    position = static_cast<int>(marks.size());
    return history("history_push", {saved ? 1.0f : 0.0f, static_cast<float>(position), redoCount()});
  }

  // The replies to a message from the view; none for what it ignores.
  MessageList answer(const Message& m)
  {
    const std::string what = text(m.address);
    if (what == "do/undo_gesture" && position > 0)
    {
      --position;
      return {history("history_pop", {static_cast<float>(position), redoCount()})};
    }
    if (what == "do/redo_gesture" && position < static_cast<int>(marks.size()))
    {
      ++position;
      return {history("history_redo", {marks[static_cast<std::size_t>(position - 1)] ? 1.0f : 0.0f,
                                       static_cast<float>(position), redoCount()})};
    }
    if (what == "do/request_history")
    {
      std::vector<float> v{static_cast<float>(position), redoCount()};
      for (bool saved : marks) v.push_back(saved ? 1.0f : 0.0f);
      return {history("history_state", v)};
    }
    return {};
  }
};

// A scrubber at (2, 1, 3, 1) in a 100-pixel grid: the undo arrow in grid y
// 1 to 1.25, the dots 1.25 to 1.75, the redo arrow 1.75 to 2.
constexpr float kUndoY = 1.1f;
constexpr float kRedoY = 1.9f;
constexpr float kMidX = 3.5f;

struct UndoRig
{
  explicit UndoRig(WidgetProperties extra = {})
  {
    extra.insert(extra.begin(), {"stroke_width", 0.025f});
    extra.insert(extra.begin(), {"bounds", Rect(2, 1, 3, 1).toValue()});
    undo = h.add<UndoWidget>("undo", extra);
    h.start();
  }

  // The processor answers what the view sent it since the last call; its
  // replies reach the widget before the next frame. Returns what was sent,
  // "ack" left out.
  std::vector<std::string> serve()
  {
    std::vector<std::string> sent;
    const std::vector<Message> requests = std::move(h.controller);
    h.controller.clear();
    for (const Message& m : requests)
    {
      if (text(m.address) == "ack") continue;
      sent.push_back(text(m.address));
      for (const Message& reply : processor.answer(m)) undo->handleMessage(reply, nullptr);
    }
    return sent;
  }

  // User gestures recorded by the processor, one frame each.
  void gestures(int count, bool saved = false)
  {
    for (int i = 0; i < count; ++i)
    {
      undo->handleMessage(processor.push(saved), nullptr);
      h.frame();
    }
  }

  // Frames until every change is shown.
  void settle(int frames = 60)
  {
    for (int i = 0; i < frames; ++i)
    {
      h.frame();
      serve();
    }
  }

  MessageList event(const GUIEvent& e) { return h.send(*undo, e); }

  FakeHistory processor;
  WidgetHarness h;
  UndoWidget* undo{nullptr};
};

std::vector<int> dotsShown(const UndoWidget& w)
{
  std::vector<int> out;
  for (std::uint8_t m : w.getMarks()) out.push_back(m);
  return out;
}
}  // namespace

TEST(UndoWidget, MirrorsTheHistoryItIsSent)
{
  UndoRig rig;
  // The first frame asks for the whole history.
  EXPECT_EQ(rig.serve(), std::vector<std::string>{"do/request_history"});

  rig.undo->handleMessage(history("history_state", {2, 1, 0, 1, 0}), nullptr);
  EXPECT_EQ(dotsShown(*rig.undo), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(rig.undo->getUndoCount(), 2);
  EXPECT_EQ(rig.undo->getRedoCount(), 1);
  EXPECT_EQ(rig.undo->getHeadPosition(), 2.0f);

  // "do/history_mark" [3, 0] with the head at 3 makes dot 2 a saved point.
  rig.undo->handleMessage(history("history_state", {3, 0, 0, 0, 0}), nullptr);
  rig.undo->handleMessage(history("history_mark", {3, 0}), nullptr);
  rig.h.frame();
  EXPECT_EQ(dotsShown(*rig.undo), (std::vector<int>{0, 0, 1}));

  // Values too short for their message change nothing.
  for (const Message& m : {history("history_pop", {1}), history("history_redo", {1, 2}),
                           history("history_push", {1, 2}), history("history_state", {4})})
  {
    rig.undo->handleMessage(m, nullptr);
    EXPECT_EQ(rig.undo->getUndoCount(), 3) << text(m.address);
    EXPECT_TRUE(rig.undo->getPendingOps().empty()) << text(m.address);
  }

  // Dots that disagree with the counts while idle: the history is asked
  // for once more, and only once.
  rig.undo->handleMessage(history("history_pop", {2, 1}), nullptr);
  rig.h.frames(20);
  EXPECT_EQ(rig.serve(), std::vector<std::string>{});
  rig.undo->handleMessage(Message(Path("do/history_redo"), Value({0.0f, 1.0f, 5.0f})), nullptr);
  rig.h.frames(20);
  EXPECT_EQ(rig.serve(), std::vector<std::string>{"do/request_history"});
  rig.h.frames(20);
  EXPECT_EQ(rig.serve(), std::vector<std::string>{});
}

TEST(UndoWidget, ArrowsAskForOneStepWhenThereIsOne)
{
  UndoRig rig;
  rig.serve();
  const Vec2 undoArrow(kMidX, kUndoY);
  const Vec2 redoArrow(kMidX, kRedoY);

  // Nothing to undo or redo: the press is taken, the release sends nothing.
  EXPECT_EQ(describe(rig.event(bl::makePointerEvent(bl::kDownEventType, undoArrow))),
            std::vector<std::string>{"ack 0 [undefined]"});
  EXPECT_TRUE(rig.event(bl::makePointerEvent(bl::kUpEventType, undoArrow)).empty());
  rig.event(bl::makePointerEvent(bl::kDownEventType, redoArrow));
  EXPECT_TRUE(rig.event(bl::makePointerEvent(bl::kUpEventType, redoArrow)).empty());

  rig.gestures(3);
  rig.settle();
  rig.h.click(undoArrow.x(), undoArrow.y());
  EXPECT_EQ(rig.serve(), std::vector<std::string>{"do/undo_gesture"});
  // The echo of an arrow step is shown: the head glides back.
  ASSERT_EQ(rig.undo->getPendingOps().size(), 1u);
  rig.settle();
  EXPECT_EQ(rig.undo->getHeadPosition(), 2.0f);
  rig.h.click(redoArrow.x(), redoArrow.y());
  EXPECT_EQ(rig.serve(), std::vector<std::string>{"do/redo_gesture"});
  rig.settle();
  EXPECT_EQ(rig.undo->getHeadPosition(), 3.0f);

  // Dragged off the arrow, the release does nothing.
  rig.h.down(undoArrow.x(), undoArrow.y());
  rig.h.frame();
  rig.h.drag(kMidX, 1.5f);
  rig.h.frame();
  rig.h.up(kMidX, 1.5f);
  rig.h.frame();
  EXPECT_EQ(rig.serve(), std::vector<std::string>{});
}

TEST(UndoWidget, WheelsScrubAndTheirEchoesAreNotAnimatedAgain)
{
  UndoRig rig;
  rig.serve();
  rig.gestures(10);
  rig.settle();
  ASSERT_EQ(rig.undo->getHeadPosition(), 10.0f);

  // Three notches back: three undo steps, one per position passed.
  for (int i = 0; i < 3; ++i)
  {
    rig.h.wheel(kMidX, 1.5f, 1.0f, 1.0 + 0.2 * i);
    rig.h.frame();
  }
  EXPECT_EQ(rig.serve(), (std::vector<std::string>{"do/undo_gesture", "do/undo_gesture", "do/undo_gesture"}));
  EXPECT_EQ(rig.processor.position, 7);
  // Their echoes are counted off without an animation.
  EXPECT_EQ(rig.undo->getEchoesToSkip(), 0);
  EXPECT_TRUE(rig.undo->getPendingOps().empty());
  EXPECT_EQ(rig.undo->getUndoCount(), 7);
  rig.settle();
  EXPECT_EQ(rig.undo->getHeadPosition(), 7.0f);

  // A wheel over an empty history is still taken.
  UndoRig empty;
  EXPECT_EQ(describe(empty.event(bl::makeScrollEvent(Vec2(kMidX, 1.5f), Vec2(0, 1)))),
            std::vector<std::string>{"ack 0 [undefined]"});
}

TEST(UndoWidget, StepsWithoutAnEchoAreGivenUpAfterASecond)
{
  UndoRig rig;
  rig.serve();
  rig.gestures(5);
  rig.settle();
  rig.h.controller.clear();
  // The processor never answers: the head stays where the user left it for
  // just over a second, then glides back at 8 positions a second.
  rig.h.wheel(kMidX, 1.5f, 1.0f, 1.0);
  rig.h.frame();
  rig.h.wheel(kMidX, 1.5f, 1.0f, 1.2);
  rig.h.frame();
  rig.h.controller.clear();
  ASSERT_EQ(rig.undo->getStepsInFlight(), 2);
  // Two 16 ms frames since the first step went out.
  int ms = 32;
  while (rig.undo->getStepsInFlight() > 0 && ms < 3000)
  {
    rig.h.frame(1);
    ++ms;
  }
  EXPECT_EQ(ms, 1001);
  // The glide begins in the frame that gives up: 1 ms of it.
  EXPECT_NEAR(rig.undo->getHeadPosition(), 3.0f + 1.0f / 125, 1e-5);
  rig.h.frames(124, 1);
  EXPECT_NEAR(rig.undo->getHeadPosition(), 4.0f, 1e-4);
  rig.h.frames(130, 1);
  EXPECT_EQ(rig.undo->getHeadPosition(), 5.0f);
}

TEST(UndoWidget, QueuedChangesShareTheAnimationTime)
{
  UndoRig rig;
  rig.serve();
  // Six gestures arrive at once: each phase lasts 125 ms shared among the
  // changes still waiting, at least 40 ms; the last, alone, 125 ms.
  for (int i = 0; i < 6; ++i) rig.undo->handleMessage(rig.processor.push(false), nullptr);
  std::vector<int> durations;
  int ms = 0;
  while ((!rig.undo->getPendingOps().empty() || rig.undo->getOpPhase() != 0) && ms < 2000)
  {
    rig.h.frame(1);
    ++ms;
    if (durations.empty() || durations.back() != rig.undo->getOpDurationMs())
      durations.push_back(rig.undo->getOpDurationMs());
  }
  EXPECT_EQ(durations, (std::vector<int>{40, 41, 62, 125}));
  // 40 + 40 + 40 + 41 + 62 + 125 ms of growing dots.
  EXPECT_NEAR(ms, 348, 1);
  EXPECT_EQ(rig.undo->getMarks().size(), 6u);

  // A lone undo glides the head one position in 125 ms, eased.
  rig.settle();
  rig.undo->handleMessage(history("history_pop", {5, 1}), nullptr);
  rig.h.frame(1);
  rig.h.frames(61, 1);
  const float halfway = rig.undo->getHeadPosition();
  EXPECT_GT(halfway, 5.0f);
  EXPECT_LT(halfway, 5.2f);
  rig.h.frames(63, 1);
  EXPECT_EQ(rig.undo->getHeadPosition(), 5.0f);
}

TEST(UndoWidget, AFullHistoryDropsItsOldestDotsAndKeepsTheZigzag)
{
  UndoRig rig;
  rig.serve();
  std::vector<float> state{200, 0};
  for (int i = 0; i < 200; ++i) state.push_back(i == 150 ? 1.0f : 0.0f);
  rig.undo->handleMessage(history("history_state", state), nullptr);
  rig.undo->handleMessage(history("history_push", {0, 200, 0}), nullptr);
  rig.undo->handleMessage(history("history_push", {1, 200, 0}), nullptr);
  rig.settle();
  EXPECT_EQ(rig.undo->getMarks().size(), 200u);
  EXPECT_EQ(rig.undo->getDroppedCount(), 2);
  EXPECT_EQ(rig.undo->getMarks()[148], 1);
  EXPECT_EQ(rig.undo->getMarks()[199], 1);
  EXPECT_EQ(rig.undo->getHeadPosition(), 200.0f);

  // A push after undoing overwrites what was undone.
  rig.undo->handleMessage(history("history_state", {2, 3, 0, 0, 1, 1, 1}), nullptr);
  rig.undo->handleMessage(history("history_push", {0, 3, 0}), nullptr);
  rig.settle();
  EXPECT_EQ(dotsShown(*rig.undo), (std::vector<int>{0, 0, 0}));
}

TEST(UndoWidget, APushEndsAScrub)
{
  UndoRig rig;
  rig.serve();
  rig.gestures(6);
  rig.settle();
  rig.h.wheel(kMidX, 1.5f, 1.0f, 1.0);
  rig.h.frame();
  ASSERT_EQ(rig.undo->getStepsInFlight(), 1);
  rig.undo->handleMessage(history("history_push", {0, 7, 0}), nullptr);
  EXPECT_EQ(rig.undo->getStepsInFlight(), 0);
  EXPECT_FALSE(rig.undo->scrolling());
}

TEST(UndoWidget, HostileHistoriesStayBounded)
{
  UndoRig rig;
  rig.serve();
  // Thousands of gestures, counts of every sign and size, NaN.
  std::vector<float> state{4000, 1000};
  for (int i = 0; i < 5000; ++i) state.push_back(static_cast<float>(i % 7 == 0));
  rig.undo->handleMessage(history("history_state", state), nullptr);
  rig.settle(5);
  for (const std::vector<float>& v : std::vector<std::vector<float>>{
           {1, 1e30f, 1e30f}, {0, -5, -5}, {1, std::nanf(""), 3}, {0, 0, 0}, {1, 3e9f, -3e9f}})
  {
    rig.undo->handleMessage(history("history_push", v), nullptr);
    rig.undo->handleMessage(history("history_pop", {v[1], v[2]}), nullptr);
    rig.undo->handleMessage(history("history_redo", v), nullptr);
    rig.undo->handleMessage(history("history_mark", {v[1], v[2]}), nullptr);
    rig.settle(10);
    EXPECT_GE(rig.undo->getUndoCount(), 0);
    EXPECT_LE(rig.undo->getUndoCount(), UndoWidget::kMaxCount);
  }
  for (int i = 0; i < 5; ++i) rig.h.wheel(kMidX, 1.5f, 1.0f, 1.0 + i);
  rig.settle(10);

  // However long the history, a frame draws only the dots in view.
  DrawBench bench(100.0f);
  UndoWidget w({{"bounds", Rect(0, 0, 3, 1).toValue()}});
  w.handleMessage(history("history_state", state), nullptr);
  bench.draw(w);
  EXPECT_LE(bench.canvas.argsOf("nvgFill").size(), 2u + 8u);
}

// ---- Drawing

namespace
{
// A scrubber drawn alone, 3 × 1 grid units at 100 pixels: dot spacing 50,
// dots in y 25 to 75, radius min(0.22 × 50, 0.3 × 50) = 11.
struct Dot
{
  double x, y, r, alpha;
};

std::vector<Dot> dots(const DrawBench& bench)
{
  std::vector<Dot> out;
  double alpha = 0;
  for (const NVGrecordedCall& call : nvgRecordedCalls(bench.canvas.vg()))
  {
    if (call.name == "nvgFillColor") alpha = call.args[3];
    if (call.name == "nvgCircle") out.push_back({call.args[0], call.args[1], call.args[2], alpha});
  }
  return out;
}

std::unique_ptr<UndoWidget> drawnUndo(const std::vector<float>& state, WidgetProperties extra = {})
{
  extra.push_back({"bounds", Rect(0, 0, 3, 1).toValue()});
  extra.push_back({"stroke_width", 0.025f});
  auto w = std::make_unique<UndoWidget>(extra);
  w->handleMessage(history("history_state", state), nullptr);
  return w;
}
}  // namespace

TEST(UndoWidgetDrawing, TheStripShowsSixPositionsAroundTheHead)
{
  struct Case
  {
    const char* what;
    std::vector<float> state;
    std::vector<double> xs;  // centres of the dots drawn
    int bright;              // how many of them, from the left, at full alpha
  };
  const std::vector<Case> cases{
      // 10 at 10: the view starts at 4, dot 3 lies left of the strip.
      {"10 at 10", {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {25, 75, 125, 175, 225, 275}, 6},
      // 10 at 8: the view starts at 2; the undone 8 and 9 lie right of it.
      {"10 at 8", {8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {25, 75, 125, 175, 225, 275}, 6},
      // 4 at 2: from 0, two bright and two dim.
      {"4 at 2", {2, 2, 0, 0, 0, 0}, {25, 75, 125, 175}, 2},
  };
  for (const Case& c : cases)
  {
    DrawBench bench(100.0f);
    const std::unique_ptr<UndoWidget> w = drawnUndo(c.state);
    bench.draw(*w);
    const std::vector<Dot> drawn = dots(bench);
    ASSERT_EQ(drawn.size(), c.xs.size()) << c.what;
    for (std::size_t i = 0; i < drawn.size(); ++i)
    {
      EXPECT_NEAR(drawn[i].x, c.xs[i], 1e-4) << c.what;
      EXPECT_NEAR(drawn[i].r, 11, 1e-5) << c.what;
      EXPECT_NEAR(drawn[i].alpha, static_cast<int>(i) < c.bright ? 1.0 : 0.25, 1e-6) << c.what;
    }
    // The dots zigzag: even gestures higher than odd ones.
    EXPECT_NE(drawn[0].y, drawn[1].y) << c.what;
    EXPECT_EQ(drawn[0].y, drawn[2].y) << c.what;
  }
}

TEST(UndoWidgetDrawing, SavedPointsAreStarsAndHalfUndoneDotsAreSplit)
{
  DrawBench bench(100.0f);
  const std::unique_ptr<UndoWidget> w = drawnUndo({2, 1, 0, 1, 0});
  bench.draw(*w);
  // Two discs and one star: ten corners, the first straight above the
  // centre at 1.6 × 11.
  EXPECT_EQ(dots(bench).size(), 2u);
  const auto corners = bench.canvas.argsOf("nvgLineTo");
  const auto first = bench.canvas.argsOf("nvgMoveTo");
  std::size_t starts = 0;
  for (const auto& m : first)
    if (std::fabs(m[0] - 75) < 1e-4) ++starts;
  EXPECT_EQ(starts, 1u);
  EXPECT_GE(corners.size(), 9u);

  // Dimming: "enabled" 0 takes a third, an empty undo side a third of the
  // undo arrow.
  DrawBench dim(100.0f);
  const std::unique_ptr<UndoWidget> off = drawnUndo({0, 2, 0, 0}, {{"enabled", 0}});
  dim.draw(*off);
  const auto fills = dim.canvas.argsOf("nvgFillColor");
  ASSERT_GE(fills.size(), 2u);
  EXPECT_NEAR(fills[0][3], 0.33 * 0.33, 1e-6);
  EXPECT_NEAR(fills[1][3], 0.33, 1e-6);
  EXPECT_TRUE(
      off->processGUIEvent(dim.coords, bl::makePointerEvent(bl::kDownEventType, Vec2(1, 0.1f)), dim.dc()).empty());
}

TEST(UndoWidgetDrawing, ArrowsSpanAThirdOfTheirBand)
{
  struct Case
  {
    Rect band;
    bool left;
    std::vector<std::vector<double>> outline;
  };
  // k = 2.5: head 4, shaft half 0.75, axis at the band's middle + 0.5.
  const std::vector<Case> cases{
      {Rect(0, 0, 300, 25),
       true,
       {{100.5, 12.5}, {104.5, 8.5}, {104.5, 11.75}, {199.5, 11.75}, {199.5, 13.25}, {104.5, 13.25}, {104.5, 16.5}}},
      {Rect(0, 75, 300, 25),
       false,
       {{199.5, 87.5}, {195.5, 83.5}, {195.5, 86.75}, {100.5, 86.75}, {100.5, 88.25}, {195.5, 88.25}, {195.5, 91.5}}},
      // Too flat: the head is moved down to stay a pixel inside the top.
      {Rect(0, 0, 100, 4),
       true,
       {{33.5, 5}, {37.5, 1}, {37.5, 4.25}, {66.5, 4.25}, {66.5, 5.75}, {37.5, 5.75}, {37.5, 9}}},
  };
  for (const Case& c : cases)
  {
    DrawBench bench(100.0f);
    bl::drawHistoryArrow(bench.canvas.vg(), c.band, 2.5f, nvgRGBAf(0, 0, 0, 1), c.left);
    std::vector<std::vector<double>> outline;
    for (const NVGrecordedCall& call : nvgRecordedCalls(bench.canvas.vg()))
      if (call.name == "nvgMoveTo" || call.name == "nvgLineTo") outline.push_back(call.args);
    ASSERT_EQ(outline.size(), c.outline.size()) << c.band;
    for (std::size_t i = 0; i < outline.size(); ++i)
    {
      EXPECT_NEAR(outline[i][0], c.outline[i][0], 1e-4) << c.band << " corner " << i;
      EXPECT_NEAR(outline[i][1], c.outline[i][1], 1e-4) << c.band << " corner " << i;
    }
  }
}

TEST(UndoWidgetDrawing, PictureForPeopleToLookAt)
{
  UndoRig rig;
  rig.serve();
  rig.gestures(4);
  rig.gestures(1, true);
  rig.gestures(3);
  rig.settle();
  rig.h.click(kMidX, kUndoY);
  rig.serve();
  rig.h.frames(12);
  rig.h.writePicture("undo-widget.png");
}
