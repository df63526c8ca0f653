#pragma once

#include "BLKeptPath.h"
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
// An on/off button for one parameter ("param"): a square face centred in its
// rectangle, on while the parameter's normalized value is above 0.5. A
// release over it toggles the parameter (normalized 1 from at most 0.5, else
// 0) and sends the real value as one "set_param" flagged 3. With
// "trigger_popup" presses also drive the parameter popup (held 2000 ms, or a
// control-click, opens it instead of toggling); with "locked" the lock badge
// takes the presses that land on it.
//
// Main thread: events, frames, messages and drawing run in the editor's
// frame step.
class ToggleButton : public Widget
{
 public:
  using Widget::Widget;

  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;

  // While the popup trigger is active (a press began it), counts the frame's
  // milliseconds toward its hold time, else rests. Returns no messages.
  MessageList animate(int elapsedMs, DrawContext dc) override;

  // The face: a gradient from color2 at the top to color at the bottom when
  // on, the view's "track" when off (always while disabled); a veil of
  // "mark" while pressed; a "mark" outline 1/64 of a grid unit wide and an
  // inset shadow; the lock badge on top while locked.
  void draw(DrawContext dc) override;

  struct Look
  {
    Path param;                         // "param" split at "/"
    bool triggerPopup{false};           // "trigger_popup"
    TextFragment popup{"param_popup"};  // "popup"
    bool locked{false};                 // "locked"
    float size{0.1f};                   // "size": side of the face, grid units
    // As drawn: "color" at 0.75 of its alpha, "indicator", and "color2"
    // (else 75 % of the way from that color to that indicator), each alpha
    // also times the common alpha (so a default color2 takes it twice).
    NVGcolor color{};
    NVGcolor indicator{};
    NVGcolor color2{};
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is over it.
  bool pressed{false};
  PopupTrigger popupTrigger;
  LockBadgeTrigger lockBadgeTrigger;

 private:
  // Stores the toggled value and adds its "set_param" message.
  void toggle_(const Path& param, float normalized, MessageList& replies);

  mutable KeptPath paramPath_;  // of "param"
};
}  // namespace bl
