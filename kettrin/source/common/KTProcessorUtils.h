#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLSignalProcessor.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLTree.h"
#include "BLValue.h"

// Parameter groups and defaults, the patch binary with its clipboard text and
// preset files, and parameter values sent to the editor. Everything here runs
// on the main thread and writes the processor's store without a lock.

namespace bl
{
// Message flags: the first and the last message of a user gesture (both for
// a one-shot change), the messages between them, and a change that comes
// from the processor or the host, which the view shows but never sends back,
// undo ignores and the host is not told.
inline constexpr std::uint32_t kMsgGestureStart = 1;
inline constexpr std::uint32_t kMsgGestureEnd = 2;
inline constexpr std::uint32_t kGestureValueFlag = 0;
inline constexpr std::uint32_t kMsgFromController = 4;

// The group of the parameters whose values make up a patch.
inline constexpr Symbol kProcessorState = Symbol::fromHash(hash("processor_state"));

// Groups: "automatable" (persistent, automatable, not view_param),
// "processor_state" (persistent, not view_param: the contents of a patch),
// "view_state" (persistent view_param), "learnable" and "lfoable". Absent
// flags read as persistent 1, automatable 1, the others 0. Another group
// prints "paramIsInGroup: unknown mode! \n" to the standard output and
// answers false.
bool paramIsInGroup(const PropertyTree& description, Symbol group);

// The paths, from each description's "name", of the described parameters in
// the group, in description-tree order.
std::vector<Path> getParamsInGroup(const Tree<std::unique_ptr<PropertyTree>>& descriptions, Symbol group);

// The real values of the "processor_state" parameters: the contents of a
// patch, and what the undo history records.
Tree<Value> getPatchValues(const SignalProcessor& processor);

// The values worth storing: every value except those of parameters described
// with "persistent" 0. Values at undescribed paths stay.
Tree<Value> persistentValuesOnly(const ParameterStore& store, const Tree<Value>& values);

// From "default" (a float is the normalized default; a "!BLOB!" text is a
// blob of the base64 after it; anything else is the value itself), else
// "real_default" converted to normalized, else 0.5 when there is a "range";
// the undefined value otherwise and for an undescribed path.
Value getNormalizedDefaultValue(const ParameterStore& store, const Path& path);

// Stores the default as the normalized value and its real form, making
// missing nodes. Sends nothing to the view.
void setDefault(ParameterStore& store, const Path& path);
void setDefaults(ParameterStore& store);

// Sets the "processor_state" parameters that pass the filter to their
// defaults; an empty filter passes every one.
void setPatchToDefault(SignalProcessor& processor, const ParamFilter& filter);

// The patch binary: a zlib stream of the binary value tree of the real values
// of the "processor_state" parameters. Empty only when compression fails.
std::vector<std::uint8_t> getPatchAsBinary(const SignalProcessor& processor);

// Limits of reading a patch binary: the largest input, and the output cap,
// reached by doubling from four times the input length.
inline constexpr std::size_t kMaxPatchBinaryBytes = 524287;
inline constexpr std::size_t kPatchOutputDoublingLimit = 1048575;

// Decompresses and reads a patch binary into values, replacing its contents,
// and answers whether it then holds a value. An empty, oversized, damaged or
// truncated input, or one that expands beyond the cap, answers false and
// leaves values as they were. Never throws.
bool binaryToPatchValues(const std::vector<std::uint8_t>& binary, Tree<Value>& values);

// Sets the persistent values of the binary that pass the filter; parameters
// absent from the patch keep their values. False, with nothing changed, when
// the binary cannot be read. Sends nothing to the view.
bool setPatchFromBinary(SignalProcessor& processor, const std::vector<std::uint8_t>& binary, const ParamFilter& filter);

// The clipboard carries the patch binary as base64 text.
void copyPatchToClipboard(const SignalProcessor& processor);
bool pastePatchFromClipboard(SignalProcessor& processor, const ParamFilter& filter);

// Writes the patch binary to the preset file of the relative path (with
// ".blpreset" added unless it ends in it), making the missing folders from
// the user's Music folder down. Answers whether the file was written; a failed
// write leaves an older file as it was. An empty or unsafe relative path
// writes nothing and answers false.
bool savePatchToPath(const SignalProcessor& processor, const TextFragment& maker, const TextFragment& product,
                     const TextPath& relativePath);

// Reads the preset file of the relative path (its extension replaced by
// ".blpreset"), sets the processor from it and then sends every parameter to
// the view, also when the file is not a readable patch. A missing file
// changes and sends nothing. Answers whether a patch was set.
bool loadPatchFromPath(SignalProcessor& processor, const TextFragment& maker, const TextFragment& product,
                       const TextPath& relativePath, const ParamFilter& filter);

// The next free numbered preset path for "save +1": "Bass 3" gives "Bass 4",
// skipping names whose files exist, "preset1" for an empty path. At most 100
// names are tried; the empty path when none of them is free or when there is
// no preset folder, so an existing preset is never overwritten.
TextPath getVersionedPath(const TextFragment& maker, const TextFragment& product, const TextPath& relativePath);

// One "set_param" message with the parameter's real value and the flags
// kMsgFromController, when the processor has a view to send to.
void sendParamToView(SignalProcessor& processor, const Path& path);

// sendParamToView for every described parameter, in description-tree order.
void sendAllParamsToView(SignalProcessor& processor);
}  // namespace bl
