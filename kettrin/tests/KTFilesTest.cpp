/*
 * Checks file access, path conversions and folder listings against a real file system. FilesTest
 * runs in a fresh HOME, from which the Music folder and the data folders below it are worked out.
 * The FileTree tests fill a root folder, scan it and compare the leaves in tree order as relative
 * paths. Much here turns on a TextPath holding at most 15 elements: whatever lies deeper has to be
 * refused or left out, because a path cut short would name another file or folder.
 */
#include "KTFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestEnvironment.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using bl::File;
using bl::TextFragment;
using bl::TextPath;
using Bytes = std::vector<std::uint8_t>;
namespace fu = bl::FileUtils;

namespace
{
// The leading slash is lost here, since a TextPath holds only elements; the file functions take it
// as a path from the root.
TextPath pathOf(const fs::path& p)
{
  return TextPath(p.string().c_str());
}

std::string text(const TextFragment& t)
{
  return bl::toStdString(t);
}

// Joins the elements with no slash in front, unlike filePathToText: the path a/b gives "a/b" here
// and "/a/b" there.
std::string text(const TextPath& p)
{
  return text(p.toText(U'/'));
}

// Hidden entries count as well, so a temporary file left behind by a write shows up whatever its
// name.
std::size_t entriesIn(const fs::path& folder)
{
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// HOME in a fresh folder, which the tests also use for their files.
class FilesTest : public testing::Test
{
 protected:
  fs::path home() const { return home_.path(); }
  // The folder is worked out anew on each call, which lets a test change the user-dirs file
  // between two calls.
  std::string musicFolder() const { return text(bl::filePathToText(fu::getUserDataPath())); }

 private:
  testsupport::TemporaryHome home_;
};

// A path of n elements below the root ("/a/a/...").
std::string deepPath(std::size_t n)
{
  std::string p;
  for (std::size_t i = 0; i < n; ++i) p += "/a";
  return p;
}
}  // namespace

TEST_F(FilesTest, MusicFolderFollowsTheUserDirsFile)
{
  const std::string music = (home() / "Music").string();
  struct Case
  {
    std::optional<std::string> userDirs;
    std::string expected;
  };
  // HOME/Music is the answer when there is no file or its entry cannot be used. $HOME counts only
  // as a whole element, so "$HOMEMusic" is not HOME followed by Music, and "/" names no folder at
  // all. A closing slash is dropped. A folder that is too deep gives an empty path and not the
  // fallback.
  const Case cases[] = {
      {std::nullopt, music},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", (home() / "Musik").string()},
      {"XDG_MUSIC_DIR=\"/srv/music/\"\n", "/srv/music"},
      {"XDG_MUSIC_DIR=\"$HOME/Audio/Music\"\n", (home() / "Audio/Music").string()},
      // A relative folder is not one anyone meant.
      {"XDG_MUSIC_DIR=\"music\"\n", music},
      // The home folder itself is how the file says there is no Music folder.
      {"XDG_MUSIC_DIR=\"$HOME\"\n", music},
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", music},
      {"XDG_MUSIC_DIR=\"" + home().string() + "\"\n", music},
      {"XDG_MUSIC_DIR=\"$HOMEMusic\"\n", music},
      {"XDG_MUSIC_DIR=\"/\"\n", music},
      {"XDG_MUSIC_DIR=\"/unterminated\n", music},
      // Deeper than a text path can hold: there is no Music folder to use.
      {"XDG_MUSIC_DIR=\"" + deepPath(16) + "\"\n", ""},
      {"XDG_MUSIC_DIR=\"" + deepPath(15) + "\"\n", deepPath(15)},
  };
  for (const Case& c : cases)
  {
    // Each case starts without the file, so the one with no entry cannot read what another case
    // wrote.
    fs::remove(home() / ".config/user-dirs.dirs");
    if (c.userDirs) testsupport::writeFile(home() / ".config/user-dirs.dirs", *c.userDirs);
    EXPECT_EQ(musicFolder(), c.expected) << c.userDirs.value_or("no file");
  }

  // XDG_CONFIG_HOME moves the file.
  testsupport::writeFile(home() / "elsewhere/user-dirs.dirs", "XDG_MUSIC_DIR=\"/from/elsewhere\"\n");
  // The last case left a valid file in HOME/.config that names another folder, so the answer below
  // can only come from the new place.
  setenv("XDG_CONFIG_HOME", (home() / "elsewhere").c_str(), 1);
  EXPECT_EQ(musicFolder(), "/from/elsewhere");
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
  // Presets, partials and samples lie in the product's folder, while defaults, scales and mappings
  // lie directly below the maker's. The extension is added unless the name already ends in it byte
  // for byte, so Bright.BLPRESET becomes Bright.BLPRESET.blpreset and an empty name becomes just
  // ".scl". Samples get no extension, and an unknown type gives an empty File.
  const Case cases[] = {
      {"presets", "Factory/Bright", music + "/Brenlow Labs/Orvat 2/Factory/Bright.blpreset"},
      {"presets", "Factory/Bright.blpreset", music + "/Brenlow Labs/Orvat 2/Factory/Bright.blpreset"},
      {"presets", "Bright.txt", music + "/Brenlow Labs/Orvat 2/Bright.txt.blpreset"},
      {"presets", "Bright.BLPRESET", music + "/Brenlow Labs/Orvat 2/Bright.BLPRESET.blpreset"},
      {"defaults", "orvat-defaults", music + "/Brenlow Labs/Defaults/orvat-defaults.json"},
      {"scales", "", music + "/Brenlow Labs/Scales/.scl"},
      {"scales", "just/5-limit", music + "/Brenlow Labs/Scales/just/5-limit.scl"},
      {"mappings", "just", music + "/Brenlow Labs/Scales/just.kbm"},
      {"partials", "bell", music + "/Brenlow Labs/Orvat 2/Partials/bell.varvi"},
      {"samples", "kick", music + "/Brenlow Labs/Orvat 2/Samples/kick"},
      {"unknown", "x", ""},
  };
  for (const auto& c : cases)
  {
    const File f = fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol(c.type), TextPath(c.relative));
    EXPECT_EQ(text(f.getFullPathAsText()), c.expected) << c.type << " " << c.relative;
  }
  EXPECT_EQ(text(bl::filePathToText(fu::getApplicationDataPath("Brenlow Labs", "Orvat 2", bl::Symbol("scales")))),
            music + "/Brenlow Labs/Scales");
  // A maker or product holding "/" names nested folders.
  EXPECT_EQ(text(bl::filePathToText(fu::getApplicationDataPath("Maker/Sub", "P", bl::Symbol("presets")))),
            music + "/Maker/Sub/P");
}

TEST_F(FilesTest, DataFilesDeeperThanAPathHoldsAreRefused)
{
  // The Music folder's path plus maker and product leave this many elements
  // for the relative path.
  const std::size_t folder = fu::getApplicationDataPath("Brenlow Labs", "Orvat 2", bl::Symbol("presets")).getSize();
  // Guards the unsigned subtraction below and leaves room for at least one element. A folder of 5
  // elements, for example, leaves 10.
  ASSERT_LT(folder, TextPath::kMaxElements);
  const std::size_t room = TextPath::kMaxElements - folder;
  const auto relative = [](std::size_t n) { return TextPath(deepPath(n).c_str()); };
  const File fits = fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), relative(room));
  EXPECT_EQ(fits.getPath().getSize(), TextPath::kMaxElements);
  // The extension joins the last element, so it uses up none of the room.
  EXPECT_EQ(text(fits.getShortName()), "a.blpreset");
  // One more element would be dropped and the file written one folder up.
  EXPECT_TRUE(fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), relative(room + 1))
                  .getPath()
                  .empty());
}

TEST_F(FilesTest, RelativePathsCannotLeaveTheirFolder)
{
  // A "." or ".." anywhere refuses the whole path and is not resolved, even in "a/..", which would
  // end up inside the folder. The empty File that results cannot be written.
  for (const char* relative : {"../escape", "a/../../b", "./x", "a/.."})
  {
    const File f = fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), TextPath(relative));
    EXPECT_TRUE(f.getPath().empty()) << relative;
    EXPECT_FALSE(f.replaceWithData({1, 2, 3}));
  }
  TextPath withNul;
  // The length is given because a C string would end at the NUL, as it would for the system calls
  // that take the file's name.
  withNul.push_back(TextFragment("a\0b", 3));
  EXPECT_TRUE(fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), withNul).getPath().empty());
  // Leading and doubled slashes only ever name a path below the folder.
  const File f = fu::getApplicationDataFile("Brenlow Labs", "Orvat 2", bl::Symbol("presets"), TextPath("/etc//x"));
  EXPECT_EQ(text(f.getFullPathAsText()), (home() / "Music/Brenlow Labs/Orvat 2/etc/x.blpreset").string());
}

TEST_F(FilesTest, ContentRoundTrips)
{
  const File f(pathOf(home() / "data"));
  // The 100000 equal bytes shrink so far that a buffer of twice the file's length is too small,
  // which makes loadCompressed grow it.
  const Bytes kinds[] = {{}, {0, 1, 2, 255}, Bytes(100000, 7)};
  for (const Bytes& data : kinds)
  {
    // The old byte shows up a load that appends, or that leaves its output alone when the file is
    // empty.
    Bytes back = {9};
    ASSERT_TRUE(f.replaceWithData(data));
    ASSERT_TRUE(f.load(back));
    EXPECT_EQ(back, data);

    back = {9};
    ASSERT_TRUE(f.replaceWithDataCompressed(data));
    ASSERT_TRUE(f.loadCompressed(back));
    EXPECT_EQ(back, data);
    // Exactly one zlib stream, with nothing before or after it.
    Bytes raw;
    ASSERT_TRUE(f.load(raw));
    // The spare byte keeps the buffer from being empty for empty data, and lets one surplus byte
    // show in the comparison.
    Bytes plain(data.size() + 1);
    uLongf plainLength = plain.size();
    uLong rawLength = raw.size();
    // uncompress2 sets rawLength to the number of bytes it used. Equal to the file's size, it
    // proves that nothing follows the stream.
    EXPECT_EQ(uncompress2(plain.data(), &plainLength, raw.data(), &rawLength), Z_OK);
    EXPECT_EQ(rawLength, raw.size());
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + plainLength), data);
  }
  // The third text needs its length of 12, which includes the NUL; without it the fragment would
  // end after "nul ".
  for (const TextFragment& written :
       {TextFragment(""), TextFragment("Grüße\nline two\n"), TextFragment("nul \0 inside", 12)})
  {
    TextFragment back("old");
    ASSERT_TRUE(f.replaceWithText(written));
    ASSERT_TRUE(f.loadAsText(back));
    EXPECT_EQ(text(back), text(written));
  }
  // No temporary files are left beside it.
  EXPECT_EQ(entriesIn(home()), 1u);
}

TEST_F(FilesTest, CreateMakesFoldersAndEmptiesFiles)
{
  File nested(pathOf(home() / "new/folders/file"));
  EXPECT_TRUE(nested.create());
  EXPECT_TRUE(fs::is_regular_file(home() / "new/folders/file"));
  ASSERT_TRUE(nested.replaceWithText("content"));
  // Creating a file that exists succeeds and empties it, whereas creating a folder that exists, as
  // below, leaves it as it is.
  EXPECT_TRUE(nested.create());
  EXPECT_EQ(fs::file_size(home() / "new/folders/file"), 0u);

  const File folder(pathOf(home() / "made/here"));
  EXPECT_TRUE(folder.createDirectory());
  EXPECT_TRUE(bl::isDirectory(folder));
  EXPECT_TRUE(folder.createDirectory());
  EXPECT_FALSE(bl::isDirectory(nested));
  // A file stands where the folder should be.
  EXPECT_FALSE(nested.createDirectory());
  EXPECT_FALSE(File().create());
  EXPECT_FALSE(File().createDirectory());
}

TEST_F(FilesTest, AFailedWriteIsReportedAndKeepsTheOldFile)
{
  const File missingFolder(pathOf(home() / "no/such/folder/file"));
  // Unlike create, the write functions do not make missing folders.
  EXPECT_FALSE(missingFolder.replaceWithData({1}));
  EXPECT_FALSE(missingFolder.replaceWithText("x"));
  EXPECT_FALSE(missingFolder.replaceWithDataCompressed({1}));
  EXPECT_FALSE(missingFolder.exists());

  // A write that fails part way (here: past the file size limit, which binds
  // root too) must leave the old content in place.
  const File f(pathOf(home() / "patch"));
  ASSERT_TRUE(f.replaceWithData({1, 2, 3}));
  const std::function<bool()> writes[] = {
      [&] { return f.replaceWithData(Bytes(1000, 4)); },
      [&] { return f.replaceWithText(TextFragment(std::string(1000, 'x').c_str())); },
      [&] { return f.replaceWithDataCompressed(Bytes(100000, 4)); },
  };
  for (const auto& write : writes)
  {
    // The size limit holds for a whole process, so it is set in a child; here it would also break
    // the later writes of the test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      // By default this signal ends the process. Ignored, it lets the write return an error, which
      // is what the code under test has to notice.
      signal(SIGXFSZ, SIG_IGN);
      // Each of the writes needs more than 16 bytes, the compressed one too: 100000 equal bytes
      // still take about a hundred.
      const rlimit limit{16, 16};
      setrlimit(RLIMIT_FSIZE, &limit);
      // _exit skips the cleanup that belongs to the parent, such as removing the shared HOME
      // folder. A status of 0 means that the write reported its failure.
      _exit(write() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was reported as success";
    Bytes bytes;
    ASSERT_TRUE(f.load(bytes));
    EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(entriesIn(home()), 1u);
  }
}

TEST_F(FilesTest, OnlyRegularFilesLoad)
{
  fs::create_directory(home() / "folder");
  ASSERT_EQ(mkfifo((home() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(home() / "nowhere", home() / "broken");
  testsupport::writeFile(home() / "real", "abc");
  fs::create_symlink(home() / "real", home() / "link");

  // A FIFO must neither block the caller nor read as a file.
  for (const char* name : {"folder", "fifo", "broken", "missing"})
  {
    const File f(pathOf(home() / name));
    // The broken link counts as existing although it leads nowhere: exists asks about the entry,
    // not about what can be loaded from it.
    EXPECT_EQ(f.exists(), std::string(name) != "missing") << name;
    Bytes bytes = {7};
    TextFragment t("kept");
    // Something that is no regular file is refused without a word, unlike damaged data, for which
    // loadCompressed prints a message.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.load(bytes)) << name;
    EXPECT_FALSE(f.loadAsText(t)) << name;
    EXPECT_FALSE(f.loadCompressed(bytes)) << name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(bytes, Bytes{7}) << name;
    EXPECT_EQ(text(t), "kept") << name;
  }
  TextFragment t;
  EXPECT_TRUE(File(pathOf(home() / "link")).loadAsText(t));
  EXPECT_EQ(text(t), "abc");

  const File empty;
  EXPECT_FALSE(empty.exists());
  EXPECT_EQ(text(empty.getFullPathAsText()), "");
  EXPECT_EQ(text(empty.getShortName()), "");
  Bytes bytes;
  EXPECT_FALSE(empty.load(bytes));
}

TEST_F(FilesTest, SizeLimits)
{
  // Sparse files: the sizes are real, the disk holds almost nothing.
  const fs::path big = home() / "big";
  const File f(pathOf(big));
  testsupport::writeFile(big, "");
  // One byte past the limit; the load must fail and leave the caller's bytes as they were.
  fs::resize_file(big, File::kMaxLoadBytes + 1);
  Bytes bytes = {7};
  EXPECT_FALSE(f.load(bytes));
  EXPECT_EQ(bytes, Bytes{7});

  // A compressed file of 20 MiB or more is refused before it is read.
  fs::resize_file(big, File::kMaxCompressedBytes + 1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.loadCompressed(bytes));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loadCompressed: decompress failed!\n");

  // An empty file loads as no bytes, but is no compressed file (silently).
  fs::resize_file(big, 0);
  EXPECT_TRUE(f.load(bytes));
  EXPECT_TRUE(bytes.empty());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.loadCompressed(bytes));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Output buffers double from twice the file's length: data that expands
  // a thousandfold still loads, data beyond the last buffer (at most twice
  // the size limit) is refused.
  ASSERT_TRUE(f.replaceWithDataCompressed(Bytes(1u << 20, 0)));
  // 1 MiB of zeros shrinks to about 1 KiB, so the first buffer of some 2 KiB has to double about
  // nine times.
  EXPECT_TRUE(f.loadCompressed(bytes));
  EXPECT_EQ(bytes, Bytes(1u << 20, 0));
  // One byte more than the largest buffer there can be. The zeros shrink to a small file, so it is
  // the output and not the file's own size that gets this refused.
  const Bytes tooLarge(2 * File::kMaxCompressedBytes + 1, 0);
  Bytes stream(compressBound(tooLarge.size()));
  // Goes in as the room there is and comes back as the length used, hence the resize after
  // compressing.
  uLongf streamLength = stream.size();
  ASSERT_EQ(compress2(stream.data(), &streamLength, tooLarge.data(), tooLarge.size(), Z_BEST_SPEED), Z_OK);
  stream.resize(streamLength);
  ASSERT_TRUE(f.replaceWithData(stream));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.loadCompressed(bytes));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loadCompressed: decompress failed!\n");

  // Truncated streams and a wrong checksum.
  ASSERT_TRUE(f.replaceWithDataCompressed(Bytes(1000, 3)));
  ASSERT_TRUE(f.load(stream));
  Bytes wrongChecksum = stream;
  // A zlib stream ends with its checksum, so this flips one bit there and leaves the packed data
  // intact.
  wrongChecksum.back() ^= 1;
  // The first cut loses only the last byte of the checksum, and the second keeps only the two-byte
  // zlib header.
  for (const Bytes& damaged :
       {Bytes(stream.begin(), stream.end() - 1), Bytes(stream.begin(), stream.begin() + 2), wrongChecksum})
  {
    ASSERT_TRUE(f.replaceWithData(damaged));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.loadCompressed(bytes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loadCompressed: decompress failed!\n");
  }
}

TEST(FilePaths, Conversions)
{
  const TextPath abc("a/b c/d");
  // The separator goes before each element, the first one included, so an empty path gives no text
  // at all and not a lone "/".
  EXPECT_EQ(text(bl::rootPathToText(abc, '/')), "/a/b c/d");
  EXPECT_EQ(text(bl::rootPathToText(abc, ':')), ":a:b c:d");
  EXPECT_EQ(text(bl::rootPathToText(TextPath(), '/')), "");
  EXPECT_EQ(text(bl::filePathToText(abc)), "/a/b c/d");
  EXPECT_EQ(bl::blToFSPath(abc), fs::path("/a/b c/d"));
  EXPECT_EQ(bl::blToFSPath(TextPath()), fs::path());
  EXPECT_EQ(bl::filePathFromText("//x//y/"), TextPath("x/y"));
  EXPECT_EQ(text(File(abc).getShortName()), "d");

  struct Case
  {
    std::string system;
    std::string expected;  // joined with "/"
    std::size_t elements;
  };
  // Empty elements vanish, so leading, doubled and closing slashes leave no trace, and a TextPath
  // cannot tell an absolute path from a relative one. Bytes that are not UTF-8, such as FF, pass
  // through unchanged.
  const Case cases[] = {
      {"/Users/a/Music", "Users/a/Music", 3},
      {"//doubled///slashes/", "doubled/slashes", 2},
      {"relative/path", "relative/path", 2},
      {"/", "", 0},
      {"", "", 0},
      {deepPath(15), deepPath(15).substr(1), 15},
      // Cut to 15 elements it would name a folder, not the file.
      {deepPath(16), "", 0},
      {"/n\xC3\xA4me/\xFF", "n\xC3\xA4me/\xFF", 2},
  };
  for (const Case& c : cases)
  {
    const TextPath p = bl::fsToBLPath(c.system);
    EXPECT_EQ(text(p), c.expected) << c.system;
    EXPECT_EQ(p.getSize(), c.elements) << c.system;
  }

  // Only the last element counts: "/a/.b/c" is not hidden although its folder is, and a closing
  // slash leaves an empty name, which is not hidden either.
  for (const auto& [system, hidden] : std::vector<std::pair<std::string, bool>>{{"/a/.DS_Store", true},
                                                                                {"/a/a.b", false},
                                                                                {".hidden", true},
                                                                                {"/a/.b/c", false},
                                                                                {"/a/b/", false},
                                                                                {"", false}})
    EXPECT_EQ(bl::isHidden(system), hidden) << system;

  struct Relative
  {
    const char* root;
    const char* path;
    const char* expected;
  };
  // The root is compared by whole elements and exact case. A path that does not lie below it comes
  // back unchanged, with no ".." steps, and the root itself gives an empty path.
  for (const Relative& r : std::vector<Relative>{{"a/b", "a/b/c/d", "c/d"},
                                                 {"a/b", "a/b", ""},
                                                 {"", "a/b", "a/b"},
                                                 {"a/b", "a/x/c", "a/x/c"},
                                                 {"a/b/c", "a/b", "a/b"},
                                                 {"a/B", "a/b/c", "a/b/c"}})
    EXPECT_EQ(text(bl::getRelativePath(TextPath(r.root), TextPath(r.path))), r.expected) << r.root << " " << r.path;
}

TEST(FilePaths, Extensions)
{
  struct Case
  {
    const char* path;
    const char* extension;
    const char* removed;
    const char* set;  // with the extension "blpreset"
  };
  // Only the last dot of the last element counts, so b.c.d loses just ".d". In "a/.b" the whole
  // name is extension; removing it leaves an empty element, which drops out and gives "a". A
  // closing dot is removed although the extension after it is empty.
  const Case cases[] = {
      {"presets/Foo.old", "old", "presets/Foo", "presets/Foo.blpreset"},
      {"a/b.c.d", "d", "a/b.c", "a/b.c.blpreset"},
      {"a/b", "", "a/b", "a/b.blpreset"},
      {"Bass/fat bass.txt", "txt", "Bass/fat bass", "Bass/fat bass.blpreset"},
      {"a/.b", "b", "a", "a/.blpreset"},
      {"a/b.", "", "a/b", "a/b.blpreset"},
      {"", "", "", ".blpreset"},
  };
  for (const Case& c : cases)
  {
    const TextPath p(c.path);
    EXPECT_EQ(text(fu::getExtensionFromPath(p)), c.extension) << c.path;
    EXPECT_EQ(text(fu::removeExtensionFromPath(p)), c.removed) << c.path;
    EXPECT_EQ(text(fu::setExtensionOfPath(p, "blpreset")), c.set) << c.path;
  }
}

TEST(FilePaths, SetCurrentPath)
{
  const fs::path before = fs::current_path();
  testsupport::TemporaryFolder folder;
  EXPECT_TRUE(fu::setCurrentPath(pathOf(folder.path())));
  EXPECT_EQ(fs::current_path(), folder.path());
  testing::internal::CaptureStdout();
  // The message shows the path without its leading slash, and a failed change leaves the current
  // folder as it was.
  EXPECT_FALSE(fu::setCurrentPath(TextPath("no/such/folder")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not set current path no/such/folder\n");
  EXPECT_EQ(fs::current_path(), folder.path());
  // The current folder belongs to the whole process. It is put back before the temporary folder
  // goes out of scope, so later tests do not start in a removed one.
  fs::current_path(before);
}

namespace
{
class FileTreeTest : public testing::Test
{
 protected:
  // A folder inside the temporary one, so it is missing until a test touches a file in it or
  // creates it.
  fs::path root() const { return folder_.path() / "root"; }
  // The content does not matter to a scan; the file and the folders on its way are what count.
  void touch(const std::string& relative) { testsupport::writeFile(root() / relative, "x"); }

  std::vector<std::string> leaves(const bl::FileTree& tree) const
  {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tree.getLeafCount(); ++i)
      out.push_back(text(tree.getRelativePathByIndex(static_cast<int>(i))));
    return out;
  }

  // Uses a new tree for each call, so nothing is carried over from a scan with another extension.
  std::vector<std::string> scan(const char* extension)
  {
    bl::FileTree tree(pathOf(root()), extension);
    tree.scan();
    return leaves(tree);
  }

 private:
  testsupport::TemporaryFolder folder_;
};

using Names = std::vector<std::string>;
}  // namespace

TEST_F(FileTreeTest, ListsRegularFilesByTheirLastBytes)
{
  for (const char* name : {"x.scl", "xscl", "x.SCL", ".y.scl", ".hidden/z.scl", "sub/deeper/a.scl", "sub/b.kbm",
                           "nothing/here.txt", "target.txt", "outside/o.scl"})
    touch(name);
  fs::create_directories(root() / "empty");
  // A link to a file is listed; a link to a folder is not entered; a FIFO
  // is no regular file.
  fs::create_symlink(root() / "x.scl", root() / "linked.scl");
  // This link and the FIFO below end in "scl" too, so only their kind can keep them out of the
  // list.
  fs::create_symlink(root() / "outside", root() / "folderlink.scl");
  ASSERT_EQ(mkfifo((root() / "pipe.scl").c_str(), 0600), 0);

  // The extension is matched as plain last bytes: "xscl" is taken without a dot and "x.SCL" is
  // not. The hidden file .y.scl is left out, but a hidden folder is still entered.
  EXPECT_EQ(scan("scl"), (Names{".hidden/z.scl", "linked.scl", "outside/o.scl", "sub/deeper/a.scl", "x.scl", "xscl"}));
  EXPECT_EQ(scan("kbm"), (Names{"sub/b.kbm"}));
  EXPECT_EQ(scan("SCL"), (Names{"x.SCL"}));
  // No extension takes every regular file that is not hidden.
  EXPECT_EQ(scan(""), (Names{".hidden/z.scl", "linked.scl", "nothing/here.txt", "outside/o.scl", "sub/b.kbm",
                             "sub/deeper/a.scl", "target.txt", "x.scl", "x.SCL", "xscl"}));

  // A folder without matching files adds no node.
  bl::FileTree tree(pathOf(root()), "kbm");
  tree.scan();
  EXPECT_EQ(tree.getNodes().getNode(TextPath("nothing")), nullptr);
  EXPECT_EQ(tree.getNodes().getNode(TextPath("empty")), nullptr);
  ASSERT_NE(tree.getNodes().getNode(TextPath("sub")), nullptr);
  EXPECT_EQ(tree.getNodes().getNode(TextPath("sub"))->getValue(), nullptr) << "a folder holds no file";
}

TEST_F(FileTreeTest, CollationOrdersEveryFolder)
{
  // Letters sort as a, A, b, B, c, and the first difference decides. So apricot stands before
  // Apple although p comes before r, because a and A already differ at the first letter. The
  // folders a and B take their places among the files in the same way.
  for (const char* name : {"c.scl", "b.scl", "a/z.scl", "banana.scl", "Apple.scl", "apricot.scl", "B/y.scl"})
    touch(name);
  // Folders and files interleave by name; where two names first differ by
  // the case of a letter, the lower-case one comes first.
  EXPECT_EQ(scan("scl"), (Names{"a/z.scl", "apricot.scl", "Apple.scl", "b.scl", "banana.scl", "B/y.scl", "c.scl"}));
}

TEST_F(FileTreeTest, LookupsByIndexAndPath)
{
  for (const char* name : {"b.scl", "a/z.scl"}) touch(name);
  bl::FileTree tree(pathOf(root()), "scl");
  EXPECT_EQ(tree.getLeafCount(), 0u) << "nothing is read before a scan";
  tree.scan();
  ASSERT_EQ(tree.getLeafCount(), 2u);
  for (int i : {0, 1})
  {
    const File* leaf = tree.getLeafByIndex(i);
    ASSERT_NE(leaf, nullptr);
    // A leaf holds its full path, which is the root's path followed by the relative one.
    EXPECT_EQ(leaf->getPath(), TextPath(pathOf(root()), tree.getRelativePathByIndex(i)));
    EXPECT_EQ(tree.findIndexOfLeaf(tree.getRelativePathByIndex(i)), i);
  }
  // Just below the range, just past its end and far outside it: each gives an empty path and a
  // null leaf.
  for (int outside : {-1, 2, 1000})
  {
    EXPECT_TRUE(tree.getRelativePathByIndex(outside).empty());
    EXPECT_EQ(tree.getLeafByIndex(outside), nullptr);
  }
  // A lookup needs the whole relative path; the bare name of a file inside folder a finds nothing,
  // and neither does an empty path.
  EXPECT_EQ(tree.findIndexOfLeaf(TextPath("z.scl")), -1);
  EXPECT_EQ(tree.findIndexOfLeaf(TextPath("A/z.scl")), -1) << "lookups compare bytes";
  EXPECT_EQ(tree.findIndexOfLeaf(TextPath()), -1);
  EXPECT_EQ(tree.getRootPath(), pathOf(root()));
  EXPECT_EQ(tree.getExtension(), bl::Symbol("scl"));
}

TEST_F(FileTreeTest, RescansFollowTheDisk)
{
  bl::FileTree tree(pathOf(root()), "scl");
  tree.scan();
  EXPECT_FALSE(tree.rootExists());
  EXPECT_EQ(tree.getLeafCount(), 0u);

  fs::create_directories(root());
  tree.scan();
  EXPECT_TRUE(tree.rootExists()) << "an empty root is told from a missing one";
  EXPECT_EQ(tree.getLeafCount(), 0u);

  for (const char* name : {"b.scl", "a/z.scl"}) touch(name);
  tree.scan();
  const Names first = leaves(tree);
  tree.scan();
  // A second scan replaces the first one's result; were it added to, each file would be listed
  // twice.
  EXPECT_EQ(leaves(tree), first);
  EXPECT_EQ(first, (Names{"a/z.scl", "b.scl"}));

  fs::remove(root() / "b.scl");
  touch("c.scl");
  tree.scan();
  EXPECT_EQ(leaves(tree), (Names{"a/z.scl", "c.scl"}));
  EXPECT_EQ(tree.getNodes().getNode(TextPath("b.scl")), nullptr);

  fs::remove_all(root());
  tree.scan();
  EXPECT_FALSE(tree.rootExists());
  EXPECT_EQ(tree.getLeafCount(), 0u);
  // The nodes go as well as the leaves, so nothing of the vanished root can still be reached
  // through the tree.
  EXPECT_EQ(tree.getNodes().begin(), tree.getNodes().end());
}

TEST_F(FileTreeTest, FilesNoPathCanNameAreLeftOut)
{
  // The root's own elements plus the folders below it reach exactly 15
  // elements for the first file. The second, cut to 15 elements, would be
  // listed as the folder "trap.scl".
  const std::size_t depth = pathOf(root()).getSize();
  // Keeps the unsigned subtraction below from wrapping and leaves at least one folder to make.
  ASSERT_LT(depth, TextPath::kMaxElements - 1);
  // With a root of 3 elements this makes 11 folders, so fits.scl is element 15, while trap.scl
  // takes that place in the other path and toodeep.scl would be the 16th. The first slash is cut
  // off because touch wants a relative path.
  const std::string folders = deepPath(TextPath::kMaxElements - depth - 1).substr(1);
  touch(folders + "/fits.scl");
  touch(folders + "/trap.scl/toodeep.scl");
  // Names that are not UTF-8 cannot be placed by the collation, which finds
  // them equal to any neighbour they meet: "xa.scl" must not vanish.
  touch("xa.scl");
  touch("x\xFF.scl");
  // A folder with such a name is left out together with its files, although the name of the file
  // inside is plain.
  touch("x\xFE/inside.scl");
  EXPECT_EQ(scan("scl"), (Names{folders + "/fits.scl", "xa.scl"}));
}
