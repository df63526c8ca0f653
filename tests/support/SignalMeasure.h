#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "BLDSPVectors.h"
#include "TestFiles.h"

// Measurements of test signals: tones, their gains and zero crossings.
// Frequencies are in cycles per sample.
namespace testsupport
{
inline std::vector<float> makeSine(double freq, std::size_t n, double amplitude = 1.0, double phase = 0.0)
{
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(6.283185307179586 * freq * double(i) + phase));
  return s;
}

// Amplitude of the component at freq within x[begin, end), by a least-squares
// fit of a sine, a cosine and a constant.
inline double toneAmplitude(const std::vector<float>& x, double freq, std::size_t begin, std::size_t end)
{
  double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
  const double n = double(end - begin);
  for (std::size_t i = begin; i < end; ++i)
  {
    const double w = 6.283185307179586 * freq * double(i);
    const double s = std::sin(w), c = std::cos(w), v = x[i];
    ss += s * s;
    cc += c * c;
    sc += s * c;
    s1 += s;
    c1 += c;
    xs += v * s;
    xc += v * c;
    x1 += v;
  }
  // Solve the 3 × 3 normal equations by Cramer's rule.
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
  const double r[3] = {xs, xc, x1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coef[2];
  for (int k = 0; k < 2; ++k)
  {
    double mk[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mk[i][j] = (j == k) ? r[i] : m[i][j];
    coef[k] = det(mk) / d;
  }
  return std::hypot(coef[0], coef[1]);
}

// Times (in samples, interpolated) at which x rises through zero.
inline std::vector<double> risingZeroCrossings(const std::vector<float>& x, std::size_t begin = 0)
{
  std::vector<double> t;
  for (std::size_t i = begin + 1; i < x.size(); ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f)
      t.push_back(double(i - 1) + double(x[i - 1]) / (double(x[i - 1]) - double(x[i])));
  return t;
}

// Frequency from the first and last rising zero crossing; 0 with fewer than two.
inline double zeroCrossingFrequency(const std::vector<float>& x, std::size_t begin = 0)
{
  const std::vector<double> t = risingZeroCrossings(x, begin);
  if (t.size() < 2) return 0.0;
  return double(t.size() - 1) / (t.back() - t.front());
}

// The largest magnitude within x[begin, end), the end clipped to the signal.
inline double peakAbs(const std::vector<float>& x, std::size_t begin = 0,
                      std::size_t end = std::numeric_limits<std::size_t>::max())
{
  double p = 0;
  for (std::size_t i = begin; i < std::min(end, x.size()); ++i) p = std::max(p, double(std::fabs(x[i])));
  return p;
}

// The sum of squares within x[begin, end), the end clipped to the signal.
inline double energy(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
  double e = 0.0;
  for (std::size_t i = begin; i < std::min(end, x.size()); ++i) e += double(x[i]) * x[i];
  return e;
}

inline bool allFinite(const std::vector<float>& x)
{
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// Normalised correlation of two signals at lag 0 over [begin, end).
inline double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t begin, std::size_t end)
{
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = begin; i < end; ++i)
  {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// Appends one 64-frame row to a signal.
inline void appendRow(std::vector<float>& x, const float* row)
{
  x.insert(x.end(), row, row + bl::kFramesPerVector);
}

// The level at 0 Hz within x[begin, end): the mean under a Hann window, into
// which a tone that completes many cycles in the window leaks almost nothing
// (below 1e-5 of its amplitude from 20 cycles on). The range is clipped to
// the signal; NaN when nothing of it is left.
inline double dcLevel(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
  end = std::min(end, x.size());
  begin = std::min(begin, end);
  double sum = 0.0, weights = 0.0;
  const double n = double(end - begin);
  for (std::size_t i = begin; i < end; ++i)
  {
    const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * (double(i - begin) + 0.5) / n);
    sum += w * x[i];
    weights += w;
  }
  return sum / weights;
}

inline double rms(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
  return std::sqrt(energy(x, begin, end) / double(end - begin));
}

// When the running test has failed, keeps the signal as a WAV file in the
// tests' scratch folder (testScratchRoot), named after the test and a label.
inline void keepSignalIfFailed(const std::vector<float>& x, int sampleRate, const std::string& label)
{
  if (!::testing::Test::HasFailure()) return;
  const std::filesystem::path dir = testScratchRoot();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + label + ".wav";
  for (char& ch : name)
    if (ch == '/') ch = '_';
  writeWav(dir / name, x, sampleRate);
}
}  // namespace testsupport
