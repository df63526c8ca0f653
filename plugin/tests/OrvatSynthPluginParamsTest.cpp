// The host's parameters through the built module: the list, its ids and
// order, ranges and defaults, values and their texts, and the flushes.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <span>

#include "BLSerialization.h"
#include "BLTextUtils.h"
#include "PluginTestKit.h"

namespace plugintest
{
namespace
{
using ::testing::Optional;

// The groups in the order the host lists them.
const std::vector<std::string> kGroupOrder{
    "input",    "seq",  "seq/lfos",  "lfo",   "lfo/lfos",   "env1",   "env1/lfos",   "env2", "env2/lfos", "osc",
    "osc/lfos", "gate", "gate/lfos", "delay", "delay/lfos", "filter", "filter/lfos", "out",  "out/lfos",  "master"};

std::uint32_t fnv1a31(const std::string& text)
{
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) h = (h ^ c) * 16777619u;
  return h & 0x7FFFFFFFu;
}

bool isStepped(const ParamInfo& p)
{
  return (p.flags & CLAP_PARAM_IS_STEPPED) != 0;
}

class OrvatSynthPluginParams : public BuiltPluginTest
{
 protected:
  void SetUp() override
  {
    start();
    params = instance->params();
    voices = named("input/voices");
    pitch = named("osc/pitch");
    gain = named("out/gain");
  }

  ParamInfo named(const std::string& name) const { return paramNamed(params, name); }

  // The persistent real values the plug-in's state holds.
  bl::Tree<bl::Value> stateValues() const
  {
    const auto bytes = instance->saveState(orvathost::StreamMode::Whole);
    EXPECT_TRUE(bytes);
    return bl::binaryToValueTree(std::vector<std::uint8_t>(bytes->begin() + 4, bytes->end()));
  }

  std::vector<ParamInfo> params;
  ParamInfo voices, pitch, gain;
};

TEST_F(OrvatSynthPluginParams, TheListHoldsTheAutomatableParametersInGroupOrder)
{
  ASSERT_EQ(params.size(), 551u);
  // Ids hosts store in projects: the path's hash, whatever else changes.
  EXPECT_EQ(named("osc/pitch").id, 1840404725u);
  EXPECT_EQ(named("master/tune").id, 246455458u);  // its hash has the top bit set
  std::size_t lastRank = 0;
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < params.size(); ++i)
  {
    const ParamInfo& p = params[i];
    position[p.name] = i;
    EXPECT_EQ(p.id, fnv1a31(p.name)) << p.name;
    EXPECT_TRUE(p.flags & CLAP_PARAM_IS_AUTOMATABLE) << p.name;
    EXPECT_EQ(p.cookie, nullptr);
    const auto rank =
        static_cast<std::size_t>(std::find(kGroupOrder.begin(), kGroupOrder.end(), p.module) - kGroupOrder.begin());
    ASSERT_LT(rank, kGroupOrder.size()) << p.name << " in " << p.module;
    EXPECT_GE(rank, lastRank) << p.name;
    lastRank = rank;
    if (i > 0 && params[i - 1].module == p.module)
    {
      EXPECT_TRUE(bl::naturalLess(params[i - 1].name, p.name)) << p.name;
    }
  }
  EXPECT_EQ(params.front().module, "input");
  EXPECT_EQ(params.back().name, "master/tune");
  EXPECT_LT(position["seq/value9"], position["seq/value10"]);
  EXPECT_EQ(named("osc/pitch/lfo/rate").module, "osc/lfos");
  EXPECT_EQ(named("seq/value0/lfo/rate").module, "seq/lfos");

  const auto* ordering = instance->extension<clap_plugin_auv2_param_ordering>(CLAP_EXT_AUV2_PARAM_ORDERING);
  std::vector<std::size_t> order(params.size() + 1, 9999);
  EXPECT_FALSE(ordering->get_param_order(instance->plugin(), order.data(), params.size() + 1));
  EXPECT_EQ(order[0], 9999u);
  ASSERT_TRUE(ordering->get_param_order(instance->plugin(), order.data(), params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(order[i], i);
}

// Lists show their item index, log parameters 0 to 1, others their own range.
TEST_F(OrvatSynthPluginParams, RangesAndDefaultsFollowEachKind)
{
  struct Case
  {
    const char* name;
    double minimum, maximum, defaultValue;
    bool stepped;
    const char* defaultText;
  };
  const Case cases[] = {
      {"input/voices", 0, 7, 3, true, "4"},
      {"lfo/shape", 0, 3, 0, true, "sine"},
      {"osc/pitch", 0, 1, 3.0 / 7.0, false, "220.0"},
      {"filter/cutoff", 0, 1, 1, false, "20000"},
      {"master/tune", 430, 450, 440, false, "440.000"},
      {"out/gain", -60, 0, -6, false, "-6.000"},
  };
  for (const Case& c : cases)
  {
    const ParamInfo p = named(c.name);
    EXPECT_EQ(p.minValue, c.minimum) << c.name;
    EXPECT_EQ(p.maxValue, c.maximum) << c.name;
    EXPECT_NEAR(p.defaultValue, c.defaultValue, 1e-6) << c.name;
    EXPECT_EQ(isStepped(p), c.stepped) << c.name;
    EXPECT_THAT(instance->valueToText(p.id, p.defaultValue), Optional(std::string(c.defaultText))) << c.name;
    EXPECT_THAT(instance->paramValue(p.id), Optional(::testing::DoubleNear(p.defaultValue, 1e-6))) << c.name;
  }
}

// Every parameter's text reads back as the value that shows the same text,
// with a point as the decimal mark under a comma locale too.
TEST_F(OrvatSynthPluginParams, EveryParameterTextReadsBackAsItsValue)
{
  std::vector<std::string> texts;
  for (const ParamInfo& p : params)
  {
    for (double fraction : {0.0, 0.37, 1.0})
    {
      double value = p.minValue + fraction * (p.maxValue - p.minValue);
      if (isStepped(p)) value = std::round(value);
      for (const double v : {value, p.defaultValue})
      {
        const auto text = instance->valueToText(p.id, v);
        ASSERT_TRUE(text) << p.name << " " << v;
        const auto back = instance->textToValue(p.id, *text);
        ASSERT_TRUE(back) << p.name << " \"" << *text << "\"";
        EXPECT_THAT(instance->valueToText(p.id, *back), Optional(*text)) << p.name;
        texts.push_back(*text);
      }
    }
  }
  testsupport::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
  std::size_t next = 0;
  for (const ParamInfo& p : params)
    for (double fraction : {0.0, 0.37, 1.0})
    {
      double value = p.minValue + fraction * (p.maxValue - p.minValue);
      if (isStepped(p)) value = std::round(value);
      for (const double v : {value, p.defaultValue})
      {
        EXPECT_THAT(instance->valueToText(p.id, v), Optional(texts[next])) << p.name;
        EXPECT_TRUE(instance->textToValue(p.id, texts[next++])) << p.name;
      }
    }
}

TEST_F(OrvatSynthPluginParams, TextConversions)
{
  const ParamInfo cutoff = named("filter/cutoff");
  const ParamInfo tune = named("master/tune");
  const ParamInfo seqRate = named("seq/rate");
  struct ToText
  {
    clap_id id;
    double value;
    const char* text;
  };
  const ToText toText[] = {
      {voices.id, 2.4, "3"},       {voices.id, 2.5, "4"},       {voices.id, -0.4, "1"},   {voices.id, 8.0, "8.000"},
      {tune.id, 440.0, "440.000"}, {gain.id, -12.5, "-12.500"}, {pitch.id, 0.0, "27.50"}, {pitch.id, 1.0, "3520"},
  };
  // The sequencer rate is 0 below its zero threshold, 1.001 times its lowest
  // rate; just above it, it shows the first text that reads back above it.
  const ToText nearZero[] = {
      {seqRate.id, 0.000144, "0.000"}, {seqRate.id, 0.0001445, "0.007821"}, {seqRate.id, 0.0002, "0.007823"}};
  for (const auto& table : {std::span<const ToText>(toText), std::span<const ToText>(nearZero)})
    for (const ToText& c : table) EXPECT_THAT(instance->valueToText(c.id, c.value), Optional(std::string(c.text)));
  EXPECT_THAT(instance->valueToText(voices.id, 3.0, 1), Optional(std::string()));
  EXPECT_THAT(instance->valueToText(voices.id, 3.0, 2), Optional(std::string("4")));
  EXPECT_FALSE(instance->valueToText(pitch.id, std::nan("")));
  EXPECT_FALSE(instance->valueToText(12345, 0.5));

  // Typed numbers are real values in the parameter's units.
  const auto hz440 = instance->textToValue(pitch.id, "440");
  ASSERT_TRUE(hz440);
  EXPECT_THAT(instance->valueToText(pitch.id, *hz440), Optional(std::string("440.0")));
  EXPECT_EQ(instance->textToValue(pitch.id, "  440"), hz440);
  EXPECT_EQ(instance->textToValue(pitch.id, "+440"), hz440);
  EXPECT_THAT(instance->textToValue(pitch.id, "100000"), Optional(1.0));
  const auto hz12345 = instance->textToValue(cutoff.id, "12345");
  ASSERT_TRUE(hz12345);
  EXPECT_THAT(instance->valueToText(cutoff.id, *hz12345), Optional(std::string("12345")));
  EXPECT_THAT(instance->textToValue(gain.id, "-12"), Optional(-12.0));
  EXPECT_THAT(instance->textToValue(gain.id, "-100"), Optional(-60.0));
  EXPECT_THAT(instance->textToValue(voices.id, "8"), Optional(7.0));
  EXPECT_THAT(instance->textToValue(voices.id, "1"), Optional(0.0));

  const std::size_t errorsBefore = host->logEntries().size();
  for (const auto& [id, text] : std::vector<std::pair<clap_id, const char*>>{{voices.id, "9"},
                                                                             {voices.id, "4.0"},
                                                                             {pitch.id, "440 Hz"},
                                                                             {pitch.id, "440 "},
                                                                             {pitch.id, ""},
                                                                             {pitch.id, "loud"},
                                                                             {pitch.id, "nan"},
                                                                             {gain.id, "-6,5"}})
    EXPECT_FALSE(instance->textToValue(id, text)) << "\"" << text << "\"";
  EXPECT_FALSE(instance->textToValue(12345, "1"));
  // Refused quietly: a host asking whether a text is a value is no fault.
  EXPECT_EQ(host->logEntries().size(), errorsBefore);
}

// What a conformance checker does with every parameter: each value's text
// read back, and words that are no value. A value's text reads back to a
// value that shows the same text, so a value is never written two ways; a
// text that is no value is refused without a word in the log.
TEST_F(OrvatSynthPluginParams, EveryTextOfEveryValueReadsBackToItself)
{
  const auto* ext = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ASSERT_TRUE(ext);
  const clap_plugin* plugin = instance->plugin();
  const auto toText = [&](clap_id id, double value) {
    char text[CLAP_NAME_SIZE];
    return ext->value_to_text(plugin, id, value, text, sizeof text) ? std::string(text) : std::string("(none)");
  };
  const auto toValue = [&](clap_id id, const std::string& text) -> std::optional<double> {
    double value = 0.0;
    if (!ext->text_to_value(plugin, id, text.c_str(), &value)) return std::nullopt;
    return value;
  };

  constexpr int kSteps = 2000;
  int unstable = 0;
  for (const ParamInfo& p : params)
  {
    const int steps = isStepped(p) ? static_cast<int>(p.maxValue - p.minValue) : kSteps;
    for (int i = 0; i <= steps; ++i)
    {
      const double value = p.minValue + (p.maxValue - p.minValue) * i / steps;
      const std::string text = toText(p.id, value);
      const auto back = toValue(p.id, text);
      const std::string again = back ? toText(p.id, *back) : "(refused)";
      if (again != text && ++unstable <= 10)
        ADD_FAILURE() << p.name << " " << value << ": \"" << text << "\" reads back as \"" << again << "\"";
    }
    // Close around each decade boundary, where the number of decimals
    // changes: the values that show as the boundary and those just below.
    const double step = (p.maxValue - p.minValue) * 1e-7;
    for (const double boundary : {0.1, 1.0, 10.0, 100.0, 1000.0, -0.1, -1.0, -10.0, -100.0, -1000.0})
    {
      const auto at = isStepped(p) ? std::nullopt : toValue(p.id, std::to_string(boundary));
      if (!at || std::fabs(std::stod(toText(p.id, *at)) - boundary) > 0.01 * std::fabs(boundary)) continue;
      for (int k = -40; k <= 40; ++k)
      {
        const double value = std::clamp(*at + k * step, p.minValue, p.maxValue);
        const std::string text = toText(p.id, value);
        const auto back = toValue(p.id, text);
        const std::string again = back ? toText(p.id, *back) : "(refused)";
        if (again != text && ++unstable <= 10)
          ADD_FAILURE() << p.name << " " << value << ": \"" << text << "\" reads back as \"" << again << "\"";
      }
    }
    // Close around where the value snaps: the first change of text above
    // the minimum (where a zero threshold lets go of 0, or the first
    // rounding step) and each list item's half-way point.
    std::vector<double> snaps;
    if (isStepped(p))
    {
      for (double k = p.minValue + 0.5; k < p.maxValue; k += 1.0) snaps.push_back(k);
    }
    else if (const std::string first = toText(p.id, p.minValue); toText(p.id, p.maxValue) != first)
    {
      double below = p.minValue, above = p.maxValue;
      for (int i = 0; i < 64; ++i)
      {
        const double middle = 0.5 * (below + above);
        (toText(p.id, middle) == first ? below : above) = middle;
      }
      snaps.push_back(above);
    }
    for (const double snap : snaps)
      for (int k = -100; k <= 100; ++k)
      {
        const double value = std::clamp(snap + k * step, p.minValue, p.maxValue);
        const std::string text = toText(p.id, value);
        const auto back = toValue(p.id, text);
        const std::string again = back ? toText(p.id, *back) : "(refused)";
        if (again != text && ++unstable <= 10)
          ADD_FAILURE() << p.name << " " << value << ": \"" << text << "\" reads back as \"" << again << "\"";
      }
    for (const char* word : {"", "loud", "1 Hz", "nan", "1e", "--1"})
      EXPECT_FALSE(toValue(p.id, word)) << p.name << " \"" << word << "\"";
  }
  EXPECT_EQ(unstable, 0);
  for (const orvathost::LogEntry& e : host->logEntries()) EXPECT_LT(e.severity, CLAP_LOG_ERROR) << e.message;
}

// Typed numbers at and just below the decade boundaries show as the number
// they round to, with the decimals of that number; list items read back as
// their index.
TEST_F(OrvatSynthPluginParams, DecadeBoundariesAndListItemsShowOneText)
{
  struct Case
  {
    const char* name;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {"env2/level/lfo/rate", "10.00", "10.00"},
      {"env2/level/lfo/rate", "9.99999", "10.00"},
      {"env2/level/lfo/rate", "9.9", "9.900"},
      {"osc/pitch/lfo/rate", "0.1", "0.1000"},
      {"osc/pitch/lfo/rate", "0.099999", "0.1000"},
      {"osc/pitch/lfo/rate", "0.09", "0.09000"},
      {"seq/ratio", "1", "1.000"},
      {"seq/ratio", "0.99999", "1.000"},
      {"seq/ratio", "0.5", "0.5000"},
      {"env2/release", "1", "1.000"},
      {"env2/release", "0.99999", "1.000"},
      {"env2/release", "10", "10.00"},
      {"filter/cutoff", "100", "100.0"},
      {"filter/cutoff", "99.999", "100.0"},
      {"filter/cutoff", "1000", "1000"},
      {"filter/cutoff", "999.99", "1000"},
      {"filter/cutoff", "10000", "10000"},
      {"env1/repeat", "1.0000", "1.000"},
      {"input/voices", "4", "4"},
      {"osc/pitch/lfo/shape", "noise", "noise"},
      {"osc/pitch/lfo/sync", "sync", "sync"},
  };
  for (const Case& c : cases)
  {
    const ParamInfo p = named(c.name);
    const auto value = instance->textToValue(p.id, c.typed);
    ASSERT_TRUE(value) << c.name << " \"" << c.typed << "\"";
    EXPECT_THAT(instance->valueToText(p.id, *value), Optional(std::string(c.shown))) << c.name << " " << c.typed;
  }
}

// Values the host sets come back as it set them, clamped into their range;
// NaN and unknown ids change nothing.
TEST_F(OrvatSynthPluginParams, EveryParameterTakesTheHostsValue)
{
  std::vector<orvathost::ParamChange> changes;
  std::vector<double> sent;
  for (const ParamInfo& p : params)
  {
    const double value = isStepped(p) ? p.maxValue : p.minValue + 0.3 * (p.maxValue - p.minValue);
    changes.push_back({p.id, nullptr, value});
    sent.push_back(value);
  }
  ASSERT_TRUE(instance->flush(changes));
  for (std::size_t i = 0; i < params.size(); ++i)
  {
    const auto value = instance->paramValue(params[i].id);
    ASSERT_TRUE(value);
    EXPECT_NEAR(*value, sent[i], 1e-5 * (params[i].maxValue - params[i].minValue)) << params[i].name;
  }

  struct Case
  {
    clap_id id;
    double sent;
    double read;
  };
  const Case cases[] = {
      {pitch.id, 1.5, 1.0},   {pitch.id, -0.2, 0.0}, {pitch.id, std::nan(""), 0.0}, {gain.id, 20.0, 0.0},
      {gain.id, -1e9, -60.0}, {voices.id, 2.6, 3.0}, {voices.id, 99.0, 7.0},        {voices.id, -3.0, 0.0},
  };
  for (const Case& c : cases)
  {
    ASSERT_TRUE(instance->flush({{c.id, nullptr, c.sent}, {987654321, nullptr, 0.5}}));
    EXPECT_THAT(instance->paramValue(c.id), Optional(c.read)) << c.id << " " << c.sent;
  }
}

// The host sees the item index of "input/voices"; the synth runs the number
// of voices the item names.
TEST_F(OrvatSynthPluginParams, TheVoiceCountCrossesThroughItsList)
{
  for (const auto& [index, count] : {std::pair{7.0, 8.0f}, {0.0, 1.0f}, {3.0, 4.0f}})
  {
    ASSERT_TRUE(instance->flush({{voices.id, nullptr, index}}));
    EXPECT_EQ(stateValues()[bl::Path("input/voices")].getFloatValue(), count) << index;
    EXPECT_THAT(instance->paramValue(voices.id), Optional(index));
  }
}

// While active the host flushes on its audio thread; with no events list the
// plug-in changes nothing and says why.
TEST_F(OrvatSynthPluginParams, FlushesWhileActiveAndMalformedFlushes)
{
  const RenderResult result = play(*instance, "0 on 60\n0.05 flush osc/pitch 0.25 out/gain -20\n0.1 end");
  EXPECT_TRUE(result.outputEvents.empty());
  EXPECT_THAT(instance->paramValue(pitch.id), Optional(::testing::DoubleNear(0.25, 1e-6)));
  EXPECT_THAT(instance->paramValue(gain.id), Optional(-20.0));

  const auto* ext = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ext->flush(instance->plugin(), nullptr, nullptr);
  EXPECT_TRUE(anyLogContains(*host, CLAP_LOG_WARNING, "paramsFlush called with null components"));
  EXPECT_THAT(instance->paramValue(pitch.id), Optional(::testing::DoubleNear(0.25, 1e-6)));
}
}  // namespace
}  // namespace plugintest
