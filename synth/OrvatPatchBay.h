#pragma once

// The patch bay of a voice, described once: the cord sources (module
// outputs) and destinations (module inputs), the module each belongs to and
// the amount parameter of each destination. The voice, the parameter table
// and the editor all read their numbers here. Constant data, read from any
// thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "BLEventsToSignals.h"
#include "OrvatSynthParameters.h"

namespace orvat
{
// The modules of a voice that cords join, in the order a voice runs them.
enum class PatchModule : int
{
  input,
  sequencer,
  lfo,
  env1,
  env2,
  oscillator,
  gate,
  delay,
  filter,
  output
};

// The first element of the paths of a module's parameters.
constexpr std::string_view modulePathPrefix(PatchModule module)
{
  constexpr std::array<std::string_view, 10> kPrefixes{"input", "seq",  "lfo",   "env1",   "env2",
                                                       "osc",   "gate", "delay", "filter", "out"};
  return kPrefixes[static_cast<std::size_t>(module)];
}

// A source's number is its word of "patcher_matrix"; like a destination's
// number (below), it is kept in saved presets.
enum PatchSource : int
{
  kPitchSource,       // octaves from A440, tuned, with master tune
  kGateSource,        // velocity while the note is held
  kVoiceIndexSource,  // voice number, from 0
  kPressureSource,    // z
  kXSource,           // x (MPE), or the controller after "input/mod" (MIDI)
  kYSource,           // y (MPE), or the second controller after "input/mod" (MIDI)
  kModSource,
  kSeqAccentSource,
  kSeqPulse1Source,
  kSeqPulse2Source,
  kSeqValue2Source,
  kSeqValue1Source,
  kLFO1Source,
  kLFO2Source,  // a quarter cycle after output 1
  kEnv1Source,  // level and velocity applied
  kEnv2Source,  // level, velocity and optionally envelope 1 applied
};

// A destination's number is its bit in each word of "patcher_matrix", which
// saved presets and host states keep: a new destination goes last, and none
// is renumbered.
enum PatchDestination : int
{
  kSeqTriggerDest,
  kSeqRateDest,
  kSeqStepsDest,
  kSeqOffsetDest,
  kLFOLevelDest,
  kLFOFreqDest,
  kEnv1TriggerDest,
  kEnv1DelayDest,
  kEnv1RepeatDest,
  kEnv1AttackDest,
  kEnv1DecayDest,
  kEnv1SustainDest,
  kEnv1ReleaseDest,
  kEnv1LevelDest,
  kEnv2TriggerDest,
  kEnv2DelayDest,
  kEnv2RepeatDest,
  kEnv2AttackDest,
  kEnv2DecayDest,
  kEnv2SustainDest,
  kEnv2ReleaseDest,
  kEnv2LevelDest,
  kOscNoiseDest,
  kOscRatioDest,
  kOscOffsetDest,
  kOscIndexDest,
  kOscTimbreDest,
  kOscPitchExpDest,  // octaves
  kOscPitchLinDest,
  kOscWaveshapeDest,
  kGateLevelDest,
  kGateQDest,
  kDelayInputDest,
  kDelayPeakFreqDest,
  kDelayDriveDest,
  kDelayPeakResDest,
  kDelayFeedbackDest,
  kDelayFrequencyDest,
  kFilterMixDest,
  kFilterCutoffDest,
  kFilterQDest,
  kOutReverbDest,
  kOutReverbSizeDest,
  kOutPanXDest,
  kOutPanYDest,
  kOutGainDest,
  kFilterOutDest,
  kFilterCutoff2Dest,  // folded into kFilterCutoffDest before the filter reads it
};

// A word of destinations has a bit for each, a word of "patcher_matrix" for
// each source, and a mask of sources (VoiceInputs::cordMasks) a bit for each.
static_assert(kNumPatcherDestinations <= 64, "a destination's bit in a 64-bit word");
static_assert(kNumPatcherSources <= kNumPatcherMatrixWords, "a source's word of \"patcher_matrix\"");
static_assert(kNumPatcherSources < 32, "a source's bit in a 32-bit mask, and the mask of every source");
static_assert(kSeqTriggerDest == 0 && kFilterCutoff2Dest == kNumPatcherDestinations - 1,
              "the destinations number 0 to kNumPatcherDestinations - 1");
static_assert(kPitchSource == 0 && kEnv2Source == kNumPatcherSources - 1,
              "the sources number 0 to kNumPatcherSources - 1");

// The bit of a destination in a word of destinations.
constexpr std::uint64_t destinationBit(PatchDestination destination)
{
  return std::uint64_t{1} << destination;
}

// The editor numbers its jacks from 1: jack n is source or destination n - 1.
constexpr int editorJack(PatchSource source)
{
  return source + 1;
}
constexpr int editorJack(PatchDestination destination)
{
  return destination + 1;
}

struct PatchSourceRow
{
  PatchSource source;
  PatchModule module;
  const char* jackName;  // the name of the editor's jack widget
};

// One row per source, in source order.
inline constexpr auto kPatchSources = std::to_array<PatchSourceRow>({
    {kPitchSource, PatchModule::input, "inp-pitch"},
    {kGateSource, PatchModule::input, "inp-vel"},
    {kVoiceIndexSource, PatchModule::input, "inp-vox"},
    {kPressureSource, PatchModule::input, "inp-after"},
    {kXSource, PatchModule::input, "inp-dx"},
    {kYSource, PatchModule::input, "inp-dy"},
    {kModSource, PatchModule::input, "inp-mod"},
    {kSeqAccentSource, PatchModule::sequencer, "seq-pulse-out-acc"},
    {kSeqPulse1Source, PatchModule::sequencer, "seq-pulse-out-1"},
    {kSeqPulse2Source, PatchModule::sequencer, "seq-pulse-out-2"},
    {kSeqValue2Source, PatchModule::sequencer, "seq-val-out-2"},
    {kSeqValue1Source, PatchModule::sequencer, "seq-val-out-1"},
    {kLFO1Source, PatchModule::lfo, "lfo-out-1"},
    {kLFO2Source, PatchModule::lfo, "lfo-out-2"},
    {kEnv1Source, PatchModule::env1, "env1-out"},
    {kEnv2Source, PatchModule::env2, "env2-out"},
});
static_assert(kPatchSources.size() == kNumPatcherSources);

struct PatchDestinationRow
{
  PatchDestination destination;
  PatchModule module;
  // The amount parameter that scales what reaches the destination; null for
  // a trigger input, which takes the plain sum of its sources.
  const char* amountPath;
  // The modulatable row whose value, as the voice uses it and its meter
  // shows it, the destination moves; -1 for none.
  int modulates;
};

// Every destination once. Within a module, the rows of the destinations with
// an amount stand in the order in which a voice forms them.
inline constexpr auto kPatchDestinations = std::to_array<PatchDestinationRow>({
    {kSeqTriggerDest, PatchModule::sequencer, nullptr, -1},
    {kSeqRateDest, PatchModule::sequencer, "seq/rate_p", kSeqRateRow},
    {kSeqStepsDest, PatchModule::sequencer, "seq/steps_p", kSeqStepsRow},
    {kSeqOffsetDest, PatchModule::sequencer, "seq/offset_p", kSeqOffsetRow},
    {kLFOFreqDest, PatchModule::lfo, "lfo/freq_p", kLFOFreqRow},
    {kLFOLevelDest, PatchModule::lfo, "lfo/level_p", kLFOLevelRow},
    {kEnv1TriggerDest, PatchModule::env1, nullptr, -1},
    {kEnv1DelayDest, PatchModule::env1, "env1/delay_p", kEnv1DelayRow},
    {kEnv1RepeatDest, PatchModule::env1, "env1/repeat_p", kEnv1RepeatRow},
    {kEnv1AttackDest, PatchModule::env1, "env1/attack_p", kEnv1AttackRow},
    {kEnv1DecayDest, PatchModule::env1, "env1/decay_p", kEnv1DecayRow},
    {kEnv1SustainDest, PatchModule::env1, "env1/sustain_p", kEnv1SustainRow},
    {kEnv1ReleaseDest, PatchModule::env1, "env1/release_p", kEnv1ReleaseRow},
    {kEnv1LevelDest, PatchModule::env1, "env1/level_p", kEnv1LevelRow},
    {kEnv2TriggerDest, PatchModule::env2, nullptr, -1},
    {kEnv2DelayDest, PatchModule::env2, "env2/delay_p", kEnv2DelayRow},
    {kEnv2RepeatDest, PatchModule::env2, "env2/repeat_p", kEnv2RepeatRow},
    {kEnv2AttackDest, PatchModule::env2, "env2/attack_p", kEnv2AttackRow},
    {kEnv2DecayDest, PatchModule::env2, "env2/decay_p", kEnv2DecayRow},
    {kEnv2SustainDest, PatchModule::env2, "env2/sustain_p", kEnv2SustainRow},
    {kEnv2ReleaseDest, PatchModule::env2, "env2/release_p", kEnv2ReleaseRow},
    {kEnv2LevelDest, PatchModule::env2, "env2/level_p", kEnv2LevelRow},
    {kOscNoiseDest, PatchModule::oscillator, "osc/noise_p", kOscNoiseRow},
    {kOscRatioDest, PatchModule::oscillator, "osc/ratio_p", kOscRatioRow},
    {kOscOffsetDest, PatchModule::oscillator, "osc/offset_p", kOscOffsetRow},
    {kOscIndexDest, PatchModule::oscillator, "osc/index_p", kOscIndexRow},
    {kOscTimbreDest, PatchModule::oscillator, "osc/timbre_p", kOscTimbreRow},
    {kOscPitchExpDest, PatchModule::oscillator, "osc/pitch_exp_p", kOscPitchRow},
    {kOscPitchLinDest, PatchModule::oscillator, "osc/pitch_lin_p", kOscPitchRow},
    {kOscWaveshapeDest, PatchModule::oscillator, "osc/waveshape_p", kOscWaveshapeRow},
    {kGateLevelDest, PatchModule::gate, "gate/level_p", kGateLevelRow},
    {kGateQDest, PatchModule::gate, "gate/q_p", kGateQRow},
    {kDelayInputDest, PatchModule::delay, "delay/input_p", kDelayInputRow},
    {kDelayPeakFreqDest, PatchModule::delay, "delay/peakfreq_p", kDelayPeakFreqRow},
    {kDelayDriveDest, PatchModule::delay, "delay/drive_p", kDelayDriveRow},
    {kDelayPeakResDest, PatchModule::delay, "delay/peakres_p", kDelayPeakResRow},
    {kDelayFeedbackDest, PatchModule::delay, "delay/feedback_p", kDelayFeedbackRow},
    {kDelayFrequencyDest, PatchModule::delay, "delay/frequency_p", kDelayFrequencyRow},
    {kFilterCutoffDest, PatchModule::filter, "filter/cutoff_p", kFilterCutoffRow},
    {kFilterCutoff2Dest, PatchModule::filter, "filter/cutoff2_p", kFilterCutoffRow},
    {kFilterMixDest, PatchModule::filter, "filter/mix_p", kFilterMixRow},
    {kFilterQDest, PatchModule::filter, "filter/q_p", kFilterQRow},
    {kFilterOutDest, PatchModule::filter, "filter/out_p", kFilterOutRow},
    {kOutReverbDest, PatchModule::output, "out/reverb_p", kOutReverbRow},
    {kOutReverbSizeDest, PatchModule::output, "out/reverb_size_p", kOutReverbSizeRow},
    {kOutPanXDest, PatchModule::output, "out/pan_x_p", kOutPanXRow},
    {kOutPanYDest, PatchModule::output, "out/pan_y_p", kOutPanYRow},
    {kOutGainDest, PatchModule::output, "out/gain_p", kOutGainRow},
});
static_assert(kPatchDestinations.size() == kNumPatcherDestinations);

namespace patchbay
{
// The row of a destination; destinationsHold() makes sure there is one.
constexpr const PatchDestinationRow& rowOf(PatchDestination destination)
{
  for (const PatchDestinationRow& row : kPatchDestinations)
    if (row.destination == destination) return row;
  return kPatchDestinations[0];
}

constexpr bool startsWith(std::string_view text, std::string_view prefix)
{
  return text.substr(0, prefix.size()) == prefix;
}

// Every source in its own row, in source order, its jack named after its
// module.
constexpr bool sourcesHold()
{
  for (std::size_t j = 0; j < kPatchSources.size(); ++j)
  {
    const PatchSourceRow& row = kPatchSources[j];
    const std::string_view prefix = row.module == PatchModule::input ? "inp" : modulePathPrefix(row.module);
    if (row.source != static_cast<int>(j) || !startsWith(row.jackName, prefix) ||
        std::string_view(row.jackName).substr(prefix.size(), 1) != "-")
      return false;
  }
  return true;
}

// Every destination once, modules in running order.
constexpr bool destinationsHold()
{
  for (std::size_t i = 0; i < kPatchDestinations.size(); ++i)
  {
    const PatchDestinationRow& row = kPatchDestinations[i];
    if (row.destination < 0 || row.destination >= kNumPatcherDestinations) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kPatchDestinations[j].destination == row.destination) return false;
    if (i > 0 && kPatchDestinations[i - 1].module > row.module) return false;
  }
  return true;
}

// What an amount path may add to the path of the row it modulates ("osc/pitch"
// has "osc/pitch_exp_p" and "osc/pitch_lin_p"); the assertion on
// amountPathsHold names them.
inline constexpr std::array<std::string_view, 4> kAmountSuffixes{"_p", "_exp_p", "_lin_p", "2_p"};

// Each amount path under its module, the path of the row it modulates and
// one of kAmountSuffixes.
constexpr bool amountPathsHold()
{
  for (const PatchDestinationRow& row : kPatchDestinations)
  {
    if (!row.amountPath) continue;
    const std::string_view path(row.amountPath);
    if (!startsWith(path, modulePathPrefix(row.module)) || path.substr(modulePathPrefix(row.module).size(), 1) != "/")
      return false;
    if (row.modulates < 0 || row.modulates >= static_cast<int>(kNumModulatableParams)) return false;
    const std::string_view modulated(kModulatableParams[static_cast<std::size_t>(row.modulates)].path);
    if (!startsWith(path, modulated)) return false;
    const std::string_view suffix = path.substr(modulated.size());
    bool known = false;
    for (const std::string_view allowed : kAmountSuffixes) known = known || suffix == allowed;
    if (!known) return false;
  }
  return true;
}

// The table of amount parameters row by row: each names the destination
// whose row has that amount path, and no destination has two.
constexpr bool amountParamsHold()
{
  std::size_t amounts = 0;
  for (const PatchDestinationRow& row : kPatchDestinations) amounts += row.amountPath ? 1 : 0;
  if (amounts != kPatcherAmountParams.size()) return false;
  for (std::size_t i = 0; i < kPatcherAmountParams.size(); ++i)
  {
    const PatcherAmountParam& param = kPatcherAmountParams[i];
    const PatchDestinationRow& row = rowOf(static_cast<PatchDestination>(param.destination));
    if (row.destination != param.destination || !row.amountPath ||
        std::string_view(row.amountPath) != std::string_view(param.path))
      return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kPatcherAmountParams[j].destination == param.destination) return false;
  }
  return true;
}

constexpr std::size_t amountDestinationCount(PatchModule module)
{
  std::size_t n = 0;
  for (const PatchDestinationRow& row : kPatchDestinations) n += row.module == module && row.amountPath ? 1 : 0;
  return n;
}

template <PatchModule M>
constexpr auto amountDestinations()
{
  std::array<PatchDestination, amountDestinationCount(M)> destinations{};
  std::size_t n = 0;
  for (const PatchDestinationRow& row : kPatchDestinations)
    if (row.module == M && row.amountPath) destinations[n++] = row.destination;
  return destinations;
}

// The lookups below run only while compiling: a destination they do not
// find stops the build.
consteval PatchDestination triggerOf(PatchModule module)
{
  for (const PatchDestinationRow& row : kPatchDestinations)
    if (row.module == module && !row.amountPath) return row.destination;
  throw "the module has no trigger input";
}

// The destination of a module whose amount is "<module>/<name>_p".
consteval PatchDestination destinationNamed(PatchModule module, std::string_view name)
{
  const std::size_t at = modulePathPrefix(module).size() + 1;
  for (const PatchDestinationRow& row : kPatchDestinations)
  {
    if (row.module != module || !row.amountPath) continue;
    const std::string_view path(row.amountPath);
    if (path.substr(at, name.size()) == name && path.substr(at + name.size()) == "_p") return row.destination;
  }
  throw "the module has no such amount";
}
}  // namespace patchbay

static_assert(patchbay::sourcesHold(), "each source in its row, in source order, its jack named \"<module>-...\"");
static_assert(patchbay::destinationsHold(), "each destination once, the modules in the order a voice runs them");
static_assert(patchbay::amountPathsHold(),
              "each amount path \"<module>/...\" is the path of the row it modulates followed by _p, _exp_p, _lin_p or "
              "2_p");
static_assert(patchbay::amountParamsHold(), "each amount parameter names the one destination with its path");

namespace patchbay
{
constexpr bool sourceIsVoiceRow(PatchSource source, bl::EventsToSignals::Voice::Row row)
{
  return static_cast<std::size_t>(source) == row;
}
}  // namespace patchbay

// The first seven sources are the core's voice rows of the same meaning.
static_assert(patchbay::sourceIsVoiceRow(kPitchSource, bl::EventsToSignals::Voice::kPitchRow) &&
              patchbay::sourceIsVoiceRow(kGateSource, bl::EventsToSignals::Voice::kGateRow) &&
              patchbay::sourceIsVoiceRow(kVoiceIndexSource, bl::EventsToSignals::Voice::kVoiceIndexRow) &&
              patchbay::sourceIsVoiceRow(kPressureSource, bl::EventsToSignals::Voice::kZRow) &&
              patchbay::sourceIsVoiceRow(kXSource, bl::EventsToSignals::Voice::kXRow) &&
              patchbay::sourceIsVoiceRow(kYSource, bl::EventsToSignals::Voice::kYRow) &&
              patchbay::sourceIsVoiceRow(kModSource, bl::EventsToSignals::Voice::kModRow));

// The destinations with an amount, module by module, in the order a voice
// forms them, together before the module that reads them. The trigger
// inputs are in none: their sources are added without an amount where their
// module runs.
inline constexpr auto kSeqPatcherDests = patchbay::amountDestinations<PatchModule::sequencer>();
inline constexpr auto kLFOPatcherDests = patchbay::amountDestinations<PatchModule::lfo>();
inline constexpr auto kEnv1PatcherDests = patchbay::amountDestinations<PatchModule::env1>();
inline constexpr auto kEnv2PatcherDests = patchbay::amountDestinations<PatchModule::env2>();
inline constexpr auto kOscPatcherDests = patchbay::amountDestinations<PatchModule::oscillator>();
inline constexpr auto kGatePatcherDests = patchbay::amountDestinations<PatchModule::gate>();
inline constexpr auto kDelayPatcherDests = patchbay::amountDestinations<PatchModule::delay>();
inline constexpr auto kFilterPatcherDests = patchbay::amountDestinations<PatchModule::filter>();
inline constexpr auto kOutputPatcherDests = patchbay::amountDestinations<PatchModule::output>();

// The destinations of the chain (oscillator, gate, delay, filter, output),
// formed together so that those joined to the same sources share one sum.
inline constexpr auto kChainPatcherDests = [] {
  std::array<PatchDestination, kOscPatcherDests.size() + kGatePatcherDests.size() + kDelayPatcherDests.size() +
                                   kFilterPatcherDests.size() + kOutputPatcherDests.size()>
      all{};
  std::size_t n = 0;
  for (PatchDestination d : kOscPatcherDests) all[n++] = d;
  for (PatchDestination d : kGatePatcherDests) all[n++] = d;
  for (PatchDestination d : kDelayPatcherDests) all[n++] = d;
  for (PatchDestination d : kFilterPatcherDests) all[n++] = d;
  for (PatchDestination d : kOutputPatcherDests) all[n++] = d;
  return all;
}();

// How one envelope is wired: its trigger destination, the modulatable rows of
// its times and levels, and the destinations that modulate them.
struct EnvJacks
{
  PatchDestination triggerDest;
  int delayIndex, repeatIndex, attackIndex, decayIndex, sustainIndex, releaseIndex;
  PatchDestination delayDest, repeatDest, attackDest, decayDest, sustainDest, releaseDest;
};

consteval EnvJacks envJacks(PatchModule envelope)
{
  using patchbay::destinationNamed;
  using patchbay::rowOf;
  const PatchDestination delay = destinationNamed(envelope, "delay"), repeat = destinationNamed(envelope, "repeat"),
                         attack = destinationNamed(envelope, "attack"), decay = destinationNamed(envelope, "decay"),
                         sustain = destinationNamed(envelope, "sustain"),
                         release = destinationNamed(envelope, "release");
  return {patchbay::triggerOf(envelope),
          rowOf(delay).modulates,
          rowOf(repeat).modulates,
          rowOf(attack).modulates,
          rowOf(decay).modulates,
          rowOf(sustain).modulates,
          rowOf(release).modulates,
          delay,
          repeat,
          attack,
          decay,
          sustain,
          release};
}
inline constexpr EnvJacks kEnv1Jacks = envJacks(PatchModule::env1);
inline constexpr EnvJacks kEnv2Jacks = envJacks(PatchModule::env2);
}  // namespace orvat
