// The editor of a playing synth redraws only what changes on screen, and
// what it redraws adds up to the picture a full redraw gives.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BLAudioContext.h"
#include "OrvatSynthViewRig.h"

namespace editortest
{
namespace
{
constexpr double kRate = 48000.0;
// One 16 ms frame of audio, as the audio thread makes it between frames.
constexpr std::size_t kFramesPerFrame = 768;

// The editor as the plug-in shows it, its processor played as the audio
// thread would, in host blocks of 256, publishing its signals.
struct PlayingEditor
{
  PlayingEditor() : context(0, 4, 1)
  {
    context.resizeBuffers(0, 4, 256, 1);
    context.setSampleRate(kRate);
    context.getEventsToSignals(0).setPolyphony(orvat::OrvatSynth::kMaxVoices);
    context.clear();
    rig.synth.setSampleRate(kRate);
    rig.synth.viewVisible = true;
    rig.view.prepareToDraw();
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

  // A frame's worth of audio, then the frame.
  void frame()
  {
    for (std::size_t done = 0; done < kFramesPerFrame; done += 256)
    {
      float* outputs[4] = {block[0].data(), block[1].data(), block[2].data(), block[3].data()};
      context.process(nullptr, outputs, 256,
                      [this](bl::AudioContext* c) { rig.synth.processBlock(c->inputs, c->outputs, c); });
    }
    rig.host.runFrames(1);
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

  // The picture the frames built, against a full redraw of the same state
  // (no audio or time between them): the pixels that differ.
  int pixelsAFullRedrawChanges()
  {
    const std::vector<std::uint8_t> incremental = shown();
    rig.view.getRootView().setDirty(true);
    rig.host.runFrame();
    const std::vector<std::uint8_t> full = shown();
    int differing = 0;
    for (std::size_t i = 0; i + 3 < full.size(); i += 4)
      differing += full[i] != incremental[i] || full[i + 1] != incremental[i + 1] ||
                   full[i + 2] != incremental[i + 2] || full[i + 3] != incremental[i + 3];
    return differing;
  }

  EditorRig rig;
  bl::AudioContext context;
  std::array<std::vector<float>, 4> block;
};

Vec2 centreOf(const bl::Widget& w)
{
  constexpr float kPixelsPerUnit = 80.0f;
  const Rect b = w.getBounds();
  return Vec2((b.x() + b.width() / 2) * kPixelsPerUnit, (b.y() + b.height() / 2) * kPixelsPerUnit);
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
  for (int key : {48, 55, 60, 64}) editor.note(bl::Event::kNoteOn, key);
  editor.frames(20);
  EXPECT_GT(editor.rig.host.getPresentCount(), presented);
  for (int key : {48, 55, 60, 64}) editor.note(bl::Event::kNoteOff, key);
  editor.frames(400);
  const std::uint64_t afterNotes = editor.rig.host.getPresentCount();
  editor.frames(30);
  EXPECT_EQ(editor.rig.host.getPresentCount(), afterNotes) << editor.rig.host.getLastPresentedRegion();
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
    // False for a note's first frames: the scopes' incremental picture then
    // differs from a full redraw by a few dozen pixels, rendering every
    // frame or not.
    bool likeAFullRedraw{true};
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
         for (int key : {48, 60}) e.note(bl::Event::kNoteOn, key);
       },
       10, 10, true, false},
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
    if (c.likeAFullRedraw)
    {
      EXPECT_EQ(editor.pixelsAFullRedrawChanges(), 0);
    }
    editor.frames(60);
  }
}

TEST(OrvatSynthViewRedraw, IncrementalFramesGiveTheFullRedrawsPicture)
{
  PlayingEditor editor;
  editor.frames(10);
  // Twenty seconds of editing, checked against a full redraw every second.
  constexpr int kFrames = 20 * 60;
  constexpr int kNotes[] = {48, 55, 60, 64};
  bl::Widget& pitch = *editor.rig.widget("osc-pitch");
  bl::Widget& timbre = *editor.rig.widget("osc-timbre");
  for (int frame = 0; frame < kFrames; ++frame)
  {
    const int second = frame / 60, inSecond = frame % 60;
    // Notes re-struck a few times a second, held for longer now and then.
    if (inSecond % 15 == 0)
    {
      for (int key : kNotes) editor.note(bl::Event::kNoteOff, key + second % 3);
      if (second % 4 != 3)
        for (int key : kNotes) editor.note(bl::Event::kNoteOn, key + second % 3);
    }
    // A dial's value from the host now and then.
    if (inSecond == 20)
      editor.rig.view.onMessage(
          bl::Message(Path("set_param/osc/timbre"), Value(0.1f * static_cast<float>(second % 10)), 4));
    // A dial dragged by the mouse for a while.
    if (second % 5 == 2 && inSecond == 30) editor.rig.host.mouseDown(centreOf(pitch));
    if (second % 5 == 2 && inSecond > 30 && inSecond < 50)
      editor.rig.host.mouseDrag(centreOf(pitch) - Vec2(0.0f, static_cast<float>(inSecond - 30)));
    if (second % 5 == 2 && inSecond == 50) editor.rig.host.mouseUp(centreOf(pitch) - Vec2(0.0f, 20.0f));
    // A popup opened with a control-click, and closed again.
    if (second % 10 == 6 && inSecond == 0) editor.rig.host.click(centreOf(timbre), bl::kControlModifier);
    if (second % 10 == 8 && inSecond == 0) editor.rig.host.click(Vec2(10.0f, 550.0f));
    editor.frame();
    if (second % 10 == 7 && inSecond == 0)
    {
      EXPECT_EQ(editor.rig.view.popups.activePopup, Path("param_popup"));
    }
    if (second % 10 == 9 && inSecond == 0)
    {
      EXPECT_EQ(editor.rig.view.popups.activePopup, Path());
    }
    if (inSecond == 59)
    {
      SCOPED_TRACE("second " + std::to_string(second));
      EXPECT_EQ(editor.pixelsAFullRedrawChanges(), 0);
    }
  }
}
}  // namespace
}  // namespace editortest
