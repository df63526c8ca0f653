#pragma once

#include <array>
#include <cstdint>

#include "BLDSPBuffer.h"
#include "BLMessage.h"
#include "BLSymbol.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTView.h"

namespace bl
{
// A four-trace oscilloscope of the synth's four outputs in a 2 x 2 grid:
// front left and right on top, rear left and right below. Follows the
// published signal "out_scope" (frames of 4 floats, one per output sample)
// and shows each channel's newest 256 samples. Redrawn only when a delivery
// brought samples (or a property, the theme or the size changed, which
// dirty it through the view): drawing reads nothing else, so a frame without
// new samples would draw the same pixels again.
//
// Properties: "color" (theme key or RGBA float array) for the traces,
// "signal_name". Theme colour: "track" for the zero lines.
//
// All storage is made at construction; taking signals and drawing allocate
// nothing. Main thread only.
class OutputScope : public Widget
{
 public:
  static constexpr int kTraces = 4;
  static constexpr int kPoints = 256;

  explicit OutputScope(const WidgetProperties& properties = {});
  ~OutputScope() override;

  // Appends the oldest 256 frames of the delivery (at most) to the four
  // rings; floats after the last whole frame are ignored. Asks for a redraw
  // when the traces would not be drawn where they were.
  void processPublishedSignal(Value samples, Symbol signalName) override;

  void draw(DrawContext dc) override;

  // The grid cell of a trace: (column, row).
  static Vec2 cellOf(int trace) { return Vec2(static_cast<float>(trace % 2), static_cast<float>(trace / 2)); }

  // False when a ring could not get its storage: the scope then stays
  // silent.
  bool isReady() const { return ready_; }
  const DSPBuffer& getTrace(int i) const { return traces_[static_cast<std::size_t>(i)]; }

 private:
  std::array<DSPBuffer, kTraces> traces_;
  // One delivery taken apart by channel before it is written to the rings.
  std::array<std::array<float, kPoints>, kTraces> channels_{};
  // The trace being drawn, oldest sample first; a trace whose ring is not
  // yet full draws what this holds. Every delivery writes as many samples to
  // each ring, so the rings fill together and until then this stays zero.
  std::array<float, kPoints> traceCopy_{};
  // Where the last draw put each point, in steps of kStepsPerPixel below the
  // zero line, and the pixels per unit sample it drew at (0 before the first
  // draw). New samples that land on the same steps draw the same pixels.
  static constexpr float kStepsPerPixel = 64.0f;
  std::array<std::array<std::int32_t, kPoints>, kTraces> drawnSteps_{};
  float drawnAmplitude_{0.0f};
  bool ready_{false};
};
}  // namespace bl
