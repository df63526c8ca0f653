#pragma once

#include <vector>

#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLTree.h"
#include "BLValue.h"

namespace bl
{
// Locks keep a parameter out of preset loads, pastes and patch resets. The
// lock of parameter P is the parameter P/lock (locked when its real value is
// above 0.5); the LFO and learn sub-parameters of P share P's lock. Locks are
// ordinary values in the store, so there is no state here. Main thread.

// Lockable unless "lockable" is 0, "view_param" is non-zero or "persistent"
// is 0 (each read as an int; absent "lockable" and "persistent" count as 1).
bool paramIsLockable(const PropertyTree& description);

// P for P/lfo/x and P/learn/x (three elements or more), else the path itself.
Path lockableBaseParam(const Path& path);

// The lockable base followed by "lock"; the empty path when the base has no
// room for another element, so that a parameter never reads its own value
// as its lock.
Path lockPath(const Path& path);

// A path without a lock parameter reads as unlocked.
bool paramIsLocked(const ParameterStore& store, const Path& path);
void toggleParamLock(ParameterStore& store, const Path& path);
void setParamLock(ParameterStore& store, const Path& path, bool locked);

// Sets every described parameter whose last element is "lock" to 0 and
// returns their paths in description-tree order, locked or not.
std::vector<Path> clearParamLocks(ParameterStore& store);

// True for paths that are not locked at the time of the call. Holds a
// reference: the store must outlive the filter.
ParamFilter unlockedParamFilter(const ParameterStore& store);

// The values of the tree whose locks, read from the store, are not set.
Tree<Value> filterLockedParams(const ParameterStore& store, const Tree<Value>& values);
}  // namespace bl
