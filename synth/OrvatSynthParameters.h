#pragma once

// The synth's parameter table: one description per parameter, and the two
// constant tables that say which parameters take part in modulation. The
// descriptions are built once per processor on the main thread; the constant
// tables are read-only and may be read from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "BLPath.h"
#include "BLTree.h"

namespace orvat
{
// One modulatable parameter. Each has its own LFO and MIDI-learn
// sub-parameters, a modulated value worked out every block, a meter signal
// and, unless scopeVoices is 0, a scope signal (the path followed by "scope")
// carrying one value pair for each of scopeVoices voices.
struct ModulatableParam
{
  // The row's position: the processor's slot for this parameter in every
  // per-parameter array.
  std::int32_t index;
  const char* path;
  const char* meterPath;
  std::int32_t scopeVoices;
};

// One patch-cord destination that scales what reaches it by an amount
// parameter. The destination number is the bit position in each 64-bit word
// of "patcher_matrix".
struct PatcherAmountParam
{
  std::int32_t destination;
  const char* path;
};

inline constexpr std::size_t kNumModulatableParams = 73;
inline constexpr std::size_t kNumPatcherAmountParams = 45;

// Patch cords join sources (module outputs, the words of "patcher_matrix")
// to destinations (module inputs, the bits of each word).
inline constexpr int kNumPatcherSources = 16;
inline constexpr int kNumPatcherDestinations = 48;
inline constexpr int kNumPatcherMatrixWords = 64;

// The order of the rows is the order in which the generated sub-parameters
// appear and in which the processor visits them; do not sort.
inline constexpr auto kModulatableParams = std::to_array<ModulatableParam>({
    // index, path, meter path, scope voices
    {0, "seq/value0", "seq/value0/meter", 0},
    {1, "seq/value1", "seq/value1/meter", 0},
    {2, "seq/value2", "seq/value2/meter", 0},
    {3, "seq/value3", "seq/value3/meter", 0},
    {4, "seq/value4", "seq/value4/meter", 0},
    {5, "seq/value5", "seq/value5/meter", 0},
    {6, "seq/value6", "seq/value6/meter", 0},
    {7, "seq/value7", "seq/value7/meter", 0},
    {8, "seq/value8", "seq/value8/meter", 0},
    {9, "seq/value9", "seq/value9/meter", 0},
    {10, "seq/value10", "seq/value10/meter", 0},
    {11, "seq/value11", "seq/value11/meter", 0},
    {12, "seq/value12", "seq/value12/meter", 0},
    {13, "seq/value13", "seq/value13/meter", 0},
    {14, "seq/value14", "seq/value14/meter", 0},
    {15, "seq/value15", "seq/value15/meter", 0},
    {16, "seq/rate", "seq/rate/meter", 8},
    {17, "seq/ratio", "seq/ratio/meter", 8},
    {18, "seq/steps", "seq/steps/meter", 8},
    {19, "seq/offset", "seq/offset/meter", 8},
    {20, "lfo/level", "lfo/level/meter", 8},
    {21, "lfo/freq", "lfo/freq/meter", 8},
    {22, "env1/attack", "env1/attack/meter", 8},
    {23, "env1/decay", "env1/decay/meter", 8},
    {24, "env1/sustain", "env1/sustain/meter", 8},
    {25, "env1/release", "env1/release/meter", 8},
    {26, "env1/level", "env1/level/meter", 8},
    {27, "env2/repeat", "env2/repeat/meter", 8},
    {28, "env2/delay", "env2/delay/meter", 8},
    {29, "env2/attack", "env2/attack/meter", 8},
    {30, "env2/decay", "env2/decay/meter", 8},
    {31, "env2/sustain", "env2/sustain/meter", 8},
    {32, "env2/release", "env2/release/meter", 8},
    {33, "env2/level", "env2/level/meter", 8},
    {34, "osc/noise", "osc/noise/meter", 8},
    {35, "osc/ratio", "osc/ratio/meter", 8},
    {36, "osc/offset", "osc/offset/meter", 8},
    {37, "osc/index", "osc/index/meter", 8},
    {38, "osc/timbre", "osc/timbre/meter", 8},
    {39, "osc/pitch", "osc/pitch/meter", 8},
    // Described by no parameter of its own: the linear pitch input has only
    // its modulation (LFO, learn, meter, scope).
    {40, "osc/pitch_lin", "osc/pitch_lin/meter", 8},
    {41, "osc/waveshape", "osc/waveshape/meter", 8},
    {42, "gate/level", "gate/level/meter", 8},
    {43, "gate/q", "gate/q/meter", 8},
    {44, "delay/input", "delay/input/meter", 8},
    {45, "delay/peakfreq", "delay/peakfreq/meter", 8},
    {46, "delay/drive", "delay/drive/meter", 8},
    {47, "delay/peakres", "delay/peakres/meter", 8},
    {48, "delay/feedback", "delay/feedback/meter", 8},
    {49, "delay/frequency", "delay/frequency/meter", 8},
    {50, "filter/mix", "filter/mix/meter", 8},
    {51, "filter/cutoff", "filter/cutoff/meter", 8},
    {52, "filter/q", "filter/q/meter", 8},
    {53, "out/reverb", "out/reverb/meter", 8},
    {54, "out/reverb_size", "out/reverb_size/meter", 8},
    {55, "out/pan_x", "out/pan_x/meter", 8},
    {56, "out/pan_y", "out/pan_y/meter", 8},
    {57, "out/gain", "out/gain/meter", 8},
    {58, "seq/pw", "seq/pw/meter", 1},
    {59, "seq/pulse_delay", "seq/pulse_delay/meter", 1},
    {60, "seq/value_delay", "seq/value_delay/meter", 1},
    {61, "seq/glide", "seq/glide/meter", 1},
    {62, "seq/accent", "seq/accent/meter", 1},
    {63, "seq/range", "seq/range/meter", 1},
    {64, "lfo/noise", "lfo/noise/meter", 1},
    {65, "env1/delay", "env1/delay/meter", 8},
    {66, "env1/repeat", "env1/repeat/meter", 8},
    {67, "gate/decay", "gate/decay/meter", 1},
    {68, "osc/carrier_out", "osc/carrier_out/meter", 1},
    {69, "osc/mod_out", "osc/mod_out/meter", 1},
    {70, "delay/wet_out", "delay/wet_out/meter", 1},
    {71, "delay/dry_out", "delay/dry_out/meter", 1},
    {72, "filter/out", "filter/out/meter", 8},
});
static_assert(kModulatableParams.size() == kNumModulatableParams);

// Names for the rows of kModulatableParams that the processor reads by
// position; rows 0 to 15 are "seq/value0" to "seq/value15".
enum ModRow : int
{
  kSeqRateRow = 16,
  kSeqRatioRow = 17,
  kSeqStepsRow = 18,
  kSeqOffsetRow = 19,
  kLFOLevelRow = 20,
  kLFOFreqRow = 21,
  kEnv1AttackRow = 22,
  kEnv1DecayRow = 23,
  kEnv1SustainRow = 24,
  kEnv1ReleaseRow = 25,
  kEnv1LevelRow = 26,
  kEnv2RepeatRow = 27,
  kEnv2DelayRow = 28,
  kEnv2AttackRow = 29,
  kEnv2DecayRow = 30,
  kEnv2SustainRow = 31,
  kEnv2ReleaseRow = 32,
  kEnv2LevelRow = 33,
  kOscNoiseRow = 34,
  kOscRatioRow = 35,
  kOscOffsetRow = 36,
  kOscIndexRow = 37,
  kOscTimbreRow = 38,
  kOscPitchRow = 39,
  kOscPitchLinRow = 40,
  kOscWaveshapeRow = 41,
  kGateLevelRow = 42,
  kGateQRow = 43,
  kDelayInputRow = 44,
  kDelayPeakFreqRow = 45,
  kDelayDriveRow = 46,
  kDelayPeakResRow = 47,
  kDelayFeedbackRow = 48,
  kDelayFrequencyRow = 49,
  kFilterMixRow = 50,
  kFilterCutoffRow = 51,
  kFilterQRow = 52,
  kOutReverbRow = 53,
  kOutReverbSizeRow = 54,
  kOutPanXRow = 55,
  kOutPanYRow = 56,
  kOutGainRow = 57,
  kSeqPWRow = 58,
  kSeqPulseDelayRow = 59,
  kSeqValueDelayRow = 60,
  kSeqGlideRow = 61,
  kSeqAccentRow = 62,
  kSeqRangeRow = 63,
  kLFONoiseRow = 64,
  kEnv1DelayRow = 65,
  kEnv1RepeatRow = 66,
  kGateDecayRow = 67,
  kOscCarrierOutRow = 68,
  kOscModOutRow = 69,
  kDelayWetOutRow = 70,
  kDelayDryOutRow = 71,
  kFilterOutRow = 72,
};

constexpr bool rowHasPath(ModRow row, std::string_view path)
{
  return std::string_view(kModulatableParams[static_cast<std::size_t>(row)].path) == path;
}
static_assert(rowHasPath(kSeqRateRow, "seq/rate") && rowHasPath(kLFOFreqRow, "lfo/freq") &&
              rowHasPath(kEnv1LevelRow, "env1/level") && rowHasPath(kEnv2RepeatRow, "env2/repeat") &&
              rowHasPath(kEnv2LevelRow, "env2/level") && rowHasPath(kOscPitchRow, "osc/pitch") &&
              rowHasPath(kOscWaveshapeRow, "osc/waveshape") && rowHasPath(kDelayFrequencyRow, "delay/frequency") &&
              rowHasPath(kFilterQRow, "filter/q") && rowHasPath(kOutGainRow, "out/gain") &&
              rowHasPath(kSeqRangeRow, "seq/range") && rowHasPath(kEnv1RepeatRow, "env1/repeat") &&
              rowHasPath(kDelayDryOutRow, "delay/dry_out") && rowHasPath(kFilterOutRow, "filter/out"));

// Destinations 0, 6 and 14 are the trigger inputs of the sequencer and the
// two envelopes and have no amount. The rows are not sorted by destination.
inline constexpr auto kPatcherAmountParams = std::to_array<PatcherAmountParam>({
    // destination, amount parameter
    {1, "seq/rate_p"},       {2, "seq/steps_p"},        {3, "seq/offset_p"},      {5, "lfo/freq_p"},
    {4, "lfo/level_p"},      {7, "env1/delay_p"},       {8, "env1/repeat_p"},     {9, "env1/attack_p"},
    {10, "env1/decay_p"},    {11, "env1/sustain_p"},    {12, "env1/release_p"},   {13, "env1/level_p"},
    {16, "env2/repeat_p"},   {15, "env2/delay_p"},      {17, "env2/attack_p"},    {18, "env2/decay_p"},
    {19, "env2/sustain_p"},  {20, "env2/release_p"},    {21, "env2/level_p"},     {22, "osc/noise_p"},
    {23, "osc/ratio_p"},     {24, "osc/offset_p"},      {25, "osc/index_p"},      {26, "osc/timbre_p"},
    {27, "osc/pitch_exp_p"}, {28, "osc/pitch_lin_p"},   {29, "osc/waveshape_p"},  {30, "gate/level_p"},
    {31, "gate/q_p"},        {39, "filter/cutoff_p"},   {38, "filter/mix_p"},     {40, "filter/q_p"},
    {46, "filter/out_p"},    {47, "filter/cutoff2_p"},  {32, "delay/input_p"},    {33, "delay/peakfreq_p"},
    {34, "delay/drive_p"},   {35, "delay/peakres_p"},   {36, "delay/feedback_p"}, {37, "delay/frequency_p"},
    {41, "out/reverb_p"},    {42, "out/reverb_size_p"}, {43, "out/pan_x_p"},      {44, "out/pan_y_p"},
    {45, "out/gain_p"},
});
static_assert(kPatcherAmountParams.size() == kNumPatcherAmountParams);

// Every synth parameter, one owned description each, in table order: the
// explicit entries, then the generated LFO and MIDI-learn sub-parameters of
// every modulatable row, the editor and system settings, and last a "lock"
// for every lockable parameter. Main thread only: registers the symbols of
// every path and key it uses.
std::vector<std::unique_ptr<bl::PropertyTree>> buildSynthParameters();

// The scope voices of the modulatable row whose path equals the given one
// (8, 1, or 0 for no scope signal); 0 when no row matches. Registers the
// rows' symbols on first use, so call it on the main thread.
int paramScopeVoices(const bl::Path& path);
}  // namespace orvat
