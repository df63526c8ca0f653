/*
 * Round-trips text through the clipboard functions with DISPLAY unset, then swaps in a fake xclip
 * script through PATH to check that outside text gets the same UTF-8 repair and the same cut at
 * the first NUL.
 */
#include "BLClipboard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "TestEnvironment.h"
#include "TestFiles.h"

namespace
{
const std::string kReplacement = "\xEF\xBF\xBD";

class ClipboardText : public ::testing::Test
{
 protected:
  void SetUp() override { unsetenv("DISPLAY"); }

  // Members are constructed before SetUp runs, so this sees DISPLAY as it was before the unset.
  testsupport::SavedVariable display{"DISPLAY"};
};
}  // namespace

TEST_F(ClipboardText, WrittenTextReadsBack)
{
  for (const std::string text : {"abc", "", "Grüße \xF0\x9F\x8E\xB9\nsecond line"})
  {
    bl::setClipboardText(text);
    EXPECT_EQ(bl::readClipboardText(), text);
  }
}

TEST_F(ClipboardText, InvalidUTF8IsRepairedAndNulEndsTheText)
{
  // 0xC3 opens a two-byte sequence that "(" cannot continue, so only the 0xC3 is replaced. The
  // explicit lengths 12 and 1 keep the NULs inside the strings.
  const std::pair<std::string, std::string> cases[] = {
      {"ab\xFF", "ab" + kReplacement},
      {"\xC3(", kReplacement + "("},
      {std::string("before\0after", 12), "before"},
      {std::string("\0", 1), ""},
  };
  for (const auto& [written, read] : cases)
  {
    bl::setClipboardText(written);
    EXPECT_EQ(bl::readClipboardText(), read);
  }
}

TEST_F(ClipboardText, TextFromAnotherProgramIsRepairedToo)
{
  testsupport::SavedVariable path("PATH");
  testsupport::TemporaryFolder folder;
  // An xclip that offers bytes no valid UTF-8 text holds, and a NUL.
  const auto tool = folder.path() / "xclip";
  testsupport::writeFile(tool, "#!/bin/sh\nprintf 'ok\\377\\000hidden'\n");
  chmod(tool.c_str(), 0755);
  // PATH now holds this folder alone, so no installed xclip can be picked instead; the script
  // still runs because it names /bin/sh in full.
  setenv("PATH", folder.path().c_str(), 1);
  setenv("DISPLAY", ":42", 1);
  EXPECT_EQ(bl::readClipboardText(), "ok" + kReplacement);
}
