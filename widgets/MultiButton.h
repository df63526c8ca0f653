#pragma once

#include <array>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTView.h"

namespace bl
{
// The row of step buttons of the sequencer: one square per step showing
// three on/off parameters of the step, its pulse ("param" followed by the
// step number), its accent ("accent_param") and its tie ("tie_param"); a
// value above 0.5 is on. A click toggles one of the three (shift: the
// accent, control or the right button: the tie, else the pulse), and a drag
// paints the press's new state onto every button it passes, as one gesture
// (flags 1, 0 …, 2). No wheel, popup or signal.
//
// Properties: "bounds", "param", "accent_param", "tie_param", "num_buttons"
// (1..16), "opacity", "color", "color2", "indicator", "accent". Drawing
// properties: "mark", "inset_shadow", "track", "seq_track",
// "seq_button_track".
//
// Main thread only.
class MultiButton : public Widget
{
 public:
  static constexpr int kMaxButtons = 16;

  // The parameter row a button edits.
  enum Axis
  {
    kPulse = 0,
    kAccent = 1,
    kTie = 2
  };
  static constexpr int kAxes = 3;

  explicit MultiButton(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~MultiButton() override;

  // Every path whose text, without its trailing digits, is the text of
  // "param", "accent_param" or "tie_param".
  bool knowsParam(const Path& path) const override;
  // Reads "num_buttons" (16 when absent), held to 1..16.
  void setupParams() override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void draw(DrawContext dc) override;

  // Button i's parameter in the row.
  Path axisParam(Axis axis, int i) const;
  // Whether button i is on in the row: its real value above 0.5.
  bool isSet(Axis axis, int i) const;

  int numButtons{kMaxButtons};
  int lastIndex{-1};  // button under the pointer at the last press or drag; -1 outside a gesture
  Axis paintAxis{kPulse};
  float paintValue{0.0f};  // 0 or 1, chosen at the press

 private:
  // The row paths, made again only when a row property changes, so that
  // events and drawing register no symbols.
  const Path& path_(Axis axis, int i) const;
  void paint_(MessageList& replies, int i, std::uint32_t flags);

  mutable std::array<std::array<Path, kMaxButtons>, kAxes> paths_;
  mutable std::array<Value, kAxes> pathsMadeFrom_;
  mutable bool pathsMade_{false};
};
}  // namespace bl
