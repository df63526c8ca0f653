#include "Clipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestEnvironment.h"
#include "TestFiles.h"

extern char** environ;

namespace
{
// Stands in for xclip or xsel: keeps the clipboard in a file beside itself,
// logs its arguments, and fails on reading an empty clipboard as they do. Uses
// only shell built-ins and /bin/cat, so that PATH may hold just its folder.
void writeFakeTool(const std::filesystem::path& folder, const char* name)
{
  const auto path = folder / name;
  testsupport::writeFile(path,
                         "#!/bin/sh\n"
                         "here=${0%/*}\n"
                         "printf '%s\\n' \"$*\" >> \"$here/args\"\n"
                         "for last in \"$@\"; do :; done\n"
                         "case \"$last\" in\n"
                         "  -i|--input) /bin/cat > \"$here/clip\" ;;\n"
                         "  -o|--output) [ -f \"$here/clip\" ] || exit 1; /bin/cat \"$here/clip\" ;;\n"
                         "esac\n");
  chmod(path.c_str(), 0755);
}

class Clipboard : public ::testing::Test
{
 protected:
  testsupport::SavedVariable display{"DISPLAY"};
  testsupport::SavedVariable path{"PATH"};
  testsupport::TemporaryFolder folder;
};
}  // namespace

TEST_F(Clipboard, WithoutADisplayTheClipboardIsLocal)
{
  unsetenv("DISPLAY");
  clipboard::writeText("abc");
  EXPECT_EQ(clipboard::readText(), "abc");
  clipboard::writeText(std::string("bytes \0\xFF as given", 17));
  EXPECT_EQ(clipboard::readText(), std::string("bytes \0\xFF as given", 17));
  clipboard::writeText("");
  EXPECT_EQ(clipboard::readText(), "");

  // A display but neither tool: still local.
  setenv("DISPLAY", ":0", 1);
  setenv("PATH", folder.path().c_str(), 1);
  clipboard::writeText("no tool");
  EXPECT_EQ(clipboard::readText(), "no tool");
}

TEST_F(Clipboard, WithADisplayTheToolOnThePathHoldsTheText)
{
  setenv("DISPLAY", ":42", 1);
  setenv("PATH", folder.path().c_str(), 1);
  struct Case
  {
    const char* tool;
    const char* writeArguments;
    const char* readArguments;
  };
  const Case cases[] = {
      {"xclip", "-selection clipboard -i", "-selection clipboard -o"},
      {"xsel", "--clipboard --input", "--clipboard --output"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.tool);
    testsupport::TemporaryFolder toolFolder;
    setenv("PATH", (toolFolder.path().string() + ":" + folder.path().string()).c_str(), 1);
    writeFakeTool(toolFolder.path(), c.tool);

    // The tool has no text yet and fails, as on a clipboard holding only a picture.
    EXPECT_EQ(clipboard::readText(), "");
    clipboard::writeText("Grüße");
    EXPECT_EQ(testsupport::readFile(toolFolder.path() / "clip"), "Grüße");
    EXPECT_EQ(clipboard::readText(), "Grüße");
    EXPECT_EQ(testsupport::readFile(toolFolder.path() / "args"),
              std::string(c.readArguments) + "\n" + c.writeArguments + "\n" + c.readArguments + "\n");
  }
}

TEST_F(Clipboard, XclipPrecedesXsel)
{
  setenv("DISPLAY", ":42", 1);
  setenv("PATH", folder.path().c_str(), 1);
  writeFakeTool(folder.path(), "xsel");
  writeFakeTool(folder.path(), "xclip");
  clipboard::writeText("x");
  EXPECT_EQ(testsupport::readFile(folder.path() / "args"), "-selection clipboard -i\n");
}

namespace
{
// An X server of its own for one test, or nothing when Xvfb is missing or
// does not start.
class VirtualDisplay
{
 public:
  VirtualDisplay()
  {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c == '\n' && !number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay()
  {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_{-1};
  std::string name_;
};

bool onPath(const char* program)
{
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
}  // namespace

TEST_F(Clipboard, RealXclipOnAVirtualDisplay)
{
  if (!onPath("xclip") || !onPath("Xvfb")) GTEST_SKIP() << "xclip or Xvfb is not installed";
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb did not start";
  setenv("DISPLAY", display.name().c_str(), 1);

  // The X server hands the selection to a new owner asynchronously: the
  // xclip that served the previous text may still answer for a moment.
  auto readSoon = [](const std::string& expected) {
    std::string seen;
    for (int attempt = 0; attempt < 40; ++attempt)
    {
      seen = clipboard::readText();
      if (seen == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return seen;
  };
  EXPECT_EQ(readSoon(""), "");
  const std::string text = "Grüße, \"quoted\" and\nanother line";
  clipboard::writeText(text);
  EXPECT_EQ(readSoon(text), text);
  clipboard::writeText("");
  EXPECT_EQ(readSoon(""), "");
}

TEST(ClipboardThreads, LocalClipboardIsSafeAcrossThreads)
{
  testsupport::SavedVariable display("DISPLAY");
  unsetenv("DISPLAY");
  const std::string a(100, 'a');
  const std::string b(200, 'b');
  clipboard::writeText(a);
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) clipboard::writeText(i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i)
  {
    const std::string seen = clipboard::readText();
    ASSERT_TRUE(seen == a || seen == b);
  }
  writer.join();
}
