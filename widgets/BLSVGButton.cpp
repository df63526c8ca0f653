/*
 * Shows a push button as a single picture and turns a completed click into its replies. Drawing
 * reads the properties afresh and takes the first source that applies: a glyph, then an image
 * found by name, then a question mark. Events go through takePushButtonEvent, which keeps pressed
 * current for the next draw, and a click goes on to replyToButtonClick.
 */
#include "BLSVGButton.h"

#include <algorithm>
#include <cmath>

#include "BLTextButton.h"
#include "KTAppView.h"
#include "KTDrawContext.h"
#include "KTSVGImage.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
constexpr Symbol kClose = Symbol::fromHash(hash("close"));
constexpr Symbol kBack = Symbol::fromHash(hash("back"));
constexpr Symbol kTriangleLeft = Symbol::fromHash(hash("triangle_left"));
constexpr Symbol kTriangleRight = Symbol::fromHash(hash("triangle_right"));

// Takes no colour, so the caller sets the stroke colour on the context first.
void drawGlyph(NVGcontext* vg, Symbol glyph, const Rect& square)
{
  if (glyph == kClose)
    drawCloseX(vg, square);
  else if (glyph == kBack)
    drawChevron(vg, square, true);
  else if (glyph == kTriangleLeft)
    drawArrow(vg, square, true);
  else if (glyph == kTriangleRight)
    drawArrow(vg, square, false);
}
}  // namespace

SVGButton::Look SVGButton::readLook(const DrawContext& dc) const
{
  static const Path kImage("image");
  static const Path kGlyph("glyph");
  static const Path kTint("tint");
  static const Path kTintReplacesOpacity("tint_replaces_opacity");
  Look look;
  look.action = readButtonAction(*this);
  look.image = getTextProperty(kImage);
  // The property's presence decides, not its value: a "glyph" that names no known glyph still
  // keeps the image and the "?" from being drawn.
  look.hasGlyph = hasProperty(kGlyph);
  if (look.hasGlyph) look.glyph = Symbol(getTextProperty(kGlyph));
  NVGcolor tint{};
  // Without a colour to resolve, look.tint stays empty and draw passes a null tint.
  if (resolveOptionalColorProperty(kTint, drawingTheme(dc), tint)) look.tint = tint;
  look.tintReplacesOpacity = getIntProperty(kTintReplacesOpacity) != 0;
  look.glyphColor = defaultTextColor(dc);
  look.common = readCommonLook(*this);
  return look;
}

MessageList SVGButton::processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext)
{
  MessageList replies;
  if (takePushButtonEvent(*this, pressed, event, replies)) replyToButtonClick(*this, event, replies);
  return replies;
}

void SVGButton::draw(DrawContext dc)
{
  static const TextFragment kFallbackFont("brenlowsans");
  const Look look = readLook(dc);
  const Rect local = localPixelRect(dc, *this);
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  NVGcontext* vg = dc.vg;
  // The shift and the global alpha below are context state; the save and restore keep them from
  // reaching whatever is drawn next.
  nvgSave(vg);
  nvgTranslate(vg, 0.0f, pressed ? g / 32.0f : 0.0f);
  const float alpha = look.common.alpha();
  if (alpha < 1.0f) nvgGlobalAlpha(vg, alpha);

  if (look.hasGlyph)
  {
    // A rectangle of 66 by 33 pixels gives a square with sides of 28, centred.
    const float side = std::min(local.width(), local.height()) * 28.0f / 33.0f;
    Rect square(0, 0, side, side);
    square.setCenter(local.center());
    nvgStrokeColor(vg, look.glyphColor);
    drawGlyph(vg, look.glyph, square);
  }
  else if (const VectorImage* image = look.image.lengthInBytes() ? findVectorImage(dc, look.image) : nullptr)
  {
    drawVectorImageInBox(vg, *image, local, look.tint ? &*look.tint : nullptr, !look.tintReplacesOpacity);
  }
  else if (const FontResource* font = findFont(dc, kFallbackFont))
  {
    nvgFontFaceId(vg, font->handle);
    nvgFontSize(vg, g * 0.5f);
    nvgFillColor(vg, look.glyphColor);
    drawText(vg, local.center(), "?", NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
  }
  nvgRestore(vg);
}
}  // namespace bl
