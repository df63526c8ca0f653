// The editor of a playing synth redraws only what changes on screen, and
// what it redraws adds up to the picture a full redraw gives.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BLAudioContext.h"
#include "BLPatcher.h"
#include "BLPopupParamUtils.h"
#include "BLTextUtils.h"
#include "KTKeyBindings.h"
#include "KTX11PlatformView.h"
#include "OrvatSynthViewRig.h"
#include "VirtualDisplay.h"
#include "X11PointerEvent.h"

namespace editortest
{
namespace
{
constexpr double kRate = 48000.0;
constexpr float kPixelsPerUnit = 80.0f;

// The processor played as the audio thread would, in host blocks of 256,
// publishing its signals.
struct AudioThread
{
  explicit AudioThread(orvat::OrvatSynth& s) : synth(s), context(0, 4, 1)
  {
    context.resizeBuffers(0, 4, 256, 1);
    context.setSampleRate(kRate);
    context.getEventsToSignals(0).setPolyphony(orvat::OrvatSynth::kMaxVoices);
    context.clear();
    synth.setSampleRate(kRate);
    synth.viewVisible = true;
    for (auto& b : block) b.resize(256);
  }

  void note(std::uint8_t type, int key)
  {
    bl::Event e;
    e.type = type;
    e.channel = 1;
    e.key = static_cast<std::uint16_t>(key);
    e.value1 = static_cast<float>(key);
    e.value2 = 0.8f;
    context.addInputEvent(e, 0);
  }

  // A frame's worth of audio.
  void play()
  {
    for (int played = 0; played < blocksPerFrame; ++played)
    {
      float* outputs[4] = {block[0].data(), block[1].data(), block[2].data(), block[3].data()};
      context.process(nullptr, outputs, 256, [this](bl::AudioContext* c) {
        if (beforeVector) beforeVector();
        synth.processBlock(c->inputs, c->outputs, c);
      });
    }
  }

  orvat::OrvatSynth& synth;
  bl::AudioContext context;
  std::array<std::vector<float>, 4> block;
  // 16 ms, as the audio thread makes between frames.
  int blocksPerFrame{3};
  std::function<void()> beforeVector;
};

// Every published signal of the processor.
void forEachSignal(orvat::OrvatSynth& synth, const std::function<void(bl::SignalProcessor::PublishedSignal&)>& f)
{
  for (auto it = synth.publishedSignals.begin(); it != synth.publishedSignals.end(); ++it)
    if (*it) f(**it);
}

// The floats written and not yet read, all signals together.
std::size_t floatsWaiting(orvat::OrvatSynth& synth)
{
  std::size_t n = 0;
  forEachSignal(synth, [&n](bl::SignalProcessor::PublishedSignal& s) { n += s.getReadAvailable(); });
  return n;
}

// Where an editor's frames run and its pointer and keys come from: the
// headless view or a window. Points from the editor's top left.
class Screen
{
 public:
  virtual ~Screen() = default;
  virtual void press(Vec2 points) = 0;
  virtual void drag(Vec2 points) = 0;
  virtual void release(Vec2 points) = 0;
  // A right-button click, which asks a control for its popup.
  virtual void popupClick(Vec2 points) = 0;
  virtual void forwardDelete() = 0;
  // The clock moved on by the milliseconds, then a frame.
  virtual void show(int milliseconds) = 0;
  // The picture shown, one word per pixel, rows top to bottom.
  virtual std::vector<std::uint32_t> picture() = 0;
};

// What the frames built, against a full redraw of the same state (no audio
// or time between them): the pixels that differ.
int pixelsAFullRedrawChanges(TestView& view, Screen& screen)
{
  const std::vector<std::uint32_t> incremental = screen.picture();
  view.getRootView().setDirty(true);
  screen.show(0);
  const std::vector<std::uint32_t> full = screen.picture();
  if (full.size() != incremental.size()) return -1;
  int differing = 0;
  for (std::size_t i = 0; i < full.size(); ++i) differing += full[i] != incremental[i];
  return differing;
}

// The editor as the plug-in shows it through the headless view, its
// processor playing.
struct PlayingEditor : Screen
{
  PlayingEditor() : audio(rig.synth) { rig.view.prepareToDraw(); }

  void press(Vec2 points) override { rig.host.mouseDown(points); }
  void drag(Vec2 points) override { rig.host.mouseDrag(points); }
  void release(Vec2 points) override { rig.host.mouseUp(points); }
  void popupClick(Vec2 points) override { rig.host.click(points, bl::kControlModifier); }
  void forwardDelete() override { rig.host.key(bl::keyCodes::kForwardDelete, 0xF728); }
  void show(int milliseconds) override { rig.host.runFrames(1, milliseconds); }
  std::vector<std::uint32_t> picture() override
  {
    const NVGimageData d = rig.host.getPixels();
    std::vector<std::uint32_t> words(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height));
    for (int y = 0; y < d.height; ++y)
      std::memcpy(words.data() + static_cast<std::ptrdiff_t>(y) * d.width,
                  d.pixels + static_cast<std::ptrdiff_t>(y) * d.stride, static_cast<std::size_t>(d.width) * 4);
    return words;
  }

  // A frame's worth of audio, then the frame.
  void frame()
  {
    audio.play();
    show(16);
  }
  void frames(int n)
  {
    for (int i = 0; i < n; ++i) frame();
  }

  std::vector<std::uint8_t> shown() const
  {
    const NVGimageData d = rig.host.getPixels();
    return std::vector<std::uint8_t>(d.pixels, d.pixels + static_cast<std::ptrdiff_t>(d.stride) * d.height);
  }

  EditorRig rig;
  AudioThread audio;
};

// The editor as the plug-in shows it in a window, on a display of the
// test's own, its processor playing. The test's own connection sends the
// pointer and keys and reads the window's pixels; the timers run on a clock
// that only the frames move.
class WindowedEditor : public Screen
{
 public:
  WindowedEditor() : audio(synth) {}
  ~WindowedEditor() override
  {
    window.reset();
    if (display) XCloseDisplay(display);
    timers->setClock({});
  }

  // False when no display can be had.
  bool open(bool sharedMemory)
  {
    if (!testsupport::onPath("Xvfb")) return false;
    server = std::make_unique<testsupport::VirtualDisplay>("1024x768x24");
    if (server->name().empty()) return false;
    setenv("DISPLAY", server->name().c_str(), 1);
    display = XOpenDisplay(server->name().c_str());
    if (!display) return false;
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 560, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    timers->setClock([this] { return now; });
    window = std::make_unique<bl::PlatformView>("test", parent, &view, 60);
    if (!window->isValid()) return false;
    window->setSharedMemoryAllowed(sharedMemory);
    window->setPlatformViewScale(1.0f);
    NVGcontext* vg = window->getNativeDrawContext();
    view.initializeResources(vg);
    window->setPlatformViewSize(800, 560);
    view.viewResized(vg, Vec2(800, 560), 1.0f);
    view.makeWidgets();
    view.connectWidgetsToParameters(synth.params);
    view.prepareToDraw();
    window->attachViewToParent();
    view.startFrameClock();
    return true;
  }

  void press(Vec2 points) override { pointer(ButtonPress, points, 0, Button1); }
  void drag(Vec2 points) override { pointer(MotionNotify, points, Button1Mask, 0); }
  void release(Vec2 points) override { pointer(ButtonRelease, points, Button1Mask, Button1); }
  void popupClick(Vec2 points) override
  {
    pointer(ButtonPress, points, 0, Button3);
    pointer(ButtonRelease, points, Button3Mask, Button3);
  }
  void forwardDelete() override
  {
    for (const int type : {KeyPress, KeyRelease})
    {
      XEvent e{};
      e.xkey.type = type;
      e.xkey.display = display;
      e.xkey.window = window->getWindow();
      e.xkey.root = DefaultRootWindow(display);
      e.xkey.keycode = XKeysymToKeycode(display, XK_Delete);
      e.xkey.same_screen = True;
      XSendEvent(display, window->getWindow(), False, NoEventMask, &e);
    }
    XSync(display, False);
  }
  // As the plug-in's timer does: the timers, then a frame, which takes the
  // events waiting.
  void show(int milliseconds) override
  {
    now += std::chrono::milliseconds(milliseconds);
    timers->tick();
    window->processEventsAfterRoundTrip();
    window->runFrame();
  }
  std::vector<std::uint32_t> picture() override
  {
    // The server has taken every put once the view's connection has made a
    // round trip.
    window->processEventsAfterRoundTrip();
    XImage* image = XGetImage(display, window->getWindow(), 0, 0, 800, 560, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<std::uint32_t> words;
    words.reserve(800 * 560);
    for (int y = 0; y < 560; ++y)
      for (int x = 0; x < 800; ++x) words.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return words;
  }

  testsupport::TemporaryHome home;
  orvat::OrvatSynth synth{testsupport::noMTSLibrary()};
  TestView view{&synth};
  AudioThread audio;
  std::unique_ptr<bl::PlatformView> window;

 private:
  void pointer(int type, Vec2 points, unsigned state, unsigned button)
  {
    XEvent e =
        testsupport::x11PointerEvent(display, window->getWindow(), type, static_cast<int>(std::lround(points.x())),
                                     static_cast<int>(std::lround(points.y())), state, button);
    XSendEvent(display, window->getWindow(), False, NoEventMask, &e);
    XSync(display, False);
  }

  std::unique_ptr<testsupport::VirtualDisplay> server;
  Display* display{nullptr};
  bl::SharedResourcePointer<bl::Timers> timers;
  bl::Timers::TimePoint now{};
};

Vec2 centreOf(const bl::Widget& w)
{
  return w.getBounds().center() * kPixelsPerUnit;
}

// The 0-based jack index of a source ("patcher_in") or destination
// ("patcher_out") jack.
int jackIndex(const bl::Widget& jack, const char* side)
{
  return bl::textUtils::getFinalNumber(jack.getTextProperty(Path(side))) - 1;
}

// A cord the script draws from a source jack to a destination's amount dial
// or trigger jack, by their widgets' names.
struct Cord
{
  const char* source;
  const char* destination;
};

// Two cords for each five seconds of the script: both drawn with the mouse,
// the first's amount turned and the cord then pulled off its destination,
// the second selected and deleted.
constexpr Cord kScriptCords[][2] = {
    {{"lfo-out-1", "filter-cutoff_p"}, {"env2-out", "osc-noise_p"}},
    {{"inp-mod", "gate-level_p"}, {"seq-pulse-out-1", "env1-trig_p"}},
};

// Seconds of editing a playing editor, in turns of five: notes re-struck
// throughout and a dial's value from the host every second; two cords drawn
// from their source jacks (seconds 0 and 1), a dial dragged (1), the first
// cord's amount turned and a popup opened (2), the popup closed and the
// first cord pulled off its destination (3), cords from the host and the
// second cord selected and deleted (4). Plays the seconds from `first` up to
// `end` at `fps` frames a second, the script's times in 60ths of a second
// falling on the frame that stands for them; each second's last picture is
// checked against a full redraw.
void playScript(TestView& view, AudioThread& audio, Screen& screen, int first, int end, int fps = 60)
{
  const auto widget = [&view](const char* name) {
    bl::Widget* w = view.getWidgets().find(bl::runtimePath(name)).get();
    EXPECT_NE(w, nullptr) << name;
    return w;
  };
  auto* patcher = dynamic_cast<bl::Patcher*>(widget("patcher"));
  ASSERT_NE(patcher, nullptr);
  const auto cordOf = [&](const Cord& c) -> const bl::Patcher::PatchCord* {
    const int in = jackIndex(*widget(c.source), "patcher_in");
    const int out = jackIndex(*widget(c.destination), "patcher_out");
    for (const bl::Patcher::PatchCord& cord : patcher->getCords())
      if (cord.input == in && cord.output == out) return &cord;
    return nullptr;
  };
  const auto joined = [&](const Cord& c) {
    return patcher->cordExists(jackIndex(*widget(c.source), "patcher_in"),
                               jackIndex(*widget(c.destination), "patcher_out"));
  };
  const auto onScreen = [&](Vec2 local) { return (patcher->getBounds().topLeft() + local) * kPixelsPerUnit; };

  constexpr int kNotes[] = {48, 55, 60, 64};
  bl::Widget& pitch = *widget("osc-pitch");
  bl::Widget& timbre = *widget("osc-timbre");
  Vec2 pulledFrom;
  float amountBefore = 0.0f;
  for (int frame = first * fps; frame < end * fps; ++frame)
  {
    const int second = frame / fps, step = second % 5, inSecond = frame % fps;
    // The 60ths of its second the frame stands for: from t up to next.
    const int t = inSecond * 60 / fps, next = (inSecond + 1) * 60 / fps;
    const auto now = [&](int x) { return t <= x && x < next; };
    const auto at = [&](int s, int x) { return step == s && now(x); };
    const auto during = [&](int s, int begin, int last) { return step == s && next > begin && t <= last; };
    // Where a movement from begin to last stands in the frame, from 0 to 1.
    const auto along = [&](int begin, int last) {
      return static_cast<float>(std::clamp(t, begin, last) - begin) / static_cast<float>(last - begin);
    };
    const auto& cords = kScriptCords[(second / 5) % std::size(kScriptCords)];
    const Cord crossed{cords[0].source, cords[1].destination};
    bl::Widget& amountDial = *widget(cords[0].destination);
    const auto amount = [&] {
      return amountDial.params.getRealFloatValueAtPath(bl::runtimePath(amountDial.getTextProperty(Path("param"))));
    };

    // Notes re-struck a few times a second, held for longer now and then.
    for (const int x : {0, 15, 30, 45})
    {
      if (!now(x)) continue;
      for (int key : kNotes) audio.note(bl::Event::kNoteOff, key + second % 3);
      if (second % 4 != 3)
        for (int key : kNotes) audio.note(bl::Event::kNoteOn, key + second % 3);
    }
    // A dial's value from the host.
    if (now(20))
      view.onMessage(bl::Message(Path("set_param/osc/timbre"), Value(0.1f * static_cast<float>(second % 10)), 4));
    // A new cord drawn out of its source jack, wandering over the panels on
    // the way to its destination.
    for (int k : {0, 1})
    {
      const Vec2 from = centreOf(*widget(cords[k].source)), to = centreOf(*widget(cords[k].destination));
      if (at(k, 5)) screen.press(from);
      if (during(k, 6, 34))
      {
        const float u = along(5, 35);
        screen.drag(from + (to - from) * u + Vec2(0.0f, 120.0f * std::sin(3.14159f * u)));
      }
      if (at(k, 35)) screen.drag(to);
      if (at(k, 36)) screen.release(to);
    }
    // A dial dragged by the mouse (its popup, asked for by the press, given
    // up once the pointer moves).
    if (at(1, 40)) screen.press(centreOf(pitch));
    if (during(1, 41, 54)) screen.drag(centreOf(pitch) - Vec2(0.0f, 15.0f * along(40, 55)));
    if (at(1, 55)) screen.release(centreOf(pitch) - Vec2(0.0f, 15.0f));
    // The first cord's amount turned on its destination dial.
    if (at(2, 5))
    {
      amountBefore = amount();
      screen.press(centreOf(amountDial));
    }
    if (during(2, 6, 24)) screen.drag(centreOf(amountDial) - Vec2(0.0f, 40.0f * along(5, 25)));
    if (at(2, 25)) screen.release(centreOf(amountDial) - Vec2(0.0f, 40.0f));
    // A control's popup opened, and closed by a click beside it.
    if (at(2, 30)) screen.popupClick(centreOf(timbre));
    if (at(3, 10))
    {
      screen.press(Vec2(10.0f, 550.0f));
      screen.release(Vec2(10.0f, 550.0f));
    }
    // The first cord pulled off its destination by its handle and dropped
    // on no jack.
    if (at(3, 25))
    {
      const bl::Patcher::PatchCord* cord = cordOf(cords[0]);
      ASSERT_NE(cord, nullptr) << "second " << second;
      pulledFrom = onScreen(cord->outletHandle.center());
      screen.press(pulledFrom);
    }
    const Vec2 pulledTo = pulledFrom + Vec2(114.0f, -38.0f) * along(25, 45);
    if (during(3, 26, 44)) screen.drag(pulledTo);
    if (at(3, 45)) screen.release(pulledTo);
    // Cords from the host (a preset, an undo): the second kept, and the
    // first's source joined to the second's destination.
    if (at(4, 5))
    {
      bl::PatcherMatrixRows rows{};
      for (const Cord& c : {cords[1], crossed})
        rows[static_cast<std::size_t>(jackIndex(*widget(c.source), "patcher_in"))] |=
            std::uint64_t{1} << jackIndex(*widget(c.destination), "patcher_out");
      const bl::PatcherMatrixBytes bytes = bl::encodePatcherMatrix(rows);
      view.onMessage(bl::Message(Path("set_param/patcher_matrix"), Value(bytes.data(), bytes.size()), 4));
    }
    // The second cord selected with a click on its track, and deleted.
    if (at(4, 20))
    {
      const bl::Patcher::PatchCord* cord = cordOf(cords[1]);
      ASSERT_NE(cord, nullptr) << "second " << second;
      ASSERT_GE(cord->points.size(), 3u);
      const Vec2 onTrack = onScreen((cord->points[1] + cord->points[2]) * 0.5f);
      screen.press(onTrack);
      screen.release(onTrack);
    }
    if (at(4, 30)) screen.forwardDelete();

    audio.play();
    screen.show(1000 / fps);

    if (inSecond != fps - 1) continue;
    SCOPED_TRACE("second " + std::to_string(second));
    // The script did what it meant to.
    if (step == 2 || step == 3)
    {
      EXPECT_EQ(view.popups.activePopup, step == 2 ? Path("param_popup") : Path());
    }
    EXPECT_EQ(joined(cords[0]), step <= 2);
    EXPECT_EQ(joined(cords[1]), step >= 1 && step <= 3);
    EXPECT_EQ(joined(crossed), step == 4);
    if (step == 2)
    {
      EXPECT_NE(amount(), amountBefore);
    }
    EXPECT_EQ(pixelsAFullRedrawChanges(view, screen), 0);
  }
}

TEST(OrvatSynthViewRedraw, AudioWithoutNotesDrawsAndPresentsNothing)
{
  PlayingEditor editor;
  // Long enough for the first frames, the settling values and the silent
  // voices' signals to come to rest.
  editor.frames(60);
  const std::uint64_t presented = editor.rig.host.getPresentCount();
  const std::uint64_t rendered = editor.rig.host.getRenderCount();
  const std::vector<std::uint8_t> before = editor.shown();
  editor.frames(30);
  EXPECT_EQ(editor.rig.host.getPresentCount(), presented) << editor.rig.host.getLastPresentedRegion();
  EXPECT_EQ(editor.rig.host.getRenderCount(), rendered);
  EXPECT_TRUE(editor.shown() == before);

  // Notes come and go: the screen follows them, then rests again.
  for (int key : {48, 55, 60, 64}) editor.audio.note(bl::Event::kNoteOn, key);
  editor.frames(20);
  EXPECT_GT(editor.rig.host.getPresentCount(), presented);
  for (int key : {48, 55, 60, 64}) editor.audio.note(bl::Event::kNoteOff, key);
  editor.frames(400);
  const std::uint64_t afterNotes = editor.rig.host.getPresentCount();
  editor.frames(30);
  EXPECT_EQ(editor.rig.host.getPresentCount(), afterNotes) << editor.rig.host.getLastPresentedRegion();
}

// At rest the processor writes no signal and the editor draws nothing, yet
// it shows what an editor whose processor writes every signal at every
// vector shows. Notes, and the dither's level of their tails, reach the
// screen as before: each frame equals a full redraw. An editor opened on a
// processor whose signals went quiet for an earlier one shows the resting
// picture as well.
TEST(OrvatSynthViewRedraw, QuietSignalsShowWhatSignalsWrittenAtEveryVectorShow)
{
  PlayingEditor quiet;
  PlayingEditor always;
  always.audio.beforeVector = [&] {
    forEachSignal(always.rig.synth, [](bl::SignalProcessor::PublishedSignal& s) { s.requestRewrite(); });
  };
  // Signals no widget reads keep what was written before they fell quiet.
  const auto drain = [](PlayingEditor& e) {
    forEachSignal(e.rig.synth, [](bl::SignalProcessor::PublishedSignal& s) {
      std::vector<float> floats(s.getReadAvailable());
      s.readFloats(floats.data(), floats.size());
    });
  };
  const auto expectRestWithNothingWritten = [&](const char* when) {
    SCOPED_TRACE(when);
    drain(quiet);
    const std::uint64_t rendered = quiet.rig.host.getRenderCount();
    for (int i = 0; i < 30; ++i)
    {
      quiet.audio.play();
      ASSERT_EQ(floatsWaiting(quiet.rig.synth), 0u) << "frame " << i;
      quiet.show(16);
    }
    EXPECT_EQ(quiet.rig.host.getRenderCount(), rendered);
  };

  quiet.frames(60);
  always.frames(90);
  expectRestWithNothingWritten("at rest");
  const std::vector<std::uint32_t> atRest = quiet.picture();
  EXPECT_TRUE(atRest == always.picture());

  const int keys[] = {48, 55, 60, 64};
  for (int key : keys) quiet.audio.note(bl::Event::kNoteOn, key);
  for (int frame = 0; frame < 30; ++frame)
  {
    quiet.frame();
    ASSERT_EQ(pixelsAFullRedrawChanges(quiet.rig.view, quiet), 0) << "held, frame " << frame;
  }
  for (int key : keys) quiet.audio.note(bl::Event::kNoteOff, key);
  for (int frame = 0; frame < 400; ++frame)
  {
    quiet.frame();
    if (frame % 10 != 0) continue;
    ASSERT_EQ(pixelsAFullRedrawChanges(quiet.rig.view, quiet), 0) << "released, frame " << frame;
  }
  expectRestWithNothingWritten("the notes' tails at the dither's level");

  PlayingEditor late;
  // The earlier editor: after each frame's audio it read every signal, and
  // asked for them while it was open.
  for (int i = 0; i < 80; ++i)
  {
    late.audio.play();
    if (i < 60) forEachSignal(late.rig.synth, [](bl::SignalProcessor::PublishedSignal& s) { s.requestRewrite(); });
    drain(late);
  }
  for (int i = 0; i < 30; ++i)
  {
    late.audio.play();
    ASSERT_EQ(floatsWaiting(late.rig.synth), 0u) << "quiet before the editor opens, frame " << i;
  }
  late.frames(20);
  EXPECT_TRUE(late.picture() == atRest);
  EXPECT_EQ(pixelsAFullRedrawChanges(late.rig.view, late), 0);
}

// Frames that render nothing while nothing changes must still draw every
// change, however it comes.
TEST(OrvatSynthViewRedraw, EveryKindOfChangeReachesTheScreenAfterRest)
{
  struct Case
  {
    const char* name;
    std::function<void(PlayingEditor&)> change;
    int framesToShow;
    int framesRendered;  // at least
    bool fromRest;       // false after a popup opened: it keeps rendering
  };
  const std::vector<Case> cases = {
      {"a value from the host",
       [](PlayingEditor& e) { e.rig.view.onMessage(bl::Message(Path("set_param/osc/timbre"), Value(0.7f), 4)); }, 1, 1,
       true},
      {"a popup opening, each step of its animation",
       [](PlayingEditor& e) { e.rig.host.click(centreOf(*e.rig.widget("osc-timbre")), bl::kControlModifier); }, 10, 10,
       true},
      {"the popup closing", [](PlayingEditor& e) { e.rig.host.click(Vec2(10.0f, 550.0f)); }, 10, 2, false},
      {"a resize", [](PlayingEditor& e) { e.rig.host.setPlatformViewSize(840, 588); }, 1, 1, true},
      {"a note moving the meters and scopes",
       [](PlayingEditor& e) {
         for (int key : {48, 60}) e.audio.note(bl::Event::kNoteOn, key);
       },
       10, 10, true},
  };
  PlayingEditor editor;
  editor.frames(60);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = editor.rig.host.getRenderCount();
    editor.frames(5);
    if (c.fromRest)
    {
      ASSERT_EQ(editor.rig.host.getRenderCount(), before) << "not at rest before the change";
    }
    const std::uint64_t rendered = editor.rig.host.getRenderCount();
    const std::uint64_t presented = editor.rig.host.getPresentCount();
    c.change(editor);
    editor.frames(c.framesToShow);
    EXPECT_GE(editor.rig.host.getRenderCount(), rendered + static_cast<std::uint64_t>(c.framesRendered));
    EXPECT_GT(editor.rig.host.getPresentCount(), presented);
    EXPECT_EQ(pixelsAFullRedrawChanges(editor.rig.view, editor), 0);
    editor.frames(60);
  }
}

// An open popup whose picture stands still renders nothing once it has
// opened, and what then changes in it or around it reaches the screen as a
// full redraw draws it: a page turned inside it, the voice dots on that page
// and the displays beside it moving with notes. Popups that move while open
// keep rendering: the bob of the highest animation level, and the parameter
// popup's ripple around its target.
TEST(OrvatSynthViewRedraw, AnOpenPopupAtRestRendersNothing)
{
  struct Case
  {
    const char* name;
    const char* opener;
    bool popupClick;  // else a plain click
    int animationLevel;
    bool rests;
  };
  const Case cases[] = {
      {"the settings popup", "header-more", false, 2, true},
      {"the sequencer popup", "seq-more", false, 0, true},
      {"the settings popup, bobbing", "header-more", false, 3, false},
      {"the parameter popup, rippling", "osc-timbre", true, 2, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    PlayingEditor editor;
    editor.rig.view.onMessage(bl::Message(Path("set_param/gui/animation"), Value(c.animationLevel)));
    editor.frames(10);
    const Vec2 opener = centreOf(*editor.rig.widget(c.opener));
    if (c.popupClick)
      editor.popupClick(opener);
    else
      editor.rig.host.click(opener);
    editor.frames(60);
    const auto restsFor = [&](int frames) {
      const std::uint64_t rendered = editor.rig.host.getRenderCount();
      editor.frames(frames);
      return editor.rig.host.getRenderCount() == rendered;
    };
    EXPECT_EQ(restsFor(10), c.rests);
    EXPECT_EQ(pixelsAFullRedrawChanges(editor.rig.view, editor), 0);
    if (!c.rests) continue;

    if (std::string(c.opener) == "header-more")
    {
      bl::Widget* popup = editor.rig.widget("header_popup");
      ASSERT_EQ(popup->getTextProperty(Path("state")).getText(), std::string("open"));
      bl::MessageList replies;
      popup->handleMessage(bl::Message(Path("do/system")), &replies);
      editor.frames(60);
      EXPECT_TRUE(restsFor(10));
      EXPECT_EQ(pixelsAFullRedrawChanges(editor.rig.view, editor), 0);
      // Every voice awake, and nothing else moving.
      editor.rig.widget("header_popup/menu/system/voice_dots")
          ->processPublishedSignal(Value(std::vector<float>(32 * 8, 1.0f)), bl::Symbol("voice_awake"));
      editor.show(16);
      EXPECT_EQ(pixelsAFullRedrawChanges(editor.rig.view, editor), 0);
    }
    for (int key : {48, 55, 60}) editor.audio.note(bl::Event::kNoteOn, key);
    for (int frame = 0; frame < 10; ++frame)
    {
      editor.frame();
      EXPECT_EQ(pixelsAFullRedrawChanges(editor.rig.view, editor), 0) << "frame " << frame;
    }
  }
}

TEST(OrvatSynthViewRedraw, IncrementalFramesGiveTheFullRedrawsPicture)
{
  PlayingEditor editor;
  editor.frames(10);
  playScript(editor.rig.view, editor.audio, editor, 0, 20);
}

// Every live display of the editor, fed in the processor's frame layout:
// silence again, and silence moved by the delay's dither (-100 dB, a scope's
// low and high apart by twice that), change nothing drawn and mark nothing
// dirty; a value that moves what is drawn does.
TEST(OrvatSynthViewRedraw, SignalsThatChangeNothingShownMarkNothingDirty)
{
  struct LiveDisplay
  {
    const char* widget;
    const char* signal;
    // Floats a frame; 0 for a pair for each of the widget's "scope_voices".
    int channels;
    // The parameter whose value the display follows: silence is its value
    // and the shown change a quarter of its range away. Without one,
    // silence is 0 and the change `shown`.
    const char* param;
    float shown;
  };
  const LiveDisplay displays[] = {
      {"header_popup/menu/system/voice_dots", "voice_awake", 8, nullptr, 1.0f},
      {"seq-step-display", "seq_step", 8, nullptr, 5.0f},
      {"seq-values", "seq_values", 16, nullptr, 0.75f},
      {"env1-out", "patcher_in_15", 1, nullptr, 0.5f},
      {"lfo-out-1", "patcher_in_13", 1, nullptr, 0.5f},
      {"input-voicemeter", "input_envs", 8, nullptr, 0.8f},
      {"out-scope", "out_scope", 4, nullptr, 0.25f},
      {"out-pan", "out/reverb/scope", 0, nullptr, 0.5f},
      {"out-pan", "out/pan_x/scope", 0, nullptr, 0.5f},
      {"osc-pitch", "osc/pitch/meter", 1, "osc/pitch", 0.0f},
      {"osc-pitch", "osc/pitch/scope", 0, "osc/pitch", 0.0f},
      {"filter-cutoff", "filter/cutoff/scope", 0, "filter/cutoff", 0.0f},
      {"delay-frequency", "delay/frequency/meter", 1, "delay/frequency", 0.0f},
  };
  EditorRig rig;
  rig.view.prepareToDraw();
  rig.host.runFrames(2);
  for (const LiveDisplay& d : displays)
  {
    SCOPED_TRACE(std::string(d.widget) + " " + d.signal);
    bl::Widget* w = rig.widget(d.widget);
    ASSERT_NE(w, nullptr);
    const std::size_t channels = d.channels > 0
                                     ? static_cast<std::size_t>(d.channels)
                                     : 2 * static_cast<std::size_t>(w->getFloatProperty(Path("scope_voices")));
    ASSERT_GT(channels, 0u);
    float rest = 0.0f, shown = d.shown;
    if (d.param)
    {
      const Path param = bl::runtimePath(d.param);
      const bl::ParameterStore& store = rig.synth.params;
      rest = store.getRealFloatValueAtPath(param);
      const float normalized = store.getNormalizedFloatValueAtPath(param);
      shown = store.convertNormalizedToRealFloatValue(
          param, Value(normalized > 0.5f ? normalized - 0.25f : normalized + 0.25f));
    }
    // A block's worth of frames, each float `value`, moved by `dither`
    // with alternating signs.
    const auto deliver = [&](float value, float dither) {
      std::vector<float> floats(32 * channels);
      for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = value + (i % 2 ? dither : -dither);
      w->processPublishedSignal(Value(floats), bl::Symbol(d.signal));
    };
    // Long enough for every trace and tail to come to rest.
    for (int block = 0; block < 12; ++block)
    {
      deliver(rest, 0.0f);
      rig.host.runFrames(1);
    }
    w->setDirty(false);
    deliver(rest, 0.0f);
    EXPECT_FALSE(w->isDirty()) << "silence";
    deliver(rest, 1.0e-5f);
    EXPECT_FALSE(w->isDirty()) << "the dither";
    deliver(shown, 0.0f);
    EXPECT_TRUE(w->isDirty()) << "a change";
    rig.host.runFrames(1);
  }
}

// The same editing through the window, at six frames a second and a
// block of audio a frame (enough for the signals to move every frame), the
// first seconds through shared memory and the rest in plain requests: the
// window shows what a full redraw puts there.
TEST(OrvatSynthViewRedraw, TheWindowShowsTheFullRedrawsPicture)
{
  WindowedEditor editor;
  if (!editor.open(true)) GTEST_SKIP() << "no X display can be started";
  editor.audio.blocksPerFrame = 1;
  playScript(editor.view, editor.audio, editor, 0, 3, 6);
  EXPECT_TRUE(editor.window->isUsingSharedMemory());
  editor.window->setSharedMemoryAllowed(false);
  const std::uint64_t presented = editor.window->getPresentedPixelCount();
  playScript(editor.view, editor.audio, editor, 3, 5, 6);
  EXPECT_FALSE(editor.window->isUsingSharedMemory());
  EXPECT_GT(editor.window->getPresentedPixelCount(), presented);
}
}  // namespace
}  // namespace editortest

// The tick's rest: with audio running and no notes, ten seconds of ticks
// (625 at 16 ms) step no frame, so no widget is walked and nothing drawn.
TEST(OrvatSynthViewRedraw, RunningAudioWithoutNotesStepsNoFrame)
{
  PlayingEditor editor;
  // The first frames draw everything; the last settling signal writes after
  // about three seconds.
  editor.frames(300);
  const std::uint64_t steps = editor.rig.view.getFrameStepCount();
  const std::uint64_t rendered = editor.rig.host.getRenderCount();
  editor.frames(625);
  EXPECT_EQ(editor.rig.view.getFrameStepCount(), steps);
  EXPECT_EQ(editor.rig.host.getRenderCount(), rendered);
}

// Whatever wakes a resting editor is drawn by the next tick.
TEST(OrvatSynthViewRedraw, AWakeIsDrawnAtTheNextTick)
{
  const Path timbre("set_param/osc/timbre");
  struct Case
  {
    const char* name;
    std::function<void(PlayingEditor&)> change;
  };
  const Case cases[] = {
      {"a value from the host",
       [&](PlayingEditor& e) { e.rig.view.enqueueMessage(bl::Message(timbre, Value(0.7f), 4)); }},
      {"a value sent by the audio thread",
       [&](PlayingEditor& e) {
         bl::ViewMessagePort port;
         port.connect(e.rig.view);
         EXPECT_TRUE(port.enqueueFromAudioThread(bl::Message(timbre, Value(0.2f), 4)));
         e.show(16);
       }},
      {"a note starting", [](PlayingEditor& e) { e.audio.note(bl::Event::kNoteOn, 60); }},
      {"a click",
       [](PlayingEditor& e) { e.rig.host.click(centreOf(*e.rig.widget("osc-timbre")), bl::kControlModifier); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    PlayingEditor editor;
    editor.frames(60);
    const std::uint64_t steps = editor.rig.view.getFrameStepCount();
    const std::uint64_t presented = editor.rig.host.getPresentCount();
    c.change(editor);
    editor.frame();
    EXPECT_GT(editor.rig.view.getFrameStepCount(), steps);
    EXPECT_GT(editor.rig.host.getPresentCount(), presented);
  }
}

// An editor that rests shows at every tick what one that steps every tick
// shows: animations run to their end (a popup opening, bouncing after a
// rest; meters falling after the notes end), and then it rests again.
TEST(OrvatSynthViewRedraw, ARestingEditorShowsWhatOneSteppingEveryTickShows)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Two editors drawn for 2,700 frames take minutes there; what this holds
  // is the frames' logic, and the other redraw tests walk the same drawing.
  GTEST_SKIP() << "release builds only";
#endif
  struct Case
  {
    const char* name;
    std::function<void(PlayingEditor&)> change;
    bool rests;  // once the change has played out
  };
  const Case cases[] = {
      {"a value from the host",
       [](PlayingEditor& e) { e.rig.view.enqueueMessage(bl::Message(Path("set_param/osc/timbre"), Value(0.7f), 4)); },
       true},
      {"notes struck",
       [](PlayingEditor& e) {
         for (int key : {48, 55, 60, 64}) e.audio.note(bl::Event::kNoteOn, key);
       },
       false},
      {"notes ended, the meters falling",
       [](PlayingEditor& e) {
         for (int key : {48, 55, 60, 64}) e.audio.note(bl::Event::kNoteOff, key);
       },
       true},
      {"the bouncing parameter popup opening",
       [](PlayingEditor& e) { e.popupClick(centreOf(*e.rig.widget("osc-timbre"))); }, false},
      {"the popup closing", [](PlayingEditor& e) { e.rig.host.click(Vec2(10.0f, 550.0f)); }, true},
  };
  PlayingEditor resting;
  PlayingEditor stepping;
  for (PlayingEditor* e : {&resting, &stepping})
    e->rig.view.onMessage(bl::Message(Path("set_param/gui/animation"), Value(3)));
  const auto both = [&](int frames) {
    for (int i = 0; i < frames; ++i)
    {
      stepping.rig.view.wakeFrame();
      stepping.frame();
      resting.frame();
      ASSERT_TRUE(resting.picture() == stepping.picture()) << "frame " << i;
    }
  };
  both(60);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Long enough for the popup's rest to move the bounce's phase.
    both(97);
    c.change(resting);
    c.change(stepping);
    both(400);
    const std::uint64_t steps = resting.rig.view.getFrameStepCount();
    both(30);
    EXPECT_EQ(resting.rig.view.getFrameStepCount() == steps, c.rests);
  }
}

// The closed parameter popup rests, yet its bounce opens where a clock that
// counted every frame since the editor opened stands.
TEST(OrvatSynthViewRedraw, TheParameterPopupsBounceClockRunsOnThroughRests)
{
  PlayingEditor editor;
  const auto& popup = dynamic_cast<const bl::PopupParamUtils&>(*editor.rig.widget("param_popup"));
  editor.frames(300);
  const std::uint64_t steps = editor.rig.view.getFrameStepCount();
  editor.frames(10);
  ASSERT_EQ(editor.rig.view.getFrameStepCount(), steps) << "not at rest";
  editor.popupClick(centreOf(*editor.rig.widget("osc-timbre")));
  // The click reaches the popup in the first frame; it steps from the second.
  editor.frames(2);
  // 312 frames of 16 ms: 4992 ms, 992 past the clock's 4000 ms turn.
  EXPECT_EQ(popup.bounceClock, 992);
}
