/*
 * Reads and writes whole files as byte vectors, lays out float channels as a WAV image in memory
 * and derives file names from port names. The functions keep no state between calls; portFileName
 * knows earlier names only through the vector its caller passes in. Encoding and writing are
 * separate steps, so encodeWav's bytes can go to writeFileReplacing under a name from
 * portFileName. The two file functions explain a failure in error, while encodeWav returns an
 * empty optional without a reason.
 */
#include "HostFiles.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

namespace orvathost
{
namespace fs = std::filesystem;

bool writeFileReplacing(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error)
{
  // The temporary stays in the target's directory because a rename works only within one file
  // system. The process id keeps two processes that write the same path apart: process 812 writes
  // "out.wav.partial-812".
  fs::path temporary = path;
  temporary += ".partial-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffered bytes, so a full disk shows in the stream's
    // state. A failed open ends in the same test.
    out.close();
    if (!out)
    {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      error = "cannot write " + path.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec)
  {
    fs::remove(temporary, ec);
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const fs::path& path, std::size_t maxBytes, std::string& error)
{
  std::error_code ec;
  const bool regular = fs::is_regular_file(path, ec);
  const auto size = regular ? fs::file_size(path, ec) : 0;
  // This test comes before any use of size, because a failed file_size returns the largest value
  // of its type, which would be reported as a file that is too large.
  if (ec || !regular)
  {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  if (size > maxBytes)
  {
    error = path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken fails the read, and one that grew still has a byte
  // to peek at. An empty file passes both tests and gives an empty vector.
  if (!in || in.peek() != std::ifstream::traits_type::eof())
  {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  return bytes;
}

namespace
{
void put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes)
{
  // Writes the low byte first whatever the machine's byte order: 18 in 4 bytes becomes 12 00 00 00
  // in hex. bytes may be at most 4, the width of v.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put(std::vector<std::uint8_t>& out, const char* tag)
{
  // Copies exactly four characters and no terminator, hence the trailing blank in "fmt ".
  out.insert(out.end(), tag, tag + 4);
}
}  // namespace

std::optional<std::vector<std::uint8_t>> encodeWav(const std::vector<std::vector<float>>& channels,
                                                   std::uint32_t sampleRate)
{
  const std::uint64_t channelCount = channels.size();
  const std::uint64_t frames = channels.empty() ? 0 : channels[0].size();
  // Computed in 64 bits so that a size too large for the 32-bit fields reaches the check below
  // unwrapped. One second of stereo at 48000 Hz gives 48000 * 2 * 4 = 384000 bytes, and a RIFF
  // size of 384050.
  const std::uint64_t dataBytes = frames * channelCount * 4;
  // RIFF size: "WAVE", the 26-byte format chunk, the 12-byte fact chunk and
  // the data chunk's 8-byte header.
  const std::uint64_t riffBytes = 4 + 26 + 12 + 8 + dataBytes;
  if (channelCount == 0 || channelCount > 0xFFFF || riffBytes > 0xFFFFFFFFu) return std::nullopt;

  std::vector<std::uint8_t> out;
  // The 8 extra bytes are the RIFF tag and its size field, which the RIFF size does not count.
  out.reserve(static_cast<std::size_t>(riffBytes + 8));
  put(out, "RIFF");
  put(out, static_cast<std::uint32_t>(riffBytes), 4);
  put(out, "WAVE");
  put(out, "fmt ");
  put(out, 18, 4);
  put(out, 3, 2);  // IEEE float
  put(out, static_cast<std::uint32_t>(channelCount), 2);
  put(out, sampleRate, 4);
  put(out, static_cast<std::uint32_t>(sampleRate * channelCount * 4), 4);
  put(out, static_cast<std::uint32_t>(channelCount * 4), 2);
  put(out, 32, 2);
  put(out, 0, 2);  // no format extension
  put(out, "fact");
  put(out, 4, 4);
  put(out, static_cast<std::uint32_t>(frames), 4);
  put(out, "data");
  put(out, static_cast<std::uint32_t>(dataBytes), 4);
  // The frame loop is the outer one, which interleaves the samples. Frames are counted on the
  // first channel, so every other channel must hold at least as many.
  for (std::uint64_t f = 0; f < frames; ++f)
    for (const std::vector<float>& channel : channels) put(out, std::bit_cast<std::uint32_t>(channel[f]), 4);
  return out;
}

std::string portFileName(const std::string& portName, std::size_t index, std::vector<std::string>& used)
{
  std::string name = portName;
  for (char& c : name)
  {
    // Explicit ranges keep the locale out of it. Each byte of a multi-byte UTF-8 character is
    // replaced on its own, so "é" becomes "__".
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '-' || c == '_' || c == '.';
    if (!kept) c = '_';
  }
  // The search also finds nothing in an empty name, so one test covers both cases: ".." at index 3
  // becomes "port3".
  if (name.find_first_not_of('.') == std::string::npos) name = "port" + std::to_string(index);
  std::string file = name + ".wav";
  if (std::find(used.begin(), used.end(), file) != used.end()) file = name + "-" + std::to_string(index) + ".wav";
  used.push_back(file);
  return file;
}
}  // namespace orvathost
