/*
 * Builds conversion curves as closures. Each factory works out its constants first and captures
 * them by value, so the returned function does not refer back to the arguments. log with exp, and
 * logZeroThresh with expZeroThresh, are inverse pairs for the same range and have to be changed
 * together.
 */
#include "BLProjection.h"

#include <utility>

namespace bl
{
Projection compose(Projection f, Projection g)
{
  return [f = std::move(f), g = std::move(g)](float x) { return f(g(x)); };
}

namespace projections
{
Projection linear(Interval a, Interval b)
{
  const float inputSpan = a.hi - a.lo;
  if (inputSpan == 0.0f)
  {
    return [out = b.lo](float) { return out; };
  }
  const float outputSpan = b.hi - b.lo;
  return [inLo = a.lo, outLo = b.lo, inputSpan, outputSpan](float x) {
    // A reversed output works too: 0 to 10 onto 100 to 0 takes 4 to 100 + 4 * -100 / 10 = 60.
    return outLo + (x - inLo) * outputSpan / inputSpan;
  };
}

Projection intervalMap(Interval a, Interval b, Projection s)
{
  return [a, b, s = std::move(s)](float x) {
    const float u = (x - a.lo) / (a.hi - a.lo);
    return b.lo + (b.hi - b.lo) * s(u);
  };
}

Projection add(float k)
{
  return [k](float x) { return x + k; };
}

Projection log(Interval m)
{
  if (m.hi - m.lo == 0.0f) return [lo = m.lo](float) { return lo; };
  // A range starting at 0 has no ratio to raise to a power, so the curve is flat.
  if (m.lo == 0.0f) return [](float) { return 0.0f; };
  const float ratio = m.hi / m.lo;
  const float span = m.hi - m.lo;
  // For 1 to 100, x = 0.5 gives (10 - 1) / 99; intervalMap scales that to 1 + 9 = 10, the
  // geometric middle.
  return [lo = m.lo, ratio, span](float x) { return lo * (std::pow(ratio, x) - 1.0f) / span; };
}

Projection exp(Interval m)
{
  if (m.hi - m.lo == 0.0f) return [lo = m.lo](float) { return lo; };
  if (m.lo == 0.0f) return [](float) { return 0.0f; };
  const float logRatio = std::log(m.hi / m.lo);
  // The same range takes 9 / 99 back to log(10) / log(100) = 0.5.
  return [m, logRatio](float x) { return std::log(((m.hi - m.lo) * x + m.lo) / m.lo) / logRatio; };
}

// The threshold factor is 1.001, not 1, so that the bottom of the range
// (normalized 0) reads back as real 0 despite rounding.
constexpr float kZeroThreshold = 1.001f;

Projection logZeroThresh(Interval m)
{
  if (m.lo == 0.0f || m.hi - m.lo == 0.0f) return [lo = m.lo](float) { return lo; };
  const float ratio = m.hi / m.lo;
  const float threshold = kZeroThreshold * m.lo;
  return [lo = m.lo, ratio, threshold](float x) {
    const float r = lo * std::pow(ratio, x);
    return r < threshold ? 0.0f : r;
  };
}

Projection expZeroThresh(Interval m)
{
  if (m.lo == 0.0f || m.hi - m.lo == 0.0f) return [](float) { return 0.0f; };
  const float logRatio = std::log(m.hi / m.lo);
  const float threshold = kZeroThreshold * m.lo;
  // With a positive m.lo the threshold test also keeps zero and negative input away from the
  // logarithm.
  return [lo = m.lo, logRatio, threshold](float x) { return x < threshold ? 0.0f : std::log(x / lo) / logRatio; };
}
}  // namespace projections
}  // namespace bl
