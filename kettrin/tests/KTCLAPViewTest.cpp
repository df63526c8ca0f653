#include "KTCLAPView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

#include "BLSignalProcessor.h"
#include "OrvatResources.h"

namespace
{
using Signal = bl::SignalProcessor::PublishedSignal;

// Keeps every signal delivery it gets, and counts its layouts.
class Listener : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  void processPublishedSignal(bl::Value samples, bl::Symbol name) override
  {
    deliveries.push_back(samples.getFloatVector());
    names.push_back(name);
  }
  void resize(bl::DrawContext) override { ++layouts; }

  std::vector<std::vector<float>> deliveries;
  std::vector<bl::Symbol> names;
  int layouts{0};
};

class TestView : public bl::CLAPView<bl::SignalProcessor>
{
 public:
  using CLAPView::CLAPView;
  void initializeResources(NVGcontext*) override {}
  using CLAPView::fixedRatioSize_;
  using CLAPView::gridDims_;
  using CLAPView::gridUnitDefault_;
  using CLAPView::gridUnitMax_;
  using CLAPView::gridUnitMin_;
};

// A processor whose signals the test writes as the audio thread would, and
// a view with listeners subscribed by "signal_name".
struct SignalRig
{
  SignalRig()
  {
    // One frame of one float, 64 deep: the smallest ring, 64 floats.
    scope = processor.publishedSignals.add(bl::Path("osc/pitch/scope"), std::make_unique<Signal>(1, 64, 1, 0))
                .getValue()
                .get();
    quiet = processor.publishedSignals.add(bl::Path("quiet"), std::make_unique<Signal>(1, 64, 1, 0)).getValue().get();
    for (const char* name : {"a", "b", "c"})
      listeners.push_back(view.getWidgets().add_unique<Listener>(bl::Path(name), {{"signal_name", "osc/pitch/scope"}}));
    view.connectWidgetsToParameters(processor.params);
  }

  // Writes count floats counting on from the last one written.
  void write(Signal* signal, int count)
  {
    for (int i = 0; i < count; ++i)
    {
      const float v = static_cast<float>(next++);
      signal->publish(&v, 1);
    }
  }
  static std::vector<float> range(int from, int count)
  {
    std::vector<float> r(static_cast<std::size_t>(count));
    std::iota(r.begin(), r.end(), static_cast<float>(from));
    return r;
  }
  void frame() { view.animate(nullptr); }

  bl::SignalProcessor processor;
  TestView view{&processor};
  Signal* scope{nullptr};
  Signal* quiet{nullptr};
  std::vector<Listener*> listeners;
  int next{0};
};

TEST(CLAPView, StartsOnItsOwnGridWithNoHookAndFormatZero)
{
  TestView view(nullptr);
  EXPECT_EQ(view.gridDims_, bl::Vec2(10, 4));
  EXPECT_EQ(view.gridUnitDefault_, 60u);
  EXPECT_EQ(view.gridUnitMin_, 30u);
  EXPECT_EQ(view.gridUnitMax_, 240u);
  EXPECT_TRUE(view.fixedRatioSize_);
  EXPECT_FALSE(view.resizeHook);
  EXPECT_EQ(view.pluginFormat, 0);
  // Without a processor the frame runs all the same.
  view.animate(nullptr);
}

// Sizes reach the host's hook as whole pixels, and only sizes with both
// sides of at least one pixel.
TEST(CLAPView, ResizeRequestsGoToTheHookInWholePixels)
{
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kHuge = 1e12f;
  struct Case
  {
    bl::Vec2 size;
    bool asked;
    unsigned width, height;
  };
  const Case cases[] = {
      {{800.9f, 560.9f}, true, 800, 560},
      {{800, 560}, true, 800, 560},
      {{1, 1}, true, 1, 1},
      {{kHuge, 560}, true, std::numeric_limits<unsigned>::max(), 560},
      {{800, 0}, false, 0, 0},
      {{0, 560}, false, 0, 0},
      {{0.5f, 560}, false, 0, 0},
      {{-800, 560}, false, 0, 0},
      {{kNaN, 560}, false, 0, 0},
      {{800, kNaN}, false, 0, 0},
  };
  TestView view(nullptr);
  std::vector<std::tuple<unsigned, unsigned, bool>> calls;
  view.requestResize({800, 560});  // no hook yet: nothing, no crash
  view.resizeHook = [&](unsigned w, unsigned h, bool even) { calls.emplace_back(w, h, even); };
  for (bool even : {false, true})
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.size.x() << " x " << c.size.y() << (even ? " even if applied" : ""));
      calls.clear();
      if (even)
        view.requestResizeEvenIfApplied(c.size);
      else
        view.requestResize(c.size);
      if (!c.asked)
      {
        EXPECT_TRUE(calls.empty());
        continue;
      }
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], std::make_tuple(c.width, c.height, even));
    }
  }
}

// A "view_size" message, from the resizer or the saved settings, is clamped
// to the grid's limits and asked of the host.
TEST(CLAPView, ViewSizeMessagesAskTheHostForAClampedSize)
{
  TestView view(nullptr);
  std::vector<std::tuple<unsigned, unsigned, bool>> calls;
  view.resizeHook = [&](unsigned w, unsigned h, bool even) { calls.emplace_back(w, h, even); };
  view.onMessage(bl::Message(bl::Path("set_param/view_size"), bl::Value({5000.0f, 100.0f}), 4));
  ASSERT_EQ(calls.size(), 1u);
  // 10 x 4 units of 30 to 240 points.
  EXPECT_EQ(calls[0], std::make_tuple(2400u, 120u, false));
}

// Each frame delivers everything written since the previous one, oldest
// first, also when the run passes the end of the ring's storage.
TEST(CLAPView, SignalsArriveOldestFirstAcrossTheRingsWrap)
{
  SignalRig rig;
  rig.write(rig.scope, 40);
  rig.frame();
  rig.write(rig.scope, 50);  // floats 40 to 89: storage positions 40..63, then 0..25
  rig.frame();
  Listener& a = *rig.listeners[0];
  ASSERT_EQ(a.deliveries.size(), 2u);
  EXPECT_EQ(a.deliveries[0], SignalRig::range(0, 40));
  EXPECT_EQ(a.deliveries[1], SignalRig::range(40, 50));
  EXPECT_EQ(a.names[0], bl::Symbol("osc/pitch/scope"));
  EXPECT_EQ(a.names[0].getTextFragment(), bl::TextFragment("osc/pitch/scope"));
}

// A writer far ahead of the reader: the frame takes the newest 64 floats, all
// the ring holds, in the order written, and never more.
TEST(CLAPView, AFrameNeverReadsMoreThanTheRingHolds)
{
  SignalRig rig;
  rig.write(rig.scope, 64 * 3 + 10);
  rig.frame();
  Listener& a = *rig.listeners[0];
  ASSERT_EQ(a.deliveries.size(), 1u);
  EXPECT_EQ(a.deliveries[0], SignalRig::range(64 * 2 + 10, 64));
  EXPECT_EQ(rig.scope->getReadAvailable(), 0u);
}

TEST(CLAPView, EverySubscriberGetsTheSameFloatsAndEmptyRingsGiveNothing)
{
  SignalRig rig;
  rig.frame();
  for (Listener* l : rig.listeners) EXPECT_TRUE(l->deliveries.empty());

  rig.write(rig.scope, 3);
  rig.frame();
  for (Listener* l : rig.listeners)
  {
    ASSERT_EQ(l->deliveries.size(), 1u);
    EXPECT_EQ(l->deliveries[0], SignalRig::range(0, 3));
  }
  // Nothing new: no call the next frame.
  rig.frame();
  for (Listener* l : rig.listeners) EXPECT_EQ(l->deliveries.size(), 1u);
}

// The signals' names are kept from frame to frame, the subscribers are not:
// a widget subscribed later, and the signals of a processor shown later,
// arrive under their own names.
TEST(CLAPView, LaterSubscribersAndAnotherProcessorsSignalsArrive)
{
  SignalRig rig;
  rig.write(rig.scope, 2);
  rig.frame();
  auto* late = rig.view.getWidgets().add_unique<Listener>(bl::Path("late"), {{"signal_name", "quiet"}});
  rig.view.connectWidgetsToParameters(rig.processor.params);
  rig.write(rig.quiet, 3);
  rig.frame();
  ASSERT_EQ(late->deliveries.size(), 1u);
  EXPECT_EQ(late->deliveries[0], SignalRig::range(2, 3));
  EXPECT_EQ(late->names[0], bl::Symbol("quiet"));

  bl::SignalProcessor other;
  Signal* deeper =
      other.publishedSignals.add(bl::Path("x/quiet"), std::make_unique<Signal>(1, 64, 1, 0)).getValue().get();
  Signal* sameName =
      other.publishedSignals.add(bl::Path("quiet"), std::make_unique<Signal>(1, 64, 1, 0)).getValue().get();
  rig.view.processor = &other;
  rig.write(deeper, 1);
  rig.write(sameName, 4);
  rig.frame();
  ASSERT_EQ(late->deliveries.size(), 2u);
  EXPECT_EQ(late->deliveries[1], SignalRig::range(6, 4));
  EXPECT_EQ(deeper->getReadAvailable(), 1u);
  rig.view.processor = &rig.processor;
}

// A signal no widget subscribed to is left alone: its floats stay waiting.
TEST(CLAPView, UnsubscribedSignalsAreNotRead)
{
  SignalRig rig;
  rig.write(rig.quiet, 5);
  rig.frame();
  EXPECT_EQ(rig.quiet->getReadAvailable(), 5u);
  // Nor does the lookup add the signal to the index.
  EXPECT_EQ(rig.view.getSignalsToWidgets().getNode(bl::Path("quiet")), nullptr);
}

// A frame that finds the processor's count of writes unmoved reads no ring.
// The writer moves it after each write; a scope counting its writes
// elsewhere stands for a write whose count is not visible yet: it waits,
// and arrives once the count moves. Changes of readers read all the same.
TEST(CLAPView, FramesWithNothingWrittenReadNoRingYetEveryWriteArrives)
{
  SignalRig rig;
  Listener& a = *rig.listeners[0];
  rig.frame();
  const std::uint32_t counted = rig.processor.publishedWrites.load();
  rig.write(rig.scope, 2);
  EXPECT_EQ(rig.processor.publishedWrites.load(), counted + 2);
  rig.frame();
  ASSERT_EQ(a.deliveries.size(), 1u);

  std::atomic<std::uint32_t> elsewhere{0};
  rig.scope->countWritesIn(&elsewhere);
  rig.write(rig.scope, 3);
  rig.frame();
  EXPECT_EQ(a.deliveries.size(), 1u);
  EXPECT_EQ(rig.scope->getReadAvailable(), 3u);

  rig.processor.publishedWrites.fetch_add(1);
  rig.frame();
  ASSERT_EQ(a.deliveries.size(), 2u);
  EXPECT_EQ(a.deliveries[1], SignalRig::range(2, 3));
  rig.frame();
  EXPECT_EQ(a.deliveries.size(), 2u);

  rig.write(rig.scope, 1);
  rig.view.getWidgets().add_unique<Listener>(bl::Path("late"), {{"signal_name", "quiet"}});
  rig.view.connectWidgetsToParameters(rig.processor.params);
  rig.frame();
  ASSERT_EQ(a.deliveries.size(), 3u);
  EXPECT_EQ(a.deliveries[2], SignalRig::range(5, 1));

  // Another processor counts in its own, and this one's signals again once
  // shown again.
  bl::SignalProcessor other;
  Signal* otherScope =
      other.publishedSignals.add(bl::Path("osc/pitch/scope"), std::make_unique<Signal>(1, 64, 1, 0)).getValue().get();
  rig.view.processor = &other;
  rig.frame();
  rig.write(otherScope, 2);
  EXPECT_EQ(other.publishedWrites.load(), 2u);
  rig.frame();
  ASSERT_EQ(a.deliveries.size(), 4u);
  EXPECT_EQ(a.deliveries[3], SignalRig::range(6, 2));
  rig.view.processor = &rig.processor;
  rig.write(rig.scope, 1);
  rig.frame();
  ASSERT_EQ(a.deliveries.size(), 5u);
  rig.write(rig.scope, 1);
  EXPECT_EQ(rig.scope->getReadAvailable(), 1u);
  rig.frame();
  ASSERT_EQ(a.deliveries.size(), 6u);
  EXPECT_EQ(a.deliveries[5], SignalRig::range(9, 1));
}

// A signal that writes quietly stops once its readers hold three frames of the
// steady value; whatever came before, each subscriber's last delivery is
// then nothing but that value, three frames of it or more.
TEST(CLAPView, QuietSignalsLeaveEverySubscriberTheSteadyValue)
{
  SignalRig rig;
  Signal* steady =
      rig.processor.publishedSignals.add(bl::Path("steady"), std::make_unique<Signal>(1, 64, 1, 0, 3)).getValue().get();
  bl::setParameterInfo(rig.processor.params, "p", bl::PropertyTree{{"name", "p"}, {"range", {0.0f, 1.0f}}});
  Listener* reader =
      rig.view.getWidgets().add_unique<Listener>(bl::Path("reader"), {{"signal_name", "steady"}, {"param", "p"}});
  Listener* late = nullptr;
  rig.view.connectWidgetsToParameters(rig.processor.params);

  struct Step
  {
    const char* name;
    std::function<void()> before;  // on the main thread, before the writes
    std::vector<float> writes;     // one publishing call each
    std::vector<float> delivered;  // the frame's delivery; empty for none
  };
  const auto repeat = [](float v, int n) { return std::vector<float>(static_cast<std::size_t>(n), v); };
  const auto onto = [](std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Step> steps = {
      {"written before a reader asked: every write", [] {}, repeat(1, 5), repeat(1, 5)},
      {"the first request: the steady value three times more", [] {}, repeat(1, 10), repeat(1, 3)},
      {"quiet", [] {}, repeat(1, 10), {}},
      {"a change comes at once, and stays until quiet", [] {}, onto({2}, repeat(3, 10)), {2, 3, 3, 3}},
      {"that delivery held another value: the empty ring asks again", [] {}, repeat(3, 10), {}},
      {"the answer", [] {}, repeat(3, 10), repeat(3, 3)},
      {"quiet again", [] {}, repeat(3, 10), {}},
      {"a subscriber added: the frame asks",
       [&] {
         late = rig.view.getWidgets().add_unique<Listener>(bl::Path("late"), {{"signal_name", "steady"}});
         rig.view.connectWidgetsToParameters(rig.processor.params);
       },
       repeat(3, 10),
       {}},
      {"the answer reaches both", [] {}, repeat(3, 10), repeat(3, 3)},
      {"a parameter value for a widget: the frame asks",
       [&] { rig.view.onMessage(bl::Message(bl::Path("set_param/p"), bl::Value(0.5f))); },
       repeat(3, 10),
       {}},
      {"the answer", [] {}, repeat(3, 10), repeat(3, 3)},
      {"a value no widget shows",
       [&] { rig.view.onMessage(bl::Message(bl::Path("set_param/q"), bl::Value(0.5f))); },
       repeat(3, 10),
       {}},
      {"asks nothing", [] {}, repeat(3, 10), {}},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.name);
    step.before();
    for (float v : step.writes) steady->publish(&v, 1);
    const std::size_t before = reader->deliveries.size();
    rig.frame();
    EXPECT_EQ(steady->getReadAvailable(), 0u);
    if (step.delivered.empty())
    {
      EXPECT_EQ(reader->deliveries.size(), before);
      continue;
    }
    ASSERT_EQ(reader->deliveries.size(), before + 1);
    EXPECT_EQ(reader->deliveries.back(), step.delivered);
    if (!late) continue;
    ASSERT_FALSE(late->deliveries.empty());
    EXPECT_EQ(late->deliveries.back(), step.delivered);
  }
}

TEST(CLAPView, LayoutReachesWidgetsAtEveryDepthAndResizeRedrawsAll)
{
  TestView view(nullptr);
  auto* top = view.getWidgets().add_unique<Listener>(bl::Path("top"));
  auto* deep = view.getWidgets().add_unique<Listener>(bl::Path("popup/menu/item"));
  view.layoutView(bl::DrawContext{});
  EXPECT_EQ(top->layouts, 1);
  EXPECT_EQ(deep->layouts, 1);

  view.getRootView().setDirty(false);
  top->setDirty(false);
  view.onResize({900, 630});
  EXPECT_TRUE(view.getRootView().isDirty());
  EXPECT_TRUE(top->isDirty());
}

// Clearing frees every record and leaves the trees usable; images of a
// context that has gone are dropped without reaching it.
TEST(CLAPView, ClearResourcesEmptiesEveryTreeWhetherOrNotTheContextLives)
{
  for (bool contextAlive : {true, false})
  {
    SCOPED_TRACE(contextAlive ? "live context" : "context deleted first");
    TestView view(nullptr);
    NVGcontext* vg = nvgCreateCairo(8, 8, 0);
    ASSERT_NE(vg, nullptr);
    bl::DrawingResources& r = view.getDrawingResources();
    const int image =
        nvgCreateImageMem(vg, 0, resources::background_gif, static_cast<int>(resources::background_gif_size));
    ASSERT_GT(image, 0);
    r.rasterImages[bl::Path("picture")] = std::make_unique<bl::RasterImage>(image, vg);
    r.fonts[bl::Path("face")] = std::make_unique<bl::FontResource>(bl::FontResource{3});
    r.drawableImages[bl::Path("layer")] = std::make_unique<bl::DrawableImage>(vg, 4, 4);
    r.data[bl::Path("bytes")] = std::make_unique<std::vector<std::uint8_t>>(16, 1);
    if (!contextAlive) nvgDelete(vg);

    view.clearResources();
    EXPECT_TRUE(r.fonts.begin() == r.fonts.end());
    EXPECT_TRUE(r.rasterImages.begin() == r.rasterImages.end());
    EXPECT_TRUE(r.vectorImages.begin() == r.vectorImages.end());
    EXPECT_TRUE(r.drawableImages.begin() == r.drawableImages.end());
    EXPECT_TRUE(r.data.begin() == r.data.end());
    if (contextAlive)
    {
      int w = -1, h = -1;
      nvgImageSize(vg, image, &w, &h);
      EXPECT_EQ(w, 0);  // the image has gone from its context
      r.fonts[bl::Path("face")] = std::make_unique<bl::FontResource>();
      EXPECT_EQ(r.fonts[bl::Path("face")]->handle, -1);
      nvgDelete(vg);
    }
  }
}
}  // namespace
