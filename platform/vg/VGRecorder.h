#pragma once

// The calls a recording context (nvgCreateRecorder) has received, in order,
// with their arguments, for tests that check exact drawing sequences. A
// recording context also draws every call with the cairo back end, so text
// measures and pixels are real.
//
// What is recorded: every context call of VG.h except the pure ones (colours,
// paints, transform arithmetic) and the pixel and PNG read-outs. Arguments are
// in call order: colours as r, g, b, a; nvgFillPaint as the paint's kind in
// `text` ("color", "linear", "radial", "image") and its numbers (a colour's
// rgba; a gradient's four geometry values, inner rgba, outer rgba; an image
// pattern's x0, y0, x1, y1, angle, image, alpha); text calls their numbers
// and the text itself in `text`; mnvg calls the framebuffer's image handle
// (0 for the screen).

#include <string>
#include <vector>

#include "VG.h"

struct NVGrecordedCall
{
  std::string name;  // the call's name, such as "nvgMoveTo"
  std::vector<double> args;
  std::string text;

  // "nvgMoveTo(10, 20)", "nvgText(4, 8, \"abc\")": numbers with up to six
  // significant digits.
  std::string str() const;
  bool operator==(const NVGrecordedCall&) const = default;
};

// The calls recorded so far; empty for a context that does not record.
const std::vector<NVGrecordedCall>& nvgRecordedCalls(NVGcontext* ctx);
void nvgClearRecordedCalls(NVGcontext* ctx);
