// The parameter popup's messages: from its children, the popup layer and the
// editor view, and what it sends up.

#include <memory>

#include "BLPopupParamUtils.h"
#include "BLPopupParamUtilsWords.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace paramPopup;
}  // namespace

// Enables each item that leads to a page exactly when that page holds an
// enabled parameter widget (the popup layer enables a "*" widget only when
// the target has that parameter); items whose action names no page are
// enabled; back and the move buttons are left alone.
void PopupParamUtils::enablePageItems_()
{
  const ParamPopupWords& w = words();
  const WidgetTree* root = widgets_.getRootNode();
  if (!root) return;
  widgets_.forEach([&](Widget& item) {
    if (!item.hasProperty(w.action)) return;
    const Path action = runtimePath(item.getTextProperty(w.action));
    if (action == w.back || action == w.movePopupNext || action == w.movePopupPrevious) return;
    const WidgetTree* page = root->getNode(Path(w.menu, action));
    bool found = false;
    bool enabled = false;
    auto visit = [&](const Widget& widget) {
      found = true;
      if (widget.hasProperty(w.param) && getIntPropertyOr(widget, w.enabled, 1) != 0) enabled = true;
    };
    if (page)
    {
      if (const Widget* pageView = page->getValue().get()) visit(*pageView);
      for (const std::unique_ptr<Widget>& widget : *page)
        if (widget) visit(*widget);
    }
    item.properties[w.enabled] = Value(!found || enabled ? 1 : 0);
  });
}

void PopupParamUtils::handlePopupMessage_(const Message& message, MessageList* replies)
{
  const ParamPopupWords& w = words();
  const Path& address = message.address;
  if (!address.empty() && address[0] == w.learnSourceMenu)
  {
    // A controller caught by MIDI learn: for the source chooser, and up.
    const Message shortened(tail(address), message.value, message.flags);
    if (Widget* source = child_(w.learnSource)) source->handleMessage(shortened, nullptr);
    if (replies) replies->push_back(shortened);
    return;
  }
  if (address.getSize() == 2 && address[0] == kSetPropWord)
  {
    const Symbol name = address[1];
    if (name == w.moveTargetBounds)
    {
      moveTargetBounds = Rect(message.value);
      return;
    }
    if (name == w.moveContentBounds)
    {
      moveContentBounds = Rect(message.value);
      return;
    }
    if (name == w.moveFloatSide)
    {
      moveFloatSide = Symbol(message.value.getTextValue());
      return;
    }
    if (name == w.target)
    {
      Popup::handlePopupMessage_(message, replies);
      resetNumberEntry();
      return;
    }
  }
  Popup::handlePopupMessage_(message, replies);
}

void PopupParamUtils::handleDoMessage_(const Message& message, MessageList* replies)
{
  const ParamPopupWords& w = words();
  const Path& address = message.address;
  if (address.getSize() < 2) return;
  const Symbol verb = address[1];
  if (verb == w.lfo || verb == w.locks || verb == w.number)
  {
    changeMenuPage(tail(address));
  }
  else if (verb == w.learn)
  {
    if (replies) replies->push_back(Message(w.doStartLearn));
    changeMenuPage(tail(address));
  }
  else if (verb == w.backWord)
  {
    if (currentPage == w.learnPage && replies) replies->push_back(Message(w.doStopLearn));
    if (currentPage == w.numberPage) resetNumberEntry();
    changeMenuPage(w.out);
  }
  else if (verb == w.moveNextWord || verb == w.movePreviousWord)
  {
    if (!replies) return;
    if (readyForKeyAction())
    {
      replies->push_back(message);
      replies->push_back(Message(w.ok));
    }
    else
    {
      replies->push_back(Message(w.busy));
    }
  }
  else if (verb == w.clearLocks)
  {
    if (replies) replies->push_back(message);
    flashButton(w.clearLocksButton, false);
  }
  else if (verb == w.updatePaths)
  {
    enablePageItems_();
  }
  else if (verb == w.key && address.getSize() >= 3)
  {
    numberKey(address[2], replies);
  }
}
}  // namespace bl
