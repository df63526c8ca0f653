/*
 * Reads a text's properties into a style and draws labels from it; the buttons share the same
 * helpers for opacity, default colour and anchoring. readTextStyle takes a set of property names,
 * so one routine serves a button's first and second text. TextLabel::draw builds its look, stops
 * early when hidden or without a font, sets the font state and then picks one of three ways to lay
 * out the text.
 */
#include "BLTextLabel.h"

#include <cmath>

#include "KTAppView.h"
#include "KTDrawContext.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct LabelNames
{
  Path multiLine{"multi_line"};
  Path scaleToFit{"scale_to_fit"};
  Path visible{"visible"};
  Path opacity{"opacity"};
  Path ink{"ink"};
  Path mark{"mark"};
};

const LabelNames& labelNames()
{
  static const LabelNames n;
  return n;
}

// Serves both axes: the caller gives two names with their flags and a fallback. The match is
// exact, so for "h_align" the text "center" centres, while "middle" or an absent property falls
// back to left.
int alignmentFrom(const TextFragment& text, const char* second, int secondFlag, const char* third, int thirdFlag,
                  int otherwise)
{
  if (text == TextFragment(second)) return secondFlag;
  if (text == TextFragment(third)) return thirdFlag;
  return otherwise;
}
}  // namespace

CommonLook readCommonLook(const Widget& widget)
{
  return {!widgetIsDisabled(widget), getFloatPropertyOr(widget, labelNames().opacity, 1.0f)};
}

NVGcolor defaultTextColor(const DrawContext& dc)
{
  // The order of the list is the order of preference: "ink" is tried before "mark".
  return firstDrawingColor(dc, {labelNames().ink, labelNames().mark});
}

// Left and top need no branch, because x and y start there. For a rectangle at (10, 20) of 100 by
// 40, centre and middle give (60, 40), right and bottom (110, 60).
Vec2 alignedAnchor(const Rect& r, int align)
{
  float x = r.x();
  if (align & NVG_ALIGN_CENTER)
    x += r.width() * 0.5f;
  else if (align & NVG_ALIGN_RIGHT)
    x += r.width();
  float y = r.y();
  if (align & NVG_ALIGN_MIDDLE)
    y += r.height() * 0.5f;
  else if (align & NVG_ALIGN_BOTTOM)
    y += r.height();
  return Vec2(x, y);
}

const TextPropertyNames& kText1()
{
  // The values fill TextPropertyNames by position, and its members are all of type Path, so a
  // swapped pair would compile and read the wrong property. Keep to the order of the struct.
  static const TextPropertyNames names{Path("text"),    Path("font"),         Path("text_size"),  Path("h_align"),
                                       Path("v_align"), Path("text_spacing"), Path("text_color"), Path("text_offset")};
  return names;
}

const TextPropertyNames& kText2()
{
  static const TextPropertyNames names{Path("text2"),       Path("font2"),       Path("text_size2"),
                                       Path("h_align2"),    Path("v_align2"),    Path("text_spacing2"),
                                       Path("text_color2"), Path("text_offset2")};
  return names;
}

TextStyle readTextStyle(const Widget& widget, const DrawContext& dc, const TextPropertyNames& names)
{
  TextStyle style;
  style.text = widget.getTextProperty(names.text);
  // Read only when present, so that a missing "font" keeps the default name instead of becoming
  // empty text.
  if (widget.hasProperty(names.font)) style.font = widget.getTextProperty(names.font);
  style.size = getFloatPropertyOr(widget, names.size, style.size);
  style.spacing = getFloatPropertyOr(widget, names.spacing, style.spacing);
  style.horizontalAlign = alignmentFrom(widget.getTextProperty(names.hAlign), "center", NVG_ALIGN_CENTER, "right",
                                        NVG_ALIGN_RIGHT, NVG_ALIGN_LEFT);
  style.verticalAlign = alignmentFrom(widget.getTextProperty(names.vAlign), "middle", NVG_ALIGN_MIDDLE, "bottom",
                                      NVG_ALIGN_BOTTOM, NVG_ALIGN_TOP);
  style.color = widget.resolveColorProperty(names.color, drawingTheme(dc), defaultTextColor(dc));
  style.offset = Vec2(widget.getProperty(names.offset));
  return style;
}

TextLabel::Look TextLabel::readLook(const DrawContext& dc) const
{
  const LabelNames& n = labelNames();
  Look look;
  look.style = readTextStyle(*this, dc);
  look.scaleToFit = getBoolProperty(n.scaleToFit);
  // Depends on scaleToFit, which must be read first; with both properties set, the text stays on
  // one line.
  look.multiLine = !look.scaleToFit && getBoolProperty(n.multiLine);
  // The fallback of 1 keeps a label without the property on show.
  look.visible = getIntPropertyOr(*this, n.visible, 1) != 0;
  look.common = readCommonLook(*this);
  return look;
}

void TextLabel::draw(DrawContext dc)
{
  const Look look = readLook(dc);
  if (!look.visible) return;
  const FontResource* font = findFont(dc, look.style.font);
  if (!font) return;

  NVGcontext* vg = dc.vg;
  const Rect local = localPixelRect(dc, *this);
  // With a grid of 60.9 pixels, size 0.25 gives 15 pixels, the same as at 60.
  const float size = look.style.size * std::trunc(dc.coords.gridSizeInPixels);
  const int align = look.style.align();
  const Vec2 anchor = alignedAnchor(local, align);
  nvgFontFaceId(vg, font->handle);
  nvgFontSize(vg, size);
  // Spacing is a fraction of the text size, so it is multiplied by the size in pixels: 0.1 at 15
  // pixels is 1.5.
  nvgTextLetterSpacing(vg, look.style.spacing * size);
  nvgFillColor(vg, scaleAlpha(look.style.color, look.common.alpha()));
  // The fitted and plain lines start from the anchor point, while wrapped text takes the whole
  // rectangle because it needs the width to break lines.
  if (look.scaleToFit)
    drawTextLineToFit(vg, look.style.text, anchor, size, 0.0f, local.width(), align);
  else if (look.multiLine)
    drawTextBox(vg, local, look.style.text, align);
  else
    drawText(vg, anchor, look.style.text, align);
}
}  // namespace bl
