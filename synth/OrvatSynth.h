#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BLAudioContext.h"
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
#include "OrvatMIDIPrograms.h"
#include "OrvatParamExchange.h"
#include "OrvatPatchBay.h"
#include "OrvatReverb.h"
#include "OrvatSynthParameters.h"
#include "OrvatSynthSupport.h"
#include "OrvatSynthVoice.h"
#include "OrvatVectorShortcuts.h"
#include "OrvatVoiceEngine.h"

namespace orvat
{
// One patch-cord amount, ramped over 25 ms from block to block. The
// processor forms the vector's amount row from previous (end of the last
// block) to value (end of this one).
struct AmountRamp
{
  bl::Path path;
  int paramIndex{-1};  // in the parameter exchange; -1 reads as 0
  float current{0.0f};
  float target{0.0f};
  float step{0.0f};
  std::int32_t remaining{0};
  float previous{0.0f};
  float value{0.0f};
};

// The synth processor: up to eight voices of the modular voice (sequencer,
// LFO, two envelopes, patch cords, oscillator, low-pass gate,
// waveguide/delay, filter, placement in four speakers, run by `engine`) and
// a shared reverb, rendered into four output rows ("Front" left and right,
// "Rear" left and right) one 64-frame vector at a time. The processor keeps
// the parameters, messages, events and presets and forms what the voices
// read; the engine owns the voices. Also an actor, whose queued messages are
// handled on the main thread.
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
// - The audio thread owns `audioParams_`, every member the block and the
//   voices use, and the voices. It takes the main thread's newest values at
//   the start of every block, as a whole, so a patch changes in one vector.
//   Host parameter values that arrive with a block are applied there with
//   applyHostParameterValue, MIDI messages with handleMIDIMessage (learned
//   controllers and program changes at once); values reach `params` at the
//   main thread's next takeAudioThreadChanges.
// - Requests cross as atomics: clearVoicesRequested and rebuildMIDIMappings
//   (main to audio), learnedController (audio to main). MIDI programs, read
//   ahead on the main thread, cross through midiPrograms both ways.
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
  static constexpr int kMaxVoices = VoiceEngine::kMaxVoices;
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
  int startUpVectors() const { return controlRampVectors_ + 2 * modRampVectors_; }

  // Sets one real value in `params` and hands it to the audio thread.
  void setParameter(const bl::Path& path, const bl::Value& realValue);
  // setParameter for a value the editor keeps in the store itself (its
  // display settings, a learned controller), the user's edit when it changes
  // what the host's state holds.
  void setParameterFromEditor(const bl::Path& path, const bl::Value& realValue);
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

  // Called once for every edit of the user's that changes what the host's
  // state holds and that no host parameter value tells the host of: a
  // message of the editor's (a cord, a lock, a preset, an undo, a setting
  // ...), or a value the editor sets itself. The plug-in glue has the host
  // mark its project as changed. Not called for the host's own changes
  // (automation, a state it loads, MIDI program changes). Main thread.
  std::function<void()> onUserEdit;
  // Calls onUserEdit when there is one.
  void userEdited();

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

  // MIDI programs: program n is preset n (from 0, in collation order) of the
  // "MIDI Programs" folder of the presets folder. They are read and decoded
  // ahead of time: at construction, at activation (with reread, which reads
  // every file again) and when what the folder holds changes, which
  // midiProgramTimer looks for every kProgramListingTicks ticks. The audio
  // thread switches to a program's values at its change; followMIDIProgram,
  // on every tick, loads the latest program the audio thread switched to
  // into `params` as a preset load does: one undo step with the save mark,
  // "current_patch" naming it, the editor and the host told. A program
  // whose file cannot be read changes nothing and is logged; a program past
  // the last preset does nothing.
  static constexpr int kProgramListingTicks = 25;
  void refreshMIDIPrograms(bool reread);
  void followMIDIProgram();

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

  // A MIDI program change (0 to 127): the unlocked patch parameters, the
  // cords and, unless "scale_file" is locked, the tuning take the program's
  // values from the next vector's first sample on, as one change, without
  // the glide of other value changes; the voices play on.
  void switchToMIDIProgram(int program);

  // One MIDI 1.0 message from the host, before the events are converted,
  // between two vectors: a program change goes to switchToMIDIProgram, a
  // control change to handleMIDICC; others are left alone. Data bytes are
  // read as 7 bits.
  void handleMIDIMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

  // The audio context's note-on filter (synth is the processor): true drops
  // the note.
  static bool noteOnFilter(void* synth, const bl::Event& event);

  // Refreshes the MTS-ESP state and, when the connection or the scale name
  // changed, leaves a notice for the editor (mtsNoticePending).
  void pollMTS();

  // Reads every row's "learn/source" into the learn keys.
  void buildMIDIMappingsFromState();

  // The steps of one block, in the order processBlock runs them, public for
  // a benchmark that times each. Before the voices: requests, hand-overs,
  // converter settings, modulated rows, cord amounts, step data and the
  // voices' inputs.
  void beginBlock(bl::AudioContext& context, bl::SignalBlockDynamic& outputs);
  // Before the converter writes a vector's notes: the requests, the newest
  // values and from them the voice count, the protocol and unison, so that a
  // change of any takes effect before the notes of its vector. The glue calls it
  // every vector; beginBlock does it too, later, when nothing did.
  void beginVectorNotes(bl::AudioContext& context);

  // After the voices: the editor's signals, the reverb, the output gain and
  // the output scope.
  void publishBlockSignals(const bl::AudioContext& context);
  // silent: the outputs hold +0 throughout; each answers whether they still
  // do (a reverb at rest adds nothing; any gain keeps +0).
  bool runReverb(bl::SignalBlockDynamic& outputs, bool silent);
  void applyOutputGain(bl::SignalBlockDynamic& outputs, bool silent);
  void publishOutputScope(const bl::SignalBlockDynamic& outputs);

  // The modulated row of a kModulatableParams index for this block: the real
  // value with its own LFO and learned controller, ramped.
  const bl::DSPVector& modulatedRow(int index) const { return modRamps_[static_cast<std::size_t>(index)].getOutput(); }
  float modulatedEnd(int index) const { return modulatedRow(index)[bl::kFramesPerVector - 1]; }
  // Sets the modulated row of a kModulatableParams index to value at every
  // sample of this vector, a glide at rest there, after beginBlock and
  // before the voices: a value its parameter's range may not reach, for a
  // test of what the voices do with it. The next modulation pass runs in
  // full.
  void setModulatedRow(int index, float value);
  // The modulated values of the latest modulation pass, before their glides.
  const std::array<float, kNumModulatableParams>& currentModValues() const { return currentModValues_; }

  // Read-only views of the audio thread's state, for tests: its parameters,
  // the glide times of the cord amounts (25 ms) and of the modulated rows in
  // vectors, the voices in use, the modulation controller and the tuning.
  const bl::ParameterStore& audioParams() const { return audioParams_; }
  int controlRampVectors() const { return controlRampVectors_; }
  int modRampVectors() const { return modRampVectors_; }
  int voiceCount() const { return voiceCount_; }
  int modController() const { return modController_; }
  const bl::Scale& scale() const { return scale_; }

  // The voices, for their ways in (lanes, clears, the reference setting) and
  // for reading; what their stages read, as beginBlock formed it.
  VoiceEngine& engine() { return engine_; }
  const VoiceEngine& engine() const { return engine_; }
  const VoiceInputs& voiceInputs() const { return voiceInputs_; }
  const VoiceRows& voiceRows() const { return voiceRows_; }

  // ---- Members the editor and the glue reach. Main thread unless said
  // otherwise.

  bl::Path learningParam;
  std::atomic<bool> learnInProgress{false};
  // capturedLearnValue of the last controller moved while learning; 0 for
  // none. The editor takes it by exchanging it with 0.
  std::atomic<int> learnedController{0};
  std::atomic<bool> rebuildMIDIMappings{true};
  std::atomic<bool> clearVoicesRequested{false};
  // The MIDI programs, decoded; both threads.
  MIDIProgramBank midiPrograms;
  // Tells the host's log of a failure nobody else hears of; empty, nothing
  // is told.
  std::function<void(const std::string&)> logToHost;

  // The history of patch changes; its state name is "current_patch".
  bl::UndoState undoState;
  // The editor's open gestures on parameters the host hears of only through
  // onUserEdit.
  EditGestures editGestures;

 private:
  // Audio thread unless said otherwise.

  // The audio thread's parameters, kept in step with `params` by the
  // exchange.
  bl::ParameterStore audioParams_;
  // Per kModulatableParams row: the controller key its "learn/source" names,
  // -1 for none.
  std::array<std::int32_t, kNumModulatableParams> learnKeys{};
  OrvatReverb reverb;
  OnePole gainSmoother;
  float synthSampleRate{44100.0f};
  float samplePeriod{1.0f / 44100.0f};
  std::int32_t modController_{1};
  std::int32_t protocol{-1};  // 0 MIDI, 1 MPE; -1 before the first block
  // Requests and values taken since the last beginBlock.
  bool clearRequested_{false};
  bool rebuildRequested_{false};
  bool valuesChanged_{false};
  std::int32_t voiceCount_{kMaxVoices};

  // The audio thread's tuning; the main thread hands new tables over through
  // tuningHandOver.
  bl::Scale scale_;
  bl::TripleBuffer<TuningTables> tuningHandOver;

  bl::MTSTuning mtsTuning;
  std::int32_t mtsPollCounter{0};
  std::atomic<bool> mtsNoticePending{false};  // audio to main
  bool mtsEnabled{false};
  bool mtsConnected{false};
  std::uint32_t mtsScaleNameHash{0};
  // Audio thread to main thread: the scale name, copied at each poll that
  // finds it changed, so the main thread never reads the source's own text
  // while the audio thread refreshes it.
  bl::TripleBuffer<MTSScaleName> mtsScaleNameHandOver;
  bool bendInSemitones{false};

  CordRows patcherMatrix{};
  // Every parameter LFO's time, advanced once per vector before paramUtils.
  bl::ParamLFOClock paramLFOClock;
  std::array<bl::ParamUtils, kNumModulatableParams> paramUtils;
  std::array<bl::Path, kNumPatcherSources> patcherInputPaths;
  std::array<bl::Path, kNumModulatableParams> scopePaths;
  // The modulated values of the latest pass, and those the glides head for,
  // taken every modRampVectors_ vectors (modRampCounter counts them).
  std::array<float, kNumModulatableParams> currentModValues_{};
  std::array<float, kNumModulatableParams> sampledModValues{};
  std::array<bl::LinearGlide, kNumModulatableParams> modRamps_;
  std::int32_t modRampVectors_{1};
  std::int32_t modRampCounter{0};
  std::array<AmountRamp, kNumPatcherDestinations> amountRamps;
  std::int32_t controlRampVectors_{1};

  double nextHostPosition{0.0};  // quarter notes at the next vector's start, as the last one led

  // What the voices' stages read, formed by beginBlock; the voices, which
  // read it.
  VoiceInputs voiceInputs_;
  VoiceRows voiceRows_;
  VoiceEngine engine_{voiceInputs_, voiceRows_};

  // Indexes in the exchange of the plain values the block and the voices read.
  struct PlainParams
  {
    int bend, mpeBendRange, glide, unison, drift, protocol, mod, voices, voiceSleep, mtsEsp, bendUnits;
    int seqQuantize, seqHost, seqLoop, seqTrig, lfoShape, env1Xvel, env2Xvel, env2Xenv1, masterTune;
    int gateMode, outPositions, outPositionsScale, scaleFileLock;
    std::array<int, 16> seqPulse, seqPulseAccent, seqPulseTie;
    std::array<int, kNumModulatableParams> learnSource, learnInput;
  };

  float plain(int index) const { return exchange_->real(index); }
  bool isOn(int index) const { return plain(index) > 0.5f; }

  void updateCordMasks();
  void clearAllVoices(bool alsoSequencers);
  void takeRequests();
  void updateConverter(bl::AudioContext& context);
  void updateNoteLayout(bl::AudioContext& context);
  void updateModulation(const bl::AudioContext& context);
  void updateAmounts();
  // The parts of this vector's voiceInputs, formed into in, and of
  // voiceRows.
  void updateStepData(VoiceInputs& in);
  void updateHostPhase(const bl::AudioContext& context, VoiceInputs& in);
  void updateVoiceInputs(VoiceInputs& in);
  float quantizeToScale(float x) const;
  // Main thread: hands tuning tables over, as of the MIDI programs followed.
  void handOverTuning(const TuningTables& tables);
  // Main thread: takes the audio thread's latest news of MIDI programs and
  // logs a program it could not read; answers whether it switched since the
  // news taken before.
  bool takeMIDIProgramNews();
  // Main thread: the program of the latest switch taken.
  const MIDIProgram& latestMIDIProgram() const;
  // Main thread: the latest switch's values, cords, scale file and name in
  // `params`.
  void takeInMIDIProgram();
  // Main thread: takes in what the audio thread plays, before it is
  // replaced: host automation, learned controllers and the MIDI program it
  // switched to last (its values, cords, scale file and name, as
  // followMIDIProgram takes them, without an undo step). A switch that
  // begins meanwhile is taken in whole or comes after: the audio thread
  // leaves a switch's values before its news.
  void takeInAudioThreadState();

  std::unique_ptr<ParamExchange> exchange_;
  PlainParams plain_{};
  // Audio thread: MIDI programs switched to, and whether the next vector
  // takes a program's values without the glide that smooths other changes.
  // Main thread: the news of them followed so far, and ticks until the
  // folder is listed again.
  std::uint32_t programSwitches_{0};
  bool programJump_{false};
  MIDIProgramNews followedPrograms_;
  // Every 20 ms on the main thread, from construction to destruction: follows
  // the audio thread's MIDI programs, looks for a changed programs folder and
  // forwards the audio thread's notices.
  bl::Timer midiProgramTimer;
  int programListingTicks_{0};
  bool viewShownThisBlock_{false};
  // Whether setSampleRate has run: blocks before it are silence.
  bool rateSet_{false};
  // The sources joined to each destination, one bit each.
  std::array<std::uint32_t, kNumPatcherDestinations> cordMasks_{};
  // The last vector's step pitches (octaves, quantized), and whether it had
  // the host's beat phase.
  std::array<float, 16> stepPitches_{};
  bool hostPhaseValid_{false};
  // What the modulation pass, the amount pass and the output gain keep of
  // the last vector for their shortcuts.
  ProcessorShortcuts shortcuts_;
  // The glide time last given to the converter, and that converter.
  float converterGlide_{std::numeric_limits<float>::quiet_NaN()};
  const bl::EventsToSignals* glideConverter_{nullptr};
  // The drift last given to the converter (semitones), and that converter.
  float converterDrift_{0.0f};
  const bl::EventsToSignals* driftConverter_{nullptr};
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
