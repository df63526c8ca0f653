#include "TestFiles.h"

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
  const char* root = std::getenv("ORVAT_TEST_TMP");
  return root ? fs::path(root) : fs::temp_directory_path();
}

TemporaryFolder::TemporaryFolder()
{
  const fs::path base = testScratchRoot();
  std::error_code ec;
  fs::create_directories(base, ec);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    fs::path candidate = base / ("orvat-test-" + std::to_string(rd()));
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
}  // namespace testsupport
