/*
 * Draws the jack as one filled triangle, worked out from its bounds and properties at the time of
 * the draw, and keeps no state between draws.
 */
#include "BLPatcherTrigInput.h"

#include "BLPatcher.h"
#include "BLPath.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
constexpr NVGcolor kGrey{0.5f, 0.5f, 0.5f, 1.0f};
}  // namespace

TrigInput::TrigInput(const bl::WidgetProperties& properties) : bl::Widget(properties) {}

bl::MessageList TrigInput::processGUIEvent(const bl::GUICoordinates&, bl::GUIEvent, bl::DrawContext)
{
  return {};
}

void TrigInput::draw(bl::DrawContext dc)
{
  NVGcontext* vg = dc.vg;
  const bl::Rect r = exactLocalPixelRect(dc, *this);
  // The height sets both the triangle's base and its height; the width only decides where the
  // centre falls. Bounds of 40 by 20 pixels give a base from x = 10 to x = 30.
  const float side = r.height();

  // The source's colour shows as it is, whatever this jack's opacity.
  const NVGcolor fill = getIntProperty(patchBayNames().hilight)
                            ? resolveColorProperty(patchBayNames().hilightColor, drawingTheme(dc), kGrey)
                            : scaleAlpha(getDrawingColorOr(dc, patchBayNames().mark, NVGcolor{}), widgetOpacity(*this));

  const bool up = getBoolProperty(patchBayNames().pointsUp);
  const bl::Vec2 base = up ? r.bottomCenter() : r.topCenter();
  // Moving by the full height puts the tip on the opposite edge: pointing up in 20 pixels, the
  // base is at y = 20 and the tip at 0.
  const float apexY = base.y() + (up ? -side : side);
  nvgBeginPath(vg);
  nvgMoveTo(vg, base.x() - side * 0.5f, base.y());
  nvgLineTo(vg, base.x() + side * 0.5f, base.y());
  nvgLineTo(vg, base.x(), apexY);
  nvgClosePath(vg);
  nvgFillColor(vg, fill);
  nvgFill(vg);
}
}  // namespace bl
