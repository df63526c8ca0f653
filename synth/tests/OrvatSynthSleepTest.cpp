// Voice sleep against none: seeded random patches and the notes played on
// them, rendered with "system/voice_sleep" on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "OrvatPatchBay.h"
#include "OrvatReverb.h"
#include "OrvatSynth.h"
#include "SynthOperations.h"
#include "SynthTestRig.h"

namespace
{
using testsupport::Action;
using testsupport::Drawable;
using testsupport::drawable;
using testsupport::Op;
using testsupport::SynthRig;
using testsupport::Transport;

constexpr std::size_t kN = bl::kFramesPerVector;

// A level or a sample in three digits.
std::string number(double x)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return text;
}

// The largest of f over a row.
template <typename F>
double largestOf(const float* row, F&& f)
{
  double m = 0.0;
  for (std::size_t k = 0; k < kN; ++k) m = std::max(m, static_cast<double>(f(row[k])));
  return m;
}

// A patch, as the settings that make it, and what is played on it: phrases
// of notes (or none, for a sequencer or a drone), the pedal, the
// oscillator's levels dipped to nothing as the notes fade, a change of a
// value, the voices or unison now and then, each phrase followed by a rest
// in which voices fall asleep.
class SleepDrawer : public testsupport::Draws
{
 public:
  explicit SleepDrawer(std::uint32_t seed) : Draws(seed) {}

  std::vector<Action> draw(int phrases)
  {
    std::vector<Action> actions;
    drawPatch(actions);
    for (int p = 0; p < phrases; ++p) drawPhrase(actions);
    if (chance(40)) drawEcho(actions);
    return actions;
  }

 private:
  Action value(const std::string& path, float v)
  {
    Action a;
    a.op = Op::kValue;
    a.path = path;
    a.value = v;
    return a;
  }
  // Drawn over the parameter's range, or the value given, or 0, by chance.
  Action drawn(const std::string& path, int percentDrawn = 100, float otherwise = 0.0f)
  {
    return value(path, chance(percentDrawn) ? drawValue(drawable(path)) : otherwise);
  }
  Action op(Op o, int number = 0, int other = 0, float v = 0.0f)
  {
    Action a;
    a.op = o;
    a.number = number;
    a.other = other;
    a.value = v;
    return a;
  }
  Action render(int vectors) { return op(Op::kRender, vectors); }

  // A release drawn mostly short, so that voices fall asleep in the rests;
  // now and then one that never ends.
  float release()
  {
    if (chance(10)) return 60.01f;
    if (chance(70)) return std::exp(uniform(std::log(0.0002f), std::log(0.3f)));
    return drawValue(drawable("env1/release"));
  }

  void drawPatch(std::vector<Action>& a)
  {
    a.push_back(op(Op::kVoices, 1 + below(8)));
    if (chance(20)) a.push_back(op(Op::kUnison, 0, 0, 1.0f));
    for (const char* path : {"gate/mode", "gate/decay", "gate/q"}) a.push_back(drawn(path));
    // Mostly shut without a note; open, a drone, now and then.
    a.push_back(drawn("gate/level", 20));
    for (const std::string env : {"env1/", "env2/"})
    {
      for (const char* v : {"attack", "decay", "sustain", "level", "xvel"}) a.push_back(drawn(env + v));
      a.push_back(value(env + "release", release()));
      a.push_back(drawn(env + "delay", 30));
      a.push_back(drawn(env + "repeat", 15));
    }
    a.push_back(drawn("env2/xenv1", 30));
    for (const char* path : {"osc/pitch", "osc/ratio", "osc/carrier_out"}) a.push_back(drawn(path));
    for (const char* path : {"osc/index", "osc/offset", "osc/timbre", "osc/waveshape", "osc/mod_out"})
      a.push_back(drawn(path, 50));
    a.push_back(drawn("osc/noise", 25));
    for (const char* path : {"delay/feedback", "delay/drive", "delay/frequency", "delay/peakfreq", "delay/peakres"})
      a.push_back(drawn(path));
    a.push_back(drawn("delay/input", 50));
    for (const char* path : {"filter/cutoff", "filter/q", "filter/mix", "lfo/freq", "lfo/level", "lfo/shape"})
      a.push_back(drawn(path));
    // A sequencer that runs, or stands still; its pulses can trigger the
    // envelopes through cords, with notes or without.
    a.push_back(drawn("seq/rate", 50));
    a.push_back(drawn("seq/steps"));
    for (int step = 0, n = below(8); step < n; ++step)
    {
      Action s = op(Op::kStepSwitch);
      s.path = "seq/pulse" + std::to_string(below(16));
      s.value = 1.0f;
      a.push_back(s);
    }
    for (const char* path : {"out/pan_x", "out/pan_y", "out/positions"}) a.push_back(drawn(path));
    a.push_back(drawn("out/reverb", 40));
    // Any value of the patch besides, but the one under test.
    for (int i = 0; i < 4; ++i)
    {
      const Drawable& d = testsupport::drawables().values[anyValue()];
      if (d.path != "system/voice_sleep") a.push_back(value(d.path, drawValue(d)));
    }
    // Cords from any source to any destination on top of the default ones,
    // and now and then one of those taken away, each with its amount.
    for (int i = 0, n = 3 + below(8); i < n; ++i)
      a.push_back(op(Op::kJoinCord, below(orvat::kNumPatcherSources), below(orvat::kNumPatcherDestinations)));
    for (int i = 0, n = below(3); i < n; ++i)
      a.push_back(op(Op::kRemoveCord, below(orvat::kNumPatcherSources), below(orvat::kNumPatcherDestinations)));
    for (int i = 0; i < 10; ++i)
    {
      const orvat::PatcherAmountParam& p =
          orvat::kPatcherAmountParams[static_cast<std::size_t>(below(orvat::kNumPatcherAmountParams))];
      Action amount = op(Op::kAmount);
      amount.path = p.path;
      amount.value = drawValue(drawable(p.path));
      a.push_back(amount);
    }
    a.push_back(render(20));
  }

  // An echo that dies away: a note reaches a loop that keeps a third to
  // nine tenths of what it holds every round, of 50 to 800 rounds a second;
  // its gate shuts soon after (no cord holds it open); then a rest long
  // enough for the echo to die away into the loop's dither and the ring to
  // be written over (4 to 8 s).
  void drawEcho(std::vector<Action>& a)
  {
    a.push_back(value("gate/level", 0.0f));
    for (const char* release : {"env1/release", "env2/release"}) a.push_back(value(release, 0.05f));
    for (const char* repeat : {"env1/repeat", "env2/repeat"}) a.push_back(value(repeat, 0.0f));
    for (int source = 0; source < orvat::kNumPatcherSources; ++source)
      a.push_back(op(Op::kRemoveCord, source, orvat::kGateLevelDest));
    a.push_back(value("delay/input", uniform(0.3f, 1.0f)));
    a.push_back(value("delay/feedback", uniform(0.3f, 0.5f)));
    a.push_back(value("delay/drive", uniform(0.0f, 0.5f)));
    a.push_back(value("delay/peakres", uniform(-6.0f, 0.0f)));
    a.push_back(value("delay/frequency", uniform(50.0f, 800.0f)));
    const int key = 48 + below(25);
    a.push_back(note(Op::kNoteOn, key, uniform(0.3f, 1.0f)));
    a.push_back(render(5 + below(30)));
    a.push_back(note(Op::kNoteOff, key, 0.0f));
    a.push_back(render(3000 + below(3000)));
  }

  void drawPhrase(std::vector<Action>& a)
  {
    std::vector<int> held;
    const bool pedal = chance(20);
    if (pedal) a.push_back(note(Op::kPedal, 0, 1.0f));
    for (int i = 0, n = chance(15) ? 0 : 1 + below(5); i < n; ++i)
    {
      const int key = 48 + below(25);
      a.push_back(note(Op::kNoteOn, key, uniform(0.1f, 1.0f)));
      held.push_back(key);
      a.push_back(render(1 + below(30)));
      if (chance(40))
      {
        a.push_back(note(Op::kNoteOff, held.front(), 0.0f));
        held.erase(held.begin());
      }
    }
    a.push_back(render(1 + below(60)));
    for (const int key : held) a.push_back(note(Op::kNoteOff, key, 0.0f));
    if (pedal) a.push_back(note(Op::kPedal, 0, 0.0f));
    // The oscillator's levels dipped to nothing and back as the notes fade.
    if (chance(15))
    {
      a.push_back(render(below(20)));
      for (const char* level : {"osc/carrier_out", "osc/mod_out"}) a.push_back(value(level, 0.0f));
      a.push_back(render(10 + below(40)));
      for (const char* level : {"osc/carrier_out", "osc/mod_out"}) a.push_back(drawn(level));
    }
    // Changes as the notes end or while the voices sleep.
    if (chance(35))
    {
      constexpr const char* kChanged[] = {"gate/level",   "osc/carrier_out", "osc/mod_out", "delay/feedback",
                                          "delay/input",  "filter/q",        "osc/index",   "osc/pitch",
                                          "env1/release", "seq/rate",        "gate/decay",  "lfo/level"};
      a.push_back(render(below(200)));
      a.push_back(drawn(kChanged[below(static_cast<int>(std::size(kChanged)))]));
    }
    // The delay's loop rings on its own for a while and then dies away: the
    // outputs, not comparable while it rings, are compared again after. Now
    // and then it rings at a long period through a resonant peak; it dies
    // away with feedback 0, or just below unity gain, where its dither alone
    // keeps it near its quiet level (the loop's gain bound
    // 1.5 f (d + 0.75) with the peak cut: 0.9 to 0.99).
    if (chance(15))
    {
      if (chance(30))
      {
        a.push_back(value("delay/frequency", uniform(10.0f, 40.0f)));
        a.push_back(value("delay/peakres", uniform(3.0f, 6.0f)));
      }
      a.push_back(value("delay/feedback", uniform(1.0f, 1.05f)));
      a.push_back(render(20 + below(100)));
      if (chance(50))
      {
        a.push_back(value("delay/feedback", 0.0f));
      }
      else
      {
        const float drive = uniform(0.0f, 0.5f);
        a.push_back(value("delay/peakres", uniform(-6.0f, 0.0f)));
        a.push_back(value("delay/drive", drive));
        a.push_back(value("delay/feedback", uniform(0.9f, 0.99f) / (1.5f * (drive + 0.75f))));
      }
    }
    if (chance(8)) a.push_back(op(Op::kVoices, 1 + below(8)));
    if (chance(5)) a.push_back(op(Op::kUnison, 0, 0, chance(50) ? 1.0f : 0.0f));
    a.push_back(render(100 + below(400)));
  }

  Action note(Op o, int key, float velocity)
  {
    Action n = op(o, 0, 0, velocity);
    n.key = key;
    n.time = below(static_cast<int>(kN));
    return n;
  }
};

// One rig with sleep on or off.
struct SleepPath
{
  explicit SleepPath(bool sleep) : rig(std::make_unique<SynthRig>())
  {
    rig->set("system/voice_sleep", bl::Value(sleep ? 1.0f : 0.0f));
    rig->set("input/voices", bl::Value(8));
  }
  std::unique_ptr<SynthRig> rig;
  Transport transport;
};

// What a voice may leave out while it sleeps, at most, in its signal (its
// filter's output times its level): the quiet test's -100 dB of its delay's
// dither and of what its ring holds, through the delay's loop (the peak
// filter's and the saturator's gain and the lowpass, again and again with
// the feedback) and its wet level, and of its filter's states, through the
// filter's resonance; its level on top. loop: the largest bound on the
// loop's gain (the wake test's, the code's own) while its ring was written,
// which sets how loud a write the quiet test lets the ring keep.
double quietShare(const orvat::VoiceDSP& voice, const orvat::VoiceRows& in, double loop)
{
  constexpr double kQuiet = 1.0e-5;
  const auto& delay = voice.delayInputs;
  const double drive = largestOf(delay.row(orvat::OrvatDelay::kDriveRow), [](float d) { return std::fabs(d + 0.75f); });
  const double peak = largestOf(delay.row(orvat::OrvatDelay::kPeakAmountRow), orvat::delay::peakGainBound);
  const double delayed = 0.5 * 1.42 * drive * peak / (1.0 - 0.947 * loop);
  const double wet = largestOf(in.modulatedRow(orvat::kDelayWetOutRow).data(), [](float w) { return std::fabs(w); });
  const double resonance =
      largestOf(voice.filterInputs.row(orvat::OrvatFilter::kResonanceRow), [](float q) { return q; });
  const double damping = std::clamp(1.0 - 0.95 * resonance, 0.05, 0.9);
  const double level = largestOf(voice.filterLevel.data(), [](float l) { return l; });
  return kQuiet * (wet * delayed / damping + 2.0) * level;
}

// The output gain's largest factor: its row and the voices' gain cords, at
// most +6 dB.
double outputGain(const orvat::OrvatSynth& synth)
{
  double cord = 0.0;
  for (const orvat::VoiceDSP& voice : synth.engine().voices())
    cord = std::max(cord, largestOf(voice.destinationRows.row(orvat::kOutGainDest), [](float d) { return d; }));
  const double gain = largestOf(synth.voiceRows().modulatedRow(orvat::kOutGainRow).data(), [](float g) { return g; });
  return std::pow(10.0, (std::min(0.0, gain + 30.0 * cord) + 6.0) / 20.0);
}

// How much louder the outputs can carry a voice's signal than it is: the
// output gain and the reverb's share of its send.
double outputShare(const orvat::OrvatSynth& synth)
{
  double send = 0.0;
  for (const orvat::VoiceDSP& voice : synth.engine().voices())
    send = std::max(send, largestOf(voice.destinationRows.row(orvat::kOutReverbDest), [](float d) { return d; }));
  const double reverb =
      largestOf(synth.voiceRows().modulatedRow(orvat::kOutReverbRow).data(), [](float r) { return r; });
  return outputGain(synth) * (1.0 + std::clamp(reverb + send, 0.0, 1.0));
}

// What the shared reverb still carries of the vectors whose outputs were not
// compared (while a voice rang on its own): a reverb of its own, fed the
// difference the voices sent into the two reverbs in those vectors and
// nothing in the others, at the reverbs' size: its level is about that of
// what those vectors left in the outputs' difference, which rings on long
// after the voices agree.
class ReverbCarry
{
 public:
  const orvat::OrvatReverb::Outputs& next(const SynthRig& on, const SynthRig& off, bool excused)
  {
    if (rate_ != off.sampleRate)
    {
      rate_ = off.sampleRate;
      reverb_.setSampleRate(static_cast<float>(rate_));
    }
    const orvat::VoiceSums& a = on.synth.engine().sums();
    const orvat::VoiceSums& b = off.synth.engine().sums();
    bl::DSPVector input;
    for (std::size_t k = 0; k < kN; ++k) input[k] = excused ? a.reverbInput[k] - b.reverbInput[k] : 0.0f;
    const float size = b.reverbSizeCount != 0 ? b.reverbSizeSum / static_cast<float>(b.reverbSizeCount)
                                              : off.synth.voiceRows().modulatedEnd(orvat::kOutReverbSizeRow);
    carried_ = reverb_(input, size);
    return carried_;
  }

 private:
  orvat::OrvatReverb reverb_;
  orvat::OrvatReverb::Outputs carried_;
  double rate_{0.0};
};

// The largest of the voice's signal in this vector.
double signalPeak(const orvat::VoiceDSP& voice)
{
  double peak = 0.0;
  for (std::size_t k = 0; k < kN; ++k)
    peak = std::max(peak, std::fabs(static_cast<double>(voice.filterOut[k]) * voice.filterLevel[k]));
  return peak;
}

// Whether the voice, without sleep, could ring on its own: its delay's loop
// or its filter past the wake test's bounds.
bool mayRing(const orvat::VoiceDSP& voice)
{
  const double resonance =
      largestOf(voice.filterInputs.row(orvat::OrvatFilter::kResonanceRow), [](float q) { return q; });
  return voice.loopGainBound >= orvat::delay::kSustainingLoopBound || resonance > 0.9;
}

// The vectors in which no voice's loop or filter could ring on its own, nor
// could within its delay's ring's length before (where they can be compared),
// and those of them whose outputs a run compared: a run compares most, and
// compares them again once a voice stops ringing.
struct Shares
{
  std::size_t compared{0};
  std::size_t comparable{0};
  // Compared while a voice slept whose echo had died away into its loop's
  // dither (see Track::echoed).
  std::size_t echoesSlept{0};

  bool most() const { return 2 * compared > comparable; }
};

// The largest part of each allowance a run used.
struct Margins
{
  double asleep{0.0};
  double woken{0.0};
  double outputs{0.0};
  double ringing{0.0};  // dB

  void take(const Margins& m)
  {
    ringing = std::max(ringing, m.ringing);
    asleep = std::max(asleep, m.asleep);
    woken = std::max(woken, m.woken);
    outputs = std::max(outputs, m.outputs);
  }
};

// Sleep on against sleep off, vector by vector. A voice asleep with sleep on
// leaves out its signal without sleep, which must stay within its quiet
// share; woken, its signal parts from the one without sleep by no more than
// six shares: of its share as it slept, for as long as its delay's ring
// reaches back, or of its share now; the outputs by no more than those
// allowances carried to them. A delay or filter that
// rings on its own grows from the noise in its loop, which sleeping changes
// (the dither a sleeping delay did not write): a voice that could ring after
// it slept is held to ring as well, window by window, and the outputs are
// not compared while one does.
class SleepComparison
{
 public:
  // How the two part in this vector; empty while they agree. In the
  // checked build a read of a voice stage that it did not declare parts
  // them too.
  std::string compare(const SynthRig& on, const SynthRig& off)
  {
    if (const std::string undeclared = orvat::ReadCheck::firstUndeclared(); !undeclared.empty()) return undeclared;
    const orvat::OrvatSynth& sleeping = on.synth;
    const orvat::OrvatSynth& reference = off.synth;
    bool anyGrown = false;
    bool echoSlept = false;
    bool anyMayRing = false;
    double allowed = 0.0;
    for (std::size_t v = 0; v < voices_.size(); ++v)
    {
      Track& t = voices_[v];
      t.recentShare *= kForget;
      const orvat::VoiceDSP& asleep = sleeping.engine().voices()[v];
      const orvat::VoiceDSP& without = reference.engine().voices()[v];
      // A voice past the count plays no more, but the reverb rings on with
      // what it left out while it slept.
      if (static_cast<int>(v) >= reference.voiceCount())
      {
        allowed += kWoken * t.recentShare;
        continue;
      }
      const std::string voice = "voice " + std::to_string(v);
      const auto ringLength = static_cast<std::size_t>(reference.engine().ringVectors());
      const double loop = t.ringLoop(std::min(static_cast<double>(without.loopGainBound), 0.9), ringLength);
      if (!asleep.awake)
      {
        const double share = quietShare(without, reference.voiceRows(), loop);
        const double signal = signalPeak(without);
        margins.asleep = std::max(margins.asleep, signal / share);
        if (signal > share)
          return voice + " sleeps while its signal without sleep is " + number(signal) + ", above its quiet share " +
                 number(share);
        t.slept = true;
        echoSlept = echoSlept || t.echoed;
        t.echoed = false;
      }
      // A loud write into a loop that keeps half or more of what it holds
      // every round: an echo, which must die away into the dither before
      // the voice can sleep.
      if (without.delay.inputPeak > 0.001f && without.loopGainBound >= 0.5f) t.echoed = true;
      // Once sleeping has left a voice's delay loop a bit apart, however
      // little, the rounding in the loop's filters keeps the two about its
      // dither's level apart for as long as a loud signal drives it (1.9 of
      // its shares where a fresh seed found it): a voice that slept keeps at
      // least its share now.
      if (t.slept) t.recentShare = std::max(t.recentShare, quietShare(without, reference.voiceRows(), loop));
      const bool rings = mayRing(without);
      if (t.slept && rings)
      {
        t.grown = true;
        t.agreeing = 0;
      }
      t.ringFree = rings ? 0 : t.ringFree + 1;
      anyMayRing = anyMayRing || t.ringFree < ringLength;
      double apart = 0.0;
      for (std::size_t k = 0; k < kN; ++k)
      {
        const double a = asleep.awake ? static_cast<double>(asleep.filterOut[k]) * asleep.filterLevel[k] : 0.0;
        const double b = static_cast<double>(without.filterOut[k]) * without.filterLevel[k];
        apart = std::max(apart, std::fabs(a - b));
        t.energy[0] += a * a;
        t.energy[1] += b * b;
      }
      allowed += kWoken * t.recentShare;
      // A loop or filter that rang on its own and rings no more is compared
      // again once its signal has kept within its allowance for as long as
      // its delay's ring reaches back: what the loop held is gone.
      if (t.grown)
      {
        t.agreeing = !rings && apart <= kWoken * t.recentShare ? t.agreeing + 1 : 0;
        if (t.agreeing < ringLength)
        {
          anyGrown = true;
          continue;
        }
        t.grown = false;
        t.lastLevel = {-300.0, -300.0};
      }
      if (t.recentShare > 0.0) margins.woken = std::max(margins.woken, apart / (kWoken * t.recentShare));
      if (apart > kWoken * t.recentShare)
        return voice + "'s signal is " + number(apart) + " apart, " + number(kWoken * t.recentShare) + " allowed";
    }
    if (++vectors_ % kLevelWindow == 0)
      for (std::size_t v = 0; v < voices_.size(); ++v)
      {
        Track& t = voices_[v];
        const double samples = kLevelWindow * static_cast<double>(kN);
        const double level[2] = {10.0 * std::log10(t.energy[0] / samples + 1e-30),
                                 10.0 * std::log10(t.energy[1] / samples + 1e-30)};
        t.energy = {};
        // Where the ringing grows, the window's level follows its onset,
        // which the noise it grows from moves: both must have settled.
        const bool steady =
            std::fabs(level[0] - t.lastLevel[0]) <= kSteadyDb && std::fabs(level[1] - t.lastLevel[1]) <= kSteadyDb;
        t.lastLevel = {level[0], level[1]};
        if (t.grown && steady && level[1] > kLevelFloorDb)
          margins.ringing = std::max(margins.ringing, std::fabs(level[0] - level[1]));
        if (t.grown && steady && level[1] > kLevelFloorDb && std::fabs(level[0] - level[1]) > kLevelDb)
          return "voice " + std::to_string(v) + ", which rings on its own, is at " + number(level[0]) + " dB against " +
                 number(level[1]) + " dB";
      }
    if (!anyMayRing) ++shares.comparable;
    const orvat::OrvatReverb::Outputs& carried = carry_.next(on, off, anyGrown);
    if (anyGrown) return {};
    if (!anyMayRing) ++shares.compared;
    if (echoSlept) ++shares.echoesSlept;
    allowed *= outputShare(reference);
    // What the reverb carries of the vectors not compared, through the
    // output gain, is no part of what sleeping left out now.
    double carriedPeak = 0.0;
    for (std::size_t c = 0; c < SynthRig::kOutputs; ++c)
      carriedPeak = std::max(carriedPeak, largestOf(carried.row(c), [](float x) { return std::fabs(x); }));
    allowed += outputGain(reference) * carriedPeak;
    double apart = 0.0;
    for (std::size_t c = 0; c < SynthRig::kOutputs; ++c)
      for (std::size_t k = 0; k < kN; ++k)
        apart = std::max(apart, std::fabs(static_cast<double>(on.out[c][k]) - off.out[c][k]));
    if (allowed > 0.0) margins.outputs = std::max(margins.outputs, apart / allowed);
    if (apart > allowed) return "the outputs are " + number(apart) + " apart, " + number(allowed) + " allowed";
    return {};
  }

  Margins margins;
  Shares shares;

 private:
  // About a ring's length in vectors: a woken voice reads what its ring held
  // while it slept for that long.
  static constexpr double kForget = 0.9997;
  // A woken voice's signal parts from the one without sleep by what its ring
  // held asleep and what it would have held, each within the share, and by
  // what reading them leaves in its loop: fresh seeds found up to 4.1
  // shares.
  static constexpr double kWoken = 6.0;
  // The levels of voices that ring on their own, over windows of 170 ms,
  // where they are above -60 dB without sleep and both steady (within 6 dB
  // of their window before): with sleep they ring too, within 30 dB. Its
  // folding saturator lets such a loop settle on one of several levels,
  // whichever its noise leads to (fresh seeds found them up to 6.8 dB
  // apart), and a loop above unity whose resonance a cord moves wanders
  // between its levels as chaos does: two of its runs were 19 dB apart.
  static constexpr std::size_t kLevelWindow = 128;
  static constexpr double kLevelDb = 30.0;
  static constexpr double kSteadyDb = 6.0;
  static constexpr double kLevelFloorDb = -60.0;

  struct Track
  {
    double recentShare{0.0};
    bool slept{false};
    bool echoed{false};
    bool grown{false};
    // Vectors in a row within the allowance since it rang no more; since its
    // loop or filter could ring on its own.
    std::size_t agreeing{0};
    std::size_t ringFree{0};
    // The loop's gain bound at its largest over this window of a ring's
    // length and the last: at least its largest over the last ring's length.
    std::array<double, 2> loopWindows{};
    std::size_t windowVectors{0};

    double ringLoop(double now, std::size_t ringLength)
    {
      if (++windowVectors > ringLength)
      {
        loopWindows = {now, loopWindows[0]};
        windowVectors = 0;
      }
      loopWindows[0] = std::max(loopWindows[0], now);
      return std::max(loopWindows[0], loopWindows[1]);
    }
    std::array<double, 2> energy{};                   // sleep on, off
    std::array<double, 2> lastLevel{-300.0, -300.0};  // in the last window
  };
  std::array<Track, orvat::OrvatSynth::kMaxVoices> voices_{};
  std::size_t vectors_{0};
  ReverbCarry carry_;
};

struct Difference
{
  std::size_t action{0};
  std::size_t vector{0};
  std::string what;
};

// Renders the actions with sleep on and off, vector by vector; the first
// vector where they part by more than sleeping allows, if any.
std::optional<Difference> runSleep(const std::vector<Action>& actions, std::size_t& vectors, Margins& margins,
                                   Shares& shares)
{
  orvat::ReadCheck::forget();
  SleepPath on(true), off(false);
  SleepComparison comparison;
  for (std::size_t i = 0; i < actions.size(); ++i)
  {
    const Action& a = actions[i];
    for (SleepPath* p : {&on, &off}) testsupport::apply(a, *p->rig, p->transport);
    if (a.op != Op::kRender) continue;
    for (int v = 0; v < a.number; ++v)
    {
      for (SleepPath* p : {&on, &off}) testsupport::renderVector(*p->rig, p->transport);
      ++vectors;
      std::string what = comparison.compare(*on.rig, *off.rig);
      if (!what.empty()) return Difference{i, vectors, std::move(what)};
    }
  }
  margins.take(comparison.margins);
  shares = comparison.shares;
  return std::nullopt;
}

// The fixed seeds of the suite; under the sanitizers fewer and shorter.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kSleepSeeds = 2;
constexpr int kPhrases = 3;
#else
constexpr std::uint32_t kSleepSeeds = 24;
constexpr int kPhrases = 10;
#endif
}  // namespace

// Run as
//   ORVAT_SLEEP_SECONDS=N orvat_synth_tests --gtest_filter='*SleepOnAndOff*'
// it draws fresh seeds for N seconds; ORVAT_SLEEP_SEED=S starts from seed S
// (the seed a failure prints replays it).
TEST(OrvatSynthSleep, SleepOnAndOffGiveTheSameSound)
{
  const testsupport::SeedRun run("ORVAT_SLEEP", kSleepSeeds);
  std::size_t vectors = 0;
  std::uint32_t seeds = 0;
  Margins margins;
  Shares total;
  std::uint32_t echoSeeds = 0;
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    ++seeds;
    const std::vector<Action> actions = SleepDrawer(seed).draw(kPhrases);
    Shares shares;
    const std::optional<Difference> d = runSleep(actions, vectors, margins, shares);
    total.compared += shares.compared;
    total.comparable += shares.comparable;
    total.echoesSlept += shares.echoesSlept;
    if (shares.echoesSlept > 0) ++echoSeeds;
    if (!d) continue;
    const auto firstFailure = [](const std::vector<Action>& candidate) -> std::optional<std::size_t> {
      std::size_t rendered = 0;
      Margins unused;
      Shares ignored;
      const std::optional<Difference> found = runSleep(candidate, rendered, unused, ignored);
      return found ? std::optional<std::size_t>(found->action) : std::nullopt;
    };
    ADD_FAILURE() << run.replay(seed) << ", vector " << d->vector << ": " << d->what
                  << "; the shortest patch and notes found:\n"
                  << testsupport::shortestFailing(actions, d->action, firstFailure);
    break;
  }
  // Most vectors where no voice could ring are compared, and a share of the
  // seeds lets a voice's echo die away into its loop's dither and judges its
  // sleep (about a fifth of them): both checked on the suite's own seeds and
  // on long runs of fresh ones.
  const bool judgesTheShare = seeds >= 200 || (run.first == 1 && seeds == kSleepSeeds && seeds >= 8);
  if (judgesTheShare && !HasFailure())
  {
    // Over a run, not a seed: a seed whose last ringing voice stops near
    // its end has few vectors left in which to be compared again.
    EXPECT_TRUE(total.most()) << "the outputs were compared in " << total.compared << " of the " << total.comparable
                              << " vectors in which no voice could ring on its own";
    EXPECT_GE(10 * echoSeeds, seeds) << "an echo died into its dither and its voice slept in " << echoSeeds << " of "
                                     << seeds << " seeds";
  }
  std::printf(
      "%u seeds from %u, %zu vectors compared, their outputs in %zu of the %zu in which no voice could ring on its "
      "own; of their allowances, sleeping voices used %.2f, woken voices %.2f, the outputs %.2f; voices that ring on "
      "their own were %.1f dB apart; in %u seeds an echo died into its dither and its voice slept, compared in %zu "
      "vectors\n",
      seeds, run.first, vectors, total.compared, total.comparable, margins.asleep, margins.woken, margins.outputs,
      margins.ringing, echoSeeds, total.echoesSlept);
}

// A note's echo through the delay's loop dies away into the loop's dither;
// then the voice sleeps as one without feedback does, and the outputs are
// exactly silent from some time on. A loop that may ring on its own (its
// gain bound at 1 or more) keeps its voice awake and sounding.
TEST(OrvatSynthSleep, AnEchoThatDiesIntoTheDitherEndsInSilence)
{
  struct EchoCase
  {
    const char* what;
    float feedback;
    float drive;
    float peakResonance;
    bool endsSilent;
  };
  // The loop's gain bound 0.75 f · 2 |d + 0.75| · h(r).
  const EchoCase cases[] = {
      {"no feedback", 0.0f, 0.5f, 0.0f, true},
      {"feedback 0.3, bound 0.56", 0.3f, 0.5f, 0.0f, true},
      {"feedback 0.5, bound 0.94", 0.5f, 0.5f, 0.0f, true},
      {"feedback 0.6, drive 0.35, bound 0.99", 0.6f, 0.35f, 0.0f, true},
      {"feedback 0.5, peak resonance 6, bound 2.05", 0.5f, 0.5f, 6.0f, false},
      {"feedback 1, bound 1.88", 1.0f, 0.5f, 0.0f, false},
  };
  for (const EchoCase& c : cases)
  {
    SynthRig rig;
    rig.set("input/voices", bl::Value(8));
    rig.set("delay/input", bl::Value(1.0f));
    rig.set("delay/feedback", bl::Value(c.feedback));
    rig.set("delay/drive", bl::Value(c.drive));
    rig.set("delay/peakres", bl::Value(c.peakResonance));
    rig.render(rig.seconds(0.1));
    rig.clearOutput();
    rig.noteOn(60, 0.8f);
    rig.render(rig.seconds(0.2));
    rig.noteOff(60);
    rig.render(rig.seconds(19.8));
    std::size_t lastSound = 0;
    for (const auto& out : rig.out)
      for (std::size_t k = 0; k < out.size(); ++k)
        if (out[k] != 0.0f) lastSound = std::max(lastSound, k + 1);
    const double silentFrom = static_cast<double>(lastSound) / rig.sampleRate;
    if (c.endsSilent)
      EXPECT_LT(silentFrom, 10.0) << c.what << ": sounds until " << silentFrom << " s";
    else
      EXPECT_EQ(lastSound, rig.out[0].size()) << c.what << ": silent from " << silentFrom << " s";
  }
}

// Patches on which sleep once parted from no sleep, each rendered with it on
// and off and compared as the seeded patches are.
TEST(OrvatSynthSleep, PatchesFreshSeedsFoundSoundTheSame)
{
  const auto value = [](const char* path, float v) {
    Action a;
    a.op = Op::kValue;
    a.path = path;
    a.value = v;
    return a;
  };
  const auto render = [](int vectors) {
    Action a;
    a.op = Op::kRender;
    a.number = vectors;
    return a;
  };
  struct Case
  {
    const char* what;
    std::vector<Action> actions;
  };
  const Case cases[] = {
      // A loop above unity grows from its dither for a while at a low delay
      // frequency with a resonant peak; with feedback 0 its ring still holds
      // what it grew to, which one more round reads out.
      {"a loop that rang on its own, then feedback 0",
       {value("env1/level", 0.0f), value("delay/frequency", 23.149f), value("delay/peakres", 6.0f),
        value("filter/cutoff", 78.7408f), value("filter/mix", -0.03738f), render(53), value("delay/feedback", 1.0203f),
        render(97), value("delay/feedback", 0.0f), render(2400)}},
      // A loop above unity rings loud on its dither alone into a reverb,
      // then falls just below unity: the reverb carries what the voices
      // rang, which sleep changes, long after they ring no more.
      {"a loop that rang on its own into the reverb, then just below unity",
       {value("delay/feedback", 0.67159f), value("delay/drive", 0.78516f), value("out/reverb", 0.91622f), render(392),
        value("delay/drive", 0.22618f), render(3163)}},
  };
  for (const Case& c : cases)
  {
    std::size_t vectors = 0;
    Margins margins;
    Shares shares;
    const std::optional<Difference> d = runSleep(c.actions, vectors, margins, shares);
    if (d) ADD_FAILURE() << c.what << ", vector " << d->vector << ": " << d->what;
  }
}
