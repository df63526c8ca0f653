/*
 * Keeps each parameter's lock as another value in the store, under the parameter's path plus
 * "lock", where above 0.5 means locked. Reads, writes and the filters all find it through
 * lockPath, so a parameter shares one lock with its lfo and learn settings.
 */
#include "BLParamLocks.h"

namespace bl
{
namespace
{
constexpr Symbol kLock = Symbol::fromHash(hash("lock"));
constexpr Symbol kLfo = Symbol::fromHash(hash("lfo"));
constexpr Symbol kLearn = Symbol::fromHash(hash("learn"));
}  // namespace

bool paramIsLockable(const PropertyTree& description)
{
  // A description without "lockable" or "persistent" passes both of those tests.
  return description.getBoolPropertyWithDefault("lockable", true) && !description.getBoolProperty("view_param") &&
         description.getBoolPropertyWithDefault("persistent", true);
}

Path lockableBaseParam(const Path& path)
{
  const std::size_t n = path.getSize();
  // With two elements, such as lfo/rate, dropping two would leave an empty path; osc/lfo/rate
  // becomes osc.
  if (n < 3) return path;
  const Symbol group = path[n - 2];
  if (group != kLfo && group != kLearn) return path;
  return butLast(butLast(path));
}

Path lockPath(const Path& path)
{
  Path result = lockableBaseParam(path);
  // A full path has no room for the lock's name; callers take the empty path as unlocked and write
  // nothing.
  if (result.getSize() == Path::kMaxElements) return Path();
  result.push_back(kLock);
  return result;
}

bool paramIsLocked(const ParameterStore& store, const Path& path)
{
  const Path lock = lockPath(path);
  return !lock.empty() && store.getRealFloatValueAtPath(lock) > 0.5f;
}

void toggleParamLock(ParameterStore& store, const Path& path)
{
  setParamLock(store, path, !paramIsLocked(store, path));
}

void setParamLock(ParameterStore& store, const Path& path, bool locked)
{
  const Path lock = lockPath(path);
  if (!lock.empty()) store.setFromRealValue(lock, Value(locked ? 1.0f : 0.0f));
}

std::vector<Path> clearParamLocks(ParameterStore& store)
{
  // Collected first, so no value is set during the walk; locks already at 0 are returned too.
  std::vector<Path> locks;
  for (auto it = store.descriptions.begin(); it != store.descriptions.end(); ++it)
  {
    const Path path = it.getCurrentPath();
    if (!path.empty() && last(path) == kLock) locks.push_back(path);
  }
  for (const Path& path : locks) store.setFromRealValue(path, Value(0.0f));
  return locks;
}

ParamFilter unlockedParamFilter(const ParameterStore& store)
{
  // Holds the store by reference, so the store must outlive the filter.
  return [&store](const Path& path) { return !paramIsLocked(store, path); };
}

Tree<Value> filterLockedParams(const ParameterStore& store, const Tree<Value>& values)
{
  return filterValues(values, unlockedParamFilter(store));
}
}  // namespace bl
