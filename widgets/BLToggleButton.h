#pragma once

#include "BLMessage.h"
#include "BLPath.h"
#include "BLText.h"
#include "BLTextLabel.h"
#include "KTDrawContextRecord.h"
#include "KTItemChooser.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
// An on/off button for one parameter ("param"): a square face, on while the
// parameter's normalized value is above 0.5; a click toggles it with one
// "set_param" flagged 3. With "trigger_popup" presses also drive the
// parameter popup; with "locked" the lock badge takes presses first.
class ToggleButton : public Widget
{
 public:
  using Widget::Widget;

  // While the popup trigger is active (a press began it), counts the frame's
  // milliseconds toward its hold time. Returns no messages.
  MessageList animate(int elapsedMs, DrawContext dc) override;

  struct Look
  {
    Path param;                         // "param" split at "/"
    bool triggerPopup{false};           // "trigger_popup"
    TextFragment popup{"param_popup"};  // "popup"
    bool locked{false};                 // "locked"
    float size{0.1f};                   // "size": side of the face, grid units
    NVGcolor color{};                   // "color" (drawn at 0.75 of its alpha)
    NVGcolor indicator{};               // "indicator"
    NVGcolor color2{};                  // "color2"; else 75 % of the way from color to indicator
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is inside it.
  bool pressed{false};
  PopupTrigger popupTrigger;
  LockBadgeTrigger lockBadgeTrigger;
};
}  // namespace bl
