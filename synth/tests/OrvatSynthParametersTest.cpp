/*
 * Checks the generated synth parameter table from three sides: the descriptions themselves, the
 * constant tables of modulatable and patcher-amount rows, and the values a parameter store gives
 * after it is loaded from the descriptions. The shared fixture builds the table once, indexes it
 * by position and by name, describes each entry to the store and only then sets the defaults.
 * GoogleTest runs that setup before the first fixture test and the teardown after the last, and
 * the tests in between only read the shared state. Many expectations depend on one another: a new
 * parameter shifts the landmark positions and changes the totals, group sizes and lock counts
 * together.
 */
#include "OrvatSynthParameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "BLParamUtils.h"
#include "BLParameterStore.h"
#include "BLSerialization.h"
#include "BLTextUtils.h"
#include "BLValue.h"
#include "KTProcessorUtils.h"

namespace
{
using orvat::buildSynthParameters;
using orvat::kModulatableParams;
using orvat::kPatcherAmountParams;
using ::testing::ElementsAreArray;

// The whole table, built once for the suite, with its names in order and its
// descriptions by name.
class SynthParameterTable : public ::testing::Test
{
 protected:
  // GoogleTest calls this by its exact name and static signature, once before the first test of
  // the suite. Expectations in the tests can therefore rely on one common table, as long as no
  // test changes it.
  static void SetUpTestSuite()
  {
    // The vector owns the descriptions, while byName_ below keeps raw pointers to them. The table
    // must not be changed or released while the map is in use.
    table_ = new std::vector<std::unique_ptr<bl::PropertyTree>>(buildSynthParameters());
    store_ = new bl::ParameterStore;
    names_ = new std::vector<std::string>;
    byName_ = new std::map<std::string, const bl::PropertyTree*>;
    for (const auto& description : *table_)
    {
      const std::string name = bl::toStdString(description->getTextProperty("name"));
      names_->push_back(name);
      // emplace keeps the first description when a name repeats, so lookups by name would hide a
      // duplicate. names_ still receives both, which is how the size comparison in
      // HoldsEveryParameterOnceInTableOrder finds it.
      byName_->emplace(name, description.get());
      bl::setParameterInfo(*store_, bl::runtimePath(name.c_str()), *description);
    }
    // Runs after the loop because the defaults come from the descriptions: a parameter described
    // later would have had no part in this call.
    bl::setDefaults(*store_);
  }

  static void TearDownTestSuite()
  {
    // Frees only the map and its name strings. The descriptions it points to are released with
    // table_.
    delete byName_;
    delete names_;
    delete table_;
    delete store_;
  }

  // Described from the table in table order and set to the defaults, as the
  // processor does.
  static const bl::ParameterStore& store() { return *store_; }

  // Counts the store's paths in a named group. The groups are worked out from the descriptions
  // given in the setup, so this tests how the flags of a row combine and not one flag alone.
  static std::size_t groupSize(const char* group)
  {
    return bl::getParamsInGroup(store_->descriptions, bl::Symbol(group)).size();
  }

  static const std::vector<std::string>& names() { return *names_; }

  // Returns null for a name that is not in the table. Tests use this to prove absence, as for
  // "osc/pitch_lin" or a missing lock, while get() treats absence as a failure.
  static const bl::PropertyTree* find(const std::string& name)
  {
    auto it = byName_->find(name);
    return it == byName_->end() ? nullptr : it->second;
  }

  static const bl::PropertyTree& get(const std::string& name)
  {
    const bl::PropertyTree* description = find(name);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns a reference. The failure is recorded and the caller goes on with
    // an empty description.
    EXPECT_NE(description, nullptr) << name;
    // Static so that the returned reference stays valid after the function ends.
    static const bl::PropertyTree empty;
    return description ? *description : empty;
  }

  // Takes a plain function pointer, so only lambdas without captures can be passed. The result is
  // a set: order and repeats are lost, which suits comparison with an expected set of names.
  static std::set<std::string> namesWhere(bool (*test)(const bl::PropertyTree&))
  {
    std::set<std::string> out;
    for (const auto& description : *table_)
      if (test(*description)) out.insert(bl::toStdString(description->getTextProperty("name")));
    return out;
  }

 private:
  // GoogleTest makes a new fixture object for each test, so what the suite shares has to be
  // static. Being inline, the members can be defined here without a separate definition outside
  // the class.
  static inline std::vector<std::unique_ptr<bl::PropertyTree>>* table_ = nullptr;
  static inline std::vector<std::string>* names_ = nullptr;
  static inline std::map<std::string, const bl::PropertyTree*>* byName_ = nullptr;
  static inline bl::ParameterStore* store_ = nullptr;
};

// Collects the row paths as a set for quick membership tests. A repeated path would collapse, so
// comparing this set's size with the row count also shows whether the paths are unique.
std::set<std::string> modulatableNames()
{
  std::set<std::string> out;
  for (const auto& row : kModulatableParams) out.insert(row.path);
  return out;
}

// The explicit view parameters: saved with the host's project but neither
// part of a patch nor offered to the host.
const std::set<std::string> kExplicitViewParams = {
    "input/protocol", "input/mpe_bend_range", "input/mts_esp", "input/bend_units", "view_size",         "current_patch",
    "gui/numbers",    "gui/scroll",           "gui/animation", "gui/theme",        "system/voice_sleep"};

TEST_F(SynthParameterTable, HoldsEveryParameterOnceInTableOrder)
{
  // Fatal on a mismatch, because the landmarks below index the vector up to position 860 without a
  // bounds check.
  ASSERT_EQ(names().size(), 861u);
  EXPECT_EQ(std::set<std::string>(names().begin(), names().end()).size(), names().size()) << "a name repeats";

  // 67 explicit entries of input, sequencer, LFO and envelopes, 64 per-step
  // entries and 63 more explicit entries make 194; then 73 × 5 LFO (194 to
  // 558), 73 × 3 learn (559 to 777), 5 settings (778 to 782), 78 locks.
  const std::vector<std::pair<std::size_t, std::string>> landmarks = {
      {0, "input/glide"},
      {3, "scale_file"},
      {10, "input/bend_units"},
      {11, "seq/rate"},
      {27, "seq/accent"},
      {28, "seq/value0"},
      {43, "seq/value15"},
      {44, "seq/pulse0"},
      {60, "seq/pulse_accent0"},
      {91, "seq/pulse_tie15"},
      {92, "lfo/freq"},
      {97, "lfo/shape"},
      {98, "env1/attack"},
      {114, "env2/attack"},
      {130, "env2/level_p"},
      {131, "osc/waveshape"},
      {168, "delay/orvat1_compat"},
      {169, "filter/cutoff"},
      {191, "patcher_matrix"},
      {193, "current_patch"},
      {194, "seq/value0/lfo/shape"},
      {198, "seq/value0/lfo/amount"},
      {394, "osc/pitch_lin/lfo/shape"},
      {558, "filter/out/lfo/amount"},
      {559, "seq/value0/learn/source"},
      {777, "filter/out/learn/input"},
      {778, "gui/numbers"},
      {782, "system/voice_sleep"},
      {783, "input/glide/lock"},
      {860, "master/tune/lock"},
  };
  // A landmark's position follows from its block. "osc/pitch_lin" is modulatable row 40, so its
  // LFO entries start at 194 + 40 × 5 = 394, and the last row, 72, ends its learn entries at 559 +
  // 72 × 3 + 2 = 777.
  for (const auto& [index, name] : landmarks) EXPECT_EQ(names()[index], name) << "at " << index;
}

// The longest names are generated ones such as "osc/pitch/lfo/shape", with four elements. A
// modulatable path with three elements of its own would push its sub-parameters over the limit.
TEST_F(SynthParameterTable, PathsHaveAtMostFourElements)
{
  for (const std::string& name : names())
  {
    const bl::Path path = bl::runtimePath(name.c_str());
    EXPECT_LE(path.getSize(), 4u) << name;
    // Round trip: splitting the name into a path and joining it with slashes must give the same
    // text, since the tests go back and forth between names and paths.
    EXPECT_EQ(bl::toStdString(path.toText(U'/')), name);
  }
}

// Each kind of row with its exact key set and the type of every value, so a
// missing key, an extra key or a float where an int belongs shows up.
TEST_F(SynthParameterTable, KeySetsAndValueTypesByKind)
{
  constexpr auto F = bl::Value::kFloatType;
  constexpr auto I = bl::Value::kIntType;
  constexpr auto T = bl::Value::kTextType;
  constexpr auto A = bl::Value::kFloatArrayType;
  using Keys = std::map<std::string, std::uint32_t>;

  const std::vector<std::pair<std::string, Keys>> cases = {
      // log range with a zero point
      {"input/glide", {{"name", T}, {"range", A}, {"real_default", F}, {"units", T}, {"log", I}, {"zero_thresh", I}}},
      // plain linear range
      {"input/unison", {{"name", T}, {"range", A}, {"real_default", F}}},
      // text parameter
      {"scale_file", {{"name", T}, {"default", T}, {"automatable", I}}},
      // list whose real value is the item's number
      {"input/voices",
       {{"name", T}, {"real_default", I}, {"units", T}, {"listitems", T}, {"use_list_values_as_int", I}}},
      // view-only list with a plain default
      {"input/bend_units",
       {{"name", T}, {"default", I}, {"units", T}, {"listitems", T}, {"view_param", I}, {"automatable", I}}},
      // whole numbers, modulatable
      {"seq/steps",
       {{"name", T}, {"range", A}, {"real_default", F}, {"integer_values", I}, {"lfoable", I}, {"learnable", I}}},
      // patch-cord amount
      {"seq/rate_p", {{"name", T}, {"range", A}, {"real_default", F}, {"lockable", I}}},
      // per-step switch
      {"seq/pulse_tie7", {{"name", T}, {"range", A}, {"real_default", F}, {"automatable", I}, {"lockable", I}}},
      // per-step value, modulatable
      {"seq/value12",
       {{"name", T},
        {"range", A},
        {"real_default", F},
        {"automatable", I},
        {"lockable", I},
        {"lfoable", I},
        {"learnable", I}}},
      // list with an item-position default
      {"gate/mode", {{"name", T}, {"real_default", I}, {"units", T}, {"listitems", T}}},
      // time that can be infinite
      {"env1/release",
       {{"name", T},
        {"range", A},
        {"real_default", F},
        {"units", T},
        {"maxinfinity", I},
        {"infinity_above", F},
        {"log", I},
        {"lfoable", I},
        {"learnable", I}}},
      // log amount with a zero point
      {"osc/pitch_lin_p",
       {{"name", T}, {"range", A}, {"real_default", F}, {"units", T}, {"log", I}, {"zero_thresh", I}, {"lockable", I}}},
      {"patcher_matrix", {{"name", T}, {"default", T}, {"automatable", I}, {"lockable", I}}},
      {"view_size", {{"name", T}, {"default", A}, {"view_param", I}}},
      {"current_patch", {{"name", T}, {"default", T}, {"view_param", I}, {"automatable", I}}},
      {"gui/animation",
       {{"name", T}, {"default", I}, {"units", T}, {"listitems", T}, {"view_param", I}, {"automatable", I}}},
      // generated sub-parameters
      {"osc/pitch/lfo/shape",
       {{"name", T}, {"real_default", I}, {"units", T}, {"listitems", T}, {"lockable", I}, {"host_group", T}}},
      {"osc/pitch/lfo/sync",
       {{"name", T}, {"real_default", I}, {"units", T}, {"listitems", T}, {"lockable", I}, {"host_group", T}}},
      {"osc/pitch/lfo/rate",
       {{"name", T}, {"range", A}, {"log", I}, {"real_default", F}, {"units", T}, {"lockable", I}, {"host_group", T}}},
      {"osc/pitch/lfo/ratio", {{"name", T}, {"range", A}, {"log", I}, {"lockable", I}, {"host_group", T}}},
      {"osc/pitch/lfo/amount", {{"name", T}, {"range", A}, {"lockable", I}, {"host_group", T}}},
      {"osc/pitch/learn/source", {{"name", T}, {"real_default", F}, {"view_param", I}}},
      {"osc/pitch/learn/amount", {{"name", T}, {"range", A}, {"view_param", I}}},
      {"osc/pitch/learn/input", {{"name", T}, {"real_default", F}, {"num_items", I}, {"persistent", I}}},
      {"osc/pitch/lock", {{"name", T}, {"real_default", F}, {"view_param", I}, {"units", T}, {"listitems", T}}},
  };

  // Comparing whole maps catches a missing key, an extra key and a wrong type in one step. Only
  // key names and types are compared; selected values are checked in the next test.
  for (const auto& [name, expected] : cases)
  {
    Keys actual;
    for (const auto& [key, node] : get(name).properties.getChildren())
      actual[bl::toStdString(key.getTextFragment())] = node.getValue().getType();
    EXPECT_EQ(actual, expected) << name;
  }
}

TEST_F(SynthParameterTable, DescriptionValuesOfRepresentativeRows)
{
  const auto& voices = get("input/voices");
  EXPECT_EQ(bl::toStdString(voices.getTextProperty("listitems")), "1/2/3/4/5/6/7/8");
  // The default is the item's number and not its position: 4 is the fourth item, at position 3,
  // which DefaultsByKind expects as 3 / 7 normalized.
  EXPECT_EQ(voices.getIntProperty("real_default"), 4);
  EXPECT_EQ(voices.getIntProperty("use_list_values_as_int"), 1);

  const auto& release = get("env2/release");
  EXPECT_FLOAT_EQ(release.getIntervalProperty("range").lo, 0.0002f);
  EXPECT_FLOAT_EQ(release.getIntervalProperty("range").hi, 60.01f);
  // The threshold lies just below the upper end of the range, 60.01, so the top of the range
  // reaches past it. Raising it to the range's end or above would leave no reachable value beyond
  // it.
  EXPECT_FLOAT_EQ(release.getFloatProperty("infinity_above"), 60.0005f);
  EXPECT_EQ(bl::toStdString(release.getTextProperty("units")), "s");

  EXPECT_EQ(bl::toStdString(get("seq/trig").getTextProperty("listitems")), "none/start/step");
  // The synth's own LFO has four shapes, while the LFO generated for a modulatable parameter, on
  // the next line, adds noise. The two lists are separate and must not be merged.
  EXPECT_EQ(bl::toStdString(get("lfo/shape").getTextProperty("listitems")), "sine/saw/square/tri");
  EXPECT_EQ(bl::toStdString(get("lfo/freq/lfo/shape").getTextProperty("listitems")), "sine/saw/square/tri/noise");
  EXPECT_EQ(bl::toStdString(get("out/positions").getTextProperty("listitems")), "center/circle/corners/edges");
  EXPECT_EQ(bl::toStdString(get("osc/pitch_exp_p").getTextProperty("units")), "oct");
  EXPECT_EQ(bl::toStdString(get("delay/peakres").getTextProperty("units")), "dB");
  EXPECT_EQ(bl::toStdString(get("osc/offset_p").getTextProperty("units")), "Hz");
  EXPECT_EQ(get("view_size").getFloatVectorProperty("default"), (std::vector<float>{800.0f, 560.0f}));
  EXPECT_EQ(bl::toStdString(get("current_patch").getTextProperty("default")), "Orvat default.blpreset");
  EXPECT_EQ(bl::toStdString(get("scale_file").getTextProperty("default")), "12-equal.scl");
}

// Compares the flags in both directions: each modulatable name must carry both, and each other
// name must lack the keys altogether, so a flag present with the value 0 fails too.
TEST_F(SynthParameterTable, MarksExactlyTheDescribedModulatableParameters)
{
  const std::set<std::string> modulatable = modulatableNames();
  std::size_t marked = 0;
  for (const std::string& name : names())
  {
    const auto& description = get(name);
    const bool expected = modulatable.count(name) > 0;
    EXPECT_EQ(description.hasProperty("lfoable"), expected) << name;
    EXPECT_EQ(description.hasProperty("learnable"), expected) << name;
    // For the remaining names the absence of both keys has just been checked, so there is no value
    // left to compare.
    if (!expected) continue;
    ++marked;
    EXPECT_EQ(description.getProperty("lfoable"), bl::Value(1)) << name;
    EXPECT_EQ(description.getProperty("learnable"), bl::Value(1)) << name;
  }
  // Every row but "osc/pitch_lin" names a described parameter.
  EXPECT_EQ(marked, 72u);
  EXPECT_EQ(find("osc/pitch_lin"), nullptr);
  EXPECT_FALSE(get("osc/pitch_exp_p").hasProperty("lfoable"));
}

// Goes through the modulatable rows and not the described names, so it also covers
// "osc/pitch_lin", which has generated sub-parameters although the base itself is not described.
TEST_F(SynthParameterTable, EveryModulatableRowHasItsLFOAndLearnSubParameters)
{
  const char* const lfoSuffixes[] = {"lfo/shape", "lfo/sync", "lfo/rate", "lfo/ratio", "lfo/amount"};
  const char* const learnSuffixes[] = {"learn/source", "learn/amount", "learn/input"};
  for (const auto& row : kModulatableParams)
  {
    const std::string base = row.path;
    // Takes the text before the first slash as the section: "osc/pitch" gives "osc" and the group
    // "osc/lfos". All modulatable parameters of a section thus share one host group for their LFO
    // entries.
    const std::string hostGroup = base.substr(0, base.find('/')) + "/lfos";
    for (const char* suffix : lfoSuffixes)
    {
      const bl::PropertyTree* description = find(base + "/" + suffix);
      // Fatal, because the description is dereferenced on the next line. The learn suffixes below
      // only need to exist, so an EXPECT is enough for them.
      ASSERT_NE(description, nullptr) << base << "/" << suffix;
      EXPECT_EQ(bl::toStdString(description->getTextProperty("host_group")), hostGroup) << base << "/" << suffix;
    }
    for (const char* suffix : learnSuffixes) EXPECT_NE(find(base + "/" + suffix), nullptr) << base << "/" << suffix;
  }
  EXPECT_EQ(bl::toStdString(get("osc/pitch_lin/lfo/rate").getTextProperty("host_group")), "osc/lfos");
  EXPECT_EQ(bl::toStdString(get("seq/value0/lfo/rate").getTextProperty("host_group")), "seq/lfos");
  EXPECT_EQ(bl::toStdString(get("out/gain/lfo/amount").getTextProperty("host_group")), "out/lfos");
}

// The modulation of each row reads its sub-parameters by the paths of
// bl::ParamPaths: each must be the path the table generates for its suffix,
// and the meter the row's meter path.
TEST_F(SynthParameterTable, ModulationPathsAreTheGeneratedSubParameters)
{
  for (const auto& row : kModulatableParams)
  {
    const std::string base = row.path;
    const bl::ParamPaths paths(bl::runtimePath(row.path));
    EXPECT_EQ(bl::toStdString(paths.base.toText()), base);
    // Seven of the eight generated suffixes are listed; "learn/source" is the one without an entry
    // here. Each member is paired with its suffix, so two members swapped in bl::ParamPaths fail
    // even though both paths exist.
    const std::vector<std::pair<const bl::Path*, const char*>> members = {
        {&paths.lfoShape, "lfo/shape"},       {&paths.lfoRate, "lfo/rate"}, {&paths.lfoRatio, "lfo/ratio"},
        {&paths.lfoAmount, "lfo/amount"},     {&paths.lfoSync, "lfo/sync"}, {&paths.learnInput, "learn/input"},
        {&paths.learnAmount, "learn/amount"},
    };
    for (const auto& [member, suffix] : members)
    {
      const std::string name = bl::toStdString(member->toText());
      EXPECT_EQ(name, base + "/" + suffix);
      // Equal text alone would still pass if the table stopped generating the suffix, so the path
      // must also be found in the table.
      EXPECT_NE(find(name), nullptr) << name;
    }
    EXPECT_EQ(bl::toStdString(paths.meter.toText()), row.meterPath);
  }
}

TEST_F(SynthParameterTable, LocksFollowTheExplicitLockableEntries)
{
  // Each of the first 194 entries gets a lock unless it is a patch-cord
  // amount, a per-step entry, the patch-cord matrix or a view parameter; the
  // five settings are view parameters, and no generated entry is lockable.
  std::set<std::string> expected;
  // Covers the entries before the generated ones. The positions 28 to 91 are the 64 per-step
  // entries: four blocks of 16, from "seq/value0" to "seq/pulse_tie15". Inserting a parameter
  // ahead of them means moving these bounds.
  for (std::size_t i = 0; i < 194; ++i)
  {
    const std::string& name = names()[i];
    const bool perStep = i >= 28 && i < 92;
    if (name.ends_with("_p") || perStep || name == "patcher_matrix" || kExplicitViewParams.count(name)) continue;
    expected.insert(name + "/lock");
  }
  // Checks the expectation itself before it is used. Of 194 entries, 64 are per-step, 45 are
  // patch-cord amounts, one is the matrix and six are view parameters, which leaves 78.
  EXPECT_EQ(expected.size(), 78u);

  std::set<std::string> locks;
  for (const std::string& name : names())
    if (name.ends_with("/lock")) locks.insert(name);
  // Set equality rejects a lock too many as well as one missing. The cases below repeat some of
  // this by name, so that a mistake in the derivation above cannot hide a wrong lock.
  EXPECT_EQ(locks, expected);

  const std::vector<std::pair<std::string, bool>> cases = {
      {"scale_file", true},
      {"delay/orvat1_compat", true},
      {"out/positions", true},
      {"master/tune", true},
      {"seq/trig", true},
      {"env2/trig_select", true},
      {"view_size", false},
      {"current_patch", false},
      {"patcher_matrix", false},
      {"input/protocol", false},
      {"gui/theme", false},
      {"seq/rate_p", false},
      {"seq/value3", false},
      {"seq/pulse_tie15", false},
      {"osc/pitch/lfo/rate", false},
      {"osc/pitch/learn/source", false},
      {"osc/pitch/lock", false},
  };
  for (const auto& [name, hasLock] : cases) EXPECT_EQ(find(name + "/lock") != nullptr, hasLock) << name;
}

TEST_F(SynthParameterTable, ViewNonAutomatableAndUnsavedParameters)
{
  std::set<std::string> view = kExplicitViewParams;
  std::set<std::string> unsaved;
  for (const std::string& name : names())
  {
    // Of the generated entries, the learn source, the learn amount and the lock are view
    // parameters. The learn input is not: it is the one kind that is marked as not persistent.
    if (name.ends_with("/learn/source") || name.ends_with("/learn/amount") || name.ends_with("/lock"))
      view.insert(name);
    if (name.ends_with("/learn/input")) unsaved.insert(name);
  }
  // 11 explicit names, 73 × 2 learn entries and 78 locks make 235, the same number that GroupSizes
  // expects for "view_state".
  EXPECT_EQ(view.size(), 235u);
  EXPECT_EQ(namesWhere([](const bl::PropertyTree& d) { return d.getIntProperty("view_param") == 1; }), view);
  // A missing "persistent" key counts as true, so only descriptions that turn it off explicitly
  // are collected.
  EXPECT_EQ(namesWhere([](const bl::PropertyTree& d) { return !d.getBoolPropertyWithDefault("persistent", true); }),
            unsaved);
  // Reads the flag alone, with a missing key counting as true. "view_size" has no such key and is
  // therefore absent from this list, although as a view parameter it is left out of the
  // "automatable" group. The per-step entries do carry the key, but with a true value.
  EXPECT_EQ(namesWhere([](const bl::PropertyTree& d) { return !d.getBoolPropertyWithDefault("automatable", true); }),
            (std::set<std::string>{"scale_file", "input/protocol", "input/mpe_bend_range", "input/mts_esp",
                                   "input/bend_units", "patcher_matrix", "current_patch", "gui/numbers", "gui/scroll",
                                   "gui/animation", "gui/theme", "system/voice_sleep"}));
}

TEST(ModulatableParams, RowsAreNumberedInOrderWithTheirMeterPaths)
{
  int withOneVoice = 0;
  int withEightVoices = 0;
  for (std::size_t i = 0; i < kModulatableParams.size(); ++i)
  {
    const auto& row = kModulatableParams[i];
    // The stored index must equal the row's position, so inserting or moving a row means
    // renumbering the ones after it.
    EXPECT_EQ(row.index, static_cast<std::int32_t>(i));
    EXPECT_EQ(std::string(row.meterPath), std::string(row.path) + "/meter");
    EXPECT_THAT(row.scopeVoices, ::testing::AnyOf(0, 1, 8)) << row.path;
    // Each comparison adds 0 or 1. With 12 rows of one voice and 45 of eight, the other 16 of the
    // 73 rows have 0, the only other value allowed above.
    withOneVoice += row.scopeVoices == 1;
    withEightVoices += row.scopeVoices == 8;
  }
  EXPECT_EQ(withOneVoice, 12);
  EXPECT_EQ(withEightVoices, 45);
  EXPECT_EQ(std::string(kModulatableParams[40].path), "osc/pitch_lin");
  EXPECT_EQ(std::string(kModulatableParams[72].path), "filter/out");
  EXPECT_EQ(modulatableNames().size(), kModulatableParams.size()) << "a path repeats";
}

// A result of 0 has two sources: a row that holds 0, such as "seq/value0", and a path with no row,
// such as "input/voices". The lookup must match the whole path, so neither the prefix "osc" nor
// the longer "osc/pitch/lfo" may find the row "osc/pitch".
TEST(ModulatableParams, ScopeVoicesByPath)
{
  const std::vector<std::pair<std::string, int>> cases = {
      {"osc/pitch", 8},  {"filter/out", 8},      {"seq/pw", 1},       {"lfo/noise", 1}, {"seq/value0", 0},
      {"seq/value3", 0}, {"osc/pitch_exp_p", 0}, {"input/voices", 0}, {"osc", 0},       {"osc/pitch/lfo", 0},
      {"", 0},
  };
  for (const auto& [path, voices] : cases)
    EXPECT_EQ(orvat::paramScopeVoices(bl::runtimePath(path.c_str())), voices) << '"' << path << '"';
}

TEST_F(SynthParameterTable, PatcherAmountsCoverEveryDestinationWithAnAmountOnce)
{
  std::vector<int> destinations;
  std::set<std::string> paths;
  for (const auto& row : kPatcherAmountParams)
  {
    destinations.push_back(row.destination);
    paths.insert(row.path);
    EXPECT_NE(find(row.path), nullptr) << row.path;
  }
  // Sorting removes the row order from this comparison but keeps repeats, so a destination used
  // twice fails just as a missing one does.
  std::sort(destinations.begin(), destinations.end());
  std::vector<int> expected;
  // Destinations 0, 6 and 14 have no amount parameter. All others below the count need exactly one
  // row, so raising the number of destinations also calls for a new amount row, or for another
  // exception here.
  for (int d = 0; d < orvat::kNumPatcherDestinations; ++d)
    if (d != 0 && d != 6 && d != 14) expected.push_back(d);
  EXPECT_THAT(destinations, ElementsAreArray(expected));

  std::set<std::string> described;
  for (const std::string& name : names())
    if (name.ends_with("_p")) described.insert(name);
  // Works both ways: a row must name a described amount, and each described name ending in "_p"
  // must have a row.
  EXPECT_EQ(paths, described);

  // Not sorted: the rows keep the order in which the processor visits them.
  const std::vector<std::tuple<std::size_t, int, std::string>> rows = {
      {0, 1, "seq/rate_p"},         {3, 5, "lfo/freq_p"},      {4, 4, "lfo/level_p"},
      {12, 16, "env2/repeat_p"},    {13, 15, "env2/delay_p"},  {29, 39, "filter/cutoff_p"},
      {33, 47, "filter/cutoff2_p"}, {34, 32, "delay/input_p"}, {44, 45, "out/gain_p"},
  };
  // Checks the order that the sorted comparison cannot see. Rows 3 and 4 have destinations 5 and
  // 4, so sorting the table by destination would fail here.
  for (const auto& [index, destination, path] : rows)
  {
    EXPECT_EQ(kPatcherAmountParams[index].destination, destination) << index;
    EXPECT_EQ(std::string(kPatcherAmountParams[index].path), path) << index;
  }
}

TEST_F(SynthParameterTable, PatcherMatrixDefaultIsTheThreeCordsInBase64)
{
  // 512 bytes are 170 groups of three and two bytes over: 684 characters,
  // the last one "=". Byte 3 is 0x08 (bit 27 of word 0), bytes 8 and 9 are
  // 0x40 (bits 6 and 14 of word 1): the first four groups read
  // 00 00 00 | 08 00 00 | 00 00 40 | 40 00 00 = "AAAA" "CAAA" "AABA" "QAAA".
  // Byte 115 is 0x40 (bit 30 of word 14, bytes 112 to 119): group 38 holds
  // bytes 114 to 116, 00 40 00 = "AEAA", so character 153 is "E".
  const std::string expected =
      "AAAACAAAAABAQAAA" + std::string(153 - 16, 'A') + "E" + std::string(683 - 154, 'A') + "=";
  const std::string actual = bl::toStdString(get("patcher_matrix").getTextProperty("default"));
  // The text starts with a six-character header that marks it as a blob. It is checked first and
  // fatally, because the Base64 comparison takes everything from character 6 onward.
  ASSERT_EQ(actual.substr(0, 6), bl::kBlobHeader);
  EXPECT_EQ(actual.substr(6), expected);
}
TEST_F(SynthParameterTable, GroupSizes)
{
  // 186 explicit and per-step parameters and the 365 LFO sub-parameters.
  EXPECT_EQ(groupSize("automatable"), 551u);
  // Two more than the automatable ones: "scale_file" and "patcher_matrix" belong to the saved
  // sound but are not automatable. Counted directly, 194 entries less six view parameters, plus
  // 365 LFO entries, give 553.
  EXPECT_EQ(groupSize("processor_state"), 553u);
  // 11 explicit view parameters, 146 learn sources and amounts, 78 locks.
  EXPECT_EQ(groupSize("view_state"), 235u);
  // 861 - 553 - 235: the "learn/input" values are in neither.
  EXPECT_EQ(names().size() - groupSize("processor_state") - groupSize("view_state"), 73u);
  // One fewer than the 73 modulatable rows, since "osc/pitch_lin" has no description that could
  // carry the flag.
  EXPECT_EQ(groupSize("lfoable"), 72u);
  EXPECT_EQ(groupSize("learnable"), 72u);
}

// The host knows a parameter by the 32-bit FNV-1a hash of its path text with
// the top bit cleared; two automatable parameters with one id would be one
// parameter to the host.
TEST_F(SynthParameterTable, HostIdsOfAutomatableParametersAreUnique)
{
  auto hostId = [](const std::string& path) {
    std::uint32_t hash = 0x811c9dc5u;
    // Reading the bytes as unsigned keeps a byte of 0x80 or more from being sign-extended, which
    // would flip the upper 24 bits of the hash as well.
    for (unsigned char c : path)
    {
      hash ^= c;
      // Unsigned arithmetic wraps modulo 2^32, as the hash requires. The XOR has to come before
      // the multiplication; the other order is plain FNV-1 and gives other ids.
      hash *= 0x01000193u;
    }
    // Clearing the bit makes two hashes that differ only there equal, so uniqueness has to be
    // tested on the masked value and not on the full hash.
    return hash & 0x7fffffffu;
  };

  std::map<std::uint32_t, std::string> ids;
  const std::vector<bl::Path> automatable = bl::getParamsInGroup(store().descriptions, bl::Symbol("automatable"));
  // Without this check an empty group would pass the loop below without comparing anything.
  ASSERT_EQ(automatable.size(), 551u);
  for (const bl::Path& path : automatable)
  {
    const std::string name = bl::toStdString(path.toText(U'/'));
    // When the id is already taken, emplace changes nothing and returns the earlier entry, so the
    // message can name both paths that collide.
    const auto [it, inserted] = ids.emplace(hostId(name), name);
    EXPECT_TRUE(inserted) << name << " has the host id of " << it->second;
  }
  // 0x811c9dc5 ^ 'a' = 0x811c9da4, times 0x01000193 modulo 2^32 = 0xe40c292c;
  // the top bit cleared gives 0x640c292c.
  EXPECT_EQ(hostId("a"), 0x640c292cu);
}

// Normalized and real values after setDefaults, types included: a float
// default maps through the range, a plain default is stored as it stands.
TEST_F(SynthParameterTable, DefaultsByKind)
{
  // The literal in a case decides the expected type: 0.0f is a float, 0 an int, a quoted string a
  // text and a braced list a float array. Writing 0 for 0.0f changes what is tested.
  struct Case
  {
    const char* path;
    bl::Value normalized;
    bl::Value real;
  };
  // The pairs also show the shape of each range. "seq/steps" is a float when normalized but an int
  // when real, and a symmetric amount such as "osc/pitch/lfo/amount" has its real zero at 0.5.
  // View parameters with a plain default show the same value on both sides.
  const std::vector<Case> cases = {
      // 0.005 s is below 1.001 × 0.005, so zero_thresh reads it as 0.
      {"input/glide", 0.0f, 0.0f},
      {"input/mod", 0.0f, 1.0f},
      // The fourth of eight items: 3 / 7; its real value is its number.
      {"input/voices", 3.0f / 7.0f, 4.0f},
      {"input/mpe_bend_range", 0.5f, 24.0f},
      {"input/protocol", 0, 0},
      {"input/bend_units", 1, 1},
      {"scale_file", "12-equal.scl", "12-equal.scl"},
      {"seq/rate", 0.0f, 0.0f},
      {"seq/steps", 1.0f, 16},
      // log2(1 / 0.125) / log2(8 / 0.125) = 3 / 6
      {"seq/ratio", 0.5f, 1.0f},
      {"seq/loop", 1.0f, 1.0f},
      {"seq/trig", 0.0f, 0.0f},
      {"seq/pw", 0.5f, 50.0f},
      {"seq/pulse_tie7", 0.0f, 0.0f},
      // (1 + 4) / 8
      {"lfo/freq_p", 0.625f, 1.0f},
      {"env1/attack", 0.0f, 0.0002f},
      // ln(0.001 / 0.0002) / ln(60 / 0.0002) = ln 5 / ln 300000
      {"env2/attack", static_cast<float>(std::log(5.0) / std::log(300000.0)), 0.001f},
      {"env1/repeat", 0.0f, 0.0f},
      {"env1/xvel", 1.0f, 1.0f},
      {"env2/xvel", 0.0f, 0.0f},
      // 220 Hz is three octaves above 27.5 Hz, of seven.
      {"osc/pitch", 3.0f / 7.0f, 220.0f},
      {"osc/pitch_lin_p", 0.0f, 0.0f},
      {"gate/mode", 0.5f, 1.0f},
      // 110 Hz is five octaves above 0.859375 Hz, of twelve.
      {"delay/frequency", 7.0f / 12.0f, 110.0f},
      {"delay/peakfreq", 0.5f, 1000.0f},
      {"filter/cutoff", 1.0f, 20000.0f},
      {"filter/mix", 0.0f, -1.0f},
      // (-6 + 60) / 60
      {"out/gain", 0.9f, -6.0f},
      {"master/tune", 0.5f, 440.0f},
      {"view_size", {800.0f, 560.0f}, {800.0f, 560.0f}},
      {"current_patch", "Orvat default.blpreset", "Orvat default.blpreset"},
      {"gui/animation", 3, 3},
      {"system/voice_sleep", 1, 1},
      // log2(1 / 0.015625) / log2(64 / 0.015625) = 6 / 12
      {"osc/pitch/lfo/rate", 0.5f, 1.0f},
      {"osc/pitch/lfo/ratio", 0.5f, 1.0f},
      {"osc/pitch/lfo/amount", 0.5f, 0.0f},
      {"osc/pitch/lfo/shape", 0.0f, 0.0f},
      {"osc/pitch/lfo/sync", 0.0f, 0.0f},
      {"osc/pitch_lin/lfo/ratio", 0.5f, 1.0f},
      {"osc/pitch/learn/source", 0.0f, 0.0f},
      {"osc/pitch/learn/amount", 0.5f, 0.0f},
      {"osc/pitch/learn/input", 0.0f, 0.0f},
      {"osc/pitch/lock", 0.0f, 0.0f},
  };

  auto expectValue = [](const bl::Value& actual, const bl::Value& expected, const std::string& what) {
    // A fatal failure leaves only this lambda, so the loop below goes on to the remaining cases.
    ASSERT_EQ(actual.getType(), expected.getType()) << what;
    // Relative for large values and absolute below 1: 20000 may be off by 0.2, but 0.5 only by
    // 0.00001. Only the float branch uses it; other types must match exactly.
    const float tolerance = 1e-5f * std::max(1.0f, std::fabs(expected.getFloatValue()));
    if (expected.getType() == bl::Value::kFloatType)
      EXPECT_NEAR(actual.getFloatValue(), expected.getFloatValue(), tolerance) << what;
    else
      EXPECT_EQ(actual, expected) << what;
  };
  for (const Case& c : cases)
  {
    const bl::Path path = bl::runtimePath(c.path);
    expectValue(store().getNormalizedValueAtPath(path), c.normalized, std::string(c.path) + " normalized");
    expectValue(store().getRealValueAtPath(path), c.real, std::string(c.path) + " real");
  }
}

TEST_F(SynthParameterTable, ListAndWholeNumberConversions)
{
  const bl::Path voices = bl::runtimePath("input/voices");
  // Eight items spread over 0 to 1 in steps of 1 / 7, and the real value is the item's number, so
  // the lower end gives 1 and not 0.
  EXPECT_EQ(store().convertNormalizedToRealFloatValue(voices, 0.0f), 1.0f);
  EXPECT_EQ(store().convertNormalizedToRealFloatValue(voices, 1.0f), 8.0f);
  EXPECT_EQ(store().convertRealToNormalizedFloatValue(voices, 8.0f), 1.0f);

  const bl::Path bendRange = bl::runtimePath("input/mpe_bend_range");
  // The upper end gives 96, while DefaultsByKind expects 24 at 0.5. The real value is therefore
  // read from the list item and is not a straight line, which would give about half of 96 there.
  EXPECT_EQ(store().convertNormalizedToRealFloatValue(bendRange, 1.0f), 96.0f);

  // 0.48 × 16 = 7.68, truncated for the step count only.
  EXPECT_EQ(store().convertNormalizedToRealValue(bl::runtimePath("seq/steps"), 0.48f), bl::Value(7));
  const bl::Value offset = store().convertNormalizedToRealValue(bl::runtimePath("seq/offset"), 0.48f);
  EXPECT_EQ(offset.getType(), bl::Value::kFloatType);
  EXPECT_FLOAT_EQ(offset.getFloatValue(), 7.2f);  // 0.48 × 15
  EXPECT_EQ(store().convertNormalizedToRealValue(bl::runtimePath("input/mod"), 0.5f).getType(), bl::Value::kFloatType);
}

TEST_F(SynthParameterTable, PatcherMatrixDefaultsToA512ByteBlob)
{
  std::vector<std::uint8_t> expected(512, 0);
  // Words are eight bytes with the lowest byte first, so byte 3 holds bits 24 to 31 of word 0 and
  // 0x08 is bit 24 + 3 = 27. In the same way byte 115 is byte 3 of word 14, where 0x40 is bit 24 +
  // 6 = 30.
  expected[3] = 0x08;    // word 0, bit 27: pitch to the exponential pitch amount
  expected[8] = 0x40;    // word 1, bit 6: velocity to envelope 1's trigger
  expected[9] = 0x40;    // word 1, bit 14: velocity to envelope 2's trigger
  expected[115] = 0x40;  // word 14, bit 30: envelope 1 to the gate level amount

  const bl::Path path = bl::runtimePath("patcher_matrix");
  // A blob has no range to map through, so the real and the normalized value must hold the same
  // bytes.
  for (const bl::Value& value : {store().getRealValueAtPath(path), store().getNormalizedValueAtPath(path)})
  {
    // Type and size are checked fatally before the bytes are read. The Base64 test covers the text
    // in the description; this one covers what the store decodes from it.
    ASSERT_EQ(value.getType(), bl::Value::kBlobType);
    ASSERT_EQ(value.size(), 512u);
    EXPECT_THAT(std::vector<std::uint8_t>(value.data(), value.data() + value.size()), ElementsAreArray(expected));
  }
}
}  // namespace
