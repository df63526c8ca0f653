#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BLGridSeparator.h"
#include "BLPath.h"
#include "BLPopup.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLTextLabel.h"
#include "BLTimer.h"
#include "KTMath2D.h"
#include "KTView.h"

// The parameter popup: what a musician opens on any control (held, or
// control-clicked) to reach the parameter's own LFO, its MIDI-learned
// controller, its lock and an exact value typed on a keypad, and to move on
// to the previous or next parameter without closing it. One popup serves
// every parameter: its controls name the target "*" and the popup layer
// binds them to the real parameter.
//
// Main thread only: made by the editor view, sent messages, stepped and
// drawn inside its frame step and message handling.

namespace bl
{
// The number page's field: a label on a filled background that shows the
// target's value ("param" "*"), formatted without the process locale.
class NumberField : public TextLabel
{
 public:
  using TextLabel::TextLabel;

  // Reads the description the popup layer stored under "*": the range,
  // whole numbers only, a list (the field then disables itself: list items
  // are not typed), and the threshold above which the value reads "+inf".
  void setupParams() override;
  // The value as the field shows it: about four significant digits ("0.500",
  // "9.50", "440.0", "12000"), none for whole-number parameters, "+inf"
  // above the infinity threshold of a parameter that has one.
  TextFragment formatValue(float value) const;
  // The "mark" background (a quarter as strong while disabled), then the
  // text.
  void draw(DrawContext dc) override;

  Interval range{0.0f, 1.0f};
  bool integerValues{false};
  bool listValues{false};
  bool maxInfinity{false};
  float infinityAbove{0.0f};
};

// What the number field shows and what the keys type into it: the target's
// value, formatted, until a key types; then the typed text, at most ten
// characters after an optional "-", until "enter" or reset shows the value
// again. The sign keys change only the sign, whatever shows. Main thread.
class NumberEntry
{
 public:
  // "0" … "9", "point", "sign", "plus", "minus", "clear", "backspace" and
  // "enter"; the sign keys are "sign", "plus" and "minus".
  static bool isKey(Symbol key);
  static bool isSignKey(Symbol key);

  // The next follow shows the value, even when it is the one shown last.
  void reset();
  // While the value shows: shows this one, formatted by the field; true when
  // it was not the value shown.
  bool follow(float value, const NumberField& field);
  // One of the keys; "enter" gives the value to send: the typed text read
  // without the process locale, clamped to the field's range and rounded for
  // whole-number parameters, shown from then on.
  std::optional<float> press(Symbol key, const NumberField& field);

  bool showsValue() const { return showingValue_; }
  const std::string& text() const { return text_; }

 private:
  void showValue_(float value, const NumberField& field);

  std::string text_;  // what the field shows: the value or the typed text
  bool showingValue_{true};
  float lastShownValue_{0.0f};
  bool lastShownValid_{false};
};

// The parameter popup ("param_popup"): pages "menu/home" (the items "LFO",
// "learn", "locks" and "num"), "menu/lfo", "menu/learn", "menu/locks" and
// "menu/number" (a keypad and the number field), a title bar with back,
// close and the two move buttons, and the flash panel.
//
// Beyond the popup core it opens on a damped spring, keeps its own bounce
// clock, draws a hold ring in the target's indicator colour (closing in while
// the press is held, rippling while open) and no shadow, and has a seventh
// state, "moving": the popup layer hands it the next target and it travels
// there (the target point along a sagging arc, then the panel on a spring
// with a sideways toss), answering "do/popup_moved" once everything has
// settled.
//
// Messages it sends up: "set_param" for the target's own parameters (with
// the target in place of "*"; the number entry's enter flagged 3),
// "do/start_learn" and "do/stop_learn" as the learn page is entered and left,
// "do/clear_locks", "do/move_popup_previous" and "do/move_popup_next" (then
// "ok", or "busy" while it is not ready), "ack" to a close. It takes, besides
// the core's, "do/key/<word>" (the keypad and the computer's number keys),
// "do/update_paths", "set_prop/move_target_bounds", "move_content_bounds",
// "move_float_side" and "learn_source_menu/..." (the learned controllers).
class PopupParamUtils : public Popup
{
 public:
  static constexpr Rect kPopupMenuSize{0, 0, 2.25f, 2.25f};

  PopupParamUtils(Collection widgets, const WidgetProperties& properties);
  ~PopupParamUtils() override;

  bool doStateChange(Symbol newState) override;
  // Every child placed for the content's size (its position is not used).
  void resizeSubviews(Rect content) override;
  // Also "number_entry" (1 on the number page) and the move buttons.
  void showMenuPage(const Path& page) override;
  // Open and idle, or moving with the current leg arrived.
  bool readyForKeyAction() const override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  // The dials take their colours from the palette, then the core draws.
  void draw(DrawContext dc) override;

  // The move category of the page: its "move_category", "any" without one.
  Symbol pageMoveCategory(const Path& page) const;
  // Shows the move buttons when the layer offers moves, enabled when the
  // page's category has somewhere to go.
  void updateMoveButtonEnables(const Path& page);

  // Number entry: one key word ("0" … "9", "point", "sign", "plus",
  // "minus", "clear", "backspace", "enter"; other words are ignored). Enter
  // appends its "set_param" to replies when there are replies.
  void numberKey(Symbol key, MessageList* replies);
  // Once a frame: the field follows the target's value unless typed text
  // shows.
  void updateNumberField();
  // The next updateNumberField shows the target's value.
  void resetNumberEntry();
  // The editor closing under the popup while it shows: a number typed and
  // not yet entered is entered, its message appended to replies, so that
  // closing never drops it. Nothing once the popup is closing or closed.
  void enterTypedNumber(MessageList& replies);

  // The lines between the keypad's keys, in key cells (one unit a cell) from
  // the top left corner of the key rows.
  static std::vector<GridSeparator::Line> keypadLines();

  // Moving, main thread. Grid units; angles in radians; clocks in ms.
  Rect moveTargetBounds;
  Rect moveContentBounds;
  Symbol moveFloatSide;
  Vec2 legStart;
  Vec2 legEnd;
  Vec2 contentLag;  // the panel's centre at the leg's start minus its centre at the end
  Vec2 sag;         // (0, dip): the stem's arc bends down by up to this
  bool legArrived{false};
  int legDuration{125};
  bool chained{false};
  float toss{0.0f};
  float tossAtLegStart{0.0f};
  float tossTarget{0.0f};
  int tossClock{-1};      // −1: the toss spring is at rest
  int bounceClock{0};     // 0 to 4000, never reset
  float ringPhase{0.0f};  // the hold ring: 1 its full radius, 0 none
  bool childResizePending{false};
  Vec2 lastViewSize;  // pixels, at the last child resize

 private:
  // The frame clock's time when the closed popup went to rest; none while
  // it is walked.
  SharedResourcePointer<Timers> timers_;
  std::optional<Timers::TimePoint> restingSince_;
  NumberEntry numberEntry_;  // main thread

 protected:
  void handlePopupMessage_(const Message& message, MessageList* replies) override;
  void handleDoMessage_(const Message& message, MessageList* replies) override;
  void beginFrame_(int elapsedMs, const DrawContext& dc) override;
  bool resting_() const override;
  bool restFrame_(int elapsedMs) override;
  // Advances by the frame's time and, after a rest, by the frames skipped
  // since: the bounce's phase goes on as if every frame had walked it.
  void advanceBounceClock_(int elapsedMs);
  void showRateOrRatio_();
  bool stepState_(Symbol state, const DrawContext& dc) override;
  float contentRotation_() const override { return bounceAngle + toss; }
  void startContent_() override;
  void filterChildMessages_(MessageList& messages) override { _insertTargetParameter(messages); }
  void drawHoldIndicator_(const DrawContext& dc, Vec2 targetPixels) override;

 private:
  void beginMoveLeg_(bool chainedLeg);
  void stepMove_();
  void enablePageItems_();
  void placeKeypad_(Rect keys);
  NumberField* numberField_() const;
  void showNumberText_(NumberField& field);
};
}  // namespace bl
