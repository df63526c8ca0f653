/*
 * Turns mouse events into messages for the patch bay and signal deliveries into a dot's
 * brightness. The two paths meet only in the widget: event handling leaves the level alone, while
 * a delivery stores it and marks the widget dirty for draw to read. No cord is kept here; the
 * highlight ring depends on a property that the Patcher sets.
 */
#include "BLPatcherInput.h"

#include <algorithm>
#include <cmath>

#include "BLPatcher.h"
#include "BLPath.h"
#include "BLTextUtils.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
constexpr NVGcolor kTransparent{0.0f, 0.0f, 0.0f, 0.0f};
}  // namespace

PatcherInput::PatcherInput(const bl::WidgetProperties& properties) : bl::Widget(properties) {}

bl::MessageList PatcherInput::processGUIEvent(const bl::GUICoordinates&, bl::GUIEvent event, bl::DrawContext)
{
  if (widgetIsDisabled(*this)) return {};

  // Zero stays in place for a drag event, marking it as the middle of a gesture.
  std::uint32_t flags = 0;
  if (event.type == bl::kDownEventType)
    flags = bl::kMsgGestureStart;
  else if (event.type == bl::kUpEventType)
    flags = bl::kMsgGestureEnd;
  else if (event.type != bl::kDragEventType)
    return {};

  // A jack that names no Patcher has nowhere to send its cord.
  const bl::Path patcher = bl::runtimePath(bl::textUtils::stripFinalNumber(getTextProperty(patchBayNames().patcherIn)));
  if (patcher.empty()) return {};

  if (flags == bl::kMsgGestureStart) gestureInProgress = true;
  if (flags == bl::kMsgGestureEnd) gestureInProgress = false;
  const bl::Vec2 p = event.position;
  static const bl::Path doDrag("do/drag");
  return {bl::Message(bl::Path(patcher, doDrag), bl::Value({p.x(), p.y()}), flags)};
}

void PatcherInput::processPublishedSignal(bl::Value samples, bl::Symbol)
{
  const std::size_t n = samples.getFloatArraySize();
  if (n == 0) return;
  const float v = samples.getFloatArrayPtr()[n - 1];
  // Compares with the last stored level, not the last delivery, so a slow drift still redraws once
  // it adds up to more than 0.001.
  if (std::abs(level_ - v) > 0.001f)
  {
    level_ = v;
    setDirty(true);
  }
}

void PatcherInput::draw(bl::DrawContext dc)
{
  NVGcontext* vg = dc.vg;
  const float gi = std::trunc(dc.coords.gridSizeInPixels);
  const float opacity = widgetOpacity(*this);
  const bl::PropertyTree& table = drawingTheme(dc);

  const NVGcolor background = getDrawingColorOr(dc, patchBayNames().dialBackground, NVGcolor{});
  const NVGcolor mark = scaleAlpha(getDrawingColorOr(dc, patchBayNames().mark, NVGcolor{}), opacity);
  NVGcolor colour = resolveColorProperty(patchBayNames().color, table, kTransparent);
  NVGcolor indicator = resolveColorProperty(patchBayNames().indicator, table, kTransparent);
  colour.a *= opacity;
  indicator.a *= opacity;

  // Silence shows almost the background, a level of 1/3 exactly the colour
  // and 4/3 or more the colour halfway to the indicator.
  const float s = std::sqrt(std::clamp(level_ * 0.75f, 0.0001f, 1.0f));
  const NVGcolor fill = s > 0.5f ? nvgLerpRGBA(colour, nvgLerpRGBA(colour, indicator, 0.5f), (s - 0.5f) * 2.0f)
                                 : nvgLerpRGBA(background, colour, 2.0f * s);

  const bl::Vec2 centre = exactLocalPixelRect(dc, *this).center();
  nvgSave(vg);
  nvgTranslate(vg, centre.x(), centre.y());
  nvgBeginPath(vg);
  // Whole-pixel radius: a 60-pixel grid gives 2 here and 3 for the ring.
  nvgCircle(vg, 0.0f, 0.0f, std::floor(gi / 24.0f));
  nvgFillColor(vg, fill);
  nvgFill(vg);
  nvgStrokeColor(vg, mark);
  nvgStrokeWidth(vg, gi / 64.0f);
  nvgStroke(vg);
  if (getIntProperty(patchBayNames().hilight))
  {
    nvgBeginPath(vg);
    nvgCircle(vg, 0.0f, 0.0f, std::floor(gi / 16.0f));
    nvgStrokeColor(vg, colour);
    nvgStrokeWidth(vg, gi / 32.0f);
    nvgStroke(vg);
  }
  nvgRestore(vg);
}
}  // namespace bl
