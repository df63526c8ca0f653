#pragma once

// A recording canvas with a theme and a draw context at a given grid size,
// for the widgets' drawing tests.

#include <string>
#include <vector>

#include "KTTestCanvas.h"
#include "KTView.h"
#include "VGRecorder.h"

namespace widgettest
{
class WidgetCanvas
{
 public:
  WidgetCanvas(int width, int height, float gridSize) : canvas(width, height, true)
  {
    dc.vg = canvas.vg();
    dc.drawingProperties = &theme;
    dc.coords.gridSizeInPixels = gridSize;
  }

  void setThemeColor(const char* key, const std::vector<float>& rgba)
  {
    theme.properties[bl::Path(key)] = bl::Value(rgba);
  }

  // The calls one draw of the widget makes.
  std::vector<NVGrecordedCall> draw(bl::Widget& widget)
  {
    nvgClearRecordedCalls(canvas.vg());
    widget.draw(dc);
    return nvgRecordedCalls(canvas.vg());
  }

  static std::vector<std::string> namesOf(const std::vector<NVGrecordedCall>& calls)
  {
    std::vector<std::string> names;
    for (const NVGrecordedCall& c : calls) names.push_back(c.name);
    return names;
  }

  bl::DrawingProperties theme;
  kttest::Canvas canvas;
  bl::DrawContext dc;
};
}  // namespace widgettest
