#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "BLDSPVectors.h"
#include "TestFiles.h"

// Measurements on rendered signals for the module tests.
namespace signalchecks
{
using Signal = std::vector<float>;

inline void append(Signal& s, const float* row) { s.insert(s.end(), row, row + bl::kFramesPerVector); }

inline float maxAbs(const Signal& s, std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max())
{
  float m = 0.0f;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) m = std::max(m, std::abs(s[i]));
  return m;
}

inline double energy(const Signal& s, std::size_t from, std::size_t to)
{
  double e = 0.0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) e += static_cast<double>(s[i]) * s[i];
  return e;
}

inline bool allFinite(const Signal& s)
{
  return std::all_of(s.begin(), s.end(), [](float v) { return std::isfinite(v); });
}

// Amplitude of the component at `cycles` per sample over [from, to), by
// correlation with a sine and a cosine; exact for whole cycles.
inline double amplitudeAt(const Signal& s, double cycles, std::size_t from, std::size_t to)
{
  double re = 0.0, im = 0.0;
  for (std::size_t i = from; i < to; ++i)
  {
    const double a = 2.0 * std::numbers::pi * cycles * static_cast<double>(i);
    re += s[i] * std::cos(a);
    im += s[i] * std::sin(a);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

// Normalised correlation of two signals at lag 0 over [from, to).
inline double correlation(const Signal& a, const Signal& b, std::size_t from, std::size_t to)
{
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = from; i < to; ++i)
  {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// When the running test has failed, writes the signal as a WAV file into the
// test build's temporary folder (ORVAT_TEST_TMP), where it stays for a look.
inline void keepOnFailure(const std::string& name, const Signal& s, int sampleRate)
{
  if (!::testing::Test::HasFailure()) return;
  const char* root = std::getenv("ORVAT_TEST_TMP");
  const std::filesystem::path dir = root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path file =
      dir / (std::string(info->test_suite_name()) + "." + info->name() + "." + name + ".wav");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  testsupport::writeWav(file, s, sampleRate);
  std::cerr << "signal written to " << file.string() << "\n";
}
}  // namespace signalchecks
