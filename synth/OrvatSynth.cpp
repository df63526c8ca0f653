/*
 * Runs a polyphonic synthesizer's vector from the host's values to four rows of output. The main
 * thread edits the parameters, reads scale files and publishes both through hand-over slots, and
 * the audio thread takes them at the start of a vector and writes shared state back through
 * atomics and slots of its own. Within processBlock the order carries meaning: beginBlock takes
 * requests, sets up notes and tuning, then forms the modulated rows, the amounts and the voice
 * inputs; the engine then sums the voices, and reverb, gain and scope work on that sum. Passes
 * whose input is at rest are skipped, under conditions meant to leave the same bits as a full
 * pass.
 */
#include "OrvatSynth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "BLDSPMath.h"
#include "BLNumbers.h"
#include "BLSymbol.h"
#include "BLTextUtils.h"
#include "KTFiles.h"
#include "KTProcessorUtils.h"
#include "OrvatVersion.h"

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
constexpr std::size_t kOutputRows = 4;

// Scale files live in the maker's "Scales" folder; the product text plays no
// part in finding them.
constexpr const char* kScaleProduct = "Orvat";

using Signal = bl::SignalProcessor::PublishedSignal;

// (k + 1) / 64 for each sample k, exact in single precision.
constexpr std::array<float, kN> kRampFractions = [] {
  // The last fraction is 64 / 64 = 1, so a ramp built on these ends the vector at its full change,
  // and the first sample has already moved by 1 / 64.
  std::array<float, kN> f{};
  for (std::size_t k = 0; k < kN; ++k) f[k] = static_cast<float>(k + 1) / static_cast<float>(kN);
  return f;
}();

// Paths are resolved to indexes here once, during construction, so that the audio thread reads
// values by index and never looks up a path.
int indexOrMissing(const ParamExchange& exchange, const char* path)
{
  return exchange.indexOf(bl::runtimePath(path));
}

std::string bytesToString(const std::vector<std::uint8_t>& bytes)
{
  return std::string(bytes.begin(), bytes.end());
}
}  // namespace

// Turns a stored "learn/source" value into the key handleMIDICC compares, channel * 256 +
// controller, or -1 for none. Zero has to mean nothing learned, so key 0 is stored as
// kLearnSourceForKeyZero instead. Below that value, 519 gives 519 % 256 = 7, a controller, and is
// kept as channel 2, controller 7; 200 leaves 200, above the last controller 127, and gives -1.
int learnKeyForSource(float source)
{
  // The first test is negated so that NaN, which fails every comparison, also gives -1 before the
  // conversion to int, which is undefined for it.
  if (!(source >= 1.0f) || source >= static_cast<float>(kLearnSourceForKeyZero + 1)) return -1;
  const int whole = static_cast<int>(source);
  if (whole == kLearnSourceForKeyZero) return 0;
  return whole % 256 < 128 ? whole : -1;
}

// Copies at most kMaxBytes bytes and then writes the terminator at text[n], so the array needs one
// byte more than kMaxBytes. A null name gives the empty string.
void MTSScaleName::assign(const char* name)
{
  std::size_t n = 0;
  if (name)
    while (n < kMaxBytes && name[n] != '\0') ++n;
  // A name cut short ends before the character it would split.
  if (name && name[n] != '\0')
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  // With nothing to copy the name may be null, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (n > 0) std::memcpy(text.data(), name, n);
  text[n] = '\0';
}

// Gives the keyboard map's name beside a scale's: "a/b.scl" becomes "a/b.kbm". The ending is
// matched by case, and ".scl" with nothing before it gives an empty string, which loadScaleFile
// takes as no map.
std::string kbmPathForScl(const std::string& sclName)
{
  constexpr std::string_view kScl = ".scl";
  if (sclName.size() < kScl.size() + 1 || !sclName.ends_with(kScl)) return {};
  return sclName.substr(0, sclName.size() - kScl.size()) + ".kbm";
}

// Reads the file on the calling thread, so it belongs to the main thread. When the name is refused
// or the file does not load, the result is a default-constructed scale, not an error.
bl::Scale loadScaleFile(const std::string& name)
{
  bl::Scale newScale;
  std::vector<std::uint8_t> scaleBytes;
  // A name that could leave the scales folder reads nothing.
  const bl::TextPath scalePath = confinedRelativePath(name);
  const bl::File scaleFile =
      bl::FileUtils::getApplicationDataFile(kMaker, kScaleProduct, bl::Symbol("scales"), scalePath);
  if (!scalePath.empty() && scaleFile.load(scaleBytes))
  {
    std::string mapText;
    const std::string mapName = kbmPathForScl(name);
    if (!mapName.empty())
    {
      const bl::File mapFile = bl::FileUtils::getApplicationDataFile(kMaker, kScaleProduct, bl::Symbol("mappings"),
                                                                     confinedRelativePath(mapName));
      std::vector<std::uint8_t> mapBytes;
      // The map is optional: a missing or unreadable one leaves mapText empty, and the scale is
      // loaded without it.
      if (mapFile.exists() && mapFile.load(mapBytes)) mapText = bytesToString(mapBytes);
    }
    newScale.loadScaleFromString(bytesToString(scaleBytes), mapText);
  }
  return newScale;
}

// The order of the set-up matters. The parameters and their defaults exist before the exchange is
// built on them, the exchange before any index is looked up, and the learn indexes before the
// learn keys are read through them. The timer starts last because its callback works with what the
// rest has set up.
OrvatSynth::OrvatSynth(const mtsesp::Library& mtsLibrary) : mtsTuning(mtsLibrary)
{
  maxVoices = kMaxVoices;

  {
    const auto descriptions = buildSynthParameters();
    for (const auto& description : descriptions)
      bl::setParameterInfo(params, bl::pathFromName(*description), *description);
  }
  bl::setDefaults(params);

  for (const ModulatableParam& row : kModulatableParams)
    paramUtils[static_cast<std::size_t>(row.index)] = bl::ParamUtils(bl::runtimePath(row.path));

  // The voice rows keep pointers to members of this object, not copies. A tuning written into
  // scale_ in place is therefore what the voices see, and the object must not be moved.
  voiceRows_.modRamps_ = &modRamps_;
  voiceRows_.scale_ = &scale_;
  voiceRows_.mtsTuning_ = &mtsTuning;
  exchange_ = std::make_unique<ParamExchange>(params, audioParams_, bl::runtimePath("patcher_matrix"));
  loadGUIDefaults();
  // beginBlock forms the masks again when the exchange's cord rows differ from this copy, so the
  // copy and the masks have to agree from the start.
  patcherMatrix = exchange_->cordRows();
  updateCordMasks();

  for (const PatcherAmountParam& row : kPatcherAmountParams)
  {
    // The ramps are indexed by destination, not by their place in the table, and so are the amount
    // rows that updateAmounts fills.
    AmountRamp& ramp = amountRamps[static_cast<std::size_t>(row.destination)];
    ramp.path = bl::runtimePath(row.path);
    ramp.paramIndex = exchange_->indexOf(ramp.path);
  }

  const ParamExchange& e = *exchange_;
  plain_.bend = indexOrMissing(e, "input/bend");
  plain_.mpeBendRange = indexOrMissing(e, "input/mpe_bend_range");
  plain_.glide = indexOrMissing(e, "input/glide");
  plain_.unison = indexOrMissing(e, "input/unison");
  plain_.drift = indexOrMissing(e, "input/drift");
  plain_.protocol = indexOrMissing(e, "input/protocol");
  plain_.mod = indexOrMissing(e, "input/mod");
  plain_.voices = indexOrMissing(e, "input/voices");
  plain_.voiceSleep = indexOrMissing(e, "system/voice_sleep");
  plain_.mtsEsp = indexOrMissing(e, "input/mts_esp");
  plain_.bendUnits = indexOrMissing(e, "input/bend_units");
  plain_.seqQuantize = indexOrMissing(e, "seq/quantize");
  plain_.seqHost = indexOrMissing(e, "seq/host");
  plain_.seqLoop = indexOrMissing(e, "seq/loop");
  plain_.seqTrig = indexOrMissing(e, "seq/trig");
  plain_.lfoShape = indexOrMissing(e, "lfo/shape");
  plain_.env1Xvel = indexOrMissing(e, "env1/xvel");
  plain_.env2Xvel = indexOrMissing(e, "env2/xvel");
  plain_.env2Xenv1 = indexOrMissing(e, "env2/xenv1");
  plain_.masterTune = indexOrMissing(e, "master/tune");
  plain_.gateMode = indexOrMissing(e, "gate/mode");
  plain_.outPositions = indexOrMissing(e, "out/positions");
  plain_.outPositionsScale = indexOrMissing(e, "out/positions_scale");
  plain_.scaleFileLock = indexOrMissing(e, "scale_file/lock");
  for (int i = 0; i < 16; ++i)
  {
    const auto step = static_cast<std::size_t>(i);
    const auto stepPath = [&](const char* prefix) {
      return e.indexOf(bl::runtimePath(bl::textUtils::addFinalNumber(bl::TextFragment(prefix), i)));
    };
    plain_.seqPulse[step] = stepPath("seq/pulse");
    plain_.seqPulseAccent[step] = stepPath("seq/pulse_accent");
    plain_.seqPulseTie[step] = stepPath("seq/pulse_tie");
  }
  for (const ModulatableParam& row : kModulatableParams)
  {
    const bl::Path base = bl::runtimePath(row.path);
    const auto i = static_cast<std::size_t>(row.index);
    plain_.learnSource[i] = e.indexOf(bl::Path(base, bl::runtimePath("learn/source")));
    plain_.learnInput[i] = e.indexOf(bl::Path(base, bl::runtimePath("learn/input")));
  }
  buildMIDIMappingsFromState();

  // Named after the editor's jack of the source.
  for (const PatchSourceRow& row : kPatchSources)
    patcherInputPaths[static_cast<std::size_t>(row.source)] =
        bl::runtimePath(bl::textUtils::addFinalNumber(bl::TextFragment("patcher_in_"), editorJack(row.source)));

  // Every signal is made here, with its path, so that the block never makes a
  // path or registers a symbol.
  const auto makeSignal = [this](const bl::Path& path, int frames, int depth, int channels, int decimation,
                                 int framesKept, float silence = 0.0f) {
    // Hands back a plain pointer; the tree keeps the ownership. The members set from it stay valid
    // as long as the tree holds the signal, so no signal may be removed while blocks run.
    return publishedSignals
        .add(path, std::make_unique<Signal>(frames, depth, channels, decimation, framesKept, silence))
        .getValue()
        .get();
  };
  for (int j = 0; j < kNumPatcherSources; ++j)
    patcherInSignals_[j] = makeSignal(patcherInputPaths[static_cast<std::size_t>(j)], 1, 8, 1, 0, 1);
  seqStepSignal_ = makeSignal(bl::runtimePath("seq_step"), 1, 1, kMaxVoices, 0, 1);
  seqValuesSignal_ = makeSignal(bl::runtimePath("seq_values"), 64, 1, 16, 0, 1);
  inputEnvsSignal_ = makeSignal(bl::runtimePath("input_envs"), 1, 1, kMaxVoices, 0, 1);
  voiceAwakeSignal_ = makeSignal(bl::runtimePath("voice_awake"), 1, 1, kMaxVoices, 0, 1);
  for (const ModulatableParam& row : kModulatableParams)
    meterSignals_[static_cast<std::size_t>(row.index)] = makeSignal(bl::runtimePath(row.meterPath), 1, 1, 1, 4, 1);
  for (const ModulatableParam& row : kModulatableParams)
  {
    if (row.scopeVoices <= 0) continue;
    const auto i = static_cast<std::size_t>(row.index);
    // Two channels for each voice shown, the lower and the upper value of its vector, as
    // publishBlockSignals writes them.
    scopePaths[i] = bl::Path(bl::runtimePath(row.path), bl::runtimePath("scope"));
    scopeSignals_[i] = makeSignal(scopePaths[i], 64, 1, 2 * row.scopeVoices, 0, kScopeFramesShown);
  }
  outScopeSignal_ = makeSignal(bl::runtimePath("out_scope"), 2048, 1, static_cast<int>(kOutputRows), 0,
                               kOutputScopeFramesShown, kOutputScopeSilence);

  mtsNotice_ = bl::Message(bl::runtimePath("do/update_mts_popup"), bl::Value(), bl::kMsgFromController);
  undoState.stateNamePath = bl::runtimePath("current_patch");
  bl::seedUndoValues(undoState, *this);

  refreshMIDIPrograms(true);
  midiProgramTimer.start(
      [this] {
        followMIDIProgram();
        // The listing of programs is refreshed once in kProgramListingTicks calls, while following
        // the program and forwarding notices happen at each call.
        if (++programListingTicks_ >= kProgramListingTicks)
        {
          programListingTicks_ = 0;
          refreshMIDIPrograms(false);
        }
        forwardAudioThreadNotices();
      },
      20);
}

OrvatSynth::~OrvatSynth()
{
  // Neither a drain of the message queue nor the timer may reach a
  // half-destroyed processor.
  stop();
  midiProgramTimer.stop();
}

int OrvatSynth::paramScopeVoices(const bl::Path& path)
{
  // Qualified with the namespace: the bare name would find this method itself and recurse without
  // end.
  return orvat::paramScopeVoices(path);
}

// ---------------------------------------------------------------- main thread

void OrvatSynth::setSampleRate(double rate)
{
  // The limited rate is used from here on, for the base class and all the modules alike, so that
  // their timings agree and the period below is formed from the same number.
  const float sr = bl::limitSampleRate(static_cast<float>(rate));
  bl::SignalProcessor::setSampleRate(sr);
  synthSampleRate = sr;
  samplePeriod = 1.0f / sr;
  rateSet_ = true;

  // 25 ms in whole vectors.
  controlRampVectors_ = std::max(1, static_cast<int>(0.025f * sr / static_cast<float>(kN)));
  // Counts the vectors between two samplings of the modulated values, rounded to the nearest: with
  // 64 frames, 48000 / 750 / 64 is 1 and 96000 gives 2. At 44100 the 0.92 rounds to 1, and the
  // lower limit keeps the count from reaching zero at low rates.
  modRampVectors_ = std::max(1, static_cast<int>(std::lround(sr / 750.0f / static_cast<float>(kN))));
  // Starting the count again makes the next vector sample all values, so the glides restart with
  // the new interval from its first vector.
  modRampCounter = 0;
  for (bl::LinearGlide& ramp : modRamps_) ramp.setGlideTimeInVectors(modRampVectors_);

  // A one-pole lowpass at 100 Hz: the pole is exp(-2 pi 100 / rate), about 0.987 at 48 kHz. The
  // two coefficients sum to one, so a constant input comes through at its own level.
  const float e100 = static_cast<float>(std::exp(-2.0 * std::numbers::pi * 100.0 / sr));
  gainSmoother.a0 = 1.0f - e100;
  gainSmoother.b1 = e100;

  engine_.setSampleRate(sr);
  reverb.setSampleRate(sr);
}

// The audio thread's changes are taken before the write, so the value given here is written last,
// and it is in place when the parameters are published.
void OrvatSynth::setParameter(const bl::Path& path, const bl::Value& realValue)
{
  takeAudioThreadChanges();
  params.setFromRealValue(path, realValue);
  commitParameterChanges();
}

// All the values of the tree go out with one publication, rather than one for each value.
void OrvatSynth::setParameters(const bl::Tree<bl::Value>& realValues)
{
  takeAudioThreadChanges();
  params.setFromRealValues(realValues);
  commitParameterChanges();
}

void OrvatSynth::commitParameterChanges()
{
  exchange_->publish();
}

void OrvatSynth::setTuning(const bl::Scale& newScale)
{
  TuningTables tables;
  tables.pitches = newScale.pitches;
  tables.mapped = newScale.mapped;
  handOverTuning(tables);
}

// Stamps the tables with the program switches the main thread has followed so far. The audio
// thread counts its own switches and drops tables whose stamp differs: tables stamped 3 that
// arrive after a fourth switch would otherwise replace that program's tuning.
void OrvatSynth::handOverTuning(const TuningTables& tables)
{
  TuningTables& slot = tuningHandOver.writeSlot();
  slot.pitches = tables.pitches;
  slot.mapped = tables.mapped;
  slot.programSwitches = followedPrograms_.switches;
  tuningHandOver.publish();
}

// A file that cannot be read still replaces the tuning, since loadScaleFile then returns a default
// scale and that is handed over.
void OrvatSynth::updateScaleFromFileParam()
{
  setTuning(loadScaleFile(bl::toStdString(params.getRealValueAtPath(bl::runtimePath("scale_file")).getTextValue())));
}

// An empty path leaves learning off. The path is for the main thread: the audio thread looks at
// the flag alone and answers through learnedController.
void OrvatSynth::startLearn(const bl::Path& path)
{
  learningParam = path;
  learnInProgress.store(!path.empty(), std::memory_order_release);
}

void OrvatSynth::stopLearn()
{
  learningParam = bl::Path();
  learnInProgress.store(false, std::memory_order_release);
}

// The name and the connected flag travel in one slot. Taking may move the reader to a newer slot,
// so this method and mtsSourceConnected belong on one thread.
std::string OrvatSynth::mtsScaleName()
{
  mtsScaleNameHandOver.take();
  return std::string(mtsScaleNameHandOver.readSlot().text.data());
}

bool OrvatSynth::mtsSourceConnected()
{
  mtsScaleNameHandOver.take();
  return mtsScaleNameHandOver.readSlot().connected;
}

// --------------------------------------------------------------- audio thread

void OrvatSynth::processBlock(const bl::SignalBlockDynamic&, bl::SignalBlockDynamic& outputs, bl::AudioContext* context)
{
  // Before its first rate (a host that processes before it activates) no
  // module can run: the voices' delays have no ring yet.
  if (!context || !rateSet_ || outputs.getRows() < kOutputRows)
  {
    outputs.clear();
    return;
  }
  beginBlock(*context, outputs);
  if (context->getEventChannels() > 0)
  {
    // Without an event channel no voice runs and the last count stays, but the reverb and the gain
    // below still work on the cleared outputs, so a tail can ring on.
    activeVoices.store(engine_.runVoices(outputs, *context), std::memory_order_relaxed);
  }
  publishBlockSignals(*context);
  // Where no voice sounded, the reverb's rest and the gain leave the outputs
  // at +0: the reference (every shortcut off) adds and multiplies all the
  // same.
  const bool silent = runReverb(outputs, !engine_.sums().sounded && engine_.skipsUnchanged());
  // The scope follows the gain and so shows the outputs as they leave the processor, reverb and
  // gain included.
  applyOutputGain(outputs, silent);
  publishOutputScope(outputs);
}

void OrvatSynth::processVoice(int voiceNumber, const bl::EventsToSignals::Voice& controls,
                              const bl::SignalBlockDynamic&, bl::SignalBlockDynamic& outputs, bl::AudioContext* context)
{
  engine_.runVoice(voiceNumber, controls, outputs, *context);
}

bool OrvatSynth::isVoiceActive(int voiceNumber, const bl::EventsToSignals::Voice&)
{
  return voiceNumber < voiceCount_;
}

void OrvatSynth::applyHostParameterValue(int index, float realValue)
{
  // An index outside the exchange is ignored. The sign is tested before the cast, as the index
  // arrives signed.
  if (index < 0 || static_cast<std::size_t>(index) >= exchange_->size()) return;
  exchange_->setFromAudioThread(index, realValue);
}

// Channels count from 0 here, so channel 2 with controller 7 makes key 519, in the same form as
// learnKeyForSource. While learning is on, each message replaces the last one captured, and
// mappings made earlier go on working.
void OrvatSynth::handleMIDICC(int channel, int controller, float value)
{
  if (channel < 0 || channel > 15 || controller < 0 || controller > 127) return;
  const int key = channel * 256 + controller;
  if (learnInProgress.load(std::memory_order_acquire))
    learnedController.store(capturedLearnValue(key), std::memory_order_release);
  // The search goes through all the rows, since one controller may drive several. A row with
  // nothing learned holds -1, which no key equals.
  for (std::size_t row = 0; row < kNumModulatableParams; ++row)
    if (learnKeys[row] == key) exchange_->setFromAudioThread(plain_.learnInput[row], value);
}

// Applies a program on the audio thread, outside the usual publication. The flags are joined with
// what they held, so that they last until beginBlock uses them even when a second program changes
// nothing.
void OrvatSynth::switchToMIDIProgram(int program)
{
  midiPrograms.select(program, [this](const MIDIProgram& p) {
    const bool changed = exchange_->applyPatchImage(p.image);
    valuesChanged_ = changed || valuesChanged_;
    programJump_ = changed || programJump_;
    // Counted even when no value changed, since the program may still bring another tuning, and
    // tables the main thread made before this switch must be told apart from newer ones.
    ++programSwitches_;
    // With the lock on, the tuning in use stays and the program changes the parameters alone.
    if (!isOn(plain_.scaleFileLock))
    {
      scale_.pitches = p.tuning.pitches;
      scale_.mapped = p.tuning.mapped;
    }
    return exchange_->cordChanges();
  });
}

// Answers true for a note that is to be dropped. It is a static function given to the context with
// this object as its argument, and beginBlock sets both before the vector's work goes on.
bool OrvatSynth::noteOnFilter(void* synth, const bl::Event& event)
{
  const OrvatSynth& s = *static_cast<const OrvatSynth*>(synth);
  const int key = event.key;
  if (s.mtsEnabled)
  {
    // In MPE each note has a channel of its own, which says nothing about tuning, so -1 is passed
    // in place of a channel. Otherwise the event's channel, counted from 1, becomes one counted
    // from 0.
    const int channel = s.protocol == 1 ? -1 : static_cast<int>(event.channel) - 1;
    return s.mtsTuning.shouldFilterNote(key, channel);
  }
  // A key beyond the table is dropped before it can index the table of mapped keys.
  if (key >= bl::Scale::kNotes) return true;
  return !s.scale_.mapped[static_cast<std::size_t>(key)];
}

void OrvatSynth::pollMTS()
{
  mtsTuning.pollMaster();
  const bool connected = mtsTuning.hasMaster();
  const std::uint32_t nameHash = bl::fnv1a32(mtsTuning.scaleName());
  // An unchanged state publishes nothing, so the main thread is told of a change once and not at
  // every poll.
  if (connected == mtsConnected && nameHash == mtsScaleNameHash) return;
  MTSScaleName& handOver = mtsScaleNameHandOver.writeSlot();
  handOver.assign(mtsTuning.scaleName());
  handOver.connected = connected;
  mtsScaleNameHandOver.publish();
  mtsConnected = connected;
  mtsScaleNameHash = nameHash;
  // Set after the name is published and with release order, so that whoever sees the notice finds
  // the new name in the slot.
  mtsNoticePending.store(true, std::memory_order_release);
}

// Runs on the timer so that the audio thread never sends a message itself. The flag is cleared
// before the view is looked for: a notice with no view to take it is not kept, and several changes
// between two calls give one message.
void OrvatSynth::forwardAudioThreadNotices()
{
  if (mtsNoticePending.exchange(false, std::memory_order_acq_rel) && sendToView) sendToView(mtsNotice_);
}

void OrvatSynth::buildMIDIMappingsFromState()
{
  for (std::size_t row = 0; row < kNumModulatableParams; ++row)
  {
    learnKeys[row] = learnKeyForSource(plain(plain_.learnSource[row]));
  }
}

// Turns the matrix around: it holds a word for each source with a bit for each destination, and
// the masks hold a word for each destination with a bit for each source. A cord from source 5 to
// destination 3 is bit 3 of the matrix's row 5 and becomes bit 5 of mask 3.
void OrvatSynth::updateCordMasks()
{
  for (int d = 0; d < kNumPatcherDestinations; ++d)
  {
    std::uint32_t mask = 0;
    for (int j = 0; j < kNumPatcherSources; ++j)
      if ((patcherMatrix[static_cast<std::size_t>(j)] >> d) & 1u) mask |= 1u << j;
    cordMasks_[static_cast<std::size_t>(d)] = mask;
  }
}

void OrvatSynth::clearAllVoices(bool alsoSequencers)
{
  const unsigned modules =
      VoiceEngine::kEnvelopeModules | VoiceEngine::kDelayModule | (alsoSequencers ? VoiceEngine::kSequencerModule : 0u);
  // All voices up to kMaxVoices are cleared, including those above the voice count in use.
  for (int v = 0; v < kMaxVoices; ++v) engine_.clearVoice(v, modules, true);
}

void OrvatSynth::onHostReset()
{
  engine_.reset();
  reverb.clear();
}

void OrvatSynth::beginBlock(bl::AudioContext& context, bl::SignalBlockDynamic& outputs)
{
  // Read once for the whole block, so that every publication in it agrees even if the editor opens
  // or closes meanwhile.
  viewShownThisBlock_ = viewVisible.load(std::memory_order_relaxed);

  takeRequests();
  // The flags are members because beginVectorNotes may have taken the requests earlier. They are
  // used up here, so each request acts once.
  const bool clearRequested = std::exchange(clearRequested_, false);
  const bool rebuildRequested = std::exchange(rebuildRequested_, false);
  const bool valuesChanged = std::exchange(valuesChanged_, false);

  if (exchange_->cordRows() != patcherMatrix)
  {
    patcherMatrix = exchange_->cordRows();
    updateCordMasks();
  }

  if (clearRequested) clearAllVoices(true);
  // The learn keys follow every change of values, so a new "learn/source"
  // takes effect with its block even without the request.
  if (rebuildRequested || valuesChanged) buildMIDIMappingsFromState();

  updateConverter(context);

  // Tables made before the main thread followed the latest program would
  // undo its tuning; the main thread hands newer ones over when it follows.
  if (tuningHandOver.take() && tuningHandOver.readSlot().programSwitches == programSwitches_)
  {
    const TuningTables& tables = tuningHandOver.readSlot();
    scale_.pitches = tables.pitches;
    scale_.mapped = tables.mapped;
  }

  // Kept below 1024 rather than counted up forever, which would overflow.
  const std::int32_t count = mtsPollCounter;
  mtsPollCounter = (count + 1) % 1024;
  // The first block polls, and after it one in 1024: with 64 frames at 48 kHz that is about every
  // 1.4 seconds.
  if (count == 0) pollMTS();
  mtsEnabled = isOn(plain_.mtsEsp);
  bendInSemitones = plain(plain_.bendUnits) < 0.5f;
  context.noteFilter = &OrvatSynth::noteOnFilter;
  context.noteFilterContext = this;

  // The rows come before the amounts, and both before the step data, which reads the modulated
  // rows and whether they changed. The program jump is cleared after both have seen it, so that
  // they jump in the same vector.
  updateModulation(context);
  updateAmounts();
  programJump_ = false;
  if (viewShownThisBlock_) seqValuesSignal_->publish(currentModValues_.data(), 1);
  // Every member formed again, in place, so that the bytes between them stay
  // the same from vector to vector for the engine's bitwise comparison.
  updateStepData(voiceInputs_);
  updateHostPhase(context, voiceInputs_);
  updateVoiceInputs(voiceInputs_);
  // The engine starts its vector once the inputs are complete, as it compares them with the
  // previous ones.
  engine_.beginVector();
  outputs.clear();
}

// Brings the voice count, protocol and unison up to date before the vector's notes. The requests
// taken here stay in their flags for beginBlock, which does the rest.
void OrvatSynth::beginVectorNotes(bl::AudioContext& context)
{
  takeRequests();
  updateNoteLayout(context);
}

void OrvatSynth::takeRequests()
{
  // The requests first: a request made after values were published finds
  // those values waiting below.
  clearRequested_ = clearVoicesRequested.exchange(false, std::memory_order_acq_rel) || clearRequested_;
  // The call stands to the left of the || so that it runs every time. With the member first, a
  // flag already set would skip the exchange and leave the new request, or on the next line the
  // new values, untaken.
  rebuildRequested_ = rebuildMIDIMappings.exchange(false, std::memory_order_acq_rel) || rebuildRequested_;
  valuesChanged_ = exchange_->receive() || valuesChanged_;
}

void OrvatSynth::updateConverter(bl::AudioContext& context)
{
  bl::EventsToSignals* converter = context.getEventChannels() > 0 ? &context.getEventsToSignals(0) : nullptr;
  if (converter)
  {
    // The parameter counts octaves and the converter semitones: 0.5 gives a range of 6 semitones.
    converter->setPitchBendInSemitones(12.0f * plain(plain_.bend));
    converter->setMPEPitchBendInSemitones(12.0f * plain(plain_.mpeBendRange));
    // Each new glide time makes every converter voice work out its timing
    // again at the next vector; the same time again changes nothing.
    const float glide = plain(plain_.glide);
    // The converter is compared as well as the time, since another converter has not been given
    // the glide yet.
    if (glide != converterGlide_ || converter != glideConverter_)
    {
      converterGlide_ = glide;
      glideConverter_ = converter;
      converter->setPitchGlideInSeconds(glide);
    }
    // Every converter voice keeps the amount it was given.
    const float drift = 12.0f * plain(plain_.drift);
    if (!bl::sameBits(drift, converterDrift_) || converter != driftConverter_)
    {
      converterDrift_ = drift;
      driftConverter_ = converter;
      converter->setDriftAmount(drift);
    }
  }

  // Done again even after beginVectorNotes; with the same protocol and count it returns before it
  // touches any voice.
  updateNoteLayout(context);

  modController_ = std::clamp(bl::truncateToInt32(plain(plain_.mod)), 1, 127);
  if (converter) converter->modController = modController_;
}

void OrvatSynth::updateNoteLayout(bl::AudioContext& context)
{
  bl::EventsToSignals* converter = context.getEventChannels() > 0 ? &context.getEventsToSignals(0) : nullptr;
  const std::int32_t newProtocol = isOn(plain_.protocol) ? 1 : 0;
  const int newCount = std::clamp(bl::truncateToInt32(plain(plain_.voices)), 1, kMaxVoices);
  if (!converter)
  {
    protocol = newProtocol;
    voiceCount_ = newCount;
    return;
  }
  // Before the vector's notes, as the voice count and the protocol.
  converter->setUnison(isOn(plain_.unison));
  // The count is compared with the converter's own polyphony, not with voiceCount_, so a converter
  // that was set up otherwise is brought into line.
  const int previous = converter->getPolyphony();
  if (newProtocol == protocol && newCount == previous) return;

  // The converter ends every note with its release: a voice that may still
  // sound keeps its modules for it; the others, and those that stop or start
  // running, start afresh.
  // Voices that start running start their sequencers afresh as well.
  for (int v = 0; v < kMaxVoices; ++v)
  {
    // The converter's voices start at 1 for the synth's voice 0. This is read before the protocol
    // and polyphony change below, which end the notes.
    const bool rings = converter->getVoice(v + 1).lastKey >= 0;
    const bool starts = v >= previous && v < newCount;
    const unsigned sequencer = starts ? VoiceEngine::kSequencerModule | VoiceEngine::kSequencerClock : 0u;
    // Going from 2 voices to 4, voices 2 and 3 are cleared with their sequencers, and 0 and 1 are
    // cleared if no key has sounded on them. Going from 4 to 2, voices 2 and 3 are cleared whether
    // they ring or not.
    if (!rings || v >= newCount || v >= previous)
      engine_.clearVoice(v, VoiceEngine::kEnvelopeModules | VoiceEngine::kDelayModule | sequencer, true);
  }
  voiceCount_ = newCount;
  if (newProtocol != protocol)
  {
    protocol = newProtocol;
    converter->changeProtocol(newProtocol == 1 ? bl::EventsToSignals::kMPEProtocol
                                               : bl::EventsToSignals::kMIDIProtocol);
  }
  if (previous != voiceCount_) converter->changePolyphony(voiceCount_);
}

// Values move in two steps. Each parameter gives a value per vector, ramped over
// controlRampVectors_; every modRampVectors_ vectors that value is sampled, and a glide draws the
// samples of the row between one sampling and the next.
void OrvatSynth::updateModulation(const bl::AudioContext& context)
{
  const std::int32_t step = modRampCounter;
  // The counter and the LFO clock advance before the early return, so that skipped vectors leave
  // both where a full pass would have. With an interval of 2 the steps run 0, 1, 0, 1.
  modRampCounter = step + 1 >= modRampVectors_ ? 0 : step + 1;
  paramLFOClock.advance(context.processTime, samplePeriod);
  const std::uint64_t writes = exchange_->audioWrites();
  voiceRows_.modRowsUnchanged_ = shortcuts_.modulationUnchanged(writes, paramLFOClock, engine_.skipsUnchanged());
  if (voiceRows_.modRowsUnchanged_) return;
  bool rest = true;
  // A program's values are there from its vector's first sample, so that a
  // note struck with the change plays the program throughout.
  const int rampVectors = programJump_ ? 1 : controlRampVectors_;
  for (std::size_t i = 0; i < kNumModulatableParams; ++i)
  {
    const float v = paramUtils[i].processModulation(audioParams_, writes, paramLFOClock, rampVectors);
    currentModValues_[i] = v;
    if (step == 0 || programJump_) sampledModValues[i] = v;
    // Setting the glide to its target first makes the advance below give a constant row, with no
    // slide from the old program.
    if (programJump_) modRamps_[i].setValue(sampledModValues[i]);
    modRamps_[i].advance(sampledModValues[i]);
    // A pass counts as resting when, for every parameter, the value has settled, the sampled value
    // has its very bits and the glide stays there. Bits are compared because +0 and -0 are equal
    // as numbers and would still give different rows.
    rest = rest && paramUtils[i].atRest() &&
           std::bit_cast<std::uint32_t>(sampledModValues[i]) == std::bit_cast<std::uint32_t>(v) &&
           modRamps_[i].restsAt(v);
  }
  shortcuts_.noteModulationPass(rest, writes);
}

// Forces a row to one constant value. The shortcuts are told, because the rows are then no longer
// what the last pass left and must not be kept on its word.
void OrvatSynth::setModulatedRow(int index, float value)
{
  bl::LinearGlide& ramp = modRamps_[static_cast<std::size_t>(index)];
  ramp.setValue(value);
  ramp.advance(value);
  shortcuts_.noteModulatedRowSet();
}

void OrvatSynth::updateAmounts()
{
  const std::uint64_t writes = exchange_->audioWrites();
  if (shortcuts_.amountsUnchanged(writes, engine_.skipsUnchanged())) return;
  bool rest = true;
  const float vectors = static_cast<float>(controlRampVectors_);
  for (const PatcherAmountParam& row : kPatcherAmountParams)
  {
    const auto destination = static_cast<std::size_t>(row.destination);
    AmountRamp& r = amountRamps[destination];
    r.previous = r.value;
    const float a = plain(r.paramIndex);
    // Also true when either is NaN.
    if (a != r.target)
    {
      r.target = a;
      r.remaining = controlRampVectors_;
      r.step = (a - r.current) / vectors;
    }
    if (programJump_)
    {
      r.remaining = 0;
      r.current = r.target;
      // The previous value jumps as well; otherwise the row would still slide within this vector
      // from the old amount to the new one.
      r.previous = r.target;
    }
    if (r.remaining > 0)
    {
      --r.remaining;
      // The last step takes the target itself, so that the rounding of the added steps does not
      // remain in the amount.
      r.current = r.remaining == 0 ? r.target : r.current + r.step;
    }
    r.value = r.current;

    // The amount moves within the vector from the last block's end value to
    // this block's, reaching it at the last sample.
    float* factors = voiceRows_.amountRows_.row(destination);
    const float change = r.value - r.previous;
    // An amount that does not move: every sample's sum is the same.
    if (change == 0.0f)
    {
      // The sum is kept though the change is zero, to match the ramp's formula to the bit: a
      // previous value of -0 plus +0 gives +0, not -0.
      const float constant = r.previous + change;
      if (shortcuts_.formConstantAmountRow(destination, constant, engine_.skipsUnchanged()))
        std::fill(factors, factors + kN, constant);
    }
    else
    {
      for (std::size_t k = 0; k < kN; ++k) factors[k] = r.previous + change * kRampFractions[k];
      shortcuts_.noteAmountRowRamps(destination);
    }
    // The amounts rest when none has steps left, each row is constant and the value kept its bits.
    // While an amount ramps, the pass has to run in every vector.
    rest = rest && a == r.target && r.remaining == 0 && shortcuts_.amountRowConstant(destination) &&
           std::bit_cast<std::uint32_t>(r.previous) == std::bit_cast<std::uint32_t>(r.value);
  }
  shortcuts_.noteAmountPass(rest, writes);
}

// Rounds down: from the highest key to the lowest, the first entry not above x is taken. With
// entries 0, 0.25 and 0.5, 0.4 gives 0.25. The walk goes by key and does not ask whether a key is
// mapped.
float OrvatSynth::quantizeToScale(float x) const
{
  if (std::isnan(x)) return 0.0f;
  for (int e = bl::Scale::kNotes - 1; e >= 0; --e)
  {
    const float entry = static_cast<float>(scale_.pitches[static_cast<std::size_t>(e)]);
    if (x >= entry) return entry;
  }
  // Below every entry: the lowest key.
  return static_cast<float>(scale_.pitches[0]);
}

void OrvatSynth::updateStepData(VoiceInputs& in)
{
  const bool quantize = isOn(plain_.seqQuantize);
  const std::uint64_t writes = exchange_->audioWrites();
  if (shortcuts_.stepDataUnchanged(voiceRows_.modRowsUnchanged_, writes, in.stepPitchesChanged, quantize,
                                   engine_.skipsUnchanged()))
    return;
  shortcuts_.noteStepData(writes);
  // The range is in semitones and the pitches in octaves: a range of 24 makes 2, so a step at 0.5
  // plays one octave up.
  const float octavesPerValue = modulatedEnd(kSeqRangeRow) / 12.0f;
  in.stepPitchesChanged = false;
  for (std::size_t i = 0; i < 16; ++i)
  {
    // The sixteen step values are the first sixteen modulatable parameters, so the step's number
    // serves as the row index. Moving them in that table would break this loop.
    const float x = modulatedEnd(static_cast<int>(i)) * octavesPerValue;
    const float q = quantize ? quantizeToScale(x) : x;
    // The change is measured from the pitch of the last pass, so it must be taken before
    // stepPitches_ is overwritten.
    voiceRows_.stepPitchChanges_[i] = q - stepPitches_[i];
    if (voiceRows_.stepPitchChanges_[i] != 0.0f) in.stepPitchesChanged = true;
    stepPitches_[i] = q;
    in.stepPitches[i] = q;
    in.stepPulses[i] = isOn(plain_.seqPulse[i]) ? 1.0f : 0.0f;
    in.stepAccents[i] = isOn(plain_.seqPulseAccent[i]) ? 1.0f : 0.0f;
    in.stepTies[i] = isOn(plain_.seqPulseTie[i]) ? 1.0f : 0.0f;
  }
}

void OrvatSynth::updateHostPhase(const bl::AudioContext& context, VoiceInputs& in)
{
  in.seqHostSync = isOn(plain_.seqHost);
  // Only a sequencer that follows the host reads the beat phase's row.
  if (in.seqHostSync) voiceRows_.hostPhase_ = context.processTime.phaseSignal();
  // The flag, not the phase: in a pre-roll the phase passes through -1.
  const bool valid = context.processTime.isRunning;
  // The host's position away from where the last vector led (by more than a
  // host's rounding or tempo ramp within a block) is a jump: a loop or a
  // click in the timeline, taken as playback starting there.
  const double position = context.processTime.vectorStartPosition;
  voiceRows_.hostPosition_ = position;
  // A jump is looked for when the last vector was running too, as the expected position comes from
  // it. At 120 beats per minute and 48 kHz a vector covers about 0.0027 quarter notes, so 0.05 is
  // some nineteen vectors.
  const bool jumped = valid && hostPhaseValid_ && std::fabs(position - nextHostPosition) > 0.05;
  nextHostPosition = position + context.processTime.quarterNotesPerSample * static_cast<double>(kN);
  // True for one vector: at a start the previous flag is still false here, and it is brought up to
  // date at the end of the method.
  in.hostPhaseStarted = valid && (!hostPhaseValid_ || jumped);
  in.hostPhaseValid = valid;
  hostPhaseValid_ = valid;
}

void OrvatSynth::updateVoiceInputs(VoiceInputs& in)
{
  in.cordMasks = cordMasks_;
  // Taken after updateAmounts has noted its pass, so that it describes the amount rows of this
  // vector.
  in.amountsRest = shortcuts_.amountsRest();
  in.storeWrites = exchange_->audioWrites();
  in.masterTune = plain(plain_.masterTune);
  in.lfoShape = plain(plain_.lfoShape);
  in.env1Xvel = plain(plain_.env1Xvel);
  in.env2Xvel = plain(plain_.env2Xvel);
  in.env2Xenv1 = isOn(plain_.env2Xenv1);
  in.seqLoop = isOn(plain_.seqLoop);
  in.seqTrig = plain(plain_.seqTrig);
  in.gateMode = plain(plain_.gateMode);
  in.outPositions = plain(plain_.outPositions);
  in.outPositionsScale = plain(plain_.outPositionsScale);
  in.voiceSleep = isOn(plain_.voiceSleep);
  in.voiceCount = voiceCount_;
  in.mtsEnabled = mtsEnabled;
  in.protocol = protocol;
  in.bendInSemitones = bendInSemitones;
  in.modController = modController_;
  in.sampleRate = synthSampleRate;
  in.samplePeriod = samplePeriod;
  in.viewShown = viewShownThisBlock_;
}

void OrvatSynth::publishBlockSignals(const bl::AudioContext& context)
{
  // With the editor hidden nothing is published, and the loops over voices and parameters are
  // saved.
  if (!viewShownThisBlock_) return;

  const int polyphony = context.getEventChannels() > 0 ? context.getEventsToSignals(0).getPolyphony() : 0;
  const int voicesSummed = std::clamp(polyphony, 0, kMaxVoices);
  // At least 1, so that no polyphony gives a mean of 0 and not a division of zero by zero.
  const float divisor = static_cast<float>(std::max(1, polyphony));
  for (int j = 0; j < kNumPatcherSources; ++j)
  {
    float sum = 0.0f;
    for (int v = 0; v < voicesSummed; ++v)
      sum += engine_.voices()[static_cast<std::size_t>(v)].sourceRows.row(static_cast<std::size_t>(j))[kN - 1];
    const float mean = sum / divisor;
    patcherInSignals_[j]->publish(&mean, 1);
  }

  std::array<float, kMaxVoices> steps{}, envs{}, awake{};
  for (int v = 0; v < kMaxVoices; ++v)
  {
    const auto i = static_cast<std::size_t>(v);
    const bool inUse = v < voiceCount_;
    // A voice not in use shows NaN, as every ordinary number, 0 included, could be taken for a
    // step.
    steps[i] =
        inUse ? static_cast<float>(engine_.voices()[i].sequencer.currentStep) : std::numeric_limits<float>::quiet_NaN();
    envs[i] = inUse ? engine_.voices()[i].sourceRows.row(kGateSource)[kN - 1] : 0.0f;
    awake[i] = inUse && engine_.voices()[i].awake ? 1.0f : 0.0f;
  }
  seqStepSignal_->publish(steps.data(), 1);
  inputEnvsSignal_->publish(envs.data(), 1);
  voiceAwakeSignal_->publish(awake.data(), 1);

  for (const ModulatableParam& row : kModulatableParams)
  {
    const auto i = static_cast<std::size_t>(row.index);
    const bl::DSPVector& p = modulatedRow(row.index);
    const float last = p[kN - 1];
    meterSignals_[i]->publish(&last, 1);
    if (row.scopeVoices == 1)
    {
      // The row is a linear glide, so its extremes lie at its ends and two samples are enough for
      // the pair.
      const float pair[2] = {std::min(p[0], last), std::max(p[0], last)};
      scopeSignals_[i]->publish(pair, 1);
    }
    else if (row.scopeVoices == kMaxVoices)
    {
      std::array<float, 2 * kMaxVoices> pairs;
      for (int v = 0; v < kMaxVoices; ++v)
      {
        const auto slot = static_cast<std::size_t>(2 * v);
        const bool inUse = v < voiceCount_;
        // Pairs lie side by side, voice 3 in slots 6 and 7. A voice not in use gets the
        // parameter's own last value twice, a span of zero height.
        pairs[slot] = inUse ? engine_.voices()[static_cast<std::size_t>(v)].meterMin[i] : last;
        pairs[slot + 1] = inUse ? engine_.voices()[static_cast<std::size_t>(v)].meterMax[i] : last;
      }
      scopeSignals_[i]->publish(pairs.data(), 1);
    }
  }
}

// Adds the reverb to the outputs and answers whether they are still +0 throughout, which lets
// applyOutputGain skip its multiplications.
bool OrvatSynth::runReverb(bl::SignalBlockDynamic& outputs, bool silent)
{
  const VoiceSums& sums = engine_.sums();
  // There is one reverb for all voices, so it takes the mean of the sizes they gave: 0.2 and 0.6
  // from two voices make 0.4. With none given, the parameter's own value is used.
  const float size = sums.reverbSizeCount != 0 ? sums.reverbSizeSum / static_cast<float>(sums.reverbSizeCount)
                                               : modulatedEnd(kOutReverbSizeRow);
  if (reverb.restsThrough(sums.reverbInput, size))
  {
    // Sums from +0 are never -0 (rounding to nearest): adding the reverb's
    // +0 would change no bit. The reference adds it all the same.
    if (engine_.skipsUnchanged()) return silent;
    for (std::size_t c = 0; c < kOutputRows; ++c)
    {
      float* out = outputs.row(c);
      for (std::size_t k = 0; k < kN; ++k) out[k] += 0.0f;
    }
    return false;
  }
  const auto wet = reverb.process(sums.reverbInput, size);
  for (std::size_t c = 0; c < kOutputRows; ++c)
  {
    float* out = outputs.row(c);
    const float* in = wet.row(c);
    for (std::size_t k = 0; k < kN; ++k) out[k] += in[k];
  }
  return false;
}

// The level in dB is the gain row plus 30 times the smoothed mean of the voices' cord sums, held
// to -60..0, with 6 dB added in factorOf. A level of 0 gives a factor of about 2, and -6 gives 1.
void OrvatSynth::applyOutputGain(bl::SignalBlockDynamic& outputs, bool silent)
{
  const VoiceSums& sums = engine_.sums();
  const float inverseCount = sums.gainPatchCount != 0 ? 1.0f / static_cast<float>(sums.gainPatchCount) : 0.0f;
  const bl::DSPVector& gain = modulatedRow(kOutGainRow);
  const auto meanAt = [&](std::size_t k) {
    // Limited far beyond the dB clamp below, so that a bad cord sum cannot
    // stick in the smoother.
    return sums.gainPatchCount != 0 ? bl::limitFinite(sums.gainPatchSum[k] * inverseCount, -10000.0f, 10000.0f, 0.0f)
                                    : 0.0f;
  };
  const auto factorOf = [&](float dB) {
    // The gain rarely moves within a block: the exponential is worked out
    // only for a new level, with the same result.
    if (dB != lastGainDB_)
    {
      // The level and its factor are members, so an unchanged gain costs no exponential in later
      // vectors either.
      lastGainDB_ = dB;
      lastGainFactor_ = std::exp((dB + 6.0f) * (std::numbers::ln10_v<float> / 20.0f));
    }
    return lastGainFactor_;
  };
  float y = gainSmoother.state;
  if (silent)
  {
    // Any factor leaves +0 as it is: only the smoother moves, and one
    // settled on a constant mean keeps its bits.
    if (bl::constantBits(sums.gainPatchSum.data()) && settledAt(gainSmoother, meanAt(0))) return;
    // The smoother takes the same steps as in the full loop, so that the gain is where it would
    // have been when sound returns.
    for (std::size_t k = 0; k < kN; ++k) y = gainSmoother.a0 * meanAt(k) + gainSmoother.b1 * y;
    gainSmoother.state = y;
    return;
  }
  // One factor for the vector: the same bits as the loop below.
  if (ProcessorShortcuts::outputGainUnchanged(sums.gainPatchSum, gain, gainSmoother, meanAt(0),
                                              engine_.skipsUnchanged()))
  {
    // The smoother is settled on its mean here, so its state stands for all its samples and does
    // not need to be stored again.
    const float factor = factorOf(bl::clampOrLow(gain[0] + 30.0f * y, -60.0f, 0.0f));
    for (std::size_t c = 0; c < kOutputRows; ++c)
    {
      float* out = outputs.row(c);
      for (std::size_t k = 0; k < kN; ++k) out[k] *= factor;
    }
    return;
  }
  // The factors are worked out once and then applied to each output. Inside the loop over outputs
  // the smoother would advance four times per sample and the outputs would get different gains.
  std::array<float, kN> factors;
  for (std::size_t k = 0; k < kN; ++k)
  {
    y = gainSmoother.a0 * meanAt(k) + gainSmoother.b1 * y;
    factors[k] = factorOf(bl::clampOrLow(gain[k] + 30.0f * y, -60.0f, 0.0f));
  }
  gainSmoother.state = y;
  for (std::size_t c = 0; c < kOutputRows; ++c)
  {
    float* out = outputs.row(c);
    for (std::size_t k = 0; k < kN; ++k) out[k] *= factors[k];
  }
}

void OrvatSynth::publishOutputScope(const bl::SignalBlockDynamic& outputs)
{
  if (!viewShownThisBlock_) return;
  std::array<float, kN * kOutputRows> frames;
  // The scope takes whole frames, so the rows are interleaved: sample 2 of output 1 goes to 2 * 4
  // + 1 = 9.
  for (std::size_t k = 0; k < kN; ++k)
    for (std::size_t c = 0; c < kOutputRows; ++c) frames[k * kOutputRows + c] = outputs.row(c)[k];
  outScopeSignal_->publish(frames.data(), kN);
}
}  // namespace orvat
