// The processor's main-thread side: the editor's messages, presets, the host
// state hooks, the GUI defaults file and MIDI programs. Everything here runs
// on the main thread except handleMIDIMessage. Each write of `params` is
// followed by commitParameterChanges, so the audio thread gets the whole
// change in one vector; each read of it that must include the host's latest
// automation (undo, saving, the host state) first takes the audio thread's
// changes in.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "BLClipboard.h"
#include "BLNumbers.h"
#include "BLParamLocks.h"
#include "BLSerialization.h"
#include "BLTextUtils.h"
#include "KTFiles.h"
#include "KTProcessorUtils.h"
#include "OrvatPresetImport.h"
#include "OrvatSynth.h"
#include "OrvatVersion.h"

namespace orvat
{
namespace
{
using Tree = bl::Tree<bl::Value>;

// The GUI defaults live in the maker's "Defaults" folder; the product text
// plays no part in finding them.
constexpr const char* kDefaultsProduct = "Orvat";
constexpr const char* kDefaultsName = "orvat-defaults";
constexpr const char* kDefaultsFileName = "orvat-defaults.json";
constexpr std::string_view kPresetExtension = "blpreset";

// Larger GUI defaults files are not read at all.
constexpr std::uintmax_t kMaxDefaultsFileBytes = std::uintmax_t(1) << 20;

constexpr bl::Symbol kSetParam = bl::Symbol::fromHash(bl::hash("set_param"));
constexpr bl::Symbol kDo = bl::Symbol::fromHash(bl::hash("do"));
constexpr bl::Symbol kSeq = bl::Symbol::fromHash(bl::hash("seq"));

// The sub-parameters of a parameter's own LFO.
constexpr const char* kLFOSubParams[] = {"lfo/shape", "lfo/sync", "lfo/rate", "lfo/ratio", "lfo/amount"};

const bl::Path& currentPatchPath()
{
  static const bl::Path path("current_patch");
  return path;
}

const bl::Path& scaleFilePath()
{
  static const bl::Path path("scale_file");
  return path;
}

const bl::Path& cordMatrixPath()
{
  static const bl::Path path("patcher_matrix");
  return path;
}

std::string currentPatchName(const OrvatSynth& synth)
{
  return bl::toStdString(synth.params.getRealValueAtPath(currentPatchPath()).getTextValue());
}

bl::Value textValue(const std::string& text)
{
  return bl::Value(bl::TextFragment(text.data(), text.size()));
}

void send(OrvatSynth& synth, const char* address, const bl::Value& value)
{
  if (synth.sendToView) synth.sendToView(bl::Message(bl::Path(address), value, bl::kMsgFromController));
}

// Tells the editor that nothing was written under the name (a preset name,
// or the GUI defaults file's name).
void reportSaveFailure(OrvatSynth& synth, const std::string& name)
{
  send(synth, "do/save_failed", textValue(name));
}

bool isNumber(const bl::Value& value)
{
  return value.getType() == bl::Value::kFloatType || value.getType() == bl::Value::kIntType;
}

// Whether setting the value would leave the parameter as it is: a number
// equal to the one held (an int and a float alike, so that the state keeps
// its bytes), or a value equal to it.
bool holdsAlready(const bl::ParameterStore& store, const bl::Path& path, const bl::Value& value)
{
  const bl::Value current = store.getRealValueAtPath(path);
  if (isNumber(value) && isNumber(current)) return value.getFloatValue() == current.getFloatValue();
  return value == current;
}

// Whether a value from outside (a preset, the clipboard, the host's state, a
// message) fits the described parameter at the path: a finite number where
// the parameter holds a number, a text for a text, and for a blob or a float
// array one of the same size, finite.
bool fitsParameter(const bl::ParameterStore& store, const bl::Path& path, const bl::Value& value)
{
  if (!store.getDescription(path)) return false;
  const bl::Value& current = std::as_const(store.realValues)[path];
  switch (current.getType())
  {
    case bl::Value::kFloatType:
    case bl::Value::kIntType: return isNumber(value) && std::isfinite(value.getFloatValue());
    case bl::Value::kTextType: return value.getType() == bl::Value::kTextType;
    case bl::Value::kBlobType: return value.getType() == bl::Value::kBlobType && value.size() == current.size();
    case bl::Value::kFloatArrayType:
    {
      if (value.getType() != bl::Value::kFloatArrayType || value.size() != current.size()) return false;
      const float* f = value.getFloatArrayPtr();
      return std::all_of(f, f + value.getFloatArraySize(), [](float x) { return std::isfinite(x); });
    }
    default: return false;
  }
}

// Whether the parameter's numbers have ends: a "range" of its own, or a list.
// A number without them (a learned controller's key) means what it says.
bool hasRange(const bl::PropertyTree& description)
{
  return description.hasProperty("range") || description.getTextProperty("units") == bl::TextFragment("list");
}

// A number from outside brought into its parameter's range, as a host value
// is: the real values at the ends of the normalized range bound it. A value
// within them, a number of a parameter without a range and any value that is
// no number are kept exactly.
bl::Value inParameterRange(const bl::ParameterStore& store, const bl::Path& path, const bl::Value& value)
{
  const bl::PropertyTree* description = store.getDescription(path);
  if (!isNumber(value) || !description || !hasRange(*description)) return value;
  const float end0 = store.convertNormalizedToRealFloatValue(path, bl::Value(0.0f));
  const float end1 = store.convertNormalizedToRealFloatValue(path, bl::Value(1.0f));
  const float x = value.getFloatValue();
  const float low = std::min(end0, end1);
  const float high = std::max(end0, end1);
  if (x >= low && x <= high) return value;
  const float clamped = x < low ? low : high;
  return value.getType() == bl::Value::kIntType ? bl::Value(bl::truncateToInt32(clamped)) : bl::Value(clamped);
}

// "lfo/shape" 4 was the noise shape: it becomes "lfo/noise" 1 and shape 0.
void fixLegacyValues(bl::ParameterStore& store)
{
  static const bl::Path kShape("lfo/shape");
  static const bl::Path kNoise("lfo/noise");
  const bl::Value shape = store.getRealValueAtPath(kShape);
  if (!isNumber(shape) || !(shape.getFloatValue() > 3.5f)) return;
  store.setFromRealValue(kShape, bl::Value(0.0f));
  store.setFromRealValue(kNoise, bl::Value(1.0f));
}

// OrvatSynth::applyPatchValues on any store laid out like the processor's.
void applyPatchValuesTo(bl::ParameterStore& store, const Tree& values)
{
  Tree kept;
  for (auto it = values.begin(); it != values.end(); ++it)
  {
    const bl::Path path = it.getCurrentPath();
    const bl::PropertyTree* description = store.getDescription(path);
    if (description && bl::paramIsInGroup(*description, bl::kProcessorState) && fitsParameter(store, path, *it) &&
        !bl::paramIsLocked(store, path))
      kept.add(path, *it);
  }
  store.setFromRealValues(kept);
  // The legacy fix reads an old patch's noise shape, beyond today's range, so
  // values are brought into range after it.
  fixLegacyValues(store);
  for (auto it = kept.begin(); it != kept.end(); ++it)
  {
    const bl::Path path = it.getCurrentPath();
    const bl::Value value = store.getRealValueAtPath(path);
    const bl::Value fitted = inParameterRange(store, path, value);
    if (isNumber(value) && fitted.getFloatValue() != value.getFloatValue()) store.setFromRealValue(path, fitted);
  }
}

// Whether the host's state holds the parameter's value: "persistent" absent
// or set.
bool savedWithState(const bl::ParameterStore& store, const bl::Path& path)
{
  const bl::PropertyTree* description = store.getDescription(path);
  return description && description->getBoolPropertyWithDefault("persistent", true);
}

// Whether the host hears of the editor's changes of the parameter as values
// of its own: the glue reports every change of an automatable parameter.
bool hostHearsOf(const bl::ParameterStore& store, const bl::Path& path)
{
  static constexpr bl::Symbol kAutomatable = bl::Symbol::fromHash(bl::hash("automatable"));
  const bl::PropertyTree* description = store.getDescription(path);
  return description && bl::paramIsInGroup(*description, kAutomatable);
}

// What the host's state would hold now, as its bytes.
std::vector<std::uint8_t> savedStateBytes(const OrvatSynth& synth)
{
  return bl::valueTreeToBinary(bl::persistentValuesOnly(synth.params, synth.params.realValues));
}

// Runs a change whose reach is not known beforehand (a verb, a preset load)
// and tells of an edit when the state it leaves differs.
template <typename Change>
void measuredEdit(OrvatSynth& synth, Change&& change)
{
  const std::vector<std::uint8_t> before = savedStateBytes(synth);
  change();
  if (savedStateBytes(synth) != before) synth.userEdited();
}

// Reads a whole file of at most maxBytes.
bool loadBounded(const bl::File& file, std::uintmax_t maxBytes, std::vector<std::uint8_t>& bytes)
{
  if (file.getPath().empty()) return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(bl::blToFSPath(file.getPath()), ec);
  return !ec && size <= maxBytes && file.load(bytes);
}

// Each number of the paths as a store holds it once it has taken it in from
// the audio thread, which hands over the real value alone: setFromRealValue's
// normalized value (a default's may differ in its last bits), and the real
// value a zero threshold puts there, which a second pass settles. A MIDI
// program's image holds these, so that the main thread's follow-up of a
// switch sets the very bits the audio thread switched to.
void takeInAsFromAudioThread(bl::ParameterStore& store, const std::vector<bl::Path>& paths)
{
  for (const bl::Path& path : paths)
    for (int pass = 0; pass < 2 && isNumber(store.getRealValueAtPath(path)); ++pass)
      store.setFromRealValue(path, bl::Value(store.getRealFloatValueAtPath(path)));
}

// What every change of many parameters at once is followed by.
void afterManyParametersChanged(OrvatSynth& synth)
{
  synth.commitParameterChanges();
  synth.updateScaleFromFileParam();
  synth.rebuildMIDIMappings.store(true, std::memory_order_release);
}

// A preset load or a paste: the unlocked patch parameters return to their
// defaults and take the decoded values, as one undo step; a load also names
// the patch.
void replacePatch(OrvatSynth& synth, const Tree& values, const std::string* name, bool saveMark)
{
  synth.takeInAudioThreadChanges();
  bl::beginSnapshotGesture(synth.undoState, synth);
  bl::setPatchToDefault(synth, bl::unlockedParamFilter(synth.params));
  synth.applyPatchValues(values);
  if (name) synth.params.setFromRealValue(currentPatchPath(), textValue(*name));
  bl::endSnapshotGesture(synth.undoState, synth, saveMark);
  afterManyParametersChanged(synth);
  bl::sendAllParamsToView(synth);
  synth.requestHostRescan();
}

// Writes the patch to the preset file of the name, or reports the failure.
bool writePreset(OrvatSynth& synth, const std::string& name)
{
  synth.takeInAudioThreadChanges();
  const bl::TextPath relative = confinedRelativePath(name);
  if (relative.empty() || !bl::savePatchToPath(synth, kMaker, kProductName, relative))
  {
    reportSaveFailure(synth, name);
    return false;
  }
  return true;
}

void saveOver(OrvatSynth& synth)
{
  if (!writePreset(synth, currentPatchName(synth))) return;
  bl::markSavePoint(synth.undoState, synth);
  synth.updateHostCollection();
}

void saveNextVersion(OrvatSynth& synth)
{
  const std::string current = currentPatchName(synth);
  // An empty name numbers from "preset"; any other must be a safe one.
  const bl::TextPath base = confinedRelativePath(current);
  const bl::TextPath next =
      current.empty() || !base.empty() ? bl::getVersionedPath(kMaker, kProductName, base) : bl::TextPath();
  if (next.empty())
  {
    reportSaveFailure(synth, current);
    return;
  }
  synth.saveToPath(bl::toStdString(next.toText(U'/')));
}

// The number of elements of a "/"-separated text, empty ones skipped.
std::size_t elementCount(std::string_view text)
{
  std::size_t count = 0;
  bool inElement = false;
  for (const char c : text)
  {
    if (c != '/' && !inElement) ++count;
    inElement = c != '/';
  }
  return count;
}

// The save dialog's answer, an absolute file path, with or without an
// editor: a file inside the presets folder is saved as that preset, which
// becomes the current one; elsewhere the patch data is written to the file
// and the current preset stays. A path deeper than a text path holds is
// refused rather than cut short to another file.
void saveToChosenFile(OrvatSynth& synth, const bl::TextFragment& chosen)
{
  const std::string text = bl::toStdString(chosen);
  if (elementCount(text) > bl::TextPath::kMaxElements)
  {
    reportSaveFailure(synth, text + ": the path has too many folders");
    return;
  }
  const bl::TextPath file = bl::runtimeTextPath(text.c_str());
  if (file.empty()) return;
  const bl::TextPath presets = bl::FileUtils::getApplicationDataPath(kMaker, kProductName, bl::Symbol("presets"));
  if (!presets.empty() && file.getSize() > presets.getSize() && file.beginsWith(presets))
  {
    synth.saveToPath(bl::toStdString(bl::getRelativePath(presets, file).toText(U'/')));
    return;
  }
  bl::TextPath folder;
  for (std::size_t i = 0; i + 1 < file.getSize(); ++i) folder.push_back(file[i]);
  synth.takeInAudioThreadChanges();
  if (!bl::File(folder).createDirectory() || !bl::File(file).replaceWithData(bl::getPatchAsBinary(synth)))
    reportSaveFailure(synth, bl::toStdString(bl::filePathToText(file)));
}

void revertToSaved(OrvatSynth& synth)
{
  synth.loadPatch(currentPatchName(synth), true);
  synth.clearVoicesRequested.store(true, std::memory_order_release);
}

void pasteFromClipboard(OrvatSynth& synth)
{
  const std::string text = bl::readClipboardText();
  Tree values;
  if (!synth.decodePatch(std::vector<std::uint8_t>(text.begin(), text.end()), values)) return;
  replacePatch(synth, values, nullptr, false);
}

void undoOrRedo(OrvatSynth& synth, bool redo)
{
  const bool done = redo ? bl::redoGesture(synth.undoState, synth) : bl::undoGesture(synth.undoState, synth);
  if (!done) return;
  afterManyParametersChanged(synth);
  synth.requestHostRescan();
}

void clearSequencerLFOs(OrvatSynth& synth)
{
  bl::beginSnapshotGesture(synth.undoState, synth);
  for (const ModulatableParam& row : kModulatableParams)
  {
    const bl::Path base = bl::runtimePath(row.path);
    if (base[0] != kSeq) continue;
    for (const char* sub : kLFOSubParams)
    {
      const bl::Path path(base, bl::runtimePath(sub));
      bl::setDefault(synth.params, path);
      bl::sendParamToView(synth, path);
    }
  }
  bl::endSnapshotGesture(synth.undoState, synth, false);
  synth.commitParameterChanges();
  synth.requestHostRescan();
}

// "set_lock" (value above 0.5 locks) and "lock" (toggles) on the lockable
// base of the parameter; a parameter without a lock is left alone.
void changeLock(OrvatSynth& synth, const bl::Path& param, const bl::Value* locked)
{
  const bl::Path lock = bl::lockPath(param);
  if (param.empty() || lock.empty() || !synth.params.getDescription(lock)) return;
  if (locked)
    bl::setParamLock(synth.params, param, isNumber(*locked) && locked->getFloatValue() > 0.5f);
  else
    bl::toggleParamLock(synth.params, param);
  synth.commitParameterChanges();
  bl::sendParamToView(synth, lock);
}

void clearLocks(OrvatSynth& synth)
{
  const std::vector<bl::Path> locks = bl::clearParamLocks(synth.params);
  synth.commitParameterChanges();
  for (const bl::Path& lock : locks) bl::sendParamToView(synth, lock);
}

void setParamValue(OrvatSynth& synth, const bl::Path& path, const bl::Value& value)
{
  if (path == scaleFilePath())
  {
    if (value.getTextValue() == synth.params.getRealValueAtPath(path).getTextValue()) return;
    synth.params.setFromRealValue(path, value);
    synth.updateScaleFromFileParam();
    return;
  }
  if (holdsAlready(synth.params, path, value)) return;
  synth.params.setFromRealValue(path, value);
  synth.commitParameterChanges();
}

void setParamFromMessage(OrvatSynth& synth, const bl::Message& message)
{
  const bl::Path path = bl::tail(message.address);
  if (path == currentPatchPath())
  {
    if (!message.value) return;
    const std::string name = bl::toStdString(message.value.getTextValue());
    if (presetMessageLoads(name, currentPatchName(synth), message.flags))
      measuredEdit(synth, [&] { synth.loadPatch(name, true); });
    return;
  }
  if (!fitsParameter(synth.params, path, message.value)) return;
  // Before the value changes, so that the step keeps the old one.
  bl::recordMessageForUndo(synth.undoState, synth, message);
  const bl::Value before = synth.params.getRealValueAtPath(path);
  setParamValue(synth, path, message.value);
  if (!savedWithState(synth.params, path) || hostHearsOf(synth.params, path)) return;
  if (synth.editGestures.ends(path, message.flags, before, synth.params.getRealValueAtPath(path))) synth.userEdited();
}

// The elements of the path from the first one on.
bl::Path pathFrom(const bl::Path& path, std::size_t first)
{
  bl::Path rest;
  for (std::size_t i = first; i < path.getSize(); ++i) rest.push_back(path[i]);
  return rest;
}

void handleVerb(OrvatSynth& synth, const bl::Message& message)
{
  const bl::Path& address = message.address;
  switch (address[1].getHash())
  {
    case bl::hash("request_history"): bl::sendHistoryStateToView(synth.undoState, synth); break;
    case bl::hash("undo_gesture"): undoOrRedo(synth, false); break;
    case bl::hash("redo_gesture"): undoOrRedo(synth, true); break;
    case bl::hash("seq_clear_lfos"): clearSequencerLFOs(synth); break;
    case bl::hash("save_as"): synth.saveToPath(bl::toStdString(message.value.getTextValue())); break;
    case bl::hash("save_as_path"): saveToChosenFile(synth, message.value.getTextValue()); break;
    case bl::hash("save_over"): saveOver(synth); break;
    case bl::hash("save_version"): saveNextVersion(synth); break;
    case bl::hash("revert_to_saved"): revertToSaved(synth); break;
    case bl::hash("set_lock"): changeLock(synth, pathFrom(address, 2), &message.value); break;
    case bl::hash("lock"): changeLock(synth, pathFrom(address, 2), nullptr); break;
    case bl::hash("clear_locks"): clearLocks(synth); break;
    case bl::hash("save_gui_defaults"):
      if (!synth.saveGUIDefaults()) reportSaveFailure(synth, kDefaultsFileName);
      break;
    case bl::hash("paste_from_clipboard"): pasteFromClipboard(synth); break;
    default: break;
  }
}

// The verbs that may change what the host's state holds: handleVerb's others
// only read it, or write files. A verb added there that changes values
// belongs here, or the host never hears of it.
bool verbMayChangeState(bl::Symbol verb)
{
  switch (verb.getHash())
  {
    case bl::hash("undo_gesture"):
    case bl::hash("redo_gesture"):
    case bl::hash("seq_clear_lfos"):
    case bl::hash("save_as"):
    case bl::hash("save_as_path"):
    case bl::hash("save_version"):
    case bl::hash("revert_to_saved"):
    case bl::hash("set_lock"):
    case bl::hash("lock"):
    case bl::hash("clear_locks"):
    case bl::hash("paste_from_clipboard"): return true;
    default: return false;
  }
}

const std::array<bl::Path, kGUIDefaultParams.size()>& guiDefaultPaths()
{
  static const auto paths = [] {
    std::array<bl::Path, kGUIDefaultParams.size()> p;
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = bl::runtimePath(kGUIDefaultParams[i]);
    return p;
  }();
  return paths;
}

bl::File guiDefaultsFile()
{
  return bl::FileUtils::getApplicationDataFile(kMaker, kDefaultsProduct, bl::Symbol("defaults"),
                                               bl::TextPath(kDefaultsName));
}
}  // namespace

bl::TextPath confinedRelativePath(const std::string& name)
{
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return {};
  bl::TextPath path;
  std::size_t start = 0;
  for (;;)
  {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view element(name.data() + start, end - start);
    if (element.empty() || element == "." || element == ".." || path.getSize() == bl::TextPath::kMaxElements) return {};
    path.push_back(bl::TextFragment(element.data(), element.size()));
    if (end == name.size()) return path;
    start = end + 1;
  }
}

std::string presetFileName(const std::string& name)
{
  const std::size_t slash = name.rfind('/');
  const std::string_view last = std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && last.substr(dot + 1) == kPresetExtension) return name;
  return name + "." + std::string(kPresetExtension);
}

bool presetMessageLoads(const std::string& newName, const std::string& currentName, std::uint32_t flags)
{
  if (newName.empty()) return false;
  constexpr std::uint32_t kOneMessageGesture = bl::kMsgGestureStart | bl::kMsgGestureEnd;
  if ((flags & kOneMessageGesture) == kOneMessageGesture) return true;
  return presetFileName(newName) != presetFileName(currentName);
}

bool isGUIDefaultValue(const bl::Path& path, const bl::Value& value)
{
  if (path == guiDefaultPaths().back())
  {
    if (value.getType() != bl::Value::kFloatArrayType || value.getFloatArraySize() != 2) return false;
    const float* size = value.getFloatArrayPtr();
    return std::isfinite(size[0]) && std::isfinite(size[1]) && size[0] > 0.0f && size[1] > 0.0f;
  }
  if (!isNumber(value)) return false;
  const float f = value.getFloatValue();
  return std::isfinite(f) && f >= 0.0f && f == std::floor(f);
}

Tree guiDefaultsOnly(const Tree& tree)
{
  Tree kept;
  for (const bl::Path& path : guiDefaultPaths())
  {
    const bl::Value& value = tree[path];
    if (isGUIDefaultValue(path, value)) kept.add(path, value);
  }
  return kept;
}

Tree guiDefaultsFromText(const bl::TextFragment& text)
{
  return guiDefaultsOnly(bl::JSONToValueTree(bl::textToJSON(text)));
}

// ---------------------------------------------------------------- messages

void OrvatSynth::onMessage(bl::Message message)
{
  const bl::Path& address = message.address;
  if (address.empty()) return;
  takeInAudioThreadChanges();
  if (address[0] == kSetParam)
  {
    setParamFromMessage(*this, message);
    return;
  }
  if (address[0] != kDo || address.getSize() < 2) return;
  if (verbMayChangeState(address[1]))
    measuredEdit(*this, [&] { handleVerb(*this, message); });
  else
    handleVerb(*this, message);
}

void OrvatSynth::userEdited()
{
  if (onUserEdit) onUserEdit();
}

void OrvatSynth::setParameterFromEditor(const bl::Path& path, const bl::Value& realValue)
{
  takeAudioThreadChanges();
  if (holdsAlready(params, path, realValue)) return;
  const bl::Value before = params.getRealValueAtPath(path);
  setParameter(path, realValue);
  if (savedWithState(params, path) && params.getRealValueAtPath(path) != before) userEdited();
}

bool EditGestures::ends(const bl::Path& path, std::uint32_t flags, const bl::Value& before, const bl::Value& after)
{
  if (flags & bl::kMsgFromController) return false;
  const auto open = std::find_if(open_.begin(), open_.end(), [&](const auto& g) { return g.first == path; });
  const bool starts = (flags & bl::kMsgGestureStart) != 0;
  const bool closes = (flags & bl::kMsgGestureEnd) != 0;
  if (starts && !closes)
  {
    if (open != open_.end())
      open->second = before;
    else
      open_.emplace_back(path, before);
    return false;
  }
  if (open == open_.end()) return after != before;
  if (!closes) return false;
  const bool changed = after != open->second;
  open_.erase(open);
  return changed;
}

// ----------------------------------------------------------------- presets

bool OrvatSynth::loadPatch(const std::string& name, bool saveMark)
{
  const bl::TextPath relative = confinedRelativePath(presetFileName(name));
  if (relative.empty()) return false;
  const bl::File file = bl::FileUtils::getApplicationDataFile(kMaker, kProductName, bl::Symbol("presets"), relative);
  std::vector<std::uint8_t> bytes;
  return loadBounded(file, kMaxPresetFileBytes, bytes) && loadPatchData(name, bytes, saveMark);
}

bool OrvatSynth::loadPatchData(const std::string& name, const std::vector<std::uint8_t>& bytes, bool saveMark)
{
  Tree values;
  if (!decodePatch(bytes, values)) return false;
  replacePatch(*this, values, &name, saveMark);
  return true;
}

bool OrvatSynth::decodePatch(const std::vector<std::uint8_t>& data, Tree& values) const
{
  const auto isSpace = [](std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; };
  const auto first = std::find_if_not(data.begin(), data.end(), isSpace);
  if (first == data.end()) return false;
  // The text forms end at the first zero byte.
  const auto textEnd = std::find(first, data.end(), std::uint8_t{0});
  const std::string text(first, textEnd);

  Tree decoded;
  try
  {
    if (*first == '{')
    {
      decoded = bl::JSONToValueTree(bl::textToJSON(bl::TextFragment(text.data(), text.size())));
      if (isOrvat1Preset(decoded)) decoded = convertOrvat1Preset(decoded);
    }
    else if (isOrvat1XmlPreset(text.c_str()))
    {
      // Only a symbol hash collision reads a first-generation preset as
      // nothing; its conversion would be a patch of defaults.
      const Tree orvat1 = parseOrvat1Xml(text.c_str());
      if (orvat1.begin() == orvat1.end()) return false;
      decoded = convertOrvat1Preset(orvat1);
    }
    else if (!bl::binaryToPatchValues(data, decoded))
    {
      const std::vector<std::uint8_t> binary = bl::textUtils::base64Decode(bl::TextFragment(text.data(), text.size()));
      if (!bl::binaryToPatchValues(binary, decoded)) return false;
    }
  }
  catch (const std::runtime_error&)
  {
    // A symbol hash collision in a name read from the data.
    return false;
  }
  if (decoded.begin() == decoded.end()) return false;
  values = std::move(decoded);
  return true;
}

void OrvatSynth::applyPatchValues(const Tree& values)
{
  // The audio thread sees none of this before the changes are committed.
  applyPatchValuesTo(params, values);
}

void OrvatSynth::fixLegacyParams()
{
  fixLegacyValues(params);
}

bool OrvatSynth::saveToPath(const std::string& name)
{
  if (!writePreset(*this, name)) return false;
  params.setFromRealValue(currentPatchPath(), textValue(name));
  bl::commitGestureInProgress(undoState, *this);
  bl::renameCurrentUndoState(undoState, *this);
  bl::markSavePoint(undoState, *this);
  bl::sendParamToView(*this, currentPatchPath());
  updateHostCollection();
  return true;
}

void OrvatSynth::updateHostCollection()
{
  send(*this, "do/update_collection", bl::Value("presets"));
}

void OrvatSynth::requestHostRescan()
{
  send(*this, "do/update_host_params", bl::Value());
}

const std::vector<std::string>& OrvatSynth::hostGroupOrder()
{
  static const std::vector<std::string> order{
      "input",    "seq",  "seq/lfos",  "lfo",   "lfo/lfos",   "env1",   "env1/lfos",   "env2", "env2/lfos", "osc",
      "osc/lfos", "gate", "gate/lfos", "delay", "delay/lfos", "filter", "filter/lfos", "out",  "out/lfos",  "master"};
  return order;
}

void OrvatSynth::takeInAudioThreadChanges()
{
  // The undo history learns the new values of patch parameters, so that
  // undoing a later edit returns to the automated value rather than an older
  // one; the editor shows them.
  takeAudioThreadChanges([this](const bl::Path& path) {
    if (undoState.recordedValues.getNode(path)) undoState.recordedValues[path] = params.getRealValueAtPath(path);
    bl::sendParamToView(*this, path);
  });
}

// -------------------------------------------------------------- host state

Tree OrvatSynth::getStateValues()
{
  takeInAudioThreadChanges();
  return bl::persistentValuesOnly(params, params.realValues);
}

void OrvatSynth::restoreState(const Tree& values)
{
  // The state replaces what plays: automation not yet taken in would
  // otherwise win over the restored values, and a program the audio thread
  // switched to would keep its cords, scale and name.
  takeInAudioThreadState();
  Tree kept;
  for (auto it = values.begin(); it != values.end(); ++it)
  {
    const bl::Path path = it.getCurrentPath();
    const bl::PropertyTree* description = params.getDescription(path);
    if (description && description->getBoolPropertyWithDefault("persistent", true) && fitsParameter(params, path, *it))
      kept.add(path, inParameterRange(params, path, *it));
  }
  params.setFromRealValues(kept);
  onStateRestored();
}

void OrvatSynth::onStateRestored()
{
  afterManyParametersChanged(*this);
  clearVoicesRequested.store(true, std::memory_order_release);
  undoState = bl::UndoState();
  undoState.stateNamePath = currentPatchPath();
  bl::seedUndoValues(undoState, *this);
  bl::sendHistoryStateToView(undoState, *this);
}

// ------------------------------------------------------------ GUI defaults

void OrvatSynth::loadGUIDefaults()
{
  std::vector<std::uint8_t> bytes;
  if (!loadBounded(guiDefaultsFile(), kMaxDefaultsFileBytes, bytes)) return;
  applyGUIDefaults(guiDefaultsFromText(bl::TextFragment(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

bool OrvatSynth::saveGUIDefaults()
{
  const bl::File file = guiDefaultsFile();
  const bl::TextPath& path = file.getPath();
  if (path.empty()) return false;
  bl::TextPath folder;
  for (std::size_t i = 0; i + 1 < path.getSize(); ++i) folder.push_back(path[i]);
  if (!bl::File(folder).createDirectory()) return false;
  return file.replaceWithText(bl::JSONToText(bl::valueTreeToJSON(guiDefaultsOnly(params.realValues))));
}

void OrvatSynth::applyGUIDefaults(const Tree& values)
{
  const Tree valid = guiDefaultsOnly(values);
  for (auto it = valid.begin(); it != valid.end(); ++it)
  {
    const bl::Path path = it.getCurrentPath();
    bl::Value value = *it;
    const bl::PropertyTree* description = params.getDescription(path);
    if (description && description->hasProperty("listitems"))
    {
      // A number past the last item is the last item.
      const std::size_t items = bl::textUtils::split(description->getTextProperty("listitems")).size();
      const float lastItem = items > 0 ? static_cast<float>(items - 1) : 0.0f;
      value = bl::Value(std::min(lastItem, value.getFloatValue()));
    }
    params.setFromRealValue(path, value);
  }
  commitParameterChanges();
}

// ------------------------------------------------------------ MIDI programs

void OrvatSynth::refreshMIDIPrograms(bool reread)
{
  // A store laid out like `params`, made for the first file to decode, in
  // which each program is loaded with no parameter locked.
  std::optional<bl::ParameterStore> store;
  std::vector<bl::Path> patchPaths;
  const auto decode = [&](const std::vector<std::uint8_t>& bytes, MIDIProgram& program) {
    Tree values;
    if (!decodePatch(bytes, values)) return false;
    if (!store)
    {
      store.emplace();
      for (auto it = params.descriptions.begin(); it != params.descriptions.end(); ++it)
        bl::setParameterInfo(*store, it.getCurrentPath(), **it);
      patchPaths = bl::getParamsInGroup(store->descriptions, bl::kProcessorState);
    }
    for (const bl::Path& path : patchPaths) bl::setDefault(*store, path);
    applyPatchValuesTo(*store, values);
    takeInAsFromAudioThread(*store, patchPaths);
    program.image = exchange_->imageOf(*store);
    program.cordMatrix = store->getRealValueAtPath(cordMatrixPath());
    program.scaleFile = bl::toStdString(store->getRealValueAtPath(scaleFilePath()).getTextValue());
    const bl::Scale tuning = loadScaleFile(program.scaleFile);
    program.tuning.pitches = tuning.pitches;
    program.tuning.mapped = tuning.mapped;
    return true;
  };
  midiPrograms.refresh(bl::FileUtils::getApplicationDataPath(kMaker, kProductName, bl::Symbol("presets")), reread,
                       decode);
}

bool OrvatSynth::takeMIDIProgramNews()
{
  MIDIProgramNews news;
  if (!midiPrograms.takeNews(news)) return false;
  const MIDIProgramNews followed = std::exchange(followedPrograms_, news);
  if (news.unreadables != followed.unreadables && logToHost)
  {
    const MIDIProgramBank::Set* set = midiPrograms.setOf(news.unreadableSet);
    const auto n = static_cast<std::size_t>(news.unreadableProgram);
    logToHost("MIDI program " + std::to_string(n) + (set ? " (" + set->programs[n]->name + ")" : std::string()) +
              " cannot be read; nothing changed");
  }
  return news.switches != followed.switches;
}

const MIDIProgram& OrvatSynth::latestMIDIProgram() const
{
  // Kept by the bank as the set of the audio thread's latest switch.
  return *midiPrograms.setOf(followedPrograms_.switchSet)
              ->programs[static_cast<std::size_t>(followedPrograms_.switchProgram)];
}

void OrvatSynth::takeInMIDIProgram()
{
  const MIDIProgram& program = latestMIDIProgram();
  // The numbers exactly as the audio thread plays them: the program's in
  // every unlocked parameter, and host automation that came after it.
  takeAudioThreadChanges();
  params.setFromRealValue(cordMatrixPath(), program.cordMatrix);
  exchange_->takeCordChanges(followedPrograms_.switchStamp);
  if (!bl::paramIsLocked(params, scaleFilePath()))
    params.setFromRealValue(scaleFilePath(), textValue(program.scaleFile));
  params.setFromRealValue(currentPatchPath(), textValue(program.name));
}

void OrvatSynth::followMIDIProgram()
{
  if (!takeMIDIProgramNews()) return;
  bl::beginSnapshotGesture(undoState, *this);
  takeInMIDIProgram();
  bl::endSnapshotGesture(undoState, *this, true);
  // What afterManyParametersChanged does, with the tuning the audio thread
  // switched to rather than the scale file read again, which may have
  // changed since.
  commitParameterChanges();
  if (!bl::paramIsLocked(params, scaleFilePath())) handOverTuning(latestMIDIProgram().tuning);
  rebuildMIDIMappings.store(true, std::memory_order_release);
  bl::sendAllParamsToView(*this);
  requestHostRescan();
}

void OrvatSynth::takeInAudioThreadState()
{
  bool switched = false;
  for (;;)
  {
    const std::uint32_t begun = midiPrograms.switchesBegun();
    switched = takeMIDIProgramNews() || switched;
    // A switch whose news has not come yet is leaving its values.
    if (followedPrograms_.switches != begun)
    {
      std::this_thread::yield();
      continue;
    }
    if (switched)
      takeInMIDIProgram();
    else
      takeAudioThreadChanges();
    if (midiPrograms.switchesBegun() == begun) return;
  }
}

void OrvatSynth::handleMIDIMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
  constexpr std::uint8_t kProgramChange = 0xC0;
  constexpr std::uint8_t kControlChange = 0xB0;
  const std::uint8_t kind = status & 0xF0;
  if (kind == kProgramChange)
    switchToMIDIProgram(data1 & 0x7F);
  else if (kind == kControlChange)
    handleMIDICC(status & 0x0F, data1 & 0x7F, static_cast<float>(data2 & 0x7F) / 127.0f);
}
}  // namespace orvat
