#pragma once

// What each voice stage reads, declared once at compile time: the modulated
// rows, the cord destinations and the sources. The engine's one verdict per
// stage and vector, on whether the rows the stage formed last are what
// forming them now would give, follows from the declaration; it decides both
// whether the stage forms its rows again and whether the voice lanes load
// them again. A build with ORVAT_CHECKED_READS (the CMake option of that
// name) notes every read of a row that the reading stage did not declare.
// How the shortcuts keep the reference's bits: docs/voice-fast-path.md.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "OrvatDelay.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatPatchBay.h"
#include "OrvatSynthParameters.h"

namespace orvat
{
// The stages of a voice after its set-up, in the order both walks take them,
// and the placement of its output, which ends each voice's vector.
enum VoiceStage : std::size_t
{
  kSequencerStage,
  kLFOStage,
  kEnvelope1Stage,
  kEnvelope2Stage,
  kCordsStage,
  kOscillatorStage,
  kGateStage,
  kDelayStage,
  kFilterStage,
  kPlacementStage,
  kStages
};
// The stages that run a module, in the walks' loop; the placement follows.
inline constexpr std::size_t kModuleStages = kPlacementStage;

// Rows of each kind, one bit each.
struct RowSet
{
  static_assert(kNumModulatableParams <= 128, "two words of modulated rows");

  std::array<std::uint64_t, 2> modulated{};  // by kModulatableParams index
  std::uint64_t destinations{0};             // by destinationBit
  std::uint32_t sources{0};                  // by PatchSource

  constexpr bool hasModulated(std::size_t index) const { return (modulated[index / 64] >> (index % 64) & 1u) != 0; }
  constexpr bool hasDestination(std::size_t destination) const { return (destinations >> destination & 1u) != 0; }
  constexpr bool hasSource(std::size_t source) const { return (sources >> source & 1u) != 0; }
  constexpr RowSet operator|(const RowSet& o) const
  {
    return {{modulated[0] | o.modulated[0], modulated[1] | o.modulated[1]},
            destinations | o.destinations,
            sources | o.sources};
  }
};

constexpr RowSet modulatedRows(std::initializer_list<int> indexes)
{
  RowSet rows;
  for (const int i : indexes)
    rows.modulated[static_cast<std::size_t>(i) / 64] |= std::uint64_t{1} << (static_cast<std::size_t>(i) % 64);
  return rows;
}

template <typename Destinations>
constexpr RowSet destinationRows(const Destinations& destinations)
{
  RowSet rows;
  for (const PatchDestination d : destinations) rows.destinations |= destinationBit(d);
  return rows;
}

constexpr RowSet destinationRows(std::initializer_list<PatchDestination> destinations)
{
  return destinationRows<std::initializer_list<PatchDestination>>(destinations);
}

constexpr RowSet sourceRows(std::initializer_list<PatchSource> sources)
{
  RowSet rows;
  for (const PatchSource s : sources) rows.sources |= 1u << s;
  return rows;
}

// What one stage reads besides its voice's own state and VoiceInputs (which
// the engine compares whole).
struct StageReads
{
  // What the rows the stage keeps from vector to vector are formed from:
  // its verdict covers them.
  RowSet forms;
  // What it reads besides in every vector, which nothing keeps: its audio,
  // its settings, its meters.
  RowSet everyVector;
  // Whether it forms the destinations it reads from the sources the cords
  // join to them: those sources are read as well.
  bool cords{false};
  // The host's beat phase and position; the changes of the step pitches.
  bool hostClock{false};
  bool stepPitchChanges{false};
  // The input rows of its module that it forms every vector from what runs
  // before it (its audio), one bit each; the rest are its kept rows.
  std::uint32_t everyVectorRows{0};

  // The declaration, written as its parts.
  constexpr StageReads alsoEveryVector(RowSet rows) const
  {
    StageReads r = *this;
    r.everyVector = rows;
    return r;
  }
  constexpr StageReads throughCords() const
  {
    StageReads r = *this;
    r.cords = true;
    return r;
  }
  constexpr StageReads withHostClockAndStepPitchChanges() const
  {
    StageReads r = *this;
    r.hostClock = true;
    r.stepPitchChanges = true;
    return r;
  }
  constexpr StageReads formingEveryVector(std::size_t moduleRow) const
  {
    StageReads r = *this;
    r.everyVectorRows |= 1u << moduleRow;
    return r;
  }
};

// A stage whose kept rows are formed from these.
constexpr StageReads formsFrom(RowSet rows)
{
  StageReads r;
  r.forms = rows;
  return r;
}

constexpr RowSet envelopeForms(const EnvJacks& jacks, int levelRow, PatchDestination levelDest)
{
  RowSet rows = modulatedRows({jacks.delayIndex, jacks.repeatIndex, jacks.attackIndex, jacks.decayIndex,
                               jacks.sustainIndex, jacks.releaseIndex, levelRow}) |
                destinationRows({jacks.triggerDest, jacks.delayDest, jacks.repeatDest, jacks.attackDest,
                                 jacks.decayDest, jacks.sustainDest, jacks.releaseDest, levelDest}) |
                sourceRows({kGateSource});  // the velocity
  return rows;
}

inline constexpr std::array<StageReads, kStages> kStageReads{{
    // kSequencerStage
    formsFrom(modulatedRows({kSeqRateRow, kSeqRatioRow, kSeqStepsRow, kSeqOffsetRow, kSeqPWRow, kSeqPulseDelayRow,
                             kSeqValueDelayRow, kSeqGlideRow, kSeqAccentRow}) |
              destinationRows(kSeqPatcherDests) | destinationRows({kSeqTriggerDest}))
        .throughCords()
        .withHostClockAndStepPitchChanges(),
    // kLFOStage
    formsFrom(modulatedRows({kLFOFreqRow, kLFOLevelRow, kLFONoiseRow}) | destinationRows(kLFOPatcherDests))
        .throughCords(),
    // kEnvelope1Stage
    formsFrom(envelopeForms(kEnv1Jacks, kEnv1LevelRow, kEnv1LevelDest)).throughCords(),
    // kEnvelope2Stage: "env2/xenv1" multiplies the first envelope in.
    formsFrom(envelopeForms(kEnv2Jacks, kEnv2LevelRow, kEnv2LevelDest))
        .throughCords()
        .alsoEveryVector(sourceRows({kEnv1Source})),
    // kCordsStage: every destination of the chain.
    formsFrom(destinationRows(kChainPatcherDests)).throughCords(),
    // kOscillatorStage: its rows, and what the wake test reads of the gate's,
    // the delay's and the filter's; the gate's decay, for its settings.
    formsFrom(modulatedRows({kOscNoiseRow, kOscRatioRow, kOscOffsetRow, kOscIndexRow, kOscTimbreRow, kOscPitchRow,
                             kOscWaveshapeRow, kGateLevelRow, kDelayFeedbackRow, kDelayDriveRow, kDelayPeakResRow,
                             kFilterQRow}) |
              destinationRows(kOscPatcherDests) |
              destinationRows({kGateLevelDest, kDelayFeedbackDest, kDelayDriveDest, kDelayPeakResDest, kFilterQDest}))
        .alsoEveryVector(modulatedRows({kGateDecayRow})),
    // kGateStage
    formsFrom(modulatedRows({kGateLevelRow, kGateQRow}) | destinationRows(kGatePatcherDests))
        .alsoEveryVector(modulatedRows({kOscCarrierOutRow, kOscModOutRow}))
        .formingEveryVector(OrvatGate::kAudioRow),
    // kDelayStage
    formsFrom(modulatedRows({kDelayFrequencyRow, kDelayFeedbackRow, kDelayDriveRow, kDelayPeakFreqRow, kDelayPeakResRow,
                             kDelayInputRow}) |
              destinationRows(kDelayPatcherDests))
        .formingEveryVector(OrvatDelay::kAudioRow),
    // kFilterStage: the second cutoff reaches it summed into the first.
    formsFrom(modulatedRows({kFilterCutoffRow, kFilterQRow, kFilterMixRow, kFilterOutRow}) |
              destinationRows({kFilterCutoffDest, kFilterQDest, kFilterMixDest, kFilterOutDest}))
        .alsoEveryVector(modulatedRows({kDelayWetOutRow, kDelayDryOutRow}))
        .formingEveryVector(OrvatFilter::kAudioRow),
    // kPlacementStage: the pans are its kept rows.
    formsFrom(modulatedRows({kOutPanXRow, kOutPanYRow}) | destinationRows({kOutPanXDest, kOutPanYDest}))
        .alsoEveryVector(modulatedRows({kOutReverbRow, kOutReverbSizeRow, kOutGainRow}) |
                         destinationRows({kOutReverbDest, kOutReverbSizeDest, kOutGainDest})),
}};

namespace stage_reads
{
// The stage that forms a destination from its cords; kStages for none.
constexpr std::size_t formerOf(std::size_t destination)
{
  for (std::size_t s = 0; s < kStages; ++s)
    if (kStageReads[s].cords && kStageReads[s].forms.hasDestination(destination)) return s;
  return kStages;
}

// Every destination a stage reads is formed by one stage that runs no later,
// and by one alone.
constexpr bool everyDestinationFormedOnceBeforeItIsRead()
{
  for (std::size_t d = 0; d < static_cast<std::size_t>(kNumPatcherDestinations); ++d)
  {
    std::size_t formers = 0;
    for (const StageReads& reads : kStageReads) formers += reads.cords && reads.forms.hasDestination(d) ? 1 : 0;
    if (formers > 1) return false;
    for (std::size_t s = 0; s < kStages; ++s)
    {
      const RowSet read = kStageReads[s].forms | kStageReads[s].everyVector;
      if (read.hasDestination(d) && formerOf(d) > s) return false;
    }
  }
  return true;
}

// Per stage, the other stages that form the destinations its kept rows are
// formed from, one bit each: its rows are kept only where theirs are.
constexpr std::array<std::uint32_t, kStages> formersOfStages()
{
  std::array<std::uint32_t, kStages> formers{};
  for (std::size_t s = 0; s < kStages; ++s)
    for (std::size_t d = 0; d < static_cast<std::size_t>(kNumPatcherDestinations); ++d)
      if (kStageReads[s].forms.hasDestination(d) && formerOf(d) != s) formers[s] |= 1u << formerOf(d);
  return formers;
}
}  // namespace stage_reads

static_assert(stage_reads::everyDestinationFormedOnceBeforeItIsRead(),
              "each destination a stage reads is formed by one stage that runs no later");
inline constexpr std::array<std::uint32_t, kStages> kFormersOfStage = stage_reads::formersOfStages();

// The destinations whose cords a stage reads, as a list.
template <std::size_t kStage>
inline constexpr auto kCordedDestinations = [] {
  constexpr StageReads kReads = kStageReads[kStage];
  std::array<std::size_t, kReads.cords ? std::popcount(kReads.forms.destinations) : 0> list{};
  std::size_t n = 0;
  for (std::size_t d = 0; d < static_cast<std::size_t>(kNumPatcherDestinations) && n < list.size(); ++d)
    if (kReads.forms.hasDestination(d)) list[n++] = d;
  return list;
}();

// The sources the stage's declaration reads with these cords (per
// destination, the sources joined to it): its own and those joined to the
// destinations it forms.
template <std::size_t kStage>
constexpr std::uint32_t sourcesRead(const std::array<std::uint32_t, kNumPatcherDestinations>& cordMasks)
{
  std::uint32_t sources = kStageReads[kStage].forms.sources;
  for (const std::size_t d : kCordedDestinations<kStage>) sources |= cordMasks[d];
  return sources;
}

// The checked build's notes on reads. A stage's step runs inside a
// ReadCheck, which names the stage and whether it forms its kept rows;
// every read of a modulated, destination, amount or source row, of the host
// clock or of the step pitches' changes asks it whether the stage declared
// the row. The first read it did not is kept for the tests to report. In
// other builds every member is empty and costs nothing. Audio thread; one
// reading stage per thread at a time.
class ReadCheck
{
 public:
  enum class Phase
  {
    forming,      // the rows its verdict covers
    everyVector,  // the rest of the stage
  };

#if ORVAT_CHECKED_READS
  // sources: the sources the stage's declaration reads in this vector (its
  // own and those its cords join).
  ReadCheck(VoiceStage stage, Phase phase, std::uint32_t sources);
  ~ReadCheck();
  ReadCheck(const ReadCheck&) = delete;
  ReadCheck& operator=(const ReadCheck&) = delete;

  static void modulated(int index);
  static void destination(std::size_t destination);
  static void source(std::size_t source);
  static void hostClock();
  static void stepPitchChanges();
  // The first undeclared read on this thread, or empty; and forgetting it.
  static std::string firstUndeclared();
  static void forget();

 private:
  // Keeps the first undeclared read: what it read.
  static void note(const std::string& what);

  const ReadCheck* outer_;
  VoiceStage stage_;
  Phase phase_;
  std::uint32_t sources_;
#else
  constexpr ReadCheck(VoiceStage, Phase, std::uint32_t) {}
  static void modulated(int) {}
  static void destination(std::size_t) {}
  static void source(std::size_t) {}
  static void hostClock() {}
  static void stepPitchChanges() {}
  static std::string firstUndeclared()
  {
    return {};
  }
  static void forget() {}
#endif
};

enum class RowKind
{
  source,
  destination
};

// A voice's source or destination rows: every read goes through row(),
// which the checked build checks against the reading stage's declaration;
// writes through write().
template <RowKind kKind, std::size_t kRows>
class VoiceRowBlock
{
 public:
  static constexpr std::size_t kRowCount = kRows;

  const float* row(std::size_t r) const
  {
    if constexpr (kKind == RowKind::source)
      ReadCheck::source(r);
    else
      ReadCheck::destination(r);
    return rows_.row(r);
  }
  float* write(std::size_t r) { return rows_.row(r); }

 private:
  bl::SignalBlockArrayBase<float, kRows> rows_;
};

using SourceRows = VoiceRowBlock<RowKind::source, kNumPatcherSources>;
using DestinationRows = VoiceRowBlock<RowKind::destination, kNumPatcherDestinations>;
}  // namespace orvat
