// Activation as a DAW repeats it, through the built module: deactivated and
// activated again (for a new rate or buffer size, or as its engine restarts)
// with notes sounding or just released, a new activation starts silent, and
// its notes sound as a fresh instance's do.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PluginTestKit.h"
#include "SeedRun.h"
#include "SignalMeasure.h"

namespace plugintest
{
namespace
{
constexpr double kRate = 48000.0;

// Every output channel's peak from `from` to `to` frames, in dB.
double peakDb(const RenderResult& result, std::size_t from, std::size_t to)
{
  double peak = 0.0;
  for (const orvathost::PortAudio& port : result.outputs)
    for (const std::vector<float>& channel : port.channels)
      peak = std::max(peak, testsupport::peakAbs(channel, from, std::min(to, channel.size())));
  return 20.0 * std::log10(std::max(peak, 1e-20));
}

// The mean square of every output channel from `from` to `to` frames, in dB.
double levelDb(const RenderResult& result, std::size_t from, std::size_t to)
{
  double sum = 0.0;
  std::size_t count = 0;
  for (const orvathost::PortAudio& port : result.outputs)
    for (const std::vector<float>& channel : port.channels)
    {
      const std::size_t end = std::min(to, channel.size());
      for (std::size_t i = from; i < end; ++i) sum += static_cast<double>(channel[i]) * channel[i];
      count += end > from ? end - from : 0;
    }
  return 10.0 * std::log10(std::max(sum / static_cast<double>(std::max<std::size_t>(count, 1)), 1e-40));
}

class OrvatSynthPluginLifecycle : public BuiltPluginTest
{
 protected:
  // Renders in an instance of its own, which ends with the render.
  RenderResult render(const std::string& events, double rate = kRate, std::uint32_t block = 512)
  {
    PluginInstance& plugin = start();
    RenderSettings settings;
    settings.sampleRate = rate;
    settings.maxBlock = block;
    RenderResult result = play(plugin, events, settings);
    sessions.back().instance.reset();
    EXPECT_THAT(sessions.back().host->violations().list(), ::testing::IsEmpty());
    sessions.pop_back();
    return result;
  }
};

// A DAW's reactivation with a note held, just released, released into a long
// release, or with the delay off: after the one vector of silence that starts
// an activation, the new one stays silent, at every host block size. Once it
// started with a step of 0.19 and half a second of the old note at -14.5 dBFS:
// the low-pass gate's vactrol, open for the old note, was kept through the
// new rate and woke the voice with the oscillator at the old note's pitch.
TEST_F(OrvatSynthPluginLifecycle, ANewActivationStartsSilentWhateverSoundedBefore)
{
  struct Case
  {
    const char* what;
    const char* events;
  };
  const Case cases[] = {
      {"a held note", "0 on 48\n"},
      {"a note released 50 ms before", "0 on 48\n0.95 off 48\n"},
      {"a long release", "0 param env1/release 0.9\n0 on 48\n0.95 off 48\n"},
      {"the delay off", "0 param delay/wet_out 0\n0 on 48\n"},
  };
  for (const std::uint32_t block : {64u, 512u, 4096u})
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.what << ", blocks of " << block);
      const RenderResult result = render(std::string(c.events) + "1.0 reactivate\n2.5 end\n", kRate, block);
      const std::size_t from = 48000;
      EXPECT_GT(peakDb(result, from - 4800, from), -30.0) << "the note did not sound";
      EXPECT_LT(peakDb(result, from, result.frames), -200.0);
    }
}

// ---------------------------------------------------------------------------
// Reactivations of random streams

// A random stream: notes, their endings and parameter values before the
// reactivation, which comes at `at` seconds at `rate`; a note after it, at
// least 50 ms after it, when every value set before stands. One note alone:
// the level of voices sounding together depends on their phases, which run
// free.
struct Reactivation
{
  std::vector<std::string> before;  // "<seconds> <event>" lines
  double at{0.0};
  double rate{kRate};
  std::vector<std::pair<double, std::string>> after;  // seconds after the reactivation, event
  double length{0.0};                                 // seconds after the reactivation
};

// Parameters that shape the notes' sound and its tail, and the host values
// drawn for each: every note is a tone of many periods, whose level over its
// length the phase it starts at barely moves. The reverb's send stays at 0:
// its tail may ring on through a reactivation.
struct ShapingParam
{
  const char* name;
  double low, high;
};
constexpr ShapingParam kShapingParams[] = {
    {"env1/release", 0.0, 1.0},  {"env1/sustain", 0.0, 1.0}, {"env1/decay", 0.0, 1.0},    {"osc/pitch", 0.4, 1.0},
    {"filter/cutoff", 0.3, 1.0}, {"filter/q", 0.0, 1.0},     {"delay/wet_out", 0.0, 4.0}, {"delay/frequency", 0.0, 1.0},
    {"gate/decay", 0.0, 2.0},    {"out/pan_x", -1.0, 1.0},
};

class ReactivationDrawer
{
 public:
  ReactivationDrawer(std::uint32_t seed, const std::vector<ParamInfo>& params) : random_(seed)
  {
    for (const ShapingParam& p : kShapingParams) params_.push_back({paramNamed(params, p.name), p.low, p.high});
  }

  Reactivation draw()
  {
    Reactivation r;
    r.at = uniform(0.2, 1.5);
    const double rates[] = {kRate, kRate, 44100.0, 96000.0};
    r.rate = rates[below(4)];
    std::vector<int> held;
    std::vector<double> times(static_cast<std::size_t>(4 + below(16)));
    // A millisecond before the reactivation at most: never at its frame.
    for (double& t : times) t = uniform(0.0, r.at - 0.001);
    std::sort(times.begin(), times.end());
    for (const double t : times)
    {
      std::ostringstream line;
      line.precision(10);
      line << t << " ";
      const int kind = below(6);
      if (kind < 2 || held.empty())
      {
        const int key = 36 + below(48);
        held.push_back(key);
        line << "on " << key << " " << uniform(0.2, 1.0);
      }
      else if (kind < 4)
      {
        const auto i = static_cast<std::size_t>(below(static_cast<int>(held.size())));
        line << (below(4) == 0 ? "choke " : "off ") << held[i];
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      }
      else
      {
        const Drawn& p = params_[static_cast<std::size_t>(below(static_cast<int>(params_.size())))];
        line << "param " << p.info.name << " " << uniform(p.low, p.high);
      }
      r.before.push_back(line.str());
    }
    const double t = uniform(0.05, 0.3);
    const int key = 36 + below(48);
    std::ostringstream on, off;
    on << "on " << key << " " << uniform(0.3, 1.0);
    off << "off " << key;
    r.after.push_back({t, on.str()});
    r.after.push_back({t + uniform(0.2, 0.6), off.str()});
    r.length = r.after.back().first + 0.5;
    return r;
  }

 private:
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(random_() % 100000) / 1e5; }

  struct Drawn
  {
    ParamInfo info;
    double low, high;
  };

  std::mt19937 random_;
  std::vector<Drawn> params_;
};

std::string describe(const Reactivation& r)
{
  std::ostringstream text;
  text.precision(10);
  for (const std::string& line : r.before) text << "  " << line << "\n";
  text << "  " << r.at << " reactivate " << r.rate << "\n";
  for (const auto& [t, event] : r.after) text << "  " << r.at << " + " << t << " " << event << "\n";
  return text.str();
}

// The fixed seeds of the suite; under the sanitizers fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kReactivationSeeds = 2;
#else
constexpr std::uint32_t kReactivationSeeds = 12;
#endif

// Seeded random streams, deactivated and activated again (at the same rate or
// another) at a random point: the new activation is silent until its first
// note, as a fresh instance is (whose voices a resonant filter keeps awake),
// and the note's level once it stands, to its end, is a fresh instance's
// within 0.5 dB, the fresh instance given the same parameter values and the
// note. Free-running phases may differ: not the bits, the levels are the
// same. Run as
//   ORVAT_REACTIVATION_SECONDS=N orvat_synth_plugin_tests --gtest_filter='*Reactivation*'
// it draws fresh seeds for N seconds; ORVAT_REACTIVATION_SEED=S starts from
// seed S (the seed a failure prints replays it).
TEST_F(OrvatSynthPluginLifecycle, RandomStreamsReactivatedSoundAsAFreshInstance)
{
  const testsupport::SeedRun run("ORVAT_REACTIVATION", kReactivationSeeds);
  const std::vector<ParamInfo> params = start().params();
  std::uint32_t seeds = 0;
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    ++seeds;
    const Reactivation r = ReactivationDrawer(seed, params).draw();
    std::ostringstream reactivated, fresh;
    reactivated.precision(12);
    fresh.precision(12);
    reactivated << "0 param out/reverb 0\n";
    fresh << "0 param out/reverb 0\n";
    for (const std::string& line : r.before)
    {
      reactivated << line << "\n";
      // The values set before, from the fresh instance's start.
      if (line.find(" param ") != std::string::npos) fresh << "0" << line.substr(line.find(' ')) << "\n";
    }
    reactivated << r.at << " reactivate " << r.rate << "\n";
    for (const auto& [t, event] : r.after)
    {
      reactivated << r.at + t << " " << event << "\n";
      fresh << t << " " << event << "\n";
    }
    reactivated << r.at + r.length << " end\n";
    fresh << r.length << " end\n";

    const RenderResult once = render(reactivated.str());
    const RenderResult again = render(fresh.str(), r.rate);
    if (!once.ok || !again.ok) break;

    // The reactivation's frame, at 48 kHz; later frames run at the new rate.
    const auto reactivation = static_cast<std::size_t>(std::llround(r.at * kRate));
    const std::size_t firstNote = static_cast<std::size_t>(std::llround(r.after.front().first * r.rate));
    std::ostringstream failures;
    // Up to the vector in which the first note is heard (the one after the
    // vector that holds it, counted from the activation), as quiet as a
    // fresh instance: a resonant filter keeps its voices awake, and the
    // delay's dither rings in it.
    const std::size_t heardAt = firstNote / 64 * 64 + 64;
    const double quiet = peakDb(once, reactivation, reactivation + heardAt);
    const double freshQuiet = peakDb(again, 0, heardAt);
    if (quiet > std::max(freshQuiet + 6.0, -120.0))
      failures << "  " << quiet << " dBFS before the note after the reactivation, a fresh instance " << freshQuiet
               << " dBFS\n";
    // The note from 50 ms after its start to its end: the oscillator's DC
    // blocker settles from the pitch its voice last played, which a clear
    // keeps and a fresh instance's voice never had.
    const std::size_t from = firstNote + 64 + static_cast<std::size_t>(0.05 * r.rate);
    const auto to = static_cast<std::size_t>(std::llround(r.after.back().first * r.rate)) + 64;
    const double expected = levelDb(again, from, to);
    const double heard = levelDb(once, reactivation + from, reactivation + to);
    if (expected > -60.0 ? std::fabs(heard - expected) > 0.5 : heard > -55.0)
      failures << "  " << heard << " dB against a fresh instance's " << expected << " dB\n";
    if (failures.str().empty()) continue;
    ADD_FAILURE() << run.replay(seed) << ":\n" << failures.str() << "the stream:\n" << describe(r);
    break;
  }
  std::printf("%u seeds from %u\n", seeds, run.first);
}
}  // namespace
}  // namespace plugintest
