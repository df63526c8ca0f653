#include "BLToggleButton.h"

#include "KTWidgetUtils.h"

namespace bl
{
MessageList ToggleButton::animate(int elapsedMs, DrawContext)
{
  if (popupTrigger.active) popupTrigger.elapsedMs += static_cast<float>(elapsedMs);
  return {};
}

ToggleButton::Look ToggleButton::readLook(const DrawContext& dc) const
{
  static const Path kParam("param");
  static const Path kTriggerPopup("trigger_popup");
  static const Path kPopup("popup");
  static const Path kLocked("locked");
  static const Path kSize("size");
  static const Path kColor("color");
  static const Path kIndicator("indicator");
  static const Path kColor2("color2");
  const PropertyTree& theme = drawingTheme(dc);
  Look look;
  look.param = runtimePath(getTextProperty(kParam));
  look.triggerPopup = getBoolProperty(kTriggerPopup);
  if (hasProperty(kPopup)) look.popup = getTextProperty(kPopup);
  look.locked = getIntProperty(kLocked) != 0;
  look.size = getFloatPropertyOr(*this, kSize, look.size);
  look.color = resolveColorProperty(kColor, theme, NVGcolor{});
  look.indicator = resolveColorProperty(kIndicator, theme, NVGcolor{});
  look.color2 = resolveColorProperty(kColor2, theme, nvgLerpRGBA(look.color, look.indicator, 0.75f));
  look.common = readCommonLook(*this);
  return look;
}
}  // namespace bl
