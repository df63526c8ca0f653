/*
 * Checks the lock functions at three levels. Tables of cases pin down the functions that need no
 * store: which parameter a path shares its lock with, where that lock lives, and which
 * descriptions allow locking. Tests on small stores filled by describe() then cover reading,
 * toggling, clearing and filtering. The last test sends a patch through whole processors, by
 * binary load, clipboard paste and reset to defaults, with a filter built on the receiving
 * processor's own store.
 */
#include "BLParamLocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BLSignalProcessor.h"
#include "KTProcessorUtils.h"
#include "TestEnvironment.h"
#include "TreeText.h"

using bl::ParameterStore;
using bl::Path;
using bl::PropertyTree;
using bl::Tree;
using bl::Value;

namespace
{
// Item 1 of the two is "on", so a locked parameter has real value 1, which is also normalized 1.
const PropertyTree kLockDescription{{"units", "list"}, {"listitems", "off/on"}};

// A store with osc/pitch and filter/cutoff, their sub-parameters and locks.
void describe(ParameterStore& store)
{
  for (const char* p : {"osc/pitch", "filter/cutoff"})
  {
    bl::setParameterInfo(store, p, PropertyTree{{"name", p}});
    bl::setParameterInfo(store, Path(Path(p), Path("lock")), kLockDescription);
    bl::setParameterInfo(store, Path(Path(p), Path("lfo/rate")), PropertyTree{{"range", {0.0f, 20.0f}}});
  }
  // A lock whose base, lfo/freq, is not described itself: clearing has to find locks by their last
  // element, not by way of the parameters they belong to.
  bl::setParameterInfo(store, "lfo/freq/lock", kLockDescription);
}
}  // namespace

TEST(ParamLocks, LockableBaseAndLockPath)
{
  struct Case
  {
    const char* path;
    const char* base;
    const char* lock;
  };
  // Only an "lfo" or "learn" that is second to last, with something before it, is stripped. So
  // lfo/freq and lfo/x keep their first element, and osc/pitch/meter/x stays whole because "meter"
  // does not count.
  const Case cases[] = {
      {"lfo/freq", "lfo/freq", "lfo/freq/lock"},
      {"lfo/freq/lfo/rate", "lfo/freq", "lfo/freq/lock"},
      {"osc/pitch/learn/amount", "osc/pitch", "osc/pitch/lock"},
      {"osc/pitch/lfo/shape", "osc/pitch", "osc/pitch/lock"},
      {"osc/pitch/lock", "osc/pitch/lock", "osc/pitch/lock/lock"},
      {"lfo/x", "lfo/x", "lfo/x/lock"},
      {"osc/pitch/meter/x", "osc/pitch/meter/x", "osc/pitch/meter/x/lock"},
      {"", "", "lock"},
      // Fifteen elements leave no room for "lock": no lock at all.
      {"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o", ""},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(bl::lockableBaseParam(Path(c.path)), Path(c.base)) << c.path;
    EXPECT_EQ(bl::lockPath(Path(c.path)), Path(c.lock)) << c.path;
  }
}

TEST(ParamLocks, LockabilityFromTheDescription)
{
  struct Case
  {
    PropertyTree description;
    bool lockable;
  };
  // One flag is enough to forbid locking, whatever the others say: "lockable" 1 does not outweigh
  // "view_param" 1. The 0.5 is read as an int, which gives 0, so it forbids too.
  const Case cases[] = {
      {{}, true},
      {{{"lockable", 1}}, true},
      {{{"lockable", 0}}, false},
      {{{"lockable", 0.5f}}, false},
      {{{"lockable", 1}, {"view_param", 1}}, false},
      {{{"persistent", 0}}, false},
      {{{"persistent", 1}, {"view_param", 0}}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(bl::paramIsLockable(cases[i].description), cases[i].lockable) << i;
}

TEST(ParamLocks, SubParametersShareTheLockAndHalfIsUnlocked)
{
  ParameterStore store;
  describe(store);
  EXPECT_FALSE(bl::paramIsLocked(store, "osc/pitch"));

  // The threshold is strict: exactly 0.5 is not above 0.5.
  store.setFromRealValue("osc/pitch/lock", Value(0.5f));
  EXPECT_FALSE(bl::paramIsLocked(store, "osc/pitch"));

  // Toggling through a sub-parameter writes the base's lock. The 0.5 stored there reads as
  // unlocked, so the toggle must give a full 1; flipping by 1 - x would leave it at 0.5.
  bl::toggleParamLock(store, "osc/pitch/lfo/rate");
  EXPECT_EQ(store.getRealValueAtPath("osc/pitch/lock"), Value(1.0f));
  EXPECT_FLOAT_EQ(store.getNormalizedFloatValueAtPath("osc/pitch/lock"), 1.0f);
  // learn/amount and lfo/shape are not described in this store: only the lock's own node matters
  // to the answer.
  for (const char* p : {"osc/pitch", "osc/pitch/lfo/rate", "osc/pitch/learn/amount", "osc/pitch/lfo/shape"})
    EXPECT_TRUE(bl::paramIsLocked(store, p)) << p;
  // The lock's own lock would be osc/pitch/lock/lock, which does not exist, so a lock that is on
  // does not lock itself.
  EXPECT_FALSE(bl::paramIsLocked(store, "osc/pitch/lock"));
  EXPECT_FALSE(bl::paramIsLocked(store, "filter/cutoff"));

  bl::toggleParamLock(store, "osc/pitch");
  EXPECT_EQ(store.getRealValueAtPath("osc/pitch/lock"), Value(0.0f));
  bl::setParamLock(store, "filter/cutoff", true);
  // A second identical call must leave the lock on, which a toggle would not.
  bl::setParamLock(store, "filter/cutoff", true);
  EXPECT_EQ(store.getRealValueAtPath("filter/cutoff/lock"), Value(1.0f));
}

TEST(ParamLocks, ClearingReturnsEveryLockParameter)
{
  ParameterStore empty;
  bl::setParameterInfo(empty, "osc/pitch", PropertyTree{});
  empty.setFromRealValue("osc/pitch", Value(3.0f));
  EXPECT_TRUE(bl::clearParamLocks(empty).empty());
  EXPECT_EQ(empty.getRealValueAtPath("osc/pitch"), Value(3.0f));

  ParameterStore store;
  describe(store);
  // Only one lock is on, yet all three must come back.
  bl::setParamLock(store, "filter/cutoff", true);
  const std::vector<Path> cleared = bl::clearParamLocks(store);
  std::vector<std::string> expected;
  // Taken from the tree's own iteration, so the test fixes the returned order without assuming how
  // siblings are sorted.
  for (auto it = store.descriptions.begin(); it != store.descriptions.end(); ++it)
    if (bl::last(it.getCurrentPath()) == bl::Symbol("lock")) expected.push_back(it.getCurrentPath().toText().getText());
  EXPECT_EQ(testsupport::pathTexts(cleared), expected);
  EXPECT_EQ(cleared.size(), 3u);
  for (const Path& p : cleared) EXPECT_EQ(store.getRealValueAtPath(p), Value(0.0f));
}

TEST(ParamLocks, FilterKeepsUnlockedValuesAndTheLocksThemselves)
{
  ParameterStore store;
  describe(store);
  bl::setParamLock(store, "osc/pitch", true);

  Tree<Value> patch;
  for (const char* p : {"osc/pitch", "osc/pitch/lfo/rate", "osc/pitch/learn/amount", "osc/pitch/lock", "filter/cutoff",
                        "filter/cutoff/lfo/rate"})
    patch[p] = Value(0.25f);
  // The lock in the patch does not count: locks are read from the store.
  patch["filter/cutoff/lock"] = Value(1.0f);

  const Tree<Value> kept = bl::filterLockedParams(store, patch);
  std::vector<std::string> expected;
  // rfind with position 0 tests for a prefix. Of the seven paths set, the three under the locked
  // osc/pitch drop out; its lock and the three filter/cutoff paths stay.
  for (const std::string& p : testsupport::visitedPaths(patch))
    if (p.rfind("osc/pitch", 0) != 0 || p == "osc/pitch/lock") expected.push_back(p);
  EXPECT_EQ(testsupport::visitedPaths(kept), expected);
  EXPECT_EQ(kept["filter/cutoff/lock"], Value(1.0f));
}

TEST(ParamLocks, FilterReadsTheStoreWhenCalled)
{
  ParameterStore store;
  describe(store);
  // Made while nothing is locked: a filter that copied the locks here would miss the change below.
  const bl::ParamFilter unlocked = bl::unlockedParamFilter(store);
  EXPECT_TRUE(unlocked("osc/pitch/lfo/rate"));
  bl::setParamLock(store, "osc/pitch", true);
  EXPECT_FALSE(unlocked("osc/pitch/lfo/rate"));
  EXPECT_TRUE(unlocked("filter/cutoff"));
}

namespace
{
// A processor whose patch holds two parameters with LFO rates and locks.
std::unique_ptr<bl::SignalProcessor> lockingProcessor()
{
  auto p = std::make_unique<bl::SignalProcessor>();
  for (const char* name : {"osc/pitch", "osc/pitch/lfo/rate", "osc/pitch/lock", "filter/cutoff",
                           "filter/cutoff/lfo/rate", "filter/cutoff/lock"})
    bl::setParameterInfo(p->params, name,
                         PropertyTree{{"name", name}, {"range", {0.0f, 10.0f}}, {"real_default", 1.0f}});
  // The locks have the default 1 as well, which counts as locked, so they must be cleared after
  // this call and not before it.
  bl::setDefaults(p->params);
  bl::clearParamLocks(p->params);
  return p;
}
}  // namespace

TEST(ParamLocks, LockedParametersSurvivePatchLoadsPastesAndResets)
{
  // The process-local clipboard, not the desktop's.
  const testsupport::SavedVariable savedDisplay("DISPLAY");
  unsetenv("DISPLAY");
  const auto source = lockingProcessor();
  // 7 differs from the default 1, so each value later shows whether it came from the patch or was
  // kept.
  for (const char* name : {"osc/pitch", "osc/pitch/lfo/rate", "filter/cutoff", "filter/cutoff/lfo/rate"})
    source->params.setFromRealValue(name, Value(7.0f));
  const std::vector<std::uint8_t> patch = bl::getPatchAsBinary(*source);
  bl::copyPatchToClipboard(*source);

  auto check = [](const bl::SignalProcessor& p) {
    EXPECT_EQ(p.params.getRealValueAtPath("osc/pitch"), Value(1.0f));
    EXPECT_EQ(p.params.getRealValueAtPath("osc/pitch/lfo/rate"), Value(1.0f));
    EXPECT_EQ(p.params.getRealValueAtPath("filter/cutoff"), Value(7.0f));
    EXPECT_EQ(p.params.getRealValueAtPath("filter/cutoff/lfo/rate"), Value(7.0f));
  };

  const auto loaded = lockingProcessor();
  bl::setParamLock(loaded->params, "osc/pitch", true);
  // The filter reads the very store being loaded, and the patch carries 0 for osc/pitch/lock. The
  // pitch and its LFO rate keep their 1 only if they are judged before that 0 is written.
  ASSERT_TRUE(bl::setPatchFromBinary(*loaded, patch, bl::unlockedParamFilter(loaded->params)));
  check(*loaded);
  // The patch's own lock values are not locked by anything: they pass, so
  // the lock that was on is now the patch's.
  EXPECT_EQ(loaded->params.getRealValueAtPath("osc/pitch/lock"), Value(0.0f));

  const auto pasted = lockingProcessor();
  bl::setParamLock(pasted->params, "osc/pitch", true);
  ASSERT_TRUE(bl::pastePatchFromClipboard(*pasted, bl::unlockedParamFilter(pasted->params)));
  check(*pasted);

  // The roles now swap. osc/pitch still holds 1, equal to its default, so it is raised to 7 to
  // make the reset visible; it is unlocked again, since the pasted patch brought its own lock
  // value.
  for (const char* name : {"osc/pitch", "osc/pitch/lfo/rate", "filter/cutoff", "filter/cutoff/lfo/rate"})
    pasted->params.setFromRealValue(name, Value(7.0f));
  bl::setParamLock(pasted->params, "filter/cutoff", true);
  bl::setPatchToDefault(*pasted, bl::unlockedParamFilter(pasted->params));
  EXPECT_EQ(pasted->params.getRealValueAtPath("osc/pitch"), Value(1.0f));
  EXPECT_EQ(pasted->params.getRealValueAtPath("filter/cutoff"), Value(7.0f));
  EXPECT_EQ(pasted->params.getRealValueAtPath("filter/cutoff/lfo/rate"), Value(7.0f));
}
