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
}  // namespace

OutputScope::OutputScope(const WidgetProperties& properties) : Widget(properties)
{
  ready_ = true;
  for (DSPBuffer& ring : traces_)
  {
    ring.resize(kPoints);
    ready_ = ready_ && ring.size() == kPoints;
  }
}

OutputScope::~OutputScope() = default;

void OutputScope::processPublishedSignal(Value samples, Symbol)
{
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t size = samples.getFloatArraySize();
  if (!ready_ || !floats || size < kTraces) return;
  const std::size_t frames = std::min<std::size_t>(size / kTraces, kPoints);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < kTraces; ++c) channels_[c][f] = floats[f * kTraces + c];
  for (std::size_t c = 0; c < kTraces; ++c) traces_[c].write(channels_[c].data(), frames);
  setDirty(true);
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
  const float amplitude = cellHeight * 0.45f;
  for (int i = 0; i < kTraces; ++i)
  {
    traces_[static_cast<std::size_t>(i)].peekNewest(traceCopy_.data(), kPoints);
    const float left = cellLeft(i);
    const float middle = cellMiddle(i);
    nvgBeginPath(vg);
    nvgMoveTo(vg, left, middle - traceCopy_[0] * amplitude);
    for (int j = 1; j < kPoints; ++j)
      nvgLineTo(vg, left + static_cast<float>(j) * cellWidth / static_cast<float>(kPoints - 1),
                middle - traceCopy_[static_cast<std::size_t>(j)] * amplitude);
    nvgStroke(vg);
  }
  nvgRestore(vg);
}
}  // namespace bl
