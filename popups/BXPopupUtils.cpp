/*
 * Assembles popup requests, opens one popup at a time and moves it between parameters. Properties
 * gather in requestBuffer until handleRequestForPopup takes them; the request then opens at once
 * or waits in pendingRequest until handlePopupClose finds the active popup closed. activePopup and
 * targetParam are the shared state that the binding and eligibility steps read, so they are set
 * before those steps run. A move has two halves: movePopup sends the destination and
 * handlePopupMoved rebinds the popup once it has arrived.
 */
#include "BXPopupUtils.h"

#include <array>
#include <string>

#include "BLParamLocks.h"
#include "BLPopup.h"
#include "BLTextUtils.h"
#include "KTAppView.h"
#include "KTDrawContext.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace popupStates;

struct LayerWords
{
  Path name{"name"};
  Path param{"param"};
  Path triggerPopup{"trigger_popup"};
  Path contentSize{"content_size"};
  Path contentBounds{"content_bounds"};
  Path targetBoundsProp{"target_bounds"};
  Path floatSideProp{"float_side"};
  Path indicator{"indicator"};
  Path enabled{"enabled"};
  Path lfoable{"lfoable"};
  Path learnable{"learnable"};
  Path setPropTargetBounds{"set_prop/target_bounds"};
  Path setPropFloatSide{"set_prop/float_side"};
  Path setPropTarget{"set_prop/target"};
  Path setPropTargetLockable{"set_prop/target_lockable"};
  Path setPropContentBounds{"set_prop/content_bounds"};
  Path setPropState{"set_prop/state"};
  Path setPropShowMoveButtons{"set_prop/show_move_buttons"};
  Path setPropMoveTargetBounds{"set_prop/move_target_bounds"};
  Path setPropMoveContentBounds{"set_prop/move_content_bounds"};
  Path setPropMoveFloatSide{"set_prop/move_float_side"};
  Path setPropIndicatorColor{"set_prop/indicator_color"};
  Path doUpdatePaths{"do/update_paths"};
  Path doClearItems{"do/clear_items"};
  Path doAddItem{"do/add_item"};
  Symbol star{"*"};
  Symbol learn{"learn"};
  Symbol source{"source"};
  Symbol modalParam{"modal_param"};
  Symbol targetBounds{"target_bounds"};
  Symbol targetClickPosition{"target_click_position"};
  Symbol popupSize{"popup_size"};
  Symbol floatSide{"float_side"};
  Symbol any{"any"};
  Symbol lockable{"lockable"};
  Symbol lfoableWord{"lfoable"};
  Symbol learnableWord{"learnable"};
  // The categories in the order their "movable_" properties are sent.
  std::array<Symbol, 4> categories{lfoableWord, learnableWord, lockable, any};
  // Paired by index with the categories, so both arrays must be reordered together. The categories
  // copy symbols declared above them, and members initialise in declaration order, so those
  // symbols must stay first.
  std::array<Path, 4> movable{Path("set_prop/movable_lfoable"), Path("set_prop/movable_learnable"),
                              Path("set_prop/movable_lockable"), Path("set_prop/movable_any")};
  Value defaultIndicator{0.8f, 0.8f, 0.8f, 1.0f};

  LayerWords()
  {
    // Texts of the constants made from hashes, sent as values.
    for (const char* text :
         {"closed", "pre_open", "opening", "open", "closing", "cancel", "moving", "bottom", "undefined"})
      static_cast<void>(Symbol(text));
  }
};

const LayerWords& words()
{
  static const LayerWords w;
  return w;
}

// True for the states from which a popup still has to be told to close. Closing, cancel and closed
// are left out, so a popup already on its way out is not sent "closing" again by the callers that
// test this.
bool isShowing(Symbol state)
{
  return state == kPreOpen || state == kOpening || state == kOpen || state == kMoving;
}

void send(Widget& widget, const Path& address, const Value& value = Value())
{
  sendMessage(widget, Message(address, value, 0));
}

void sendState(Widget& popup, Symbol state)
{
  send(popup, words().setPropState, Value(state.getTextFragment()));
}

Path pathOf(Symbol s)
{
  Path p;
  p.push_back(s);
  return p;
}
}  // namespace

PopupRequest::PopupRequest(PopupRequest&& other) noexcept
{
  *this = std::move(other);
}

PopupRequest& PopupRequest::operator=(PopupRequest&& other) noexcept
{
  // Without this test a self-move would reach the resets below and wipe the request.
  if (this == &other) return *this;
  popupPath = other.popupPath;
  immediate = other.immediate;
  modalParam = other.modalParam;
  targetRect = std::move(other.targetRect);
  clickPosition = std::move(other.clickPosition);
  popupSize = std::move(other.popupSize);
  popupSide = other.popupSide;
  extraMessages = std::move(other.extraMessages);
  // Moving from a vector promises only a valid state, not an empty one, so every field is put back
  // to its default explicitly. exists() is then false for the source.
  other.popupPath = Path();
  other.immediate = false;
  other.modalParam = Path();
  other.targetRect = Value();
  other.clickPosition = Value();
  other.popupSize = Value();
  other.popupSide = kUndefinedSide;
  other.extraMessages.clear();
  return *this;
}

const PropertyTree* findParamDesc(const SignalProcessor& processor, const TextFragment& name)
{
  // A store keeps each description under its own name (setParameterInfo at
  // pathFromName), so the one description that can carry this name is the
  // one its path leads to; checking the name makes the answer the same as a
  // search of the whole tree, without the search: a miss costs one descent.
  const std::unique_ptr<PropertyTree>& description =
      processor.params.descriptions.getValueFromHash(hashOnlyPath(name.getText()));
  if (description && description->getTextProperty(words().name) == name) return description.get();
  return nullptr;
}

Widget* findTriggerWidget(const View& root, const Path& param)
{
  const LayerWords& w = words();
  const HashPath wanted = hashOnlyPath(param);
  Widget* found = nullptr;
  root.getWidgets().forEach([&](Widget& widget) {
    // forEach visits the whole tree, so the test of found is what keeps the first match rather
    // than the last.
    if (!found && widget.getIntProperty(w.triggerPopup) != 0 &&
        hashOnlyPath(widget.getTextProperty(w.param).getText()) == wanted)
      found = &widget;
  });
  if (found) return found;
  // No widget has it as its "param": one that shows several parameters.
  root.getWidgets().forEach([&](Widget& widget) {
    // This is a second pass rather than an extra condition in the first, so that an exact "param"
    // match late in the tree still beats an earlier widget that merely knows the path.
    if (!found && widget.getIntProperty(w.triggerPopup) != 0 && widget.knowsParam(param)) found = &widget;
  });
  return found;
}

Widget* PopupsLayer::findActivePopup(const View& root) const
{
  if (activePopup.empty()) return nullptr;
  return root.getWidgets().find(activePopup).get();
}

void PopupsLayer::setPopupWidget(const Path& popupPath)
{
  requestBuffer = PopupRequest();
  requestBuffer.popupPath = popupPath;
}

void PopupsLayer::bufferPopupProp(Symbol name, const Value& value)
{
  const LayerWords& w = words();
  // A "modal_param" value that is not text clears the parameter instead of being converted.
  if (name == w.modalParam)
    requestBuffer.modalParam = value.getType() == Value::kTextType ? runtimePath(value.getTextValue()) : Path();
  else if (name == w.targetClickPosition)
    requestBuffer.clickPosition = value;
  else if (name == w.targetBounds)
    requestBuffer.targetRect = value;
  else if (name == w.popupSize)
    requestBuffer.popupSize = value;
  else if (name == w.floatSide)
    requestBuffer.popupSide = Symbol(value.getTextValue());
  else
    requestBuffer.extraMessages.emplace_back(Path(pathOf(kSetPropWord), pathOf(name)), value, 0);
}

void PopupsLayer::queueWidgetMessage(const Message& message)
{
  requestBuffer.extraMessages.push_back(message);
}

void PopupsLayer::handleRequestForPopup(const View& root, const SignalProcessor& processor, bool immediate)
{
  requestBuffer.immediate = immediate;
  // Emptying the buffer before any decision means that each return below leaves nothing behind for
  // the next series to inherit.
  PopupRequest request = std::move(requestBuffer);
  requestBuffer = PopupRequest();

  // A press outside the open popup closes it and records its target in dismissedBounds. If the
  // same press then makes that target's widget ask for a popup, the request is swallowed here, so
  // the press only closes. The record is cleared on use, so the next request from that target
  // opens normally. Both values must be defined, or two absent rectangles could count as a match.
  if (request.targetRect && dismissedBounds && request.targetRect == dismissedBounds)
  {
    dismissedBounds = Value();
    pendingRequest = PopupRequest();
    return;
  }

  if (activePopup.empty())
  {
    openNextPopup(root, processor, request);
    return;
  }

  Widget* popup = findActivePopup(root);
  if (!popup)
  {
    // The active popup has gone from the tree, so it will never report that
    // it closed: its turn ends here.
    endTurn_();
    openNextPopup(root, processor, request);
    return;
  }

  const Symbol state = stateOf(*popup);
  // The same popup at the same target means toggle. movePopup keeps activeTargetBounds current, so
  // after a move the new trigger's rectangle is the one that toggles. If the popup is already
  // closing, it gets no message and just loses any pending successor. The same popup at another
  // target falls through and is queued.
  if (request.popupPath == activePopup && request.targetRect && activeTargetBounds &&
      request.targetRect == activeTargetBounds)
  {
    pendingRequest = PopupRequest();
    if (isShowing(state)) sendState(*popup, kClosing);
    return;
  }

  // Only one request can wait, so a newer one replaces it. A popup that is fading out after a
  // cancel is cut short for an immediate request, while a delayed request waits for the fade to
  // finish.
  pendingRequest = std::move(request);
  if (isShowing(state))
    sendState(*popup, kClosing);
  else if (state == kCancel && pendingRequest.immediate)
    sendState(*popup, kClosed);
}

void PopupsLayer::cancelPopupRequest(const View& root)
{
  // Only a popup still in "pre_open" is cancelled; one that is opening or open stays. An immediate
  // pending request also survives, because the call below drops delayed ones only.
  if (Widget* popup = findActivePopup(root); popup && stateOf(*popup) == kPreOpen) sendState(*popup, kCancel);
  cancelPendingDelayedOpen();
}

void PopupsLayer::cancelPendingDelayedOpen()
{
  if (pendingRequest.exists() && !pendingRequest.immediate) pendingRequest = PopupRequest();
}

// Opening and moving both place through here, so a moved popup keeps the same margins to its
// target and to the container edge as a newly opened one.
Rect PopupsLayer::placeContent_(Rect size, Rect target, Symbol side) const
{
  const Rect container = shrink(Rect(0, 0, containerSize.x(), containerSize.y()), 0.25f);
  return floatNearby(size, grow(target, 0.5f), container, 0.25f, side);
}

void PopupsLayer::openNextPopup(const View& root, const SignalProcessor& processor, const PopupRequest& request)
{
  const LayerWords& w = words();
  Widget* popup = root.getWidgets().find(request.popupPath).get();
  if (!popup) return;

  // These come after the null check, so a path that leads to no widget leaves the state untouched.
  // They come before the sends because sendParamsToPopup and sendMoveEligibility find the popup
  // through activePopup and read targetParam.
  activePopup = request.popupPath;
  activeTargetBounds = request.targetRect;
  targetParam = request.modalParam;

  if (request.targetRect) send(*popup, w.setPropTargetBounds, request.targetRect);
  if (request.popupSide != kUndefinedSide) send(*popup, w.setPropFloatSide, Value(request.popupSide.getTextFragment()));
  send(*popup, w.setPropTarget, Value(targetParam.toText()));
  // Sent before the size and target are read below, so whatever these messages set on the popup is
  // in place by then.
  for (const Message& m : request.extraMessages) sendMessage(*popup, m);
  sendParamsToPopup(root, processor);
  send(*popup, w.doUpdatePaths);
  sendMoveEligibility(root, processor);

  const Rect size(request.popupSize ? request.popupSize : popup->getProperty(w.contentSize));
  const Rect target(request.targetRect ? request.targetRect : popup->getProperty(w.targetBoundsProp));
  send(*popup, w.setPropContentBounds, placeContent_(size, target, request.popupSide).toValue());
  // The state goes last, when parameters and bounds have been delivered. An immediate request
  // still passes through "pre_open", so work a popup does on entering that state is not skipped.
  sendState(*popup, kPreOpen);
  if (request.immediate) sendState(*popup, kOpening);
}

void PopupsLayer::sendParamsToPopup(const View& root, const SignalProcessor& processor)
{
  const LayerWords& w = words();
  Widget* popup = findActivePopup(root);
  if (!popup) return;

  // The registry is emptied before the new widgets are added, so none stays registered under the
  // previous target after a move.
  if (appView)
  {
    appView->clearModalWidgets();
    appView->setModalParam(targetParam);
  }

  const TextFragment targetText = targetParam.toText();
  const PropertyTree* targetDescription = findParamDesc(processor, targetText);
  send(*popup, w.setPropTargetLockable, Value(targetDescription && paramIsLockable(*targetDescription) ? 1 : 0));

  struct Bound
  {
    Widget* widget;
    Path param;
  };
  // The walk only collects. Messages and set-up run afterwards, so nothing a widget does in
  // response happens while the tree is being traversed.
  std::vector<Bound> bound;
  if (auto* view = dynamic_cast<View*>(popup))
  {
    view->getWidgets().forEach([&](Widget& widget) {
      const Path param = runtimePath(widget.getTextProperty(w.param));
      if (!param.empty() && param[0] == w.star) bound.push_back({&widget, param});
    });
  }

  for (const Bound& b : bound)
  {
    const Path rest = tail(b.param);
    const TextFragment fullText = rest.empty() ? targetText : TextFragment(targetText, "/", rest.toText());
    const PropertyTree* description = findParamDesc(processor, fullText);
    if (!description)
    {
      // A target that lacks this parameter switches the widget off and keeps it out of the
      // registry. Binding to a later target that has it switches the widget on again.
      b.widget->properties[w.enabled] = Value(0);
      continue;
    }
    const Path full = runtimePath(fullText);
    // The description is stored under the widget's own "*" path, which is also the address its
    // value is sent to, while the processor's value is read under the full path.
    setParameterInfo(b.widget->params, b.param, *description);
    const float value = processor.params.getRealFloatValueAtPath(full);

    const std::size_t n = b.param.getSize();
    // A path ending in "learn/source" is shown as a list of items, not as a value. A source of 7
    // clears the list and adds one item, named from "cc" and 7 and carrying 7; zero or below
    // leaves the list empty.
    if (n >= 2 && b.param[n - 2] == w.learn && b.param[n - 1] == w.source)
    {
      send(*b.widget, w.doClearItems);
      const int controller = static_cast<int>(value);
      if (controller > 0)
      {
        Path address = w.doAddItem;
        address.push_back(Symbol(textUtils::addFinalNumber(TextFragment("cc"), controller)));
        send(*b.widget, address, Value(value));
      }
    }
    else
    {
      send(*b.widget, Path(pathOf(kSetParamWord), b.param), Value(value));
    }
    b.widget->properties[w.enabled] = Value(1);
    // Runs after the description and the enabled flag are stored, so set-up works with the new
    // target's data.
    b.widget->setupParams();
    if (appView) appView->registerModalWidget(full, b.widget);
  }
}

// Leaves pendingRequest alone, since handlePopupClose opens it right after this.
// activeTargetBounds also stays, and the next openNextPopup overwrites it.
void PopupsLayer::endTurn_()
{
  activePopup = Path();
  targetParam = Path();
  moveTarget = Path();
  moveCategory = Symbol();
  moveIndicator = Value();
  if (appView)
  {
    appView->clearModalWidgets();
    appView->setModalParam(Path());
  }
}

void PopupsLayer::handlePopupClose(const View& root, const SignalProcessor& processor)
{
  // A report that arrives while the popup is in any state but closed is ignored, so it cannot end
  // a turn that is still running.
  if (Widget* popup = findActivePopup(root); popup && stateOf(*popup) != kClosed) return;
  endTurn_();
  if (pendingRequest.exists())
  {
    // Taken out before opening, so a request that becomes pending while the popup opens is not
    // wiped afterwards.
    const PopupRequest request = std::move(pendingRequest);
    pendingRequest = PopupRequest();
    openNextPopup(root, processor, request);
  }
}

void PopupsLayer::closePopup(const View& root)
{
  if (Widget* popup = findActivePopup(root)) sendState(*popup, kClosing);
}

void PopupsLayer::dismissPopupOnClick(const View& root, const GUIEvent& event)
{
  if (event.type != kDownEventType) return;
  // Cleared on every press, so a dismissal can only swallow a request made before the next press.
  dismissedBounds = Value();
  Widget* popup = findActivePopup(root);
  // Presses during opening or moving do not dismiss; only a fully open popup reacts.
  if (!popup || stateOf(*popup) != kOpen) return;
  if (popupUtils::rectContains(Rect(popup->getProperty(words().contentBounds)), event.position)) return;
  sendState(*popup, kClosing);
  dismissedBounds = activeTargetBounds;
}

bool PopupsLayer::isEligible_(const SignalProcessor& processor, const Path& param, Symbol category) const
{
  const LayerWords& w = words();
  const PropertyTree* d = findParamDesc(processor, param.toText());
  if (!d) return false;
  if (category == w.any)
    return d->getIntProperty(w.lfoable) != 0 || d->getIntProperty(w.learnable) != 0 || paramIsLockable(*d);
  // Lockability is decided by paramIsLockable, whereas the remaining categories double as property
  // names: "lfoable" reads the property "lfoable", and an absent property means not eligible.
  if (category == w.lockable) return paramIsLockable(*d);
  const Path name = pathOf(category);
  return d->hasProperty(name) && d->getIntProperty(name) != 0;
}

Path PopupsLayer::findAdjacentEligibleParam(const View& root, const SignalProcessor& processor, const Path& start,
                                            int direction, Symbol category) const
{
  const long long n = static_cast<long long>(moveOrder.size());
  if (n < 2) return Path();
  long long s = 0;
  while (s < n && moveOrder[static_cast<std::size_t>(s)] != start) ++s;
  // A start that is not in moveOrder has no neighbours, so the result is empty.
  if (s == n) return Path();
  for (long long i = 1; i < n; ++i)
  {
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder. With n = 4, s = 0 and direction -1, the first step gives (-1 + 4) % 4 = 3, the
    // last entry. For steps of 1 or -1 the loop tries every other position once and never returns
    // to the start.
    const long long j = ((s + i * direction) % n + n) % n;
    const Path& candidate = moveOrder[static_cast<std::size_t>(j)];
    // Eligibility alone is not enough: movePopup needs a trigger widget to take the new target
    // rectangle from.
    if (isEligible_(processor, candidate, category) && findTriggerWidget(root, candidate)) return candidate;
  }
  return Path();
}

void PopupsLayer::sendMoveEligibility(const View& root, const SignalProcessor& processor) const
{
  const LayerWords& w = words();
  Widget* popup = findActivePopup(root);
  if (!popup) return;
  send(*popup, w.setPropShowMoveButtons, Value(moveOrder.empty() ? 0 : 1));
  for (std::size_t i = 0; i < w.categories.size(); ++i)
  {
    // Looking forward is enough for both directions, because the search wraps round: if a step
    // forward finds a parameter, so does a step back.
    const bool movable =
        !moveOrder.empty() && !findAdjacentEligibleParam(root, processor, targetParam, 1, w.categories[i]).empty();
    send(*popup, w.movable[i], Value(movable ? 1 : 0));
  }
}

bool PopupsLayer::movePopup(const View& root, const SignalProcessor& processor, int direction, Symbol category)
{
  const LayerWords& w = words();
  if (activePopup.empty() || moveOrder.empty()) return false;
  Widget* popup = findActivePopup(root);
  if (!popup) return false;
  const Symbol state = stateOf(*popup);
  if (state != kOpen && state != kMoving) return false;

  // While a move is under way the next step starts from its destination, not from the parameter
  // still bound. With order A, B, C and target A, two quick steps forward lead to C.
  const Path start = moveTarget.empty() ? targetParam : moveTarget;
  const Path next = findAdjacentEligibleParam(root, processor, start, direction, category);
  if (next.empty()) return false;
  Widget* trigger = findTriggerWidget(root, next);
  if (!trigger) return false;

  const Rect target = trigger->getParamBounds(next);
  const Symbol side =
      trigger->hasProperty(w.floatSideProp) ? Symbol(trigger->getTextProperty(w.floatSideProp)) : popupUtils::kBottom;
  const Value indicator = trigger->hasProperty(w.indicator) ? trigger->getProperty(w.indicator) : w.defaultIndicator;
  const Rect content = placeContent_(Rect(popup->getProperty(w.contentSize)), target, side);

  // Updated at once, so toggling and dismissal compare against the new trigger while the popup is
  // still travelling. targetParam keeps the old parameter until handlePopupMoved, so the widgets
  // stay bound to it during the move.
  activeTargetBounds = target.toValue();
  moveTarget = next;
  moveCategory = category;
  moveIndicator = indicator;

  // The destination is sent before the state, so the popup has it when "moving" begins.
  send(*popup, w.setPropMoveTargetBounds, target.toValue());
  send(*popup, w.setPropMoveContentBounds, content.toValue());
  send(*popup, w.setPropMoveFloatSide, Value(side.getTextFragment()));
  sendState(*popup, kMoving);
  return true;
}

Symbol PopupsLayer::handlePopupMoved(const View& root, const SignalProcessor& processor)
{
  const LayerWords& w = words();
  // Without a recorded move there is nothing to rebind, and the empty symbol tells the caller so.
  if (moveTarget.empty()) return Symbol();
  const Symbol category = moveCategory;
  const Path next = moveTarget;
  const Value indicator = moveIndicator;
  moveTarget = Path();
  moveIndicator = Value();

  Widget* popup = findActivePopup(root);
  if (!popup) return Symbol();
  // Must precede sendParamsToPopup and sendMoveEligibility, which both work from targetParam. The
  // sends then follow the same order as in openNextPopup: target, parameters, paths, eligibility.
  targetParam = next;
  send(*popup, w.setPropIndicatorColor, indicator);
  send(*popup, w.setPropTarget, Value(next.toText()));
  sendParamsToPopup(root, processor);
  send(*popup, w.doUpdatePaths);
  sendMoveEligibility(root, processor);
  return category;
}
}  // namespace bl
