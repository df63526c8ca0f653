#pragma once

#include <cstdint>
#include <vector>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLText.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTItemScroll.h"
#include "KTMath2D.h"
#include "KTView.h"

// How parameter widgets ask for the editor's popups, and the item chooser,
// the framework's list widget.
//
// Neither trigger opens anything: each appends request messages to the
// replies of its owner's event handling, and the editor's popup layer
// assembles and opens the popup. Requests are "set_prop/learn_param", then
// "do/set_popup_widget" and messages addressed "do/set_popup_prop/<name>",
// then "do/request_popup" (0: open after the layer's hold time unless
// cancelled; 1: at once) or "do/cancel_popup", all with flags 0.
//
// Main thread only: everything here runs inside a widget's event handling,
// frame step or draw.

namespace bl
{
// Press-and-hold and control-click on a parameter widget: a plain press asks
// for a delayed open at once and cancels it when the pointer moves more than
// 3 pixels or is released; a control-click released inside opens at once.
// Positions are in pixels (grid position × grid size).
struct PopupTrigger
{
  // A press held this long without moving is not a click.
  static constexpr float kHoldMs = 2000.0f;
  // A move further than this from the press cancels the delayed request.
  static constexpr float kCancelDistance = 3.0f;

  // A plain press asks for the popup at its "home" page after a delay;
  // control (2), command (8) and bit 32 start nothing.
  void onDown(const Widget& widget, MessageList& replies, const GUIEvent& event, Vec2 position,
              const TextFragment& popupName, const Path& param, const Rect& targetBounds);
  // The same with the widget's "param" and "bounds".
  void onDown(const Widget& widget, MessageList& replies, const GUIEvent& event, Vec2 position,
              const TextFragment& popupName);
  void onDrag(MessageList& replies, Vec2 position);
  // True when the release belongs to the popup gesture (held 2000 ms or
  // more without moving, or a control-click released inside): the owner
  // then does not treat it as a click.
  bool onUp(const Widget& widget, MessageList& replies, const GUIEvent& event, bool inside,
            const TextFragment& popupName, const Path& param, const Rect& targetBounds);
  bool onUp(const Widget& widget, MessageList& replies, const GUIEvent& event, bool inside,
            const TextFragment& popupName);

  // The eight messages that describe a request, without the request itself.
  static void sendRequestDetails(const Widget& widget, MessageList& replies, const GUIEvent& event,
                                 const TextFragment& popupName, const Path& param, const Rect& targetBounds,
                                 const TextFragment& startPage);
  static void sendRequestDetails(const Widget& widget, MessageList& replies, const GUIEvent& event,
                                 const TextFragment& popupName, const TextFragment& startPage);

  Vec2 downPosition;
  // Milliseconds since the press began; the owner's animate adds to it while
  // active.
  float elapsedMs{0.0f};
  bool active{false};
  bool cancelled{false};
};

// Where the padlock badge of a locked parameter sits: local pixels of the
// widget's drawing space.
struct LockBadgeDot
{
  Vec2 center;
  float radius{0.0f};
  float shadow{0.0f};  // width of the badge's shadow
};

// The badge at the top centre of the widget, sized by the drawing properties
// "lock_badge_shadow" (0.125), "lock_badge_inset" (0) and
// "lock_badge_height" (0.125), in grid units. A widget too small for it gets
// radius 0: no badge.
LockBadgeDot lockBadgeDot(const DrawContext& dc, const Rect& localPixels);

// Draws the badge: a soft shadow, a disc in "lock_badge_color" and a padlock
// in "mark". Pressed, it sinks by up to "lock_badge_press" grid units into
// its shadow.
void drawLockBadge(const DrawContext& dc, const Rect& localPixels, bool pressed);

// Presses on the lock badge of a locked parameter's widget: a release on the
// badge opens the parameter popup at its "locks" page.
struct LockBadgeTrigger
{
  // Offered every event before the owner's own handling while the parameter
  // is locked; true when the badge took it.
  bool processEvent(const Widget& widget, MessageList& replies, const DrawContext& dc, const GUIEvent& event,
                    const TextFragment& popupName);
  // Whether the point (grid units, like event positions) lies on the badge.
  bool hit(const DrawContext& dc, const Widget& widget, Vec2 point) const;

  bool pressed{false};  // a press began on the badge
  bool over{false};     // the pointer is on the badge while pressed
};

// A list widget showing one item at a time, rolled like a drum: arrows,
// vertical drags and the wheel step through the items, a click in the centre
// steps forward or opens a browser popup ("popup"), and every choice is sent
// as "set_param" for the widget's "param".
//
// Three modes, fixed at each setupParams: list mode (items from the
// parameter's "listitems" or from "do/add_item"; the value is the index),
// value-list mode ("send_values_from_list": each item carries the value
// sent), and file-tree mode (a file tree was handed in; the value is the
// file's path relative to the tree's root).
//
// Value messages are held back: a changed value restarts a 250 ms interval,
// and what is sent within it waits, merged (latest value, flags ORed), until
// the interval ends. Replies to incoming messages wait in outgoing for the
// next animate.
class ItemChooser : public Widget
{
 public:
  // Milliseconds between two sent values that differ.
  static constexpr int kHoldBackMs = 250;
  // Length of the animation that rolls a newly added item into view.
  static constexpr int kAddItemMs = 200;

  struct Item
  {
    TextFragment label;
    Value value;
    friend bool operator==(const Item& a, const Item& b) { return a.label == b.label && a.value == b.value; }
  };

  explicit ItemChooser(const WidgetProperties& properties = {});
  ~ItemChooser() override;

  void handleMessage(Message message, MessageList* replies) override;
  void receiveFileTree(FileTree* tree) override;
  void setupParams() override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  MessageList animate(int elapsedMs, DrawContext dc) override;
  void resize(DrawContext dc) override;
  void draw(DrawContext dc) override;

  // Selects the file whose path (extension ignored) matches the value's
  // text; without a match the text is kept as the unmatched value and no
  // item is current. With jump the drawn position moves there at once.
  void setSelectionFromTextValue(const Value& value, bool jump);
  // The first item whose label names the same path as the text, extensions
  // ignored; -1 when none does.
  int findItemByText(const TextFragment& text) const;
  // The item of the parameter's value, clamped to the list.
  int currentItemFromParam() const;
  // The value sent for the current item; undefined when the current index
  // lies outside the list (as after "do/clear_items").
  Value getCurrentValueToSend() const;

  bool addItem(const Item& item);
  void pushItemToQueue(const Item& item);

  // Internal steps, public for the owner's tests.
  void _updateProjections();
  void _setParamFromItem();
  void _advanceItem(int n);
  void _doAdvance(MessageList& replies, int n);
  void sendValueMessage(MessageList& replies, const Value& value, std::uint32_t flags);
  void flushPending(MessageList& replies);
  void sendBrowserPopupRequestDetails(MessageList& replies, const GUIEvent& event) const;
  void doImmediateBrowserPopupOpen(MessageList& replies, const GUIEvent& event) const;
  void cancelDelayedPopupOpen(MessageList& replies) const;
  void processClickOnlyEvent(MessageList& replies, const GUICoordinates& coords, const GUIEvent& event, bool trigger,
                             const TextFragment& popupName);

  // All members belong to the main thread.
  bool pressedCenter{false};
  bool pressedLeft{false};
  bool pressedRight{false};
  Rect leftArrowRect;   // local pixels, set by resize
  Rect rightArrowRect;  // local pixels, set by resize
  Vec2 pixelOrigin;     // top-left of the pixel bounds at the last layout
  Rect lastPixelSize;   // (0, 0, width, height) in whole pixels at the last layout
  PopupTrigger popupTrigger;
  LockBadgeTrigger lockBadgeTrigger;
  float lastDragY{0.0f};  // pixels
  Vec2 downPosition;      // system units (points)
  std::vector<Item> items;
  std::vector<Item> itemQueue;  // waiting while an add-item animation runs
  FileTree* fileTree{nullptr};  // not owned; the application view's
  bool fileTreeMode{false};
  TextFragment unmatchedText{"default"};
  bool overrideActive{false};
  TextFragment overrideText;
  int addAnimMsLeft{0};
  float addAnimFrom{0.0f};
  int addAnimTarget{-1};  // index of the item being added; -1: none
  float addAnimProgress{1.0f};
  ItemScroll itemScroll{.index = -1};
  MessageList outgoing;
  int msSinceSend{kHoldBackMs};
  bool pendingActive{false};
  std::uint32_t pendingFlags{0};
  Value pendingValue;
  Value lastSentValue;

 private:
  Path paramPath_() const;
  void takePress_(const GUIEvent& event, MessageList& replies);
  bool valueListMode_() const;
  int itemCount_() const { return static_cast<int>(items.size()); }
  TextFragment displayLabel_(const TextFragment& label) const;
  void drawRows_(const DrawContext& dc, const Rect& rowArea, const Rect& unionArea, float lineHeight, float fontSize,
                 float rows, float shift, NVGcolor ink, int font);
};
}  // namespace bl
