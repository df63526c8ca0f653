/*
 * Runs a popup as a state machine kept in its "state" property: doStateChange() sets a state up
 * once, then stepState_() moves it on by stateTime at each frame and asks for the next state when
 * the time is up. Both write animatedContent, contentScale, opacity and the bounce values, which
 * draw() turns into a transform and pointer events go through backwards to reach the children.
 * Menu pages lie on pageStack and are swapped by two animations run one after the other. Replies
 * from children pass filterChildMessages_() before they leave.
 */
#include "BLPopup.h"

#include <algorithm>
#include <cmath>

#include "BLSVGButton.h"
#include "KTPanel.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace popupStates;

// Built once and shared through words(), so that code run on every frame need not make paths and
// symbols from text.
struct PopupWords
{
  PopupWords()
  {
    // The state constants are made from hashes; their texts are registered
    // once so that the "state" property can be written from them.
    for (const char* text : {"closed", "pre_open", "opening", "open", "closing", "cancel", "moving"})
      static_cast<void>(Symbol(text));
  }

  Path state{"state"};
  Path contentSize{"content_size"};
  Path contentBounds{"content_bounds"};
  Path previousBounds{"previous_bounds"};
  Path visible{"visible"};
  Path opacity{"opacity"};
  Path popupTail{"popup_tail"};
  Path enabled{"enabled"};
  Path scale{"scale"};
  Path position{"position"};
  Path action{"action"};
  Path color{"color"};
  Path title{"title"};
  Path menu{"menu"};
  Path home{"menu/home"};
  Path back{"title/back"};
  Path flashPanel{"flash_panel"};
  Path out{"out"};
  Path bouncePopups{"bounce_popups"};
  Path mark{"mark"};
  Path paper{"paper"};
  Path insetShadow{"inset_shadow"};
  Path doClose{"do/close"};
  Path doBack{"do/back"};
  Path popupClosed{"do/popup_closed"};
  Path ack{"ack"};
  Path ok{"ok"};
  Path busy{"busy"};
  Path setPropOpacity{"set_prop/opacity"};
  Path setPropVisible{"set_prop/visible"};
  Symbol close{"close"};
  Symbol moveOut{"move_out"};
  Symbol backWord{"back"};
  Symbol target{"target"};
  Symbol targetBounds{"target_bounds"};
  Symbol stateWord{"state"};
  Symbol floatSide{"float_side"};
  Symbol contentBoundsWord{"content_bounds"};
  Symbol star{"*"};
  Path menuPage{"menu_page"};
  Path menuPage2{"menu_page2"};
};

const PopupWords& words()
{
  static const PopupWords w;
  return w;
}

// The content transform: about centre c, scaled by s, rotated by a, then
// moved by offset.
Vec2 transformPoint(Vec2 p, Vec2 c, float s, float a, Vec2 offset)
{
  // With c (2, 2), s 0.5 and a 0, the point (4, 2) gives d (1, 0) and lands on (3, 2) plus offset.
  const Vec2 d = (p - c) * s;
  const float cs = std::cos(a);
  const float sn = std::sin(a);
  return Vec2(cs * d.x() - sn * d.y(), sn * d.x() + cs * d.y()) + c + offset;
}

// Its inverse; none when the scale collapses the content (the same test as
// the drawing layer's inverse of a transform with a determinant near 0).
std::optional<Vec2> invertPoint(Vec2 q, Vec2 c, float s, float a, Vec2 offset)
{
  // Negating >= refuses a NaN scale too, which a plain < would let through. The limit refuses
  // scales below 0.001 in size.
  if (!(s * s >= 1e-6f) || !std::isfinite(s) || !std::isfinite(a)) return std::nullopt;
  const Vec2 d = q - c - offset;
  const float cs = std::cos(a);
  const float sn = std::sin(a);
  // The steps of transformPoint() undone last first: the offset, then the rotation by -a, then the
  // scale.
  const Vec2 unrotated(cs * d.x() + sn * d.y(), -sn * d.x() + cs * d.y());
  return unrotated / s + c;
}

NVGcolor paletteColor(const PropertyTree& palette, const Path& key)
{
  return colorFromValue(palette.getProperty(key));
}

// Walks the child maps in place: the tree's iterator allocates its stacks,
// and every closed popup asks on every frame.
bool anyRunning(const AnimationTree& node)
{
  // A node can have no animation of its own and still hold running ones below it, so the search
  // goes on down.
  for (const auto& [key, child] : node.getChildren())
    if ((child.getValue() && child.getValue()->running) || anyRunning(child)) return true;
  return false;
}
}  // namespace

Popup::Popup(Collection widgets, const WidgetProperties& properties, Rect contentSize)
    : View(std::move(widgets), properties)
{
  // Not through doStateChange(), which would queue "do/popup_closed" for a popup that has never
  // been open.
  writeState_(kClosed);
  this->properties[words().contentSize] = contentSize.toValue();
}

Popup::~Popup() = default;

// The state is read back by hashing the property's text, so a plain write to "state" would change
// the state without the set-up in doStateChange().
Symbol popupStates::stateOf(const Widget& popup)
{
  const TextFragment text = popup.getTextProperty(words().state);
  return Symbol::fromHash(hashBytes(text.getText(), text.lengthInBytes()));
}

Symbol Popup::getState() const
{
  return stateOf(*this);
}

DrawContext Popup::withPalette_(DrawContext dc)
{
  // Stands in when the context brings no drawing properties, so that no null pointer is
  // dereferenced.
  static const DrawingProperties kNoTheme;
  dc.drawingProperties = &palette.get(dc.drawingProperties ? *dc.drawingProperties : kNoTheme);
  return dc;
}

void Popup::writeState_(Symbol state)
{
  // The call to words() has to come first: it registers the state texts that getTextFragment() is
  // asked for on the next line.
  const Path& key = words().state;
  properties[key] = Value(state.getTextFragment());
}

// The callers here test the result for null, so a popup may leave out the title, the back button
// or the flash panel.
Widget* Popup::child_(const Path& path) const
{
  return widgets_.find(path).get();
}

void Popup::placeChild_(const Path& path, Rect bounds) const
{
  if (Widget* child = child_(path)) child->setBounds(bounds);
}

View* Popup::addView_(const char* path, float z, WidgetProperties more)
{
  more.insert(more.begin(), {{"z", z}, {"draw_background", 0}, {"visible", 1}});
  return widgets_.add_unique_with_collection<View>(Path(path), more);
}

void Popup::addMenuFrame_()
{
  addView_("title", -2);
  widgets_.add_unique<SVGButton>(Path("title/back"), {{"glyph", "back"}, {"action", "back"}, {"visible", 1}});
  widgets_.add_unique<SVGButton>(Path("title/close"), {{"glyph", "close"}, {"action", "close"}, {"visible", 1}});
  addView_("menu", -1);
  addView_("menu/home", -1);
  // Starts disabled and with empty bounds; flashButton() gives it the bounds of the pressed button
  // and enables it for the length of the flash.
  widgets_.add_unique<Panel>(
      Path("flash_panel"),
      {{"bounds", Rect().toValue()}, {"enabled", 0}, {"color", Value({1, 1, 1, 1})}, {"z", 2}, {"visible", 1}});
}

void Popup::handleMessage(Message message, MessageList* replies)
{
  // Any message may open it, start an animation or leave one to deliver.
  wakeFrames();
  handlePopupMessage_(message, replies);
  const Path& address = message.address;
  // Worked out before message is moved from, since address refers into it. A state message stops
  // here because doStateChange() has by now either stored the state or refused it, and a refused
  // one must not be written by the base class.
  const bool isState = address.getSize() == 2 && address[0] == kSetPropWord && address[1] == words().stateWord;
  if (!isState) Widget::handleMessage(std::move(message), replies);
}

void Popup::handlePopupMessage_(const Message& message, MessageList* replies)
{
  const Path& address = message.address;
  if (address.empty()) return;
  const PopupWords& w = words();
  const Symbol head = address[0];
  if (head == kDoWord)
  {
    // A longer address such as "do/a/b" gets an empty verb and so ends in handleDoMessage_().
    const Symbol verb = address.getSize() == 2 ? address[1] : Symbol();
    if (verb == w.close)
    {
      // The ack below goes out even if the popup is closing already and nothing changes.
      doStateChange(kClosing);
      if (replies) replies->push_back(Message(w.ack));
    }
    else if (verb == w.moveOut)
    {
      // Nothing is queued when the popup is not ready: the sender gets "busy" and has to ask
      // again. When it is ready, replies of the inner call come before the "ok".
      if (readyForKeyAction())
      {
        // Out of a page back to the one below it; out of the home page closes.
        handlePopupMessage_(Message(currentPage == w.home ? w.doClose : w.doBack), replies);
        if (replies) replies->push_back(Message(w.ok));
      }
      else if (replies)
      {
        replies->push_back(Message(w.busy));
      }
    }
    else
    {
      handleDoMessage_(message, replies);
    }
  }
  else if (head == kSetPropWord)
  {
    if (address.getSize() != 2) return;
    const Symbol name = address[1];
    if (name == w.target)
    {
      targetPath = runtimePath(message.value.getTextValue());
    }
    else if (name == w.targetBounds)
    {
      // Target and content bounds have to arrive before the message that opens the popup, because
      // doStateChange() works out openOffset and the view's bounds from them once, on entry.
      targetBounds = Rect(message.value);
      targetCenter = targetBounds.center();
    }
    else if (name == w.stateWord)
    {
      doStateChange(Symbol(message.value.getTextValue()));
    }
    else if (name == w.floatSide)
    {
      floatSide = Symbol(message.value.getTextValue());
    }
    else if (name == w.contentBoundsWord)
    {
      contentBounds = Rect(message.value);
      resizeSubviews(contentBounds);
    }
  }
  else if (head == kSetParamWord)
  {
    if (passesSetParamUp_ && replies) replies->push_back(message);
  }
  else if (replies)
  {
    replies->push_back(message);
  }
}

void Popup::handleDoMessage_(const Message&, MessageList*) {}

// Reads "do/back" as a step out and, for example, "do/colors" as a step into "menu/colors". "back"
// is tested first, so a page of that name cannot be reached this way. False means that no page was
// named and the message is still unhandled.
bool Popup::handlePageAction_(const Message& message)
{
  const Path& address = message.address;
  if (address.getSize() < 2 || address[0] != kDoWord) return false;
  if (address.getSize() == 2 && address[1] == words().backWord)
  {
    changeMenuPage(words().out);
    return true;
  }
  const Path page = tail(address);
  if (!child_(Path(words().menu, page))) return false;
  changeMenuPage(page);
  return true;
}

// Returns false and changes nothing when the state is the current one, or when a closed or
// cancelled popup is told to close or cancel. Other changes are let through, so a popup can be
// closed in the middle of its opening.
bool Popup::doStateChange(Symbol newState)
{
  const Symbol current = getState();
  if (current == newState) return false;
  if ((current == kClosed || current == kCancel) && (newState == kClosing || newState == kCancel)) return false;

  const PopupWords& w = words();
  writeState_(newState);
  wakeFrames();
  stateTime = 0;
  if (newState == kPreOpen)
  {
    properties[w.visible] = Value(1);
    // A square about the target, kept after this state because closing includes it in the view's
    // bounds. With holdSide_ 3 and the target at (5, 5) its corner is (3.5, 3.5).
    holdRect = Rect(targetCenter.x() - holdSide_ * 0.5f, targetCenter.y() - holdSide_ * 0.5f, holdSide_, holdSide_);
    setBounds(holdRect);
    drawDot = drawTail = drawBody = false;
    drawHold = drawsHold_;
    opacity = 1.0f;
  }
  else if (newState == kOpening)
  {
    properties[w.visible] = Value(1);
    // Takes in the target as well as the content, since the dot and the stem are drawn from there.
    setBounds(grow(unionRects(targetBounds, contentBounds), 0.25f));
    drawDot = drawTail = drawBody = true;
    drawHold = drawsHold_;
    contentScale = 1.0f;
    opacity = 0.0f;
    bounceOffset = Vec2();
    bounceAngle = 0.0f;
    // Leads from the content's final place back to the target. Content centred on (6, 4) with a
    // target at (2, 4) gets (-4, 0), so animatedContent starts centred on the target and the
    // travel curve then scales the offset.
    openOffset = opensInPlace_() ? Vec2() : targetCenter - contentBounds.center();
    animatedContent = contentBounds + openOffset;
    // Comes after opacity is set, because it hands that value on to the title and the home page.
    startContent_();
  }
  else if (newState == kOpen)
  {
    drawBody = true;
    // Goes on from the end of the opening: the bounce phase is stateTime / 4000 in both states,
    // and starting from 0 would make the content jump.
    stateTime = 250;
  }
  else if (newState == kClosing)
  {
    drawDot = drawTail = drawBody = true;
    // Points away from the target and is a quarter of the distance: 4 units apart gives an offset
    // of 1. The bounds below make room for a box a quarter larger than the content at the full
    // offset.
    closeOffset = opensInPlace_() ? Vec2() : (contentBounds.center() - targetCenter) * 0.25f;
    Rect reach(0, 0, animatedContent.width() * 1.25f, animatedContent.height() * 1.25f);
    reach.setCenter(animatedContent.center() + closeOffset);
    setBounds(unionRects(holdRect, reach));
  }
  else if (newState == kCancel)
  {
    drawDot = true;
    drawTail = drawBody = drawHold = false;
  }
  else if (newState == kClosed)
  {
    setBounds(Rect());
    // A negative time stops the clock, as animate() adds to it only from 0 up.
    stateTime = -1;
    drawDot = drawTail = drawBody = drawHold = false;
    opacity = 1.0f;
    // Sent by the next animate(), not this one: the pending message is collected before the state
    // is stepped.
    pendingMessage = Message(w.popupClosed);
    // A press on a child that never saw its release holds no capture into
    // the next opening.
    capturedWidget_ = nullptr;
  }
  return true;
}

// Returns to the home page and clears the scale and position that an earlier page change may have
// left on it.
void Popup::startContent_()
{
  currentPage = words().home;
  pageStack.assign(1, currentPage);
  setSubviewOpacity(words().title, opacity);
  setSubviewOpacity(currentPage, opacity);
  setSubviewScale(currentPage, 1.0f);
  setSubviewPosition(currentPage, Vec2());
  showMenuPage(currentPage);
}

// The title and the current page are enough, since showMenuPage() hides the other pages.
void Popup::fadeContent_(float contentOpacity)
{
  setSubviewOpacity(words().title, contentOpacity);
  setSubviewOpacity(currentPage, contentOpacity);
}

void Popup::resizeSubviews(Rect) {}

// The pending message counts as unrest, or a popup that has just closed would go to sleep before
// telling anyone.
bool Popup::resting_() const
{
  return pendingMessage.address.empty() && getState() == kClosed && !anyRunning(animations);
}

MessageList Popup::animate(int elapsedMs, DrawContext dc)
{
  if (resting_())
  {
    if (!restFrame_(elapsedMs)) restUntilWoken();
    return {};
  }
  beginFrame_(elapsedMs, dc);
  if (stateTime >= 0) stateTime += elapsedMs;

  MessageList result;
  if (!pendingMessage.address.empty())
  {
    result.push_back(std::move(pendingMessage));
    // Emptied by hand because a moved-from message need not have an empty address, and resting_()
    // and readyForKeyAction() both test for one.
    pendingMessage = Message();
  }
  forEachChild_([&](Widget& child) {
    if (!child.getBoolProperty(words().visible)) return;
    MessageList replies = child.animate(elapsedMs, dc);
    result.insert(result.end(), std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  });
  filterChildMessages_(result);
  properties[words().previousBounds] = getBounds().toValue();
  // Read before the animations run, so the frame in which one ends still counts and its last step
  // is drawn. The state is stepped after them, so a flash that ends by closing the popup gets its
  // first closing step in the same frame.
  bool animating = false;
  for (const std::unique_ptr<Animation>& slot : animations) animating = animating || slot->running;
  runAnimations(animations, elapsedMs);

  // An open popup at rest would draw the same picture again: it is drawn
  // only when something in it changed (marked by a frame step, input or a
  // signal; a mark made later in the frame is drawn by the next one).
  if (stepState_(getState(), dc) || (getState() != kClosed && (animating || marked_(false)))) setDirty(true);
  return result;
}

// With all set, asks whether the popup and each visible child are marked; otherwise whether at
// least one is. Hidden children are left out because setDirty() does not mark them, and counting
// them would keep the strict answer false.
bool Popup::marked_(bool all) const
{
  bool any = isDirty(), every = isDirty();
  widgets_.forEach([&](Widget& w) {
    if (!w.getBoolProperty(words().visible)) return;
    any = any || w.isDirty();
    every = every && w.isDirty();
  });
  return all ? every : any;
}

// Returns whether the picture needs drawing again, judged by the state passed in even if the step
// changes it. An open popup needs it only when the bounce has moved.
bool Popup::stepState_(Symbol state, const DrawContext& dc)
{
  const int t = stateTime;
  // Opening and closing move, scale and fade the content by their curves.
  auto stepContent = [&](int endMs, const Projection& fade, const Projection& travel, const Projection& size,
                         Vec2 offset) {
    // A late frame still lands on the end of the curves: if t goes from 240 to 280 in the opening,
    // they are read at 250 before the state changes.
    const float clamped = static_cast<float>(std::min(t, endMs));
    opacity = fade(clamped);
    animatedContent = contentBounds + offset * travel(clamped);
    contentScale = size(clamped);
    resizeSubviews(animatedContent);
    fadeContent_(opacity);
  };
  if (state == kPreOpen)
  {
    opacity = popupUtils::holdToDotOpacity(static_cast<float>(std::min(t, 2000)));
    // The hold opens the popup by itself after two seconds, without a further message.
    if (t >= 2001) doStateChange(kOpening);
  }
  else if (state == kOpening)
  {
    stepContent(250, popupUtils::openingToOpacity, popupUtils::openingToPosition, popupUtils::openingToContentSize,
                openOffset);
    _setBounceVariables(static_cast<float>(t) / 4000.0f, dc);
    if (t >= 251) doStateChange(kOpen);
  }
  else if (state == kOpen)
  {
    // Takes off one period and keeps the remainder, so 4016 becomes 16. The bounce below reads
    // stateTime, as t still has the old value.
    if (t >= 4001) stateTime -= 4000;
    const float angle = bounceAngle;
    const Vec2 offset = bounceOffset;
    _setBounceVariables(static_cast<float>(stateTime) / 4000.0f, dc);
    // With the bounce turned off in the theme both values stay 0, so an open popup asks for no
    // drawing here.
    return bounceAngle != angle || bounceOffset != offset;
  }
  else if (state == kClosing)
  {
    stepContent(125, popupUtils::closingToOpacity, popupUtils::closingToPosition, popupUtils::closingToContentSize,
                closeOffset);
    if (t >= 126) doStateChange(kClosed);
  }
  else if (state == kCancel)
  {
    opacity = popupUtils::cancelToOpacity(static_cast<float>(t));
    if (t >= 251) doStateChange(kClosed);
  }
  return state != kClosed;
}

// One phase is a full swing of 4 seconds. The angle is a triangle wave: -0.0078 radians at phase
// 0, level at 0.25, +0.0078 at 0.5. The offset runs twice as fast, 1 at both ends of the swing and
// 0 when level, and counts in 1/32 of the whole-pixel grid size.
void Popup::_setBounceVariables(float phase, const DrawContext& dc)
{
  const float f = std::fmod(2.0f * phase, 1.0f);
  const PropertyTree& theme = drawingTheme(dc);
  if (theme.hasProperty(words().bouncePopups) && theme.getIntProperty(words().bouncePopups) != 0)
  {
    bounceAngle = (std::fabs(std::fmod(phase + 0.5f, 1.0f) - 0.5f) - 0.25f) * 0.03125f;
    const float bob = 2.0f * f - 1.0f;
    bounceOffset = Vec2(0.0f, bob * bob);
  }
  else
  {
    bounceAngle = 0.0f;
    bounceOffset = Vec2();
  }
}

void Popup::_insertTargetParameter(MessageList& messages) const
{
  const Symbol star = words().star;
  for (Message& m : messages)
  {
    Path replaced;
    for (Symbol element : m.address)
    {
      if (element == star)
        for (Symbol t : targetPath) replaced.push_back(t);
      else
        replaced.push_back(element);
    }
    m.address = replaced;
  }
}

void Popup::setDirty(bool dirty)
{
  widgets_.forEach([dirty](Widget& w) {
    // The qualified call sets the flag of this one widget and bypasses overrides such as this one,
    // which would walk their own children.
    if (w.getBoolProperty(words().visible)) w.Widget::setDirty(dirty);
  });
  Widget::setDirty(dirty);
}

Vec2 Popup::contentToView(Vec2 p, float gridSize) const
{
  // Turns the bounce from pixels into grid units by the same rounding as applyContentTransform_().
  // A grid of 60.5 pixels gives 60 / 32 / 60.5, about 0.031. A grid size of 0 gives no offset
  // instead of a division by zero.
  const float offset = gridSize > 0.0f ? std::trunc(gridSize) / 32.0f / gridSize : 0.0f;
  return transformPoint(p, animatedContent.center(), contentScale, contentRotation_(), bounceOffset * offset);
}

std::optional<Vec2> Popup::viewToContent(Vec2 p, float gridSize) const
{
  const float offset = gridSize > 0.0f ? std::trunc(gridSize) / 32.0f / gridSize : 0.0f;
  return invertPoint(p, animatedContent.center(), contentScale, contentRotation_(), bounceOffset * offset);
}

MessageList Popup::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  // A press outside the content gets an empty answer unless holdsPointer_() claims it. While the
  // popup opens or closes, other events are answered with an ack and the children do not see them.
  if (event.type == kDownEventType && !popupUtils::rectContains(animatedContent, event.position) && !holdsPointer_())
    return {};

  const Symbol state = getState();
  MessageList result;
  if (state == kOpening || state == kClosing)
    result.push_back(Message(words().ack));
  else if (state == kOpen)
    result = routeOpenEvent_(coords, event, dc);
  else
    return {};
  filterChildMessages_(result);
  return processMessageList(std::move(result));
}

MessageList Popup::routeOpenEvent_(const GUICoordinates& coords, const GUIEvent& event, const DrawContext& dc)
{
  // A child that has captured the pointer keeps getting events outside the content, so a drag can
  // end there.
  if (popupUtils::rectContains(animatedContent, event.position) || capturedWidget_)
    return routeToChildren_(coords, event, dc);
  if (event.type == kScrollEventType) return {};
  return {Message(words().ack)};
}

MessageList Popup::routeToChildren_(const GUICoordinates& coords, GUIEvent event, const DrawContext& dc)
{
  Vec2 p = event.position;
  // The drawing transform is undone first, as it works about the content's centre in view units;
  // only then is the corner taken off to reach the children's local units. If the content is
  // collapsed, the point is used as it came.
  if (std::optional<Vec2> unbounced = viewToContent(p, coords.gridSizeInPixels)) p = *unbounced;
  event.position = p - animatedContent.topLeft();
  MessageList replies = View::processGUIEvent(coords, event, dc);
  if (replies.empty()) replies.push_back(Message(words().ack));
  return replies;
}

// In pixels from the popup's own corner: bounds at (2, 1), content at (3, 2) and a grid of 60 give
// a corner of (60, 60).
Rect Popup::contentPixelRect_(const DrawContext& dc) const
{
  const float g = dc.coords.gridSizeInPixels;
  const Vec2 corner = getBounds().topLeft();
  return Rect((animatedContent.x() - corner.x()) * g, (animatedContent.y() - corner.y()) * g,
              animatedContent.width() * g, animatedContent.height() * g);
}

// NanoVG applies the last call to a point first, so this scales and rotates about the centre and
// then moves, as transformPoint() does. The two must change together, or presses would miss what
// is drawn. Callers save and restore the context around it.
void Popup::applyContentTransform_(const DrawContext& dc, Rect contentPixels) const
{
  const float ig = std::trunc(dc.coords.gridSizeInPixels);
  const Vec2 c = contentPixels.center();
  const Vec2 moved = c + bounceOffset * (ig / 32.0f);
  nvgTranslate(dc.vg, moved.x(), moved.y());
  nvgRotate(dc.vg, contentRotation_());
  nvgScale(dc.vg, contentScale, contentScale);
  nvgTranslate(dc.vg, -c.x(), -c.y());
}

void Popup::drawChildren_(const DrawContext& dc, Rect contentPixels)
{
  NVGcontext* vg = dc.vg;
  // Set before the translation, because contentPixels is still in the popup's coordinates. Both
  // stay on the context until draw() restores it.
  nvgIntersectScissor(vg, contentPixels.x(), contentPixels.y(), contentPixels.width(), contentPixels.height());
  nvgTranslate(vg, contentPixels.x(), contentPixels.y());
  properties[words().opacity] = Value(opacity);
  // Children's bounds are content-local, so they are placed from the
  // content's corner with no origin of their own.
  DrawContext local = dc;
  local.coords.origin = Vec2();
  View::draw(local);
}

void Popup::draw(DrawContext dc)
{
  // Drawn because something it overlaps changed (the background under it
  // was drawn again), or with a part marked alone: all of it is drawn.
  if (!marked_(true)) setDirty(true);
  const PopupWords& w = words();
  const DrawContext pdc = withPalette_(dc);
  const DrawingProperties& pal = *pdc.drawingProperties;
  NVGcontext* vg = dc.vg;

  const NVGcolor mark = paletteColor(pal, w.mark);
  const NVGcolor paper = paletteColor(pal, w.paper);
  const NVGcolor shadow = pal.hasProperty(w.insetShadow) ? paletteColor(pal, w.insetShadow) : mark;

  const float g = dc.coords.gridSizeInPixels;
  const int ig = static_cast<int>(std::trunc(g));
  const float u = static_cast<float>(ig) / 64.0f;
  const Rect rc = contentPixelRect_(dc);
  const Vec2 target = (targetCenter - getBounds().topLeft()) * g;

  // From here on, back to front: hold indicator, dot, stem, body with its children, outline. Each
  // paints over those before it.
  if (drawHold) drawHoldIndicator_(pdc, target);

  if (getIntProperty(w.popupTail) != 0)
  {
    const Vec2 offset = bounceOffset * (static_cast<float>(ig) / 32.0f);
    // The target as seen in the content's untransformed space, where rc lies. The stem is drawn
    // from this point under the same transform, which carries it back onto the real target.
    const std::optional<Vec2> unbounced = invertPoint(target, rc.center(), contentScale, contentRotation_(), offset);
    // A collapsed content (the first frame of an opening) has no inside, so
    // the target lies outside it; the tail, drawn under the collapse, would
    // not show and is left out.
    if (!unbounced || !popupUtils::rectContains(rc, *unbounced))
    {
      if (drawDot)
      {
        nvgBeginPath(vg);
        // Whole-number division keeps the radius in full pixels: 10 for a grid of 64.
        nvgCircle(vg, target.x(), target.y(), static_cast<float>(ig / 6));
        nvgFillColor(vg, scaleAlpha(mark, opacity));
        nvgFill(vg);
      }
      if (drawTail && unbounced)
      {
        nvgSave(vg);
        applyContentTransform_(dc, rc);
        popupUtils::drawStem(pdc, mark, opacity, *unbounced, rc, floatSide, Symbol(), 1.0f);
        nvgRestore(vg);
      }
    }
  }

  if (drawBody)
  {
    nvgSave(vg);
    applyContentTransform_(dc, rc);
    if (drawsShadow_)
      drawRoundRectShadow(vg, grow(rc, u), static_cast<int>(u + static_cast<float>(ig / 64)), ig / 8, shadow,
                          opacity * 0.25f);
    drawPanelAndChildren_(pdc, rc, paper);
    nvgRestore(vg);
  }
  // Drawn after the restore, with the transform applied afresh, because the children's scissor
  // would cut off the outer half of the stroke.
  if (drawTail) strokeOutline_(dc, rc, mark, 2.0f * u);
}

void Popup::drawPanelAndChildren_(const DrawContext& dc, Rect contentPixels, NVGcolor paper)
{
  NVGcontext* vg = dc.vg;
  // Whole pixels again: 1 for grids from 64 to 127, and square corners below 64. strokeOutline_()
  // uses the same radius so that the outline follows the panel.
  const float radius = static_cast<float>(static_cast<int>(std::trunc(dc.coords.gridSizeInPixels)) / 64);
  nvgBeginPath(vg);
  nvgRoundedRect(vg, contentPixels.x(), contentPixels.y(), contentPixels.width(), contentPixels.height(), radius);
  nvgFillColor(vg, scaleAlpha(paper, opacity));
  nvgFill(vg);
  drawChildren_(dc, contentPixels);
}

void Popup::strokeOutline_(const DrawContext& dc, Rect contentPixels, NVGcolor color, float width) const
{
  NVGcontext* vg = dc.vg;
  const float radius = static_cast<float>(static_cast<int>(std::trunc(dc.coords.gridSizeInPixels)) / 64);
  nvgSave(vg);
  applyContentTransform_(dc, contentPixels);
  nvgBeginPath(vg);
  nvgRoundedRect(vg, contentPixels.x(), contentPixels.y(), contentPixels.width(), contentPixels.height(), radius);
  nvgStrokeColor(vg, scaleAlpha(color, opacity));
  nvgStrokeWidth(vg, width);
  nvgStroke(vg);
  nvgRestore(vg);
}

// Sent as a message through the node at the path, whereas scale and position are written straight
// to the one widget there. A missing node is passed over.
void Popup::setSubviewOpacity(const Path& path, float subviewOpacity)
{
  if (!widgets_.getRootNode()) return;
  if (const WidgetTree* node = widgets_.getRootNode()->getNode(path))
    sendMessageToEach(*node, Message(words().setPropOpacity, Value(subviewOpacity)));
}

void Popup::setSubviewScale(const Path& path, float scale)
{
  if (Widget* w = child_(path)) w->properties[words().scale] = Value(scale);
}

void Popup::setSubviewPosition(const Path& path, Vec2 position)
{
  if (Widget* w = child_(path)) w->properties[words().position] = Value({position.x(), position.y()});
}

// Hides the menu's pages first and then shows the one asked for, so the order matters. Back is
// disabled on the home page, which has nothing below it.
void Popup::showMenuPage(const Path& page)
{
  const PopupWords& w = words();
  if (Widget* back = child_(w.back)) back->properties[w.enabled] = Value(page == w.home ? 0 : 1);
  if (widgets_.getRootNode())
    if (const WidgetTree* menu = widgets_.getRootNode()->getNode(w.menu))
      sendMessageToEachChild(*menu, Message(w.setPropVisible, Value(0)));
  if (Widget* shown = child_(page)) sendMessage(*shown, Message(w.setPropVisible, Value(1)));
}

// Changes pageStack at once, then animates: the old page leaves in 83 ms, its end shows the new
// page, and that enters in 250 ms. The steps read previousPage, newPage, zoomOrigin and
// pageDirectionIn as they run, so these must hold still until both are done.
void Popup::changeMenuPage(const Path& page)
{
  wakeFrames();
  const PopupWords& w = words();
  zoomOrigin = Vec2();
  previousPage = pageStack.empty() ? Path() : pageStack.back();
  currentPage = previousPage;
  Path key;
  if (page == w.out)
  {
    // The home page stays on the stack; stepping out of it does nothing here.
    if (pageStack.size() <= 1) return;
    // Both directions zoom about the button that leads to the deeper page. Going out, that is the
    // page being left: "menu/colors" gives "colors", which is what the button's action holds.
    key = tail(previousPage);
    pageStack.pop_back();
    newPage = pageStack.back();
    pageDirectionIn = false;
  }
  else
  {
    key = page;
    newPage = Path(w.menu, page);
    pageStack.push_back(newPage);
    pageDirectionIn = true;
  }

  // Makes zoomOrigin relative to the content's centre: in content 8 by 6, a button centred on (6,
  // 3) gives (2, 0). With no matching button it stays (0, 0), and with several the last one
  // visited counts.
  const Vec2 halfContent = contentBounds.size() * 0.5f;
  widgets_.forEach([&](Widget& widget) {
    if (widget.hasProperty(w.action) && runtimePath(widget.getTextProperty(w.action)) == key)
      zoomOrigin = widget.getBounds().center() - halfContent;
  });

  auto leaving = std::make_unique<Animation>();
  leaving->duration = 83;
  leaving->running = true;
  leaving->step = [this](float t) {
    // Going in, the old page grows from 1 to 1 / 0.25, four times its size, as if passed through;
    // going out, it shrinks to 1 / 1.75, about 0.57.
    const float x = pageDirectionIn ? -t : t;
    setSubviewScale(previousPage, 1.0f / (0.75f * x + 1.0f));
    setSubviewOpacity(previousPage, 1.0f - t);
    setSubviewPosition(previousPage, zoomOrigin * x);
  };
  leaving->end = [this] {
    showMenuPage(newPage);
    if (AnimationTree* next = animations.getNode(words().menuPage2); next && next->getValue())
      next->getValue()->running = true;
  };

  auto entering = std::make_unique<Animation>();
  // Not set running here: the end of the leaving animation starts it, so the two pages are not
  // shown together.
  entering->duration = 250;
  entering->step = [this](float t) {
    // Falls from 1 to 0, so the new page comes from about 0.57 going in, or from 4 going out, and
    // settles at scale 1 with no offset.
    const float g = 1.0f - projections::shape::easeOutCubic(t);
    const float x = pageDirectionIn ? g : -g;
    setSubviewScale(newPage, 1.0f / (0.75f * x + 1.0f));
    setSubviewOpacity(newPage, t);
    setSubviewPosition(newPage, zoomOrigin * x);
  };
  // Until now currentPage named the old page.
  entering->end = [this] { currentPage = newPage; };

  animations.add(w.menuPage, std::move(leaving));
  animations.add(w.menuPage2, std::move(entering));
}

void Popup::flashButton(const Path& button, bool closeAfter)
{
  wakeFrames();
  const PopupWords& w = words();
  if (flashSetsCurrentPage_ && !pageStack.empty()) currentPage = pageStack.back();
  const Widget* pressed = child_(button);
  // An unknown button gives an empty rectangle, and the flash then runs without showing at a
  // button; closing afterwards still works.
  const Rect b = pressed ? pressed->getBounds() : Rect();
  flashStartRect = b;
  flashEndRect = grow(b, b.height() * 0.25f);
  if (Widget* panel = child_(w.flashPanel))
  {
    panel->setBounds(b);
    panel->properties[w.enabled] = Value(1);
  }

  auto flash = std::make_unique<Animation>();
  flash->duration = 250;
  flash->running = true;
  flash->step = [this](float t) {
    const PopupWords& pw = words();
    Widget* panel = child_(pw.flashPanel);
    if (!panel) return;
    // Fades fast at first: alpha is 1 at the start, 0.125 halfway and 0 at the end, while the
    // panel spreads beyond the button.
    const float a = projections::shape::easeInCubic(1.0f - t);
    panel->properties[pw.color] = Value({0.88f, 0.94f, 1.0f, a});
    panel->setBounds(flashStartRect + (flashEndRect - flashStartRect) * t);
  };
  flash->end = [this, closeAfter] {
    if (closeAfter) doStateChange(kClosing);
    if (Widget* panel = child_(words().flashPanel)) panel->properties[words().enabled] = Value(0);
  };
  animations.add(w.flashPanel, std::move(flash));
}

void Popup::flashButtonAndClose(const Path& button)
{
  flashButton(button, true);
}

bool Popup::opensInPlace_() const
{
  // A popup centred in the editor lies away from the widget that opened it:
  // grown out of that widget it would spend most of its opening on the way
  // and show nowhere near its place for a hundred milliseconds.
  return floatSide == popupUtils::kCenter;
}

bool Popup::pageChangeRunning() const
{
  // Both names are asked because the animations run in turn, and the first is over while the
  // second still moves the page.
  for (const Path* name : {&words().menuPage, &words().menuPage2})
    if (const AnimationTree* node = animations.getNode(*name); node && node->getValue() && node->getValue()->running)
      return true;
  return false;
}

// A running flash does not count against it; a page change or an undelivered message does.
bool Popup::readyForKeyAction() const
{
  return getState() == kOpen && pendingMessage.address.empty() && !pageChangeRunning();
}
}  // namespace bl
