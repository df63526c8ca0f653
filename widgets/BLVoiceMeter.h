#pragma once

#include <array>

#include "BLSymbol.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTView.h"

namespace bl
{
// A row of small rectangles, one per voice in use, each lit by that voice's
// level from a published signal ("input_envs": frames of 8 floats, one per
// voice slot). The number of rectangles is the real value of the "param"
// parameter ("input/voices"), held to 0..16.
//
// Properties: "param", "signal_name", "signal_channels" (how many of the
// newest floats a delivery gives, at most 16; all when absent), "color"
// (theme key or RGBA float array), "opacity", "enabled". Theme colour:
// "panel_bg" for an unlit rectangle.
//
// Main thread only.
class VoiceMeter : public Widget
{
 public:
  static constexpr int kMaxVoices = 16;

  explicit VoiceMeter(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~VoiceMeter() override;

  // Copies the newest floats of the delivery into the first values and asks
  // for a redraw when that changes a rectangle's colour. Allocates nothing.
  void processPublishedSignal(Value samples, Symbol signalName) override;

  void draw(DrawContext dc) override;

  // The rectangles drawn: the parameter's real value truncated, held to
  // 0..16 (a value from a preset or the host indexes the 16 levels).
  int voicesShown() const;

  const std::array<float, kMaxVoices>& getValues() const { return values_; }

 private:
  std::array<float, kMaxVoices> values_{};
};
}  // namespace bl
