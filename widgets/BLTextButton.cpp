#include "BLTextButton.h"

#include "KTWidgetUtils.h"

namespace bl
{
Path actionAddress(const Widget& widget)
{
  static const Path kDo("do");
  static const Path kAction("action");
  return Path(kDo, runtimePath(widget.getTextProperty(kAction)));
}

TextButton::Look TextButton::readLook(const DrawContext& dc) const
{
  static const Path kText("text");
  static const Path kFont("font");
  static const Path kTextSize("text_size");
  Look look;
  look.actionAddress = actionAddress(*this);
  look.label.text = getTextProperty(kText);
  if (hasProperty(kFont)) look.label.font = getTextProperty(kFont);
  look.label.size = getFloatPropertyOr(*this, kTextSize, 0.5f);
  look.label.color = defaultTextColor(dc);
  look.common = readCommonLook(*this);
  return look;
}
}  // namespace bl
