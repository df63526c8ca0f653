#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "BLParameterProjection.h"
#include "BLPath.h"
#include "BLTree.h"
#include "BLValue.h"

namespace bl
{
// The model of a set of parameters: for each parameter path its description,
// its projection pair and its normalized (0 to 1) and real (own units)
// values. Values are written as real values; the normalized value is derived
// from each, so the two stay in step.
//
// Threads: no locks. A widget's store lives on the main thread. The
// processor's store is written on the main thread; the audio thread reads
// only through the HashPath getters and the const lookups of the trees, which
// allocate nothing, register no symbols and take no lock. Writing values of
// existing parameters makes no nodes, but any write may free a text or blob
// a reader holds, so a store read on the audio thread must not be written
// meanwhile: the processor gives that thread a store of its own.
//
// Parameters are never removed and the four trees are never replaced, only
// added to: readers may keep pointers to the values of nodes that exist for
// as long as the store lives.
class ParameterStore
{
 public:
  ParameterStore();
  ParameterStore(const ParameterStore&) = delete;
  ParameterStore& operator=(const ParameterStore&) = delete;

  // Unique among the stores of the process, never 0: tells a reader that
  // keeps pointers whether it is looking at the store they point into.
  std::uint64_t getId() const { return id_; }

  // The description at the path; null when the path has none.
  const PropertyTree* getDescription(const Path& path) const;

  // Copies of the values at the path: the undefined value, or 0, when the
  // path has no node. The empty path gives the root's value.
  Value getRealValueAtPath(const Path& path) const;
  Value getNormalizedValueAtPath(const Path& path) const;
  float getRealFloatValueAtPath(const Path& path) const;
  float getNormalizedFloatValueAtPath(const Path& path) const;

  // For the audio thread: no copy, allocation or symbol registration. A
  // missing path gives one shared undefined value.
  const Value& getRealValueFromHash(const HashPath& path) const;
  float getRealFloatValueFromHash(const HashPath& path) const;

  // 0 for a path without a description. With "use_list_values_as_int" the
  // real value is the number written in an item; a number that no item holds
  // gives 0.
  float convertRealToNormalizedFloatValue(const Path& path, const Value& real) const;

  // 0 for a path without a description. The normalized value is clamped to
  // 0..1 first, so a list index always lies within the list; NaN is not a
  // position at all and comes back as NaN, which setFromRealValue refuses.
  float convertNormalizedToRealFloatValue(const Path& path, const Value& normalized) const;

  // A value that is not a float is returned unchanged; a float gives the
  // undefined value without a description, else its real form, an int when
  // the description asks for "integer_values".
  Value convertNormalizedToRealValue(const Path& path, const Value& normalized) const;

  // Stores the real value and the normalized value derived from it, making
  // missing nodes. Texts, blobs and float arrays are stored as both values.
  // A NaN float is refused and the parameter keeps its values. With
  // "zero_thresh", a value that maps to normalized 0 is stored as the real
  // value of normalized 0.
  void setFromRealValue(const Path& path, const Value& real);

  // setFromRealValue for every defined value of the tree, in tree order.
  void setFromRealValues(const Tree<Value>& values);

  Tree<std::unique_ptr<PropertyTree>> descriptions;
  Tree<ParameterProjection> projections;
  Tree<Value> normalizedValues;
  Tree<Value> realValues;

 private:
  std::uint64_t id_;
};

// Chooses parameters by path, for operations that set many at once (a patch
// load, a reset); an empty filter lets every path through.
using ParamFilter = std::function<bool(const Path&)>;

// The values of the tree whose paths pass the filter, at the same paths; an
// empty filter passes every one.
Tree<Value> filterValues(const Tree<Value>& values, const ParamFilter& filter);

// The path of the parameter a description describes: its "name" read as a
// path. Registers the name's symbols, so call it on the main thread.
Path pathFromName(const PropertyTree& description);

// Stores the projection pair of the description and a copy of the
// description at the path, replacing what was there. Values are untouched.
void setParameterInfo(ParameterStore& store, const Path& path, const PropertyTree& description);
}  // namespace bl
