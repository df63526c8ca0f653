/*
 * Turns a processor's described parameters into patches and back. The descriptions decide by group
 * which real values belong to a patch; those values become one compressed binary, carried by both
 * the clipboard and the preset files. Reading runs the same chain backwards and ends in
 * setPatchFromBinary, which filters the values before they reach the store. Defaults go another
 * way: they start as normalized values from which the real ones are derived. Writing to the store
 * and telling the view are separate steps, and only loading from a file does both.
 */
#include "KTProcessorUtils.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "BLClipboard.h"
#include "BLMessage.h"
#include "BLSerialization.h"
#include "BLTextUtils.h"
#include "KTFiles.h"

namespace bl
{
namespace
{
namespace fs = std::filesystem;

constexpr Symbol kPresets = Symbol::fromHash(hash("presets"));

// The property names read for every parameter of a patch, made once: a path
// made from text registers its symbols each time, which dominated the time
// of a preset load.
struct PropertyNames
{
  Path persistent{"persistent"};
  Path automatable{"automatable"};
  Path viewParam{"view_param"};
  Path learnable{"learnable"};
  Path lfoable{"lfoable"};
  Path defaultValue{"default"};
  Path realDefault{"real_default"};
  Path range{"range"};
};

// The static is built on the first call, so the symbols are registered when a name is first needed
// and not during static initialization.
const PropertyNames& names()
{
  static const PropertyNames n;
  return n;
}

// Makes the folders from the data root down to the file's folder, the root
// included: a new account has no Music folder yet, and the user's settings
// may name one that was never made. Nothing is made outside the root.
bool makeFoldersBelowRoot(const TextPath& root, const TextPath& file)
{
  std::error_code ec;
  if (root.empty() || !file.beginsWith(root) || !File(root).createDirectory()) return false;
  TextPath folder = root;
  // Starts at the first element past the root and stops before the last one, which is the file's
  // own name. With a root of 3 elements and a file path of 6, elements 3 and 4 become folders.
  for (std::size_t i = root.getSize(); i + 1 < file.getSize(); ++i)
  {
    folder.push_back(file[i]);
    const fs::path p = blToFSPath(folder);
    if (fs::is_directory(p, ec)) continue;
    // create_directory also answers false when something else made the folder since the test
    // above, so a second look decides whether this is a failure.
    if (!fs::create_directory(p, ec) && !fs::is_directory(p, ec)) return false;
  }
  return true;
}

// "Bass 3" -> "Bass 4", "bass9" -> "bass10", "preset" -> "preset1".
TextFragment nextVersionName(const TextFragment& name)
{
  const TextFragment stem = textUtils::stripFinalNumber(name);
  std::int64_t number = 0;
  // The bytes after the stem are the digits of the final number. A name without one leaves number
  // at 0, so its next version ends in 1.
  for (std::size_t i = stem.lengthInBytes(); i < name.lengthInBytes(); ++i)
  {
    number = number * 10 + (name.getText()[i] - '0');
    // Clamped after each digit, so a long run of digits overflows neither the 64-bit sum nor the
    // int made from number + 1. A name ending in 99999999999 gets 2147483647.
    if (number >= std::numeric_limits<int>::max() - 1) number = std::numeric_limits<int>::max() - 1;
  }
  return textUtils::addFinalNumber(stem, static_cast<int>(number + 1));
}
}  // namespace

bool paramIsInGroup(const PropertyTree& description, Symbol group)
{
  const PropertyNames& n = names();
  const bool persistent = description.getBoolPropertyWithDefault(n.persistent, true);
  const bool automatable = description.getBoolPropertyWithDefault(n.automatable, true);
  const bool viewParam = description.getBoolPropertyWithDefault(n.viewParam, false);
  switch (group.getHash())
  {
    case hash("automatable"): return persistent && automatable && !viewParam;
    case hash("processor_state"): return persistent && !viewParam;
    case hash("view_state"): return persistent && viewParam;
    case hash("learnable"): return description.getBoolPropertyWithDefault(n.learnable, false);
    case hash("lfoable"): return description.getBoolPropertyWithDefault(n.lfoable, false);
    default: std::fputs("paramIsInGroup: unknown mode! \n", stdout); return false;
  }
}

std::vector<Path> getParamsInGroup(const Tree<std::unique_ptr<PropertyTree>>& descriptions, Symbol group)
{
  std::vector<Path> paths;
  for (const std::unique_ptr<PropertyTree>& description : descriptions)
    if (paramIsInGroup(*description, group)) paths.push_back(pathFromName(*description));
  return paths;
}

Tree<Value> getPatchValues(const SignalProcessor& processor)
{
  return filterByPathList(processor.params.realValues,
                          getParamsInGroup(processor.params.descriptions, kProcessorState));
}

Tree<Value> persistentValuesOnly(const ParameterStore& store, const Tree<Value>& values)
{
  return filterValues(values, [&store](const Path& path) {
    const PropertyTree* description = store.getDescription(path);
    return !description || description->getBoolPropertyWithDefault(names().persistent, true);
  });
}

Value getNormalizedDefaultValue(const ParameterStore& store, const Path& path)
{
  const PropertyTree* description = store.getDescription(path);
  if (!description) return Value();
  const PropertyNames& n = names();
  if (description->hasProperty(n.defaultValue))
  {
    const Value value = description->getProperty(n.defaultValue);
    if (value.getType() == Value::kTextType)
    {
      // Text that does not decode to a blob falls through and is returned as plain text.
      if (std::optional<Value> blob = textToBlob(value.getTextValue())) return std::move(*blob);
    }
    return value;
  }
  if (description->hasProperty(n.realDefault))
    return Value(store.convertRealToNormalizedFloatValue(path, description->getProperty(n.realDefault)));
  if (description->hasProperty(n.range)) return Value(0.5f);
  return Value();
}

void setDefault(ParameterStore& store, const Path& path)
{
  const Value normalized = getNormalizedDefaultValue(store, path);
  store.normalizedValues[path] = normalized;
  // The real value is derived from the normalized one so that the two trees agree. A
  // "real_default" therefore makes a round trip through its normalized form.
  store.realValues[path] = store.convertNormalizedToRealValue(path, normalized);
}

void setDefaults(ParameterStore& store)
{
  for (const std::unique_ptr<PropertyTree>& description : store.descriptions)
    setDefault(store, pathFromName(*description));
}

void setPatchToDefault(SignalProcessor& processor, const ParamFilter& filter)
{
  for (const Path& path : getParamsInGroup(processor.params.descriptions, kProcessorState))
  {
    if (filter && !filter(path)) continue;
    setDefault(processor.params, path);
  }
}

std::vector<std::uint8_t> getPatchAsBinary(const SignalProcessor& processor)
{
  return compressBytes(valueTreeToBinary(getPatchValues(processor)));
}

bool binaryToPatchValues(const std::vector<std::uint8_t>& binary, Tree<Value>& values)
{
  // Tested before decompressing, so an oversized input costs no more than this comparison.
  if (binary.size() > kMaxPatchBinaryBytes) return false;
  std::vector<std::uint8_t> bytes;
  // The output starts at four times the input, 4000 bytes for an input of 1000. It goes to a local
  // buffer, so a failure here has not touched values.
  if (!uncompressBytes(binary, bytes, 4 * binary.size(), kPatchOutputDoublingLimit)) return false;
  values = binaryToValueTree(bytes);
  // A stream can decompress well and still hold no value; that counts as failure, so
  // setPatchFromBinary does not report an empty patch as set.
  return values.begin() != values.end();
}

bool setPatchFromBinary(SignalProcessor& processor, const std::vector<std::uint8_t>& binary, const ParamFilter& filter)
{
  Tree<Value> patch;
  if (!binaryToPatchValues(binary, patch)) return false;
  // The store's own descriptions are asked here because the binary can carry values for parameters
  // that this processor describes as not persistent. The caller's filter sees only what is left.
  processor.params.setFromRealValues(filterValues(persistentValuesOnly(processor.params, patch), filter));
  return true;
}

void copyPatchToClipboard(const SignalProcessor& processor)
{
  setClipboardText(toStdString(textUtils::base64Encode(getPatchAsBinary(processor))));
}

bool pastePatchFromClipboard(SignalProcessor& processor, const ParamFilter& filter)
{
  // Nothing marks the text as a patch, so whatever is on the clipboard is tried, and the base64
  // decoding, the decompression and the tree reading can each reject it.
  const std::string text = readClipboardText();
  if (text.empty()) return false;
  const std::vector<std::uint8_t> binary = textUtils::base64Decode(TextFragment(text.data(), text.size()));
  if (binary.empty()) return false;
  return setPatchFromBinary(processor, binary, filter);
}

bool savePatchToPath(const SignalProcessor& processor, const TextFragment& maker, const TextFragment& product,
                     const TextPath& relativePath)
{
  if (relativePath.empty()) return false;
  const File file = FileUtils::getApplicationDataFile(maker, product, kPresets, relativePath);
  if (file.getPath().empty()) return false;
  if (!makeFoldersBelowRoot(FileUtils::getUserDataPath(), file.getPath())) return false;
  const std::vector<std::uint8_t> binary = getPatchAsBinary(processor);
  // An empty binary means that compression failed; testing it first skips the write, and an
  // existing preset keeps its contents.
  return !binary.empty() && file.replaceWithData(binary);
}

bool loadPatchFromPath(SignalProcessor& processor, const TextFragment& maker, const TextFragment& product,
                       const TextPath& relativePath, const ParamFilter& filter)
{
  if (relativePath.empty()) return false;
  // With the extension taken off first, "Lead" and "Lead.blpreset" lead to the same file.
  const File file =
      FileUtils::getApplicationDataFile(maker, product, kPresets, FileUtils::removeExtensionFromPath(relativePath));
  std::vector<std::uint8_t> binary;
  if (!file.load(binary)) return false;
  const bool set = setPatchFromBinary(processor, binary, filter);
  // Must follow the write, since the values sent are read from the store.
  sendAllParamsToView(processor);
  return set;
}

TextPath getVersionedPath(const TextFragment& maker, const TextFragment& product, const TextPath& relativePath)
{
  // The path becomes one text with its folders included, so only the number at its very end
  // changes: "Pads/Bass 3" leads to "Pads/Bass 4".
  TextFragment name =
      relativePath.empty() ? TextFragment("preset") : FileUtils::removeExtensionFromPath(relativePath).toText(U'/');
  constexpr int kNamesToTry = 100;
  for (int i = 0; i < kNamesToTry; ++i)
  {
    // Each turn counts on from the name tried before, so "Bass 3" tries "Bass 4" up to "Bass 103".
    name = nextVersionName(name);
    const File file = FileUtils::getApplicationDataFile(maker, product, kPresets, TextPath(name));
    if (file.getPath().empty()) return TextPath();
    if (!file.exists()) return TextPath(TextFragment(name, TextFragment(".blpreset")));
  }
  return TextPath();
}

void sendParamToView(SignalProcessor& processor, const Path& path)
{
  if (!processor.sendToView) return;
  // Registered once, so that the view can read the address as text.
  static const Path kSetParam("set_param");
  // The address is "set_param" followed by the parameter's path, the form that
  // recordMessageForUndo takes apart. The flag makes that function ignore the message, so a value
  // sent from here does not become an undo step.
  processor.sendToView(Message(Path(kSetParam, path), processor.params.getRealValueAtPath(path), kMsgFromController));
}

void sendAllParamsToView(SignalProcessor& processor)
{
  if (!processor.sendToView) return;
  for (const std::unique_ptr<PropertyTree>& description : processor.params.descriptions)
    sendParamToView(processor, pathFromName(*description));
}
}  // namespace bl
