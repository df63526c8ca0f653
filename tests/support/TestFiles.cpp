/*
 * Gives tests scratch folders, whole-file reads and writes, and a small WAV writer and reader.
 * Temporary folders are made under the scratch root, and a failure to make one throws. readWav
 * loads the file whole through readFile and walks its chunks in memory, so a file that cannot be
 * opened reads as empty and ends up as no audio.
 */
#include "TestFiles.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testsupport
{
namespace fs = std::filesystem;

fs::path testScratchRoot()
{
  const char* env = std::getenv("ORVAT_TEST_TMP");
  const fs::path root = env ? fs::path(env) : fs::temp_directory_path();
  // A test that writes straight into the folder may run before any other of
  // its executable has made it.
  std::error_code ec;
  fs::create_directories(root, ec);
  return root;
}

TemporaryFolder::TemporaryFolder()
{
  const fs::path base = testScratchRoot();
  std::error_code ec;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    fs::path candidate = base / ("orvat-test-" + std::to_string(rd()));
    // False for a folder that already exists, so only one made by this very call is taken;
    // otherwise another random name is tried.
    if (fs::create_directory(candidate, ec))
    {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TemporaryFolder::~TemporaryFolder()
{
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace
{
void put32(std::ofstream& out, std::uint32_t v)
{
  // Lowest byte first, as RIFF wants: 1000 (0x3E8) becomes E8 03 00 00.
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.write(b, 4);
}
void put16(std::ofstream& out, std::uint16_t v)
{
  const char b[2] = {char(v), char(v >> 8)};
  out.write(b, 2);
}
}  // namespace

void writeWav(const fs::path& path, const std::vector<float>& samples, int sampleRate)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  out.write("RIFF", 4);
  // Everything after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data header, then the
  // samples; 100 samples give 436.
  put32(out, 36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 3);  // IEEE float
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(sampleRate));
  put32(out, static_cast<std::uint32_t>(sampleRate) * 4);
  put16(out, 4);
  put16(out, 32);
  out.write("data", 4);
  put32(out, dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

namespace
{
std::uint32_t get32(const std::string& b, std::size_t at)
{
  std::uint32_t v = 0;
  // Without the unsigned cast, bytes above 0x7F would sign-extend and overwrite the higher ones.
  // The caller makes sure four bytes are there.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
}  // namespace

std::optional<WavAudio> readWav(const fs::path& path)
{
  const std::string b = readFile(path);
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  WavAudio audio{0, {}};
  std::uint32_t channels = 0;
  bool isFloat32 = false;
  for (std::size_t at = 12; at + 8 <= b.size();)
  {
    const std::string tag = b.substr(at, 4);
    const std::uint32_t size = get32(b, at + 4);
    const std::size_t body = at + 8;
    // Keeps all reads inside the chunk within the buffer.
    if (body + size > b.size()) return std::nullopt;
    if (tag == "fmt " && size >= 16)
    {
      // The first word holds the format in its low half and the channel count in its high half:
      // 0x00020003 is float stereo.
      isFloat32 = (get32(b, body) & 0xFFFF) == 3 && (get32(b, body + 14) & 0xFFFF) == 32;
      channels = get32(b, body) >> 16;
      audio.sampleRate = get32(b, body + 4);
    }
    else if (tag == "data")
    {
      // The samples can't be interpreted until a fmt chunk has been seen, so it must come first.
      if (!isFloat32 || channels == 0) return std::nullopt;
      // A partial last frame is dropped: 20 bytes of stereo make 2 frames.
      const std::size_t frames = size / (4 * channels);
      audio.channels.assign(channels, std::vector<float>(frames));
      for (std::size_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
          audio.channels[c][f] = std::bit_cast<float>(get32(b, body + 4 * (f * channels + c)));
      return audio;
    }
    // Chunks are padded to even length: a size of 5 moves on by 6.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}
}  // namespace testsupport
