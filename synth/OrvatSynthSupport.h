#pragma once

// What OrvatSynth's main thread and audio thread hand each other besides the
// parameters, and the plain rules of its files and MIDI learn.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BLDSPScale.h"
#include "BLPath.h"
#include "BLText.h"
#include "BLTree.h"
#include "BLValue.h"

namespace orvat
{
// The keyboard map that goes with a scale file: the name with ".scl" (lower
// case, after at least one byte) replaced by ".kbm"; empty for any other name.
std::string kbmPathForScl(const std::string& sclName);

// No accepted form of a patch comes near this size; larger preset files are
// not read at all.
inline constexpr std::uintmax_t kMaxPresetFileBytes = std::uintmax_t(8) << 20;

// The tuning a "scale_file" name gives: the scale file of that name in the
// user's scales folder, with the keyboard map of the same name beside it; the
// 12-tone default when the name could leave that folder, or the file is
// missing or does not parse. Main thread.
bl::Scale loadScaleFile(const std::string& name);

// A name relative to a data folder (a preset, a scale file), split at "/",
// when it cannot leave that folder; the empty path for an empty or absolute
// name, an empty, "." or ".." element, a NUL byte or more elements than a
// path holds.
bl::TextPath confinedRelativePath(const std::string& name);

// The preset file of a preset name: the name itself when its last element
// has the extension "blpreset", else the name followed by ".blpreset".
std::string presetFileName(const std::string& name);

// Whether a "set_param" message for "current_patch" loads the preset it
// names: never for an empty name; always for a one-message gesture (flags 1
// and 2, as the preset browser sends); otherwise when the names differ once
// both carry the extension.
bool presetMessageLoads(const std::string& newName, const std::string& currentName, std::uint32_t flags);

// MIDI learn knows a controller by its key, (MIDI channel × 256) +
// controller number, channel 0 to 15, controller 0 to 127. A "learn/source"
// value is the key of the controller the parameter follows, 0 for none; key
// 0, controller 0 on channel 0, is written as kLearnSourceForKeyZero, a
// number no key takes, so that it can be learned as well.
inline constexpr int kLearnSourceForKeyZero = 16 * 256;

// The "learn/source" value for a key.
constexpr float learnSourceForKey(int key)
{
  return static_cast<float>(key == 0 ? kLearnSourceForKeyZero : key);
}

// The key a "learn/source" value names (its whole part); -1 for none: 0, a
// value that is not a key, or not a number.
int learnKeyForSource(float source);

// What the audio thread leaves in learnedController for a key captured
// while learning, and back: key + 1, so that 0 means nothing captured.
constexpr int capturedLearnValue(int key)
{
  return key + 1;
}
constexpr int keyOfCapturedLearnValue(int captured)
{
  return captured - 1;
}

// The name of the scale an MTS-ESP source reports, as the audio thread hands
// it to the main thread: at most kMaxBytes bytes of UTF-8 (cut at a character
// boundary), zero-terminated; and whether a source was connected then.
struct MTSScaleName
{
  static constexpr std::size_t kMaxBytes = 255;
  std::array<char, kMaxBytes + 1> text{};
  bool connected{false};

  // Copies the zero-terminated name (null reads as empty). Never allocates.
  void assign(const char* name);
};

// The display settings that the GUI defaults file holds.
inline constexpr std::array<const char*, 5> kGUIDefaultParams{"gui/numbers", "gui/scroll", "gui/animation", "gui/theme",
                                                              "view_size"};

// A value the GUI defaults file may set: for "view_size" two finite sizes
// above 0; for the others a finite, whole number not below 0.
bool isGUIDefaultValue(const bl::Path& path, const bl::Value& value);

// The valid values of the tree at the paths of kGUIDefaultParams, nothing
// else.
bl::Tree<bl::Value> guiDefaultsOnly(const bl::Tree<bl::Value>& tree);

// The valid GUI defaults of a JSON text; empty for text that is not JSON.
bl::Tree<bl::Value> guiDefaultsFromText(const bl::TextFragment& text);

// Which of the editor's changes of a parameter end an edit. A gesture (its
// first message flagged kMsgGestureStart, its last kMsgGestureEnd, both on a
// one-message change) is one edit when it leaves the value other than it
// found it, however it went meanwhile; a message outside any gesture is one
// when it changes the value. A message from the processor or the host
// (kMsgFromController) is none. Main thread.
class EditGestures
{
 public:
  // After the message's value has been set: before is the value it
  // replaced, after the value now. True when an edit ends with it.
  bool ends(const bl::Path& path, std::uint32_t flags, const bl::Value& before, const bl::Value& after);

 private:
  // The value each open gesture started from.
  std::vector<std::pair<bl::Path, bl::Value>> open_;
};

// The 256 pitches (octaves from A440) and mapped flags of a tuning: what the
// audio thread needs of a bl::Scale. programSwitches: how many MIDI program
// switches of the audio thread the main thread had followed when it made
// them; the audio thread takes only tables as new as its latest switch.
struct TuningTables
{
  std::array<double, bl::Scale::kNotes> pitches{};
  std::array<bool, bl::Scale::kNotes> mapped{};
  std::uint32_t programSwitches{0};
};
}  // namespace orvat
