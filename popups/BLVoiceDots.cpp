/*
 * Packs per-voice levels into a mask of lit dots and paints that mask as a row of circles. Set-up
 * fixes the dot count, each delivery of the signal rebuilds the mask and asks for a redraw only if
 * it changed, and drawing reads both without altering them.
 */
#include "BLVoiceDots.h"

#include <algorithm>
#include <cmath>

#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct DotWords
{
  Path numDots{"num_dots"};
  Path dotRadius{"dot_radius"};
  Path opacity{"opacity"};
  Path mark{"mark"};
};

const DotWords& words()
{
  static const DotWords w;
  return w;
}

constexpr float kDefaultRadius = 1.0f / 48.0f;  // grid units
}  // namespace

void VoiceDots::setupParams()
{
  Widget::setupParams();
  const DotWords& w = words();
  if (!hasProperty(w.numDots))
  {
    dotCount_ = kVoicesPerFrame;
    return;
  }
  const int n = std::min(getIntProperty(w.numDots), kVoicesPerFrame);
  dotCount_ = n < 2 ? 1 : n;
}

bool VoiceDots::isLit(int dot) const
{
  if (dot < 0 || dot >= kVoicesPerFrame) return false;
  // Dot 3 owns bits 24 to 31, so a mask of 0x01000000 lights it alone.
  return ((lit_ >> (8 * dot)) & 0xffu) != 0;
}

void VoiceDots::processPublishedSignal(Value samples, Symbol)
{
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t size = samples.getFloatArraySize();
  // The newest whole frame: dot k shows voice k whatever the dot count.
  if (!floats || size < static_cast<std::size_t>(kVoicesPerFrame)) return;
  // With 20 floats the frame starts at index 12, so a size that is no multiple of eight still
  // yields the last eight values.
  const float* frame = floats + (size - kVoicesPerFrame);
  std::uint64_t lit = 0;
  for (int k = 0; k < dotCount_; ++k)
    if (frame[k] > 0.5f) lit |= std::uint64_t{1} << (8 * k);
  if (lit == lit_) return;
  lit_ = lit;
  setDirty(true);
}

void VoiceDots::draw(DrawContext dc)
{
  const DotWords& w = words();
  if (dotCount_ < 1) return;
  const float unit = std::trunc(dc.coords.gridSizeInPixels);
  const Rect area = localPixelRect(dc, *this);
  const float opacity = getFloatPropertyOr(*this, w.opacity, 1.0f);
  const NVGcolor mark = colorFromValue(drawingTheme(dc).getProperty(w.mark));
  const float radius = getFloatPropertyOr(*this, w.dotRadius, kDefaultRadius) * unit;
  const float cell = area.width() / static_cast<float>(dotCount_);
  const float y = area.height() * 0.5f;

  NVGcontext* vg = dc.vg;
  for (int k = 0; k < dotCount_; ++k)
  {
    nvgBeginPath(vg);
    // The half step centres each dot in its cell: 4 dots over 200 pixels sit at 25, 75, 125 and
    // 175.
    nvgCircle(vg, (static_cast<float>(k) + 0.5f) * cell, y, radius);
    nvgFillColor(vg, scaleAlpha(mark, opacity * (isLit(k) ? 1.0f : 0.5f)));
    nvgFill(vg);
  }
}
}  // namespace bl
