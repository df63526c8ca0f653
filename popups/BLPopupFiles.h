#pragma once

#include <string>

#include "BLPath.h"
#include "BLPopup.h"
#include "KTMath2D.h"
#include "KTView.h"

namespace bl
{
// The patch file popup ("files_popup", opened from the editor header's file
// button): save, save as…, save +1, copy, paste and revert. Save, paste and
// revert first ask on a confirmation page (cancel closes, ok acts); the
// others act at once; every action flashes its button and closes the popup.
// It does no file or clipboard work itself: it sends up "do/save_over",
// "do/save_as", "do/save_version", "do/copy_to_clipboard",
// "do/paste_from_clipboard" and "do/revert_to_saved", which the editor view
// carries out or passes to the processor.
//
// It follows the parameter "current_patch" (its "param"), whose value names
// the patch on the save page. A patch without a name has no file to save
// over: "save" then acts as "save as…", and so does ok on the save page.
//
// Main thread only.
class PopupFiles : public Popup
{
 public:
  static constexpr Rect kPopupMenuSize{0, 0, 4.5f, 1.75f};

  PopupFiles(Collection widgets, const WidgetProperties& properties);
  ~PopupFiles() override;

  // Six items in a grid of three columns and two rows; each confirmation
  // page its question above, cancel and ok side by side below.
  void resizeSubviews(Rect content) override;

  // The question of the save page for a "current_patch" value: the name with
  // its folders and without the extension of its last element.
  static std::string saveMessage(const Value& currentPatch);

  // The last "current_patch" value's text; empty before any arrives.
  std::string currentPatch;

 protected:
  void handlePopupMessage_(const Message& message, MessageList* replies) override;
  void handleDoMessage_(const Message& message, MessageList* replies) override;
  void filterChildMessages_(MessageList& messages) override { _insertTargetParameter(messages); }

 private:
  // Flashes the item and closes; the message, when given, goes up.
  void actAndClose_(const Path& item, const Path* message, MessageList* replies);
};
}  // namespace bl
