/*
 * Drives the synth's main-thread message handler the way an editor or host would and checks what
 * follows: parameter values, undo steps, files on disk, and messages sent back. In the fixture
 * tests an action usually goes in through send() or setParam(), changes the main thread's values,
 * and comes back as messages collected in toView. The audio thread's copy of the values is
 * separate, so tests render a block before reading it, and call takeAudioThreadChanges() or
 * runTimers() for the opposite direction. The processor is made by the first call of rig() or
 * synth(), which makes the order of writing files and touching the synth matter. Later tests cover
 * MIDI learn and programs, host state, damaged data and two threads at work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BLClipboard.h"
#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "BLSymbol.h"
#include "BLTextUtils.h"
#include "BLTimer.h"
#include "KTFiles.h"
#include "KTProcessorUtils.h"
#include "OrvatSynth.h"
#include "ScaleText.h"
#include "SignalMeasure.h"
#include "SynthTestRig.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

namespace
{
namespace fs = std::filesystem;
using bl::Value;
using orvat::OrvatSynth;
using testsupport::SynthRig;
using Tree = bl::Tree<bl::Value>;
using Values = std::vector<std::pair<const char*, Value>>;

// The shortest render the tests use. One block of this length is enough for values set on the main
// thread to reach the audio thread's copy, so it stands between a change and a look at
// audioParams() or scale().
constexpr std::size_t kN = bl::kFramesPerVector;
// Both ends of a gesture in one message: it opens an undo step and closes it again, so a single
// send is recorded as a complete edit.
constexpr std::uint32_t kGesture = bl::kMsgGestureStart | bl::kMsgGestureEnd;

Tree tree(const Values& values)
{
  Tree t;
  // Indexing the tree makes the node for a path, so nested paths need no preparation, and a path
  // listed twice keeps its last value.
  for (const auto& [path, value] : values) t[bl::runtimePath(path)] = value;
  return t;
}

std::string bytesText(const std::vector<std::uint8_t>& bytes)
{
  // Built from the iterator range, so zero bytes inside a binary patch stay in the string. A
  // constructor taking a C string would stop at the first of them.
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A patch binary as the plug-in writes one: the binary value tree, zlib.
std::string patchBinary(const Values& values)
{
  return bytesText(bl::compressBytes(bl::valueTreeToBinary(tree(values))));
}

// Takes raw bytes in a string, the form patchBinary() returns, so the text form of a patch is
// base64(patchBinary(...)).
std::string base64(const std::string& bytes)
{
  return bl::toStdString(bl::textUtils::base64Encode(bytesOf(bytes)));
}

std::string addressOf(const bl::Message& m)
{
  return bl::toStdString(m.address.toText());
}

// Everything a processor holds that a change could touch: its values and
// its undo history.
struct Snapshot
{
  // Kept in serialised form: it is a copy that later changes of the synth do not reach, and two
  // snapshots compare byte by byte.
  std::vector<std::uint8_t> values;
  // The number of steps held, not their content. A step added after undone ones are dropped could
  // leave it the same, which is why the values are compared as well.
  std::size_t gestures;
  // An undo moves this while the number of steps stays, so the size of the history alone would
  // miss it.
  std::size_t position;

  explicit Snapshot(const OrvatSynth& synth)
      : values(bl::valueTreeToBinary(synth.params.realValues)),
        gestures(synth.undoState.history.size()),
        position(synth.undoState.position)
  {}
  // Compares the three members in turn, so equal snapshots mean the same values, as many steps and
  // the same place among them.
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// HOME at a fresh folder with a Music folder (and the presets folder) in it,
// no display, so that the clipboard is the process's own, and the shared
// timer service on a clock the test moves. The processor is made on first
// use, so a test can write files it reads when it is made.
class MainThread : public ::testing::Test
{
 protected:
  MainThread()
  {
    // The members are constructed before this body runs, so the temporary home exists and display_
    // was made while DISPLAY still had its value.
    unsetenv("DISPLAY");
    fs::create_directories(presets());
    // The clock reads now_ through this object, so it must be taken out again before the fixture
    // is gone; the destructor does that.
    timers_->setClock([this] { return now_; });
  }
  ~MainThread() override
  {
    // The processor goes first, while the clock and the home folder it works with are still there.
    rig_.reset();
    // The timer service is shared and may outlive the fixture. An empty function removes the
    // lambda that would otherwise read now_ of a destroyed object.
    timers_->setClock({});
  }

  fs::path makerFolder() const { return home_.path() / "Music" / "Brenlow Labs"; }
  fs::path presets() const { return makerFolder() / "Orvat 2"; }
  fs::path scales() const { return makerFolder() / "Scales"; }
  fs::path defaultsFile() const { return makerFolder() / "Defaults" / "orvat-defaults.json"; }

  // Returns the same rig until a test calls rig_.reset(). The next call then makes a new processor
  // on the same home folder, which is how a test plays the part of a later instance.
  SynthRig& rig()
  {
    if (!rig_)
    {
      // Not settled: most tests render nothing, the others render what they
      // need.
      rig_.emplace(48000.0, testsupport::noMTSLibrary(), false);
      // Connected after construction, so messages sent while the processor is being made do not
      // appear in toView.
      rig_->synth.sendToView = [this](bl::Message m) { toView.push_back(m); };
    }
    return *rig_;
  }
  OrvatSynth& synth() { return rig().synth; }

  // Calls the handler directly on the calling thread, so its effects on the main thread's values
  // can be checked as soon as this returns. Flags of 0 mean a message that is neither part of a
  // gesture's ends nor marked as coming from the controller.
  void send(const std::string& address, const Value& value = Value(), std::uint32_t flags = 0)
  {
    synth().onMessage(bl::Message(bl::runtimePath(address.c_str()), value, flags));
  }
  // A one-message gesture, as a click or the preset browser sends.
  void setParam(const std::string& path, const Value& value) { send("set_param/" + path, value, kGesture); }

  // Reads the main thread's values. What plays is read from audioParams() instead, and the two may
  // differ until a render or a take-over brings them together.
  float get(const char* path) { return synth().params.getRealFloatValueAtPath(bl::runtimePath(path)); }
  std::string text(const char* path)
  {
    return bl::toStdString(synth().params.getRealValueAtPath(bl::runtimePath(path)).getTextValue());
  }
  // The default is stored normalised and converted here by the parameter's own mapping, so the
  // expected number has the same rounding as a value the synth sets, and exact comparison works.
  float defaultOf(const char* path)
  {
    const bl::Path p = bl::runtimePath(path);
    return synth()
        .params.convertNormalizedToRealValue(p, bl::getNormalizedDefaultValue(synth().params, p))
        .getFloatValue();
  }

  // The name is used as it stands, with no extension added. A test can therefore write "Bass/Deep
  // 3.blpreset", or a plain file "Blocked" where a folder would be needed.
  void writePreset(const std::string& name, const std::string& bytes) const
  {
    testsupport::writeFile(presets() / name, bytes);
  }

  // The "do" messages sent to the editor since the last call, in order.
  std::vector<bl::Message> takeVerbs()
  {
    std::vector<bl::Message> verbs;
    for (const bl::Message& m : toView)
      if (addressOf(m).starts_with("do/")) verbs.push_back(m);
    // Drops the value messages too, not just the verbs returned. A test that wants to count or
    // inspect "set_param" messages must do so before this call.
    toView.clear();
    return verbs;
  }
  std::vector<std::string> takeVerbAddresses()
  {
    std::vector<std::string> addresses;
    for (const bl::Message& m : takeVerbs()) addresses.push_back(addressOf(m));
    return addresses;
  }

  // Past the 20 ms of the MIDI program timer.
  void runTimers()
  {
    // One step of 16 ms falls short of the timer's 20 ms; two make 32 ms, which passes it.
    for (int i = 0; i < 2; ++i)
    {
      // The clock has to move before the tick, since the service asks it for the time during
      // tick().
      now_ += std::chrono::milliseconds(16);
      timers_->tick();
    }
  }

  // Declared first, so it is destroyed last and the folder outlasts the members that use it.
  testsupport::TemporaryHome home_;
  testsupport::SavedVariable display_{"DISPLAY"};
  bl::SharedResourcePointer<bl::Timers> timers_;
  // Starts at its zero value and moves just in runTimers(), so timers stand still between those
  // calls however long a test takes.
  bl::Timers::TimePoint now_{};
  std::optional<SynthRig> rig_;
  // What the processor sent to the editor, values and verbs alike, in order of sending. It grows
  // until takeVerbs() or the test empties it.
  std::vector<bl::Message> toView;
};

using Strings = std::vector<std::string>;
}  // namespace

// ------------------------------------------------------------------ names

TEST(OrvatSynthPresetNames, FileNamesConfinementAndWhenAMessageLoads)
{
  struct FileName
  {
    const char* name;
    const char* file;
  };
  // The extension is added unless the name ends in exactly ".blpreset": upper case does not count,
  // nor does the extension in a folder's name or in the middle of a file name. An empty name gives
  // just the extension.
  const FileName fileNames[] = {
      {"a", "a.blpreset"},
      {"a.blpreset", "a.blpreset"},
      {"a.BLPRESET", "a.BLPRESET.blpreset"},
      {"dir.blpreset/x", "dir.blpreset/x.blpreset"},
      {"Bass 3.blpreset.txt", "Bass 3.blpreset.txt.blpreset"},
      {"", ".blpreset"},
  };
  for (const FileName& c : fileNames) EXPECT_EQ(orvat::presetFileName(c.name), c.file) << c.name;

  struct Confined
  {
    // A std::string because of the row with a zero byte. Passed as a plain literal, "a\0b" would
    // end after the "a" and be accepted as a one-element path.
    std::string name;
    int elements;  // 0: refused
  };
  // A name must be a relative path of 1 to 15 elements, none of them empty, "." or "..". Dots
  // inside a longer element are fine, as in "..a/b..". Fifteen elements pass and sixteen are
  // refused, whatever they are called.
  const Confined confined[] = {
      {"Bass/Deep 1.blpreset", 2},
      {"MIDI Programs/a/b", 3},
      {"..a/b..", 2},
      {"", 0},
      {"/etc/passwd", 0},
      {"../x", 0},
      {"a/../../x", 0},
      {"./x", 0},
      {"a//b", 0},
      {"a/", 0},
      {std::string("a\0b", 3), 0},
      {"1/2/3/4/5/6/7/8/9/10/11/12/13/14/15", 15},
      {"1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16", 0},
  };
  // A refused name gives an empty path, so size 0 is the sign of refusal.
  for (const Confined& c : confined)
    EXPECT_EQ(orvat::confinedRelativePath(c.name).getSize(), static_cast<std::size_t>(c.elements)) << c.name;

  struct Loads
  {
    const char* name;
    const char* current;
    std::uint32_t flags;
    bool loads;
  };
  // The requested name gets its extension before it is compared, so "A" means the current
  // "A.blpreset". The same preset is loaded again just when both gesture flags are set, one of
  // them being too little; a different name loads even without flags. The comparison respects
  // case, and an empty name loads nothing.
  const Loads loads[] = {
      {"A", "A.blpreset", kGesture, true},  // the browser reloads the current preset
      {"A", "A.blpreset", 0, false},
      {"A", "A.blpreset", bl::kMsgFromController, false},
      {"A", "A.blpreset", bl::kMsgGestureStart, false},
      {"B", "A.blpreset", 0, true},
      {"a", "A.blpreset", 0, true},
      {"", "A.blpreset", kGesture, false},
      {"", "", 0, false},
  };
  for (const Loads& c : loads)
    EXPECT_EQ(orvat::presetMessageLoads(c.name, c.current, c.flags), c.loads) << c.name << " " << c.flags;
}

// ------------------------------------------------------------------ presets

TEST_F(MainThread, SaveAsIntoASubfolderRevertSaveVersionAndSaveOver)
{
  setParam("osc/pitch", Value(300.0f));
  // Drops what the edit sent, so the next list holds the messages of the save alone.
  takeVerbs();
  send("do/save_as", Value("Bass/Deep 1"));
  EXPECT_TRUE(fs::is_regular_file(presets() / "Bass" / "Deep 1.blpreset"));
  // The name is kept as it was asked for, while the file on disk gets the extension.
  EXPECT_EQ(text("current_patch"), "Bass/Deep 1");
  ASSERT_EQ(takeVerbAddresses(), (Strings{"do/history_mark", "do/update_collection"}));
  // The one step is the pitch edit. Saving marks the step where the history stands and adds none
  // of its own.
  ASSERT_EQ(synth().undoState.position, 1u);
  EXPECT_TRUE(synth().undoState.history[0].saveMark);

  setParam("osc/pitch", Value(400.0f));
  // Lowered first, so that finding it raised below shows that the revert raised it.
  synth().clearVoicesRequested = false;
  send("do/revert_to_saved");
  // 400 was never saved, so the value comes from the file, which holds 300.
  EXPECT_EQ(get("osc/pitch"), 300.0f);
  EXPECT_EQ(text("current_patch"), "Bass/Deep 1");
  EXPECT_TRUE(synth().clearVoicesRequested.exchange(false));

  send("do/save_version");
  // The 1 at the end of "Deep 1" is counted up to 2 and the file goes into the same subfolder.
  EXPECT_TRUE(fs::is_regular_file(presets() / "Bass" / "Deep 2.blpreset"));
  EXPECT_EQ(text("current_patch"), "Bass/Deep 2.blpreset");
  // Names that exist are skipped; the number that ends the name counts.
  writePreset("Bass/Deep 3.blpreset", "taken");
  send("do/save_version");
  EXPECT_EQ(text("current_patch"), "Bass/Deep 4.blpreset");
  // The file in the way still has its content: "Deep 3" was passed over, not written over.
  EXPECT_EQ(testsupport::readFile(presets() / "Bass" / "Deep 3.blpreset"), "taken");

  setParam("osc/pitch", Value(410.0f));
  takeVerbs();
  send("do/save_over");
  // Saving over keeps the name but still marks the history and tells the editor to update its
  // collection.
  EXPECT_EQ(takeVerbAddresses(), (Strings{"do/history_mark", "do/update_collection"}));
  EXPECT_EQ(text("current_patch"), "Bass/Deep 4.blpreset");
  Tree saved;
  // Decodes into a tree of its own, so the file can be inspected without loading it into the
  // synth.
  ASSERT_TRUE(synth().decodePatch(bytesOf(testsupport::readFile(presets() / "Bass" / "Deep 4.blpreset")), saved));
  EXPECT_EQ(saved["osc/pitch"].getFloatValue(), 410.0f);
  // The saved patch holds the patch parameters only.
  EXPECT_FALSE(saved["current_patch"]);
  EXPECT_FALSE(saved["view_size"]);
  // The test did not set a scale, but the file names one all the same: a saved patch is not just a
  // list of changes.
  EXPECT_TRUE(saved["scale_file"]);

  // A revert of a file that has gone still clears the voices.
  fs::remove(presets() / "Bass" / "Deep 4.blpreset");
  // 420 is in none of the saved files, so finding it afterwards shows that nothing was loaded.
  setParam("osc/pitch", Value(420.0f));
  send("do/revert_to_saved");
  EXPECT_EQ(get("osc/pitch"), 420.0f);
  EXPECT_TRUE(synth().clearVoicesRequested.exchange(false));
}

// The save dialog's answer, an absolute path, whether or not an editor is
// open: inside the presets folder it is saved as a preset and becomes the
// current one; elsewhere the patch data is written there and the current
// preset stays; a write that fails and a path deeper than a text path holds
// are told, and leave nothing behind.
TEST_F(MainThread, TheSaveDialogsChoiceIsSavedWhereItPoints)
{
  // Goes straight to the parameter. A "current_patch" message would be handled as a request to
  // load a preset, and no such file exists here.
  synth().setParameter(bl::runtimePath("current_patch"), Value("Mine.blpreset"));
  setParam("osc/pitch", Value(300.0f));
  // An ordinary file. A path that goes through it as if it were a folder cannot be created, which
  // gives the failed write below.
  const fs::path blocker = home_.path() / "afile";
  testsupport::writeFile(blocker, "x");
  std::string deep = presets().string();
  // Adds 15 folders, d0 to d14. With the file name that makes 16 elements below the presets
  // folder, one more than the 15 a confined path may have.
  for (int i = 0; i < 15; ++i) deep += "/d" + std::to_string(i);
  const std::string below = (blocker / "mine.blpreset").string();
  struct Case
  {
    std::string chosen;
    const char* written;  // the file written, below the home folder; null: none
    Strings verbs;
    std::string failure;  // the text of "do/save_failed"
  };
  // The first choice lies in the presets folder and gets the extension and the verbs of a save.
  // The second is written exactly where it points, with missing folders made and no message. The
  // last two each send one failure, the too deep path with its reason after the path.
  const Case cases[] = {
      {(presets() / "sub" / "Pad").string(),
       "Music/Brenlow Labs/Orvat 2/sub/Pad.blpreset",
       {"do/history_mark", "do/update_collection"},
       ""},
      {(home_.path() / "elsewhere" / "deeper" / "mine.blpreset").string(), "elsewhere/deeper/mine.blpreset", {}, ""},
      {below, nullptr, {"do/save_failed"}, below},
      {deep + "/p.blpreset", nullptr, {"do/save_failed"}, deep + "/p.blpreset: the path has too many folders"},
  };
  // The order of the rows counts: the first makes "sub/Pad" the current preset, and the later ones
  // are checked to leave it so.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.chosen);
    takeVerbs();
    send("do/save_as_path", Value(c.chosen.c_str()));
    // Taken as whole messages, because a failure's text is checked as well as its address.
    const std::vector<bl::Message> verbs = takeVerbs();
    Strings addresses;
    for (const bl::Message& m : verbs) addresses.push_back(addressOf(m));
    EXPECT_EQ(addresses, c.verbs);
    // The preset saved in the first case stays the current one.
    EXPECT_EQ(text("current_patch"), "sub/Pad");
    if (c.written)
    {
      // Nothing changes the patch between the save and this line, so the file must equal a fresh
      // encoding of the synth's state, byte for byte.
      EXPECT_EQ(testsupport::readFile(home_.path() / c.written), bytesText(bl::getPatchAsBinary(synth())));
    }
    else
    {
      EXPECT_FALSE(fs::exists(c.chosen));
      ASSERT_EQ(verbs.size(), 1u);
      EXPECT_EQ(bl::toStdString(verbs[0].value.getTextValue()), c.failure);
    }
  }
  // The deep path was refused before its first folder was made.
  EXPECT_FALSE(fs::exists(presets() / "d0"));

  // Without a Music folder a text path can hold (a home too deep) there is
  // no presets folder: the file is written where it was chosen, never taken
  // for a preset name relative to nothing.
  const fs::path chosen = home_.path() / "out" / "p.blpreset";
  testsupport::SavedVariable home("HOME");
  std::string deepHome;
  // Sixteen elements, h0 to h15, so HOME alone is longer than a text path can be. The chosen path
  // was built before from the real temporary folder and can still be written.
  for (int i = 0; i < 16; ++i) deepHome += "/h" + std::to_string(i);
  setenv("HOME", deepHome.c_str(), 1);
  send("do/save_as_path", Value(chosen.string().c_str()));
  EXPECT_TRUE(fs::is_regular_file(chosen));
  EXPECT_EQ(text("current_patch"), "sub/Pad");
}

TEST_F(MainThread, SaveVersionOfAnEmptyNameNumbersFromPreset)
{
  synth().setParameter(bl::runtimePath("current_patch"), Value(""));
  // An empty name is treated as "preset" without a number, so the first candidate is preset1. As
  // it is taken, the save goes to preset2.
  writePreset("preset1.blpreset", "taken");
  send("do/save_version");
  EXPECT_EQ(text("current_patch"), "preset2.blpreset");
  EXPECT_TRUE(fs::is_regular_file(presets() / "preset2.blpreset"));
}

TEST_F(MainThread, FailedSavesAreReportedAndNotMarkedSaved)
{
  writePreset("Blocked", "a file where a folder would be");
  // Takes each number that the search starting from "v" tries, from 1 to 100, so it has to give
  // up.
  for (int n = 1; n <= 100; ++n) writePreset("v" + std::to_string(n) + ".blpreset", "taken");
  struct Case
  {
    const char* currentPatch;
    const char* verb;
    const char* name;  // for "save_as"
  };
  // Three kinds of failure: names that are empty or leave the presets folder, a folder that cannot
  // be made because "Blocked" is a file, and no free version number. For "save_as" the report
  // carries the name asked for, for the others the current preset's name.
  const Case cases[] = {
      {"Mine", "save_as", ""},
      {"Mine", "save_as", "../escape"},
      {"Mine", "save_as", "../../../escape"},
      {"Mine", "save_as", "/tmp/escape"},
      {"Mine", "save_as", "a//b"},
      {"Mine", "save_as", "Blocked/x"},
      {"", "save_over", nullptr},
      {"../escape", "save_over", nullptr},
      {"Blocked/x", "save_over", nullptr},
      {"../escape", "save_version", nullptr},
      {"v", "save_version", nullptr},  // v1 to v100 exist
  };
  float pitch = 300.0f;
  for (const Case& c : cases)
  {
    synth().setParameter(bl::runtimePath("current_patch"), Value(c.currentPatch));
    // A new pitch for each row, 301, 302 and so on, leaves an unsaved step at the end of the
    // history. The check for a missing save mark below looks at that step.
    setParam("osc/pitch", Value(pitch += 1.0f));
    takeVerbs();
    send(std::string("do/") + c.verb, c.name ? Value(c.name) : Value());
    const std::vector<bl::Message> verbs = takeVerbs();
    // Stops the test here if the count is wrong, since the next lines read verbs[0].
    ASSERT_EQ(verbs.size(), 1u) << c.verb << " " << (c.name ? c.name : c.currentPatch);
    EXPECT_EQ(addressOf(verbs[0]), "do/save_failed");
    EXPECT_EQ(bl::toStdString(verbs[0].value.getTextValue()), c.name ? c.name : c.currentPatch);
    EXPECT_EQ(verbs[0].flags, bl::kMsgFromController);
    EXPECT_FALSE(synth().undoState.history.back().saveMark);
    EXPECT_EQ(text("current_patch"), c.currentPatch);
  }
  // These are the places the names point at from the presets folder: one level up is the maker's
  // folder, three levels up is the home folder.
  EXPECT_FALSE(fs::exists(makerFolder() / "escape.blpreset"));
  EXPECT_FALSE(fs::exists(home_.path() / "escape.blpreset"));
  // The search ends at 100 and does not go on to the next free number.
  EXPECT_FALSE(fs::exists(presets() / "v101.blpreset"));
}

// A new account, or settings that name a Music folder never made: every
// save makes the folders it needs and is marked saved.
TEST_F(MainThread, SavesMakeAMissingMusicFolder)
{
  struct Case
  {
    const char* verb;
    const char* value;  // for "save_as"
    const char* written;
  };
  // The paths are relative to the Music folder, which differs between the two rounds. "Mine" has
  // no number at its end, so its first version is "Mine1".
  const Case cases[] = {
      {"save_as", "Bass/Deep", "Brenlow Labs/Orvat 2/Bass/Deep.blpreset"},
      {"save_over", nullptr, "Brenlow Labs/Orvat 2/Mine.blpreset"},
      {"save_version", nullptr, "Brenlow Labs/Orvat 2/Mine1.blpreset"},
      {"save_gui_defaults", nullptr, "Brenlow Labs/Defaults/orvat-defaults.json"},
  };
  const fs::path userDirs = home_.path() / ".config" / "user-dirs.dirs";
  // The first round uses the default folder, the second one named in the user's settings. The
  // processor exists already by then, so the second round also shows that the setting is looked up
  // again after construction.
  for (const char* music : {"Music", "Sound/Music"})
  {
    if (std::string(music) != "Music") testsupport::writeFile(userDirs, "XDG_MUSIC_DIR=\"$HOME/Sound/Music\"\n");
    for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(music) + " " + c.verb);
      // Both possible folders go before each row, including the presets folder the fixture made,
      // so no save finds what an earlier one created.
      fs::remove_all(home_.path() / "Music");
      fs::remove_all(home_.path() / "Sound");
      // Set again for each row, because "save_as" and "save_version" change the current name and
      // would change the next expected file.
      synth().setParameter(bl::runtimePath("current_patch"), Value("Mine.blpreset"));
      setParam("osc/pitch", Value(300.0f));
      takeVerbs();
      send(std::string("do/") + c.verb, c.value ? Value(c.value) : Value());
      EXPECT_TRUE(fs::is_regular_file(home_.path() / music / c.written));
      for (const std::string& verb : takeVerbAddresses()) EXPECT_NE(verb, "do/save_failed");
      // Saving the GUI defaults does not save the patch, so it is left out of the check for a save
      // mark.
      if (std::string(c.verb) != "save_gui_defaults")
      {
        EXPECT_TRUE(synth().undoState.history.back().saveMark);
      }
    }
  }
}

TEST_F(MainThread, ALoadIsOneUndoStepThatKeepsLockedParameters)
{
  // The lock of a sub-parameter goes to its base parameter.
  send("do/set_lock/osc/pitch/lfo/rate", Value(1));
  EXPECT_EQ(get("osc/pitch/lock"), 1.0f);
  // The editor is told of the lock under the base parameter's address, whatever sub-parameter the
  // verb named.
  ASSERT_EQ(toView.size(), 1u);
  EXPECT_EQ(addressOf(toView[0]), "set_param/osc/pitch/lock");
  EXPECT_EQ(toView[0].flags, bl::kMsgFromController);
  setParam("osc/pitch", Value(330.0f));
  setParam("filter/q", Value(0.7f));
  // Holds a value for the locked pitch, which must be ignored, and none for filter/q, which must
  // go back to its default.
  writePreset(
      "Keys/Warm.blpreset",
      patchBinary({{"osc/pitch", Value(500.0f)}, {"filter/cutoff", Value(1000.0f)}, {"osc/timbre", Value(0.25f)}}));
  takeVerbs();

  setParam("current_patch", Value("Keys/Warm"));
  EXPECT_EQ(get("osc/pitch"), 330.0f);
  EXPECT_EQ(get("filter/cutoff"), 1000.0f);
  EXPECT_EQ(get("osc/timbre"), 0.25f);
  EXPECT_EQ(get("filter/q"), defaultOf("filter/q"));  // not in the preset
  EXPECT_EQ(text("current_patch"), "Keys/Warm");      // as requested, without the extension
  // Counted first, since takeVerbs() on the next line empties toView.
  const std::size_t valuesSent = toView.size();
  const std::vector<bl::Message> verbs = takeVerbs();
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(addressOf(verbs[0]), "do/history_push");
  EXPECT_EQ(verbs[0].value.getFloatVector(), (std::vector<float>{1.0f, 3.0f, 0.0f}));  // saved; 3 steps, none to redo
  EXPECT_EQ(addressOf(verbs[1]), "do/update_host_params");
  EXPECT_GT(valuesSent, 800u);  // every parameter
  // The load reached the main thread's values at once; this block carries them to the audio
  // thread's copy.
  rig().render(kN);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("filter/cutoff")), 1000.0f);

  send("do/undo_gesture");
  // The test did not touch the cutoff before the load, so undoing the load returns it to its
  // default, while filter/q below returns to the edited 0.7.
  EXPECT_EQ(get("filter/cutoff"), defaultOf("filter/cutoff"));
  EXPECT_EQ(get("filter/q"), 0.7f);
  EXPECT_EQ(get("osc/timbre"), defaultOf("osc/timbre"));
  // The preset's name belongs to the undo step, so it goes back together with the values.
  EXPECT_EQ(text("current_patch"), "Orvat default.blpreset");
  EXPECT_EQ(takeVerbAddresses(), (Strings{"do/history_pop", "do/update_host_params"}));
  rig().render(kN);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("filter/q")), 0.7f);

  send("do/redo_gesture");
  EXPECT_EQ(get("filter/cutoff"), 1000.0f);
  EXPECT_EQ(text("current_patch"), "Keys/Warm");
  EXPECT_EQ(takeVerbAddresses(), (Strings{"do/history_redo", "do/update_host_params"}));
  // Nothing is left to redo. The line before emptied toView, so anything in it now would come from
  // this call.
  send("do/redo_gesture");
  EXPECT_TRUE(toView.empty());
}

TEST_F(MainThread, CurrentPatchMessagesLoadByNameAndFlags)
{
  writePreset("A.blpreset", patchBinary({{"osc/pitch", Value(300.0f)}}));
  writePreset("B.blpreset", patchBinary({{"osc/pitch", Value(400.0f)}}));
  synth().setParameter(bl::runtimePath("current_patch"), Value("A.blpreset"));
  struct Case
  {
    Value name;
    std::uint32_t flags;
    float pitch;  // 111 when nothing was loaded
  };
  // A name with the same meaning as the current one needs a full gesture to load, and a different
  // name does not. The last row would lead back to an existing B.blpreset, but goes through "..",
  // so it is refused and not resolved.
  const Case cases[] = {
      {Value("A"), 0, 111.0f},
      {Value("A"), kGesture, 300.0f},
      {Value("B"), 0, 400.0f},
      {Value("B.blpreset"), bl::kMsgFromController, 400.0f},
      {Value(""), kGesture, 111.0f},
      {Value(), kGesture, 111.0f},
      {Value("Missing"), kGesture, 111.0f},
      {Value("../Orvat 2/B"), kGesture, 111.0f},
  };
  for (const Case& c : cases)
  {
    synth().setParameter(bl::runtimePath("current_patch"), Value("A.blpreset"));
    // 111 is in neither preset, so the pitch afterwards tells which of them was loaded, or that
    // none was.
    synth().setParameter(bl::runtimePath("osc/pitch"), Value(111.0f));
    send("set_param/current_patch", c.name, c.flags);
    EXPECT_EQ(get("osc/pitch"), c.pitch) << bl::toStdString(c.name.getTextValue()) << " " << c.flags;
  }
}

TEST_F(MainThread, EveryAcceptedEncodingDecodes)
{
  const std::string binary = patchBinary({{"osc/pitch", Value(345.0f)}});
  struct Case
  {
    const char* what;
    std::string bytes;
  };
  // Base64, JSON and XML may follow white space. Text ends at its first zero byte, so the "tail"
  // after it is not read as base64. The first-generation forms write the pitch as "osc_pitch", and
  // it must arrive as "osc/pitch".
  const Case cases[] = {
      {"patch binary", binary},
      {"base64", base64(binary)},
      {"base64 after a line feed", "\n" + base64(binary)},
      {"base64 between white space", " \t\r\n" + base64(binary) + "\n"},
      {"base64 ending at a zero byte", base64(binary) + std::string(1, '\0') + "tail"},
      {"JSON", R"({"osc/pitch": 345})"},
      {"nested JSON", "\r\n{\"osc\": {\"pitch\": 345}}"},
      {"first-generation JSON", R"({"app_version": 1, "osc_pitch": 345, "patcher_matrix": {"data": [0]}})"},
      {"first-generation XML", "\n\n  <Orvat pluginVersion=\"66304\" osc_pitch=\"345\"/>"},
  };
  for (const Case& c : cases)
  {
    // Put back to 111 for each form, so that 345 cannot be left over from the form before.
    synth().setParameter(bl::runtimePath("osc/pitch"), Value(111.0f));
    EXPECT_TRUE(synth().loadPatchData("x", bytesOf(c.bytes), true)) << c.what;
    EXPECT_EQ(get("osc/pitch"), 345.0f) << c.what;
  }
}

TEST_F(MainThread, DataThatDoesNotDecodeChangesNothing)
{
  const std::string binary = patchBinary({{"osc/pitch", Value(345.0f)}, {"filter/cutoff", Value(900.0f)}});
  std::string corrupted = binary;
  // XOR with a value other than zero is certain to change the byte. The length stays the same, so
  // this damage differs from the truncated row's.
  corrupted[corrupted.size() / 2] = static_cast<char>(corrupted[corrupted.size() / 2] ^ 0x5A);
  struct Case
  {
    const char* what;
    std::string bytes;
  };
  // Some rows are near misses of accepted forms. White space may stand before base64 but not
  // before a binary. A zero byte ends the text, so as the first byte it leaves nothing to decode.
  // JSON that parses but holds no usable value counts as not decoded.
  const Case cases[] = {
      {"nothing", ""},
      {"white space", " \t\r\n\n"},
      {"an empty object", "{}"},
      {"broken JSON", "{\"osc/pitch\": "},
      {"JSON without values", R"({"osc/pitch": true, "a": null, "b": {}})"},
      {"a JSON array", "[1, 2]"},
      {"text", "hello there"},
      {"a truncated binary", binary.substr(0, binary.size() / 2)},
      {"a corrupted binary", corrupted},
      {"a binary after white space", "\n" + binary},
      {"truncated base64", base64(binary).substr(0, 20)},
      {"base64 of text", base64("not a patch at all")},
      {"another root element", "<Orvat2 osc_pitch=\"1\"/>"},
      {"a zero byte first", std::string(1, '\0') + base64(binary)},
  };
  // Gives the synth a value that is not a default and one undo step, so that a failed load that
  // reset the values or the history would show.
  setParam("osc/pitch", Value(123.0f));
  takeVerbs();
  for (const Case& c : cases)
  {
    const Snapshot before(synth());
    EXPECT_FALSE(synth().loadPatchData("x", bytesOf(c.bytes), true)) << c.what;
    EXPECT_TRUE(Snapshot(synth()) == before) << c.what;
    EXPECT_TRUE(toView.empty()) << c.what;
  }
  // Files: missing, too large, and a name that could leave the folder.
  writePreset("huge.blpreset", std::string((std::size_t(8) << 20) + 1, 'A'));
  // A good patch, so what keeps it from loading is its place outside the presets folder and not
  // its content.
  testsupport::writeFile(makerFolder() / "outside.blpreset", binary);
  // "huge" is one byte over 8 MiB: 8 * 1048576 + 1 = 8388609 bytes.
  for (const char* name : {"missing", "huge", "../outside", "/outside"})
  {
    const Snapshot before(synth());
    EXPECT_FALSE(synth().loadPatch(name, true)) << name;
    EXPECT_TRUE(Snapshot(synth()) == before) << name;
  }
}

// A name read from the data whose symbol hash another text already holds
// makes the data unreadable, in every form.
TEST_F(MainThread, ASymbolHashCollisionInTheDataChangesNothing)
{
  const char* forged = "forged text of another name";
  // Puts another text under the hash of each name before any data uses it. Each form has its own
  // name, so each reader meets its own collision.
  for (const char* victim : {"collision_victim_xml", "collision_victim_orvat1", "collision_victim_patch"})
    bl::theSymbolTable().registerText(bl::hashBytes(victim, std::strlen(victim)), forged, std::strlen(forged));
  // Each text also has a good pitch of 345. A reader that merely skipped the colliding name would
  // load that, and the snapshots would differ.
  const std::string cases[] = {
      "<Orvat osc_pitch=\"345\" collision_victim_xml=\"1\"/>",
      R"({"app_version": 1, "osc_pitch": 345, "collision_victim_orvat1": 1, "patcher_matrix": {"data": [0]}})",
      R"({"osc/pitch": 345, "collision_victim_patch": 1})",
  };
  for (const std::string& data : cases)
  {
    const Snapshot before(synth());
    EXPECT_FALSE(synth().loadPatchData("x", bytesOf(data), true)) << data;
    EXPECT_TRUE(Snapshot(synth()) == before) << data;
  }
}

// Only the patch parameters are read from a preset, each only with a value
// of its own kind; a retired noise shape becomes the noise switch.
TEST_F(MainThread, PresetDataSetsOnlyPatchParametersOfTheirOwnKind)
{
  fs::create_directories(scales());
  testsupport::writeFile(scales() / "19-equal.scl", testsupport::equalScale(19, "19-equal.scl"));
  // A mix of values to take and to ignore. The pitch, the scale file and the LFO shape count. The
  // lock, learn, view and GUI values are not part of a patch, the text and the lists are of the
  // wrong kind for their parameters, and 1e39 is beyond the largest float, about 3.4e38.
  const char* json = R"({
    "osc/pitch": 300, "osc/timbre": "loud", "current_patch": "../evil", "scale_file": "19-equal.scl",
    "osc/pitch/lock": 1, "filter/cutoff/learn/source": 7, "osc/index/learn/input": 1,
    "view_size": [10, 10], "gui/theme": 1, "no/such/param": 3, "patcher_matrix": "!BLOB!AAAA",
    "seq/steps": 1e39, "lfo/shape": 4, "osc/index": [1, 2]
  })";
  // The load succeeds because some of the values can be used; the others are dropped one by one
  // and do not spoil it.
  ASSERT_TRUE(synth().loadPatchData("Loaded", bytesOf(json), true));
  EXPECT_EQ(get("osc/pitch"), 300.0f);
  EXPECT_EQ(text("scale_file"), "19-equal.scl");
  // The name is the one passed to the load, not the one written in the data.
  EXPECT_EQ(text("current_patch"), "Loaded");
  // Shape 4 is not stored: the shape becomes 0 and the noise switch on the next line becomes 1.
  EXPECT_EQ(get("lfo/shape"), 0.0f);
  EXPECT_EQ(get("lfo/noise"), 1.0f);
  for (const char* path : {"osc/timbre", "osc/pitch/lock", "filter/cutoff/learn/source", "osc/index/learn/input",
                           "gui/theme", "seq/steps", "osc/index"})
    EXPECT_EQ(get(path), defaultOf(path)) << path;
  EXPECT_EQ(synth().params.getRealValueAtPath(bl::runtimePath("view_size")), Value({800.0f, 560.0f}));
  EXPECT_EQ(synth().params.getRealValueAtPath(bl::runtimePath("patcher_matrix")).size(), 512u);
  // An unknown name must not leave a node behind in the value tree, where it could be saved again
  // later.
  EXPECT_EQ(synth().params.realValues.getNode(bl::runtimePath("no/such/param")), nullptr);
  // The scale the preset names is in use from the next block: 19 keys up is
  // one octave.
  rig().render(kN);
  // Pitches are in octaves, so 19 steps of the 19-note scale make 1.0. In the 12-note default the
  // same 19 keys would span 19 / 12, about 1.58.
  EXPECT_NEAR(synth().scale().pitches[69 + 19] - synth().scale().pitches[69], 1.0, 1e-9);
}

TEST_F(MainThread, PasteSetsThePatchAsOneUnsavedStepAndKeepsTheName)
{
  send("do/set_lock/osc/pitch", Value(1.0f));
  setParam("osc/pitch", Value(250.0f));
  setParam("filter/q", Value(0.7f));
  synth().setParameter(bl::runtimePath("current_patch"), Value("Mine"));
  const std::size_t steps = synth().undoState.history.size();
  takeVerbs();

  // Without a display this stays within the process, so the test neither reads nor changes the
  // user's clipboard. The leading line feed is skipped as in a file.
  bl::setClipboardText("\n" + base64(patchBinary({{"osc/pitch", Value(500.0f)}, {"osc/timbre", Value(0.5f)}})));
  send("do/paste_from_clipboard");
  EXPECT_EQ(get("osc/pitch"), 250.0f);
  EXPECT_EQ(get("osc/timbre"), 0.5f);
  // A paste replaces the whole patch: a parameter missing from the data goes to its default, and
  // just the locked pitch keeps its edit.
  EXPECT_EQ(get("filter/q"), defaultOf("filter/q"));
  EXPECT_EQ(text("current_patch"), "Mine");
  ASSERT_EQ(synth().undoState.history.size(), steps + 1);
  // A paste matches no file, so unlike a loaded preset its step has no save mark.
  EXPECT_FALSE(synth().undoState.history.back().saveMark);
  EXPECT_EQ(takeVerbAddresses(), (Strings{"do/history_push", "do/update_host_params"}));

  // Text that is no patch, and an empty clipboard, both leave values, history and editor alone.
  for (const char* clipboard : {"not a patch", ""})
  {
    bl::setClipboardText(clipboard);
    const Snapshot before(synth());
    send("do/paste_from_clipboard");
    EXPECT_TRUE(Snapshot(synth()) == before) << clipboard;
    EXPECT_TRUE(toView.empty()) << clipboard;
  }
}

// --------------------------------------------------------------- the verbs

TEST_F(MainThread, LockVerbs)
{
  send("do/lock/filter/cutoff");
  EXPECT_EQ(get("filter/cutoff/lock"), 1.0f);
  // "do/lock" toggles and takes no value. Named through a sub-parameter it still reaches the lock
  // of filter/cutoff, which was on and goes off.
  send("do/lock/filter/cutoff/learn/amount");
  EXPECT_EQ(get("filter/cutoff/lock"), 0.0f);
  send("do/set_lock/osc/timbre", Value(1));
  // A value need not be exactly 1 to lock: 0.6 does as well.
  send("do/set_lock/osc/index", Value(0.6f));
  send("do/set_lock/osc/ratio", Value("1"));  // not a number: unlocks
  EXPECT_EQ(get("osc/timbre/lock"), 1.0f);
  EXPECT_EQ(get("osc/index/lock"), 1.0f);
  EXPECT_EQ(get("osc/ratio/lock"), 0.0f);
  Strings sent;
  for (const bl::Message& m : toView) sent.push_back(addressOf(m));
  // Each verb is answered with one message, also the one whose text value left osc/ratio unlocked.
  EXPECT_EQ(sent, (Strings{"set_param/filter/cutoff/lock", "set_param/filter/cutoff/lock", "set_param/osc/timbre/lock",
                           "set_param/osc/index/lock", "set_param/osc/ratio/lock"}));
  toView.clear();

  // Parameters without a lock are left alone.
  const Snapshot before(synth());
  // The view size has no lock, the second path does not exist, and the third message names no
  // parameter at all.
  send("do/set_lock/view_size", Value(1));
  send("do/lock/no/such/param");
  send("do/lock");
  EXPECT_TRUE(Snapshot(synth()) == before);
  EXPECT_TRUE(toView.empty());

  send("do/clear_locks");
  EXPECT_EQ(get("osc/timbre/lock"), 0.0f);
  EXPECT_EQ(get("osc/index/lock"), 0.0f);
  // Every lock is sent, locked or not.
  EXPECT_EQ(toView.size(), 78u);
  EXPECT_TRUE(
      std::all_of(toView.begin(), toView.end(), [](const bl::Message& m) { return addressOf(m).ends_with("/lock"); }));
  // Clearing the locks changed the main thread's values; the audio thread's copy gets them with
  // this block.
  rig().render(kN);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("osc/index/lock")), 0.0f);
}

TEST_F(MainThread, ClearingTheSequencerLFOsIsOneStep)
{
  setParam("seq/value3/lfo/amount", Value(0.5f));
  setParam("seq/rate/lfo/shape", Value(2));
  // An LFO outside the sequencer, set to show that the verb leaves it alone.
  setParam("osc/pitch/lfo/amount", Value(0.5f));
  const std::size_t steps = synth().undoState.history.size();
  takeVerbs();

  send("do/seq_clear_lfos");
  EXPECT_EQ(get("seq/value3/lfo/amount"), 0.0f);
  EXPECT_EQ(get("seq/rate/lfo/shape"), defaultOf("seq/rate/lfo/shape"));
  EXPECT_EQ(get("osc/pitch/lfo/amount"), 0.5f);
  // Two parameters were changed, yet both go into a single step, so one undo brings both back
  // below.
  EXPECT_EQ(synth().undoState.history.size(), steps + 1);
  EXPECT_FALSE(synth().undoState.history.back().saveMark);
  // Counted before takeVerbAddresses(), which would throw these messages away.
  const std::size_t valuesSent = static_cast<std::size_t>(std::count_if(
      toView.begin(), toView.end(), [](const bl::Message& m) { return addressOf(m).starts_with("set_param/seq/"); }));
  EXPECT_EQ(valuesSent, 130u);  // 26 parameters, 5 LFO values each
  EXPECT_EQ(takeVerbAddresses(), (Strings{"do/history_push", "do/update_host_params"}));

  // Again: nothing changes, so no step.
  send("do/seq_clear_lfos");
  EXPECT_EQ(synth().undoState.history.size(), steps + 1);
  send("do/undo_gesture");
  EXPECT_EQ(get("seq/value3/lfo/amount"), 0.5f);
  EXPECT_EQ(get("seq/rate/lfo/shape"), 2.0f);
}

TEST_F(MainThread, UndoRedoAndHistoryVerbs)
{
  // Nothing to undo or redo: no effect at all.
  send("do/undo_gesture");
  send("do/redo_gesture");
  EXPECT_TRUE(toView.empty());

  send("do/request_history");
  ASSERT_EQ(toView.size(), 1u);
  EXPECT_EQ(addressOf(toView[0]), "do/history_state");
  // The answer for an empty history: two zeros, with no further entries.
  EXPECT_EQ(toView[0].value.getFloatVector(), (std::vector<float>{0.0f, 0.0f}));
  toView.clear();

  // A drag is one step: the first message opens it, the last closes it.
  send("set_param/osc/timbre", Value(0.1f), bl::kMsgGestureStart);
  send("set_param/osc/timbre", Value(0.2f), 0);
  // The step opened by 0.1 closes here with 0.3, and the 0.2 between them does not become a step
  // of its own.
  send("set_param/osc/timbre", Value(0.3f), bl::kMsgGestureEnd);
  // Values from the processor or the host are not recorded.
  send("set_param/osc/index", Value(0.4f), bl::kMsgFromController);
  // One step for the drag and none for osc/index.
  EXPECT_EQ(synth().undoState.history.size(), 1u);
  toView.clear();

  // An undo that changes the scale file loads the scale again.
  fs::create_directories(scales());
  testsupport::writeFile(scales() / "19-equal.scl", testsupport::equalScale(19, "19-equal.scl"));
  setParam("scale_file", Value("19-equal.scl"));
  rig().render(kN);
  EXPECT_NEAR(synth().scale().pitches[69 + 19] - synth().scale().pitches[69], 1.0, 1e-9);
  send("do/undo_gesture");
  EXPECT_EQ(text("scale_file"), "12-equal.scl");
  rig().render(kN);
  // Back in the 12-note scale, 12 keys make the octave. Undo restores not just the file's name but
  // the pitches in use.
  EXPECT_NEAR(synth().scale().pitches[69 + 12] - synth().scale().pitches[69], 1.0, 1e-9);
  send("do/undo_gesture");
  // The drag is undone as a whole: the value goes to what it was before the first message, not to
  // 0.1 or 0.2.
  EXPECT_EQ(get("osc/timbre"), defaultOf("osc/timbre"));
  // Not being recorded, this value is not touched by the undo either.
  EXPECT_EQ(get("osc/index"), 0.4f);
  send("do/request_history");
  // Read from the end, because the undo before it sent messages of its own. Both steps are still
  // in the history, and the answer has two entries more than the one for an empty history.
  EXPECT_EQ(toView.back().value.getFloatVector(), (std::vector<float>{0.0f, 2.0f, 0.0f, 0.0f}));
}

// Automation moved the parameter before the user's edit: undoing the edit
// returns to the automated value, not to the last one the history saw.
TEST_F(MainThread, UndoingAnEditAfterAutomationReturnsToTheAutomatedValue)
{
  setParam("osc/pitch", Value(300.0f));
  // The host's change goes in by index and as a real value, 500, and is not recorded as a step.
  synth().applyHostParameterValue(synth().parameterIndex(bl::runtimePath("osc/pitch")), 500.0f);
  // Plays the automation before the edit, so that 500 is the value the edit replaces.
  rig().render(kN);
  setParam("osc/pitch", Value(600.0f));
  send("do/undo_gesture");
  // The history's own last value was 300; an undo to that would throw the host's change away.
  EXPECT_EQ(get("osc/pitch"), 500.0f);
  rig().render(kN);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("osc/pitch")), 500.0f);
}

TEST_F(MainThread, AScaleFileNamedAgainIsNeitherStoredNorLoadedAgain)
{
  fs::create_directories(scales());
  testsupport::writeFile(scales() / "19-equal.scl", testsupport::equalScale(19, "19-equal.scl"));
  setParam("scale_file", Value("19-equal.scl"));
  rig().render(kN);
  // The file changes, but naming it again does not read it.
  testsupport::writeFile(scales() / "19-equal.scl", testsupport::equalScale(5, "19-equal.scl"));
  setParam("scale_file", Value("19-equal.scl"));
  rig().render(kN);
  // Still the first version of the file. Had the 5-note scale been read, 19 keys would span 19 / 5
  // = 3.8 octaves.
  EXPECT_NEAR(synth().scale().pitches[69 + 19] - synth().scale().pitches[69], 1.0, 1e-9);
  // A name that could leave the scales folder reads nothing: the default.
  testsupport::writeFile(makerFolder() / "outside.scl", testsupport::equalScale(19, "outside.scl"));
  // The file exists one level up and holds a good scale, so a 12-key octave afterwards shows that
  // it was not read.
  setParam("scale_file", Value("../outside.scl"));
  rig().render(kN);
  EXPECT_NEAR(synth().scale().pitches[69 + 12] - synth().scale().pitches[69], 1.0, 1e-9);
}

TEST_F(MainThread, MessagesTheHandlerDoesNotKnowChangeNothing)
{
  const Snapshot before(synth());
  // Besides the empty and the unknown addresses, the list has known addresses without their
  // parameter and known parameters with a value of the wrong kind. Most carry a complete gesture,
  // so one that was accepted would also show as an undo step.
  const bl::Message messages[] = {
      bl::Message(bl::Path(), Value(1.0f)),
      bl::Message(bl::runtimePath("do"), Value(1.0f), kGesture),
      bl::Message(bl::runtimePath("do/no_such_verb"), Value(1.0f), kGesture),
      bl::Message(bl::runtimePath("set_prop/osc/pitch"), Value(1.0f), kGesture),
      bl::Message(bl::runtimePath("osc/pitch"), Value(1.0f), kGesture),
      bl::Message(bl::runtimePath("set_param"), Value(1.0f), kGesture),
      bl::Message(bl::runtimePath("set_param/no/such/param"), Value(1.0f), kGesture),
      // Values of the wrong kind for their parameter.
      bl::Message(bl::runtimePath("set_param/osc/pitch"), Value("high"), kGesture),
      bl::Message(bl::runtimePath("set_param/osc/pitch"), Value(std::nanf("")), kGesture),
      bl::Message(bl::runtimePath("set_param/scale_file"), Value(3.0f), kGesture),
      bl::Message(bl::runtimePath("set_param/patcher_matrix"), Value("!BLOB!AAAA"), kGesture),
      bl::Message(bl::runtimePath("set_param/view_size"), Value({1.0f, 2.0f, 3.0f}), kGesture),
  };
  for (const bl::Message& m : messages) synth().onMessage(m);
  EXPECT_TRUE(Snapshot(synth()) == before);
  EXPECT_TRUE(toView.empty());
  // A refused "set_param" must not create the path it named.
  EXPECT_EQ(synth().params.realValues.getNode(bl::runtimePath("no/such/param")), nullptr);
}

// ------------------------------------------------------------ GUI defaults

TEST_F(MainThread, GUIDefaultsAreSavedAndReadByTheNextInstance)
{
  synth().setParameter(bl::runtimePath("gui/theme"), Value(1));
  synth().setParameter(bl::runtimePath("gui/scroll"), Value(1.0f));
  synth().setParameter(bl::runtimePath("view_size"), Value({1000.0f, 700.0f}));
  // Not a GUI value; set to show below that it is not written to the file and not carried over to
  // the next instance.
  synth().setParameter(bl::runtimePath("osc/pitch"), Value(300.0f));
  send("do/save_gui_defaults");
  // A save of the defaults that works is silent; a failed one sends "do/save_failed".
  EXPECT_TRUE(toView.empty());
  const Tree file =
      bl::JSONToValueTree(bl::textToJSON(bl::TextFragment(testsupport::readFile(defaultsFile()).c_str())));
  Strings keys;
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(bl::toStdString(it.getCurrentPath().toText()));
  // Sorted, so that the comparison does not depend on the order in which the tree is walked.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (Strings{"gui/animation", "gui/numbers", "gui/scroll", "gui/theme", "view_size"}));

  // The get() on the next line makes a new processor, which finds the file written above.
  rig_.reset();
  EXPECT_EQ(get("gui/theme"), 1.0f);
  EXPECT_EQ(get("gui/scroll"), 1.0f);
  EXPECT_EQ(synth().params.getRealValueAtPath(bl::runtimePath("view_size")), Value({1000.0f, 700.0f}));
  EXPECT_EQ(get("osc/pitch"), defaultOf("osc/pitch"));
  // The values read are the audio thread's too, and the undo history starts
  // from them.
  rig().render(kN);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("gui/theme")), 1.0f);
  EXPECT_TRUE(synth().undoState.history.empty());

  // A value that is not valid now is left out of the file.
  synth().params.setFromRealValue(bl::runtimePath("view_size"), Value({1.0f, 2.0f, 3.0f}));
  send("do/save_gui_defaults");
  const std::string saved = testsupport::readFile(defaultsFile());
  // The size put in has three numbers where two are wanted. It is left out, while the valid values
  // beside it are still saved.
  EXPECT_EQ(saved.find("view_size"), std::string::npos);
  EXPECT_NE(saved.find("gui/theme"), std::string::npos);
}

TEST_F(MainThread, GUIDefaultsFileValuesAreEachCheckedAndOthersIgnored)
{
  struct Case
  {
    const char* json;
    float theme, animation, numbers;
    std::vector<float> viewSize;
  };
  const std::vector<float> kSize{800.0f, 560.0f};
  // The defaults are theme 0, animation 3, numbers 1 and a size of 800 by 560, so a row expecting
  // one of these shows a refused or missing value. Refused are fractions, negative and too large
  // item numbers, text, infinities, and sizes with a wrong count or a side not above zero. A bad
  // value does not stop the others in its file.
  const Case cases[] = {
      {R"({"gui/theme": 1, "view_size": [1000, 700]})", 1.0f, 3.0f, 1.0f, {1000.0f, 700.0f}},
      {R"({"gui": {"theme": 1, "animation": 1, "numbers": 0}})", 1.0f, 1.0f, 0.0f, kSize},
      {R"({"gui/animation": 7, "gui/theme": 9})", 1.0f, 3.0f, 1.0f, kSize},  // past the last item
      {R"({"gui/animation": 1.5, "gui/numbers": -1, "gui/theme": "1"})", 0.0f, 3.0f, 1.0f, kSize},
      {R"({"gui/numbers": -0.0, "view_size": [1000]})", 0.0f, 3.0f, 0.0f, kSize},
      {R"({"view_size": [1000, 700, 5]})", 0.0f, 3.0f, 1.0f, kSize},
      {R"({"view_size": [0, 700]})", 0.0f, 3.0f, 1.0f, kSize},
      {R"({"view_size": [1000, -700], "gui/theme": 1e39})", 0.0f, 3.0f, 1.0f, kSize},
      {R"({"osc/pitch": 100, "current_patch": "x", "gui": {"theme": 1, "extra": 3}})", 1.0f, 3.0f, 1.0f, kSize},
      {"not JSON", 0.0f, 3.0f, 1.0f, kSize},
      {"[1, 2]", 0.0f, 3.0f, 1.0f, kSize},
  };
  for (const Case& c : cases)
  {
    testsupport::writeFile(defaultsFile(), c.json);
    // The same processor serves all rows, and loading leaves values missing from the file as they
    // are. Each row therefore starts from the defaults again.
    for (const char* path : orvat::kGUIDefaultParams) bl::setDefault(synth().params, bl::runtimePath(path));
    synth().loadGUIDefaults();
    EXPECT_EQ(get("gui/theme"), c.theme) << c.json;
    EXPECT_EQ(get("gui/animation"), c.animation) << c.json;
    EXPECT_EQ(get("gui/numbers"), c.numbers) << c.json;
    EXPECT_EQ(synth().params.getRealValueAtPath(bl::runtimePath("view_size")).getFloatVector(), c.viewSize) << c.json;
    EXPECT_EQ(get("osc/pitch"), defaultOf("osc/pitch")) << c.json;
    EXPECT_EQ(text("current_patch"), "Orvat default.blpreset") << c.json;
  }
}

TEST_F(MainThread, AGUIDefaultsFileThatCannotBeWrittenIsReported)
{
  testsupport::writeFile(makerFolder() / "Defaults", "a file where the folder would be");
  send("do/save_gui_defaults");
  ASSERT_EQ(toView.size(), 1u);
  EXPECT_EQ(addressOf(toView[0]), "do/save_failed");
  // The report names the file alone, without its folder.
  EXPECT_EQ(bl::toStdString(toView[0].value.getTextValue()), "orvat-defaults.json");
}

// ---------------------------------------------------- MIDI learn and programs

TEST_F(MainThread, ALearnedControllerMovesItsParameter)
{
  setParam("osc/pitch/learn/source", Value(7.9f));  // controller 7 on channel 1
  setParam("osc/pitch/learn/amount", Value(0.5f));
  // Modulated values ramp up from 0 over the first 25 ms.
  rig().render(SynthRig::kSettleVectors * kN);
  // The reference for both checks below: the wrong channel must leave exactly this value, and the
  // right one must raise it.
  const float unmoved = synth().currentModValues()[orvat::kOscPitchRow];

  // Channel 2: key 2 * 256 + 7, which nothing follows.
  synth().handleMIDIMessage(0xB1, 7, 127);
  rig().render(SynthRig::kSettleVectors * kN);
  EXPECT_EQ(synth().currentModValues()[orvat::kOscPitchRow], unmoved);

  synth().handleMIDIMessage(0xB0, 7, 127);
  rig().render(SynthRig::kSettleVectors * kN);
  EXPECT_GT(synth().currentModValues()[orvat::kOscPitchRow], unmoved * 1.5f);
  // The controller arrived on the audio thread's side. This call brings the learn input over, and
  // without it get() would still read the old value.
  synth().takeAudioThreadChanges();
  // 127, the largest 7-bit value, becomes 1.0.
  EXPECT_EQ(get("osc/pitch/learn/input"), 1.0f);

  // The data bytes are 7 bits.
  synth().handleMIDIMessage(0xB0, 0x80 | 7, 0x80);
  rig().render(kN);
  synth().takeAudioThreadChanges();
  // With the top bit removed, 0x87 is controller 7 and 0x80 is the value 0, so the input falls
  // from 1 to 0.
  EXPECT_EQ(get("osc/pitch/learn/input"), 0.0f);
}

TEST_F(MainThread, LearningOffersTheControllersMoved)
{
  // There is a program to switch to, so a status byte wrongly taken for a program change would be
  // seen as news below.
  writePreset("MIDI Programs/first.blpreset", patchBinary({{"osc/pitch", Value(200.0f)}}));
  synth().startLearn(bl::runtimePath("osc/pitch"));
  synth().handleMIDIMessage(0xB0, 0, 10);
  synth().handleMIDIMessage(0xB2, 74, 10);  // the last one counts
  // The channel is the low four bits of the status, here 2, and the key is 2 * 256 + 74 = 586. The
  // exchange takes the value and leaves 0, which means that nothing was captured.
  EXPECT_EQ(orvat::keyOfCapturedLearnValue(synth().learnedController.exchange(0)), 2 * 256 + 74);
  // Controller 0 on channel 1, key 0, is offered too, not taken for nothing.
  synth().handleMIDIMessage(0xB0, 0, 10);
  const int captured = synth().learnedController.exchange(0);
  // Key 0 has to be stored as something other than 0, or it would look the same as no capture.
  EXPECT_NE(captured, 0);
  EXPECT_EQ(orvat::keyOfCapturedLearnValue(captured), 0);
  // Other messages are left alone.
  for (std::uint8_t status : {0x90, 0x80, 0xA0, 0xD0, 0xE0, 0xF0, 0x0B, 0x7C})
    synth().handleMIDIMessage(status, 7, 100);
  // None of the status bytes above is a control change with a channel, so learning, though still
  // on, captured nothing.
  EXPECT_EQ(synth().learnedController.load(), 0);
  orvat::MIDIProgramNews news;
  EXPECT_FALSE(synth().midiPrograms.takeNews(news));
  synth().stopLearn();
  synth().handleMIDIMessage(0xB0, 7, 10);
  // After stopLearn() even a proper control change is not captured.
  EXPECT_EQ(synth().learnedController.load(), 0);
}

// Controller 0 on channel 1 (key 0) can be learned: its source value is
// kLearnSourceForKeyZero, while a source of 0 follows nothing, key 0 included.
TEST_F(MainThread, ControllerZeroOnTheFirstChannelCanBeLearned)
{
  setParam("osc/pitch/learn/amount", Value(0.5f));
  // The source is still at its default of 0. If that were read as key 0, this message would move
  // the pitch.
  synth().handleMIDIMessage(0xB0, 0, 127);
  rig().render(kN);
  synth().takeAudioThreadChanges();
  EXPECT_EQ(get("osc/pitch/learn/input"), 0.0f);

  setParam("osc/pitch/learn/source", Value(orvat::learnSourceForKey(0)));
  // Hands the new source to the audio thread before the controller comes; the message would
  // otherwise meet the old one.
  rig().render(kN);
  synth().handleMIDIMessage(0xB0, 0, 127);
  rig().render(kN);
  synth().takeAudioThreadChanges();
  EXPECT_EQ(get("osc/pitch/learn/input"), 1.0f);
}

TEST(LearnSources, NameTheirKeys)
{
  struct Case
  {
    float source;
    int key;
  };
  // A source is cut to a whole number, so 7.9 is controller 7 and 0.5 names nothing. The highest
  // usable key is 15 * 256 + 127 = 3967. Key 0 has a value of its own, and one more than that
  // names nothing again. -1 stands for no key.
  const Case cases[] = {
      {0.0f, -1},
      {0.5f, -1},
      {-3.0f, -1},
      {std::numeric_limits<float>::quiet_NaN(), -1},
      {std::numeric_limits<float>::infinity(), -1},
      {1.0f, 1},
      {7.9f, 7},
      {2 * 256 + 74, 2 * 256 + 74},
      {15 * 256 + 127, 15 * 256 + 127},
      {2 * 256 + 128, -1},  // no controller 128
      {orvat::kLearnSourceForKeyZero, 0},
      {orvat::kLearnSourceForKeyZero + 1, -1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(orvat::learnKeyForSource(c.source), c.key);
  }
  // Both encodings must give back the key they were made from, key 0 and the highest one included.
  for (int key : {0, 1, 74, 2 * 256 + 74, 15 * 256 + 127})
  {
    EXPECT_EQ(orvat::learnKeyForSource(orvat::learnSourceForKey(key)), key);
    EXPECT_EQ(orvat::keyOfCapturedLearnValue(orvat::capturedLearnValue(key)), key);
    // Positive for key 0 too, since 0 in learnedController means nothing captured.
    EXPECT_GT(orvat::capturedLearnValue(key), 0);
  }
}

// A program change switches the audio thread's values at once; the model
// (values, "current_patch", undo) follows on the main thread's next tick,
// with the latest program the audio thread switched to.
TEST_F(MainThread, AProgramPlaysAtItsChangeAndTheModelFollowsTheLatest)
{
  const fs::path programs = presets() / "MIDI Programs";
  testsupport::writeFile(programs / "b.blpreset", patchBinary({{"osc/pitch", Value(200.0f)}}));
  testsupport::writeFile(programs / "A.blpreset", patchBinary({{"osc/pitch", Value(100.0f)}}));
  testsupport::writeFile(programs / "Sub" / "c.blpreset", patchBinary({{"osc/pitch", Value(300.0f)}}));
  testsupport::writeFile(programs / "notes.txt", "not a preset");
  // Reads the audio thread's copy without rendering, so a value seen here was switched by the MIDI
  // message itself.
  const auto playing = [&] { return synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("osc/pitch")); };

  // The first use of the synth, after the files are written, so it finds them when it is made.
  // Program 0 is A: the order ignores case, with the subfolder's file last and the text file not
  // counted.
  synth().handleMIDIMessage(0xC0, 0, 0);
  EXPECT_EQ(playing(), 100.0f);
  // The main thread has not followed yet; that takes the timer.
  EXPECT_EQ(get("osc/pitch"), defaultOf("osc/pitch"));
  runTimers();
  EXPECT_EQ(get("osc/pitch"), 100.0f);
  EXPECT_EQ(text("current_patch"), "MIDI Programs/A.blpreset");
  ASSERT_EQ(synth().undoState.history.size(), 1u);
  // The values come from a preset file, so the step is marked as saved like that of any loaded
  // preset.
  EXPECT_TRUE(synth().undoState.history[0].saveMark);

  // Each of two changes within one tick plays from its change; the model
  // follows the last. A program in any channel.
  synth().handleMIDIMessage(0xC0, 1, 0);
  EXPECT_EQ(playing(), 200.0f);
  synth().handleMIDIMessage(0xC5, 0x82, 0);  // 7 bits: program 2
  EXPECT_EQ(playing(), 300.0f);
  runTimers();
  EXPECT_EQ(get("osc/pitch"), 300.0f);
  EXPECT_EQ(text("current_patch"), "MIDI Programs/Sub/c.blpreset");
  // Two changes came within the tick, but the history grew by one step: program 1 was passed over.
  EXPECT_EQ(synth().undoState.history.size(), 2u);

  // Past the last preset: nothing. Without an editor: followed all the same.
  synth().handleMIDIMessage(0xC0, 3, 0);
  // The three presets are programs 0 to 2, so number 3 does not exist and the value stays.
  EXPECT_EQ(playing(), 300.0f);
  runTimers();
  EXPECT_EQ(synth().undoState.history.size(), 2u);
  synth().sendToView = nullptr;
  synth().handleMIDIMessage(0xC0, 1, 0);
  runTimers();
  EXPECT_EQ(get("osc/pitch"), 200.0f);

  // Undo goes back to the program before, on both threads.
  send("do/undo_gesture");
  // The step before held program 2, since the program past the end added none.
  EXPECT_EQ(get("osc/pitch"), 300.0f);
  EXPECT_EQ(text("current_patch"), "MIDI Programs/Sub/c.blpreset");
  // Undo works on the main thread's values; this block brings them to the audio thread.
  rig().render(kN);
  EXPECT_EQ(playing(), 300.0f);
}

// A program switches the cords and the tuning with the values, at once; a
// locked parameter, and a locked scale file, keep theirs on both threads.
TEST_F(MainThread, AProgramSwitchesCordsAndTuningAndKeepsWhatIsLocked)
{
  fs::create_directories(scales());
  testsupport::writeFile(scales() / "19-equal.scl", testsupport::equalScale(19, "19-equal.scl"));
  // Starts with no cords, so the pressure cord set next is the one cord in the preset.
  bl::PatcherMatrixRows rows{};
  bl::setCord(rows, orvat::kPressureSource, orvat::kOscIndexDest);
  const Value cords = bl::patcherMatrixValue(rows);
  writePreset("MIDI Programs/a.blpreset", patchBinary({{"osc/pitch", Value(300.0f)},
                                                       {"filter/cutoff", Value(900.0f)},
                                                       {"scale_file", Value("19-equal.scl")},
                                                       {"patcher_matrix", cords}}));
  // Names neither a scale nor cords, so without a lock the program would bring the defaults.
  writePreset("MIDI Programs/b.blpreset", patchBinary({{"osc/pitch", Value(150.0f)}}));
  const bl::Scale nineteen = orvat::loadScaleFile("19-equal.scl");
  // If this scale were the same as the default, the comparisons below would pass without any
  // switch.
  ASSERT_NE(nineteen.pitches, bl::Scale().pitches);

  setParam("filter/cutoff", Value(1234.0f));
  send("do/set_lock/filter/cutoff", Value(1));
  // The lock has to be on the audio thread before the program comes, because the switch happens
  // there.
  rig().render(kN);
  synth().handleMIDIMessage(0xC0, 0, 0);
  // Checked before any render: the tuning changed with the message itself.
  EXPECT_EQ(synth().scale().pitches, nineteen.pitches);
  rig().render(kN);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("osc/pitch")), 300.0f);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("filter/cutoff")), 1234.0f);
  // A destination's mask has one bit per source. Equality, and not a test of one bit, shows that
  // pressure is the sole cord there.
  EXPECT_EQ(synth().voiceInputs().cordMasks[orvat::kOscIndexDest], 1u << orvat::kPressureSource);
  // The default cord from the key's pitch is gone, so the cords were replaced and not added to.
  EXPECT_EQ(synth().voiceInputs().cordMasks[orvat::kOscPitchExpDest], 0u);

  runTimers();
  rig().render(kN);
  EXPECT_EQ(get("filter/cutoff"), 1234.0f);
  EXPECT_EQ(text("scale_file"), "19-equal.scl");
  EXPECT_EQ(synth().params.getRealValueAtPath(bl::runtimePath("patcher_matrix")), cords);
  EXPECT_EQ(synth().scale().pitches, nineteen.pitches);

  send("do/set_lock/scale_file", Value(1));
  rig().render(kN);
  synth().handleMIDIMessage(0xC0, 1, 0);
  runTimers();
  rig().render(kN);
  EXPECT_EQ(get("osc/pitch"), 150.0f);
  // Program b has no scale file, which would mean the default. The lock keeps the 19-note scale,
  // in the name and in the pitches in use.
  EXPECT_EQ(text("scale_file"), "19-equal.scl");
  EXPECT_EQ(synth().scale().pitches, nineteen.pitches);
}

// Whether the main thread follows a program at once, late or never, what
// plays is the same to the bit: the values and the scale the main thread
// hands over before it has followed, and its following itself, bring no
// older value back, and automation that came after the program stays.
TEST_F(MainThread, FollowingAProgramChangesNothingThatPlays)
{
  fs::create_directories(scales());
  testsupport::writeFile(scales() / "19-equal.scl", testsupport::equalScale(19, "19-equal.scl"));
  bl::PatcherMatrixRows rows{};
  // The default cords, and the voice number to the pitch: the second voice
  // plays an octave higher.
  for (const auto& [source, destination] : {std::pair{orvat::kPitchSource, orvat::kOscPitchExpDest},
                                            {orvat::kVoiceIndexSource, orvat::kOscPitchExpDest},
                                            {orvat::kGateSource, orvat::kEnv1TriggerDest},
                                            {orvat::kGateSource, orvat::kEnv2TriggerDest},
                                            {orvat::kEnv1Source, orvat::kGateLevelDest}})
    bl::setCord(rows, source, destination);
  const Value cords = bl::patcherMatrixValue(rows);
  writePreset("MIDI Programs/a.blpreset", patchBinary({{"osc/pitch", Value(300.0f)},
                                                       {"osc/index", Value(2.0f)},
                                                       {"input/voices", Value(2.0f)},
                                                       {"lfo/shape", Value(4.0f)},
                                                       {"scale_file", Value("19-equal.scl")},
                                                       {"patcher_matrix", cords}}));
  writePreset("MIDI Programs/b.blpreset", patchBinary({{"osc/pitch", Value(150.0f)}, {"osc/timbre", Value(0.7f)}}));

  // Program a has no timbre, so its value for it is the default. That is what must win over the
  // 0.3 set shortly before.
  const float timbre = defaultOf("osc/timbre");
  // Two processors get the same notes, programs and automation. Just the first one's main thread
  // follows the programs, so a difference in the output could come from nothing else.
  SynthRig followed, alone;
  const int cutoff = alone.synth.parameterIndex(bl::runtimePath("filter/cutoff"));
  // Runs a step on both processors, which keeps their inputs equal. What is to differ is called on
  // "followed" outside it.
  const auto bothPlay = [&](const auto& step) {
    for (SynthRig* r : {&followed, &alone}) step(*r);
  };
  bothPlay([&](SynthRig& r) {
    r.noteOn(60);
    r.noteOn(67, 0.7f, 30);
    r.render(r.seconds(0.05));
    // Handed over before the program: the program's value wins.
    r.synth.setParameter(bl::runtimePath("osc/timbre"), Value(0.3f));
    r.synth.handleMIDIMessage(0xC0, 0, 0);
    r.render(kN);
    EXPECT_EQ(r.synth.audioParams().getRealFloatValueAtPath(bl::runtimePath("osc/timbre")), timbre);
  });
  // The main thread still has the values from before the program. Handing them and the old scale
  // over now must not put them back into what plays.
  followed.synth.commitParameterChanges();
  followed.synth.updateScaleFromFileParam();
  bothPlay([&](SynthRig& r) {
    r.render(r.seconds(0.02));
    // Comes after the program, so it is newer than the program's cutoff and must survive the
    // follow below.
    r.synth.applyHostParameterValue(cutoff, 2000.0f);
    r.render(r.seconds(0.02));
  });
  followed.synth.followMIDIProgram();
  EXPECT_EQ(followed.get("filter/cutoff"), 2000.0f);
  // The preset's retired shape 4 reaches the main thread as the noise switch, as in a preset
  // loaded by name.
  EXPECT_EQ(followed.get("lfo/noise"), 1.0f);
  bothPlay([](SynthRig& r) {
    r.render(r.seconds(0.05));
    r.synth.handleMIDIMessage(0xC0, 1, 0);
    r.render(r.seconds(0.03));
  });
  followed.synth.followMIDIProgram();
  EXPECT_EQ(followed.get("osc/timbre"), 0.7f);
  bothPlay([](SynthRig& r) { r.render(r.seconds(0.05)); });
  // Exact equality of the samples, with no tolerance: following may not even cause a small change
  // or a shift in time.
  for (std::size_t c = 0; c < SynthRig::kOutputs; ++c) EXPECT_EQ(followed.out[c], alone.out[c]) << "output " << c;
  // Two silent outputs would be equal as well, so this makes sure that something was heard.
  EXPECT_GT(testsupport::peakAbs(alone.out[0]), 0.01);
}

// A program whose file cannot be read changes nothing on either thread and
// is logged when asked for; a number past the last file changes nothing
// and is not.
TEST_F(MainThread, AProgramThatCannotBeReadChangesNothingAndIsLogged)
{
  writePreset("MIDI Programs/a.blpreset", patchBinary({{"osc/pitch", Value(300.0f)}}));
  writePreset("MIDI Programs/b.blpreset", "not a patch");
  std::vector<std::string> logged;
  synth().logToHost = [&](const std::string& text) { logged.push_back(text); };
  rig().render(kN);
  const Snapshot before(synth());
  // The audio thread's values are compared on their own, as Snapshot covers just the main
  // thread's.
  const std::vector<std::uint8_t> playing = bl::valueTreeToBinary(synth().audioParams().realValues);
  // Program 1 is the file that cannot be decoded, 2 is the first number past the end, and 127 is
  // the highest a program change can carry.
  for (std::uint8_t program : {1, 2, 127})
  {
    synth().handleMIDIMessage(0xC0, program, 0);
    runTimers();
  }
  rig().render(kN);
  EXPECT_TRUE(Snapshot(synth()) == before);
  EXPECT_EQ(bl::valueTreeToBinary(synth().audioParams().realValues), playing);
  // One line for three programs: the two numbers past the end were not logged.
  EXPECT_EQ(logged, Strings{"MIDI program 1 (MIDI Programs/b.blpreset) cannot be read; nothing changed"});
}

// The programs are read ahead of time, and again when what the folder holds
// changes (every half second, as the timer looks) or at activation, which
// reads every file again.
TEST_F(MainThread, TheProgramsAreReadAgainWhenTheFolderChanges)
{
  writePreset("MIDI Programs/a.blpreset", R"({"osc/pitch": 100})");
  // Sends the program change and reads the result at once, without timers or rendering in between
  // that could read the folder again.
  const auto playing = [&](std::uint8_t program) {
    synth().handleMIDIMessage(0xC0, program, 0);
    return synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("osc/pitch"));
  };
  EXPECT_EQ(playing(0), 100.0f);
  writePreset("MIDI Programs/a.blpreset", R"({"osc/pitch": 1000})");
  writePreset("MIDI Programs/b.blpreset", R"({"osc/pitch": 200})");
  // The listing in use was read before b existed, so program 1 is past its end and the old a keeps
  // playing.
  EXPECT_EQ(playing(1), 100.0f);
  // 20 ms each, once the service ticks every 16 ms.
  for (int tick = 0; tick < OrvatSynth::kProgramListingTicks; ++tick) runTimers();
  // The new content of a, and b as a new program, are both there once the timer has looked at the
  // folder.
  EXPECT_EQ(playing(0), 1000.0f);
  EXPECT_EQ(playing(1), 200.0f);

  // The same size, within the file system's time step: only a full read
  // tells.
  writePreset("MIDI Programs/a.blpreset", R"({"osc/pitch": 3000})");
  // With true the files are read even if the folder looks unchanged, which it may here: "3000" has
  // as many characters as "1000".
  synth().refreshMIDIPrograms(true);
  EXPECT_EQ(playing(0), 3000.0f);
  fs::remove(presets() / "MIDI Programs" / "a.blpreset");
  // Looking at the listing is enough to notice a removed file. The programs move up, so b becomes
  // program 0.
  synth().refreshMIDIPrograms(false);
  EXPECT_EQ(playing(0), 200.0f);
  // Number 1 is now past the end and changes nothing, which leaves the 200 of program 0.
  EXPECT_EQ(playing(1), 200.0f);
}

// ------------------------------------------------------------ user's edits

// Which changes are the user's edits that the host hears of only through
// onUserEdit: one call per edit, at the end of its gesture, and only when the
// state the host saves changed. Changes of host parameters (the host hears
// their values), messages from the processor or the host, and the host's own
// changes call nothing.
TEST_F(MainThread, EditsTheHostHearsOfOnlyFromTheProcessorAreToldOnce)
{
  testsupport::writeFile(presets() / "MIDI Programs" / "a.blpreset", patchBinary({{"osc/pitch", Value(100.0f)}}));
  writePreset("b.blpreset", patchBinary({{"osc/pitch", Value(200.0f)}}));
  int told = 0;
  synth().onUserEdit = [&] { ++told; };
  // Serialised, so that two states of the host compare byte by byte.
  const auto state = [&] { return bl::valueTreeToBinary(synth().getStateValues()); };
  // Taken before the steps, so that the last one, which restores it, has changes to undo.
  const Tree hostState = synth().getStateValues();
  bl::PatcherMatrixRows rows{};
  bl::setCord(rows, orvat::kPitchSource, orvat::kOscPitchLinDest);
  const Value cords = bl::patcherMatrixValue(rows);
  struct Step
  {
    const char* what;
    std::function<void()> act;
    int told;           // onUserEdit calls
    bool stateChanges;  // whether the host's state changes
  };
  // The steps build on each other and cannot be reordered. The bend range shows why: it starts at
  // 24, is left at 12 in the middle of a gesture, and ends at 24. Its last message changes the
  // state from 12 to 24, but the gesture as a whole changed nothing, so nothing is told.
  const std::vector<Step> steps{
      {"a cord", [&] { setParam("patcher_matrix", cords); }, 1, true},
      {"the same cords again", [&] { setParam("patcher_matrix", cords); }, 0, false},
      {"a setting's gesture, its start and its middle",
       [&] {
         send("set_param/input/mpe_bend_range", Value(48.0f), bl::kMsgGestureStart);
         send("set_param/input/mpe_bend_range", Value(12.0f), bl::kGestureValueFlag);
       },
       0, true},
      {"its end, where it started", [&] { send("set_param/input/mpe_bend_range", Value(24.0f), bl::kMsgGestureEnd); },
       0, true},
      {"another, ending elsewhere",
       [&] {
         send("set_param/input/mpe_bend_range", Value(48.0f), bl::kMsgGestureStart);
         // From 24 to 96 with 48 on the way: the gesture is told once, at its end.
         send("set_param/input/mpe_bend_range", Value(96.0f), bl::kMsgGestureEnd);
       },
       1, true},
      {"a setting outside any gesture", [&] { send("set_param/input/protocol", Value(1.0f)); }, 1, true},
      {"a setting's value as the processor's", [&] { send("set_param/input/protocol", Value(0), 4); }, 0, true},
      {"the number it holds, as a float", [&] { setParam("input/protocol", Value(0.0f)); }, 0, false},
      {"a host parameter", [&] { setParam("osc/pitch", Value(300.0f)); }, 0, true},
      {"its undo", [&] { send("do/undo_gesture"); }, 1, true},
      {"redo", [&] { send("do/redo_gesture"); }, 1, true},
      {"redo with nothing to redo", [&] { send("do/redo_gesture"); }, 0, false},
      {"the history asked for", [&] { send("do/request_history"); }, 0, false},
      {"a lock", [&] { send("do/set_lock/osc/pitch", Value(1)); }, 1, true},
      {"the same lock", [&] { send("do/set_lock/osc/pitch", Value(1)); }, 0, false},
      {"a preset", [&] { setParam("current_patch", Value("b.blpreset")); }, 1, true},
      {"a preset saved over", [&] { send("do/save_over"); }, 0, false},
      {"saved under a new name", [&] { send("do/save_as", Value("c.blpreset")); }, 1, true},
      {"saved where the save dialog chose, among the presets",
       [&] { send("do/save_as_path", Value((presets() / "d.blpreset").string().c_str())); }, 1, true},
      {"and elsewhere", [&] { send("do/save_as_path", Value((home_.path() / "e.blpreset").string().c_str())); }, 0,
       false},
      {"the editor's own setting", [&] { synth().setParameterFromEditor(bl::runtimePath("gui/theme"), Value(1.0f)); },
       1, true},
      {"the same setting", [&] { synth().setParameterFromEditor(bl::runtimePath("gui/theme"), Value(1)); }, 0, false},
      {"automation",
       [&] {
         synth().applyHostParameterValue(synth().parameterIndex(bl::runtimePath("osc/timbre")), 0.5f);
         rig().render(kN);
       },
       0, true},
      {"a MIDI program change",
       [&] {
         synth().handleMIDIMessage(0xC0, 0, 0);
         runTimers();
       },
       0, true},
      {"a state the host loads", [&] { synth().restoreState(hostState); }, 0, true},
  };
  for (const Step& step : steps)
  {
    // Taken anew for each step, so a change is judged against the step before it and not against
    // the start.
    const std::vector<std::uint8_t> before = state();
    told = 0;
    step.act();
    EXPECT_EQ(told, step.told) << step.what;
    EXPECT_EQ(state() != before, step.stateChanges) << step.what;
  }
}

// ------------------------------------------------------------------ state

TEST_F(MainThread, HostStateRoundTripStartsAFreshHistory)
{
  setParam("osc/pitch", Value(300.0f));
  synth().setParameter(bl::runtimePath("view_size"), Value({900.0f, 600.0f}));
  synth().setParameter(bl::runtimePath("current_patch"), Value("Mine"));
  // Automation on the audio thread is part of the state.
  synth().applyHostParameterValue(synth().parameterIndex(bl::runtimePath("filter/cutoff")), 700.0f);
  // No block was rendered since the automation, so collecting the state must itself take in what
  // waits on the audio thread's side.
  const Tree state = synth().getStateValues();
  EXPECT_EQ(state["filter/cutoff"].getFloatValue(), 700.0f);
  // The learn input is a passing controller position, not a persistent value, and is left out.
  EXPECT_FALSE(state["osc/pitch/learn/input"]);

  // The state goes into a new processor, which shows that it needs nothing from the one that made
  // it.
  rig_.reset();
  // The state holds every persistent value, so this goes back to its default;
  // the automation not yet taken in does not win over the state.
  synth().setParameter(bl::runtimePath("osc/timbre"), Value(0.9f));
  synth().applyHostParameterValue(synth().parameterIndex(bl::runtimePath("osc/pitch")), 500.0f);
  toView.clear();
  synth().restoreState(state);
  // 300 from the state, not the 500 that was waiting as automation.
  EXPECT_EQ(get("osc/pitch"), 300.0f);
  EXPECT_EQ(get("filter/cutoff"), 700.0f);
  EXPECT_EQ(get("osc/timbre"), defaultOf("osc/timbre"));
  EXPECT_EQ(text("current_patch"), "Mine");
  EXPECT_EQ(synth().params.getRealValueAtPath(bl::runtimePath("view_size")), Value({900.0f, 600.0f}));
  EXPECT_TRUE(synth().undoState.history.empty());
  // The name the fresh history begins from, to be shown again when all later steps are undone.
  EXPECT_EQ(synth().undoState.baseStateName, Value("Mine"));
  EXPECT_TRUE(synth().clearVoicesRequested.load());
  ASSERT_EQ(toView.size(), 1u);
  EXPECT_EQ(addressOf(toView[0]), "do/history_state");
  // A block could still bring the waiting 500 back, so the audio thread's value is checked after
  // one.
  rig().render(kN);
  EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath("osc/pitch")), 300.0f);

  // Values of the wrong kind, and values that are not persistent, are not
  // restored.
  const Snapshot before(synth());
  // Five entries, each of which must be ignored. As the snapshot stays equal, values missing from
  // the tree are also left as they are and not set to their defaults.
  synth().restoreState(tree({{"osc/pitch", Value("x")},
                             {"view_size", Value({1.0f, 2.0f, 3.0f})},
                             {"current_patch", Value(5.0f)},
                             {"osc/pitch/learn/input", Value(1.0f)},
                             {"no/such/param", Value(1.0f)}}));
  EXPECT_TRUE(Snapshot(synth()) == before);
}

// ---------------------------------------------------------------- fuzzing

// Random bytes and damaged presets of every form: loading either decodes or
// changes nothing, and never leaves a value its parameter cannot hold.
TEST_F(MainThread, RandomAndMutatedPresetDataChangesNothingOrDecodesWhole)
{
  const std::string binary = patchBinary({{"osc/pitch", Value(345.0f)},
                                          {"filter/cutoff", Value(900.0f)},
                                          {"scale_file", Value("a/b.scl")},
                                          {"seq/value3", Value(0.5f)}});
  // One sample of each accepted form, so that damage reaches each of the readers.
  const std::string seeds[] = {
      binary,
      base64(binary),
      R"({"osc/pitch": 345, "filter": {"cutoff": 900}, "scale_file": "x.scl", "view_size": [1, 2]})",
      R"({"app_version": 1, "osc_pitch": 345, "env1_attack_p": 0.2, "patcher_matrix": {"data": [0, 1, 0, 1]}})",
      "<Orvat pluginVersion=\"66303\" osc_pitch=\"345\" scaleName=\"x\" patcher_input_3=\"0110\" env2_repeat=\"0.9\"/>",
  };
  // Switched off so that the messages of the loads that succeed do not pile up in toView.
  synth().sendToView = nullptr;
  // A fixed seed, so a failing round number names the same data when the test is run again with
  // the same library.
  std::mt19937 random(20240613);
  // A number from 0 to n - 1. n must not be 0, as the subtraction would wrap round to the largest
  // value.
  const auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto mutate = [&](std::string s) {
    const std::size_t edits = 1 + below(6);
    // An edit can empty the string. The loop stops then, because below(0) is not allowed.
    for (std::size_t e = 0; e < edits && !s.empty(); ++e)
    {
      const std::size_t at = below(s.size());
      switch (below(4))
      {
        case 0: s[at] = static_cast<char>(below(256)); break;
        case 1: s.insert(at, 1, static_cast<char>(below(256))); break;
        // Removes 1 to 4 bytes; near the end, erase takes what is left.
        case 2: s.erase(at, 1 + below(4)); break;
        // Cuts the text off at this place, and at place 0 leaves nothing.
        default: s.resize(at); break;
      }
    }
    return s;
  };

  std::size_t decoded = 0;
  // The first 100 rounds are noise of 0 to 599 bytes. The other 200 damage the five samples in
  // turn, 40 rounds each.
  for (int round = 0; round < 300; ++round)
  {
    std::string data;
    if (round < 100)
    {
      data.resize(below(600));
      for (char& c : data) c = static_cast<char>(below(256));
    }
    else
    {
      data = mutate(seeds[static_cast<std::size_t>(round) % std::size(seeds)]);
    }
    const Snapshot before(synth());
    if (synth().loadPatchData("fuzz", bytesOf(data), true))
      ++decoded;
    else
      ASSERT_TRUE(Snapshot(synth()) == before) << "round " << round;
  }
  // If nothing had decoded, the test would have covered just the refusals.
  EXPECT_GT(decoded, 0u);
  for (auto it = synth().params.realValues.begin(); it != synth().params.realValues.end(); ++it)
  {
    const bl::Path path = it.getCurrentPath();
    // Infinity and not-a-number are what damaged numbers could leave behind; values of other types
    // are skipped here.
    if (it->getType() == Value::kFloatType)
    {
      EXPECT_TRUE(std::isfinite(it->getFloatValue())) << path;
    }
  }
  EXPECT_EQ(synth().params.getRealValueAtPath(bl::runtimePath("patcher_matrix")).size(), 512u);
}

// ---------------------------------------------------------------- threads

// The audio thread renders and takes controllers and program changes while
// the main thread handles messages, loads presets and programs, undoes,
// redoes and pastes. Afterwards both copies of the values agree.
TEST_F(MainThread, ThreadsMessagesPresetsAndProgramsWhileTheAudioThreadRenders)
{
  writePreset("MIDI Programs/one.blpreset", patchBinary({{"osc/pitch", Value(200.0f)}}));
  writePreset("MIDI Programs/two.blpreset", patchBinary({{"osc/pitch", Value(250.0f)}}));
  writePreset("Warm.blpreset", patchBinary({{"filter/cutoff", Value(800.0f)}, {"osc/index", Value(1.0f)}}));
  bl::setClipboardText(base64(patchBinary({{"osc/timbre", Value(0.4f)}})));
  setParam("osc/pitch/learn/source", Value(7.0f));
  setParam("osc/pitch/learn/amount", Value(0.25f));
  // The processor is made here, before the second thread starts, because rig() makes it on first
  // use without any lock. The thread uses this reference.
  SynthRig& r = rig();
  r.synth.viewVisible = true;
  std::atomic<bool> mainDone{false};

  std::thread audio([&] {
    int blocks = 0;
    // Runs as long as the main thread is busy and for at least 50 blocks, so a fast main thread
    // does not leave the audio side untested.
    while (!mainDone.load(std::memory_order_acquire) || blocks < 50)
    {
      r.synth.handleMIDIMessage(0xB0, 7, static_cast<std::uint8_t>(blocks % 128));
      // Programs 0, 1 and 2 in turn with two files in the folder, so the number past the end is
      // mixed in as well.
      if (blocks % 7 == 0) r.synth.handleMIDIMessage(0xC0, static_cast<std::uint8_t>(blocks % 3), 0);
      if (blocks % 5 == 0) r.noteOn(48 + blocks % 12);
      r.render(256);
      ++blocks;
    }
  });

  for (int round = 0; round < 30; ++round)
  {
    // Goes through 0.0 to 0.9 again and again, so neighbouring rounds set different values and the
    // gestures make real steps.
    const float amount = static_cast<float>(round % 10) / 10.0f;
    send("set_param/osc/timbre", Value(amount), bl::kMsgGestureStart);
    send("set_param/osc/timbre", Value(amount + 0.05f), bl::kMsgGestureEnd);
    // The programs read again, while the audio thread switches to them.
    writePreset("MIDI Programs/two.blpreset", patchBinary({{"osc/pitch", Value(250.0f + static_cast<float>(round))}}));
    synth().refreshMIDIPrograms(true);
    // The 30 rounds give each of the five actions six turns, mixed with the edits and the program
    // files being read again.
    switch (round % 5)
    {
      case 0: setParam("current_patch", Value("Warm")); break;
      case 1: send("do/undo_gesture"); break;
      case 2: send("do/redo_gesture"); break;
      case 3: send("do/paste_from_clipboard"); break;
      default: send("do/seq_clear_lfos"); break;
    }
    // Lets the main thread follow the programs the audio thread switched to meanwhile.
    runTimers();
  }
  // The release pairs with the acquire in the audio loop.
  mainDone.store(true, std::memory_order_release);
  // From here on no other thread uses the processor, so this one may do the audio side's work
  // itself.
  audio.join();

  // The order matters. First the audio thread's last values come to the main thread, then a block
  // carries the main thread's values back; after both, neither side holds something the other has
  // not seen.
  synth().takeAudioThreadChanges();
  rig().render(kN);
  for (const char* path : {"osc/pitch", "osc/timbre", "filter/cutoff", "osc/index", "osc/pitch/learn/input"})
    EXPECT_EQ(synth().audioParams().getRealFloatValueAtPath(bl::runtimePath(path)), get(path)) << path;
  // Whatever mixture of changes was playing, the last block must hold ordinary numbers.
  for (const auto& channel : rig().out)
    EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float x) { return std::isfinite(x); }));
}
