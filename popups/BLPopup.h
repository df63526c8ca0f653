#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLProjection.h"
#include "BLSymbol.h"
#include "BLTree.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

// What every popup of the editor shares: the geometry of small menus, of a
// rectangle's sides and of the tail a popup draws towards its target; the
// timing curves of every popup animation; the popup colour palette and the
// named animations with their driver; and the popup core, the base class of
// every popup, with its states, frame step, drawing, input filter, pages and
// button flash.
//
// Main thread only: popups are made, sent messages, stepped and drawn inside
// the editor's frame step, input handling and message handling.

namespace bl
{
namespace popupUtils
{
// Sides of a rectangle, and the symbols that name none.
inline constexpr Symbol kLeft = Symbol::fromHash(hash("left"));
inline constexpr Symbol kTop = Symbol::fromHash(hash("top"));
inline constexpr Symbol kRight = Symbol::fromHash(hash("right"));
inline constexpr Symbol kBottom = Symbol::fromHash(hash("bottom"));
inline constexpr Symbol kCenter = Symbol::fromHash(hash("center"));
inline constexpr Symbol kHoriz = Symbol::fromHash(hash("horiz"));

// Menus of one to six items in the unit square: entry n − 1 holds the items
// of a menu of n, in item order. m1 … m6 are the vertical layouts (rows,
// then 2 columns), h1 … h6 the horizontal ones (columns, then 3 columns).
// Made during static initialisation and never changed.
extern const std::vector<Rect> m1, m2, m3, m4, m5, m6;
extern const std::vector<Rect> h1, h2, h3, h4, h5, h6;
extern const std::vector<std::vector<Rect>> menuRects;
extern const std::vector<std::vector<Rect>> menuRectsHoriz;

// Item i of a menu of n items laid out in r, from the horizontal table when
// orientation is "horiz", else the vertical one. A count outside 1 to 6, or
// an item outside 0 to n − 1, gives a rectangle of size 0 at r's top left.
Rect positionMenuItem(int i, int n, Rect r, Symbol orientation);

// Half-open: x ≤ p.x < x + width and y ≤ p.y < y + height.
bool rectContains(const Rect& r, Vec2 p);

float cityBlockDistance(Vec2 a, Vec2 b);
// a or b, whichever is nearer to p; b on a tie.
Vec2 closestByCityBlocks(Vec2 p, Vec2 a, Vec2 b);
// The centre of the side of r nearest to p: of the nearer horizontal side or
// of the nearer vertical side, whichever is nearer (the vertical one on a tie).
Vec2 closestSideCenter(Vec2 p, Rect r);
// The middle of that side of r; (0, 0) for a symbol that names no side.
Vec2 centerOfSide(Symbol side, Rect r);
// The side of r that p lies beyond, judged from r's centre without regard to
// its aspect; "top" or "bottom" on a tie.
Symbol nearestSide(Vec2 p, Rect r);
// Where a line from p attaches to r: straight up or down onto the nearer
// horizontal edge when p is within r's columns, else across onto the nearer
// vertical edge when within its rows, else the nearest corner.
Vec2 connectionPointOnRect(Vec2 p, Rect r);
// The outward unit normal of the side; (0, 0) for no side.
Vec2 sideVec(Symbol side);
// "left" and "right" swap, "top" and "bottom" swap; else the empty symbol.
Symbol oppositeSide(Symbol side);
// Which way a popup floating on that side of its target tips when it moves
// by motion: −1, 0 or +1.
float tossDirection(Symbol floatSide, Vec2 motion);

// The tail of a popup floating on floatSide of its target: it ends at the
// middle of the popup side facing the target, where it arrives along that
// side's normal; control points along that normal by 0.33 of the distance to
// the target plus 0.125 unit. A symbol that names no side attaches to the
// side nearest the target. Any units, as long as all agree.
void stemGeometryForSide(Symbol floatSide, Vec2 target, Rect popup, float unit, Vec2& end, Vec2& control);

// Strokes the tail from target to the popup rectangle (pixels of the current
// transform) in the colour with its alpha times opacity, width trunc(grid) / 32.
// Below progress 1 the tail's end and bulge lie that far from those of the
// previous float side towards the new one; 1, more, or NaN: the new one only.
void drawStem(const DrawContext& dc, NVGcolor color, float opacity, Vec2 target, Rect popup, Symbol floatSide,
              Symbol previousFloatSide, float progress);

// The timing curves: milliseconds of the current state to an opacity, a
// size factor, a position fraction or a progress. They do not clamp; the
// popup core clamps the time (see Popup::animate).
extern const Projection holdToDotOpacity;       // 0..2000 ms → 0..1, ease in
extern const Projection cancelToOpacity;        // 0..250 ms → 1..0, linear
extern const Projection openingToContentSize;   // 0..250 ms → 0..1, ease out
extern const Projection openingToPosition;      // 0..250 ms → 1..0, ease out
extern const Projection openingToOpacity;       // 0..250 ms → 0..1, ease out
extern const Projection closingToContentSize;   // 0..125 ms → 1..1.25, ease in
extern const Projection closingToPosition;      // 0..125 ms → 0..1, ease in
extern const Projection closingToOpacity;       // 0..125 ms → 1..0, ease in
extern const Projection moveStemProgress;       // 0..125 ms → 0..1, ease out
extern const Projection moveChainStemProgress;  // 0..62 ms → 0..1, ease out
}  // namespace popupUtils

// A popup's colours: a copy of the editor's drawing properties in which each
// key listed in "popup/keys" takes its value from "popup/" followed by the
// key. Rebuilt only when the drawing property "theme_generation" changes.
class PopupPalette
{
 public:
  DrawingProperties& get(const DrawingProperties& drawingProperties);

  DrawingProperties properties;
  Value generation;  // "theme_generation" when the copy was made
  bool valid{false};
};

// One named animation of a popup. step is called with the progress 0 to 1
// and must be set; end, when set, once at the end of a run that does not
// repeat. A step or end function may start another animation of the same
// tree (set its running flag) but never replaces or removes one.
struct Animation
{
  int duration{1};  // ms; a value below 1 counts as 1
  std::function<void(float)> step;
  std::function<void()> end;
  bool repeat{false};
  bool running{false};
  int elapsed{0};  // ms
};

using AnimationTree = Tree<std::unique_ptr<Animation>>;

// Advances every running animation of the tree by ms, depth first: a
// repeating one wraps once past its duration, another stops at its end with
// step(1) and then end.
void runAnimations(AnimationTree& animations, int ms);

// handleMessage with no reply list on the widget at the tree's root (if any)
// and every widget below it, depth first.
void sendMessageToEach(const WidgetTree& tree, const Message& message);
// The same for the widgets one level below the tree's root only.
void sendMessageToEachChild(const WidgetTree& tree, const Message& message);

// The states of every popup; "moving" belongs to the parameter popup.
namespace popupStates
{
inline constexpr Symbol kClosed = Symbol::fromHash(hash("closed"));
inline constexpr Symbol kPreOpen = Symbol::fromHash(hash("pre_open"));
inline constexpr Symbol kOpening = Symbol::fromHash(hash("opening"));
inline constexpr Symbol kOpen = Symbol::fromHash(hash("open"));
inline constexpr Symbol kClosing = Symbol::fromHash(hash("closing"));
inline constexpr Symbol kCancel = Symbol::fromHash(hash("cancel"));
inline constexpr Symbol kMoving = Symbol::fromHash(hash("moving"));

// A popup widget's "state" property as a symbol (registering nothing).
Symbol stateOf(const Widget& popup);
}  // namespace popupStates

// The popup core: a view over the editor that the popup layer opens and
// closes through "set_prop/state". States: "closed" (empty bounds: neither
// drawn nor hit), "pre_open" (waiting up to 2000 ms while a press is held),
// "opening" (250 ms: the content grows out of the target's centre, or out of
// its own for a popup centred in the editor, and fades in), "open" (children
// take input; the content bobs when the drawing property "bounce_popups" is
// on), "closing" (125 ms: it swells, drifts away from the target unless
// centred, and fades) and "cancel" (250 ms: a withdrawn wait fades).
// The frame step after "closed" is reached returns "do/popup_closed".
//
// Positions are editor grid units. Children live in the popup's own widget
// tree: container views "title" and "menu" with one view per page below
// "menu" ("menu/home" …), laid out by resizeSubviews in content-local grid
// units whose origin is the content's top left corner.
//
// Each class is this core configured: its content size (kPopupMenuSize),
// children and layout, the side of its hold square and whether it draws a
// hold indicator, its own messages, and the hooks below.
class Popup : public View
{
 public:
  Popup(Collection widgets, const WidgetProperties& properties, Rect contentSize);
  ~Popup() override;

  // The core's messages (see handlePopupMessage_), then the base handling,
  // which stores every "set_prop" value as a property ("state" excepted: it
  // is only ever written by doStateChange).
  void handleMessage(Message message, MessageList* replies) override;
  // Every visible widget below, at any depth, then the popup itself.
  void setDirty(bool dirty) override;
  // Positions in editor grid units. A "down" outside the content is not
  // taken; while opening or closing every other event is taken ("ack");
  // while open, events in the content reach the children in content-local
  // units, mapped through the inverse of the content's drawn transform.
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  MessageList animate(int elapsedMs, DrawContext dc) override;
  void draw(DrawContext dc) override;
  // The popup paints its own panel.
  void drawBackground(DrawContext, Rect) override {}

  // Enters a state; a request for the current state, and "closing" or
  // "cancel" while "closed" or "cancel", change nothing. True when the state
  // was entered.
  virtual bool doStateChange(Symbol newState);
  // Lays the children out for a content rectangle (only its size counts).
  virtual void resizeSubviews(Rect content);
  // Shows the page (a full path such as "menu/home") and hides the others.
  virtual void showMenuPage(const Path& page);
  // Starts an animated change to the page named by the path without its
  // "menu" element, or back along the pages visited for "out".
  virtual void changeMenuPage(const Path& page);
  // Flashes the button (a path below the popup) with the "flash_panel";
  // closes the popup when the flash ends if closeAfter. A later flash
  // replaces a running one, whose end (and close) then never comes.
  void flashButton(const Path& button, bool closeAfter);
  void flashButtonAndClose(const Path& button);
  // A page change is under way: from changeMenuPage to the end of the page
  // entered.
  bool pageChangeRunning() const;
  // Whether a key action may be served now: the popup is open, holds no
  // message back and changes no page. Key actions that come otherwise are
  // answered "busy".
  virtual bool readyForKeyAction() const;

  void setSubviewOpacity(const Path& path, float opacity);
  void setSubviewScale(const Path& path, float scale);
  void setSubviewPosition(const Path& path, Vec2 position);
  void _setBounceVariables(float phase, const DrawContext& dc);
  // Puts the elements of targetPath in place of every "*" element of each
  // message's address (at most 15 elements are kept).
  void _insertTargetParameter(MessageList& messages) const;

  Symbol getState() const;

  // Where the content's point p (editor grid units, unbounced) is drawn: the
  // content scaled by contentScale and rotated by bounceAngle about its
  // centre, then moved by the bob (bounceOffset / 32 of a whole-pixel grid
  // unit, in grid units of gridSize pixels).
  Vec2 contentToView(Vec2 p, float gridSize) const;
  // The inverse; none while the transform is singular (scale 0 or not a
  // number), so a collapsed popup is never inverted.
  std::optional<Vec2> viewToContent(Vec2 p, float gridSize) const;

  // The core's members, main thread. Rectangles and points are editor grid
  // units unless named otherwise.
  int stateTime{0};  // ms in the current state; −1: stopped ("closed")
  Path targetPath;
  Rect targetBounds;
  Vec2 targetCenter;
  Symbol floatSide{popupUtils::kBottom};
  Rect contentBounds;
  Rect animatedContent;  // the content rectangle of this frame
  float contentScale{1.0f};
  float opacity{1.0f};
  Vec2 openOffset;
  Vec2 closeOffset;
  Rect holdRect;
  Vec2 bounceOffset;        // 1/32 grid units
  float bounceAngle{0.0f};  // radians
  bool drawDot{false};
  bool drawTail{false};
  bool drawBody{false};
  bool drawHold{false};
  Message pendingMessage;  // returned by the next frame step; an empty address: none
  std::vector<Path> pageStack;
  Path currentPage;
  AnimationTree animations;
  PopupPalette palette;

  // Page changes and the flash.
  Path previousPage;
  Path newPage;
  bool pageDirectionIn{false};
  Vec2 zoomOrigin;  // the leading button's centre from the content's centre
  Rect flashStartRect;
  Rect flashEndRect;

 protected:
  // The core's table of messages; the reply list may be null. Classes add
  // cases and call this for the rest.
  virtual void handlePopupMessage_(const Message& message, MessageList* replies);
  // "do" messages the core does not know; nothing in the core.
  virtual void handleDoMessage_(const Message& message, MessageList* replies);
  // For classes with pages: "do/back" goes back a page and "do" followed by
  // the name of an existing page goes to it. True when it was one of those.
  bool handlePageAction_(const Message& message);

  // Each frame step before the popup gathers its messages: the upkeep of
  // classes that have some.
  virtual void beginFrame_(int /*elapsedMs*/, const DrawContext&) {}
  // Closed, with no message to deliver and no animation running: a frame
  // then touches neither the popup nor its children.
  virtual bool resting_() const;
  // A resting frame's upkeep: the clocks that run on while closed. False
  // when there are none: the popup's view then skips its frames until a
  // message or a state change reaches it.
  virtual bool restFrame_(int /*elapsedMs*/) { return false; }
  // The frame's step of the state, stateTime already advanced; false when
  // it changed nothing the popup draws ("closed", or "open" without a
  // bounce), so the popup is not marked dirty for it.
  virtual bool stepState_(Symbol state, const DrawContext& dc);
  // Whether the popup or any visible widget below it is marked dirty; with
  // all, whether each of them is.
  bool marked_(bool all) const;
  // Whether the content grows, and swells away, about its own centre rather
  // than out of and away from the target's: for a popup centred in the
  // editor (float side "center").
  bool opensInPlace_() const;
  // The rotation the content is drawn and hit with, radians.
  virtual float contentRotation_() const { return bounceAngle; }
  // On entering "opening": the first page, at full size and transparent.
  virtual void startContent_();
  // Each frame of opening and closing: the content's opacity.
  virtual void fadeContent_(float contentOpacity);
  // An event in "open" state; positions in editor grid units.
  virtual MessageList routeOpenEvent_(const GUICoordinates& coords, const GUIEvent& event, const DrawContext& dc);
  // Whether the popup keeps the pointer although it left the content.
  virtual bool holdsPointer_() const { return false; }
  // The children's messages, from their input and their frame steps,
  // before the popup handles or returns them; classes whose children edit
  // the target put it in place of "*" here.
  virtual void filterChildMessages_(MessageList&) {}
  // The hold indicator of classes that draw one, while drawHold is set; in
  // the popup's local pixels.
  virtual void drawHoldIndicator_(const DrawContext&, Vec2 /*targetPixels*/) {}
  // Events in content-local units to the children; "ack" when none took it.
  MessageList routeToChildren_(const GUICoordinates& coords, GUIEvent event, const DrawContext& dc);
  // Draws the children in the content rectangle (popup-local pixels) under
  // the current transform, after writing the opacity into "opacity".
  void drawChildren_(const DrawContext& dc, Rect contentPixels);
  // Under the content transform: the panel in paper (its alpha times the
  // opacity), corner trunc(grid) / 64 in whole pixels, then the children.
  void drawPanelAndChildren_(const DrawContext& dc, Rect contentPixels, NVGcolor paper);
  // The panel's outline, under the content transform.
  void strokeOutline_(const DrawContext& dc, Rect contentPixels, NVGcolor color, float width) const;
  // The content rectangle (popup-local pixels) and the transform that the
  // content is drawn with; applies it to the drawing context.
  Rect contentPixelRect_(const DrawContext& dc) const;
  void applyContentTransform_(const DrawContext& dc, Rect contentPixels) const;
  // The drawing context with the popup's palette in place of the editor's
  // drawing properties.
  DrawContext withPalette_(DrawContext dc);
  void writeState_(Symbol state);
  Widget* child_(const Path& path) const;
  // Gives the child at the path its bounds, when there is one.
  void placeChild_(const Path& path, Rect bounds) const;
  // A view with a collection of its own at the path, visible, without a
  // background.
  View* addView_(const char* path, float z, WidgetProperties more = {});
  // The children every menu popup has: the title bar "title" with its
  // "title/back" and "title/close" buttons, the pages' view "menu" with
  // "menu/home", and "flash_panel", drawn above everything while a flash
  // runs. Children are visible: the popup steps and draws visible ones only.
  void addMenuFrame_();

  float holdSide_{0.5f};  // grid units of the hold square's side
  bool drawsHold_{false};
  bool passesSetParamUp_{false};
  bool drawsShadow_{true};           // a soft shadow around the panel
  bool flashSetsCurrentPage_{true};  // a flash first takes the page on top of the stack as current
};
}  // namespace bl
