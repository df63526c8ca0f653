/*
 * Picks the pair of functions that takes a parameter from its 0 to 1 position to its real value
 * and back. A list is tested first, then log with a zero threshold, plain log, bisquare and last a
 * straight line, so a description with several keys set gets the first match. In the composed
 * pairs the right-hand function runs first, and the second member undoes the first one's steps in
 * reverse order.
 */
#include "BLParameterProjection.h"

#include <vector>

#include "BLTextUtils.h"

namespace bl
{
namespace
{
ParameterProjection listProjection(const PropertyTree& description)
{
  const std::vector<TextFragment> items = textUtils::split(description.getTextProperty("listitems"));
  // With fewer than two items lastIndex would be 0 or less and the inverse could not divide by it.
  // With 5 items lastIndex is 4, so 0.5 maps to index 2 and back.
  if (items.size() < 2) return {projections::zero, projections::zero};
  const float lastIndex = static_cast<float>(items.size()) - 1.0f;
  return {[lastIndex](float x) { return x * lastIndex; }, [lastIndex](float y) { return y / lastIndex; }};
}
}  // namespace

ParameterProjection createParameterProjection(const PropertyTree& description)
{
  if (description.getTextProperty("units") == TextFragment("list")) return listProjection(description);

  const bool isLog = description.getBoolProperty("log");
  const bool zeroThreshold = description.getBoolProperty("zero_thresh");
  const bool bisquare = description.getBoolProperty("bisquare");
  const Interval range =
      description.hasProperty("range") ? description.getIntervalProperty("range") : Interval{0.0f, 1.0f};
  // Applied after the curve, and only by the two logarithmic branches.
  const float offset = description.getFloatProperty("offset");
  const Interval unit{0.0f, 1.0f};

  if (isLog && zeroThreshold)
  {
    return {compose(projections::add(offset), projections::logZeroThresh(range)),
            compose(projections::expZeroThresh(range), projections::add(-offset))};
  }
  if (isLog)
  {
    return {compose(projections::add(offset), projections::intervalMap(unit, range, projections::log(range))),
            compose(projections::intervalMap(range, unit, projections::exp(range)), projections::add(-offset))};
  }
  if (bisquare)
  {
    // The range is in units before squaring: with 0 to 4, position 0.5 gives 2 and then a real
    // value of 4.
    return {compose(projections::bisquared, projections::linear(unit, range)),
            compose(projections::linear(range, unit), projections::invBisquared)};
  }
  return {projections::linear(unit, range), projections::linear(range, unit)};
}
}  // namespace bl
