/*
 * These small readers turn widget properties and theme values into what drawing needs: a disabled
 * state, an opacity, a local rectangle and a colour. The property names come from one shared table
 * built on first use.
 */
#include "BLWidgetUtils.h"

namespace bl
{
const WidgetNames& widgetNames()
{
  static const WidgetNames names;
  return names;
}

bool widgetIsDisabled(const bl::Widget& widget)
{
  const bl::Path& enabled = widgetNames().enabled;
  return widget.hasProperty(enabled) && widget.getIntProperty(enabled) == 0;
}

float widgetOpacity(const bl::Widget& widget)
{
  const bl::Path& name = widgetNames().opacity;
  const float opacity = widget.hasProperty(name) ? widget.getFloatProperty(name) : 1.0f;
  return widgetIsDisabled(widget) ? opacity * 0.25f : opacity;
}

bl::Rect localPixelBounds(const bl::DrawContext& dc, const bl::Widget& widget)
{
  const bl::Rect exact = widget.getBounds() * dc.coords.gridSizeInPixels + bl::Vec2(dc.coords.origin);
  // If the exact left edge is 62.5 and the pixel rectangle starts at 62, the result starts at 0.5.
  return exact - bl::getPixelBounds(dc, widget).topLeft();
}

const bl::PropertyTree& colorTable(const bl::DrawContext& dc)
{
  // Static because the function returns a reference, which must outlive the call.
  static const bl::PropertyTree empty;
  return dc.drawingProperties ? *dc.drawingProperties : empty;
}

NVGcolor themeColor(const bl::DrawContext& dc, const bl::Path& path, float opacity)
{
  NVGcolor c = bl::colorFromValue(colorTable(dc).getProperty(path));
  c.a *= opacity;
  return c;
}
}  // namespace bl
