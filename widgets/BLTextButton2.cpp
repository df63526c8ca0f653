#include "BLTextButton2.h"

#include "BLTextButton.h"
#include "KTWidgetUtils.h"

namespace bl
{
ButtonAction readButtonAction(const Widget& widget)
{
  static const Path kPopup("popup");
  static const Path kFloatSide("float_side");
  static const Path kTargetOffset("target_offset");
  static const Path kEditorMessage("editor_message");
  ButtonAction action;
  action.actionAddress = actionAddress(widget);
  if (widget.hasProperty(kPopup)) action.popup = widget.getTextProperty(kPopup);
  if (widget.hasProperty(kFloatSide)) action.floatSide = widget.getTextProperty(kFloatSide);
  action.targetOffset = Vec2(widget.getProperty(kTargetOffset));
  action.editorMessage = runtimePath(widget.getTextProperty(kEditorMessage));
  return action;
}

TextButton2::Look TextButton2::readLook(const DrawContext& dc) const
{
  Look look;
  look.action = readButtonAction(*this);
  look.first = readTextStyle(*this, dc);
  look.second = readTextStyle(*this, dc, "2");
  look.common = readCommonLook(*this);
  return look;
}
}  // namespace bl
