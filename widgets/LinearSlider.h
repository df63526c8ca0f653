#pragma once

#include "BLMessage.h"
#include "BLParamControl.h"
#include "BLPath.h"
#include "BLSymbol.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
// The editor's horizontal control for one parameter ("param"): a rounded
// track filled from its left end in proportion to the normalized value,
// with the modulated value ("signal_name") as a bar or each voice's recent
// history ("signal_name_2", "scope_voices" 1 to 16) as a trace inside it,
// detent ticks above it and the value as centred text. The whole width of
// "bounds" maps to 0..1: a press jumps to the pointer, a horizontal drag
// follows it (ten times finer with shift), the wheel steps 0.04 per unit
// (0.02 with detents), and a release with command, or a double click,
// returns the parameter to its default.
//
// Main thread, as every widget; all members belong to it except what
// ParamControl says of scrollEnded.
class LinearSlider : public ParamControl
{
 public:
  static constexpr int kMaxScopeVoices = 16;
  // A wheel gesture ends this long after the last wheel event that changed
  // the value.
  static constexpr int kWheelGestureMs = 250;
  // Pixels a press may move before its delayed popup request is withdrawn.
  static constexpr float kPopupCancelDistance = 5.0f;

  explicit LinearSlider(const WidgetProperties& properties = {});
  ~LinearSlider() override;

  // Besides the base's handling, a "set_param" keeps the drag value in step
  // with the parameter's stored value, so a gesture starts where the value
  // is shown.
  void handleMessage(Message message, MessageList* replies) override;
  void setupParams() override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void processPublishedSignal(Value samples, Symbol signalName) override;
  void draw(DrawContext dc) override;

  // The per-voice traces inside the rectangle (local pixels) with rounded
  // ends of the corner radius: one horizontal stroke per point, at least
  // minWidth wide, the oldest at the bottom.
  void drawScopeTrace(const DrawContext& dc, const Rect& r, float cornerRadius, float minWidth, NVGcolor color,
                      float opacity);

  // How many voices the trace shows ("scope_voices_param").
  int liveVoices() const;

  // Along the track as a fraction of the width, not clamped, at the last
  // press or drag.
  float lastTrackPosition{0.0f};
  bool reverseScroll{false};  // the view's "reverse_dial_scroll" as last seen
  bool signalSeen{false};     // a block of the indicator signal has arrived
  Symbol signalName;          // the indicator signal ("signal_name")
  bool hasSignal{false};

 private:
  Value wheelEndValue_(const Path& param) const override;

  void press_(MessageList& replies, const EventStart& start, const GUIEvent& event, float t, Vec2 pixels);
  void drag_(MessageList& replies, const EventStart& start, const GUIEvent& event, float t, Vec2 pixels);
  void release_(MessageList& replies, const EventStart& start, const GUIEvent& event);
  void wheel_(MessageList& replies, const EventStart& start, const GUIEvent& event);
};
}  // namespace bl
