// The editor's file collections and display settings, and the save dialog,
// whose answer ("do/save_as_path", the chosen file) the processor carries out,
// with or without the editor. Main thread, but for the dialog task, which
// runs on the dialog's own thread with what it holds by value.

#include <string>

#include "KTFileDialogHost.h"
#include "OrvatSynthView.h"
#include "OrvatVersion.h"

namespace orvat
{
namespace
{
using bl::Message;
using bl::Path;
using bl::TextFragment;
using bl::TextPath;
using bl::Value;

constexpr const char* kPresetFilter = "Preset files:blpreset";
constexpr const char* kNewPreset = "new_preset";

const Path kPresets("presets");
const Path kScales("scales");
const Path kCurrentPatch("current_patch");
const Path kSaveAsPath("do/save_as_path");

// Elements that would lead the start folder out of the presets folder.
bool leavesFolder(const TextPath& path)
{
  for (const TextFragment& element : path)
    if (element == TextFragment(".") || element == TextFragment("..")) return true;
  return false;
}

TextPath parentOf(const TextPath& path)
{
  TextPath parent;
  for (std::size_t i = 0; i + 1 < path.getSize(); ++i) parent.push_back(path[i]);
  return parent;
}
}  // namespace

std::pair<TextPath, TextFragment> presetSaveStart(const TextFragment& currentPreset)
{
  const TextPath path = bl::runtimeTextPath(currentPreset.getText());
  if (path.empty()) return {TextPath(), TextFragment(kNewPreset)};
  const TextFragment name = bl::textUtils::stripExtension(path[path.getSize() - 1]);
  return {parentOf(path), name.lengthInBytes() ? name : TextFragment(kNewPreset)};
}

TextPath OrvatSynthView::presetsFolder()
{
  return bl::FileUtils::getApplicationDataPath(kMaker, kProductName, bl::Symbol("presets"));
}

TextPath OrvatSynthView::scalesFolder()
{
  return bl::FileUtils::getApplicationDataPath(kMaker, "Orvat", bl::Symbol("scales"));
}

// ------------------------------------------------ collections and settings

void OrvatSynthView::prepareToDraw()
{
  showAllWidgets();
  collections_[kPresets] = std::make_unique<bl::FileTree>(presetsFolder(), "blpreset");
  collections_[kScales] = std::make_unique<bl::FileTree>(scalesFolder(), "scl");
  updateCollection(kPresets);
  updateCollection(kScales);
  if (!processor) return;

  // A setting the processor lacks leaves its part as it is.
  auto& drawing = drawingProperties_.properties;
  const bl::ParameterStore& store = processor->params;
  if (const Value numbers = store.getRealValueAtPath(Path("gui/numbers"))) drawing[Path("draw_dial_numbers")] = numbers;
  if (const Value scroll = store.getRealValueAtPath(Path("gui/scroll"))) drawing[Path("reverse_dial_scroll")] = scroll;
  if (const Value animation = store.getRealValueAtPath(Path("gui/animation")))
    setAnimationLevel(static_cast<int>(animation.getFloatValue()));
  if (const Value theme = store.getRealValueAtPath(Path("gui/theme"))) applyTheme(theme);
}

// ---------------------------------------------------------------- save as

void OrvatSynthView::startSaveAs_()
{
  if (!processor) return;
  const TextPath presets = presetsFolder();
  const Value current = processor->params.getRealValueAtPath(kCurrentPatch);
  auto [folder, name] = presetSaveStart(current.getTextValue());

  // A new account has no presets folder yet: made now, so that the dialog
  // opens in it and a preset saved there is one the browser lists.
  bl::File(presets).createDirectory();
  // A folder that has gone, or one named from outside data that climbs out
  // of the presets folder: the dialog starts in the presets folder.
  TextPath start = presets;
  for (const TextFragment& element : folder) start.push_back(element);
  if (leavesFolder(folder) || !bl::isDirectory(bl::File(start))) start = presets;

  SaveDialog dialog = saveDialog ? saveDialog : SaveDialog(bl::FileDialog::getFilePathForSave);
  // Made here, on the main thread: the task only copies it.
  const Path replyAddress = kSaveAsPath;
  const bool started = runDialogTask([dialog, start, name = name, replyAddress] {
    const TextPath chosen = dialog(start, name, kPresetFilter);
    if (chosen.empty()) return Message();
    return Message(replyAddress, Value(bl::filePathToText(chosen)));
  });
  // One left open by an editor the host has closed since, perhaps behind
  // the host's window.
  if (!started) showMessage(TextFragment("The save dialog is open already."), "ink");
}
}  // namespace orvat
