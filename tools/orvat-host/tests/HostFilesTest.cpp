/*
 * Runs the host's file helpers against real files in a temporary folder, one per test, and
 * compares results with what independent test readers see on disk. Encoding and writing are
 * chained: the encoder hands back bytes or nothing, and the writer puts those bytes in place or
 * reports an error text. The tests also fix what callers may rely on after a refusal: the message,
 * and that no stray file remains.
 */
#include "HostFiles.h"

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace orvathost
{
namespace
{
TEST(HostFiles, WavHoldsEveryChannelAtItsRate)
{
  testsupport::TemporaryFolder folder;
  // 3.0 lies outside the usual -1 to 1 range and 1e-30 would vanish in integer samples, so reading
  // back equal values shows that samples are neither clipped nor rounded. The comparison can't
  // tell -0.0 from 0.0.
  const std::vector<std::vector<float>> channels = {{0.5f, -1.0f, 0.25f}, {1e-30f, 3.0f, -0.0f}, {0, 0, 1}};
  const auto wav = encodeWav(channels, 96000);
  ASSERT_TRUE(wav);
  std::string error;
  ASSERT_TRUE(writeFileReplacing(folder.path() / "three.wav", *wav, error)) << error;

  const auto read = testsupport::readWav(folder.path() / "three.wav");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sampleRate, 96000u);
  EXPECT_EQ(read->channels, channels);
  // 12-byte RIFF header, 26-byte format chunk, 12-byte fact chunk, 8-byte data header, 9 samples.
  EXPECT_EQ(wav->size(), 12u + 26 + 12 + 8 + 9 * 4);
  EXPECT_FALSE(encodeWav({}, 48000));
}

TEST(HostFiles, ReplacingWritesLeaveOldFilesWhenTheyFail)
{
  testsupport::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "state";
  std::string error;
  ASSERT_TRUE(writeFileReplacing(file, {1, 2, 3}, error));
  ASSERT_TRUE(writeFileReplacing(file, {4, 5}, error));
  // The second content is shorter on purpose: had it been laid over the first, the file would
  // still end in the old third byte, 3.
  EXPECT_EQ(testsupport::readFile(file), "\x04\x05");
  EXPECT_FALSE(writeFileReplacing(folder.path() / "missing" / "state", {1}, error));
  EXPECT_EQ(error, "cannot write " + (folder.path() / "missing" / "state").string());
  // A folder in the way: the write fails and nothing is left behind.
  std::filesystem::create_directory(folder.path() / "taken");
  EXPECT_FALSE(writeFileReplacing(folder.path() / "taken", {1}, error));
  // The two entries are "state" and "taken"; a leftover temporary file, or a "missing" folder made
  // on demand, would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

TEST(HostFiles, ReadsOnlyRegularFilesUpToTheirLimit)
{
  testsupport::TemporaryFolder folder;
  testsupport::writeFile(folder.path() / "four", "abcd");
  std::string error;
  EXPECT_EQ(readWholeFile(folder.path() / "four", 4, error), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
  // The limit is inclusive: four bytes pass a limit of 4, while a limit of 3 refuses the file
  // instead of cutting it short.
  EXPECT_FALSE(readWholeFile(folder.path() / "four", 3, error));
  EXPECT_EQ(error, (folder.path() / "four").string() + " is larger than 3 bytes");
  EXPECT_FALSE(readWholeFile(folder.path(), 100, error));
  EXPECT_FALSE(readWholeFile(folder.path() / "none", 100, error));
}

TEST(HostFiles, PortFileNamesStayInTheirFolder)
{
  // The list carries the names already given from call to call, so the order of the cases matters:
  // the second "Front", at index 5, finds Front.wav taken and becomes Front-5.wav. The index also
  // names ports whose own name is unusable, as ".." at index 3 gives port3.wav.
  std::vector<std::string> used;
  struct Case
  {
    const char* port;
    const char* file;
  };
  const Case cases[] = {
      {"Front", "Front.wav"}, {"Rear", "Rear.wav"},     {"../../etc/x", ".._.._etc_x.wav"}, {"..", "port3.wav"},
      {"", "port4.wav"},      {"Front", "Front-5.wav"}, {"Aux 1/2", "Aux 1_2.wav"},         {"\xC3\x9C", "__.wav"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(portFileName(cases[i].port, i, used), cases[i].file) << cases[i].port;
}
}  // namespace
}  // namespace orvathost
