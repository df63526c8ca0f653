/*
 * Builds a one-page popup from a title bar, a page and a text label, and turns messages addressed
 * to the popup into messages for that label. The constructor creates the children under fixed
 * paths, and the layout, page and message methods look them up again by the same paths. A message
 * for the label is consumed here; the others go on to the popup core.
 */
#include "BLPopupMessage.h"

#include "BLSVGButton.h"
#include "BLTextLabel.h"

namespace bl
{
namespace
{
struct MessageWords
{
  Path title{"title"};
  Path close{"title/close"};
  Path menu{"menu"};
  Path home{"menu/home"};
  Path label{"menu/home/message"};
  Path setPropMessage{"set_prop/message"};
  Path setPropTextColor{"set_prop/text_color"};
  Path setPropText{"set_prop/text"};
  Path setPropVisible{"set_prop/visible"};
};

// Built on the first call, so the paths are ready whatever order static objects are initialised
// in.
const MessageWords& words()
{
  static const MessageWords w;
  return w;
}

constexpr float kMargin = 0.375f;  // grid units
}  // namespace

PopupMessage::PopupMessage(Collection widgets, const WidgetProperties& properties)
    : Popup(std::move(widgets), properties, kPopupMenuSize)
{
  const MessageWords& w = words();
  // "visible" because the popup core steps and draws only visible children.
  addView_("title", -2);
  widgets_.add_unique<SVGButton>(w.close, {{"glyph", "close"}, {"action", "close"}, {"visible", 1}});
  addView_("menu", -1, {{"debug", 1}});
  addView_("menu/home", -1, {{"debug", 1}});
  widgets_.add_unique<TextLabel>(w.label, {{"text", "This label is blank."},
                                           {"text_size", 0.255f},
                                           {"multi_line", 1},
                                           {"h_align", "center"},
                                           {"v_align", "middle"},
                                           {"param", "message"},
                                           {"visible", 1}});
}

PopupMessage::~PopupMessage() = default;

void PopupMessage::resizeSubviews(Rect content)
{
  const MessageWords& w = words();
  const float width = content.width();
  const float height = content.height();
  placeChild_(w.menu, Rect(0, 0, width, height));
  placeChild_(w.home, Rect(0, 0, width, height));
  placeChild_(w.label, Rect(kMargin, 0, width - 2 * kMargin, height));
  placeChild_(w.title, Rect(0, 0, width, kMargin));
  placeChild_(w.close, Rect(width - kMargin, 0, kMargin, kMargin));
}

void PopupMessage::showMenuPage(const Path& page)
{
  if (Widget* shown = child_(page)) sendMessage(*shown, Message(words().setPropVisible, Value(1)));
}

void PopupMessage::handlePopupMessage_(const Message& message, MessageList* replies)
{
  const MessageWords& w = words();
  if (message.address == w.setPropMessage)
  {
    // The value passes through unchanged under the label's own address, "set_prop/text". The
    // message stops here even if the label is missing.
    if (Widget* label = child_(w.label)) sendMessage(*label, Message(w.setPropText, message.value));
    return;
  }
  if (message.address == w.setPropTextColor)
  {
    if (Widget* label = child_(w.label)) sendMessage(*label, Message(w.setPropTextColor, message.value));
    return;
  }
  Popup::handlePopupMessage_(message, replies);
}
}  // namespace bl
