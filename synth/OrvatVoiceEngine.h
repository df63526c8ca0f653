#pragma once

// The voices of OrvatSynth: the engine that owns them and walks them through
// each vector (what their stages read from the processor is in
// OrvatVoiceInputs.h). How the
// fast path keeps the reference's bits: docs/voice-fast-path.md.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "BLAudioContext.h"
#include "BLDSPVectors.h"
#include "BLEventsToSignals.h"
#include "OrvatStageReads.h"
#include "OrvatSynthParameters.h"
#include "OrvatSynthVoice.h"
#include "OrvatVectorShortcuts.h"
#include "OrvatVoiceInputs.h"
#include "OrvatVoiceLanes.h"

namespace orvat
{
// What the voices leave for the block's end: the reverb's input, and the
// sums whose means set the reverb's size and the output gain's cord.
struct VoiceSums
{
  bl::DSPVector reverbInput;
  float reverbSizeSum{0.0f};
  std::int32_t reverbSizeCount{0};
  bl::DSPVector gainPatchSum;
  std::int32_t gainPatchCount{0};
  // Whether a voice added its signal to the outputs; until one does, they
  // hold +0 throughout.
  bool sounded{false};
};

// The eight voices, the voice lanes they run in, and both walks through a
// vector: voice by voice (runVoice, the reference) and stage by stage for
// every voice at once (runVoicesInLanes), with the same bits. Audio thread,
// apart from construction and setSampleRate (main thread, no block running).
//
// Nothing outside the stages writes a voice's modules except through
// clearVoice, reset, setSampleRate and takeBackAll; each advances a change
// count, and what a shortcut kept from the last vector is valid only while
// the count has not moved.
class VoiceEngine
{
 public:
  static constexpr int kMaxVoices = 8;

  // The voices of one call of the lanes, lane v for voice v; null for a
  // voice whose module does not run.
  using LaneVoices = std::array<VoiceDSP*, VoiceLanes::kLanes>;
  // One stage (VoiceStage; its reads are declared in kStageReads): form
  // forms the rows its verdict covers, unless the verdict keeps them;
  // prepare forms the rest, every vector; the module runs, for one voice or
  // in the lanes (which load again only the input rows that keptRows does
  // not name), when runs says so; finish reads its outputs. The cords stage
  // only forms. runOne first takes the module's state back from the lanes,
  // when given.
  struct VoiceStageSteps
  {
    void (VoiceEngine::*form)(VoiceDSP&);
    void (VoiceEngine::*prepare)(VoiceDSP&);
    bool (*runs)(const VoiceDSP&);
    void (*runOne)(VoiceLanes*, VoiceDSP&);
    void (*runLanes)(VoiceLanes&, const LaneVoices&, std::uint32_t keptRows);
    void (VoiceEngine::*finish)(VoiceDSP&);
  };

  static const std::array<VoiceStageSteps, kModuleStages> kVoiceStageSteps;
  // A member function called with everything it calls built into one body
  // for AVX2. Only on processors that have it.
  template <auto kStep, typename... Args>
  void inAVX2(Args&&... args);

  // A voice's modules, one bit each, as clearVoice names them.
  // kSequencerClock: the sequencer's place on the host clock as well.
  enum VoiceModules : unsigned
  {
    kSequencerModule = 1,
    kLFOModule = 2,
    kEnvelopeModules = 4,
    kOscillatorModule = 8,
    kGateModule = 16,
    kDelayModule = 32,
    kFilterModule = 64,
    kEveryModule = 127,
    kSequencerClock = 128
  };

  // inputs and rows must outlive the engine.
  VoiceEngine(const VoiceInputs& inputs, const VoiceRows& rows);

  // ---- The ways into voice state

  // Main thread, no block running: every module at the new rate, every
  // module cleared, every voice asleep until something wakes it.
  void setSampleRate(float rate);
  // Takes the voice back from the lanes, clears the modules named and ends
  // any fade; wake also wakes the voice.
  void clearVoice(int voice, unsigned modules, bool wake);
  // A host's reset: every module of every voice cleared, every voice asleep
  // until something wakes it.
  void reset();
  // Every voice's modules back from the lanes, for whoever reads them.
  void takeBackAll();
  // Runs the voices in these lanes from now on; null runs each voice on its
  // own (the reference path). Takes every voice back from the old lanes.
  void useLanes(std::unique_ptr<VoiceLanes> newLanes);
  const VoiceLanes* lanes() const { return lanes_.get(); }

  // ---- One vector

  // Before the voices: the shortcuts' verdict on what moved since the last
  // vector, and empty sums.
  void beginVector();
  // Every active voice: in the lanes when there are lanes, else voice by
  // voice (the reference), with the same bits. Returns the number of voices
  // in use.
  int runVoices(bl::SignalBlockDynamic& outputs, bl::AudioContext& context);
  // One voice, set-up to placement: the reference.
  void runVoice(int voiceNumber, const bl::EventsToSignals::Voice& controls, bl::SignalBlockDynamic& outputs,
                const bl::AudioContext& context);

  const VoiceSums& sums() const { return sums_; }

  // The voices as the last vector left them, for reading: a module the lanes
  // hold is out of date until takeBackAll.
  const std::array<VoiceDSP, kMaxVoices>& voices() const { return voices_; }

  // Off, every stage forms and runs everything, with the same bits: the
  // reference that the differential test compares the shortcuts with.
  void setSkipUnchanged(bool skip);
  bool skipsUnchanged() const { return skipUnchanged_; }
  // How long a loud write into a delay's ring keeps its voice awake:
  // setSampleRate makes it the ring's length in vectors and one more; a
  // shorter one lets a test reach sleep sooner.
  void setRingVectors(std::int32_t vectors) { ringVectors_ = vectors; }
  std::int32_t ringVectors() const { return ringVectors_; }

 private:
  // Every active voice in the lanes: the same bits as runVoice for each.
  // Returns the number of voices in use.
  int runVoicesInLanes(bl::SignalBlockDynamic& outputs, bl::AudioContext& context);
  // The parts of runVoice: the set-up, one stage, the placement with the sums
  // and the quiet test.
  void beginVoice(VoiceDSP& voice, const bl::EventsToSignals::Voice& controls, const bl::AudioContext& context);
  void runStage(VoiceDSP& voice, VoiceStage stage);
  void placeVoice(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs);

  // The same steps with form, prepare and finish built for AVX2, which the
  // lanes take when they run AVX2.
  static const std::array<VoiceStageSteps, kModuleStages> kVoiceStageStepsAVX2;
  void placeVoiceInAVX2(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs);
  void beginVoiceInAVX2(VoiceDSP& voice, const bl::EventsToSignals::Voice& controls, const bl::AudioContext& context);
  // The gate, the delay and the filter of the running voices in one call of
  // the lanes, which load again only the rows that kept (by stage) does not
  // name; of one voice in one loop on its own modules, taken back from the
  // lanes.
  static void runChainInLanes(VoiceLanes& lanes, const LaneVoices& running, const float* wet, const float* dry,
                              const std::array<std::uint32_t, 3>& kept);
  static void runChainAlone(VoiceLanes& lanes, VoiceDSP& voice, const float* wet, const float* dry);

  // The named steps of runVoicesInLanes, over the walk through one vector:
  // every voice's set-up (or its dormant vector); one stage's preparation
  // over all voices, which answers how many voices run its module (each in
  // its lane of running), the last stage's finish with it; the gate, the
  // delay and the filter in one loop, in the lanes (inLanes) or each voice on
  // its own modules; every voice's placement and sums.
  struct LanesWalk;
  void setUpVoicesInLanes(LanesWalk& walk, bl::AudioContext& context, int voiceCount, bool avx2);
  int prepareStageInLanes(LanesWalk& walk, std::size_t stage, LaneVoices& running);
  void runChainStagesInLanes(LanesWalk& walk, const LaneVoices& running, bool inLanes);
  void placeVoicesInLanes(LanesWalk& walk, bl::SignalBlockDynamic& outputs, int voiceCount, bool avx2);

  // The verdicts, as both walks take them: of a source stage at its turn,
  // of the chain's stages and the placement together at the cords stage,
  // once every source has run.
  void decide(VoiceDSP& voice, VoiceStage stage);
  template <VoiceStage... kStage>
  void noteVerdicts(VoiceDSP& voice);
  // A stage's rows: formed unless its verdict keeps them, then the rest of
  // its preparation; and its finish. Each reads as its stage declares.
  void formAndPrepare(VoiceDSP& voice, VoiceStage stage, const VoiceStageSteps& steps);
  void finishStage(VoiceDSP& voice, VoiceStage stage, const VoiceStageSteps& steps);

  void takeBack(VoiceDSP& voice);
  void clearVoice(VoiceDSP& voice, unsigned modules, bool wake);
  // A voice whose modules were all cleared sleeps.
  static void sleepCleared(VoiceDSP& voice);
  // An LFO heard again: its phase moved on by the samples it did not run at
  // its present frequency, its noise restarted from its seeds.
  void catchUpLFO(VoiceDSP& voice);
  // Where the converter ended a voice's sound (a choke, All Sound Off, All
  // Notes Off), before its modules run.
  void beginVoiceEnding(VoiceDSP& voice, const bl::EventsToSignals::Voice& controls);
  // The pitch source of the voice's controls read at sample at. Inline: every
  // dormant voice's check asks for it at every vector.
  float pitchSource(const VoiceDSP& voice, const bl::EventsToSignals::Voice& controls, std::size_t at) const
  {
    using Controls = bl::EventsToSignals::Voice;
    const float pitch = controls.outputs.row(Controls::kPitchRow)[at];
    const float bend = controls.outputs.row(Controls::kBendRow)[at];
    const float note = in_.bendInSemitones ? pitch - bend : pitch;
    const float bendOctaves = in_.bendInSemitones ? bend / 12.0f : 0.0f;
    const float offset = voice.hasSounded ? tunedOffset(note, controls.channel) : 0.0f;
    return masterTuneOctaves_ + bendOctaves + offset;
  }
  // The row of the x (or y) source: the voice's own in MPE, else a
  // controller's.
  const float* controllerRow(const bl::EventsToSignals::Voice& controls, const bl::AudioContext& context, bool y) const;
  // The controller of the x (or y) source outside MPE.
  int xyController(bool y) const { return std::min(in_.modController + (y ? 2 : 1), 128); }

  // The converter's counts of the x and y controllers (outside MPE; 0 in
  // MPE, where each voice has its own rows), the same for every voice.
  EngineShortcuts::ControlCounts controllerCounts(const bl::AudioContext& context) const;
  // Whether a dormant voice (by number) may skip the whole vector, given the
  // controllers' counts; asked of every voice the lanes set up, at every
  // vector.
  bool staysDormant(int number, const bl::EventsToSignals::Voice& controls, EngineShortcuts::ControlCounts counts);

  // The stages (OrvatVoiceSources.cpp, OrvatVoiceChain.cpp): each forms its
  // module's inputs from the voice's rows and the vector's inputs, and reads
  // its outputs.
  template <std::size_t N>
  void sumDestinations(VoiceDSP& voice, const std::array<PatchDestination, N>& destinations);
  void sumTrigger(const VoiceDSP& voice, PatchDestination destination, float* out) const;
  void formSequencer(VoiceDSP& voice);
  void finishSequencer(VoiceDSP& voice);
  void formLFO(VoiceDSP& voice);
  void finishLFO(VoiceDSP& voice);
  // The envelopes' stages share two templates; the table takes the four
  // functions, whose addresses are constants.
  void formEnvelope1(VoiceDSP& voice);
  void finishEnvelope1(VoiceDSP& voice);
  void formEnvelope2(VoiceDSP& voice);
  void finishEnvelope2(VoiceDSP& voice);
  template <bool kSecond>
  void formEnvelopeStage(VoiceDSP& voice);
  template <bool kSecond>
  void finishEnvelopeStage(VoiceDSP& voice);
  void formEnvelopeRows(VoiceDSP& voice, OrvatEnvelope::Inputs& in, const EnvJacks& jacks);
  void meterEnvelope(VoiceDSP& voice, const OrvatEnvelope::Inputs& in, const EnvJacks& jacks);
  // The cords of the oscillator, gate, delay, filter and output.
  void formCords(VoiceDSP& voice);
  // The oscillator's rows and what the wake test reads of the chain's.
  void formOscillator(VoiceDSP& voice);
  // The gate's settings and the wake test.
  void prepareOscillator(VoiceDSP& voice);
  // Whether the oscillator runs in this vector: heard again, it restarts
  // where the time it did not run puts it; unheard, it rests.
  // A restart's blocks to run again are noted (restarting_) as each voice
  // prepares its oscillator, and run once every voice has: block by block in
  // the lanes while more than twice `alone` voices run one (the lanes cost
  // about as much as two voices alone), else each voice on its own. Answers
  // whether the lanes ran any, which leaves them without the oscillator's
  // rows of the last vector.
  void hearOscillator(VoiceDSP& voice, bool heard);
  bool runRestarts(int alone);
  // The gate's mode and decay; its setters run only when one changes.
  void setGate(VoiceDSP& voice);
  // A sleeping voice wakes: its delay takes up its dither where running on
  // would have.
  void wake(VoiceDSP& voice);
  void finishOscillator(VoiceDSP& voice);
  void formGate(VoiceDSP& voice);
  void prepareGate(VoiceDSP& voice);
  void finishGate(VoiceDSP& voice);
  void formDelay(VoiceDSP& voice);
  void prepareDelay(VoiceDSP& voice);
  void finishDelay(VoiceDSP& voice);
  void formFilter(VoiceDSP& voice);
  void prepareFilter(VoiceDSP& voice);
  void finishFilter(VoiceDSP& voice);
  // The placement (OrvatVoicePlacement.cpp): the pans, formed unless kept.
  bool formPans(VoiceDSP& voice, int voiceNumber, float* x, float* y);
  // A skipped chain's part of the vector: its share of the block's sums.
  void restVoiceOutput(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs);
  void addVoiceSums(const VoiceDSP& voice);
  void clearSums();
  float tunedOffset(float note, int channel) const;
  void meter(VoiceDSP& voice, int index, const float* row) const;
  void meterScaled(VoiceDSP& voice, int index, const float* row, float scale) const;
  // A quantity that is the same in every sample.
  void meterValue(VoiceDSP& voice, int index, float value) const;

  const bl::DSPVector& modulatedRow(int index) const { return rows_.modulatedRow(index); }
  float modulatedEnd(int index) const { return rows_.modulatedEnd(index); }

  const VoiceInputs& in_;
  const VoiceRows& rows_;
  std::array<VoiceDSP, kMaxVoices> voices_;
  bool skipUnchanged_{true};
  std::int32_t ringVectors_{0};
  // The voice lanes the voices run in, the fastest build the processor has;
  // null runs every voice on its own. Declared after voices, so that it is
  // destroyed first (the lanes put back the state they hold).
  std::unique_ptr<VoiceLanes> lanes_{VoiceLanes::make()};
  VoiceSums sums_;
  // Whether sums_ holds only what dormant voices added in the last vector
  // (the lanes' walk ran no voice), and whether this vector keeps it, its
  // inputs unchanged: the walk clears it once a voice runs.
  bool sumsOfDormantVoices_{false};
  bool sumsKept_{false};
  // What a choke fade takes off the gain per sample: 3 ms from 1 to 0.
  float chokeFadeStep_{1.0f / 132.0f};

  // What the shortcuts keep of the last vector besides each voice's own.
  EngineShortcuts shortcuts_;
  // Whether a cord or the editor reads the voices' LFOs in this vector.
  bool lfoHeard_{true};
  // The voices' restarts of this vector, by voice number.
  std::array<OrvatOscillator::Restart, kMaxVoices> restarts_;
  std::array<bool, kMaxVoices> restarting_{};
  // The master tune in octaves from 440 Hz, and the tune it was worked out
  // for: every voice's pitch source, and every dormant voice's check, adds
  // it.
  float masterTuneOctaves_{0.0f};
  float masterTuneOf_{440.0f};
  // Set while the lanes' walk prepares the delay and the filter of a chain
  // that runs in one loop, which reads neither's audio row: those rows are
  // not formed then.
  bool chainInOneLoop_{false};
  // Scratch of sumDestinations: the sum of the sources joined to the
  // destination at the same position of the table being formed.
  bl::SignalBlockArrayBase<float, kNumPatcherDestinations> cordSums_;
};

}  // namespace orvat
