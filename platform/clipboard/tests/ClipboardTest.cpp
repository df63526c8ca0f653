#include "Clipboard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "TestEnvironment.h"
#include "TestFiles.h"
#include "VirtualDisplay.h"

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

TEST_F(Clipboard, RealXclipOnAVirtualDisplay)
{
  if (!testsupport::onPath("xclip") || !testsupport::onPath("Xvfb")) GTEST_SKIP() << "xclip or Xvfb is not installed";
  testsupport::VirtualDisplay display;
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
