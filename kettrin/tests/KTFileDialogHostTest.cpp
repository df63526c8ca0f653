/*
 * Checks the file dialog code from the rule for save extensions up to the threaded runner. A
 * FakeZenity stands in for the dialog program: it is told its answer before a dialog is shown and
 * keeps the arguments of each call for later checks. The cancel tests use real child processes and
 * judge by the signal that ended them. The runner tests start a task, poll until it is done and
 * then take its reply, so the fake's answer has to be set before start.
 */
#include "KTFileDialogHost.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeZenity.h"
#include "KTFiles.h"
#include "TestEnvironment.h"
#include "TestProcesses.h"

// POSIX leaves it to the program to declare this; posix_spawn needs it to hand the environment on.
extern char** environ;

using bl::TextFragment;
using bl::TextPath;
using Arguments = std::vector<std::string>;
namespace fd = bl::FileDialog;

namespace
{
std::string text(const TextPath& p)
{
  // filePathToText puts the leading slash back, so the path a/x compares as "/a/x" while an empty
  // path stays "".
  return bl::toStdString(bl::filePathToText(p));
}

// A sleep in a process group of its own, as a dialog's child runs.
pid_t spawnSleeper()
{
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group whose id is its own pid. In the test's own
  // group, a signal to the whole group would end the test as well.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The group set above is ignored without this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  char sleep[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ), 0);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// The signal that ends the child within the patience given; 0 when it is
// still running then (it is then ended here).
int endingSignal(pid_t pid, std::chrono::milliseconds patience)
{
  int status = 0;
  // The time is counted in sleeps, not read from a clock, so the real wait can be longer. A
  // patience of 50 ms gives 26 looks, from 0 to 50 in steps of 2.
  for (auto waited = std::chrono::milliseconds(0); waited <= patience; waited += std::chrono::milliseconds(2))
  {
    // WNOHANG returns 0 while the child runs. A child that exits by itself gives -1, which is
    // neither a signal nor the 0 of a child still running.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return 0;
}

// Polls the runner as a frame would, for at most 5 s, until its task is done.
std::optional<bl::Message> replyWhenDone(bl::FileDialogRunner& runner)
{
  // When the time runs out the reply is still asked for; a running task has none, so the caller
  // sees a missing reply and not a hang.
  for (int i = 0; i < 5000 && runner.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return runner.takeReply();
}

std::string textOf(const bl::Message& m)
{
  return bl::toStdString(m.value.getTextValue());
}
}  // namespace

TEST(FileDialogs, SaveExtensions)
{
  // Of the three entries, A keeps x and y without the empty pattern between the commas, B is
  // dropped because it has no colon, and C stays although its pattern list is empty.
  const auto parsed = bl::linuxdialog::parseFilters("A:x,,y;B;C:");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].patterns, (Arguments{"x", "y"}));
  EXPECT_EQ(parsed[1].name, "C");

  struct Case
  {
    const char* path;
    const char* defaultName;
    const char* filters;
    const char* expected;
  };
  // A chosen name that has an extension keeps it. Otherwise the default name's extension goes
  // before the filters, so take with the default take.wav becomes take.wav even under a blpreset
  // filter. Failing both, the first filter that has a pattern decides: "A:;B:z" gives z. An empty
  // path means no choice and stays empty.
  const Case cases[] = {
      {"a/Bright", "Bright", "Preset files:blpreset", "/a/Bright.blpreset"},
      {"a/Bright.txt", "Bright", "Preset files:blpreset", "/a/Bright.txt"},
      {"a/take", "take.wav", "", "/a/take.wav"},
      {"a/take", "take.wav", "Preset files:blpreset", "/a/take.wav"},
      {"a/x", "", "A:;B:z", "/a/x.z"},
      {"a/x", "x", "", "/a/x"},
      {"", "Bright", "Preset files:blpreset", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(fd::addSaveExtension(TextPath(c.path), c.defaultName, c.filters)), c.expected) << c.path;
}

TEST(FileDialogs, ShownThroughTheKitWithTheirFilters)
{
  testsupport::FakeZenity zenity;
  const TextPath folder("home/u/Presets");
  // The first argument is the exit status the fake ends with, the second the path it reports as
  // chosen.
  zenity.answer(0, "/home/u/Presets/Bright");
  EXPECT_EQ(text(fd::getFilePathForSave(folder, "Bright", "Preset files:blpreset")), "/home/u/Presets/Bright.blpreset");
  zenity.answer(0, "/home/u/take.wav");
  EXPECT_EQ(text(fd::getFilePathForSave(folder, "take.wav", "")), "/home/u/take.wav");
  zenity.answer(0, "/home/u/bell");
  EXPECT_EQ(text(fd::getFilePathForSave(folder, "bell.pil", "")), "/home/u/bell.pil");
  zenity.answer(0, "/home/u/song");
  EXPECT_EQ(text(fd::getFilePathForSave(folder, "song.mp3", "")), "/home/u/song.mp3");
  zenity.answer(0, "/home/u/plain");
  EXPECT_EQ(text(fd::getFilePathForSave(folder, "plain", "")), "/home/u/plain");
  zenity.answer(0, "/home/u/Scales/just.scl");
  EXPECT_EQ(text(fd::getFilePathForLoad(TextPath("home/u/Scales"), "Scales:scl")), "/home/u/Scales/just.scl");
  zenity.answer(0, "/home/u/Samples");
  EXPECT_EQ(text(fd::getFolderForLoad(TextPath("home/u"), "not used")), "/home/u/Samples");

  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 7u);
  const auto filtersOf = [](const Arguments& call) {
    Arguments filters;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    for (const std::string& a : call)
      if (a.rfind("--file-filter=", 0) == 0) filters.push_back(a);
    return filters;
  };
  EXPECT_EQ(filtersOf(calls[0]), Arguments{"--file-filter=Preset files | *.blpreset"});
  // The position counts too: the suggested file is the fifth argument, and it has its extension
  // before the user sees it.
  EXPECT_EQ(calls[0][4], "--filename=/home/u/Presets/Bright.blpreset");
  // No filters were passed in calls 1 to 4, so the default name supplies them: wav and pil have a
  // filter of their own, while mp3 and a name without extension get none.
  EXPECT_EQ(filtersOf(calls[1]), Arguments{"--file-filter=WAV audio | *.wav"});
  EXPECT_EQ(filtersOf(calls[2]), Arguments{"--file-filter=Pilke partials | *.pil"});
  EXPECT_TRUE(filtersOf(calls[3]).empty());
  EXPECT_TRUE(filtersOf(calls[4]).empty());
  // The closing slash names the inside of the folder; without it Scales would read as a file
  // within /home/u.
  EXPECT_EQ(calls[5], (Arguments{"--file-selection", "--title=Open File", "--filename=/home/u/Scales/",
                                 "--file-filter=Scales | *.scl"}));
  EXPECT_EQ(calls[6], (Arguments{"--file-selection", "--title=Choose Folder", "--directory", "--filename=/home/u/"}));
}

TEST(FileDialogs, NoPathWithoutAChoice)
{
  testsupport::FakeZenity zenity;
  // Status 1 is a cancel and leaves no reason behind, whereas status 3 below is a failure the user
  // is told about.
  zenity.answer(1);
  EXPECT_TRUE(fd::getFilePathForLoad(TextPath("a"), "A:x").empty());
  EXPECT_EQ(bl::takeFileDialogUnavailable(), "");

  zenity.answer(3);
  EXPECT_TRUE(fd::getFilePathForSave(TextPath("a"), "x", "A:x").empty());
  EXPECT_EQ(bl::takeFileDialogUnavailable(), "The file dialog could not be shown (zenity ended with status 3).");
  EXPECT_EQ(bl::takeFileDialogUnavailable(), "") << "taking empties the slot";

  // Cut to 15 elements the chosen file would be its folder.
  std::string deep;
  for (int i = 0; i < 15; ++i) deep += "/d";
  zenity.answer(0, deep + "/file.x");
  EXPECT_TRUE(fd::getFilePathForLoad(TextPath("a"), "A:x").empty());
  EXPECT_EQ(bl::takeFileDialogUnavailable(),
            "The chosen location lies more than 15 folders deep. Please choose one higher up.");
  // The folder alone has exactly 15 elements and still fits; the file inside it was the 16th.
  zenity.answer(0, deep);
  EXPECT_EQ(fd::getFolderForLoad(TextPath("a"), "").getSize(), 15u);
}

TEST(FileDialogCancel, EndsTheRecordedChildsGroup)
{
  {
    // A cancel before the child is recorded ends it as soon as it is.
    bl::FileDialogCancel token;
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    const pid_t child = spawnSleeper();
    token.setChildPid(child);
    EXPECT_EQ(endingSignal(child, std::chrono::seconds(5)), SIGTERM);
  }
  {
    bl::FileDialogCancel token;
    const pid_t child = spawnSleeper();
    token.setChildPid(child);
    token.cancel();
    EXPECT_EQ(endingSignal(child, std::chrono::seconds(5)), SIGTERM);
  }
  {
    // Once the child is forgotten nothing is signalled.
    bl::FileDialogCancel token;
    const pid_t child = spawnSleeper();
    token.setChildPid(child);
    token.setChildPid(0);
    token.cancel();
    // The token is cancelled by now, so a child recorded here would be signalled at once. For
    // kill, -1 means every process the caller may signal, so it must not be taken for a child.
    token.setChildPid(-1);
    EXPECT_EQ(endingSignal(child, std::chrono::milliseconds(50)), 0);
  }
}

TEST(FileDialogContext, BelongsToOneThread)
{
  EXPECT_EQ(bl::currentFileDialogCancel(), nullptr);
  EXPECT_EQ(bl::currentFileDialogHost().word, 0u);
  auto token = std::make_shared<bl::FileDialogCancel>();
  {
    bl::ScopedFileDialogContext context(bl::FileDialogHost{42, {}}, token);
    EXPECT_EQ(bl::currentFileDialogCancel(), token.get());
    EXPECT_EQ(bl::currentFileDialogHost().word, 42u);
    // The context owns a share of the token, so the token lives at least as long as the context.
    EXPECT_EQ(token.use_count(), 2);
    // Contexts do not nest on one thread. The refused one must also give up its share, or the
    // count would not fall back to 1 below.
    EXPECT_THROW(bl::ScopedFileDialogContext(bl::kNoHost, token), std::logic_error);
    bl::setFileDialogUnavailable("here");
    std::thread([] {
      EXPECT_EQ(bl::currentFileDialogCancel(), nullptr);
      EXPECT_EQ(bl::takeFileDialogUnavailable(), "");
    }).join();
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(bl::currentFileDialogCancel(), nullptr);
  // The reason outlives the context it was set under, and the other thread's take did not empty
  // this thread's slot.
  EXPECT_EQ(bl::takeFileDialogUnavailable(), "here");
}

TEST(FileDialogRunnerThreads, RepliesComeBackToTheMainThread)
{
  testsupport::FakeZenity zenity;
  bl::FileDialogRunner runner(bl::FileDialogHost{7, {}});
  // An empty message stands for nothing to say. The runner then gives no reply, unless the dialog
  // left a reason why it could not be shown, which becomes the reply instead.
  const auto saveAs = [] {
    const TextPath chosen = fd::getFilePathForSave(TextPath("home/u"), "Bright", "Preset files:blpreset");
    if (chosen.empty()) return bl::Message();
    return bl::Message("do/save_as_path", bl::Value(bl::filePathToText(chosen)));
  };

  zenity.answer(0, "/home/u/Bright");
  ASSERT_TRUE(runner.start(saveAs));
  std::optional<bl::Message> reply = replyWhenDone(runner);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->address, bl::Path("do/save_as_path"));
  EXPECT_EQ(textOf(*reply), "/home/u/Bright.blpreset");
  EXPECT_FALSE(runner.takeReply()) << "a reply is taken once";
  // The host given to the runner reaches the dialog on the task's own thread, as the last
  // argument.
  EXPECT_EQ(zenity.calls().back().back(), "--attach=7");

  // A cancelled dialog has nothing to say.
  zenity.answer(1);
  ASSERT_TRUE(runner.start(saveAs));
  EXPECT_FALSE(replyWhenDone(runner));

  // No display: the user is told why there was no dialog.
  {
    // The scope has to last until the task is done, because the display is looked for while the
    // task runs, not when start is called.
    testsupport::SavedVariable display("DISPLAY");
    unsetenv("DISPLAY");
    ASSERT_TRUE(runner.start(saveAs));
    reply = replyWhenDone(runner);
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->address, bl::Path("do/file_dialog_unavailable"));
  EXPECT_EQ(textOf(*reply), "File dialogs need a graphical display.");

  // A task that throws is a dialog that failed, not a crash.
  ASSERT_TRUE(runner.start([]() -> bl::Message { throw std::runtime_error("no memory"); }));
  reply = replyWhenDone(runner);
  ASSERT_TRUE(reply);
  EXPECT_EQ(textOf(*reply), "no memory");
  EXPECT_FALSE(runner.start(nullptr));
}

TEST(FileDialogRunnerThreads, TheMainThreadNeverWaitsAndACancelEndsTheDialogsGroup)
{
  testsupport::FakeZenity zenity;
  bl::FileDialogRunner runner;
  const auto load = [] {
    return bl::Message("do/loaded", bl::Value(bl::filePathToText(fd::getFilePathForLoad({}, ""))));
  };
  zenity.answerBySleeping();
  ASSERT_TRUE(runner.start(load));
  // start has returned while the dialog is open: its sleeping child runs.
  const int sleeper = zenity.takeSleeperPid();
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(testsupport::isRunning(sleeper));
  EXPECT_TRUE(runner.isRunning());
  EXPECT_FALSE(runner.takeReply());
  EXPECT_FALSE(runner.start([] { return bl::Message(); })) << "one dialog at a time";

  // The dialog's child and the sleep it started leave together.
  runner.cancel();
  // No polling is needed here: cancel returns with the runner already idle.
  EXPECT_FALSE(runner.isRunning());
  // The sleeper was started by the dialog's child, not by the test, so waitpid cannot be used on
  // it.
  EXPECT_TRUE(testsupport::endsSoon(sleeper));
  EXPECT_FALSE(runner.takeReply());

  // The next dialog runs as usual.
  zenity.answer(0, "/x.scl");
  ASSERT_TRUE(runner.start(load));
  const std::optional<bl::Message> reply = replyWhenDone(runner);
  ASSERT_TRUE(reply);
  EXPECT_EQ(textOf(*reply), "/x.scl");
}

TEST(FileDialogRunnerThreads, AnEndedDialogsGroupIsNeverSignalled)
{
  testsupport::FakeZenity zenity;
  // The dialog exits at once but leaves a process in its group: a cancel
  // after the dialog has ended must not reach it.
  zenity.answer(0, "/x.scl", true);
  // The test makes the context itself, without a runner, so that it still holds the token once the
  // dialog's thread has ended.
  auto token = std::make_shared<bl::FileDialogCancel>();
  std::thread dialog([&] {
    bl::ScopedFileDialogContext context(bl::kNoHost, token);
    EXPECT_EQ(text(fd::getFilePathForLoad({}, "")), "/x.scl");
  });
  dialog.join();
  const int leftOver = zenity.takeSleeperPid();
  ASSERT_GT(leftOver, 0);
  token->cancel();
  // A signal takes a moment to act, so a look right after the cancel could miss one sent by
  // mistake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(testsupport::isRunning(leftOver)) << "the ended dialog's group was signalled";
  kill(leftOver, SIGKILL);
}
