#pragma once

#include "BLMessage.h"
#include "BLSymbol.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTView.h"

namespace bl
{
// A source jack of the patch bay: a small dot beside a module's modulation
// output that brightens with the signal entering the patch bay there, and
// from which new cords are dragged. Its press, drags and release go to the
// Patcher named in "patcher_in" (the Patcher's widget name followed by this
// jack's number, such as "patcher12") as "do/drag" with the pointer's editor
// position and flags 1, 0 and 2.
//
// Properties: "bounds", "patcher_in", "signal_name" (the published signal the
// view feeds it), "color" and "indicator" (colours: the dot and what a strong
// signal brightens it toward), "cord_color" (read by the Patcher), "opacity"
// (1), "enabled" (0 dims it to a quarter and ignores the mouse), "hilight"
// (written by the Patcher: a ring shows this jack is a dragged cord's source).
//
// Main thread only.
class PatcherInput : public bl::Widget
{
 public:
  explicit PatcherInput(const bl::WidgetProperties& properties = {});

  bl::MessageList processGUIEvent(const bl::GUICoordinates& coords, bl::GUIEvent event, bl::DrawContext dc) override;

  // Takes the newest float of the delivery (the jack signals carry one
  // channel); redraws only for a change of more than 0.001.
  void processPublishedSignal(bl::Value samples, bl::Symbol signalName) override;

  void draw(bl::DrawContext dc) override;

  float getLevel() const { return level_; }

 private:
  float level_{0.0f};
};
}  // namespace bl
