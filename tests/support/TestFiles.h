#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{
// Where tests keep their files: ORVAT_TEST_TMP when it is set (CTest sets it
// to a folder in the build tree), else the system's temporary folder; made
// if it does not exist yet.
std::filesystem::path testScratchRoot();

// A fresh, empty folder for one test, made in testScratchRoot(), removed with everything in it when the
// object goes away.
class TemporaryFolder
{
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Writes mono float samples as a 32-bit float WAV file, for looking at a
// failing signal.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate);

// A WAV file of 32-bit float samples, its channels apart; none for a file
// that is not one.
struct WavAudio
{
  std::uint32_t sampleRate;
  std::vector<std::vector<float>> channels;
};
std::optional<WavAudio> readWav(const std::filesystem::path& path);
}  // namespace testsupport
