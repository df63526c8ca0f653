// What the host hears of the user's edits: every kind of edit made in the
// built plug-in's editor as a user makes it (the pointer, the keys, the
// popups, a controller moved while learning), and the host's own calls
// between them. An edit changes the state the host saves, and the host hears
// of it once: through its state's mark_dirty, or as the values and gestures
// of the host parameter that moved. Looking around, and whatever the host
// does itself, leaves the saved state as it was and tells the host nothing.
// And what else a user meets there: a save dialog that outlives the editor,
// Escape in every popup, and a key held over the keypad and carried off.
//
// The editor is 800 x 560 pixels, 80 to a grid unit, unless a step resizes
// it; the positions below are where a user finds things at that size.

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "EditorOnDisplay.h"
#include "FakeZenity.h"
#include "TestFiles.h"
#include "X11FakeKey.h"

namespace plugintest
{
namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// How the host hears of a step.
enum class Heard
{
  Nothing,
  Dirty,   // one mark_dirty, no parameter value
  Values,  // the gestures of host parameters, no mark_dirty
};

struct Step
{
  const char* what;
  Heard heard;
  std::function<void()> act;
  // Values: the host parameters' gestures, as gestureText writes them.
  std::string gestures{};
  // The host changed the state itself: it changes, and the host hears
  // nothing of it.
  bool byHost{false};
  // A state the host loaded: what it saves afterwards.
  const Bytes* loaded{nullptr};
};

// A rectangle of the editor, in pixels at 800 x 560.
struct Box
{
  int x, y, width, height;
};

// The parameter popup, opened on the oscillator's pitch dial, floats above
// it; its pages fill the box, the hold ring around the dial lies outside.
constexpr Box kWholeEditor{0, 0, 800, 560};
constexpr Box kPitchPopup{100, 210, 170, 165};
// The other popups, where they open.
constexpr Box kSeqRatePopup{45, 305, 170, 165};
constexpr Box kFilePopup{222, 212, 356, 138};
constexpr Box kPresetBrowser{202, 122, 396, 316};
constexpr Box kScaleBrowser{282, 82, 236, 396};
constexpr Box kModulePopup{312, 192, 176, 176};
constexpr Box kSettingsPopup{312, 168, 176, 226};

class OrvatSynthPluginEdits : public EditorOnDisplayTest
{
 protected:
  void SetUp() override
  {
    // Two presets (the second a first-generation one, imported when loaded)
    // and two scales for the browsers.
    const auto music = environment.home.path() / "Music" / "Brenlow Labs";
    testsupport::writeFile(music / "Orvat 2" / "Bright.blpreset", R"({"osc/pitch": 440, "filter/cutoff": 2000})");
    testsupport::writeFile(music / "Orvat 2" / "Vintage.blpreset", R"(<Orvat app_version="1" osc_pitch="300"/>)");
    testsupport::writeFile(music / "Scales" / "fifths.scl", "! fifths.scl\nfifths\n2\n3/2\n2/1\n");
    testsupport::writeFile(music / "Scales" / "thirds.scl", "! thirds.scl\nthirds\n2\n5/4\n2/1\n");
    // Popups that do not bounce once open: the editor is still between the
    // user's moves, so the test sees when a popup has opened.
    testsupport::writeFile(music / "Defaults" / "orvat-defaults.json", R"({"gui/animation": 1})");
  }

  void openEditor()
  {
    const clap_plugin_gui& g = gui(*plugin);
    clap_window inHost{"x11", {}};
    inHost.x11 = parent;
    ASSERT_TRUE(g.create(plugin->plugin(), "x11", false));
    ASSERT_TRUE(g.set_parent(plugin->plugin(), &inHost));
    ASSERT_TRUE(g.show(plugin->plugin()));
    ASSERT_EQ(children().size(), 1u);
    editor = children().front();
    ASSERT_TRUE(serveUntil(*h, [&] { return colours(editor) > 8u; }));
    restsIn = kWholeEditor;
  }

  void closeEditor()
  {
    gui(*plugin).destroy(plugin->plugin());
    EXPECT_TRUE(serveUntil(*h, [&] { return children().empty(); }));
    editor = 0;
  }

  // The host resizes its window and the editor in it.
  void hostResizes(std::uint32_t width, std::uint32_t height)
  {
    XResizeWindow(display, parent, width, height);
    XSync(display, False);
    ASSERT_TRUE(gui(*plugin).set_size(plugin->plugin(), width, height));
    EXPECT_TRUE(serveUntil(*h, [&] { return windowSize(editor) == Size(width, height); }));
    scale = static_cast<float>(width) / 800.0f;
  }

  int at(int position) const { return static_cast<int>(static_cast<float>(position) * scale); }

  void click(int x, int y, unsigned button = Button1)
  {
    const unsigned held = button == Button1 ? Button1Mask : Button3Mask;
    sendPointer(editor, ButtonPress, at(x), at(y), 0, button);
    sendPointer(editor, ButtonRelease, at(x), at(y), held, button);
  }

  void drag(int x0, int y0, int x1, int y1)
  {
    sendPointer(editor, ButtonPress, at(x0), at(y0), 0, Button1);
    for (int i = 1; i <= 8; ++i)
      sendPointer(editor, MotionNotify, at(x0 + (x1 - x0) * i / 8), at(y0 + (y1 - y0) * i / 8), Button1Mask, 0);
    sendPointer(editor, ButtonRelease, at(x1), at(y1), Button1Mask, Button1);
  }

  void key(KeySym symbol, unsigned state = 0) { sendKey(editor, symbol, state); }

  std::vector<char> picture(const Box& b) { return pixels(editor, at(b.x), at(b.y), at(b.width), at(b.height)); }

  // What the user does that changes the picture in the box (a popup or a
  // page opens), then waits until the box has changed and is still: the
  // popups animate in real time, so this is what tells the next click that
  // there is something to click.
  void looksAt(const Box& b, const std::function<void()>& action)
  {
    const std::vector<char> before = picture(b);
    action();
    const bool settled = stillAfter(b, &before);
    restsIn = b;
    ASSERT_TRUE(settled) << "the editor did not show what was asked for";
  }

  // Serves the host's main thread until the picture in the box has stayed
  // the same for a while (and, given a picture, differs from it).
  bool stillAfter(const Box& b, const std::vector<char>* before = nullptr)
  {
    std::vector<char> last = picture(b);
    int still = 0;
    return serveUntil(*h, [&] {
      ticks(3);
      std::vector<char> now = picture(b);
      still = now == last && (!before || now != *before) ? still + 1 : 0;
      last = std::move(now);
      return still == 2;
    });
  }

  // Serves the host's main thread until its timers have been called n times
  // (each is a 16 ms tick of the plug-in's timers and editor frame).
  void ticks(int n)
  {
    const std::uint64_t until = h->timerCalls() + static_cast<std::uint64_t>(n);
    while (h->timerCalls() < until) h->runMainThreadWork(20ms);
  }

  // The host parameter events of the flushes since `from`, one group a
  // parameter: its name, then B for a gesture begin, V for values (however
  // many) and E for a gesture end, "osc/pitch BVE"; groups joined by "; ".
  std::string gestureText(std::size_t from)
  {
    std::map<clap_id, std::string> names;
    for (const ParamInfo& info : plugin->params()) names[info.id] = info.name;
    std::string text;
    clap_id last = CLAP_INVALID_ID;
    const auto& events = h->flushEvents();
    for (std::size_t i = from; i < events.size(); ++i)
    {
      const clap_event_header& header = events[i].event.header;
      const bool value = header.type == CLAP_EVENT_PARAM_VALUE;
      const clap_id id = value ? events[i].event.param.param_id : events[i].event.gesture.param_id;
      if (id != last) text += (text.empty() ? "" : "; ") + names[id] + " ";
      last = id;
      const char mark = value ? 'V' : header.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'B' : 'E';
      if (mark != 'V' || text.back() != 'V') text += mark;
    }
    return text;
  }

  Bytes saved()
  {
    const std::optional<Bytes> state = plugin->saveState(orvathost::StreamMode::Whole);
    EXPECT_TRUE(state);
    return state.value_or(Bytes());
  }

  void run(const Step& step)
  {
    SCOPED_TRACE(step.what);
    const Bytes before = saved();
    const std::uint32_t marks = h->requests().dirtyMarks;
    const std::size_t events = h->flushEvents().size();
    step.act();
    const auto told = [&] {
      if (step.heard == Heard::Dirty) return h->requests().dirtyMarks > marks;
      return step.heard == Heard::Nothing || gestureText(events).ends_with('E');
    };
    EXPECT_TRUE(serveUntil(*h, told)) << "the host was not told";
    // Time for anything more the host would hear of the step: frames, the
    // processor's messages and flushes all come within these ticks; and the
    // editor at rest again, ready for the next step.
    ticks(10);
    EXPECT_TRUE(!editor || stillAfter(restsIn)) << "the editor does not come to rest";
    EXPECT_EQ(h->requests().dirtyMarks - marks, step.heard == Heard::Dirty ? 1u : 0u) << "mark_dirty calls";
    EXPECT_EQ(gestureText(events), step.gestures);
    const Bytes after = saved();
    if (step.loaded)
    {
      EXPECT_EQ(after, *step.loaded) << "the state is not the one loaded";
    }
    else if (step.heard == Heard::Nothing && !step.byHost)
    {
      EXPECT_EQ(after, before) << "the state changed";
    }
    else
    {
      EXPECT_NE(after, before) << "the state did not change";
    }
  }

  PluginInstance* plugin{nullptr};
  Host* h{nullptr};
  Window editor{0};
  float scale{1.0f};
  // Where the editor comes to rest after a step: all of it, or the popup the
  // step left open (the parameter popup's hold ring goes on around its
  // dial).
  Box restsIn{kWholeEditor};
};

TEST_F(OrvatSynthPluginEdits, TheHostHearsOfEveryEditOnceAndOfNothingElse)
{
  if (!openDisplay(800, 560)) GTEST_SKIP() << "no X display can be started";
  // A state of another instance, for the host to load.
  PluginInstance& other = start();
  ASSERT_TRUE(other.flush({{paramNamed(other.params(), "osc/pitch").id, nullptr, 0.3}}));
  const Bytes otherState = *other.saveState(orvathost::StreamMode::Whole);

  plugin = &start();
  h = &plugin->host();
  // The controller moves come through the host's processing, as from a
  // keyboard's knob.
  const auto moveController = [&](std::uint8_t controller) {
    processOnce(*plugin, {midi(0xB0, controller, 100)}, 256);
  };
  const auto type = [&](std::initializer_list<KeySym> keys) {
    for (const KeySym k : keys) key(k);
  };
  const auto opens = [&](const Box& b, int x, int y, unsigned button = Button1) {
    looksAt(b, [&] { click(x, y, button); });
  };
  // A popup opened by a click, and an item in it that closes it.
  const auto choose = [&](const Box& b, int openerX, int openerY, int x, int y) {
    opens(b, openerX, openerY);
    click(x, y);
    restsIn = kWholeEditor;
  };
  // The file popup's items; a confirmation page's ok is the right half of
  // its lower third.
  const auto fileItem = [&](int x, int y) { choose(kFilePopup, 578, 20, x, y); };
  const auto fileItemConfirmed = [&](int x, int y) {
    opens(kFilePopup, 578, 20);
    opens(kFilePopup, x, y);
    click(485, 320);
    restsIn = kWholeEditor;
  };
  // A page of the settings popup.
  const auto settingsPage = [&](int x, int y) {
    opens(kSettingsPopup, 610, 20);
    opens(kSettingsPopup, x, y);
  };
  // A popup's close button, at the right of its title bar.
  const auto closes = [&](const Box& b, int x, int y) {
    looksAt(b, [&] { click(x, y); });
    restsIn = kWholeEditor;
  };
  const auto pitchDial = [&] { drag(185, 470, 185, 430); };

  const Step steps[] = {
      {"the host loads a state", Heard::Nothing,
       [&] { EXPECT_TRUE(plugin->loadState(otherState, orvathost::StreamMode::Whole)); }, "", false, &otherState},
      {"the editor opens", Heard::Nothing, [&] { openEditor(); }},

      // Cords: drawn, moved, removed, and the same undone and redone.
      {"a cord drawn from the input's mod jack to the oscillator's first amount dial", Heard::Dirty,
       [&] { drag(70, 240, 30, 360); }},
      {"the cord clicked, which selects it", Heard::Nothing, [&] { click(50, 291); }},
      {"the cord's arrow dragged to the next amount dial", Heard::Dirty, [&] { drag(30, 345, 60, 358); }},
      {"the Delete key: the cord removed", Heard::Dirty, [&] { key(XK_Delete); }},
      {"Ctrl+Z: the cord back", Heard::Dirty, [&] { key(XK_z, ControlMask); }},
      {"Ctrl+Shift+Z: the cord removed again", Heard::Dirty, [&] { key(XK_z, ControlMask | ShiftMask); }},

      // A host parameter: its dial, and its gesture undone.
      {"the pitch dial dragged", Heard::Values, pitchDial, "osc/pitch BVE"},
      {"Ctrl+Z: the pitch back", Heard::Dirty, [&] { key(XK_z, ControlMask); }},

      // The parameter popup: locks, MIDI learn, the LFO, the number entry.
      {"the right button on the pitch dial: its popup", Heard::Nothing, [&] { opens(kPitchPopup, 185, 470, Button3); }},
      {"its locks page", Heard::Nothing, [&] { opens(kPitchPopup, 145, 328); }},
      {"the pitch locked", Heard::Dirty, [&] { click(182, 259); }},
      {"all locks cleared", Heard::Dirty, [&] { click(182, 329); }},
      {"back to the popup's first page", Heard::Nothing, [&] { opens(kPitchPopup, 108, 218); }},
      {"the learn page: learning starts", Heard::Nothing, [&] { opens(kPitchPopup, 225, 258); }},
      {"controller 7 moved: learned", Heard::Dirty, [&] { moveController(7); }},
      {"controller 8 moved: learned instead", Heard::Dirty, [&] { moveController(8); }},
      {"controller 7 chosen again in the source menu", Heard::Dirty, [&] { click(145, 292); }},
      {"the learn amount turned", Heard::Dirty, [&] { drag(225, 285, 225, 255); }},
      {"back", Heard::Nothing, [&] { opens(kPitchPopup, 108, 218); }},
      {"the LFO page", Heard::Nothing, [&] { opens(kPitchPopup, 145, 258); }},
      {"the LFO amount turned", Heard::Values, [&] { drag(225, 330, 225, 300); }, "osc/pitch/lfo/amount BVE"},
      {"back", Heard::Nothing, [&] { opens(kPitchPopup, 108, 218); }},
      {"the number page", Heard::Nothing, [&] { opens(kPitchPopup, 225, 328); }},
      {"300 typed and entered", Heard::Values,
       [&] {
         type({XK_3, XK_0, XK_0, XK_Return});
       },
       "osc/pitch BVE"},
      {"250 typed", Heard::Nothing,
       [&] {
         type({XK_2, XK_5, XK_0});
       }},

      // The host resizes and reopens the editor over the open popup.
      {"the host resizes the editor", Heard::Dirty, [&] { hostResizes(1000, 700); }},
      {"Return: the 250 typed before the resize entered", Heard::Values, [&] { key(XK_Return); }, "osc/pitch BVE"},
      {"260 typed", Heard::Nothing,
       [&] {
         type({XK_2, XK_6, XK_0});
       }},
      {"the host closes the editor and opens it again: the 260 entered", Heard::Values,
       [&] {
         closeEditor();
         openEditor();
       },
       "osc/pitch BVE"},
      {"the host resizes the editor back", Heard::Dirty, [&] { hostResizes(800, 560); }},

      // Presets: loaded in the browser and by the chooser's arrow (a first-
      // generation preset), reverted, saved, copied and pasted.
      {"a preset chosen in the preset browser", Heard::Dirty, [&] { choose(kPresetBrowser, 400, 20, 236, 159); }},
      {"the next preset, a first-generation one, by the arrow", Heard::Dirty, [&] { click(555, 20); }},
      {"the pitch dial dragged", Heard::Values, pitchDial, "osc/pitch BVE"},
      {"the file popup's revert, confirmed", Heard::Dirty, [&] { fileItemConfirmed(512, 312); }},
      {"revert again, with nothing to revert", Heard::Nothing, [&] { fileItemConfirmed(512, 312); }},
      {"save +1: the patch saved under the next name", Heard::Dirty, [&] { fileItem(512, 252); }},
      {"save over it, confirmed", Heard::Nothing, [&] { fileItemConfirmed(287, 252); }},
      {"copy", Heard::Nothing, [&] { fileItem(287, 312); }},
      {"the pitch dial dragged", Heard::Values, pitchDial, "osc/pitch BVE"},
      {"paste, confirmed", Heard::Dirty, [&] { fileItemConfirmed(400, 312); }},

      // Tuning: a scale file chosen, and the choice undone.
      {"a scale chosen in the scale browser", Heard::Dirty, [&] { choose(kScaleBrowser, 40, 77, 316, 117); }},
      {"Ctrl+Z: back to the scale before", Heard::Dirty, [&] { key(XK_z, ControlMask); }},

      // The module and settings popups.
      {"MTS-ESP switched on in the input popup", Heard::Dirty,
       [&] {
         opens(kModulePopup, 70, 55);
         click(360, 320);
       }},
      {"MPE chosen there", Heard::Dirty, [&] { click(360, 240); }},
      {"the popup closed", Heard::Nothing, [&] { closes(kModulePopup, 474, 204); }},
      {"the settings popup's display page", Heard::Nothing, [&] { settingsPage(400, 235); }},
      {"the dark theme", Heard::Dirty, [&] { click(440, 290); }},
      {"saved as the defaults", Heard::Nothing, [&] { click(400, 345); }},
      {"the popup closed", Heard::Nothing, [&] { closes(kSettingsPopup, 474, 180); }},
      {"the settings popup's system page", Heard::Nothing, [&] { settingsPage(400, 320); }},
      {"voice nap off", Heard::Dirty, [&] { click(400, 280); }},
      {"the popup closed", Heard::Nothing, [&] { closes(kSettingsPopup, 474, 180); }},
      {"the sequencer rate's LFO page", Heard::Nothing,
       [&] {
         opens(kSeqRatePopup, 130, 210, Button3);
         opens(kSeqRatePopup, 90, 350);
       }},
      {"its LFO amount turned", Heard::Values, [&] { drag(170, 424, 170, 394); }, "seq/rate/lfo/amount BVE"},
      {"the popup closed", Heard::Nothing, [&] { closes(kSeqRatePopup, 203, 312); }},
      {"the sequencer popup's clear all LFOs", Heard::Dirty, [&] { choose(kModulePopup, 310, 55, 400, 327); }},

      // The editor's corner dragged larger; the host accepts the size.
      {"the editor's corner dragged", Heard::Dirty, [&] { drag(796, 556, 896, 626); }},

      // The host's own doings.
      {"the host automates the pitch", Heard::Nothing,
       [&] {
         EXPECT_TRUE(plugin->flush({{paramNamed(plugin->params(), "osc/pitch").id, nullptr, 0.8}}));
       },
       "", true},
      {"a MIDI program change from the host's track", Heard::Nothing,
       [&] {
         testsupport::writeFile(
             environment.home.path() / "Music" / "Brenlow Labs" / "Orvat 2" / "MIDI Programs" / "first.blpreset",
             R"({"osc/pitch": 500})");
         processOnce(*plugin, {midi(0xC0, 0, 0)}, 256);
         ticks(5);
       },
       "", true},
      {"the host saves the state", Heard::Nothing, [&] { saved(); }},
      {"2 s of nothing", Heard::Nothing, [&] { ticks(125); }},  // 125 ticks of 16 ms
      {"the host closes the editor", Heard::Nothing, [&] { closeEditor(); }},
      {"the editor opens again", Heard::Nothing, [&] { openEditor(); }},
      {"the host loads a state while the editor is shown", Heard::Nothing,
       [&] { EXPECT_TRUE(plugin->loadState(otherState, orvathost::StreamMode::Whole)); }, "", false, &otherState},
  };
  for (const Step& step : steps)
  {
    run(step);
    if (HasFatalFailure()) return;
  }
  closeEditor();
}

// File, "save as…": the save dialog opens and the user types a name in it;
// the host closes the editor (as a DAW does when another track is chosen).
// The dialog stays open, and what the user confirms is saved: into the
// editor the host opened again, which shows the new preset's name, and with
// no editor open at all, the host hearing of the new preset either way.
TEST_F(OrvatSynthPluginEdits, ASaveDialogOutlivesTheEditorAndItsAnswerIsSaved)
{
  testsupport::FakeZenity zenity;
  if (!openDisplay(800, 560)) GTEST_SKIP() << "no X display can be started";
  plugin = &start();
  h = &plugin->host();
  const std::filesystem::path presets = environment.home.path() / "Music" / "Brenlow Labs" / "Orvat 2";
  const std::filesystem::path first = presets / "Typed While Open.blpreset";
  const std::filesystem::path second = presets / "Typed While Closed.blpreset";
  zenity.answerWhenReleased(0, first.string());
  zenity.answerWhenReleased(0, second.string());
  // The preset chooser in the header, where the current preset's name shows.
  constexpr Box kPresetName{240, 5, 320, 30};
  const auto currentPatch = [&] {
    const Bytes state = saved();
    bl::Tree<bl::Value> values;
    if (state.size() > 4) values = bl::binaryToValueTree(std::vector<std::uint8_t>(state.begin() + 4, state.end()));
    return bl::toStdString(values[bl::Path("current_patch")].getTextValue());
  };
  const auto saveAs = [&](std::size_t dialogs) {
    looksAt(kFilePopup, [&] { click(578, 20); });
    click(400, 252);
    ASSERT_TRUE(serveUntil(*h, [&] { return zenity.calls().size() == dialogs; })) << "no save dialog";
  };

  openEditor();
  const std::vector<char> unnamed = picture(kPresetName);
  saveAs(1);
  closeEditor();
  openEditor();
  EXPECT_FALSE(std::filesystem::exists(first));
  const std::uint32_t marks = h->requests().dirtyMarks;
  zenity.release();
  EXPECT_TRUE(serveUntil(*h, [&] { return std::filesystem::exists(first); })) << "not saved";
  EXPECT_TRUE(serveUntil(*h, [&] { return h->requests().dirtyMarks == marks + 1; })) << "the host was not told";
  EXPECT_EQ(currentPatch(), "Typed While Open.blpreset");
  EXPECT_TRUE(serveUntil(*h, [&] { return picture(kPresetName) != unnamed; })) << "the name does not show";
  const std::vector<char> firstName = picture(kPresetName);

  saveAs(2);
  closeEditor();
  zenity.release();
  EXPECT_TRUE(serveUntil(*h, [&] { return std::filesystem::exists(second); })) << "not saved without an editor";
  EXPECT_TRUE(serveUntil(*h, [&] { return h->requests().dirtyMarks == marks + 2; })) << "the host was not told";
  EXPECT_EQ(currentPatch(), "Typed While Closed.blpreset");
  openEditor();
  EXPECT_TRUE(serveUntil(*h, [&] { return picture(kPresetName) != firstName && picture(kPresetName) != unnamed; }))
      << "the name does not show";
  closeEditor();
}

// Escape in every popup, pressed as a user presses it over the editor: one
// page back where the popup shows a page below its first (the picture of its
// first page again), else closed (the picture of the editor without it).
TEST_F(OrvatSynthPluginEdits, EscapeGoesBackAPageOrClosesEveryPopup)
{
  if (!openDisplay(800, 560)) GTEST_SKIP() << "no X display can be started";
  plugin = &start();
  h = &plugin->host();
  constexpr Box kMessagePopup{222, 212, 356, 138};
  struct Click
  {
    int x, y;
    unsigned button;
  };
  const struct
  {
    const char* popup;
    Box box;
    Click opener;
    std::optional<Click> page;  // to a page below the first
  } cases[] = {
      {"the parameter popup", kPitchPopup, {185, 470, Button3}, std::nullopt},
      {"the parameter popup's LFO page", kPitchPopup, {185, 470, Button3}, Click{145, 258, Button1}},
      {"the parameter popup's keypad", kPitchPopup, {185, 470, Button3}, Click{225, 328, Button1}},
      {"the file popup", kFilePopup, {578, 20, Button1}, std::nullopt},
      {"the file popup's paste question", kFilePopup, {578, 20, Button1}, Click{400, 312, Button1}},
      {"the preset browser", kPresetBrowser, {400, 20, Button1}, std::nullopt},
      {"the scale browser", kScaleBrowser, {40, 77, Button1}, std::nullopt},
      {"the version note", kMessagePopup, {50, 25, Button1}, std::nullopt},
      {"the settings popup", kSettingsPopup, {610, 20, Button1}, std::nullopt},
      {"the settings' GUI page", kSettingsPopup, {610, 20, Button1}, Click{400, 235, Button1}},
      {"the settings' system page", kSettingsPopup, {610, 20, Button1}, Click{400, 320, Button1}},
      {"the input popup", kModulePopup, {70, 55, Button1}, std::nullopt},
      {"the sequencer popup", kModulePopup, {310, 55, Button1}, std::nullopt},
      {"the output popup", kModulePopup, {690, 543, Button1}, std::nullopt},
  };
  openEditor();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.popup);
    ASSERT_TRUE(stillAfter(c.box));
    const std::vector<char> without = picture(c.box);
    looksAt(c.box, [&] { click(c.opener.x, c.opener.y, c.opener.button); });
    const std::vector<char> firstPage = picture(c.box);
    if (c.page) looksAt(c.box, [&] { click(c.page->x, c.page->y, c.page->button); });
    key(XK_Escape);
    ASSERT_TRUE(stillAfter(c.box, c.page ? nullptr : &firstPage));
    EXPECT_EQ(picture(c.box), c.page ? firstPage : without);
    if (c.page)
    {
      key(XK_Escape);
      ASSERT_TRUE(stillAfter(c.box, &firstPage));
      EXPECT_EQ(picture(c.box), without);
    }
  }
  closeEditor();
}

// The keypad open, "5" held over it with the server's auto-repeat typing it
// again and again, and the pointer carried onto another window of the host
// before the key is released: the host hears nothing of that key, neither a
// repeat nor its release, which goes to the editor; the next key struck over
// the host is the host's again.
TEST_F(OrvatSynthPluginEdits, AKeyHeldOverTheKeypadStaysInTheEditorWhereverThePointerGoes)
{
  if (!openDisplay(800, 560)) GTEST_SKIP() << "no X display can be started";
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(display, "XTEST", &opcode, &firstEvent, &firstError)) GTEST_SKIP() << "the server has no XTEST";
  plugin = &start();
  h = &plugin->host();
  // Another window of the host, beside the one that holds the editor.
  const Window track = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 600, 800, 200, 0, 0, 0);
  XSelectInput(display, track, KeyPressMask | KeyReleaseMask);
  XSelectInput(display, parent, KeyPressMask | KeyReleaseMask);
  XMapWindow(display, track);
  // Keys go to the window under the pointer, as with a desktop's
  // focus-follows-mouse.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  const KeyCode five = XKeysymToKeycode(display, XK_5);
  // The host's windows' key events for "5" since the last call, "P" for a
  // press, "R" for a release.
  std::string heard;
  const auto hostHeard = [&] {
    XSync(display, False);
    XEvent e;
    while (XCheckMaskEvent(display, KeyPressMask | KeyReleaseMask, &e))
      if (e.xkey.keycode == five) heard += e.type == KeyPress ? 'P' : 'R';
    return heard;
  };
  const auto movePointer = [&](int x, int y) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
  };

  openEditor();
  looksAt(kPitchPopup, [&] { click(185, 470, Button3); });
  looksAt(kPitchPopup, [&] { click(225, 328); });
  movePointer(225, 250);
  const std::vector<char> empty = picture(kPitchPopup);
  // Held over the keypad until the server has repeated it a few times, and as
  // long again over the host's other window.
  unsigned delay = 660, interval = 40;
  XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval);
  const auto repeating = std::chrono::milliseconds(delay + 5 * interval);
  const auto holdFor = [&](std::chrono::milliseconds time) {
    const auto from = std::chrono::steady_clock::now();
    serveUntil(*h, [&] { return std::chrono::steady_clock::now() - from > time; });
  };
  ASSERT_TRUE(testsupport::fakeKey(display, five, true));
  XFlush(display);
  EXPECT_TRUE(serveUntil(*h, [&] { return picture(kPitchPopup) != empty; })) << "nothing typed";
  holdFor(repeating);
  movePointer(400, 700);
  holdFor(repeating);
  EXPECT_EQ(hostHeard(), "") << "the host heard the key while it was held";
  ASSERT_TRUE(testsupport::fakeKey(display, five, false));
  XFlush(display);
  // The editor lets go of the keyboard once it has the release: then another
  // client may take it.
  EXPECT_TRUE(serveUntil(*h, [&] {
    const bool free = XGrabKeyboard(display, track, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (free) XUngrabKeyboard(display, CurrentTime);
    return free;
  })) << "the editor keeps the keyboard";
  EXPECT_EQ(hostHeard(), "") << "the host heard the key's release";

  // "5" struck over the host is the host's.
  ASSERT_TRUE(testsupport::fakeKey(display, five, true));
  ASSERT_TRUE(testsupport::fakeKey(display, five, false));
  XFlush(display);
  EXPECT_TRUE(serveUntil(*h, [&] { return hostHeard() == "PR"; })) << heard;
  XDestroyWindow(display, track);
  closeEditor();
}
}  // namespace
}  // namespace plugintest
