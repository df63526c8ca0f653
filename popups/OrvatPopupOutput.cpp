/*
 * Puts a chooser and a dial side by side on one page of the shared popup core. The layout finds
 * both by path, and draw() refreshes the dial's colours from the palette each time before the core
 * paints.
 */
#include "OrvatPopupOutput.h"

#include "BLDial.h"
#include "BLMenuSeparator.h"

namespace bl
{
namespace
{
struct OutputWords
{
  Path scale{"menu/home/scale"};
  Path mark{"mark"};
  Path ink{"ink"};
  Path color{"color"};
  Path indicator{"indicator"};
};

const OutputWords& words()
{
  static const OutputWords w;
  return w;
}
}  // namespace

OrvatPopupOutput::OrvatPopupOutput(Collection widgets, const WidgetProperties& properties)
    : ModulePopup(std::move(widgets), properties, kPopupMenuSize)
{
  addMenuFrame_();
  addChooser_("menu/home/positions", "out/positions", "positions");
  widgets_.add_unique<Dial>(Path("menu/home/scale"), {{"param", "out/positions_scale"},
                                                      {"outline", 0},
                                                      {"size", 0.4f},
                                                      {"feature_scale", 2},
                                                      {"text_size", 0.75f},
                                                      {"visible", 1}});
  // Named after the dial's path plus "_label", because placeCaptionOf_ looks for exactly that. A
  // chooser gets this from addChooser_; the dial needs it by hand.
  addCaption_("menu/home/scale_label", "scale");
  widgets_.add_unique<MenuSeparator>(Path("menu/home/separator"), {{"items", 2}, {"horiz", 1}, {"visible", 1}});
}

OrvatPopupOutput::~OrvatPopupOutput() = default;

void OrvatPopupOutput::resizeSubviews(Rect content)
{
  // A content of 2 × 2 leaves an area of 1.75 × 1.75, so each control gets half of that width.
  const Rect items = shrink(placeMenu_(content), 0.125f);
  place_(Path("menu/home/positions"), popupUtils::positionMenuItem(0, 2, items, popupUtils::kHoriz));
  place_(words().scale, popupUtils::positionMenuItem(1, 2, items, popupUtils::kHoriz));
  place_(Path("menu/home/separator"), items);
  placeCaptionOf_("menu/home/positions");
  placeCaptionOf_("menu/home/scale");
  finishLayout_(content.width());
}

void OrvatPopupOutput::draw(DrawContext dc)
{
  const OutputWords& w = words();
  const PropertyTree& palette = *withPalette_(dc).drawingProperties;
  const Value mark = palette.getProperty(w.mark);
  if (Widget* dial = child_(w.scale))
  {
    NVGcolor faint = colorFromValue(mark);
    // Scales a copy: an alpha of 0.5 becomes 0.15, while "mark" itself stays at full strength for
    // the indicator's fallback below.
    faint.a *= 0.3f;
    const NVGcolor ink = colorFromValue(palette.hasProperty(w.ink) ? palette.getProperty(w.ink) : mark);
    // Written before ModulePopup::draw so that the dial already has the new colours when the core
    // draws its children.
    dial->properties[w.color] = Value({faint.r, faint.g, faint.b, faint.a});
    dial->properties[w.indicator] = Value({ink.r, ink.g, ink.b, ink.a});
  }
  ModulePopup::draw(dc);
}
}  // namespace bl
