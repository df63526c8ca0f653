#pragma once

#include <vector>

#include "BLParamControl.h"
#include "BLPath.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
// The editor's rotary knob for one parameter ("param"). The value runs
// clockwise from the angle "a0" (value 0, 3π/4 by default: lower left) to
// "a1" (value 1, 2π: right), angles measured clockwise on screen from the
// right-pointing direction. A press on the ring sets the value by angle; a
// vertical drag moves it (200 pixels for the whole range, ten times finer
// with shift); the wheel steps it (one detent per wheel unit when detents
// are on); a release with command, or a double click, returns it to its
// default. Around the value it draws the modulated value as a needle, or the
// recent history of each voice's modulated value as a trace of arcs
// ("signal_name_2", "scope_voices" 1 to 8).
//
// Main thread, as every widget; all members belong to it except what
// ParamControl says of scrollEnded.
class Dial : public ParamControl
{
 public:
  static constexpr int kMaxScopeVoices = 8;
  // A wheel gesture ends this long after the last wheel event.
  static constexpr int kWheelGestureMs = 125;
  // Normalized change per pixel of upward drag.
  static constexpr float kDragPerPixel = 0.005f;
  // Pixels a press may move before its delayed popup request is withdrawn.
  static constexpr float kPopupCancelDistance = 3.0f;

  explicit Dial(const WidgetProperties& properties = {});
  ~Dial() override;

  void setupParams() override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void processPublishedSignal(Value samples, Symbol signalName) override;
  void draw(DrawContext dc) override;

  // The per-voice trace around the current origin; called by draw.
  void drawScopeTrace(const DrawContext& dc);

  // How many of n voices the trace shows ("scope_voices_param").
  int _scopeDrawVoices(int n) const;

  // The value at an offset from the centre (grid units) on the ring between
  // 0.05 and "size" from the centre and within the arc; -1 elsewhere.
  float _trackPositionToNormalValue(Vec2 offset) const;

  // The detent step places from the detent nearest x, held to the list;
  // x itself for an empty list.
  float _stepToAdjacentDetent(float x, int step) const;

  float lastDragY{0.0f};  // pixels from the centre, at the last press or drag
  bool scrollActive{false};
  float scrollAccumulator{0.0f};  // wheel units toward the next detent step
  std::vector<TextFragment> listItems;

 private:
  Value wheelEndValue_(const Path& param) const override;
  void onScrollEnded_() override;

  void press_(MessageList& replies, const EventStart& start, const GUIEvent& event, Vec2 grid, Vec2 pixels);
  void drag_(MessageList& replies, const EventStart& start, const GUIEvent& event, Vec2 pixels);
  void release_(MessageList& replies, const EventStart& start, const GUIEvent& event, bool inside);
  void drawNeedle_(NVGcontext* vg, float angle, float a0, float a1, float R, float h, NVGcolor color) const;
  void drawReadout_(const DrawContext& dc, const PropertyTree& description, float real, float R, float th,
                    NVGcolor color) const;
  void wheel_(MessageList& replies, const EventStart& start, const GUIEvent& event, const DrawContext& dc);
};
}  // namespace bl
