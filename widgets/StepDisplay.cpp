/*
 * Shows which sequencer steps the voices stand on as a row of circles. A delivery is reduced to
 * one on/off value per step, and a redraw is requested only if that set differs from the stored
 * one, which draw then turns into colours. setupParams fixes the step count that both the wrapping
 * of steps and the spacing of circles use.
 */
#include "StepDisplay.h"

#include <algorithm>
#include <cmath>

#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct StepDisplayNames
{
  Path numSteps{"num_steps"};
  Path opacity{"opacity"};
  Path color{"color"};
  Path indicator{"indicator"};
  Path mark{"mark"};
  Path seqTrack{"seq_track"};
  Path track{"track"};
  Path seqStepTrack{"seq_step_track"};
};

const StepDisplayNames& stepNames()
{
  static const StepDisplayNames n;
  return n;
}
}  // namespace

StepDisplay::~StepDisplay() = default;

void StepDisplay::setupParams()
{
  stepCount_ = std::clamp(getIntPropertyOr(*this, stepNames().numSteps, kMaxSteps), 1, kMaxSteps);
}

void StepDisplay::processPublishedSignal(Value samples, Symbol)
{
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t size = samples.getFloatArraySize();
  if (!floats || size == 0) return;

  const std::size_t taken = std::min<std::size_t>(size, kFrameFloats);
  const double n = stepCount_;
  // Starts from all zeros, so a step that the voices have left goes dark.
  std::array<float, kMaxSteps> counts{};
  for (std::size_t i = size - taken; i < size; ++i)
  {
    // The step wraps into the row (−1 is the last step, n + 1 the second);
    // NaN, and anything not finite, stands on no step.
    double step = std::fmod(std::trunc(static_cast<double>(floats[i])), n);
    if (!std::isfinite(step)) continue;
    // fmod keeps the sign of its first argument and stays within n of zero, so adding n once is
    // enough. Trunc has already turned -0.5 into negative zero, which is not below 0 and lands on
    // step 0.
    if (step < 0.0) step += n;
    // Set rather than added, so several voices on one step light it no more than a single one
    // does.
    counts[static_cast<std::size_t>(step)] = 1.0f;
  }
  if (counts != lights_)
  {
    lights_ = counts;
    setDirty(true);
  }
}

void StepDisplay::draw(DrawContext dc)
{
  const StepDisplayNames& n = stepNames();
  NVGcontext* vg = dc.vg;
  const Rect area = localPixelRect(dc, *this);
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  const float opacity = getFloatPropertyOr(*this, n.opacity, 1.0f);
  const PropertyTree& theme = drawingTheme(dc);

  const NVGcolor mark = scaleAlpha(getDrawingColorOr(dc, n.mark, NVGcolor{}), opacity);
  const NVGcolor track = firstDrawingColor(dc, {n.seqTrack, n.track});
  // The fallback mixes the track colour half and half with mark, which already carries the
  // opacity.
  const NVGcolor stepTrack = getDrawingColorOr(dc, n.seqStepTrack, nvgLerpRGBA(track, mark, 0.5f));
  const NVGcolor color = scaleAlpha(resolveColorProperty(n.color, theme, NVGcolor{}), opacity);
  const NVGcolor indicator = scaleAlpha(resolveColorProperty(n.indicator, theme, NVGcolor{}), opacity);

  nvgSave(vg);
  const float stepWidth = area.width() / static_cast<float>(stepCount_);
  // The radius comes from the grid and not from stepWidth, so changing the step count moves the
  // circles without resizing them.
  const float radius = g / 32.0f;
  const float cy = area.y() + area.height() / 2.0f;
  for (int i = 0; i < stepCount_; ++i)
  {
    // Centres the circle in its share of the width: 16 steps across 320 pixels are 20 apart, the
    // first at 10.
    const float cx = area.x() + static_cast<float>(i) * stepWidth + stepWidth / 2.0f;
    nvgBeginPath(vg);
    nvgCircle(vg, cx, cy, radius);
    nvgClosePath(vg);
    nvgFillColor(vg, litElementColor(lights_[static_cast<std::size_t>(i)], stepTrack, color, indicator));
    nvgFill(vg);
    // The outline comes after the fill, which would otherwise cover its inner half.
    nvgStrokeColor(vg, mark);
    nvgStrokeWidth(vg, g / 96.0f);
    nvgBeginPath(vg);
    nvgCircle(vg, cx, cy, radius);
    nvgStroke(vg);
  }
  nvgRestore(vg);
}
}  // namespace bl
