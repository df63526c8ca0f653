#pragma once

#include <cmath>
#include <functional>
#include <numbers>

namespace bl
{
// A float-to-float function held as a value. It may be empty; calling an
// empty projection throws std::bad_function_call. A built projection never
// changes, so it may be called from several threads at once; calling one
// never allocates, locks or blocks, while building one may allocate.
using Projection = std::function<float(float)>;

// A range of floats. Nothing requires lo <= hi: a reversed interval maps in
// reverse.
struct Interval
{
  float lo{0.0f};
  float hi{0.0f};

  friend bool operator==(const Interval&, const Interval&) = default;
};

// Returns x -> f(g(x)): g first, then f.
Projection compose(Projection f, Projection g);

namespace projections
{
// Factories. Every test on the arguments is made here, once; the projection
// returned holds only the branch chosen.

// Straight line from a onto b; an empty a maps everything to b.lo.
Projection linear(Interval a, Interval b);

// From a onto b through the shape s, which works on 0..1. An empty a is not
// tested for.
Projection intervalMap(Interval a, Interval b, Projection s);

Projection add(float k);

// Logarithmic warp of 0..1 onto 0..1 for the range m, keeping 0 and 1 in
// place; inside intervalMap onto m it gives m.lo * (m.hi / m.lo)^x. exp is
// its inverse for the same m.
Projection log(Interval m);
Projection exp(Interval m);

// Straight from 0..1 onto the real range m, logarithmic, with everything
// below 1.001 * m.lo snapped to 0 (so normalized 0 gives real 0), and its
// inverse.
Projection logZeroThresh(Interval m);
Projection expZeroThresh(Interval m);

// The named shapes as plain functions, shared by the constants below. None
// clamps its input except clip.
namespace shape
{
inline float zero(float)
{
  return 0.0f;
}
inline float unity(float x)
{
  return x;
}
inline float squared(float x)
{
  return x * x;
}
inline float flip(float x)
{
  return 1.0f - x;
}
inline float clip(float x)
{
  if (x < 0.0f) return 0.0f;
  if (x > 1.0f) return 1.0f;
  return x;
}
inline float smoothstep(float x)
{
  return x * x * (3.0f - 2.0f * x);
}
inline float flatcenter(float x)
{
  const float d = x - 0.5f;
  return 4.0f * d * d * d + 0.5f;
}
inline float bell(float x)
{
  const float d = 2.0f * x - 1.0f;
  return std::exp2(-10.0f * d * d);
}
inline float easeIn(float x)
{
  return squared(x);
}
inline float easeOut(float x)
{
  const float d = x - 1.0f;
  return 1.0f - d * d;
}
inline float easeInOut(float x)
{
  return x < 0.5f ? 0.5f * easeIn(2.0f * x) : 0.5f * easeOut(2.0f * x - 1.0f) + 0.5f;
}
inline float easeInCubic(float x)
{
  return x * x * x;
}
inline float easeOutCubic(float x)
{
  const float d = 1.0f - x;
  return 1.0f - d * d * d;
}
inline float easeInOutCubic(float x)
{
  return x < 0.5f ? 0.5f * easeInCubic(2.0f * x) : 0.5f * easeOutCubic(2.0f * x - 1.0f) + 0.5f;
}
inline float easeInQuartic(float x)
{
  const float s = x * x;
  return s * s;
}
inline float easeOutQuartic(float x)
{
  const float d = x - 1.0f;
  const float s = d * d;
  return 1.0f - s * s;
}
inline float easeInOutQuartic(float x)
{
  return x < 0.5f ? 0.5f * easeInQuartic(2.0f * x) : 0.5f * easeOutQuartic(2.0f * x - 1.0f) + 0.5f;
}
inline float overshoot(float x)
{
  return 3.0f * x - 2.0f * x * x;
}
inline float bisquared(float x)
{
  return std::fabs(x) * x;
}
inline float invBisquared(float x)
{
  return x < 0.0f ? -std::sqrt(std::fabs(x)) : std::sqrt(std::fabs(x));
}
}  // namespace shape

// Inline variables: every translation unit that includes this header sees
// them made before its own static constants, so static curves built from
// them are safe at start-up.
inline const Projection zero{shape::zero};
inline const Projection unity{shape::unity};
inline const Projection squared{shape::squared};
inline const Projection flip{shape::flip};
inline const Projection clip{shape::clip};
inline const Projection smoothstep{shape::smoothstep};
inline const Projection flatcenter{shape::flatcenter};
inline const Projection bell{shape::bell};
inline const Projection easeOut{shape::easeOut};
inline const Projection easeIn{shape::easeIn};
inline const Projection easeInOut{shape::easeInOut};
inline const Projection easeOutCubic{shape::easeOutCubic};
inline const Projection easeInCubic{shape::easeInCubic};
inline const Projection easeInOutCubic{shape::easeInOutCubic};
inline const Projection easeOutQuartic{shape::easeOutQuartic};
inline const Projection easeInQuartic{shape::easeInQuartic};
inline const Projection easeInOutQuartic{shape::easeInOutQuartic};
inline const Projection overshoot{shape::overshoot};
inline const Projection bisquared{shape::bisquared};
inline const Projection invBisquared{shape::invBisquared};
}  // namespace projections

// Windows over the position x across the window, 0 at its start and 1 at its
// end.
namespace dspwindows
{
namespace shape
{
inline float rectangle(float x)
{
  return (x >= 0.25f && x <= 0.75f) ? 1.0f : 0.0f;
}
inline float triangle(float x)
{
  return x <= 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
}
inline float cosineTerm(float k, float x)
{
  return std::cos(k * 2.0f * std::numbers::pi_v<float> * x);
}
inline float raisedCosine(float x)
{
  return 0.5f - 0.5f * cosineTerm(1.0f, x);
}
inline float hamming(float x)
{
  return 0.54f - 0.46f * cosineTerm(1.0f, x);
}
inline float blackman(float x)
{
  return 0.42f - 0.5f * cosineTerm(1.0f, x) + 0.08f * cosineTerm(2.0f, x);
}
inline float flatTop(float x)
{
  return 0.21557895f - 0.41663158f * cosineTerm(1.0f, x) + 0.277263158f * cosineTerm(2.0f, x) -
         0.083578947f * cosineTerm(3.0f, x) + 0.006947368f * cosineTerm(4.0f, x);
}
}  // namespace shape

inline const Projection rectangle{shape::rectangle};
inline const Projection triangle{shape::triangle};
inline const Projection raisedCosine{shape::raisedCosine};
inline const Projection hamming{shape::hamming};
inline const Projection blackman{shape::blackman};
inline const Projection flatTop{shape::flatTop};
}  // namespace dspwindows
}  // namespace bl
