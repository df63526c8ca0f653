#include "KTFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestEnvironment.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using bl::File;
using bl::TextFragment;
using bl::TextPath;
namespace fu = bl::FileUtils;

namespace
{
TextPath pathOf(const fs::path& p)
{
  return TextPath(p.string().c_str());
}

// Points HOME at a fresh folder for the test and restores it afterwards.
class FilesTest : public testing::Test
{
 protected:
  void SetUp() override
  {
    setenv("HOME", folder_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }

  fs::path home() const { return folder_.path(); }

 private:
  testsupport::SavedVariable savedHome_{"HOME"};
  testsupport::SavedVariable savedConfig_{"XDG_CONFIG_HOME"};
  testsupport::TemporaryFolder folder_;
};
}  // namespace

TEST_F(FilesTest, MusicFolderFollowsTheUserDirsFile)
{
  EXPECT_EQ(bl::toStdString(bl::filePathToText(fu::getUserDataPath())), (home() / "Music").string());

  testsupport::writeFile(home() / ".config/user-dirs.dirs",
                         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(bl::toStdString(bl::filePathToText(fu::getUserDataPath())), (home() / "Musik").string());

  testsupport::writeFile(home() / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"/srv/music\"\n");
  EXPECT_EQ(bl::toStdString(bl::filePathToText(fu::getUserDataPath())), "/srv/music");

  // A relative value is not a folder anyone meant: fall back to ~/Music.
  testsupport::writeFile(home() / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"music\"\n");
  EXPECT_EQ(bl::toStdString(bl::filePathToText(fu::getUserDataPath())), (home() / "Music").string());
}

TEST_F(FilesTest, DataFilesGetTheirFolderAndExtension)
{
  const std::string music = (home() / "Music").string();
  struct Case
  {
    const char* type;
    const char* relative;
    std::string expected;
  };
  const Case cases[] = {
      {"presets", "Factory/Bright", music + "/Brenlow Labs/Orvat 2/Factory/Bright.blpreset"},
      {"presets", "Factory/Bright.blpreset", music + "/Brenlow Labs/Orvat 2/Factory/Bright.blpreset"},
      {"presets", "Bright.txt", music + "/Brenlow Labs/Orvat 2/Bright.txt.blpreset"},
      {"presets", "Bright.BLPRESET", music + "/Brenlow Labs/Orvat 2/Bright.BLPRESET.blpreset"},
      {"defaults", "orvat-defaults", music + "/Brenlow Labs/Defaults/orvat-defaults.json"},
      {"scales", "", music + "/Brenlow Labs/Scales/.scl"},
      {"mappings", "just", music + "/Brenlow Labs/Scales/just.kbm"},
      {"samples", "kick", music + "/Brenlow Labs/Orvat 2/Samples/kick"},
      {"unknown", "x", ""},
  };
  for (const auto& c : cases)
  {
    const File f = fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol(c.type), TextPath(c.relative));
    EXPECT_EQ(bl::toStdString(f.getFullPathAsText()), c.expected) << c.type << " " << c.relative;
  }
}

TEST_F(FilesTest, RelativePathsCannotLeaveTheirFolder)
{
  for (const char* relative : {"../escape", "a/../../b", "./x", "a/.."})
  {
    const File f = fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), TextPath(relative));
    EXPECT_TRUE(f.getPath().empty()) << relative;
    EXPECT_FALSE(f.replaceWithData({1, 2, 3}));
  }
  TextPath withNul;
  withNul.push_back(TextFragment("a\0b", 3));
  EXPECT_TRUE(fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), withNul).getPath().empty());
  // Leading and doubled slashes only ever name a path below the folder.
  const File f = fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), TextPath("/etc//x"));
  EXPECT_EQ(bl::toStdString(f.getFullPathAsText()), (home() / "Music/Brenlow Labs/Orvat 2/etc/x.blpreset").string());
}

TEST_F(FilesTest, ReplaceThenLoad)
{
  const File f(pathOf(home() / "data.bin"));
  EXPECT_FALSE(f.exists());
  std::vector<std::uint8_t> bytes = {9, 9};
  EXPECT_FALSE(f.load(bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 9}));

  const std::vector<std::uint8_t> data = {0, 1, 2, 255};
  EXPECT_TRUE(f.replaceWithData(data));
  EXPECT_TRUE(f.exists());
  EXPECT_TRUE(f.load(bytes));
  EXPECT_EQ(bytes, data);

  EXPECT_TRUE(f.replaceWithData({}));
  EXPECT_TRUE(f.load(bytes));
  EXPECT_TRUE(bytes.empty());
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home()), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AFailedWriteIsReportedAndKeepsTheOldFile)
{
  const File missingFolder(pathOf(home() / "no/such/folder/file"));
  EXPECT_FALSE(missingFolder.replaceWithData({1}));
  EXPECT_FALSE(missingFolder.exists());

  // A write that fails part way (here: past the file size limit, which binds
  // root too) must leave the old content in place.
  const File f(pathOf(home() / "patch"));
  ASSERT_TRUE(f.replaceWithData({1, 2, 3}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(f.replaceWithData(std::vector<std::uint8_t>(1000, 4)) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was reported as success";
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(f.load(bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::distance(fs::directory_iterator(home()), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, FoldersExistButDoNotLoad)
{
  const File folder(pathOf(home()));
  EXPECT_TRUE(folder.exists());
  std::vector<std::uint8_t> bytes = {7};
  EXPECT_FALSE(folder.load(bytes));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{7});
  EXPECT_FALSE(File().exists());
  EXPECT_EQ(bl::toStdString(File().getFullPathAsText()), "");
}

TEST(FileUtils, Extensions)
{
  EXPECT_EQ(bl::toStdString(fu::getExtensionFromPath(TextPath("a/b.c.d"))), "d");
  EXPECT_EQ(bl::toStdString(fu::getExtensionFromPath(TextPath("a/b"))), "");
  EXPECT_EQ(bl::toStdString(fu::getExtensionFromPath(TextPath())), "");
  EXPECT_EQ(fu::removeExtensionFromPath(TextPath("a/b.c.d")), TextPath("a/b.c"));
  EXPECT_EQ(fu::removeExtensionFromPath(TextPath("Bass/fat bass.txt")), TextPath("Bass/fat bass"));
  EXPECT_EQ(fu::removeExtensionFromPath(TextPath("a")), TextPath("a"));
  EXPECT_EQ(fu::removeExtensionFromPath(TextPath("a/.b")), TextPath("a"));
  EXPECT_EQ(fu::removeExtensionFromPath(TextPath()), TextPath());
}
