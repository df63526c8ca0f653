/*
 * Shows the newest samples of four interleaved channels as traces in a grid. A delivery is split
 * by channel, appended to one ring per trace, and then compared with what the last draw put on
 * screen, so that a redraw is requested only when a point would move. draw closes that loop: it
 * records the amplitude and the rounded position of each point, which the next delivery is checked
 * against.
 */
#include "OutputScope.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct ScopeNames
{
  Path color{"color"};
  Path track{"track"};
};

const ScopeNames& scopeNames()
{
  static const ScopeNames n;
  return n;
}

// A sample's offset from the zero line in drawing steps; anything not finite
// lies on the line, and far-off samples are held where a step count fits.
std::int32_t stepsOf(float sample, float amplitude, float stepsPerPixel)
{
  // A sample of 0.5 at an amplitude of 40 pixels and 64 steps per pixel gives 1280 steps, or 20
  // pixels.
  const float steps = sample * amplitude * stepsPerPixel;
  if (!std::isfinite(steps)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(steps, -1.0e9f, 1.0e9f)));
}
}  // namespace

OutputScope::OutputScope(const WidgetProperties& properties) : Widget(properties)
{
  ready_ = true;
  for (DSPBuffer& ring : traces_)
  {
    ring.resize(kPoints);
    // One ring of the wrong size clears the flag for good, and processPublishedSignal then returns
    // before it touches any ring.
    ready_ = ready_ && ring.size() == kPoints;
  }
}

OutputScope::~OutputScope() = default;

void OutputScope::processPublishedSignal(Value samples, Symbol)
{
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t size = samples.getFloatArraySize();
  if (!ready_ || !floats || size < kTraces) return;
  // The cap protects channels_, which has room for kPoints samples per channel. 1030 floats hold
  // 257 whole frames, of which the first 256 are taken.
  const std::size_t frames = std::min<std::size_t>(size / kTraces, kPoints);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < kTraces; ++c) channels_[c][f] = floats[f * kTraces + c];
  for (std::size_t c = 0; c < kTraces; ++c) traces_[c].write(channels_[c].data(), frames);
  // Without a positive amplitude from an earlier draw there are no recorded steps worth comparing,
  // so any delivery asks for a redraw.
  if (drawnAmplitude_ <= 0.0f)
  {
    setDirty(true);
    return;
  }
  // If a redraw is already due, the comparison is skipped, since draw recomputes every step
  // anyway.
  for (std::size_t c = 0; c < kTraces && !isDirty(); ++c)
  {
    traces_[c].peekNewest(traceCopy_.data(), kPoints);
    for (std::size_t j = 0; j < kPoints; ++j)
      if (stepsOf(traceCopy_[j], drawnAmplitude_, kStepsPerPixel) != drawnSteps_[c][j])
      {
        setDirty(true);
        break;
      }
  }
}

void OutputScope::draw(DrawContext dc)
{
  const ScopeNames& n = scopeNames();
  NVGcontext* vg = dc.vg;
  const Rect area = localPixelRect(dc, *this);
  const float g = std::trunc(dc.coords.gridSizeInPixels);

  const NVGcolor traceColor = scaleAlpha(resolveColorProperty(n.color, drawingTheme(dc), NVGcolor{}), 0.8f);
  const NVGcolor zeroColor = scaleAlpha(getDrawingColorOr(dc, n.track, NVGcolor{}), 0.3f);

  const float x1 = area.x() + g / 64.0f;
  const float w1 = area.width() - 2.0f * g / 64.0f;
  const float y1 = area.y() + g / 32.0f;
  const float h1 = area.height() - 2.0f * g / 32.0f;
  const float gap = g / 16.0f;
  // Two cells and one gap fill the inset width. With g = 192 and an area 300 wide, w1 is 294, the
  // gap 12 and a cell 141.
  const float cellWidth = (w1 - gap) * 0.5f;
  const float cellHeight = (h1 - gap) * 0.5f;
  const auto cellLeft = [&](int trace) { return x1 + cellOf(trace).x() * (cellWidth + gap); };
  const auto cellMiddle = [&](int trace) { return y1 + cellOf(trace).y() * (cellHeight + gap) + cellHeight * 0.5f; };

  nvgSave(vg);
  nvgBeginPath(vg);
  for (int i = 0; i < kTraces; ++i)
  {
    nvgMoveTo(vg, cellLeft(i), cellMiddle(i));
    nvgLineTo(vg, cellLeft(i) + cellWidth, cellMiddle(i));
  }
  nvgStrokeColor(vg, zeroColor);
  nvgStrokeWidth(vg, g / 192.0f);
  nvgStroke(vg);

  nvgStrokeWidth(vg, g / 96.0f);
  nvgStrokeColor(vg, traceColor);
  // Bevels: at about a pixel wide a join's shape is lost, and cairo strokes
  // the dense trace a tenth faster than with miters.
  nvgLineJoin(vg, NVG_BEVEL);
  // A full-scale sample reaches 45% of the cell height from the zero line, leaving a margin of 5%
  // at top and bottom.
  const float amplitude = cellHeight * 0.45f;
  drawnAmplitude_ = amplitude;
  for (int i = 0; i < kTraces; ++i)
  {
    const auto t = static_cast<std::size_t>(i);
    traces_[t].peekNewest(traceCopy_.data(), kPoints);
    // The trace is drawn from these rounded steps, not from the raw samples. That makes equal
    // steps mean equal pixels, which the check on delivery relies on.
    for (std::size_t j = 0; j < kPoints; ++j) drawnSteps_[t][j] = stepsOf(traceCopy_[j], amplitude, kStepsPerPixel);
    const auto y = [&](std::size_t j) {
      return cellMiddle(i) - static_cast<float>(drawnSteps_[t][j]) / kStepsPerPixel;
    };
    const float left = cellLeft(i);
    nvgBeginPath(vg);
    nvgMoveTo(vg, left, y(0));
    // Dividing by kPoints - 1 puts the last point exactly on the cell's right edge.
    for (int j = 1; j < kPoints; ++j)
      nvgLineTo(vg, left + static_cast<float>(j) * cellWidth / static_cast<float>(kPoints - 1),
                y(static_cast<std::size_t>(j)));
    nvgStroke(vg);
  }
  nvgRestore(vg);
}
}  // namespace bl
