#pragma once

#include "BLPopup.h"
#include "KTMath2D.h"
#include "KTView.h"

namespace bl
{
// The one-page popup that shows a short text beside the widget that asked
// for it, with a close button in its title bar: the popup core with a
// label "menu/home/message" and a button "title/close". The text comes as
// "set_prop/message" (also while the popup is closed, for its next opening)
// and its colour as "set_prop/text_color". It waits without showing
// anything, has no pages to change, and passes no "set_param" up.
//
// Main thread only.
class PopupMessage : public Popup
{
 public:
  // The content size when a request names none, grid units.
  static constexpr Rect kPopupMenuSize{0, 0, 4.5f, 1.75f};

  PopupMessage(Collection widgets, const WidgetProperties& properties);
  ~PopupMessage() override;

  // The label fills the content but for 0.375 on each side; the close
  // button is the top right 0.375 square.
  void resizeSubviews(Rect content) override;
  // Shows the page; there is no other to hide.
  void showMenuPage(const Path& page) override;
  // One page: nothing to change to.
  void changeMenuPage(const Path&) override {}

 protected:
  void handlePopupMessage_(const Message& message, MessageList* replies) override;
};
}  // namespace bl
