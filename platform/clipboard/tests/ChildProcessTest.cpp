#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TestFiles.h"

namespace
{
using namespace std::chrono_literals;

// False once the process is gone or only a zombie waiting for its parent.
bool isRunning(int pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state)) return false;
  return state != "Z" && state != "X";
}

// Waits (boundedly) for a signalled process to disappear.
bool endsSoon(int pid)
{
  for (int i = 0; i < 500 && isRunning(pid); ++i) std::this_thread::sleep_for(10ms);
  return !isRunning(pid);
}

int readPid(const std::filesystem::path& file)
{
  for (int i = 0; i < 500; ++i)
  {
    std::ifstream in(file);
    int pid = 0;
    if (in >> pid) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}
}  // namespace

TEST(ChildProcess, PassesBytesThroughAndReportsTheExitStatus)
{
  clipboard::ToolRun cat;
  cat.arguments = {"/bin/cat"};
  cat.sendInput = true;
  cat.input = std::string("line one\nnul \0 inside\n\xFF", 23);
  cat.captureOutput = true;
  const clipboard::ToolResult echoed = clipboard::runTool(cat);
  EXPECT_TRUE(echoed.succeeded());
  EXPECT_EQ(echoed.output, cat.input);

  clipboard::ToolRun failing;
  failing.arguments = {"/bin/sh", "-c", "echo partial; exit 3"};
  failing.captureOutput = true;
  const clipboard::ToolResult failed = clipboard::runTool(failing);
  EXPECT_TRUE(failed.started);
  EXPECT_EQ(failed.exitStatus, 3);
  EXPECT_FALSE(failed.succeeded());

  clipboard::ToolRun missing;
  missing.arguments = {"/nonexistent/xclip"};
  EXPECT_FALSE(clipboard::runTool(missing).started);
  EXPECT_FALSE(clipboard::runTool(clipboard::ToolRun()).started);
}

TEST(ChildProcess, AHangingChildIsKilledWithItsGroup)
{
  testsupport::TemporaryFolder folder;
  const auto pidFile = folder.path() / "pid";
  clipboard::ToolRun run;
  // The shell starts a second sleeper in the background, as a clipboard tool
  // that forks would, and then hangs itself.
  run.arguments = {"/bin/sh", "-c", "sleep 60 & echo $! > \"$0\"; exec sleep 60", pidFile.string()};
  run.captureOutput = true;
  // Long enough for the shell to have started its sleepers on a busy machine.
  run.timeout = 1000ms;
  const clipboard::ToolResult result = clipboard::runTool(run);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.succeeded());
  const int background = readPid(pidFile);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(endsSoon(background));
}

TEST(ChildProcess, InputToAChildThatDoesNotReadNeitherHangsNorRaisesSigpipe)
{
  const std::string eightMegabytes(8u << 20, 'x');

  clipboard::ToolRun sleeper;
  sleeper.arguments = {"/bin/sleep", "60"};
  sleeper.sendInput = true;
  sleeper.input = eightMegabytes;
  sleeper.timeout = 300ms;
  EXPECT_TRUE(clipboard::runTool(sleeper).timedOut);

  // The child exits at once: writing on must not kill this process.
  clipboard::ToolRun quitter;
  quitter.arguments = {"/bin/true"};
  quitter.sendInput = true;
  quitter.input = eightMegabytes;
  const clipboard::ToolResult result = clipboard::runTool(quitter);
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcess, OutputBeyondTheLimitIsDropped)
{
  clipboard::ToolRun run;
  run.arguments = {"/bin/sh", "-c", "head -c 100000 /dev/zero; sleep 60"};
  run.captureOutput = true;
  run.maxOutputBytes = 1000;
  const clipboard::ToolResult result = clipboard::runTool(run);
  EXPECT_TRUE(result.outputTooLarge);
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.output.empty());
  EXPECT_FALSE(result.succeeded());
}
