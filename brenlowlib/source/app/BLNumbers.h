#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

namespace bl
{
// Truncates toward zero, saturating at the ends of the 32-bit range; NaN
// gives 0. The bounds are compared before converting, so no value outside the
// range ever reaches the conversion (which would be undefined). Any thread.
template <std::floating_point F>
constexpr std::int32_t truncateToInt32(F x)
{
  if (x != x) return 0;
  // ±2^31 are exact in float and double; everything strictly between them
  // truncates to a representable value.
  if (x >= static_cast<F>(2147483648.0)) return std::numeric_limits<std::int32_t>::max();
  if (x <= static_cast<F>(-2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}
}  // namespace bl
