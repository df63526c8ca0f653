/*
 * Keeps the real and normalized forms of parameter values together and converts between them.
 * setParameterInfo has to come first for a path: the converters look up its description and
 * projection, and without a description a number is stored with normalized 0. setFromRealValue
 * then derives the normalized form and writes both trees, and setFromRealValues repeats this for a
 * whole tree. The description also decides whether a real value is a number written in a list item
 * and whether it comes back as an int.
 */
#include "BLParameterStore.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "BLNumbers.h"
#include "BLProjection.h"
#include "BLTextUtils.h"

namespace bl
{
namespace
{
// Splits the text anew on each call and returns a vector, so the list conversions below may
// allocate and do not belong on the audio thread.
std::vector<TextFragment> listItems(const PropertyTree& description)
{
  return textUtils::split(description.getTextProperty("listitems"));
}

bool usesListValuesAsInt(const PropertyTree& description)
{
  return description.getBoolProperty("use_list_values_as_int");
}
}  // namespace

ParameterStore::ParameterStore()
{
  // Ids start at 1. Relaxed order is enough because the counter only has to hand out distinct
  // numbers; no other data is published through it.
  static std::atomic<std::uint64_t> lastId{0};
  id_ = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
  // The audio thread reads a missing node as its tree's one shared empty
  // value, a function-local static. The first use of such a static may take
  // the static-initialisation lock and registers its destructor, so it
  // happens here, on the main thread, before any store can be read.
  Tree<Value>::emptyValue();
  Tree<ParameterProjection>::emptyValue();
}

const PropertyTree* ParameterStore::getDescription(const Path& path) const
{
  // The store keeps ownership. A later setParameterInfo for the same path frees the old
  // description, so the pointer must not be kept across that call.
  return descriptions[path].get();
}

Value ParameterStore::getRealValueAtPath(const Path& path) const
{
  return realValues[path];
}

Value ParameterStore::getNormalizedValueAtPath(const Path& path) const
{
  return normalizedValues[path];
}

float ParameterStore::getRealFloatValueAtPath(const Path& path) const
{
  return realValues[path].getFloatValue();
}

float ParameterStore::getNormalizedFloatValueAtPath(const Path& path) const
{
  return normalizedValues[path].getFloatValue();
}

const Value& ParameterStore::getRealValueFromHash(const HashPath& path) const
{
  return realValues.getValueFromHash(path);
}

float ParameterStore::getRealFloatValueFromHash(const HashPath& path) const
{
  return realValues.getValueFromHash(path).getFloatValue();
}

float ParameterStore::convertRealToNormalizedFloatValue(const Path& path, const Value& real) const
{
  const float r = real.getFloatValue();
  const PropertyTree* description = getDescription(path);
  if (!description) return 0.0f;
  const ParameterProjection& projection = projections[path];
  if (usesListValuesAsInt(*description))
  {
    const std::vector<TextFragment> items = listItems(*description);
    // The first matching item wins when a number appears twice. With units of list and items 10,
    // 20 and 40, a real value of 20 matches index 1, which the projection turns into 1 / 2 = 0.5.
    for (std::size_t i = 0; i < items.size(); ++i)
    {
      if (static_cast<float>(textUtils::textToNaturalNumber(items[i])) == r)
        return projection.realToNormalized(static_cast<float>(i));
    }
    return 0.0f;
  }
  return projection.realToNormalized(r);
}

float ParameterStore::convertNormalizedToRealFloatValue(const Path& path, const Value& normalized) const
{
  const float n = normalized.getFloatValue();
  const PropertyTree* description = getDescription(path);
  if (!description) return 0.0f;
  // Tested before clip, whose two comparisons are both false for NaN and would let it through.
  if (std::isnan(n)) return n;
  const ParameterProjection& projection = projections[path];
  const float x = bl::projections::shape::clip(n);
  if (usesListValuesAsInt(*description))
  {
    const std::vector<TextFragment> items = listItems(*description);
    if (items.empty()) return 0.0f;
    // With units of list and items 10, 20 and 40, normalized 0.9 gives position 1.8, hence index 1
    // and the value 20.
    const float position = projection.normalizedToReal(x);
    const float lastIndex = static_cast<float>(items.size() - 1);
    // Not rounded: normalized k / (N - 1) lands on item k.
    std::size_t index = 0;
    // Both ends are tested before the cast, because converting a negative or too large float to
    // size_t is undefined. Without units of list the projection follows the range rather than the
    // item count, so the position can fall outside the list. A NaN position fails both tests and
    // leaves index 0.
    if (position >= lastIndex)
      index = items.size() - 1;
    else if (position > 0.0f)
      index = static_cast<std::size_t>(position);
    return static_cast<float>(textUtils::textToNaturalNumber(items[index]));
  }
  return projection.normalizedToReal(x);
}

Value ParameterStore::convertNormalizedToRealValue(const Path& path, const Value& normalized) const
{
  if (normalized.getType() != Value::kFloatType) return normalized;
  const PropertyTree* description = getDescription(path);
  if (!description) return Value();
  const float f = convertNormalizedToRealFloatValue(path, normalized);
  // Truncates, so 2.7 becomes 2. NaN stays a float, since truncateToInt32 would turn it into a
  // plausible 0.
  if (description->getBoolProperty("integer_values") && !std::isnan(f)) return Value(truncateToInt32(f));
  return Value(f);
}

void ParameterStore::setFromRealValue(const Path& path, const Value& real)
{
  Value normalized;
  switch (real.getType())
  {
    case Value::kUndefinedType: break;
    case Value::kFloatType:
      // Returns before any tree is indexed for writing, so a refused value does not even make a
      // node.
      if (std::isnan(real.getFloatValue())) return;
      normalized = Value(convertRealToNormalizedFloatValue(path, real));
      break;
    case Value::kIntType: normalized = Value(convertRealToNormalizedFloatValue(path, real)); break;
    default: normalized = real; break;
  }
  // An undefined real value leaves normalized undefined as well, so storing it clears both forms.
  normalizedValues[path] = normalized;
  Value& stored = realValues[path];
  stored = real;

  const PropertyTree* description = getDescription(path);
  // With a range starting at 0.01 and no offset, a real 0.005 lies below the threshold and
  // normalizes to 0; converting that back gives 0, which replaces the 0.005 just stored. Otherwise
  // the two trees would disagree.
  if (description && description->getBoolProperty("zero_thresh") && normalized.getType() == Value::kFloatType &&
      normalized.getFloatValue() == 0.0f)
  {
    stored = convertNormalizedToRealValue(path, normalized);
  }
}

void ParameterStore::setFromRealValues(const Tree<Value>& values)
{
  for (auto it = values.begin(); it != values.end(); ++it) setFromRealValue(it.getCurrentPath(), *it);
}

Tree<Value> filterValues(const Tree<Value>& values, const ParamFilter& filter)
{
  Tree<Value> result;
  for (auto it = values.begin(); it != values.end(); ++it)
  {
    const Path path = it.getCurrentPath();
    // The filter is tested for being empty first, because calling an empty std::function throws.
    if (!filter || filter(path)) result[path] = *it;
  }
  return result;
}

Path pathFromName(const PropertyTree& description)
{
  // Made once: a path made from text registers its symbols each time.
  static const Path kName("name");
  return runtimePath(description.getTextProperty(kName));
}

void setParameterInfo(ParameterStore& store, const Path& path, const PropertyTree& description)
{
  store.projections[path] = createParameterProjection(description);
  // The copy is complete before the old description is freed, so the description already stored at
  // this path may be passed in.
  store.descriptions[path] = std::make_unique<PropertyTree>(description);
}
}  // namespace bl
