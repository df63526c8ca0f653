#pragma once

#include "BLMessage.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTView.h"

namespace bl
{
// A destination jack of the patch bay for a trigger input (the sequencer's and
// the envelopes'): a small triangle, hanging from the top of its bounds or
// standing on the bottom with "points_up", that lights in the source's colour
// while a cord is dragged onto it. It takes no input, so presses reach the
// widgets below it.
//
// Properties: "bounds", "patcher_out" (read by the editor to attach it),
// "points_up", "opacity" (1), "enabled" (0 dims it to a quarter), "hilight"
// and "hilight_color" (written by the Patcher; grey when not a colour).
//
// Main thread only.
class TrigInput : public bl::Widget
{
 public:
  explicit TrigInput(const bl::WidgetProperties& properties = {});

  bl::MessageList processGUIEvent(const bl::GUICoordinates& coords, bl::GUIEvent event, bl::DrawContext dc) override;
  void draw(bl::DrawContext dc) override;
};
}  // namespace bl
