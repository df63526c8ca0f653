#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BLAudioContext.h"
#include "BLDSPFilters.h"
#include "BLDSPGlide.h"
#include "BLDSPScale.h"
#include "BLDSPVectors.h"
#include "BLEventsToSignals.h"
#include "BLMTSClient.h"
#include "BLMessage.h"
#include "BLParamUtils.h"
#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLSynth.h"
#include "BLTimer.h"
#include "BLTripleBuffer.h"
#include "KTUndoUtils.h"
#include "MTSLibrary.h"
#include "OrvatDelay.h"
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatLFO.h"
#include "OrvatOscillator.h"
#include "OrvatParamExchange.h"
#include "OrvatPatchBay.h"
#include "OrvatReverb.h"
#include "OrvatSequencer.h"
#include "OrvatSynthParameters.h"
#include "OrvatSynthSupport.h"
#include "OrvatSynthVoice.h"
#include "OrvatVoiceLanes.h"

namespace orvat
{
// The synth engine: up to eight voices of the modular voice (sequencer, LFO,
// two envelopes, patch cords, oscillator, low-pass gate, waveguide/delay,
// filter, placement in four speakers) and a shared reverb, rendered into four
// output rows ("Front" left and right, "Rear" left and right) one 64-frame
// vector at a time. Also an actor, whose queued messages are handled on the
// main thread.
//
// Threads. Two threads use the processor, and each owns its own copy of the
// parameters:
// - The main thread owns `params` (the store of bl::SignalProcessor), which
//   the editor, presets, undo and the host's state see, and undoState. The
//   message handler (the actor's drain), midiProgramTimer and the host's
//   main-thread calls (state, learn) must all run on that one thread: the
//   timer service has to be ticked there. After writing it, by
//   any means, it calls commitParameterChanges(); before reading it for
//   something that must include the host's latest automation (a state save),
//   it calls takeAudioThreadChanges(). setParameter and setParameters do both.
//   Scales reach the audio thread through setTuning (updateScaleFromFileParam
//   reads "scale_file" and calls it).
// - The audio thread owns `audioParams`, every member the block and the
//   voices use, and the voices. It takes the main thread's newest values at
//   the start of every block, as a whole, so a patch changes in one vector.
//   Host parameter values that arrive with a block are applied there with
//   applyHostParameterValue, MIDI messages with handleMIDIMessage (learned
//   controllers at once, program changes noted for the main thread); values
//   reach `params` at the main thread's next takeAudioThreadChanges.
// - Requests cross as atomics: clearVoicesRequested and rebuildMIDIMappings
//   (main to audio), pendingMIDIProgram and learnedController (audio to
//   main).
// - The audio thread never calls sendToView (the main thread may be
//   installing it): what it has for the editor waits in an atomic flag that
//   forwardAudioThreadNotices, every 20 ms on midiProgramTimer, sends on.
// - Construction, setSampleRate and destruction run on the main thread while
//   no block runs.
// Nothing on the audio thread allocates, frees, locks, waits or registers a
// symbol.
class OrvatSynth : public bl::Synth
{
 public:
  static constexpr int kMaxVoices = 8;
  static constexpr std::array<const char*, 2> kOutputPortNames{"Front", "Rear"};
  // The frames of a published signal that the editor's longest reader keeps:
  // a parameter's scope trace shows its newest 128 frames, the output scope
  // 256; every other display shows only the newest value. A signal stops
  // writing once it has written the same bits for that many frames.
  static constexpr int kScopeFramesShown = 128;
  static constexpr int kOutputScopeFramesShown = 256;
  // -80 dB: the output scope draws anything quieter on its zero line at every
  // size the editor takes, so the delays' dither under silence is silence.
  static constexpr float kOutputScopeSilence = 1.0e-4f;

  using AmountRamp = orvat::AmountRamp;
  using OnePole = bl::OnePole<>;
  using VoiceDSP = orvat::VoiceDSP;

  // mtsLibrary: the MTS-ESP library to register with; it must outlive the
  // processor.
  explicit OrvatSynth(const mtsesp::Library& mtsLibrary = mtsesp::Library::system());
  ~OrvatSynth() override;

  // The scope voices of the modulatable row with this path, 0 for none.
  static int paramScopeVoices(const bl::Path& path);

  // ---- Main thread

  void setSampleRate(double rate) override;
  // Vectors after which the modulated values and cord amounts, which glide up
  // from 0 after construction, stand at their values at this sample rate.
  int startUpVectors() const { return controlRampVectors + 2 * modRampVectors; }

  // Sets one real value in `params` and hands it to the audio thread.
  void setParameter(const bl::Path& path, const bl::Value& realValue);
  // Sets every value of the tree in `params` and hands them over together:
  // the audio thread starts using all of them in the same vector.
  void setParameters(const bl::Tree<bl::Value>& realValues);
  // Hands `params`, as it now is, to the audio thread.
  void commitParameterChanges();
  // Sets the audio thread's changes (host automation, learned controllers) in
  // `params`; changed(path) is called for each. Answers whether there was any.
  template <typename Changed>
  bool takeAudioThreadChanges(Changed&& changed)
  {
    return exchange_->takeAudioChanges(std::forward<Changed>(changed));
  }
  bool takeAudioThreadChanges()
  {
    return takeAudioThreadChanges([](const bl::Path&) {});
  }
  // takeAudioThreadChanges that also keeps the undo history's record of each
  // changed patch parameter and sends each change to the editor: what the
  // host's main-thread calls use before they read `params`, and what the
  // editor's frames call to follow host automation.
  void takeInAudioThreadChanges();
  // The index under which applyHostParameterValue knows a parameter whose
  // value is a number; -1 for any other path.
  int parameterIndex(const bl::Path& path) const { return exchange_->indexOf(path); }

  // Hands a tuning to the audio thread, which uses it from its next block.
  void setTuning(const bl::Scale& scale);
  // Reads the scale file that "scale_file" names in the user's scales folder,
  // with the keyboard map of the same name beside it, and hands it over; the
  // 12-tone default when the file is missing or does not parse.
  void updateScaleFromFileParam();

  // MIDI learn: while a learn is under way every control change is offered
  // to the editor through learnedController.
  void startLearn(const bl::Path& path);
  void stopLearn();

  // The scale name the MTS-ESP source reported at the audio thread's latest
  // poll; empty without a source. mtsSourceConnected: whether that poll
  // found a source. The one reader of mtsScaleNameHandOver.
  std::string mtsScaleName();
  bool mtsSourceConnected();

  // The editor's messages, from the actor's queue: "set_param" followed by
  // a parameter path (recorded for undo; "current_patch" loads the preset it
  // names, "scale_file" the scale) and "do" followed by a verb. Every reply
  // goes through sendToView with the flag kMsgFromController; see
  // OrvatSynthMainThread.cpp for the verbs and their replies.
  void onMessage(bl::Message message) override;

  // Presets. A preset name is relative to the presets folder, "/" between
  // its elements. Loading replaces the unlocked patch parameters as one undo
  // step (with the save mark when saveMark is set) and makes the name
  // current; a file that is missing, unreadable or does not decode changes
  // nothing and answers false.
  bool loadPatch(const std::string& name, bool saveMark);
  bool loadPatchData(const std::string& name, const std::vector<std::uint8_t>& bytes, bool saveMark);
  // Reads preset data in any accepted form: a JSON value tree, first-
  // generation JSON or XML, the patch binary or its base64 text, after
  // leading white space. values is replaced only when something decoded.
  bool decodePatch(const std::vector<std::uint8_t>& data, bl::Tree<bl::Value>& values) const;
  // Sets the values of unlocked "processor_state" parameters whose type fits
  // the parameter (finite numbers, texts, a whole cord matrix); every other
  // value is dropped. Then fixes retired values.
  void applyPatchValues(const bl::Tree<bl::Value>& values);
  // "lfo/shape" 4 was the noise shape: it becomes "lfo/noise" 1 and shape 0.
  void fixLegacyParams();
  // Writes the patch under the name and, only when the file was written,
  // makes the name current and marks the undo history's save point. False,
  // with "do/save_failed" sent, when the name is unsafe or the write failed.
  bool saveToPath(const std::string& name);
  // "do/update_collection" "presets": the editor rescans its presets.
  void updateHostCollection();
  // "do/update_host_params": the plug-in glue has the host rescan values.
  void requestHostRescan();
  // The groups of the host's parameter list in the order the host shows them;
  // parameters of other groups follow.
  static const std::vector<std::string>& hostGroupOrder();

  // Host state. getStateValues: the persistent values, with the host's
  // latest automation. restoreState sets the persistent values of the tree
  // whose type fits their parameter, then onStateRestored. onStateRestored,
  // after the glue has set restored values in `params`: hands them to the
  // audio thread, reloads the scale, clears the voices, starts a new undo
  // history and sends it to the editor. No preset file is read.
  bl::Tree<bl::Value> getStateValues();
  void restoreState(const bl::Tree<bl::Value>& values);
  void onStateRestored();

  // The GUI defaults file ("orvat-defaults.json" in the maker's "Defaults"
  // folder), shared by every instance: read once by the constructor, written
  // on the editor's request. saveGUIDefaults answers whether the file was
  // written; a failed write leaves the old file as it was.
  void loadGUIDefaults();
  bool saveGUIDefaults();
  void applyGUIDefaults(const bl::Tree<bl::Value>& values);

  // MIDI programs: program n loads preset n (from 0, in collation order) of
  // the "MIDI Programs" folder of the presets folder. The timer takes the
  // program the audio thread left, so of several within 20 ms only the last
  // is loaded; a program past the last preset does nothing.
  void servicePendingMIDIProgram();
  void loadMIDIProgram(int program);

  // Sends the editor what the audio thread has left for it: the MTS-ESP
  // notice ("do/update_mts_popup"). Dropped when no editor has been made.
  void forwardAudioThreadNotices();

  // ---- Audio thread

  // A host's reset: every voice, sequencer and the reverb fall silent at once,
  // so no tail of what played before the reset sounds after it.
  void onHostReset() override;

  void processBlock(const bl::SignalBlockDynamic& inputs, bl::SignalBlockDynamic& outputs,
                    bl::AudioContext* context) override;
  void processVoice(int voiceNumber, const bl::EventsToSignals::Voice& voice, const bl::SignalBlockDynamic& inputs,
                    bl::SignalBlockDynamic& outputs, bl::AudioContext* context) override;
  bool isVoiceActive(int voiceNumber, const bl::EventsToSignals::Voice& voice) override;

  // A host parameter value, in the parameter's own units, for the index of
  // parameterIndex; NaN is refused. Used from the next block on.
  void applyHostParameterValue(int index, float realValue);

  // A MIDI control change: sets every "learn/input" that follows the
  // controller (MIDI channel 0 to 15, controller 0 to 127, value 0 to 1).
  void handleMIDICC(int channel, int controller, float value);

  // One MIDI 1.0 message from the host, before the events are converted: a
  // program change is left in pendingMIDIProgram for the main thread (the
  // latest wins), a control change goes to handleMIDICC; others are left
  // alone. Data bytes are read as 7 bits.
  void handleMIDIMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

  // The audio context's note-on filter (synth is the processor): true drops
  // the note.
  static bool noteOnFilter(void* synth, const bl::Event& event);

  // Refreshes the MTS-ESP state and, when the connection or the scale name
  // changed, leaves a notice for the editor (mtsNoticePending).
  void pollMTS();

  // Reads every row's "learn/source" into the learn keys.
  void buildMIDIMappingsFromState();

  // The stages of one block, in the order processBlock runs them. Public so
  // that the voices can also be run a stage at a time for all voices (the
  // lanes) or timed one by one; the per-voice order here is the reference.
  // Steps before the voices: requests, hand-overs, converter settings,
  // modulated rows, cord amounts and step data.
  void beginBlock(bl::AudioContext& context, bl::SignalBlockDynamic& outputs);
  // Before the converter writes a vector's notes: the requests, the newest
  // values and from them the voice count and the protocol, so that a change
  // of either takes effect before the notes of its vector. The glue calls it
  // every vector; beginBlock does it too, later, when nothing did.
  void beginVectorNotes(bl::AudioContext& context);

  // The stages of a voice after its set-up, in the order that both the
  // per-voice path and the lanes walk them.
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
    kVoiceStages
  };
  // The voices of one call of the lanes, lane v for voice v; null for a voice
  // whose module does not run.
  using LaneVoices = std::array<VoiceDSP*, VoiceLanes::kLanes>;
  // One stage: prepare forms the module's inputs; the module runs, for one
  // voice or in the lanes, when runs says so; finish reads its outputs. The
  // cords stage only prepares.
  // runOne first takes the module's state back from the lanes, when given.
  struct VoiceStageSteps
  {
    void (OrvatSynth::*prepare)(VoiceDSP&);
    bool (*runs)(const VoiceDSP&);
    void (*runOne)(VoiceLanes*, VoiceDSP&);
    void (*runLanes)(VoiceLanes&, const LaneVoices&);
    void (OrvatSynth::*finish)(VoiceDSP&);
  };
  static const std::array<VoiceStageSteps, kVoiceStages> kVoiceStageSteps;
  // The same steps with prepare and finish built for AVX2, which the lanes
  // take when they run AVX2.
  static const std::array<VoiceStageSteps, kVoiceStages> kVoiceStageStepsAVX2;
  // A member function called with everything it calls built into one body
  // for AVX2. Only on processors that have it.
  template <auto kStep, typename... Args>
  void inAVX2(Args&&... args);
  void runVoiceStage(VoiceDSP& voice, VoiceStage stage);

  // One voice: set-up, sequencer, LFO and envelopes with their cords.
  void runVoiceSources(VoiceDSP& voice, const bl::EventsToSignals::Voice& controls, const bl::AudioContext& context);
  // The cords of the oscillator, gate, delay, filter and output.
  void runVoiceCords(VoiceDSP& voice);
  // The oscillator's rows, the wake test and the oscillator.
  void runVoiceOscillator(VoiceDSP& voice);
  void runVoiceGate(VoiceDSP& voice);
  void runVoiceDelay(VoiceDSP& voice);
  void runVoiceFilter(VoiceDSP& voice);
  // Placement, the sums for the block and the quiet test.
  void runVoiceOutput(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs);
  // Whether the voice's chain may be skipped in this vector, all its stages
  // and placement giving what they gave in the last one: it rested then, is
  // still asleep and not fading, and neither its joined sources nor anything
  // else the chain reads moved. Call once the sources have run.
  bool chainResting(const VoiceDSP& voice) const;
  // Whether the inputs of the voice's LFO, an envelope or a stopped
  // sequencer whose block is unchanged, as they were last formed, are what
  // forming them now would give: nothing they read moved.
  bool sourceInputsUnchanged(const VoiceDSP& voice, VoiceStage stage) const;
  // A skipped chain's part of the vector: its share of the block's sums.
  void restVoiceOutput(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs);
  // Every active voice stage by stage, each module for all voices at once in
  // the voice lanes: the same bits as processVoice for each voice. Returns
  // the number of voices run.
  int runVoicesInLanes(bl::SignalBlockDynamic& outputs, bl::AudioContext& context)
  {
    return runVoicesInLanes(outputs, context, NoLanesLaps{});
  }
  // The parts of the lanes' walk through one vector: every voice's set-up;
  // per stage the preparation over all voices, the module in the lanes and
  // the finish over all voices, or the gate, the delay and the filter in one
  // loop of the lanes (chainRun, with the gate's stage); every voice's output
  // placement.
  enum class LanesPart
  {
    setUp,
    prepare,
    run,
    chainRun,
    finish,
    placement
  };
  // What the block's own walk is told after each part: nothing, at no cost.
  struct NoLanesLaps
  {
    void operator()(LanesPart, std::size_t) const {}
  };
  // A benchmark's receiver, called with the part just done and its stage (0
  // for set-up and placement). A walk with laps finishes every voice's stage
  // before it prepares the next stage, with the same bits.
  struct LanesLaps
  {
    void* receiver;
    void (*lap)(void* receiver, LanesPart part, std::size_t stage);
    void operator()(LanesPart part, std::size_t stage) const { lap(receiver, part, stage); }
  };
  template <typename Laps>
  int runVoicesInLanes(bl::SignalBlockDynamic& outputs, bl::AudioContext& context, const Laps& laps);
  // The voice lanes keep the state of the voices' modules between blocks
  // (see VoiceLanes): before code outside the voice stages reads or writes a
  // module of a voice, it takes the voice's state back.
  void takeVoiceFromLanes(VoiceDSP& voice);
  void takeVoicesFromLanes();
  // After the voices: the editor's signals, the reverb, the output gain and
  // the output scope.
  void publishBlockSignals(const bl::AudioContext& context);
  void runReverb(bl::SignalBlockDynamic& outputs);
  void applyOutputGain(bl::SignalBlockDynamic& outputs);
  void publishOutputScope(const bl::SignalBlockDynamic& outputs);

  // The modulated row of a kModulatableParams index for this block: the real
  // value with its own LFO and learned controller, ramped.
  const bl::DSPVector& modulatedRow(int index) const { return modRamps[static_cast<std::size_t>(index)].getOutput(); }
  float modulatedEnd(int index) const { return modulatedRow(index)[bl::kFramesPerVector - 1]; }

  // ---- Members. Audio thread unless said otherwise.

  std::array<VoiceDSP, kMaxVoices> voices;
  // The voice lanes the block runs the voices in, the fastest build the
  // processor has; null runs every voice on its own (the reference path).
  // Made on the main thread; a test or a benchmark may replace it while no
  // block runs (the old lanes put back the state they hold). Declared after
  // voices, so that it is destroyed first.
  std::unique_ptr<VoiceLanes> voiceLanes{VoiceLanes::make()};
  bool voiceSleep{true};
  std::int32_t voiceSleepVectors{0};
  // Whether work whose result would come out unchanged is skipped: rows and
  // inputs kept from the last vector, a stopped sequencer's block, a resting
  // chain. Off, every stage forms and runs everything, with the same bits:
  // the reference that the differential test holds the shortcuts to.
  bool skipUnchanged{true};
  // What a choke fade takes off the gain per sample: 3 ms from 1 to 0.
  float chokeFadeStep{1.0f / 132.0f};
  OrvatReverb reverb;
  bl::DSPVector reverbInput;
  float reverbSizeSum{0.0f};
  std::int32_t reverbSizeCount{0};
  bl::DSPVector gainPatchSum;
  std::int32_t gainPatchCount{0};
  OnePole gainSmoother;
  float synthSampleRate{44100.0f};
  float samplePeriod{1.0f / 44100.0f};
  std::int32_t modController{1};
  std::int32_t protocol{-1};  // 0 MIDI, 1 MPE; -1 before the first block
  // Requests and values taken since the last beginBlock.
  bool clearRequested_{false};
  bool rebuildRequested_{false};
  bool valuesChanged_{false};
  std::int32_t voiceCount{kMaxVoices};

  // The audio thread's tuning; the main thread hands new tables over through
  // tuningHandOver.
  bl::Scale scale;
  bl::TripleBuffer<TuningTables> tuningHandOver;

  bl::MTSTuning mtsTuning;
  std::int32_t mtsPollCounter{0};
  bool mtsEnabled{false};
  bool mtsConnected{false};
  std::uint32_t mtsScaleNameHash{0};
  // Audio thread to main thread: the scale name, copied at each poll that
  // finds it changed, so the main thread never reads the source's own text
  // while the audio thread refreshes it.
  bl::TripleBuffer<MTSScaleName> mtsScaleNameHandOver;
  bool bendInSemitones{false};

  CordRows patcherMatrix{};
  std::array<bl::ParamUtils, kNumModulatableParams> paramUtils;
  std::array<bl::Path, kNumPatcherSources> patcherInputPaths;
  std::array<bl::Path, kNumModulatableParams> scopePaths;
  std::array<float, kNumModulatableParams> currentModValues{};
  std::array<float, kNumModulatableParams> heldModValues{};
  std::array<bl::LinearGlide, kNumModulatableParams> modRamps;
  std::int32_t modRampVectors{1};
  std::int32_t modRampCounter{0};
  std::array<AmountRamp, kNumPatcherDestinations> amountRamps;
  std::int32_t controlRampVectors{1};

  std::array<float, 16> stepPitches{};
  std::array<float, 16> stepPulses{};
  std::array<float, 16> stepAccents{};
  std::array<float, 16> stepTies{};
  std::array<float, 16> stepPitchChanges{};
  bool stepPitchesChanged{false};
  bool seqHostSync{false};
  bl::DSPVector hostPhase;
  bool hostPhaseValid{false};
  bool hostPhaseStarted{false};  // playing from standing still, or the position jumped
  double nextHostPosition{0.0};  // quarter notes at the next vector's start, as the last one led

  // Per kModulatableParams row: the controller key its "learn/source" names,
  // -1 for none.
  std::array<std::int32_t, kNumModulatableParams> learnKeys{};
  bl::Path learningParam;  // main thread
  std::atomic<bool> learnInProgress{false};
  std::atomic<int> pendingMIDIProgram{-1};
  // capturedLearnValue of the last controller moved while learning; 0 for
  // none. The editor takes it by exchanging it with 0.
  std::atomic<int> learnedController{0};
  std::atomic<bool> rebuildMIDIMappings{true};
  std::atomic<bool> clearVoicesRequested{false};
  std::atomic<bool> mtsNoticePending{false};  // audio to main
  // Every 20 ms on the main thread, from construction to destruction: loads
  // the pending MIDI program and forwards the audio thread's notices.
  bl::Timer midiProgramTimer;

  // Main thread. The history of patch changes; its state name is
  // "current_patch".
  bl::UndoState undoState;

  // The audio thread's parameters, kept in step with `params` by the
  // exchange.
  bl::ParameterStore audioParams;

 private:
  // Indexes in the exchange of the plain values the block and the voices read.
  struct PlainParams
  {
    int bend, mpeBendRange, glide, unison, drift, protocol, mod, voices, voiceSleep, mtsEsp, bendUnits;
    int seqQuantize, seqHost, seqLoop, seqTrig, lfoShape, env1Xvel, env2Xvel, env2Xenv1, masterTune;
    int gateMode, outPositions, outPositionsScale;
    std::array<int, 16> seqPulse, seqPulseAccent, seqPulseTie;
    std::array<int, kNumModulatableParams> learnSource, learnInput;
  };

  float plain(int index) const { return exchange_->real(index); }
  bool isOn(int index) const { return plain(index) > 0.5f; }

  // A voice's modules, one bit each, as clearVoice names them.
  enum VoiceModules : unsigned
  {
    kSequencerModule = 1,
    kLFOModule = 2,
    kEnvelopeModules = 4,
    kOscillatorModule = 8,
    kGateModule = 16,
    kDelayModule = 32,
    kFilterModule = 64,
    kEveryModule = 127
  };
  // The one way into a voice's state from outside its stages (a clear, a
  // reset, a new sample rate, the end of a fade): takes the voice back from
  // the lanes, which advances the change count, clears the modules named and
  // ends any fade; wake also wakes the voice.
  void clearVoice(VoiceDSP& voice, unsigned modules, bool wake);
  // Where the converter ended a voice's sound (a choke, All Sound Off, All
  // Notes Off), before its modules run.
  void beginVoiceEnding(VoiceDSP& voice, const bl::EventsToSignals::Voice& controls);
  void updateCordMasks();
  void clearAllVoices(bool alsoSequencers);
  void takeRequests();
  void updateConverter(bl::AudioContext& context);
  void updateNoteLayout(bl::AudioContext& context);
  void updateModulation(const bl::AudioContext& context);
  void updateAmounts();
  void updateStepData();
  void updateHostPhase(const bl::AudioContext& context);
  // Whether what the voices' stages read apart from their own sources and
  // state (modulated rows, plain values, amounts, cords, the sample period)
  // holds the bits of the last vector, with the editor hidden.
  void updateInputsUnchanged();
  void addVoiceSums(const VoiceDSP& voice);
  // The destination rows of one table from the cord rows and the amounts.
  template <std::size_t N>
  void sumDestinations(VoiceDSP& voice, const std::array<PatchDestination, N>& destinations);
  void sumTrigger(const VoiceDSP& voice, PatchDestination destination, float* out) const;
  void prepareSequencer(VoiceDSP& voice);
  // The sequencer's source rows.
  void finishSequencer(VoiceDSP& voice);
  void prepareLFO(VoiceDSP& voice);
  void finishLFO(VoiceDSP& voice);
  // The parts of a stage around its module call: the module's inputs, and
  // what follows from its outputs (silence for a sleeping voice, meters).
  void prepareOscillator(VoiceDSP& voice);
  void finishOscillator(VoiceDSP& voice);
  void prepareGate(VoiceDSP& voice);
  void finishGate(VoiceDSP& voice);
  void prepareDelay(VoiceDSP& voice);
  void finishDelay(VoiceDSP& voice);
  void prepareFilter(VoiceDSP& voice);
  void finishFilter(VoiceDSP& voice);
  // Set-up: the sources of the voice's controls.
  void beginVoiceSources(VoiceDSP& voice, const bl::EventsToSignals::Voice& controls, const bl::AudioContext& context);
  // Each envelope's cords and inputs; its source row and meters. The stage
  // table takes the four, whose addresses are constants, rather than the
  // two templates they share.
  void prepareEnvelope1(VoiceDSP& voice);
  void finishEnvelope1(VoiceDSP& voice);
  void prepareEnvelope2(VoiceDSP& voice);
  void finishEnvelope2(VoiceDSP& voice);
  template <bool kSecond>
  void prepareEnvelopeStage(VoiceDSP& voice);
  template <bool kSecond>
  void finishEnvelopeStage(VoiceDSP& voice);
  void prepareEnvelope(VoiceDSP& voice, OrvatEnvelope::Inputs& in, const EnvJacks& jacks);
  void meterEnvelope(VoiceDSP& voice, const OrvatEnvelope::Inputs& in, const EnvJacks& jacks);
  float tunedOffset(float note, int channel) const;
  void meter(VoiceDSP& voice, int index, const float* row) const;
  void meterScaled(VoiceDSP& voice, int index, const float* row, float scale) const;
  // A quantity that is the same in every sample.
  void meterValue(VoiceDSP& voice, int index, float value) const;

  float quantizeToScale(float x) const;

  std::unique_ptr<ParamExchange> exchange_;
  PlainParams plain_{};
  bool viewShownThisBlock_{false};
  // Per destination: the sources joined to it, one bit each.
  std::array<std::uint32_t, kNumPatcherDestinations> cordMasks_{};
  // Per destination: its amount at every sample of this block.
  bl::SignalBlockArrayBase<float, kNumPatcherDestinations> amountRows_;
  // Per destination: whether its amount row holds one value throughout, and
  // that value's bits.
  std::array<bool, kNumPatcherDestinations> amountRowSteady_{};
  std::array<std::uint32_t, kNumPatcherDestinations> amountRowBits_{};
  // Whether the latest pass over the amounts left every one at rest, and the
  // store's write count then.
  bool amountsRest_{false};
  std::uint64_t amountsRestWrites_{0};
  // updateInputsUnchanged's verdict for this vector, and what it compares
  // with the next: whether the modulated rows and the amounts rested, the
  // store's write count, the cords, the targets of the modulated rows. The
  // sources joined to any destination of the chain, one bit each.
  bool inputsUnchanged_{false};
  bool modRowsRested_{false};
  bool amountsRested_{false};
  std::uint64_t unchangedWrites_{0};
  std::array<std::uint32_t, kNumPatcherDestinations> unchangedMasks_{};
  std::array<std::uint32_t, kNumModulatableParams> modTargetBits_{};
  std::uint32_t chainSources_{0};
  // The sample period then; per source stage (LFO, envelopes 1 and 2,
  // sequencer) the sources its inputs read.
  std::uint32_t unchangedPeriodBits_{0};
  std::array<std::uint32_t, 4> stageSources_{};
  // Every way into the voices' state (a clear, a reset, a new sample rate)
  // takes the voices back from the lanes, which advances this count: what
  // the last vector kept of a voice stands only while it has not moved.
  std::uint64_t voiceStateChanges_{0};
  std::uint64_t unchangedStateChanges_{0};
  // Scratch of sumDestinations: the sum of the sources joined to the
  // destination at the same position of the table being formed.
  bl::SignalBlockArrayBase<float, kNumPatcherDestinations> cordSums_;
  // The glide time last given to the converter, and that converter.
  float converterGlide_{std::numeric_limits<float>::quiet_NaN()};
  const bl::EventsToSignals* glideConverter_{nullptr};
  float lastGainDB_{std::numeric_limits<float>::quiet_NaN()};
  float lastGainFactor_{1.0f};

  bl::SignalProcessor::PublishedSignal* patcherInSignals_[kNumPatcherSources]{};
  bl::SignalProcessor::PublishedSignal* seqStepSignal_{nullptr};
  bl::SignalProcessor::PublishedSignal* seqValuesSignal_{nullptr};
  bl::SignalProcessor::PublishedSignal* inputEnvsSignal_{nullptr};
  bl::SignalProcessor::PublishedSignal* voiceAwakeSignal_{nullptr};
  bl::SignalProcessor::PublishedSignal* outScopeSignal_{nullptr};
  std::array<bl::SignalProcessor::PublishedSignal*, kNumModulatableParams> meterSignals_{};
  std::array<bl::SignalProcessor::PublishedSignal*, kNumModulatableParams> scopeSignals_{};
  bl::Message mtsNotice_;
};
}  // namespace orvat
