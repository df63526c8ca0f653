#pragma once

#include <array>
#include <cstdint>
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

  // Whether the last draw put back the kept fills.
  bool _drewKeptFace() const { return drewKeptFace_; }

  // The value at an offset from the centre (grid units) on the ring between
  // 0.05 and "size" from the centre and within the arc; -1 elsewhere.
  float _trackPositionToNormalValue(Vec2 offset) const;

  // The detent step places from the detent nearest x, held to the list;
  // x itself for an empty list.
  float _stepToAdjacentDetent(float x, int step) const;

  // Whether draws may put back the kept fills under the value indicator
  // (the plain drawing, for comparison, when off).
  bool keepsFace{true};

  float lastDragY{0.0f};  // pixels from the centre, at the last press or drag
  bool scrollActive{false};
  float scrollAccumulator{0.0f};  // wheel units toward the next detent step
  std::vector<TextFragment> listItems;

 private:
  // The track and value fills as drawn last, with the pixels they were
  // drawn over and every number they were drawn from: the moving trace or
  // needle drawn over them redraws the dial every frame while they stay.
  struct KeptFace
  {
    static constexpr std::size_t kNumbers = 48;
    using Key = std::array<double, kNumbers>;
    Key key{};
    Key lastKey{};
    bool lastKeySet{false};
    bool valid{false};
    int width{0}, height{0};
    std::vector<std::uint32_t> under;
    std::vector<std::uint32_t> face;
  };

  // What the trace is drawn with, as draw reads it.
  struct TraceLook
  {
    float g;  // whole pixels per grid unit
    float featureScale, size, a0, a1, opacity;
    NVGcolor indicator;
  };

  Value wheelEndValue_(const Path& param) const override;
  void drawScopeTrace_(NVGcontext* vg, const TraceLook& look);
  void onScrollEnded_() override;

  void press_(MessageList& replies, const EventStart& start, const GUIEvent& event, Vec2 grid, Vec2 pixels);
  void drag_(MessageList& replies, const EventStart& start, const GUIEvent& event, Vec2 pixels);
  void release_(MessageList& replies, const EventStart& start, const GUIEvent& event, bool inside);
  // Draws the face through drawFace, or puts back the kept one when the
  // region holds the pixels it was drawn over and the key is the same;
  // faceRegion gives the region again after drawing.
  template <typename DrawFace, typename FaceRegion>
  void drawKeptFace_(NVGcontext* vg, const NVGtargetRegion& region, const KeptFace::Key& key, DrawFace&& drawFace,
                     FaceRegion&& faceRegion);
  void drawNeedle_(NVGcontext* vg, float angle, float a0, float a1, float R, float h, NVGcolor color) const;
  void drawReadout_(const DrawContext& dc, const PropertyTree& description, float real, float R, float th,
                    NVGcolor color) const;
  void wheel_(MessageList& replies, const EventStart& start, const GUIEvent& event, const DrawContext& dc);

  KeptFace face_;
  bool drewKeptFace_{false};
};
}  // namespace bl
