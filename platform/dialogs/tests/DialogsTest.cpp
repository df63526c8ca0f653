/*
 * Checks filter parsing, the arguments given to zenity, and how its answers become paths,
 * cancellations or reported failures. Most dialog tests queue exit statuses and outputs in a fake
 * zenity, call osdialog_file through the fixture's show, then compare the recorded calls and
 * session events. Queued answers are used up in order, one for each zenity run, so a save that
 * asks about replacing a file needs several. The last test runs the real program on a virtual
 * display and ends it by signalling its process group.
 */
#include "Dialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FakeZenity.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "VirtualDisplay.h"

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

namespace
{
// Events pile up over all dialogs run with the same session, so a test that wants to see one
// dialog's events clears the list first. The reason is overwritten by each new failure and
// otherwise stays.
class RecordingSession : public dialogs::Session
{
 public:
  unsigned long parentWindow() const override { return window; }
  void childStarted(int processGroup) override
  {
    events.push_back("started");
    // A process leads its group exactly when the group's id equals its own. This has to be asked
    // here, while the child is still there; after childEnded the id may name another process.
    groupLeads = getpgid(processGroup) == processGroup;
  }
  void childEnded() override { events.push_back("ended"); }
  void unavailable(std::string reason) override
  {
    events.push_back("unavailable");
    why = std::move(reason);
  }

  unsigned long window{0};
  std::vector<std::string> events;
  bool groupLeads{false};
  std::string why;
};

// Runs dialogs with a fake zenity and a session that records what it hears.
class Dialogs : public testing::Test
{
 protected:
  // The body runs after the members are built, and the destructor's body before they are
  // destroyed, so the thread is never left pointing at a dead session.
  Dialogs() { previous_ = dialogs::setThreadSession(&session); }
  ~Dialogs() override { dialogs::setThreadSession(previous_); }

  // The dialog's answer as a string; "(none)" for none.
  std::string show(osdialog_file_action action, const char* dir, const char* name, const char* filters)
  {
    osdialog_filters* list = filters ? osdialog_filters_parse(filters) : nullptr;
    char* chosen = osdialog_file(action, dir, name, list);
    osdialog_filters_free(list);
    // Copied before the free below, since the returned buffer belongs to this caller.
    const std::string result = chosen ? chosen : "(none)";
    std::free(chosen);
    return result;
  }

  testsupport::FakeZenity zenity;
  RecordingSession session;

 private:
  dialogs::Session* previous_{nullptr};
};
}  // namespace

TEST(DialogFilters, ParseAndTheExtensionToAdd)
{
  struct Case
  {
    const char* text;
    std::vector<std::pair<std::string, Arguments>> filters;
  };
  // Edge cases of the cutting: empty pieces between commas or semicolons vanish, the first colon
  // alone splits an entry ("N:a:b" has the pattern "a:b"), and an empty name still makes a filter.
  const Case cases[] = {
      {"A:x,,y;B;C:", {{"A", {"x", "y"}}, {"C", {}}}},
      {"Preset files:blpreset", {{"Preset files", {"blpreset"}}}},
      {"WAV audio:wav;", {{"WAV audio", {"wav"}}}},
      {"Scales:scl,kbm;;Maps:kbm,", {{"Scales", {"scl", "kbm"}}, {"Maps", {"kbm"}}}},
      {"N:a:b", {{"N", {"a:b"}}}},
      {":x", {{"", {"x"}}}},
      {"", {}},
      {";;", {}},
  };
  for (const Case& c : cases)
  {
    const std::vector<dialogs::Filter> parsed = dialogs::parseFilters(c.text);
    // Stops here on a different size, as the loop below indexes both lists with the same i.
    ASSERT_EQ(parsed.size(), c.filters.size()) << c.text;
    for (std::size_t i = 0; i < parsed.size(); ++i)
    {
      EXPECT_EQ(parsed[i].name, c.filters[i].first) << c.text;
      EXPECT_EQ(parsed[i].patterns, c.filters[i].second) << c.text;
    }
  }

  EXPECT_EQ(dialogs::extensionToAdd("take.wav", dialogs::parseFilters("Presets:blpreset")), "wav");
  EXPECT_EQ(dialogs::extensionToAdd("Bright", dialogs::parseFilters("Presets:blpreset")), "blpreset");
  // A has no patterns, so the search goes on to B and takes its first one, "z".
  EXPECT_EQ(dialogs::extensionToAdd("", dialogs::parseFilters("A:;B:z,w")), "z");
  EXPECT_EQ(dialogs::extensionToAdd("Bright", {}), "");
}

TEST_F(Dialogs, ArgumentsForEachKindOfDialog)
{
  zenity.answer(0, "/home/u/Scales/just.scl");
  // "None:" parses to a filter without patterns, so the expected arguments hold a --file-filter
  // for Scales only.
  EXPECT_EQ(show(OSDIALOG_OPEN, "/home/u/Scales", nullptr, "Scales:scl,kbm;None:"), "/home/u/Scales/just.scl");
  zenity.answer(0, "/home/u/Music");
  EXPECT_EQ(show(OSDIALOG_OPEN_DIR, "/home/u/", nullptr, nullptr), "/home/u/Music");
  zenity.answer(0, "/home/u/take.wav");
  EXPECT_EQ(show(OSDIALOG_SAVE, "/home/u", "take.wav", "WAV audio:wav"), "/home/u/take.wav");
  zenity.answer(0, "/home/u/Bright.blpreset");
  session.window = 4711;
  EXPECT_EQ(show(OSDIALOG_SAVE, "/home/u", "Bright", "Preset files:blpreset"), "/home/u/Bright.blpreset");
  zenity.answer(0, "/x");
  // Back to 0, so that the last call also shows --attach gone again; with a null folder there is
  // no --filename either.
  session.window = 0;
  EXPECT_EQ(show(OSDIALOG_OPEN, nullptr, nullptr, nullptr), "/x");

  const std::vector<Arguments> expected = {
      {"--file-selection", "--title=Open File", "--filename=/home/u/Scales/", "--file-filter=Scales | *.scl *.kbm"},
      {"--file-selection", "--title=Choose Folder", "--directory", "--filename=/home/u/"},
      {"--file-selection", "--title=Save File", "--save", "--confirm-overwrite", "--filename=/home/u/take.wav",
       "--file-filter=WAV audio | *.wav"},
      // The proposed name shows the extension the file will get.
      {"--file-selection", "--title=Save File", "--save", "--confirm-overwrite", "--filename=/home/u/Bright.blpreset",
       "--file-filter=Preset files | *.blpreset", "--attach=4711"},
      {"--file-selection", "--title=Open File"},
  };
  EXPECT_EQ(zenity.calls(), expected);
  EXPECT_TRUE(session.groupLeads) << "the dialog must lead its own process group";
  // Five dialogs give two events each, "started" at even places and "ended" at odd ones. The count
  // is checked separately because this loop would also pass on an empty list.
  for (std::size_t i = 0; i < session.events.size(); ++i)
    EXPECT_EQ(session.events[i], i % 2 == 0 ? "started" : "ended");
  EXPECT_EQ(session.events.size(), 10u);
}

TEST_F(Dialogs, TextsReachZenityAsTheyAre)
{
  testsupport::TemporaryFolder folder;
  const fs::path marker = folder.path() / "ran";
  // The name is full of things a shell would act on. Had one expanded it, touch would have left a
  // file called "ran" in its working directory, which the last check looks for.
  const std::string dir = (folder.path() / "it's a \"folder\"; $(touch ran) `touch ran`").string();
  zenity.answer(0, "-chosen $HOME.x");
  EXPECT_EQ(show(OSDIALOG_SAVE, dir.c_str(), "-n; x", "Odd | name:a b"), "-chosen $HOME.x");
  ASSERT_EQ(zenity.calls().size(), 1u);
  // Place 4 comes after --file-selection, the title, --save and --confirm-overwrite. The name "-n;
  // x" has no dot, so it gets the filter's one pattern, "a b", as its extension.
  EXPECT_EQ(zenity.calls()[0][4], "--filename=" + dir + "/-n; x.a b");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(fs::current_path() / "ran"));
}

TEST_F(Dialogs, CancelledFailedAndUnavailable)
{
  zenity.answer(1);
  EXPECT_EQ(show(OSDIALOG_OPEN, "/", nullptr, nullptr), "(none)");
  EXPECT_EQ(session.events, (Arguments{"started", "ended"}));

  // Status 0 without a path chooses nothing.
  zenity.answer(0);
  EXPECT_EQ(show(OSDIALOG_OPEN, "/", nullptr, nullptr), "(none)");
  EXPECT_TRUE(session.why.empty());

  // A status other than 0, 1 or -1 counts as a failure, so unlike the cancel above it leaves a
  // reason in the session.
  zenity.answer(5);
  EXPECT_EQ(show(OSDIALOG_SAVE, "/", "a", nullptr), "(none)");
  EXPECT_EQ(session.why, "The file dialog could not be shown (zenity ended with status 5).");

  testsupport::SavedVariable display("DISPLAY");
  unsetenv("DISPLAY");
  session.events.clear();
  EXPECT_EQ(show(OSDIALOG_OPEN, "/", nullptr, nullptr), "(none)");
  EXPECT_EQ(session.events, Arguments{"unavailable"});
  EXPECT_EQ(session.why, "File dialogs need a graphical display.");
  // DISPLAY is still unset, so this variable alone must satisfy the display check.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  zenity.answer(1);
  session.events.clear();
  EXPECT_EQ(show(OSDIALOG_OPEN, "/", nullptr, nullptr), "(none)");
  EXPECT_EQ(session.events, (Arguments{"started", "ended"})) << "a Wayland display serves too";

  testsupport::SavedVariable path("PATH");
  // The Wayland variable stays set, so the display check passes and the search for zenity is what
  // fails.
  setenv("PATH", "/nonexistent", 1);
  session.events.clear();
  EXPECT_EQ(show(OSDIALOG_OPEN, "/", nullptr, nullptr), "(none)");
  EXPECT_EQ(session.events, Arguments{"unavailable"});
  EXPECT_EQ(session.why, "File dialogs need the program zenity, which is not installed.");

  // Without a session nothing is reported, and nothing breaks.
  dialogs::Session* mine = dialogs::setThreadSession(nullptr);
  EXPECT_EQ(show(OSDIALOG_OPEN, "/", nullptr, nullptr), "(none)");
  dialogs::setThreadSession(mine);
}

TEST_F(Dialogs, ASavedNameGetsItsExtensionAndReplacingThatFileIsAsked)
{
  testsupport::TemporaryFolder folder;
  const std::string dir = folder.path().string();
  const std::string filters = "Preset files:blpreset";

  // zenity gave a name without the extension: it is added.
  zenity.answer(0, dir + "/New");
  EXPECT_EQ(show(OSDIALOG_SAVE, dir.c_str(), "Bright", filters.c_str()), dir + "/New.blpreset");

  // The amended name exists: zenity never asked about it, so the user is
  // asked. "Choose another name" shows the save dialog again at that name.
  testsupport::writeFile(folder.path() / "Bright.blpreset", "old");
  // Three answers for one save: the path without its extension, a no to replacing Bright.blpreset,
  // then a new name in the second save dialog.
  zenity.answer(0, dir + "/Bright");
  zenity.answer(1);
  zenity.answer(0, dir + "/Other");
  EXPECT_EQ(show(OSDIALOG_SAVE, dir.c_str(), "Bright", filters.c_str()), dir + "/Other.blpreset");
  zenity.answer(0, dir + "/Bright");
  // This time the question is answered yes, so the amended path comes back without another round.
  zenity.answer(0);
  EXPECT_EQ(show(OSDIALOG_SAVE, dir.c_str(), "Bright", filters.c_str()), dir + "/Bright.blpreset");
  // A name with an extension of its own is the user's choice as it stands.
  zenity.answer(0, dir + "/Bright.txt");
  EXPECT_EQ(show(OSDIALOG_SAVE, dir.c_str(), "Bright", filters.c_str()), dir + "/Bright.txt");

  const auto calls = zenity.calls();
  // One call for New, three for the refused replacement, two for the accepted one and one for
  // Bright.txt. Index 2 is therefore the first question and index 3 the save dialog shown after
  // it.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2][0], "--question");
  EXPECT_EQ(calls[2][3], "--text=A file named \"Bright.blpreset\" already exists. Do you want to replace it?");
  EXPECT_EQ(calls[3][4], "--filename=" + dir + "/Bright.blpreset");
  // Agreeing to replace only returns the path; writing the file is left to the caller.
  EXPECT_EQ(testsupport::readFile(folder.path() / "Bright.blpreset"), "old");
}

TEST(RealZenity, ShowsTheDialogUntilItsGroupIsEnded)
{
  if (!testsupport::onPath("zenity") || !testsupport::onPath("Xvfb")) GTEST_SKIP() << "zenity or Xvfb is not installed";
  testsupport::VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb did not start";
  testsupport::SavedVariable savedDisplay("DISPLAY");
  setenv("DISPLAY", display.name().c_str(), 1);
  testsupport::TemporaryFolder folder;

  // The session hears of the child on the dialog's thread.
  class GroupSession : public RecordingSession
  {
   public:
    void childStarted(int processGroup) override
    {
      // Recorded before the promise is fulfilled, so the event is in place when the waiting thread
      // wakes. A promise takes one value, so this session can serve one child only.
      RecordingSession::childStarted(processGroup);
      group.set_value(processGroup);
    }
    std::promise<int> group;
  } session;
  std::future<int> group = session.group.get_future();
  std::future<std::string> answer = std::async(std::launch::async, [&] {
    // The session is kept per thread, so it has to be installed inside the task, not by the thread
    // that starts it.
    dialogs::setThreadSession(&session);
    osdialog_filters* filters = osdialog_filters_parse("Preset files:blpreset");
    char* chosen = osdialog_file(OSDIALOG_SAVE, folder.path().c_str(), "Bright", filters);
    osdialog_filters_free(filters);
    const std::string result = chosen ? chosen : "(none)";
    std::free(chosen);
    dialogs::setThreadSession(nullptr);
    return result;
  });
  ASSERT_EQ(group.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Arguments zenity refused would end it at once; the dialog stays open.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << session.why;
  // A negative id signals the whole process group. The dialog then counts as ended from outside,
  // which gives null and no "unavailable" event.
  kill(-group.get(), SIGTERM);
  // get waits for the task to finish, so the events can be read afterwards without a race.
  EXPECT_EQ(answer.get(), "(none)");
  EXPECT_EQ(session.events, (Arguments{"started", "ended"}));
}
