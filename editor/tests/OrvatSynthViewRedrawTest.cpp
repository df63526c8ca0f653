// The editor of a playing synth redraws only what changes on screen, and
// what it redraws adds up to the picture a full redraw gives.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "BLAudioContext.h"
#include "BLPatcher.h"
#include "BLTextUtils.h"
#include "KTKeyBindings.h"
#include "OrvatSynthViewRig.h"

namespace editortest
{
namespace
{
constexpr double kRate = 48000.0;
// One 16 ms frame of audio, as the audio thread makes it between frames.
constexpr std::size_t kFramesPerFrame = 768;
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
    for (std::size_t done = 0; done < kFramesPerFrame; done += 256)
    {
      float* outputs[4] = {block[0].data(), block[1].data(), block[2].data(), block[3].data()};
      context.process(nullptr, outputs, 256,
                      [this](bl::AudioContext* c) { synth.processBlock(c->inputs, c->outputs, c); });
    }
  }

  orvat::OrvatSynth& synth;
  bl::AudioContext context;
  std::array<std::vector<float>, 4> block;
};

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

// Two cords for each ten seconds of the script: both drawn with the mouse,
// the first's amount turned and the cord then pulled off its destination,
// the second selected and deleted.
constexpr Cord kScriptCords[][2] = {
    {{"lfo-out-1", "filter-cutoff_p"}, {"env2-out", "osc-noise_p"}},
    {{"inp-mod", "gate-level_p"}, {"seq-pulse-out-1", "env1-trig_p"}},
};

// Seconds of notes, host values, a dial dragged, a popup opened and closed,
// cords drawn, turned, pulled off and deleted, and cords from the host, each
// second's picture checked against a full redraw.
void playScript(TestView& view, AudioThread& audio, Screen& screen, int seconds)
{
  const auto widget = [&view](const char* name) {
    bl::Widget* w = view.getWidgets().find(bl::runtimePath(name)).get();
    EXPECT_NE(w, nullptr) << name;
    return w;
  };
  auto* patcher = dynamic_cast<bl::Patcher*>(widget("patcher"));
  ASSERT_NE(patcher, nullptr);
  const auto joined = [&](const Cord& c) {
    return patcher->cordExists(jackIndex(*widget(c.source), "patcher_in"),
                               jackIndex(*widget(c.destination), "patcher_out"));
  };
  const auto cordOf = [&](const Cord& c) -> const bl::Patcher::PatchCord* {
    const int in = jackIndex(*widget(c.source), "patcher_in");
    const int out = jackIndex(*widget(c.destination), "patcher_out");
    for (const bl::Patcher::PatchCord& cord : patcher->getCords())
      if (cord.input == in && cord.output == out) return &cord;
    return nullptr;
  };
  const auto onScreen = [&](Vec2 local) { return (patcher->getBounds().topLeft() + local) * kPixelsPerUnit; };

  constexpr int kNotes[] = {48, 55, 60, 64};
  bl::Widget& pitch = *widget("osc-pitch");
  bl::Widget& timbre = *widget("osc-timbre");
  Vec2 pulledFrom;
  float amountBefore = 0.0f;
  for (int frame = 0; frame < seconds * 60; ++frame)
  {
    const int second = frame / 60, inSecond = frame % 60;
    const auto& cords = kScriptCords[(second / 10) % std::size(kScriptCords)];
    // Notes re-struck a few times a second, held for longer now and then.
    if (inSecond % 15 == 0)
    {
      for (int key : kNotes) audio.note(bl::Event::kNoteOff, key + second % 3);
      if (second % 4 != 3)
        for (int key : kNotes) audio.note(bl::Event::kNoteOn, key + second % 3);
    }
    // A dial's value from the host now and then.
    if (inSecond == 20)
      view.onMessage(bl::Message(Path("set_param/osc/timbre"), Value(0.1f * static_cast<float>(second % 10)), 4));
    // A dial dragged by the mouse for a while.
    if (second % 5 == 2 && inSecond == 30) screen.press(centreOf(pitch));
    if (second % 5 == 2 && inSecond > 30 && inSecond < 50)
      screen.drag(centreOf(pitch) - Vec2(0.0f, static_cast<float>(inSecond - 30)));
    if (second % 5 == 2 && inSecond == 50) screen.release(centreOf(pitch) - Vec2(0.0f, 20.0f));
    // A popup opened with a control-click, and closed again.
    if (second % 10 == 6 && inSecond == 0) screen.popupClick(centreOf(timbre));
    if (second % 10 == 8 && inSecond == 0)
    {
      screen.press(Vec2(10.0f, 550.0f));
      screen.release(Vec2(10.0f, 550.0f));
    }
    // New cords drawn out of a source jack, wandering over the panels on
    // the way to their destination.
    for (int k : {0, 1})
    {
      if (second % 10 != 1 + 2 * k) continue;
      const Vec2 from = centreOf(*widget(cords[k].source)), to = centreOf(*widget(cords[k].destination));
      if (inSecond == 10) screen.press(from);
      if (inSecond > 10 && inSecond < 40)
      {
        const float t = static_cast<float>(inSecond - 10) / 30.0f;
        screen.drag(from + (to - from) * t + Vec2(0.0f, 120.0f * std::sin(3.14159f * t)));
      }
      if (inSecond == 40) screen.drag(to);
      if (inSecond == 41) screen.release(to);
    }
    // The first cord's amount turned on its destination dial.
    bl::Widget& amountDial = *widget(cords[0].destination);
    const Vec2 amount = centreOf(amountDial);
    const auto amountValue = [&] {
      return amountDial.params.getRealFloatValueAtPath(bl::runtimePath(amountDial.getTextProperty(Path("param"))));
    };
    if (second % 10 == 4 && inSecond == 10)
    {
      amountBefore = amountValue();
      screen.press(amount);
    }
    if (second % 10 == 4 && inSecond > 10 && inSecond < 30)
      screen.drag(amount - Vec2(0.0f, static_cast<float>(2 * (inSecond - 10))));
    if (second % 10 == 4 && inSecond == 30) screen.release(amount - Vec2(0.0f, 40.0f));
    // The first cord pulled off its destination by its handle and dropped
    // on no jack.
    if (second % 10 == 5 && inSecond == 10)
    {
      const bl::Patcher::PatchCord* cord = cordOf(cords[0]);
      ASSERT_NE(cord, nullptr) << "second " << second;
      pulledFrom = onScreen(cord->outletHandle.center());
      screen.press(pulledFrom);
    }
    if (second % 10 == 5 && inSecond > 10 && inSecond <= 30)
      screen.drag(pulledFrom +
                  Vec2(6.0f * static_cast<float>(inSecond - 10), -2.0f * static_cast<float>(inSecond - 10)));
    if (second % 10 == 5 && inSecond == 31) screen.release(pulledFrom + Vec2(120.0f, -40.0f));
    // The second cord selected with a click on its track and deleted.
    if (second % 10 == 9 && inSecond == 20)
    {
      const bl::Patcher::PatchCord* cord = cordOf(cords[1]);
      ASSERT_NE(cord, nullptr) << "second " << second;
      ASSERT_GE(cord->points.size(), 3u);
      const Vec2 onTrack = onScreen((cord->points[1] + cord->points[2]) * 0.5f);
      screen.press(onTrack);
      screen.release(onTrack);
    }
    if (second % 10 == 9 && inSecond == 30) screen.forwardDelete();
    // Cords from the host (a preset, an undo): the second kept, and the
    // first's source joined to the second's destination.
    if (second % 10 == 8 && inSecond == 40)
    {
      bl::PatcherMatrixRows rows{};
      for (const Cord& c : {cords[1], Cord{cords[0].source, cords[1].destination}})
        rows[static_cast<std::size_t>(jackIndex(*widget(c.source), "patcher_in"))] |=
            std::uint64_t{1} << jackIndex(*widget(c.destination), "patcher_out");
      const bl::PatcherMatrixBytes bytes = bl::encodePatcherMatrix(rows);
      view.onMessage(bl::Message(Path("set_param/patcher_matrix"), Value(bytes.data(), bytes.size()), 4));
    }

    audio.play();
    screen.show(16);

    if (second % 10 == 7 && inSecond == 0)
    {
      EXPECT_EQ(view.popups.activePopup, Path("param_popup"));
    }
    if (second % 10 == 9 && inSecond == 0)
    {
      EXPECT_EQ(view.popups.activePopup, Path());
    }
    // The script did what it meant to.
    if (inSecond == 59)
    {
      SCOPED_TRACE("second " + std::to_string(second));
      const int step = second % 10;
      EXPECT_EQ(joined(cords[0]), step >= 1 && step <= 4);
      EXPECT_EQ(joined(cords[1]), step >= 3 && step <= 8);
      EXPECT_EQ(joined(Cord{cords[0].source, cords[1].destination}), step >= 8);
      if (step == 4)
      {
        EXPECT_NE(amountValue(), amountBefore);
      }
      EXPECT_EQ(pixelsAFullRedrawChanges(view, screen), 0);
    }
  }
}

TEST(OrvatSynthViewRedraw, AudioWithoutNotesDrawsAndPresentsNothing)
{
  PlayingEditor editor;
  // Long enough for the first frames, the settling values and the silent
  // voices' signals to come to rest.
  editor.frames(60);
  const std::uint64_t presented = editor.rig.host.getPresentCount();
  const std::vector<std::uint8_t> before = editor.shown();
  editor.frames(30);
  EXPECT_EQ(editor.rig.host.getPresentCount(), presented) << editor.rig.host.getLastPresentedRegion();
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

TEST(OrvatSynthViewRedraw, IncrementalFramesGiveTheFullRedrawsPicture)
{
  PlayingEditor editor;
  editor.frames(10);
  playScript(editor.rig.view, editor.audio, editor, 20);
}
}  // namespace
}  // namespace editortest
