/*
 * Works out what a click on a popup-opening button sends, and implements the button with two
 * texts. readButtonAction gathers the click's properties, and replyToButtonClick turns them into
 * either one action message or an ordered series that sets up a popup and then requests it.
 * TextButton2 lets takePushButtonEvent judge the gesture and calls replyToButtonClick once a click
 * completes. Its draw paints both texts with the same shift and opacity.
 */
#include "BLTextButton2.h"

#include "BLTextButton.h"
#include "KTAppView.h"
#include "KTDrawContext.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct RequestNames
{
  Path setPopupWidget{"do/set_popup_widget"};
  Path modalParam{"do/set_popup_prop/modal_param"};
  Path clickPosition{"do/set_popup_prop/target_click_position"};
  Path targetBounds{"do/set_popup_prop/target_bounds"};
  Path floatSide{"do/set_popup_prop/float_side"};
  Path textColor{"do/set_popup_prop/text_color"};
  Path requestPopup{"do/request_popup"};
};

// A local static is built on the first call, so the paths are parsed once and not during program
// start-up.
const RequestNames& requestNames()
{
  static const RequestNames n;
  return n;
}

// One text of the button in r; nothing for an empty text or a font the
// drawing resources lack.
void drawOneText(const DrawContext& dc, const TextStyle& style, const Rect& r, float alpha)
{
  if (style.text.lengthInBytes() == 0) return;
  const FontResource* font = findFont(dc, style.font);
  if (!font) return;
  NVGcontext* vg = dc.vg;
  // The grid size is used untruncated here. With a grid of 60 pixels, size 0.5 gives 30 pixels,
  // and spacing 0.1, a fraction of that size, gives 3.
  const float g = dc.coords.gridSizeInPixels;
  const float size = g * style.size;
  nvgFontFaceId(vg, font->handle);
  nvgFontSize(vg, size);
  nvgTextLetterSpacing(vg, size * style.spacing);
  nvgFillColor(vg, scaleAlpha(style.color, alpha));
  // The offset is in grid units and the anchor in pixels, hence the factor: 0.25 on a grid of 60
  // moves the text by 15 pixels.
  drawText(vg, alignedAnchor(r, style.align()) + style.offset * g, style.text, style.align());
}
}  // namespace

ButtonAction readButtonAction(const Widget& widget)
{
  static const Path kPopup("popup");
  static const Path kFloatSide("float_side");
  static const Path kTargetOffset("target_offset");
  static const Path kEditorMessage("editor_message");
  ButtonAction action;
  action.actionAddress = actionAddress(widget);
  // Testing for presence keeps "no popup" apart from an empty name, since replyToButtonClick
  // branches on whether the optional is set.
  if (widget.hasProperty(kPopup)) action.popup = widget.getTextProperty(kPopup);
  // An absent property leaves the default side, "bottom", in place; reading it regardless would
  // replace that with empty text.
  if (widget.hasProperty(kFloatSide)) action.floatSide = widget.getTextProperty(kFloatSide);
  action.targetOffset = Vec2(widget.getProperty(kTargetOffset));
  action.editorMessage = runtimePath(widget.getTextProperty(kEditorMessage));
  return action;
}

void replyToButtonClick(const Widget& button, const GUIEvent& event, MessageList& replies)
{
  // The properties are read again at the click, so a change made to them since the last draw
  // counts.
  const ButtonAction action = readButtonAction(button);
  if (!action.popup)
  {
    replies.emplace_back(action.actionAddress);
    return;
  }
  const RequestNames& n = requestNames();
  // The order matters: the popup's name and properties go out ahead of the request, so a receiver
  // working through the list in order has them when the request comes.
  replies.emplace_back(n.setPopupWidget, Value(*action.popup));
  replies.emplace_back(n.modalParam, Value(TextFragment()));
  replies.emplace_back(n.clickPosition, Value({event.position.x(), event.position.y()}));
  // Bounds at (2, 3) with an offset of (0, 1) give a target at (2, 4); the button itself stays
  // where it is.
  replies.emplace_back(n.targetBounds, (button.getBounds() + action.targetOffset).toValue());
  replies.emplace_back(n.floatSide, Value(action.floatSide));
  replies.emplace_back(n.textColor, Value("ink"));
  if (!action.editorMessage.empty()) replies.emplace_back(action.editorMessage);
  replies.emplace_back(n.requestPopup, Value(1));
}

TextButton2::Look TextButton2::readLook(const DrawContext& dc) const
{
  Look look;
  look.action = readButtonAction(*this);
  look.first = readTextStyle(*this, dc, kText1());
  look.second = readTextStyle(*this, dc, kText2());
  look.common = readCommonLook(*this);
  return look;
}

MessageList TextButton2::processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext)
{
  MessageList replies;
  if (takePushButtonEvent(*this, pressed, event, replies)) replyToButtonClick(*this, event, replies);
  return replies;
}

void TextButton2::draw(DrawContext dc)
{
  const Look look = readLook(dc);
  const Rect local = localPixelRect(dc, *this);
  NVGcontext* vg = dc.vg;
  // The shift for a held button covers both texts and is undone by the restore, so later drawing
  // is not moved.
  nvgSave(vg);
  if (pressed) nvgTranslate(vg, 0.0f, dc.coords.gridSizeInPixels / 32.0f);
  drawOneText(dc, look.first, local, look.common.alpha());
  drawOneText(dc, look.second, local, look.common.alpha());
  nvgRestore(vg);
}
}  // namespace bl
