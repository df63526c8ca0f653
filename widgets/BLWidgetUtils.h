#pragma once

#include "BLPath.h"
#include "KTDrawContextRecord.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

// Property readings the product's widgets share. Main thread.

namespace bl
{
// The names of the widget properties the widgets read and of the drawing
// properties (theme colours) they draw with, registered once.
struct WidgetNames
{
  bl::Path color{"color"};
  bl::Path indicator{"indicator"};
  bl::Path cordColor{"cord_color"};
  bl::Path hilight{"hilight"};
  bl::Path hilightColor{"hilight_color"};
  bl::Path opacity{"opacity"};
  bl::Path enabled{"enabled"};
  bl::Path patcherIn{"patcher_in"};
  bl::Path pointsUp{"points_up"};

  bl::Path mark{"mark"};
  bl::Path panelBackground{"panel_bg"};
  bl::Path dialBackground{"opaque_dial_bg"};
  bl::Path shadow{"shadow"};
};
const WidgetNames& widgetNames();

// "enabled" is present and 0 as an int.
bool widgetIsDisabled(const bl::Widget& widget);

// "opacity" (1 when absent), a quarter of it when "enabled" is present and 0.
float widgetOpacity(const bl::Widget& widget);

// The widget's "bounds" in pixels at their exact place, relative to the
// whole-pixel rectangle the view translated the drawing to.
bl::Rect localPixelBounds(const bl::DrawContext& dc, const bl::Widget& widget);

// The drawing property at the path as a colour (transparent black when it
// is not a float array), its alpha multiplied by opacity.
NVGcolor themeColor(const bl::DrawContext& dc, const bl::Path& path, float opacity = 1.0f);

// The drawing properties, or an empty table when the context has none.
const bl::PropertyTree& colorTable(const bl::DrawContext& dc);
}  // namespace bl
