/*
 * Exercises a ParameterStore, which keeps a real and a normalized value for a path and converts
 * between them by the description that setParameterInfo installs. Most tests install descriptions
 * first, then either store a real value and read both forms back, or call the convert functions,
 * which work on a const store and leave its values alone. The rest cover paths without a
 * description, out-of-range and NaN input, replacing a description, and lookups by hash.
 */
#include "BLParameterStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AllocationCounter.h"

using bl::HashPath;
using bl::ParameterStore;
using bl::Path;
using bl::PropertyTree;
using bl::TextFragment;
using bl::Tree;
using bl::Value;

namespace
{
// With use_list_values_as_int the real value is the number an item spells, not its index: the item
// "4" sits at index 3 but has the real value 4.
const PropertyTree kVoices{
    {"name", "input/voices"}, {"units", "list"}, {"listitems", "1/2/3/4/5/6/7/8"}, {"use_list_values_as_int", 1}};
// Without use_list_values_as_int the real values are the indices 0, 1 and 2.
const PropertyTree kFilterMode{{"name", "filter/mode"}, {"units", "list"}, {"listitems", "gain/lopass/both"}};
// integer_values makes the converted real value an int Value, truncated from the position in the
// range.
const PropertyTree kSteps{{"name", "seq/steps"}, {"range", {1.0f, 16.0f}}, {"integer_values", 1}};
// zero_thresh makes normalized 0 give a real 0 instead of the low end 0.001, which a log range
// alone cannot reach.
const PropertyTree kDecay{{"name", "env/decay"}, {"range", {0.001f, 10.0f}}, {"log", 1}, {"zero_thresh", 1}};
const PropertyTree kCutoff{{"name", "filter/cutoff"}, {"range", {20.0f, 20000.0f}}, {"log", 1}};
}  // namespace

TEST(ParameterStore, NewStoreGivesUndefinedValuesAndZeros)
{
  // Being const, the store cannot gain a node during these reads, so absent paths have to be
  // answered with defaults: an undefined Value from the Value getters and 0 from the float
  // getters.
  const ParameterStore store;
  const Path p("osc/pitch");
  EXPECT_EQ(store.getRealValueAtPath(p), Value());
  EXPECT_EQ(store.getNormalizedValueAtPath(p), Value());
  EXPECT_EQ(store.getRealValueAtPath(Path()), Value());
  EXPECT_EQ(store.getRealFloatValueAtPath(p), 0.0f);
  EXPECT_EQ(store.getNormalizedFloatValueAtPath(p), 0.0f);
  EXPECT_EQ(store.getRealValueFromHash(bl::hashOnlyPath("osc/pitch")), Value());
  EXPECT_EQ(store.getRealFloatValueFromHash(bl::hashOnlyPath("osc/pitch")), 0.0f);
  // Without a description the float conversions give 0 instead of passing 3 or 0.5 through, and
  // the Value form below stays undefined.
  EXPECT_EQ(store.convertRealToNormalizedFloatValue(p, Value(3.0f)), 0.0f);
  EXPECT_EQ(store.convertNormalizedToRealFloatValue(p, Value(0.5f)), 0.0f);
  EXPECT_EQ(store.convertNormalizedToRealValue(p, Value(0.5f)), Value());
  EXPECT_EQ(store.getDescription(p), nullptr);
  // The projection tree's root, and a path it lacks, read as the identity.
  EXPECT_EQ(store.projections[p].normalizedToReal(0.25f), 0.25f);
}

TEST(ParameterStore, UndescribedPathsStoreWhatTheyAreGiven)
{
  ParameterStore store;
  store.setFromRealValue("osc/pitch", Value(440.0f));
  EXPECT_EQ(store.getRealValueAtPath("osc/pitch"), Value(440.0f));
  // A float at a path without a description reads as normalized 0, while its real value is kept.
  EXPECT_EQ(store.getNormalizedValueAtPath("osc/pitch"), Value(0.0f));

  const Value scale("12-equal.scl");
  // This description has a name but no range or units. Text has no position to normalize, so the
  // same Value is expected as real and as normalized, and conversion hands it back unchanged.
  setParameterInfo(store, "scale_file", PropertyTree{{"name", "scale_file"}});
  store.setFromRealValue("scale_file", scale);
  EXPECT_EQ(store.getRealValueAtPath("scale_file"), scale);
  EXPECT_EQ(store.getNormalizedValueAtPath("scale_file"), scale);
  EXPECT_EQ(store.convertNormalizedToRealValue("scale_file", scale), scale);

  const std::vector<std::uint8_t> bytes(512, 0xA5);
  const Value blob(bytes.data(), bytes.size());
  store.setFromRealValue("patcher_matrix", blob);
  EXPECT_EQ(store.getRealValueAtPath("patcher_matrix"), blob);
  // The blob passes through as well, although nothing describes its path. Compare the float above,
  // whose normalized value is 0.
  EXPECT_EQ(store.getNormalizedValueAtPath("patcher_matrix"), blob);
}

TEST(ParameterStore, ConversionsFollowTheDescription)
{
  ParameterStore store;
  for (const PropertyTree* d : {&kVoices, &kFilterMode, &kSteps, &kDecay, &kCutoff})
    setParameterInfo(store, bl::runtimePath(d->getTextProperty("name")), *d);

  struct Case
  {
    // Both tables use this struct, but the input differs: the first loop converts real and checks
    // normalized, the second does the reverse.
    const char* path;
    float real;
    float normalized;
  };
  // Voices: the item "4" has index 3 of 7 steps, 3 / 7 = 0.42857143.
  // Filter mode: the real value is the item index, 2 / 2 = 1.
  // Decay: ln(0.5 / 0.001) / ln(10 / 0.001) = 6.2146 / 9.2103 = 0.6747425.
  const Case toNormalized[] = {{"input/voices", 4.0f, 3.0f / 7.0f}, {"input/voices", 9.0f, 0.0f},
                               {"input/voices", 1.0f, 0.0f},        {"input/voices", 8.0f, 1.0f},
                               {"filter/mode", 2.0f, 1.0f},         {"env/decay", 0.5f, 0.6747425f}};
  // No item of input/voices spells 9, so that value falls back to normalized 0, the same result as
  // the first item, "1".
  for (const Case& c : toNormalized)
    EXPECT_NEAR(store.convertRealToNormalizedFloatValue(c.path, Value(c.real)), c.normalized, 1e-6f)
        << c.path << " " << c.real;

  const Case toReal[] = {{"input/voices", 4.0f, 3.0f / 7.0f}, {"input/voices", 8.0f, 1.0f},
                         {"input/voices", 1.0f, 0.0f},        {"filter/mode", 1.0f, 0.5f},
                         {"filter/cutoff", 20000.0f, 1.0f},   {"env/decay", 0.0f, 0.0f}};
  // The tolerance is relative to the real value, so the env/decay case, with real 0, has none and
  // must come out as exactly 0.
  for (const Case& c : toReal)
    EXPECT_NEAR(store.convertNormalizedToRealFloatValue(c.path, Value(c.normalized)), c.real, 1e-6f * c.real)
        << c.path << " " << c.normalized;

  // An int real value converts like the float.
  EXPECT_NEAR(store.convertRealToNormalizedFloatValue("input/voices", Value(4)), 3.0f / 7.0f, 1e-7f);

  // 1 + 0.5 * 15 = 8.5, truncated to the int 8.
  EXPECT_EQ(store.convertNormalizedToRealValue("seq/steps", Value(0.5f)), Value(8));
  // An int Value is returned as it is and not projected through the range, unlike the float 0.5
  // above.
  EXPECT_EQ(store.convertNormalizedToRealValue("seq/steps", Value(3)), Value(3));
  // 3 / 7 of seven steps is index 3, the item "4". The result is expected as a float Value,
  // whereas seq/steps gives an int.
  EXPECT_EQ(store.convertNormalizedToRealValue("input/voices", Value(3.0f / 7.0f)), Value(4.0f));
}

TEST(ParameterStore, RealAndNormalizedRoundTripForEveryProjectionKind)
{
  const PropertyTree kinds[] = {
      {{"name", "linear"}, {"range", {-3.0f, 12.0f}}},
      {{"name", "log"}, {"range", {20.0f, 20000.0f}}, {"log", 1}},
      {{"name", "logoffset"}, {"range", {0.5f, 50.0f}}, {"log", 1}, {"offset", -0.5f}},
      {{"name", "zero"}, {"range", {0.001f, 10.0f}}, {"log", 1}, {"zero_thresh", 1}},
      {{"name", "bisquare"}, {"range", {-1.0f, 1.0f}}, {"bisquare", 1}},
      {{"name", "list"}, {"units", "list"}, {"listitems", "a/b/c/d/e"}},
      {{"name", "listint"}, {"units", "list"}, {"listitems", "1/2/4/8/16"}, {"use_list_values_as_int", 1}},
  };
  for (const PropertyTree& d : kinds)
  {
    // A new store for each description, so no kind can lean on values or projections left by the
    // one before.
    ParameterStore store;
    const Path p = bl::runtimePath(d.getTextProperty("name"));
    setParameterInfo(store, p, d);
    SCOPED_TRACE(p.toText().getText());
    // Lists are exact only at their items: 4 steps for five items.
    for (int i = 0; i <= 4; ++i)
    {
      // Quarters are exact in float and hit each of the five items: for listint, 0.75 is index 3,
      // real 8, and 8 maps back to 3 / 4.
      const float n = static_cast<float>(i) / 4.0f;
      const float real = store.convertNormalizedToRealFloatValue(p, Value(n));
      EXPECT_NEAR(store.convertRealToNormalizedFloatValue(p, Value(real)), n, 2e-6f) << n;
      // The same real value also goes through the storing path, which has to agree with the direct
      // conversion above.
      store.setFromRealValue(p, Value(real));
      EXPECT_NEAR(store.getNormalizedFloatValueAtPath(p), n, 2e-6f) << n;
    }
  }
}

TEST(ParameterStore, OutOfRangeAndNaNNormalizedValuesNeverIndexOutsideTheList)
{
  ParameterStore store;
  setParameterInfo(store, "input/voices", kVoices);
  setParameterInfo(store, "filter/cutoff", kCutoff);
  // A list without items has no index to pick; the table below expects a real value of 0 for it.
  setParameterInfo(store, "empty/list", PropertyTree{{"units", "list"}, {"use_list_values_as_int", 1}});
  // The top of this range, 1e12, is far beyond the largest int, so the conversion has to limit the
  // value before it makes an int.
  setParameterInfo(store, "huge/int", PropertyTree{{"range", {0.0f, 1e12f}}, {"integer_values", 1}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  struct Case
  {
    const char* path;
    float normalized;
    float real;
  };
  // Input is limited to 0 to 1 before it is projected: 1.7 and infinity act as 1 and pick the last
  // item, "8", while -0.5 and -infinity act as 0 and pick "1".
  const Case cases[] = {{"input/voices", -0.5f, 1.0f},     {"input/voices", 1.7f, 8.0f},
                        {"input/voices", inf, 8.0f},       {"input/voices", -inf, 1.0f},
                        {"filter/cutoff", 1.5f, 20000.0f}, {"filter/cutoff", -2.0f, 20.0f},
                        {"empty/list", 0.5f, 0.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(store.convertNormalizedToRealFloatValue(c.path, Value(c.normalized)), c.real, 1e-6f * c.real)
        << c.path << " " << c.normalized;

  // A NaN compares false with both limits, so clamping by comparison does not catch it, and
  // converting it to an integer is undefined in C++. It has to come out as NaN before a list index
  // or an int is formed from it.
  EXPECT_TRUE(std::isnan(store.convertNormalizedToRealFloatValue("input/voices", Value(nan))));
  EXPECT_TRUE(std::isnan(store.convertNormalizedToRealValue("huge/int", Value(nan)).getFloatValue()));
  // The result saturates at the largest int, because converting an out-of-range float to int is
  // undefined in C++.
  EXPECT_EQ(store.convertNormalizedToRealValue("huge/int", Value(1.0f)), Value(std::numeric_limits<int>::max()));

  // A NaN never reaches the store: the parameter keeps what it had.
  store.setFromRealValue("filter/cutoff", Value(1000.0f));
  store.setFromRealValue("filter/cutoff", Value(nan));
  EXPECT_EQ(store.getRealValueAtPath("filter/cutoff"), Value(1000.0f));
  // The normalized value has to survive the NaN too: ln(1000 / 20) / ln(20000 / 20) = 3.9120 /
  // 6.9078 = 0.5663.
  EXPECT_NEAR(store.getNormalizedFloatValueAtPath("filter/cutoff"), 0.5663233f, 1e-6f);
}

TEST(ParameterStore, ZeroThresholdSnapsSmallValuesToTheRealValueOfZero)
{
  ParameterStore store;
  setParameterInfo(store, "env/decay", kDecay);
  // 0.0005 lies below the threshold 1.001 * 0.001, so it normalizes to 0, and the stored real
  // value becomes what normalized 0 stands for, not the 0.0005 that was given.
  store.setFromRealValue("env/decay", Value(0.0005f));
  EXPECT_EQ(store.getNormalizedValueAtPath("env/decay"), Value(0.0f));
  EXPECT_EQ(store.getRealValueAtPath("env/decay"), Value(0.0f));

  store.setFromRealValue("env/decay", Value(0.5f));
  // Above the threshold the real value is stored as given. The exact comparison would be at risk
  // if it were recomputed from the normalized value.
  EXPECT_EQ(store.getRealValueAtPath("env/decay"), Value(0.5f));
  EXPECT_NEAR(store.getNormalizedFloatValueAtPath("env/decay"), 0.6747425f, 1e-6f);

  // With an offset the snapped value is 0 plus the offset.
  PropertyTree withOffset = kDecay;
  withOffset.properties["offset"] = Value(0.25f);
  setParameterInfo(store, "env/decay", withOffset);
  // The offset comes off first: 0.2 - 0.25 = -0.05 is below the threshold, so the parameter snaps
  // to normalized 0 and real 0.25.
  store.setFromRealValue("env/decay", Value(0.2f));
  EXPECT_EQ(store.getRealValueAtPath("env/decay"), Value(0.25f));
}

TEST(ParameterStore, SetFromRealValuesSetsOnlyThePathsInTheTree)
{
  ParameterStore store;
  setParameterInfo(store, "filter/cutoff", kCutoff);
  setParameterInfo(store, "input/voices", kVoices);
  // Set beforehand and left out of the tree below, to show that a missing path keeps its value and
  // is not reset.
  store.setFromRealValue("input/voices", Value(2.0f));

  Tree<Value> values;
  values["filter/cutoff"] = Value(20000.0f);
  // This path has no description; its value is still stored.
  values["other"] = Value(5.0f);
  store.setFromRealValues(values);
  EXPECT_EQ(store.getRealValueAtPath("filter/cutoff"), Value(20000.0f));
  // Setting from a tree updates the normalized value as well: 20000 is the top of the range, so it
  // reads 1.
  EXPECT_FLOAT_EQ(store.getNormalizedFloatValueAtPath("filter/cutoff"), 1.0f);
  EXPECT_EQ(store.getRealValueAtPath("other"), Value(5.0f));
  EXPECT_EQ(store.getRealValueAtPath("input/voices"), Value(2.0f));
}

TEST(ParameterStore, SetParameterInfoReplacesDescriptionAndProjection)
{
  ParameterStore store;
  setParameterInfo(store, "filter/cutoff", kCutoff);
  store.setFromRealValue("filter/cutoff", Value(632.4555f));
  setParameterInfo(store, "filter/cutoff", PropertyTree{{"range", {0.0f, 1000.0f}}});
  // The value stays; only the functions changed.
  EXPECT_EQ(store.getRealValueAtPath("filter/cutoff"), Value(632.4555f));
  // The new description replaces the old one whole. Were the two merged, log would survive from
  // kCutoff and the range from 0 would no longer convert linearly to 500 at 0.5.
  EXPECT_FALSE(store.getDescription("filter/cutoff")->hasProperty("log"));
  EXPECT_FLOAT_EQ(store.convertNormalizedToRealFloatValue("filter/cutoff", Value(0.5f)), 500.0f);
  // Nodes on the way to a description hold none.
  EXPECT_EQ(store.getDescription("filter"), nullptr);
}

TEST(ParameterStore, HashLookupsFindSymbolPathsWithoutAllocating)
{
  ParameterStore store;
  store.setFromRealValue("osc/pitch", Value(0.25f));
  const HashPath pitch{bl::hash("osc"), bl::hash("pitch")};
  // One path fails at its last segment and the next at its first, so both ways of missing are
  // covered.
  const HashPath missing{bl::hash("osc"), bl::hash("nothing")};
  const HashPath elsewhere{bl::hash("nothing")};

  // The paths are built before counting starts and the count is read before the other assertions,
  // so the count covers the four lookups alone.
  testsupport::AllocationCounter counter;
  const Value& found = store.getRealValueFromHash(pitch);
  const float f = store.getRealFloatValueFromHash(pitch);
  const Value* a = &store.getRealValueFromHash(missing);
  const Value* b = &store.getRealValueFromHash(elsewhere);
  EXPECT_EQ(counter.allocations(), 0u);

  EXPECT_EQ(found.getFloatValue(), 0.25f);
  EXPECT_EQ(f, 0.25f);
  // The addresses are compared, not the values: both misses return a reference to one shared
  // undefined Value, which is how a miss can return a reference without allocating.
  EXPECT_EQ(a, b);
  EXPECT_FALSE(*a);
}
