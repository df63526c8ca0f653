// The editor through the built module's "clap.gui": sizes, scale and resize
// hints without a window, then the editor in a window the test makes on a
// display of its own, with and without the host's timer and file-descriptor
// support, and opened and closed while the audio thread plays automation.

#include <atomic>
#include <sstream>
#include <thread>

#include "EditorOnDisplay.h"

namespace plugintest
{
namespace
{
using namespace std::chrono_literals;

class OrvatSynthPluginGUI : public EditorOnDisplayTest
{
 protected:
  Size size(PluginInstance& on)
  {
    Size s{0, 0};
    EXPECT_TRUE(gui(on).get_size(on.plugin(), &s.first, &s.second));
    return s;
  }
};

TEST_F(OrvatSynthPluginGUI, OffersAnEmbeddedX11EditorAndSettlesItsSize)
{
  PluginInstance& p = start();
  const clap_plugin_gui& g = gui(p);
  const clap_plugin* plugin = p.plugin();

  EXPECT_TRUE(g.is_api_supported(plugin, "x11", false));
  for (const char* api : {"cocoa", "win32", "wayland", ""}) EXPECT_FALSE(g.is_api_supported(plugin, api, false)) << api;
  EXPECT_FALSE(g.is_api_supported(plugin, "x11", true));
  EXPECT_FALSE(g.is_api_supported(plugin, nullptr, false));
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(g.get_preferred_api(plugin, &api, &floating));
  EXPECT_STREQ(api, "x11");
  EXPECT_FALSE(floating);
  EXPECT_FALSE(g.create(plugin, "cocoa", false));
  EXPECT_FALSE(g.create(plugin, "x11", true));

  ASSERT_TRUE(g.create(plugin, "x11", false));
  EXPECT_EQ(size(p), Size(800, 560));
  EXPECT_FALSE(g.can_resize(plugin));
  clap_gui_resize_hints hints{};
  ASSERT_TRUE(g.get_resize_hints(plugin, &hints));
  EXPECT_TRUE(hints.preserve_aspect_ratio);
  EXPECT_EQ(Size(hints.aspect_ratio_width, hints.aspect_ratio_height), Size(10, 7));

  // Scale 2: the host sees pixels, and is asked for the doubled size.
  EXPECT_FALSE(g.set_scale(plugin, 0.0));
  ASSERT_TRUE(g.set_scale(plugin, 2.0));
  EXPECT_EQ(host->requests().resizes, (std::vector<Size>{{1600, 1120}}));
  EXPECT_EQ(size(p), Size(1600, 1120));

  // A host size drifting off the ratio comes back onto it, within limits.
  struct AdjustCase
  {
    Size proposed, adjusted;
  };
  for (const AdjustCase& c : {AdjustCase{{2000, 1400}, {2000, 1400}}, AdjustCase{{100, 100}, {800, 560}},
                              AdjustCase{{99999, 99999}, {4800, 3360}}})
  {
    Size s = c.proposed;
    ASSERT_TRUE(g.adjust_size(plugin, &s.first, &s.second));
    EXPECT_EQ(s, c.adjusted) << c.proposed.first << " x " << c.proposed.second;
  }

  // A size set before there is a window waits for it; the host's own, it is
  // not the state's: the state keeps the size the user chose, and a new
  // instance given that state opens at it.
  const auto before = p.saveState(orvathost::StreamMode::Whole);
  ASSERT_TRUE(g.set_size(plugin, 2000, 1400));
  EXPECT_EQ(size(p), Size(2000, 1400));
  const auto saved = p.saveState(orvathost::StreamMode::Whole);
  g.destroy(plugin);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved, before);
  EXPECT_EQ(host->requests().dirtyMarks, 0u);
  PluginInstance& other = start();
  ASSERT_TRUE(other.loadState(*saved, orvathost::StreamMode::Whole));
  ASSERT_TRUE(gui(other).create(other.plugin(), "x11", false));
  EXPECT_EQ(size(other), Size(800, 560));

  const clap_window cocoa{"cocoa", {reinterpret_cast<void*>(1)}};
  EXPECT_FALSE(gui(other).set_parent(other.plugin(), &cocoa));
  gui(other).destroy(other.plugin());
}

// Hosts differ: with or without timers and descriptors, reading the
// plug-in's extensions at once or only after init, accepting the editor's
// resize requests (without calling set_size, as CLAP allows) or refusing
// them. In each, the editor opens in the host's window at the size last
// chosen, follows the host's set_size, and its resizer's requests settle the
// size only when the host accepts them.
TEST_F(OrvatSynthPluginGUI, ShowsResizesHidesAndReopensInTheHostsWindow)
{
  HostExtensions noTimerNoFd;
  noTimerNoFd.timerSupport = false;
  noTimerNoFd.posixFdSupport = false;
  orvathost::HostHabits late;
  late.readsExtensionsAfterInit = true;
  orvathost::HostHabits refusing;
  refusing.acceptsResize = false;
  struct Setup
  {
    const char* label;
    HostExtensions extensions;
    orvathost::HostHabits habits;
  };
  const Setup setups[] = {{"timer and fd support", {}, {}},
                          {"callbacks only, resizes refused", noTimerNoFd, refusing},
                          {"extensions read after init", {}, late}};
  if (!openDisplay(800, 560)) GTEST_SKIP() << "no X display can be started";
  for (const Setup& setup : setups)
  {
    SCOPED_TRACE(setup.label);
    const bool accepts = setup.habits.acceptsResize;
    PluginInstance& p = start(setup.extensions, "orvat-host", {}, setup.habits);
    const clap_plugin_gui& g = gui(p);
    const clap_plugin* plugin = p.plugin();
    const clap_window window{"x11", {}};
    clap_window inHost = window;
    inHost.x11 = parent;
    Host& h = p.host();

    // The corner dragged by (dx, dy): the host is asked for a size.
    const auto drag = [&](Window editor, Size from, int dx, int dy) {
      const std::size_t asked = h.requests().resizes.size();
      const int x = static_cast<int>(from.first) - 4;
      const int y = static_cast<int>(from.second) - 4;
      sendPointer(editor, ButtonPress, x, y, 0, Button1);
      sendPointer(editor, MotionNotify, x + dx, y + dy, Button1Mask, 0);
      sendPointer(editor, ButtonRelease, x + dx, y + dy, Button1Mask, Button1);
      EXPECT_TRUE(serveUntil(h, [&] { return h.requests().resizes.size() > asked; }));
      return h.requests().resizes.back();
    };

    Size chosen{800, 560};
    for (int opening = 0; opening < 2; ++opening)
    {
      ASSERT_TRUE(g.create(plugin, "x11", false));
      EXPECT_EQ(size(p), chosen);
      XResizeWindow(display, parent, chosen.first, chosen.second);
      XSync(display, False);
      ASSERT_TRUE(g.set_parent(plugin, &inHost));
      EXPECT_TRUE(g.set_parent(plugin, &inHost));  // the same window again: nothing changes
      ASSERT_TRUE(g.show(plugin));
      EXPECT_EQ(h.fdCount(), setup.extensions.posixFdSupport ? 1u : 0u);
      ASSERT_EQ(children().size(), 1u);
      const Window editor = children().front();
      EXPECT_TRUE(serveUntil(h, [&] { return windowSize(editor) == chosen && colours(editor) > 8u; }))
          << colours(editor) << " colours";
      EXPECT_EQ(h.timerCount(), setup.extensions.timerSupport ? 1u : 0u);

      // The host resizes; then the editor's resizer, dragged from the
      // corner, asks the host for a larger size on the grid's ratio.
      const Size set{1000, 700};
      XResizeWindow(display, parent, set.first, set.second);
      XSync(display, False);
      ASSERT_TRUE(g.set_size(plugin, set.first, set.second));
      EXPECT_TRUE(serveUntil(h, [&] { return windowSize(editor) == set; }));
      const Size larger = drag(editor, set, 100, 70);
      EXPECT_GT(larger.first, set.first);
      EXPECT_NEAR(double(larger.first) / larger.second, 10.0 / 7.0, 0.01);
      if (accepts)
      {
        // Accepted: the size is the editor's, though set_size never came;
        // dragging back asks again for the size the host set before.
        EXPECT_TRUE(serveUntil(h, [&] { return windowSize(editor) == larger; }));
        EXPECT_EQ(size(p), larger);
        EXPECT_EQ(drag(editor, larger, -100, -72), set);
        EXPECT_TRUE(serveUntil(h, [&] { return windowSize(editor) == set; }));
        EXPECT_EQ(drag(editor, set, 100, 70), larger);
        EXPECT_TRUE(serveUntil(h, [&] { return windowSize(editor) == larger; }));
        chosen = larger;
      }
      else
      {
        // Refused: nothing changes, and the same request may be made again.
        h.runMainThreadWork(50ms);
        EXPECT_EQ(windowSize(editor), set);
        EXPECT_EQ(size(p), set);
        EXPECT_EQ(drag(editor, set, 100, 70), larger);
        chosen = set;
      }
      EXPECT_EQ(size(p), chosen);

      EXPECT_TRUE(g.hide(plugin));
      EXPECT_TRUE(g.show(plugin));
      g.destroy(plugin);
      EXPECT_TRUE(serveUntil(h, [&] { return children().empty(); }));
      EXPECT_EQ(h.fdCount(), 0u);
      g.destroy(plugin);  // a second destroy does nothing
    }

    // The size chosen last comes back with the state, in a new instance.
    const auto saved = p.saveState(orvathost::StreamMode::Whole);
    ASSERT_TRUE(saved);
    PluginInstance& restored = start(setup.extensions, "orvat-host", {}, setup.habits);
    ASSERT_TRUE(restored.loadState(*saved, orvathost::StreamMode::Whole));
    ASSERT_TRUE(gui(restored).create(restored.plugin(), "x11", false));
    EXPECT_EQ(size(restored), chosen);
    gui(restored).destroy(restored.plugin());
  }
}

// A host that sizes its window while the editor opens (between create and
// set_parent) changes no state: the state keeps the size the user chose, and
// the editor, opened, asks the host for it; a host that refuses keeps its
// own size for the window. Either way nothing for the host to hear of.
// Resized by the user once open, the size is the state's and the host hears
// of it; the editor opened again comes back at it.
TEST_F(OrvatSynthPluginGUI, TheHostsSizeWhileTheEditorOpensIsNoEditOfTheState)
{
  if (!openDisplay(1000, 700)) GTEST_SKIP() << "no X display can be started";
  for (const bool accepts : {true, false})
  {
    SCOPED_TRACE(accepts ? "the host accepts resizes" : "the host refuses resizes");
    orvathost::HostHabits habits;
    habits.acceptsResize = accepts;
    PluginInstance& p = start({}, "orvat-host", {}, habits);
    Host& h = p.host();
    const clap_plugin_gui& g = gui(p);
    clap_window inHost{"x11", {}};
    inHost.x11 = parent;
    const auto before = p.saveState(orvathost::StreamMode::Whole);
    ASSERT_TRUE(before);

    ASSERT_TRUE(g.create(p.plugin(), "x11", false));
    ASSERT_TRUE(g.set_size(p.plugin(), 1000, 700));
    ASSERT_TRUE(g.set_parent(p.plugin(), &inHost));
    ASSERT_TRUE(g.show(p.plugin()));
    const Size opened = accepts ? Size(800, 560) : Size(1000, 700);
    const Window editor = children().front();
    EXPECT_TRUE(serveUntil(h, [&] { return windowSize(editor) == opened && colours(editor) > 8u; }));
    EXPECT_EQ(size(p), opened);
    EXPECT_EQ(p.saveState(orvathost::StreamMode::Whole), before);
    EXPECT_EQ(h.requests().dirtyMarks, 0u);

    XResizeWindow(display, parent, 1200, 840);
    XSync(display, False);
    ASSERT_TRUE(g.set_size(p.plugin(), 1200, 840));
    EXPECT_TRUE(serveUntil(h, [&] { return windowSize(editor) == Size(1200, 840); }));
    EXPECT_NE(p.saveState(orvathost::StreamMode::Whole), before);
    EXPECT_EQ(h.requests().dirtyMarks, 1u);

    g.destroy(p.plugin());
    EXPECT_TRUE(serveUntil(h, [&] { return children().empty(); }));
    ASSERT_TRUE(g.create(p.plugin(), "x11", false));
    EXPECT_EQ(size(p), Size(1200, 840));
    g.destroy(p.plugin());
    XResizeWindow(display, parent, 1000, 700);
  }
}

// A state the host loads and the editor opened over it tell the host
// nothing: no value, gesture, flush request or rescan. A drag of a dial and
// a turn of the wheel over it each reach the host as one gesture: one begin,
// its values, one end.
TEST_F(OrvatSynthPluginGUI, TheHostHearsOfTheUsersGesturesOnlyEachOnce)
{
  if (!openDisplay(800, 560)) GTEST_SKIP() << "no X display can be started";
  PluginInstance& first = start();
  const ParamInfo gain = paramNamed(first.params(), "out/gain");
  ASSERT_TRUE(first.flush({{gain.id, nullptr, -20.0}, {paramNamed(first.params(), "osc/pitch").id, nullptr, 0.7}}));
  const auto saved = first.saveState(orvathost::StreamMode::Whole);
  ASSERT_TRUE(saved);

  PluginInstance& p = start();
  Host& h = p.host();
  const clap_plugin_gui& g = gui(p);
  ASSERT_TRUE(p.loadState(*saved, orvathost::StreamMode::Whole));
  clap_window inHost{"x11", {}};
  inHost.x11 = parent;
  ASSERT_TRUE(g.create(p.plugin(), "x11", false));
  ASSERT_TRUE(g.set_parent(p.plugin(), &inHost));
  ASSERT_TRUE(g.show(p.plugin()));
  ASSERT_EQ(children().size(), 1u);
  const Window editor = children().front();
  ASSERT_TRUE(serveUntil(h, [&] { return colours(editor) > 8u; }));
  for (int frame = 0; frame < 20; ++frame) h.runMainThreadWork(20ms);
  EXPECT_TRUE(h.flushEvents().empty());
  EXPECT_EQ(h.requests().flushes, 0u);
  EXPECT_TRUE(h.requests().rescans.empty());

  // The level dial, at the foot of the output panel.
  const int x = 780, y = 439;
  const auto gestures = [&] {
    std::string seen;
    for (const orvathost::RecordedEvent& e : h.flushEvents())
    {
      const std::uint16_t type = e.event.header.type;
      const clap_id id = type == CLAP_EVENT_PARAM_VALUE ? e.event.param.param_id : e.event.gesture.param_id;
      if (id != gain.id)
        seen += '?';
      else if (type == CLAP_EVENT_PARAM_VALUE)
        seen += seen.empty() || seen.back() != 'V' ? "V" : "";
      else
        seen += type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'B' : 'E';
    }
    return seen;
  };
  const auto ended = [&] { return gestures().ends_with("E"); };
  const auto lastValue = [&] {
    double value = 0.0;
    for (const orvathost::RecordedEvent& e : h.flushEvents())
      if (e.event.header.type == CLAP_EVENT_PARAM_VALUE) value = e.event.param.value;
    return value;
  };

  sendPointer(editor, ButtonPress, x, y, 0, Button1);
  for (int step = 1; step <= 6; ++step) sendPointer(editor, MotionNotify, x, y - 5 * step, Button1Mask, 0);
  sendPointer(editor, ButtonRelease, x, y - 30, Button1Mask, Button1);
  ASSERT_TRUE(serveUntil(h, ended)) << gestures();
  EXPECT_EQ(gestures(), "BVE");
  const double dragged = lastValue();
  EXPECT_GT(dragged, -20.0);

  const std::size_t before = h.flushEvents().size();
  for (int click = 0; click < 4; ++click)
  {
    sendPointer(editor, ButtonPress, x, y, 0, Button5);
    sendPointer(editor, ButtonRelease, x, y, Button5Mask, Button5);
  }
  ASSERT_TRUE(serveUntil(h, [&] { return h.flushEvents().size() > before && ended(); })) << gestures();
  EXPECT_EQ(gestures(), "BVEBVE");
  EXPECT_LT(lastValue(), dragged);

  g.destroy(p.plugin());
  EXPECT_TRUE(h.requests().rescans.empty());
}

TEST_F(OrvatSynthPluginGUI, ThreadsAudioEchoesWhileTheEditorOpensAndCloses)
{
  const bool windowed = openDisplay(800, 560);
  PluginInstance& p = start();
  const clap_plugin_gui& g = gui(p);
  clap_window inHost{"x11", {}};
  inHost.x11 = parent;

  // One second of automation every 5 ms (750 blocks of 64 frames), and the
  // editor opened and closed three times meanwhile (each opening is costly
  // under the thread checker).
  std::ostringstream events;
  for (int step = 0; step < 200; ++step)
  {
    const double t = step * 0.005;
    events << t << " param osc/pitch " << (step % 10) / 10.0 << "\n"
           << t << " param filter/cutoff 0." << step % 10 << "\n";
    if (step % 20 == 0) events << t << " on " << 48 + step % 24 << "\n";
  }
  events << "1 end\n";

  // The host's audio thread renders faster than real time; it is held back
  // so that the openings and closings spread over the whole render however
  // loaded the machine is: block n starts once the main thread has done
  // n * 13 / 750 rounds.
  constexpr int kRounds = 13;
  constexpr std::uint64_t kBlocks = 750;
  std::atomic<int> rounds{0};
  RenderSettings settings;
  settings.maxBlock = 64;
  settings.beforeProcess = [&](std::uint64_t call) {
    while (static_cast<std::uint64_t>(rounds.load()) < call * kRounds / kBlocks) std::this_thread::yield();
  };
  settings.mainThreadWork = [&] {
    const int round = ++rounds;
    if (round < kRounds && round % 4 == 1)
    {
      EXPECT_TRUE(g.create(p.plugin(), "x11", false));
      if (windowed)
      {
        EXPECT_TRUE(g.set_parent(p.plugin(), &inHost));
      }
      EXPECT_TRUE(g.show(p.plugin()));
    }
    else if (round < kRounds && round % 4 == 3)
    {
      g.destroy(p.plugin());
    }
    host->wake();
  };
  play(p, events.str(), settings);
  g.destroy(p.plugin());
  EXPECT_GE(rounds.load(), kRounds - 1);
}
}  // namespace
}  // namespace plugintest
