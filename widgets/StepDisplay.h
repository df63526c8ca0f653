#pragma once

#include <array>

#include "BLSymbol.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTView.h"

namespace bl
{
// The step lights under the sequencer: one small circle per step, lit where
// at least one voice's sequencer stands on that step. Follows the published
// signal "seq_step" (frames of 8 floats, float k the step of voice slot k, NaN
// for slots not in use) and edits nothing.
//
// Properties: "num_steps" (the step count, held to 1..16), "color" and
// "indicator" (theme keys or RGBA float arrays; a lit step is their half-way
// mix), "opacity" and "signal_name". Theme colours: "mark" (outlines),
// "seq_track" or "track", "seq_step_track" (unlit base).
//
// Main thread only, inside the editor's frame step.
class StepDisplay : public Widget
{
 public:
  static constexpr int kMaxSteps = 16;
  // Floats in one frame of "seq_step": one per voice slot.
  static constexpr int kFrameFloats = 8;

  explicit StepDisplay(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~StepDisplay() override;

  // Reads "num_steps" (16 when absent), held to 1..16: a count of 0 would
  // divide by zero and one above 16 index past the lights.
  void setupParams() override;

  // Lights the steps of the newest frame (the last 8 floats, or all of fewer)
  // and asks for a redraw only when a light changed. Allocates nothing.
  void processPublishedSignal(Value samples, Symbol signalName) override;

  void draw(DrawContext dc) override;

  int getStepCount() const { return stepCount_; }
  const std::array<float, kMaxSteps>& getLights() const { return lights_; }

 private:
  int stepCount_{kMaxSteps};
  // 1 where a voice stands on the step, else 0. All 16 are compared, whatever
  // the step count.
  std::array<float, kMaxSteps> lights_{};
};
}  // namespace bl
