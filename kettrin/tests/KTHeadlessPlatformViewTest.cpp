#include "KTHeadlessPlatformView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BLTimer.h"
#include "KTAppView.h"
#include "SwatchView.h"
#include "VGRecorder.h"

using bl::AppView;
using bl::DrawContext;
using bl::GUICoordinates;
using bl::GUIEvent;
using bl::HeadlessPlatformView;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using bl::Widget;
using bl::WidgetProperties;

using namespace kttest;

namespace
{
std::string tempPath(const char* name)
{
  const char* dir = std::getenv("ORVAT_TEST_TMP");
  return std::string(dir ? dir : "/tmp") + "/" + name;
}
}  // namespace

TEST(HeadlessPlatformView, FramebufferFollowsSizeAndScale)
{
  SwatchView view;
  HeadlessPlatformView host(&view, 5, 5, 2.0f);
  host.runFrame();
  // 5 points at scale 2: a framebuffer of at least 16 pixels, and the view
  // told the unclamped size.
  EXPECT_EQ(host.getFramebufferSize(), Vec2(16, 16));
  EXPECT_EQ(view.getCoordinates().viewSizeInPixels, Vec2(10, 10));
  EXPECT_EQ(view.getCoordinates().displayScale, 2.0f);
  EXPECT_EQ(view.layouts, 1);

  host.setPlatformViewSize(100, 70);
  host.setPlatformViewScale(1.0f);
  host.runFrame();
  EXPECT_EQ(host.getFramebufferSize(), Vec2(100, 70));
  EXPECT_EQ(view.layouts, 2);

  // A scale change alone makes a framebuffer of the new pixel size.
  host.setPlatformViewScale(2.0f);
  host.runFrame();
  EXPECT_EQ(host.getFramebufferSize(), Vec2(200, 140));
  EXPECT_EQ(view.getCoordinates().viewSizeInPixels, Vec2(200, 140));
  EXPECT_EQ(view.layouts, 3);

  // The same size again still reaches the view, at the next frame only.
  host.setPlatformViewSize(100, 70);
  EXPECT_EQ(view.layouts, 3);
  host.runFrame();
  EXPECT_EQ(view.layouts, 4);
  EXPECT_EQ(host.getFramebufferSize(), Vec2(200, 140));
  host.runFrame();
  EXPECT_EQ(view.layouts, 4);
}

TEST(HeadlessPlatformView, DrawsTheEditorIntoItsImage)
{
  SwatchView view;
  view.add("red", {1, 1, 2, 2}, {1, 0, 0, 1});
  view.add("blue", {2, 2, 2, 2}, {0, 0, 1, 1});
  view.getWidgets().find(Path("blue"))->properties[Path("z")] = Value(-1.0f);
  HeadlessPlatformView host(&view, 500, 350, 2.0f);
  host.runFrame();

  // Grid unit 100 pixels; blue (lower "z") lies over red where they overlap.
  EXPECT_EQ(host.getPixel(50, 50), kGrey);
  EXPECT_EQ(host.getPixel(150, 150), kRed);
  EXPECT_EQ(host.getPixel(250, 250), kBlue);
  EXPECT_EQ(host.getPixel(350, 350), kBlue);
  EXPECT_EQ(host.getPixel(450, 450), kGrey);

  const std::string png = tempPath("headless-editor.png");
  ASSERT_TRUE(host.writePNG(png.c_str()));
  std::ifstream in(png, std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

TEST(HeadlessPlatformView, PresentsOnlyWhatChanged)
{
  SwatchView view;
  bl::Widget* a = view.add("a", {1, 1, 1, 1}, {1, 0, 0, 1});
  view.add("b", {5, 3, 2, 2}, {0, 0, 1, 1});
  HeadlessPlatformView host(&view, 1000, 700);
  host.runFrame();
  EXPECT_EQ(host.getPresentCount(), 1u);
  EXPECT_EQ(host.getLastPresentedRegion(), Rect(0, 0, 1000, 700));

  // Nothing changed: nothing presented.
  host.runFrames(3);
  EXPECT_EQ(host.getPresentCount(), 1u);

  // One widget changes: only its pixels are presented.
  a->handleMessage(Message(Path("set_prop/color"), Value({0.0f, 1.0f, 0.0f, 1.0f})), nullptr);
  host.runFrame();
  EXPECT_EQ(host.getPresentCount(), 2u);
  EXPECT_EQ(host.getLastPresentedRegion(), Rect(100, 100, 100, 100));
  EXPECT_EQ(host.getPixel(150, 150), kGreen);

  // The picture is the one a full copy gives: every pixel as in the
  // framebuffer.
  a->properties[Path("previous_bounds")] = a->getBounds().toValue();
  a->setBounds(Rect(3, 3, 1, 1));
  a->setDirty(true);
  host.runFrame();
  EXPECT_EQ(host.getPixel(150, 150), kGrey);
  EXPECT_EQ(host.getPixel(350, 350), kGreen);
  const NVGimageData screen = host.getPixels();
  const NVGimageData framebuffer = host.getFramebufferPixels();
  ASSERT_EQ(screen.width, framebuffer.width);
  ASSERT_EQ(screen.height, framebuffer.height);
  int differing = 0;
  for (int y = 0; y < screen.height; ++y)
    for (int x = 0; x < screen.width; ++x)
      differing += host.getPixel(x, y) !=
                   *reinterpret_cast<const std::uint32_t*>(framebuffer.pixels + y * framebuffer.stride + x * 4);
  EXPECT_EQ(differing, 0);
}

// A frame with nothing marked dirty since the last render renders nothing;
// each way a widget comes to need drawing renders and reaches the screen.
TEST(HeadlessPlatformView, RendersOnlyAfterAMark)
{
  SwatchView view;
  Widget* a = view.add("a", {1, 1, 1, 1}, {1, 0, 0, 1});
  bl::View* inner = view.getWidgets().add_unique_with_collection<bl::View>(
      Path("inner"), {{"bounds", Rect(5, 3, 4, 3).toValue()}, {"visible", 1}, {"draw_background", 0}});
  Widget* b = inner->getWidgets().add_unique<Swatch>(
      Path("b"), {{"bounds", Rect(1, 1, 1, 1).toValue()}, {"visible", 1}, {"color", Value({0.0f, 0.0f, 1.0f, 1.0f})}});
  HeadlessPlatformView host(&view, 1000, 700);
  host.runFrame();
  EXPECT_EQ(host.getRenderCount(), 1u);
  EXPECT_EQ(host.getPixel(650, 450), kBlue);
  host.runFrames(3);
  EXPECT_EQ(host.getRenderCount(), 1u);
  EXPECT_EQ(host.getPresentCount(), 1u);

  const std::vector<float> green{0.0f, 1.0f, 0.0f, 1.0f};
  struct Case
  {
    const char* name;
    std::function<void()> change;
    int x, y;  // a pixel that must turn green
  };
  const Case cases[] = {
      {"a property message", [&] { a->handleMessage(Message(Path("set_prop/color"), Value(green)), nullptr); }, 150,
       150},
      {"a nested view marked after its child changed",
       [&] {
         b->properties[Path("color")] = Value(green);
         inner->setDirty(true);
       },
       650, 450},
      {"a widget added",
       [&] {
         view.add("c", {2, 5, 1, 1}, green);
       },
       250, 550},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::uint64_t rendered = host.getRenderCount();
    c.change();
    host.runFrame();
    EXPECT_EQ(host.getRenderCount(), rendered + 1);
    EXPECT_EQ(host.getPixel(c.x, c.y), kGreen);
    host.runFrame();
    EXPECT_EQ(host.getRenderCount(), rendered + 1);
  }

  // A resize renders and presents the whole picture again.
  const std::uint64_t rendered = host.getRenderCount();
  host.setPlatformViewSize(500, 350);
  host.runFrame();
  EXPECT_EQ(host.getRenderCount(), rendered + 1);
  EXPECT_EQ(host.getLastPresentedRegion(), Rect(0, 0, 500, 350));
  EXPECT_EQ(host.getPixel(75, 75), kGreen);
}

TEST(HeadlessPlatformView, InputArrivesAsThePlatformDeliversIt)
{
  SwatchView view;
  Swatch* w = view.add("w", {0, 0, 10, 7}, {1, 1, 1, 1});
  HeadlessPlatformView host(&view, 500, 350, 2.0f);
  host.runFrame();

  // A right-button drag: every event carries the control bit.
  EXPECT_TRUE(host.mouseDown(Vec2(50, 25), 0, true));
  EXPECT_TRUE(host.mouseDrag(Vec2(60, 25), 0, true));
  EXPECT_TRUE(host.mouseUp(Vec2(60, 25), bl::kShiftModifier, true));
  host.runFrame();
  ASSERT_EQ(w->events.size(), 3u);
  for (const GUIEvent& e : w->events) EXPECT_TRUE(e.keyModifiers & bl::kControlModifier);
  EXPECT_EQ(w->events[2].keyModifiers, bl::kControlModifier | bl::kShiftModifier);
  // Points times the scale are pixels; 100 pixels a grid unit.
  EXPECT_FLOAT_EQ(w->events[0].position.x(), 1.0f);
  EXPECT_FLOAT_EQ(w->events[0].position.y(), 0.5f);
  EXPECT_EQ(w->events[0].screenPos, Vec2(50, 25));

  // Scrolls with no delta are pushed only at phase transitions.
  struct ScrollCase
  {
    Vec2 delta;
    std::int8_t phase;
    std::int8_t momentum;
    bool pushed;
  };
  const ScrollCase cases[] = {
      {{0, 0}, bl::kPhaseNone, bl::kPhaseNone, false},    {{0, 0}, bl::kPhaseChanged, bl::kPhaseNone, false},
      {{0, 0}, bl::kPhaseEnded, bl::kPhaseNone, true},    {{0, 0}, bl::kPhaseBegan, bl::kPhaseNone, true},
      {{0, 0}, bl::kPhaseMayBegin, bl::kPhaseNone, true}, {{0, 0}, bl::kPhaseCancelled, bl::kPhaseNone, true},
      {{0, 0}, bl::kPhaseNone, bl::kPhaseEnded, true},    {{0, 1}, bl::kPhaseNone, bl::kPhaseNone, true},
  };
  for (const ScrollCase& c : cases)
    EXPECT_EQ(host.scroll(Vec2(10, 10), c.delta, c.phase, c.momentum, true, 1.5), c.pushed)
        << int(c.phase) << " " << int(c.momentum);

  // Keys the view does not take go back to the host.
  EXPECT_FALSE(host.key(bl::keyCodes::kZ, 'z'));
  EXPECT_TRUE(host.key(bl::keyCodes::kZ, 'z', bl::kCommandModifier));
}

TEST(HeadlessPlatformView, TimedRulesRunOnTheManualClock)
{
  SwatchView view;
  Swatch* w = view.add("w", {0, 0, 10, 7}, {1, 1, 1, 1});
  HeadlessPlatformView host(&view, 1000, 700);
  host.useManualClock();
  view.startFrameClock();
  host.runFrame();

  host.runFrames(3, 16);
  EXPECT_EQ(std::vector<int>(w->elapsed.end() - 3, w->elapsed.end()), (std::vector<int>{16, 16, 16}));

  // Two clicks 300 ms apart: the second release is a double click.
  host.click(Vec2(100, 100));
  host.runFrame();
  host.advanceTime(300);
  host.click(Vec2(102, 100));
  host.runFrame();
  // Half a second later the window has closed.
  host.runFrames(40, 16);
  host.click(Vec2(102, 100));
  host.runFrame();
  ASSERT_EQ(w->events.size(), 6u);
  EXPECT_EQ(w->events[1].keyModifiers, 0u);
  EXPECT_EQ(w->events[3].keyModifiers, bl::kCommandModifier);
  EXPECT_EQ(w->events[5].keyModifiers, 0u);
}

TEST(HeadlessPlatformView, StoppedOrEmptyViewsDrawNothing)
{
  SwatchView view;
  Swatch* w = view.add("w", {0, 0, 1, 1}, {1, 0, 0, 1});
  {
    HeadlessPlatformView host(&view, 0, 0, 1.0f, true);
    host.runFrame();
    // The framebuffer keeps its least size, the view gets its empty size and
    // draws nothing, so everything stays dirty and nothing is presented.
    EXPECT_EQ(host.getFramebufferSize(), Vec2(16, 16));
    EXPECT_EQ(view.getCoordinates().viewSizeInPixels, Vec2(0, 0));
    for (const NVGrecordedCall& c : nvgRecordedCalls(host.getNativeDrawContext()))
      EXPECT_NE(c.name, "nvgIntersectScissor");
    EXPECT_TRUE(view.getRootView().isDirty());
    EXPECT_TRUE(w->isDirty());
  }

  HeadlessPlatformView host(&view, 100, 70);
  host.stopDrawing();
  host.runFrame();
  EXPECT_EQ(w->elapsed.size(), 1u);
  EXPECT_EQ(host.getPresentCount(), 0u);
}

TEST(HeadlessPlatformView, ResourcesOutliveTheirContextSafely)
{
  auto view = std::make_unique<SwatchView>();
  {
    HeadlessPlatformView host(view.get(), 100, 70);
    host.runFrame();
    NVGcontext* vg = host.getNativeDrawContext();
    bl::DrawingResources& r = view->getDrawingResources();
    r.drawableImages[Path("offscreen")] = std::make_unique<bl::DrawableImage>(vg, 32, 32);
    ASSERT_NE(r.drawableImages[Path("offscreen")]->framebuffer, nullptr);
    r.rasterImages[Path("picture")] =
        std::make_unique<bl::RasterImage>(r.drawableImages[Path("offscreen")]->framebuffer->image, vg);
    EXPECT_TRUE(bl::drawContextIsLive(vg));
  }
  // The context is gone; releasing what was made in it must not touch it.
  EXPECT_FALSE(bl::drawContextIsLive(nullptr));
  view.reset();
}

namespace
{
// Animates for as many frames as it is given, then rests.
class Spinner : public Widget
{
 public:
  using Widget::Widget;
  MessageList animate(int elapsedMs, DrawContext) override
  {
    elapsed.push_back(elapsedMs);
    if (--framesLeft <= 0) restUntilWoken();
    return {};
  }
  int framesLeft{0};
  std::vector<int> elapsed;
};
}  // namespace

// A tick steps a frame only when one is due, and each thing that makes one
// due makes it due at the next tick; after it, the editor rests again.
TEST(HeadlessPlatformView, StepsAFrameOnlyWhenOneIsDue)
{
  SwatchView view;
  auto* spinner = view.getWidgets().add_unique<Spinner>(Path("spinner"), {{"bounds", Rect(1, 1, 1, 1).toValue()}});
  HeadlessPlatformView host(&view, 1000, 700);
  host.useManualClock();
  bl::ViewMessagePort port;
  port.connect(view);
  bl::Timer timer;
  const Message note(Path("note"), Value(1));
  struct Case
  {
    const char* name;
    std::function<void()> change;
    int frames;  // stepped before it rests again
    int ticksToWake{1};
  };
  const Case cases[] = {
      {"a message from the main side", [&] { view.enqueueMessage(note); }, 1},
      {"a message from the audio side", [&] { port.enqueueFromAudioThread(note); }, 1},
      {"a main-thread reply", [&] { view.postMainThreadReply(note); }, 1},
      {"a press", [&] { host.mouseDown(Vec2(500, 500)); }, 1},
      {"a widget marked dirty", [&] { spinner->setDirty(true); }, 1},
      {"a widget animating for four frames",
       [&] {
         spinner->framesLeft = 4;
         spinner->wakeFrames();
       },
       4},
      {"a timer that wakes a widget, 50 ms on",
       [&] {
         timer.callOnce(
             [&] {
               spinner->framesLeft = 2;
               spinner->wakeFrames();
             },
             50);
       },
       2, 4},
      // The frame that takes the reply queues it as a main-thread reply, which
      // wakes one frame more.
      {"a dialog's reply", [&] { view.runDialogTask([] { return Message(Path("dialog/chose")); }); }, 2},
  };
  host.runFrames(5);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::uint64_t atRest = view.getFrameStepCount();
    host.runFrames(5);
    ASSERT_EQ(view.getFrameStepCount(), atRest) << "not at rest before the change";
    spinner->elapsed.clear();
    c.change();
    while (view.isDialogRunning()) std::this_thread::yield();
    std::uint64_t steps = view.getFrameStepCount();
    int ticks = 0;
    while (ticks < 10 && view.getFrameStepCount() == steps)
    {
      host.runFrames(1);
      ++ticks;
    }
    // The timer's tick is the fourth: 64 ms on.
    EXPECT_EQ(ticks, c.ticksToWake);
    steps = view.getFrameStepCount();
    host.runFrames(10);
    EXPECT_EQ(view.getFrameStepCount() - steps + 1, static_cast<std::uint64_t>(c.frames));
    // Every frame took one tick's time, however long the rest before it.
    for (int ms : spinner->elapsed) EXPECT_EQ(ms, 16);
  }
  EXPECT_EQ(view.received.size(), 4u);
}
