/*
 * Shows one entry of a list as a drum of rows between two brackets, and turns presses, drags and
 * wheel steps into a parameter value and messages for the view. itemScroll is the shared state:
 * its index is the chosen row and its position is where the drum stands, so the two differ while
 * it rolls. processGUIEvent and handleMessage change the selection, animate carries the motion on
 * and sends what was held back, and draw reads the result. Rows come from a file tree, from the
 * parameter's description or from add_item messages. setupParams fills the list and resize
 * computes the arrow rectangles that both input and drawing rely on. Popups are requested through
 * PopupTrigger, LockBadgeTrigger or the chooser's own browser request.
 */
#include "KTItemChooser.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "BLNumbers.h"
#include "BLProjection.h"
#include "BLTextUtils.h"
#include "KTDrawContext.h"
#include "KTDrawingResources.h"
#include "KTFiles.h"
#include "KTProcessorUtils.h"
#include "KTSVGImage.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct Names
{
  // Widget properties.
  Path param{"param"};
  Path bounds{"bounds"};
  Path locked{"locked"};
  Path triggerPopup{"trigger_popup"};
  Path paramPopup{"param_popup"};
  Path popup{"popup"};
  Path popupSize{"popup_size"};
  Path floatSide{"float_side"};
  Path indicator{"indicator"};
  Path collection{"collection"};
  Path editorMessage{"editor_message"};
  Path sendValuesFromList{"send_values_from_list"};
  Path test{"test"};
  Path itemHeight{"item_height"};
  Path itemWidth{"item_width"};
  Path font{"font"};
  Path textSize{"text_size"};
  Path textSpacing{"text_spacing"};
  Path strokeWidth{"stroke_width"};
  Path featureScale{"feature_scale"};
  Path drawBackground{"draw_background"};
  Path verticalOverflow{"vertical_overflow"};
  Path tree{"tree"};
  Path shortNamesOnly{"short_names_only"};
  Path tint{"tint"};
  // Description keys.
  Path units{"units"};
  Path listItems{"listitems"};
  Path numItems{"num_items"};
  Path name{"name"};
  // Drawing properties.
  Path lockBadgeShadow{"lock_badge_shadow"};
  Path lockBadgeInset{"lock_badge_inset"};
  Path lockBadgeHeight{"lock_badge_height"};
  Path lockBadgePress{"lock_badge_press"};
  Path lockBadgeColor{"lock_badge_color"};
  Path mark{"mark"};
  Path insetShadow{"inset_shadow"};
  Path inkLight{"ink_light"};
  Path ink{"ink"};
  Path background{"background"};
  // Message addresses.
  Path setParam{"set_param"};
  Path learnParam{"set_prop/learn_param"};
  Path setPopupWidget{"do/set_popup_widget"};
  Path indicatorColor{"do/set_popup_prop/indicator_color"};
  Path modalParam{"do/set_popup_prop/modal_param"};
  Path targetBounds{"do/set_popup_prop/target_bounds"};
  Path clickPosition{"do/set_popup_prop/target_click_position"};
  Path floatSideProp{"do/set_popup_prop/float_side"};
  Path startPage{"do/set_popup_prop/start_page"};
  Path popupSizeProp{"do/set_popup_prop/popup_size"};
  Path collectionProp{"do/set_popup_prop/collection"};
  Path requestPopup{"do/request_popup"};
  Path cancelPopup{"do/cancel_popup"};
  Path ack{"ack"};
};

const Names& names()
{
  // Built at the first call rather than at program start, so it does not depend on the order in
  // which globals of other source files are initialized.
  static const Names n;
  return n;
}

// Compared with the second symbol of a "do/..." address in handleMessage. For add_item the symbols
// after it spell the label.
constexpr Symbol kOverrideWord = Symbol::fromHash(hash("override"));
constexpr Symbol kClearItemsWord = Symbol::fromHash(hash("clear_items"));
constexpr Symbol kAddItemWord = Symbol::fromHash(hash("add_item"));

// Modifier bits that start no delayed request on a press.
constexpr std::uint32_t kNoDelayedRequestMask = kControlModifier | kCommandModifier | kPopupModifierBit;
// The Command modifier is in the mask above but not here: such a press requests nothing, and its
// release does not open the popup either.
constexpr std::uint32_t kImmediateOpenMask = kControlModifier | kPopupModifierBit;

// How far a drag of one pixel, and a wheel unit, move the drum (items).
constexpr float kDragScale = -0.01f;
constexpr float kWheelScale = -0.02f;
// A release closer than this to the press (points) counts as a click.
constexpr float kClickDistance = 4.0f;

const Value& defaultIndicator()
{
  static const Value v({0.8f, 0.8f, 0.8f, 1.0f});
  return v;
}

// Presence decides, not content: a property set to an empty text is returned as it is and does not
// bring in the fallback.
TextFragment textOr(const PropertyTree& tree, const Path& path, const char* fallback)
{
  return tree.hasProperty(path) ? tree.getTextProperty(path) : TextFragment(fallback);
}

// A switch tested by presence first: absent gives the default.
bool switchOr(const PropertyTree& tree, const Path& path, bool fallback)
{
  return tree.hasProperty(path) ? tree.getIntProperty(path) != 0 : fallback;
}

// Both points must be in the same unit. The popup and badge tests pass pixels, the click test
// passes system coordinates.
float distance(Vec2 a, Vec2 b)
{
  return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Click distances are measured after this conversion, so that the limit does not grow or shrink
// with the grid size.
Vec2 toSystem(const GUICoordinates& coords, Vec2 gridPosition)
{
  return Vec2(coords.gridToSystem(Vec4(gridPosition)));
}

TextPath withoutExtension(const TextFragment& text)
{
  return FileUtils::removeExtensionFromPath(TextPath(text));
}

// The pair of a list of n items: normalized 0 to 1 onto the indices 0 to
// n - 1 and back; a list of fewer than two items maps everything to 0.
ParameterProjection projectionForItemCount(int n)
{
  // With a single item lastIndex would be 0 and the way back would divide by it. For five items
  // lastIndex is 4: 0.5 becomes index 2, and index 3 becomes 0.75.
  if (n < 2) return {projections::zero, projections::zero};
  const float lastIndex = static_cast<float>(n - 1);
  return {[lastIndex](float x) { return x * lastIndex; }, [lastIndex](float y) { return y / lastIndex; }};
}

int wrapIndex(int i, int n)
{
  // The remainder takes the sign of i, so negative rows need the correction: with n = 5, -1 gives
  // -1 and then 4, while 7 gives 2. n must not be 0.
  const int r = i % n;
  return r < 0 ? r + n : r;
}
}  // namespace

// ---- PopupTrigger

void PopupTrigger::sendRequestDetails(const Widget& widget, MessageList& replies, const GUIEvent& event,
                                      const TextFragment& popupName, const Path& param, const Rect& targetBounds,
                                      const TextFragment& startPage)
{
  // This only describes the popup. Callers append request_popup after it, so the properties stand
  // ahead of the request in the list.
  const Names& n = names();
  const Value paramText(param.toText());
  replies.emplace_back(n.learnParam, paramText);
  replies.emplace_back(n.setPopupWidget, Value(popupName));
  replies.emplace_back(n.indicatorColor,
                       widget.hasProperty(n.indicator) ? widget.getProperty(n.indicator) : defaultIndicator());
  replies.emplace_back(n.modalParam, paramText);
  replies.emplace_back(n.targetBounds, targetBounds.toValue());
  replies.emplace_back(n.clickPosition, Value({event.position.x(), event.position.y()}));
  replies.emplace_back(n.floatSideProp, Value(textOr(widget, n.floatSide, "bottom")));
  replies.emplace_back(n.startPage, Value(startPage));
}

// The short form takes the parameter from the widget's "param" property and uses the widget's own
// bounds as the target.
void PopupTrigger::sendRequestDetails(const Widget& widget, MessageList& replies, const GUIEvent& event,
                                      const TextFragment& popupName, const TextFragment& startPage)
{
  sendRequestDetails(widget, replies, event, popupName, runtimePath(widget.getTextProperty(names().param)),
                     widget.getBounds(), startPage);
}

void PopupTrigger::onDown(const Widget& widget, MessageList& replies, const GUIEvent& event, Vec2 position,
                          const TextFragment& popupName, const Path& param, const Rect& targetBounds)
{
  // Arms the trigger before the modifiers are looked at, so a modified press is timed and can be
  // cancelled like a plain one, although it sends no request here.
  active = true;
  cancelled = false;
  // ItemChooser::animate adds the frame times while active is set, and onUp compares the sum with
  // kHoldMs. Without those calls a hold is not recognized.
  elapsedMs = 0.0f;
  downPosition = position;
  if (event.keyModifiers & kNoDelayedRequestMask) return;
  sendRequestDetails(widget, replies, event, popupName, param, targetBounds, "home");
  // The value 0 goes with the request made on a press, which a drag or release may still cancel.
  // The requests that open a popup at once carry 1.
  replies.emplace_back(names().requestPopup, Value(0));
}

void PopupTrigger::onDown(const Widget& widget, MessageList& replies, const GUIEvent& event, Vec2 position,
                          const TextFragment& popupName)
{
  onDown(widget, replies, event, position, popupName, runtimePath(widget.getTextProperty(names().param)),
         widget.getBounds());
}

void PopupTrigger::onDrag(MessageList& replies, Vec2 position)
{
  // One cancel per press is enough: the flag stays set until the next onDown, so moving back
  // towards the press point does not revive the request.
  if (!active || cancelled) return;
  if (distance(position, downPosition) > kCancelDistance)
  {
    replies.emplace_back(names().cancelPopup);
    cancelled = true;
  }
}

bool PopupTrigger::onUp(const Widget& widget, MessageList& replies, const GUIEvent& event, bool inside,
                        const TextFragment& popupName, const Path& param, const Rect& targetBounds)
{
  // True when the press was held for at least kHoldMs without being cancelled by a drag. It has to
  // be worked out before active is cleared. The caller reads the result as "this release belonged
  // to the popup" and then skips its own step or click.
  bool taken = active && !cancelled && elapsedMs >= kHoldMs;
  active = false;
  // A modified release inside the widget opens the popup whatever the hold time, even after a drag
  // cancelled the press. Other releases send cancel_popup, so a request from onDown does not
  // outlive a short click.
  if ((event.keyModifiers & kImmediateOpenMask) && inside)
  {
    sendRequestDetails(widget, replies, event, popupName, param, targetBounds, "home");
    replies.emplace_back(names().requestPopup, Value(1));
    taken = true;
  }
  else
  {
    replies.emplace_back(names().cancelPopup);
  }
  return taken;
}

bool PopupTrigger::onUp(const Widget& widget, MessageList& replies, const GUIEvent& event, bool inside,
                        const TextFragment& popupName)
{
  return onUp(widget, replies, event, inside, popupName, runtimePath(widget.getTextProperty(names().param)),
              widget.getBounds());
}

// ---- Lock badge

LockBadgeDot lockBadgeDot(const DrawContext& dc, const Rect& r)
{
  const Names& n = names();
  const float g = dc.coords.gridSizeInPixels;
  const float shadow = g * getDrawingFloatOr(dc, n.lockBadgeShadow, 0.125f);
  const float inset = g * getDrawingFloatOr(dc, n.lockBadgeInset, 0.0f);
  const float largest = g * getDrawingFloatOr(dc, n.lockBadgeHeight, 0.125f);
  // The radius leaves room for the shadow inside the smaller side and is capped by the height
  // property. With the defaults, a grid size of 100 and a 100 by 100 rectangle, shadow and cap are
  // both 12.5: min(50 - 12.5, 12.5) gives a radius of 12.5, and the centre lies at (50, 25).
  const float radius = std::min(std::min(r.height() - inset, r.width()) * 0.5f - shadow, largest);
  // Also refuses a NaN radius.
  if (!(radius > 0.0f)) return {};
  return {Vec2(r.x() + r.width() * 0.5f, r.y() + inset + shadow + radius), radius, shadow};
}

void drawLockBadge(const DrawContext& dc, const Rect& r, bool pressed)
{
  const Names& n = names();
  LockBadgeDot dot = lockBadgeDot(dc, r);
  if (dot.radius <= 0.0f) return;
  const float g = dc.coords.gridSizeInPixels;
  if (pressed)
  {
    // The disc moves down by as much as its shadow shrinks, as if pushed into the surface. The
    // limit keeps the shadow from going negative. With a grid size of 100 and the defaults the
    // sink is 2: the shadow goes from 12.5 to 10.5.
    const float sink = std::min(dot.shadow, g * getDrawingFloatOr(dc, n.lockBadgePress, 0.02f));
    dot.center.setY(dot.center.y() + sink);
    dot.shadow -= sink;
  }
  const NVGcolor disc = getDrawingColorOr(dc, n.lockBadgeColor, nvgRGBAf(0.92f, 0.92f, 0.92f, 1.0f));
  // The fallback is a zeroed colour with alpha 0, so without a "mark" colour the padlock does not
  // show on the disc. The shadow falls back to the same colour.
  const NVGcolor mark = getDrawingColorOr(dc, n.mark, NVGcolor{});
  const NVGcolor shadowColor = getDrawingColorOr(dc, n.insetShadow, mark);

  NVGcontext* vg = dc.vg;
  const float R = dot.radius;
  const float cx = dot.center.x();
  const float cy = dot.center.y();
  nvgSave(vg);
  // A fully pressed badge may have no shadow left, and a small one truncates to 0. The drawing
  // call still gets a size of at least 1.
  drawRoundRectShadow(vg, Rect(cx - R, cy - R, 2 * R, 2 * R), std::max(1, truncateToInt32(dot.shadow)),
                      truncateToInt32(R), shadowColor, 0.25f);

  nvgBeginPath(vg);
  nvgCircle(vg, cx, cy, R);
  nvgFillColor(vg, disc);
  nvgFill(vg);

  nvgBeginPath(vg);
  nvgRoundedRect(vg, cx - 0.5f * R, cy - 0.175f * R, R, 0.875f * R, 0.15f * R);
  nvgFillColor(vg, mark);
  nvgFill(vg);

  // Half the width of the shackle. The padlock spans 0.7 R above and below the centre, not
  // counting the stroke's width. The legs run down to cy, past the body's top edge at cy - 0.175
  // R, so that no gap opens between the two shapes.
  const float s = 0.25f * R;
  const float shackleTop = cy - 0.7f * R + s;
  nvgBeginPath(vg);
  nvgMoveTo(vg, cx - s, cy);
  nvgLineTo(vg, cx - s, shackleTop);
  // With y growing downwards, going clockwise from pi to 0 passes over the top and joins the left
  // leg to the right one.
  nvgArc(vg, cx, shackleTop, s, std::numbers::pi_v<float>, 0.0f, NVG_CW);
  nvgLineTo(vg, cx + s, cy);
  nvgStrokeWidth(vg, 0.2f * R);
  nvgStrokeColor(vg, mark);
  nvgStroke(vg);
  nvgRestore(vg);
}

// Tests in the widget's local pixels: the point comes in grid units, so the bounds' corner is
// taken off before scaling by the grid size. The circle is that of the unpressed badge, so the
// target does not shift while the badge is drawn sunk. A badge too small to draw cannot be hit.
bool LockBadgeTrigger::hit(const DrawContext& dc, const Widget& widget, Vec2 p) const
{
  const float g = dc.coords.gridSizeInPixels;
  const Rect bounds = widget.getBounds();
  const LockBadgeDot dot = lockBadgeDot(dc, localPixelRect(dc, widget));
  if (dot.radius <= 0.0f) return false;
  const Vec2 q((p.x() - bounds.x()) * g, (p.y() - bounds.y()) * g);
  return distance(q, dot.center) <= dot.radius;
}

// Returns true when the event belongs to the badge and the chooser must not act on it. A press on
// the disc claims the drags and the release that follow, wherever they happen; only a release back
// on the disc opens the popup.
bool LockBadgeTrigger::processEvent(const Widget& widget, MessageList& replies, const DrawContext& dc,
                                    const GUIEvent& event, const TextFragment& popupName)
{
  if (event.type == kDownEventType)
  {
    // over follows the pointer during the gesture while pressed stays set, and draw shows the
    // badge sunk only while both hold.
    pressed = over = hit(dc, widget, event.position);
    if (!pressed) return false;
    replies.emplace_back(names().ack);
    return true;
  }
  if (!pressed) return false;
  if (event.type == kDragEventType)
  {
    over = hit(dc, widget, event.position);
    return true;
  }
  if (event.type == kUpEventType)
  {
    // Cleared before the hit test, so the gesture ends even when the pointer was let go beside the
    // badge.
    pressed = over = false;
    if (hit(dc, widget, event.position))
    {
      PopupTrigger::sendRequestDetails(widget, replies, event, popupName, "locks");
      replies.emplace_back(names().requestPopup, Value(1));
    }
    return true;
  }
  return false;
}

// ---- ItemChooser

ItemChooser::ItemChooser(const WidgetProperties& properties) : Widget(properties) {}

ItemChooser::~ItemChooser() = default;

Path ItemChooser::paramPath_() const
{
  return runtimePath(getTextProperty(names().param));
}

// In this mode the items carry their own values, and those are sent instead of the parameter's.
// The description's list does not replace the items, and incoming set_param messages do not move
// the selection.
bool ItemChooser::valueListMode_() const
{
  return switchOr(*this, names().sendValuesFromList, false);
}

// Only stores the pointer. The rows are rebuilt from the tree at the next setupParams, so the tree
// must still exist then; with null that call leaves file tree mode.
void ItemChooser::receiveFileTree(FileTree* tree)
{
  fileTree = tree;
}

void ItemChooser::setupParams()
{
  const Names& n = names();
  const Path param = paramPath_();
  fileTreeMode = fileTree != nullptr;
  if (fileTreeMode)
  {
    items.clear();
    const int leaves = static_cast<int>(fileTree->getLeafCount());
    items.reserve(static_cast<std::size_t>(leaves));
    for (int i = 0; i < leaves; ++i)
    {
      // The relative path is both label and value. The label keeps its extension and is shortened
      // only when drawn, by displayLabel_.
      const TextFragment text = fileTree->getRelativePathByIndex(i).toText();
      items.push_back({text, Value(text)});
    }
    // The old motion refers to rows that no longer exist, so it is stopped before the selection is
    // looked up in the new list.
    enterInactive(itemScroll);
    gestureInProgress = false;
    setSelectionFromTextValue(params.getRealValueAtPath(param), true);
  }
  else
  {
    if (hasProperty(n.test)) items.push_back({getTextProperty(n.test), Value()});
    const PropertyTree* description = params.getDescription(param);
    if (description && description->getTextProperty(n.units) == TextFragment("list") && !valueListMode_())
    {
      items.clear();
      for (const TextFragment& piece : textUtils::split(description->getTextProperty(n.listItems)))
        items.push_back({piece, Value()});
    }
    if (!items.empty())
    {
      const int i = currentItemFromParam();
      itemScroll.index = i;
      itemScroll.position = static_cast<float>(i);
      // Counts the present value as already sent, so a press that only repeats it does not restart
      // the hold-back in flushPending.
      if (i >= 0 && i < itemCount_()) lastSentValue = getCurrentValueToSend();
    }
    else
    {
      itemScroll.position = 0.0f;
      itemScroll.index = 0;
    }
  }
  Widget::setupParams();
  setDirty(true);
}

int ItemChooser::findItemByText(const TextFragment& text) const
{
  // Extensions are dropped on both sides, so a stored path still finds its item when only the
  // extension differs. The first match wins, and -1 means there is none.
  const TextPath wanted = withoutExtension(text);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (withoutExtension(items[i].label) == wanted) return static_cast<int>(i);
  return -1;
}

void ItemChooser::setSelectionFromTextValue(const Value& value, bool jump)
{
  const TextFragment text = value.getTextValue();
  const int i = findItemByText(text);
  if (i >= 0)
  {
    itemScroll.index = i;
    if (jump) itemScroll.position = static_cast<float>(i);
    return;
  }
  // The text is kept because the parameter still holds it: with index -1, draw shows it in file
  // tree mode and getCurrentValueToSend returns it in place of an item's value.
  unmatchedText = text;
  itemScroll.position = -1.0f;
  itemScroll.index = -1;
  enterInactive(itemScroll);
}

int ItemChooser::currentItemFromParam() const
{
  const Path param = paramPath_();
  const ParameterProjection& projection = std::as_const(params.projections)[param];
  const float x = projection.normalizedToReal(params.getNormalizedFloatValueAtPath(param));
  // Rounding absorbs the error of the trip through 0 to 1 and settles values between two rows:
  // with five items, 0.6 gives 2.4 and so row 2.
  const int i = truncateToInt32(std::round(x));
  // The upper bound is held at 0 or more because std::clamp is undefined when the bounds are
  // reversed, as they would be with an empty list. An empty list thus yields index 0, which
  // callers must check against the count.
  return std::clamp(i, 0, std::max(itemCount_() - 1, 0));
}

// The source depends on the mode: the item's value for a file tree or value list, otherwise the
// parameter's real value. In that last case _setParamFromItem has to run after a step and before
// this call, or the old value is returned. The result is empty for an index outside the list,
// except for a file tree's unmatched text.
Value ItemChooser::getCurrentValueToSend() const
{
  const int i = itemScroll.index;
  const bool inList = i >= 0 && i < itemCount_();
  if (fileTreeMode)
  {
    if (i == -1) return Value(unmatchedText);
    return inList ? items[static_cast<std::size_t>(i)].value : Value();
  }
  if (valueListMode_()) return inList ? items[static_cast<std::size_t>(i)].value : Value();
  return params.getRealValueAtPath(paramPath_());
}

// Writes the selected row into the parameter store and sends nothing; callers pass the value on
// themselves. A file tree stores the item's value and leaves the parameter alone when nothing is
// selected, while the other modes store the index in normalized form.
void ItemChooser::_setParamFromItem()
{
  const Path param = paramPath_();
  const int i = itemScroll.index;
  if (fileTreeMode)
  {
    if (i >= 0 && i < itemCount_()) params.setFromRealValue(param, items[static_cast<std::size_t>(i)].value);
    setDirty(true);
    return;
  }
  const ParameterProjection& projection = std::as_const(params.projections)[param];
  setNormalizedParamValue(param, Value(projection.realToNormalized(static_cast<float>(i))));
}

void ItemChooser::_updateProjections()
{
  // File tree items are stored by their text, so no mapping from index to normalized value is kept
  // for them.
  if (fileTreeMode) return;
  const Names& n = names();
  const Path param = paramPath_();
  std::unique_ptr<PropertyTree>& description = params.descriptions[param];
  // A parameter without a description gets a minimal one here, so the writes below have something
  // to go into.
  if (!description) description = std::make_unique<PropertyTree>(PropertyTree{{n.name, Value(param.toText())}});
  description->properties[n.units] = Value("list");
  description->properties[n.numItems] = Value(itemCount_());
  // Counted from the items themselves: the description's "listitems" (when
  // there is one) no longer says how many there are.
  params.projections[param] = projectionForItemCount(itemCount_());
}

void ItemChooser::_advanceItem(int n)
{
  advanceItem(itemScroll, n, itemCount_());
  _setParamFromItem();
}

// Keeps one message waiting and merges what arrives meanwhile: the newest value replaces the older
// one, and the flags add up. A start or end flag marks the message as due, and it leaves once
// kHoldBackMs have passed since the last changed value. A value without flags only updates what
// the next due message will carry.
void ItemChooser::sendValueMessage(MessageList& replies, const Value& value, std::uint32_t flags)
{
  // A new gesture must not merge with a message still waiting, which may hold the previous
  // gesture's end. That one is sent first, without regard to the hold-back.
  if ((flags & kMsgGestureStart) && pendingActive) flushPending(replies);
  pendingValue = value;
  pendingFlags |= flags;
  if (flags & (kMsgGestureStart | kMsgGestureEnd)) pendingActive = true;
  if (pendingActive && msSinceSend >= kHoldBackMs) flushPending(replies);
}

void ItemChooser::flushPending(MessageList& replies)
{
  // Only a changed value restarts the hold-back. A press normally repeats the value last sent, so
  // its start message does not delay the step that follows it.
  const bool changed = pendingValue != lastSentValue;
  // An item outside the list has no value to send.
  if (pendingValue) replies.emplace_back(Path(names().setParam, paramPath_()), pendingValue, pendingFlags);
  pendingFlags = 0;
  pendingActive = false;
  if (changed)
  {
    msSinceSend = 0;
    lastSentValue = pendingValue;
  }
}

// Moves the selection by n rows at once and lets the drum roll after it. The parameter is written
// first, so a message still waiting leaves with the new value rather than the old one.
void ItemChooser::_doAdvance(MessageList& replies, int n)
{
  _advanceItem(n);
  pendingValue = getCurrentValueToSend();
  if (pendingActive && msSinceSend >= kHoldBackMs) flushPending(replies);
  startSettle(itemScroll, n, itemCount_());
}

// The browser popup needs other details than PopupTrigger sends: its widget path comes from
// "popup", and it gets a size and a collection but no modal parameter or start page. As there, the
// request itself is appended by the caller.
void ItemChooser::sendBrowserPopupRequestDetails(MessageList& replies, const GUIEvent& event) const
{
  const Names& n = names();
  replies.emplace_back(n.learnParam, Value(paramPath_().toText()));
  replies.emplace_back(n.setPopupWidget, Value(runtimePath(getTextProperty(n.popup)).toText()));
  replies.emplace_back(n.targetBounds, getBounds().toValue());
  replies.emplace_back(n.popupSizeProp, getProperty(n.popupSize));
  replies.emplace_back(n.clickPosition, Value({event.position.x(), event.position.y()}));
  replies.emplace_back(n.floatSideProp, Value(textOr(*this, n.floatSide, "bottom")));
  replies.emplace_back(n.indicatorColor, hasProperty(n.indicator) ? getProperty(n.indicator) : defaultIndicator());
  replies.emplace_back(n.collectionProp, Value(getTextProperty(n.collection)));
  // The property's text is itself the address of an extra message, sent without a value.
  if (hasProperty(n.editorMessage)) replies.emplace_back(runtimePath(getTextProperty(n.editorMessage)));
}

void ItemChooser::doImmediateBrowserPopupOpen(MessageList& replies, const GUIEvent& event) const
{
  sendBrowserPopupRequestDetails(replies, event);
  replies.emplace_back(names().requestPopup, Value(1));
}

void ItemChooser::cancelDelayedPopupOpen(MessageList& replies) const
{
  replies.emplace_back(names().cancelPopup);
}

// Used while an override text is shown or a file tree is empty, when there is no row to step. No
// gesture is opened and no value sent; what remains is the held popup request and a plain click.
// The click must end inside the bounds and less than kClickDistance from the press.
void ItemChooser::processClickOnlyEvent(MessageList& replies, const GUICoordinates& coords, const GUIEvent& event,
                                        bool trigger, const TextFragment& popupName)
{
  const float g = coords.gridSizeInPixels;
  const bool inBounds = getBounds().contains(event.position);
  if (event.type == kDownEventType)
  {
    pressedCenter = inBounds;
    downPosition = toSystem(coords, event.position);
    if (trigger) popupTrigger.onDown(*this, replies, event, event.position * g, popupName);
  }
  else if (event.type == kDragEventType)
  {
    if (trigger) popupTrigger.onDrag(replies, event.position * g);
  }
  else if (event.type == kUpEventType)
  {
    pressedCenter = false;
    const bool consumed = trigger && popupTrigger.onUp(*this, replies, event, inBounds, popupName);
    if (inBounds && distance(toSystem(coords, event.position), downPosition) < kClickDistance && !consumed &&
        hasProperty(names().popup))
      doImmediateBrowserPopupOpen(replies, event);
  }
}

void ItemChooser::takePress_(const GUIEvent& event, MessageList& replies)
{
  // The view gives the rest of a gesture only to a widget that answered its
  // press; a held-back first value leaves nothing else to answer with.
  if (event.type == kDownEventType && replies.empty()) replies.emplace_back(names().ack);
}

// Decides in a fixed order who gets the event: a disabled widget ignores it, then the lock badge
// may claim it, then comes the click-only mode, and only then the arrows and the drum. The badge
// goes before the drum so that a press on it does not also step the list.
MessageList ItemChooser::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  const Names& n = names();
  MessageList replies;
  // Input may start a scroll, a gesture or a send: walked again from this frame.
  wakeFrames();
  if (widgetIsDisabled(*this)) return replies;
  const bool trigger = getBoolProperty(n.triggerPopup);
  const TextFragment popupName = textOr(*this, n.paramPopup, "param_popup");

  if (switchOr(*this, n.locked, false) && lockBadgeTrigger.processEvent(*this, replies, dc, event, popupName))
  {
    setDirty(true);
    return replies;
  }
  const int count = itemCount_();
  if (overrideActive || (count == 0 && fileTreeMode))
  {
    processClickOnlyEvent(replies, coords, event, trigger, popupName);
    takePress_(event, replies);
    setDirty(true);
    return replies;
  }
  // An empty list outside file tree mode returns no reply, so the press is not claimed.
  if (count == 0) return replies;

  const float g = coords.gridSizeInPixels;
  // The arrow rectangles are in the widget's local pixels, events in grid units. With a grid size
  // of 50, a pixel origin of 120 and a view origin of 20, a local x of 0 becomes (0 + 120 - 20) /
  // 50 = 2.
  auto toGrid = [&](const Rect& r) {
    return Rect((r.x() + pixelOrigin.x() - coords.origin.x()) / g, (r.y() + pixelOrigin.y() - coords.origin.y()) / g,
                r.width() / g, r.height() / g);
  };
  const Rect left = toGrid(leftArrowRect);
  const Rect right = toGrid(rightArrowRect);
  const Vec2 p = event.position;
  // The arrows take presses 1/32 unit beyond their edges. The centre excludes this margin, so a
  // point does not count as both.
  const bool onLeft = grow(left, 1.0f / 32.0f).contains(p);
  const bool onRight = grow(right, 1.0f / 32.0f).contains(p);
  const bool inside = unionRects(left, right).contains(p);
  const bool onCenter = inside && !onLeft && !onRight;
  const bool inBounds = getBounds().contains(p);

  if (event.type == kDownEventType)
  {
    pressedLeft = onLeft;
    pressedRight = onRight;
    pressedCenter = onCenter;
    downPosition = toSystem(coords, p);
    lastDragY = p.y() * g;
    const Value v = getCurrentValueToSend();
    enterInactive(itemScroll);
    if (gestureInProgress)
    {
      // A fling still holds the previous gesture open: close it first.
      pendingValue = v;
      pendingFlags |= kMsgGestureEnd;
      pendingActive = true;
      if (msSinceSend >= kHoldBackMs) flushPending(replies);
      gestureInProgress = false;
    }
    // If the end of the previous gesture is still held back at this point, the start flag makes
    // sendValueMessage send it first, so the receiver sees end and start in that order.
    sendValueMessage(replies, v, kMsgGestureStart);
    gestureInProgress = true;
    if (trigger) popupTrigger.onDown(*this, replies, event, p * g, popupName);
    takePress_(event, replies);
    setDirty(true);
  }
  else if (event.type == kDragEventType)
  {
    // The gesture may have been closed since the press, for example by an override message. Later
    // drags then have nothing to move.
    if (!gestureInProgress) return replies;
    pressedLeft = onLeft;
    pressedRight = onRight;
    pressedCenter = onCenter;
    const float y = p.y() * g;
    const float dy = y - lastDragY;
    lastDragY = y;
    trackScrollInput(itemScroll, dy, kDragScale, event.time);
    if (trigger) popupTrigger.onDrag(replies, p * g);
    // The scale is negative, so a drag of 100 pixels towards larger y moves the drum by 100 *
    // -0.01 = -1 item, to an earlier row. A single item has nowhere to go.
    if (count != 1 && stepItems(itemScroll, dy * kDragScale, kDragScale, count) != 0)
    {
      _setParamFromItem();
      sendValueMessage(replies, getCurrentValueToSend(), 0);
    }
    setDirty(true);
  }
  else if (event.type == kUpEventType)
  {
    pressedLeft = pressedRight = pressedCenter = false;
    // Runs for each release while the trigger is enabled, also on an arrow, because it is what
    // disarms the popup. A consumed release steps nothing.
    const bool consumed = trigger && popupTrigger.onUp(*this, replies, event, inBounds, popupName);
    // A single item never steps: the release only closes the gesture.
    if (count != 1)
    {
      const bool click = onCenter && distance(toSystem(coords, p), downPosition) < kClickDistance;
      if (!consumed && onLeft)
      {
        _doAdvance(replies, -1);
      }
      else if (!consumed && onRight)
      {
        _doAdvance(replies, +1);
      }
      else if (!consumed && click)
      {
        if (hasProperty(n.popup))
          doImmediateBrowserPopupOpen(replies, event);
        else
          _doAdvance(replies, +1);
      }
      else
      {
        // Released elsewhere, after a drag or after a popup gesture: the drum
        // flings or settles from where the drag left it.
        if (!consumed && hasProperty(n.popup)) cancelDelayedPopupOpen(replies);
        observeScrollEnd(itemScroll, kDragScale, count);
      }
    }
    // A fling goes on choosing rows after the release, so the gesture stays open. Its end is sent
    // by animate when the drum comes to rest, or by the next press.
    if (itemScroll.motion.state != kMotionFling)
    {
      sendValueMessage(replies, getCurrentValueToSend(), kMsgGestureEnd);
      gestureInProgress = false;
    }
    setDirty(true);
  }
  else if (event.type == kScrollEventType)
  {
    if (count == 1) return replies;
    const ScrollEventResult r = scrollEvent(itemScroll, event, event.delta.y(), kWheelScale, count);
    if (!r.taken)
    {
      setDirty(true);
      return replies;
    }
    if (r.indexChange != 0) _setParamFromItem();
    const Value v = getCurrentValueToSend();
    // A wheel has no press or release: the first step taken opens the gesture, later ones update
    // its value, and animate closes it once the drum has settled.
    if (!gestureInProgress)
    {
      sendValueMessage(replies, v, kMsgGestureStart);
      gestureInProgress = true;
    }
    else if (r.indexChange != 0)
    {
      sendValueMessage(replies, v, 0);
    }
    setDirty(true);
  }
  else
  {
    setDirty(true);
  }
  return replies;
}

// Takes three kinds of address: set_prop/... stores a property, set_param/... follows the
// parameter, and do/... carries out a command. Replies do not go into the list passed in, which is
// unused; they wait in outgoing until animate hands them over.
void ItemChooser::handleMessage(Message message, MessageList*)
{
  wakeFrames();
  const Names& n = names();
  const Path& address = message.address;
  if (address.empty()) return;
  const Path rest = tail(address);
  if (address[0] == kSetPropWord)
  {
    if (rest.empty()) return;
    properties[rest] = message.value;
    setDirty(true);
    return;
  }
  if (address[0] == kSetParamWord)
  {
    const Path param = paramPath_();
    if (rest != param) return;
    if (fileTreeMode)
    {
      if (message.value != params.getRealValueAtPath(param))
      {
        const int i = findItemByText(message.value.getTextValue());
        // A match stores the item's own value, so the parameter holds the text as the list spells
        // it. A text without a match is stored as received and becomes the unmatched selection.
        params.setFromRealValue(param, i >= 0 ? items[static_cast<std::size_t>(i)].value : message.value);
        enterInactive(itemScroll);
        setSelectionFromTextValue(message.value, true);
      }
      setDirty(true);
    }
    else if (!valueListMode_())
    {
      // The first value always counts: before it the store holds none.
      const Value stored = params.getRealValueAtPath(param);
      // An equal value is ignored, so the echo of a value this widget sent does not disturb the
      // drum.
      if (stored && message.value.getFloatValue() == stored.getFloatValue()) return;
      setRealParamValue(param, message.value);
      itemScroll.index = currentItemFromParam();
      const Symbol state = itemScroll.motion.state;
      // A drum in a fling or spring keeps its position and only its index is corrected; setting
      // the position would make it jump in mid-roll.
      if (state != kMotionFling && state != kMotionSpring) itemScroll.position = static_cast<float>(itemScroll.index);
    }
    return;
  }
  if (address[0] != kDoWord || address.getSize() < 2) return;
  const Symbol verb = address[1];
  if (verb == kOverrideWord)
  {
    // Only a text that is not empty turns the override on. An empty one or a value of another type
    // turns it off.
    const TextFragment t = message.value.getType() == Value::kTextType ? message.value.getTextValue() : TextFragment();
    const bool on = t.lengthInBytes() > 0;
    if (on && !overrideActive)
    {
      enterInactive(itemScroll);
      if (gestureInProgress)
      {
        // While the override shows, events go the click-only way and the release would not close
        // the gesture, so it is ended here. If the hold-back has not run out, the message stays
        // pending and animate sends it.
        if (!items.empty()) sendValueMessage(outgoing, getCurrentValueToSend(), kMsgGestureEnd);
        gestureInProgress = false;
      }
      pressedLeft = pressedRight = pressedCenter = false;
    }
    overrideActive = on;
    overrideText = t;
    setDirty(true);
  }
  else if (verb == kClearItemsWord)
  {
    if (fileTreeMode) return;
    items.clear();
    _updateProjections();
    setDirty(true);
  }
  else if (verb == kAddItemWord)
  {
    if (fileTreeMode) return;
    const int i = itemScroll.index;
    const Value current = (i >= 0 && i < itemCount_()) ? items[static_cast<std::size_t>(i)].value : Value();
    // Adding the value that is already selected changes nothing and sends nothing.
    if (message.value != current)
    {
      Path labelPath;
      // The label may hold several symbols: do/add_item/a/b gives the label "a/b".
      for (std::size_t k = 2; k < address.getSize(); ++k) labelPath.push_back(address[k]);
      if (addItem({labelPath.toText(), message.value}))
      {
        // An item inserted at once has already set the parameter to its row, so outside value list
        // mode the value is read back from there.
        const Value sent = valueListMode_() ? message.value : params.getRealValueAtPath(paramPath_());
        outgoing.emplace_back(Path(n.setParam, paramPath_()), sent, (message.flags & kMsgFromController) | 3u);
      }
    }
    setDirty(true);
  }
}

// Inserts an item at its sorted place, selects it and starts the roll towards it. Returns false
// for a duplicate, whether listed or queued. Only one roll runs at a time: an item arriving during
// it is queued, counts as accepted, and is inserted by animate when the roll ends.
bool ItemChooser::addItem(const Item& item)
{
  if (std::find(items.begin(), items.end(), item) != items.end()) return false;
  if (std::find(itemQueue.begin(), itemQueue.end(), item) != itemQueue.end()) return false;
  if (addAnimTarget >= 0)
  {
    pushItemToQueue(item);
    return true;
  }
  // Finds the first label the new one sorts before: "b" added to "a" and "c" gets row 1, and a
  // label that sorts last goes to the end. This keeps the list sorted only if it was sorted
  // already.
  auto before = std::find_if(items.begin(), items.end(),
                             [&](const Item& existing) { return textUtils::collate(item.label, existing.label); });
  const int k = static_cast<int>(before - items.begin());
  items.insert(before, item);
  // The projection must cover the longer list before the new row's index is stored. An item
  // appended at the end would otherwise lie beyond its range.
  _updateProjections();
  params.setFromRealValue(paramPath_(), Value(k));
  setDirty(true);
  addAnimFrom = itemScroll.position;
  addAnimTarget = k;
  wakeFrames();
  addAnimMsLeft = kAddItemMs;
  return true;
}

void ItemChooser::pushItemToQueue(const Item& item)
{
  itemQueue.push_back(item);
}

// Advances the clocks first, then the drum, then the roll of an added item, and finally hands over
// the messages that are due. The hold-back and the popup's hold time are counted only here, so
// both depend on being called with the true elapsed time.
MessageList ItemChooser::animate(int elapsedMs, DrawContext)
{
  MessageList replies;
  msSinceSend += elapsedMs;
  if (popupTrigger.active) popupTrigger.elapsedMs += static_cast<float>(elapsedMs);

  const int count = itemCount_();
  const ScrollAnimationResult r = animateItemScroll(itemScroll, elapsedMs, count);
  if (r.indexChange != 0)
  {
    _setParamFromItem();
    pendingValue = getCurrentValueToSend();
    if (pendingActive && msSinceSend >= kHoldBackMs) flushPending(replies);
  }
  // Closes a gesture that had no release to end it, or whose release started a fling. When the
  // hold-back is still running, the end waits as pending and goes out from a later frame.
  if (r.springDone && gestureInProgress)
  {
    pendingValue = getCurrentValueToSend();
    pendingFlags |= kMsgGestureEnd;
    pendingActive = true;
    if (msSinceSend >= kHoldBackMs) flushPending(replies);
    gestureInProgress = false;
  }
  if (r.moving) setDirty(true);

  if (addAnimTarget >= 0)
  {
    // Taken before this frame's time is subtracted, so the roll is first shown at 0 and t stays
    // below 1. The exact end position is set below, once the time has run out.
    const float t = static_cast<float>(kAddItemMs - addAnimMsLeft) / static_cast<float>(kAddItemMs);
    addAnimProgress = t;
    addAnimMsLeft -= elapsedMs;
    itemScroll.position =
        addAnimFrom + projections::shape::easeOutCubic(t) * (static_cast<float>(addAnimTarget) - addAnimFrom);
    // Each frame of the roll is shown.
    setDirty(true);
    if (addAnimMsLeft <= 0)
    {
      itemScroll.index = addAnimTarget;
      itemScroll.position = static_cast<float>(addAnimTarget);
      // Must be cleared before addItem is called, which would otherwise put the item back in the
      // queue.
      addAnimTarget = -1;
      if (!itemQueue.empty())
      {
        // A copy, because erasing the front element would leave a reference to it dangling.
        const Item next = itemQueue.front();
        itemQueue.erase(itemQueue.begin());
        addItem(next);
      }
    }
  }

  if (pendingActive && msSinceSend >= kHoldBackMs) flushPending(replies);
  // Messages that handleMessage queued since the last frame leave here, after this frame's own.
  replies.insert(replies.end(), std::make_move_iterator(outgoing.begin()), std::make_move_iterator(outgoing.end()));
  outgoing.clear();
  // Once the hold-back has run out, frames skipped at rest change nothing.
  if (!r.moving && !gestureInProgress && addAnimTarget < 0 && !pendingActive && !popupTrigger.active &&
      msSinceSend >= kHoldBackMs)
    restUntilWoken();
  return replies;
}

// ---- Layout and drawing

void ItemChooser::resize(DrawContext dc)
{
  const Names& n = names();
  const float g = dc.coords.gridSizeInPixels;
  const float u = std::trunc(g);
  const Rect size = localPixelRect(dc, *this);
  if (size == lastPixelSize) return;
  lastPixelSize = size;
  const float W = size.width();
  const float H = size.height();
  const float ih = hasProperty(n.itemHeight) ? getFloatProperty(n.itemHeight) * u : 0.75f * H;
  const float iw = hasProperty(n.itemWidth) ? getFloatProperty(n.itemWidth) * u : W;
  // In a widget of 100 by 40 pixels without size properties the item is 30 high and 100 wide, so
  // an arrow is 0.4 * 30 = 12 wide: the left one starts at (0, 5), the right one at (88, 5).
  const float arrowWidth = 0.4f * ih;
  leftArrowRect = Rect((W - iw) / 2, (H - ih) / 2, arrowWidth, ih);
  rightArrowRect = Rect((W - iw) / 2 + iw - arrowWidth, (H - ih) / 2, arrowWidth, ih);
  pixelOrigin = getPixelBounds(dc, *this).topLeft();
}

// Shortening is for display only. Matching and sending use the full label, so two files that look
// alike here remain distinct items.
TextFragment ItemChooser::displayLabel_(const TextFragment& label) const
{
  if (!fileTreeMode) return label;
  const TextFragment shown = getBoolProperty(names().shortNamesOnly) ? textUtils::getShortFileName(label) : label;
  return textUtils::stripExtension(shown);
}

void ItemChooser::draw(DrawContext dc)
{
  const Names& n = names();
  const FontResource* font = findFont(dc, textOr(*this, n.font, "d_din"));
  if (!font) return;

  NVGcontext* vg = dc.vg;
  const float u = std::trunc(dc.coords.gridSizeInPixels);
  const Rect r = localPixelRect(dc, *this);
  // Pressed parts are drawn 1/64 of a unit lower. Each bracket moves by itself, and the label
  // moves with whichever part is pressed.
  const float press = u / 64.0f;
  const float offL = pressedLeft ? press : 0.0f;
  const float offR = pressedRight ? press : 0.0f;
  const float offC = pressedCenter ? press : 0.0f;

  const float opacity = widgetOpacity(*this);
  const NVGcolor ink = scaleAlpha(firstDrawingColor(dc, {n.inkLight, n.ink, n.mark}), opacity);

  const float sw =
      getFloatPropertyOr(*this, n.featureScale, 1.0f) * getFloatPropertyOr(*this, n.strokeWidth, 1.0f / 64.0f) * u;
  const Rect unionArea = unionRects(leftArrowRect, rightArrowRect);
  // Text fits between the brackets' arms with a gap of 1/32 unit to each, at
  // every grid size: it never touches them, however long it is.
  const float a = leftArrowRect.width() + u / 32.0f;
  const Rect textArea = shrinkWidth(unionArea, a);

  if (getBoolProperty(n.drawBackground))
  {
    nvgBeginPath(vg);
    nvgRect(vg, r.x(), r.y(), r.width(), r.height());
    nvgFillColor(vg, getDrawingColorOr(dc, n.background, NVGcolor{}));
    nvgFill(vg);
  }

  // Drawn half a stroke inwards, so the outer edge of the vertical line stays within the arrow's
  // rectangle instead of straddling it.
  const Rect lb = shrinkWidth(leftArrowRect + Vec2(0, offL), sw / 2);
  const Rect rb = shrinkWidth(rightArrowRect + Vec2(0, offR), sw / 2);
  nvgStrokeColor(vg, ink);
  nvgStrokeWidth(vg, sw);
  nvgBeginPath(vg);
  // Two open paths in one stroke: each bracket lacks the side that faces the label.
  nvgMoveTo(vg, lb.right(), lb.bottom());
  nvgLineTo(vg, lb.x(), lb.bottom());
  nvgLineTo(vg, lb.x(), lb.y());
  nvgLineTo(vg, lb.right(), lb.y());
  nvgMoveTo(vg, rb.x(), rb.y());
  nvgLineTo(vg, rb.right(), rb.y());
  nvgLineTo(vg, rb.right(), rb.bottom());
  nvgLineTo(vg, rb.x(), rb.bottom());
  nvgStroke(vg);

  const float ts = getFloatPropertyOr(*this, n.textSize, 0.5f) * u;
  const float fs = std::trunc(ts);
  const float lh = 1.1f * ts;
  // Two rows mean one item's distance on either side, where the fade in drawRows_ reaches 0: at
  // rest only the chosen row shows, and its neighbours appear while the drum rolls.
  const float rows = getBoolProperty(n.verticalOverflow) ? r.height() / lh : 2.0f;
  const float spacing = getFloatProperty(n.textSpacing);

  auto drawCentredLine = [&](const TextFragment& text, Vec2 at) {
    nvgFontFaceId(vg, font->handle);
    nvgFillColor(vg, ink);
    drawTextLineToFit(vg, text, at, fs, spacing, textArea.width(), NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
  };

  if (overrideActive)
  {
    drawCentredLine(overrideText, r.center() + Vec2(0, offC));
  }
  else if (!items.empty() && itemScroll.index >= 0)
  {
    const Rect rowArea = getBoolProperty(n.tree) ? shrinkWidth(unionArea, a + u / 8) : textArea;
    drawRows_(dc, rowArea, unionArea, lh, fs, rows, offL + offR + offC, ink, font->handle);
    if (switchOr(*this, n.locked, false)) drawLockBadge(dc, r, lockBadgeTrigger.pressed && lockBadgeTrigger.over);
  }
  else if (fileTreeMode)
  {
    // The parameter holds a text that no item matches, so that text is shown in place of the drum.
    drawCentredLine(displayLabel_(unmatchedText), r.center());
  }
}

void ItemChooser::drawRows_(const DrawContext& dc, const Rect& rowArea, const Rect& unionArea, float lh, float fs,
                            float rows, float shift, NVGcolor ink, int font)
{
  const Names& n = names();
  NVGcontext* vg = dc.vg;
  const float u = std::trunc(dc.coords.gridSizeInPixels);
  const Rect r = localPixelRect(dc, *this);
  const int count = itemCount_();
  const float p = itemScroll.position;
  // Capped by the item count so that wrapping does not show an item twice. With one item half is
  // 0.5, and at position 0 only row 0 is drawn.
  const float half = std::min(rows, static_cast<float>(count)) / 2.0f;
  // Never more rows than fit, whatever the position.
  const int first = truncateToInt32(std::ceil(p - half));
  const int last = truncateToInt32(std::floor(p + half));
  const Vec2 c = r.center();
  const float spacing = getFloatProperty(n.textSpacing);
  nvgFontFaceId(vg, font);
  // Starts one row above the first, because the loop adds a row's height before drawing it. Row i
  // thus lands (i - p) * lh from the centre, apart from the pressed shift.
  float y = c.y() + (static_cast<float>(first) - p - 1.0f) * lh + shift;
  for (int i = first; i <= last; ++i)
  {
    // An item being added grows in with an overshoot. Its scale applies to the row height as well
    // as the text, so the rows below it are pushed apart as it arrives.
    const float s = i == addAnimTarget ? projections::shape::overshoot(addAnimProgress) : 1.0f;
    const TextFragment label = displayLabel_(items[static_cast<std::size_t>(wrapIndex(i, count))].label);
    y += lh * s;

    const VectorImage* image = nullptr;
    // A label such as "img_sine" stands for the drawing "sine". If that is not found or has no
    // size, the label is drawn as text.
    if (textUtils::subText(label, 0, 4) == TextFragment("img_"))
      image = findVectorImage(dc, textUtils::subText(label, 4, label.lengthInCodePoints()));
    if (image && image->width > 0.0f && image->height > 0.0f)
    {
      Rect box(0, 0, s * unionArea.width(), s * unionArea.height());
      box.setCenter(Vec2(c.x(), y));
      box = shrink(box, u / 32.0f);
      nvgSave(vg);
      // Clips the image to the row area, since it is sized to the full area including the brackets
      // and would run over them while rolling.
      nvgIntersectScissor(vg, rowArea.x(), rowArea.y(), rowArea.width(), rowArea.height());
      NVGcolor tint{};
      const bool tinted = resolveOptionalColorProperty(n.tint, drawingTheme(dc), tint);
      drawVectorImageInBox(vg, *image, box, tinted ? &tint : nullptr, true);
      nvgRestore(vg);
      continue;
    }
    // Full strength at the centre and 0 at the edge of the visible range; squaring makes
    // neighbours fade faster. At position 3.25 with half = 1, row 3 gets 0.75 squared, about 0.56,
    // and row 4 gets 0.25 squared, about 0.06. The test avoids dividing by 0 when no height is
    // left for rows.
    const float fade = half > 0.0f ? 1.0f - std::fabs(static_cast<float>(i) - p) / half : 0.0f;
    nvgFillColor(vg, scaleAlpha(ink, fade * fade));
    drawTextLineToFit(vg, label, Vec2(c.x(), y), s * fs, spacing, rowArea.width(), NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
  }
}
}  // namespace bl
