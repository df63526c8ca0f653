#pragma once

#include "BLText.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
struct VectorImage;

// The vector image of that name in the drawing resources; null when the
// context has no resources or they hold no such image.
const VectorImage* findVectorImage(const DrawContext& dc, const TextFragment& name);

// Draws the image as large as it fits in box, centred, its proportions kept,
// with the tint as nvgDrawSVG takes it (null for none). Draws nothing for an
// image or a box without area, which has no scale that fits. Leaves the
// transform as it found it.
void drawVectorImageInBox(NVGcontext* vg, const VectorImage& image, const Rect& box, const NVGcolor* tint,
                          bool multiplyAlpha);

// A named vector image of the drawing resources ("image_name"), scaled to fit
// the widget's rectangle with its proportions kept and centred in it; "tint"
// (a colour or the name of a theme colour) replaces its solid colours and
// gradients, keeping each shape's alpha. Takes no events. Main thread.
class SVGImage : public Widget
{
 public:
  explicit SVGImage(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~SVGImage() override;

  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void draw(DrawContext dc) override;
};
}  // namespace bl
