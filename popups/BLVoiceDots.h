#pragma once

#include <cstdint>

#include "BLSymbol.h"
#include "BLValue.h"
#include "KTView.h"

namespace bl
{
// A row of up to eight dots that shows which voices are awake: dot k is
// bright while voice k's value in the subscribed published signal
// ("signal_name", frames of eight floats, one per voice slot) is above one
// half, and drawn at half its alpha otherwise. Spread evenly over the
// widget's width, vertically centred, in the view's "mark" times "opacity".
//
// Properties: "num_dots" (read at set-up: 1 to 8, 8 when absent),
// "dot_radius" (grid units, 1/48 when absent), "opacity", "bounds".
//
// Main thread only: fed once a frame by the editor view, drawn in its frame.
class VoiceDots : public Widget
{
 public:
  // Floats the processor publishes per block, one per voice slot.
  static constexpr int kVoicesPerFrame = 8;

  using Widget::Widget;

  // The dot count from "num_dots": held to 8, and 1 for anything below 2.
  void setupParams() override;
  // The newest frame of the delivery lights the dots; only a change marks
  // the widget dirty. Allocates nothing.
  void processPublishedSignal(Value samples, Symbol signalName) override;
  void draw(DrawContext dc) override;

  int getDotCount() const { return dotCount_; }
  bool isLit(int dot) const;

 private:
  int dotCount_{kVoicesPerFrame};
  // One byte per dot position, compared as one word; dots at or beyond the
  // count are always off.
  std::uint64_t lit_{0};
};
}  // namespace bl
