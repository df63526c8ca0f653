/*
 * Runs real programs such as /bin/sh and /bin/sleep through runTool and checks the results, along
 * with process states seen from the callbacks. Children that have to be killed sleep for 60
 * seconds, far beyond the timeouts in force, so a run that returns early shows that the kill took
 * place. Temporary folders hold the files and scripts for the shell and PATH tests.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TestProcesses.h"

namespace
{
using namespace std::chrono_literals;
using testsupport::endsSoon;
using testsupport::readPid;
}  // namespace

TEST(ChildProcess, PassesBytesThroughAndReportsTheExitStatus)
{
  childprocess::ToolRun cat;
  cat.arguments = {"/bin/cat"};
  cat.sendInput = true;
  // The explicit length of 23 keeps the bytes after the NUL, which a plain C string would lose;
  // 0xFF is not valid UTF-8, so a text conversion on the way would show.
  cat.input = std::string("line one\nnul \0 inside\n\xFF", 23);
  cat.captureOutput = true;
  const childprocess::ToolResult echoed = childprocess::runTool(cat);
  EXPECT_TRUE(echoed.succeeded());
  EXPECT_EQ(echoed.output, cat.input);

  childprocess::ToolRun failing;
  failing.arguments = {"/bin/sh", "-c", "echo partial; exit 3"};
  failing.captureOutput = true;
  const childprocess::ToolResult failed = childprocess::runTool(failing);
  EXPECT_TRUE(failed.started);
  EXPECT_EQ(failed.exitStatus, 3);
  EXPECT_FALSE(failed.succeeded());

  childprocess::ToolRun missing;
  missing.arguments = {"/nonexistent/xclip"};
  EXPECT_FALSE(childprocess::runTool(missing).started);
  EXPECT_FALSE(childprocess::runTool(childprocess::ToolRun()).started);
}

TEST(ChildProcess, AHangingChildIsKilledWithItsGroup)
{
  testsupport::TemporaryFolder folder;
  // Passed after the -c script, so the shell sees this path as $0 and writes the background
  // sleeper's id there.
  const auto pidFile = folder.path() / "pid";
  childprocess::ToolRun run;
  // The shell starts a second sleeper in the background, as a clipboard tool
  // that forks would, and then hangs itself.
  run.arguments = {"/bin/sh", "-c", "sleep 60 & echo $! > \"$0\"; exec sleep 60", pidFile.string()};
  run.captureOutput = true;
  // Long enough for the shell to have started its sleepers on a busy machine.
  run.timeout = 1000ms;
  const childprocess::ToolResult result = childprocess::runTool(run);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.succeeded());
  // That sleeper is a child of the shell, not of this process, so runTool does not wait for it;
  // its early end comes from the kill of the whole group.
  const int background = readPid(pidFile);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(endsSoon(background));
}

TEST(ChildProcess, InputToAChildThatDoesNotReadNeitherHangsNorRaisesSigpipe)
{
  // Well above what a socket buffer usually takes, so part of it is still unsent when the child
  // sleeps on or exits.
  const std::string eightMegabytes(8u << 20, 'x');

  childprocess::ToolRun sleeper;
  sleeper.arguments = {"/bin/sleep", "60"};
  sleeper.sendInput = true;
  sleeper.input = eightMegabytes;
  sleeper.timeout = 300ms;
  EXPECT_TRUE(childprocess::runTool(sleeper).timedOut);

  // The child exits at once: writing on must not kill this process.
  childprocess::ToolRun quitter;
  quitter.arguments = {"/bin/true"};
  quitter.sendInput = true;
  quitter.input = eightMegabytes;
  const childprocess::ToolResult result = childprocess::runTool(quitter);
  EXPECT_TRUE(result.started);
  // Sending fails once the child has gone, which closes the input without counting as an error:
  // the exit status still decides.
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcess, OutputBeyondTheLimitIsDropped)
{
  childprocess::ToolRun run;
  // The sleep keeps the shell alive after its output, so the run ends early through the limit's
  // kill; timedOut staying false tells that kill from the deadline's.
  run.arguments = {"/bin/sh", "-c", "head -c 100000 /dev/zero; sleep 60"};
  run.captureOutput = true;
  run.maxOutputBytes = 1000;
  const childprocess::ToolResult result = childprocess::runTool(run);
  EXPECT_TRUE(result.outputTooLarge);
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.output.empty());
  EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, ReportsTheChildsGroupWhileItRunsAndItsEndBeforeReapingIt)
{
  int started = 0;
  char stateAtStart = 0;
  int groupAtStart = 0;
  char stateAtEnd = 0;
  int ends = 0;
  childprocess::ToolRun run;
  // read blocks until input arrives, and runTool sends it after onStarted has returned, so the
  // child is still running while its state is taken.
  run.arguments = {"/bin/sh", "-c", "read line; echo \"$line\""};
  run.sendInput = true;
  run.input = "hello\n";
  run.captureOutput = true;
  run.timeout = std::nullopt;
  run.onStarted = [&](int pid) {
    started = pid;
    stateAtStart = testsupport::processState(pid);
    groupAtStart = getpgid(pid);
  };
  run.onEnded = [&] {
    ++ends;
    // Not yet reaped: the id still names the ended child and nothing else.
    stateAtEnd = testsupport::processState(started);
  };
  const childprocess::ToolResult result = childprocess::runTool(run);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "hello\n");
  ASSERT_GT(started, 0);
  EXPECT_NE(stateAtStart, 0);
  EXPECT_EQ(groupAtStart, started);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(stateAtEnd, 'Z');
  EXPECT_EQ(testsupport::processState(started), 0) << "the child was not reaped";

  // A child killed for its timeout is reported ended too, before reaping.
  childprocess::ToolRun hanging;
  hanging.arguments = {"/bin/sleep", "60"};
  hanging.timeout = 50ms;
  int hangingPid = 0;
  hanging.onStarted = [&](int pid) { hangingPid = pid; };
  hanging.onEnded = [&] { stateAtEnd = testsupport::processState(hangingPid); };
  EXPECT_TRUE(childprocess::runTool(hanging).timedOut);
  EXPECT_EQ(stateAtEnd, 'Z');
}

TEST(ChildProcess, FindsExecutablesOnThePath)
{
  testsupport::SavedVariable path("PATH");
  testsupport::TemporaryFolder first, second;
  testsupport::writeScript(second.path() / "tool", "#!/bin/sh\n");
  // The first folder offers a file without execute permission and a directory named like the other
  // tool; both must be passed over for the second folder's scripts.
  testsupport::writeFile(first.path() / "tool", "not executable");
  std::filesystem::create_directory(first.path() / "folder");
  testsupport::writeScript(second.path() / "folder", "#!/bin/sh\n");
  setenv("PATH", (":" + first.path().string() + "::" + second.path().string()).c_str(), 1);
  EXPECT_EQ(childprocess::findOnPath("tool"), (second.path() / "tool").string());
  EXPECT_EQ(childprocess::findOnPath("folder"), (second.path() / "folder").string());
  EXPECT_EQ(childprocess::findOnPath("missing"), std::nullopt);
  unsetenv("PATH");
  EXPECT_EQ(childprocess::findOnPath("tool"), std::nullopt);
}
