#include "BLSVGButton.h"

#include "KTWidgetUtils.h"

namespace bl
{
SVGButton::Look SVGButton::readLook(const DrawContext& dc) const
{
  static const Path kImage("image");
  static const Path kGlyph("glyph");
  static const Path kTint("tint");
  static const Path kTintReplacesOpacity("tint_replaces_opacity");
  Look look;
  look.action = readButtonAction(*this);
  look.image = getTextProperty(kImage);
  if (hasProperty(kGlyph)) look.glyph = Symbol(getTextProperty(kGlyph));
  if (hasProperty(kTint)) look.tint = resolveColorProperty(kTint, drawingTheme(dc), NVGcolor{});
  look.tintReplacesOpacity = getBoolProperty(kTintReplacesOpacity);
  look.glyphColor = defaultTextColor(dc);
  look.common = readCommonLook(*this);
  return look;
}
}  // namespace bl
