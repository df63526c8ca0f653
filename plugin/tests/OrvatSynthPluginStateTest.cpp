// The plug-in's state through the built module: a byte count and the
// persistent values, saved and loaded whole or a byte at a time; damaged
// states refused without a change.

#include <cstring>
#include <random>

#include "BLSerialization.h"
#include "PluginTestKit.h"

namespace plugintest
{
namespace
{
using orvathost::StreamMode;
using Bytes = std::vector<std::uint8_t>;

// Builds a state by hand: the count as four bytes in the machine's own order, then the payload.
// The count is not checked against the payload, so a case can make the two disagree:
// withCount(100, Bytes(50, 1)) gives 54 bytes that promise 100.
Bytes withCount(std::uint32_t count, const Bytes& payload)
{
  Bytes state(sizeof count);
  std::memcpy(state.data(), &count, sizeof count);
  state.insert(state.end(), payload.begin(), payload.end());
  return state;
}

class OrvatSynthPluginState : public BuiltPluginTest
{
 protected:
  // A patch away from the defaults, in host values.
  void changeSomeParameters(PluginInstance& plugin)
  {
    const auto params = plugin.params();
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(plugin.flush({{paramNamed(params, "osc/pitch").id, nullptr, 0.8},
                              {paramNamed(params, "input/voices").id, nullptr, 6.0},
                              {paramNamed(params, "out/gain").id, nullptr, -17.0},
                              {paramNamed(params, "seq/value10/lfo/shape").id, nullptr, 2.0}}));
  }

  Bytes save(PluginInstance& plugin, StreamMode mode = StreamMode::Whole)
  {
    const auto bytes = plugin.saveState(mode);
    EXPECT_TRUE(bytes);
    // A failed save is recorded as a failure but yields empty bytes, so callers that read into the
    // result check its size first.
    return bytes.value_or(Bytes());
  }
};

TEST_F(OrvatSynthPluginState, AStateLoadedIntoANewInstanceSavesAsTheSameBytes)
{
  for (const StreamMode mode : {StreamMode::Whole, StreamMode::OneByte})
  {
    PluginInstance& first = start();
    changeSomeParameters(first);
    const Bytes saved = save(first, mode);
    std::uint32_t count = 0;
    ASSERT_GE(saved.size(), sizeof count);
    std::memcpy(&count, saved.data(), sizeof count);
    // The count covers the payload alone, not its own four bytes.
    EXPECT_EQ(saved.size(), count + sizeof count);

    PluginInstance& second = start();
    // Taken before the load, so that only rescans caused by the load can make the later comparison
    // fail.
    const std::size_t rescans = sessions.back().host->requests().rescans.size();
    ASSERT_TRUE(second.loadState(saved, mode));
    EXPECT_EQ(save(second, mode), saved);
    for (const ParamInfo& p : first.params()) EXPECT_EQ(second.paramValue(p.id), first.paramValue(p.id)) << p.name;
    // The host asked for the load and reads the values itself: no rescan.
    EXPECT_EQ(sessions.back().host->requests().rescans.size(), rescans);
    EXPECT_TRUE(anyLogContains(*sessions.back().host, CLAP_LOG_DEBUG,
                               "stateLoad: restored " + std::to_string(count) + " bytes"));
  }
}

// Nothing of a state that is cut short, claims too much or reads as no
// values reaches the parameters.
TEST_F(OrvatSynthPluginState, DamagedStatesAreRefusedAndChangeNothing)
{
  start();
  changeSomeParameters(*instance);
  const Bytes good = save(*instance);
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  Bytes noise(3000);
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
  Bytes cut = good;
  // The count at the front still promises the full length, so the stream ends one byte early.
  cut.pop_back();
  Bytes damaged = good;
  // Starting at 4 leaves the count intact, so the length still matches and only the payload is
  // wrong. Bytes 4, 11, 18 and so on change, since XOR with a nonzero value alters each byte it
  // touches.
  for (std::size_t i = 4; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;

  struct Case
  {
    const char* what;
    Bytes state;
    clap_log_severity severity;
    // Text to look for in the log. The noise that supplies its own count leaves out the number,
    // which comes from its first four random bytes.
    std::string message;
  };
  // The cases at 16 MiB pin the limit from both sides: 16777216 passes the size check and fails
  // only when the stream runs out, while 16777217 is refused for its size.
  const Case cases[] = {
      {"an empty stream", {}, CLAP_LOG_DEBUG, "stateLoad: no data size to read"},
      {"two bytes", {8, 0}, CLAP_LOG_DEBUG, "stateLoad: no data size to read"},
      {"100 bytes promised, 50 given", withCount(100, Bytes(50, 1)), CLAP_LOG_WARNING,
       "stateLoad: state ended early, ignoring it"},
      {"the last byte missing", cut, CLAP_LOG_WARNING, "stateLoad: state ended early, ignoring it"},
      {"16 MiB promised", withCount(16u << 20, Bytes(10, 1)), CLAP_LOG_WARNING,
       "stateLoad: state ended early, ignoring it"},
      {"16 MiB and a byte promised", withCount((16u << 20) + 1, Bytes(10, 1)), CLAP_LOG_WARNING,
       "stateLoad: implausible data size 16777217, ignoring this state"},
      {"a count of 0", withCount(0, {}), CLAP_LOG_WARNING, "stateLoad: state holds no values, ignoring it"},
      {"random bytes", withCount(static_cast<std::uint32_t>(noise.size()), noise), CLAP_LOG_WARNING,
       "stateLoad: state holds no values, ignoring it"},
      {"random bytes with their own count", noise, CLAP_LOG_WARNING, "implausible data size"},
      {"a state with damaged bytes", damaged, CLAP_LOG_WARNING, "stateLoad: state holds no values, ignoring it"},
  };
  for (const Case& c : cases)
    for (const StreamMode mode : {StreamMode::Whole, StreamMode::OneByte})
    {
      EXPECT_FALSE(instance->loadState(c.state, mode)) << c.what;
      EXPECT_TRUE(anyLogContains(*host, c.severity, c.message)) << c.what;
      // One instance serves all the cases, so this also confirms that the next one starts from the
      // same patch.
      EXPECT_EQ(save(*instance), good) << c.what;
    }
  EXPECT_TRUE(host->requests().rescans.empty());
}

// A state written by hand: the values it names change, the others stay.
TEST_F(OrvatSynthPluginState, AStateSetsOnlyThePersistentValuesItHolds)
{
  start();
  changeSomeParameters(*instance);
  const auto params = instance->params();
  const ParamInfo gain = paramNamed(params, "out/gain");
  const ParamInfo pitch = paramNamed(params, "osc/pitch");
  // Read after the patch was moved off its defaults, so a load that reset the values it does not
  // name would show here.
  const double pitchBefore = *instance->paramValue(pitch.id);
  bl::Tree<bl::Value> values;
  values.add(bl::Path("out/gain"), bl::Value(-30.0f));
  const Bytes payload = bl::valueTreeToBinary(values);
  ASSERT_TRUE(instance->loadState(withCount(static_cast<std::uint32_t>(payload.size()), payload), StreamMode::Whole));
  // -30 is exact in both float and double, so plain equality holds.
  EXPECT_EQ(instance->paramValue(gain.id), -30.0);
  EXPECT_EQ(instance->paramValue(pitch.id), pitchBefore);
}
}  // namespace
}  // namespace plugintest
