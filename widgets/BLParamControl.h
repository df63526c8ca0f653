#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BLDSPBuffer.h"
#include "BLKeptPath.h"
#include "BLMessage.h"
#include "BLPath.h"
#include "BLProjection.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLTimer.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTItemChooser.h"
#include "KTMath2D.h"
#include "KTProcessorUtils.h"
#include "KTView.h"

// What the rotary dial and the linear slider share: the gesture protocol by
// which an edit leaves a control, detents, the delayed parameter popup, and
// the per-voice history of a scope signal.
//
// Gesture protocol. Every change of a control's parameter leaves it as a
// "set_param" message followed by the parameter's path, carrying the real
// value (in the parameter's units): flagged 1 on the first message of a user
// gesture, 0 inside it and 2 on the last. A control holds at most one gesture
// (Widget::gestureInProgress is set from the first message to the last) and
// every gesture it opens it closes: on release, when its wheel timer runs
// out, before a press opens the next one, and at the first frame after the
// control is disabled. The application view closes the gesture of a control
// it destroys (AppView::endOpenGestures).
//
// Main thread: events, frames, messages and drawing, inside the view's frame
// step. The one exception is the wheel timer's function, which may run on
// the timer service's own thread and only sets scrollEnded.

namespace bl
{
// Detent lists are ascending normalized values. The fractional position of a
// value along the list (0 at the first entry, n - 1 at the last, linear in
// between; 0 for an empty list), and its inverse (the first entry at or
// below 0, the last at or beyond n - 1; 0 for an empty list).
float normToDetentPos(const std::vector<float>& detents, float value);
float detentPosToNorm(const std::vector<float>& detents, float position);

// Names of the properties and description keys both controls read, made
// once.
struct ControlNames
{
  Path param{"param"};
  Path enabled{"enabled"};
  Path detents{"detents"};
  Path locked{"locked"};
  Path popup{"popup"};
  Path triggerPopup{"trigger_popup"};
  Path signalName{"signal_name"};
  Path signalName2{"signal_name_2"};
  Path scopeVoices{"scope_voices"};
  Path scopeVoicesParam{"scope_voices_param"};
  Path scopePoints{"scope_points"};
  Path opacity{"opacity"};
  Path fillOpacity{"fill_opacity"};
  Path featureScale{"feature_scale"};
  Path color{"color"};
  Path indicator{"indicator"};
  Path drawNumber{"draw_number"};
  Path font{"font"};
  Path precision{"precision"};
  // Drawing properties of the view.
  Path reverseDialScroll{"reverse_dial_scroll"};
  Path animLfos{"anim_lfos"};
  Path animSignals{"anim_signals"};
  Path mark{"mark"};
  Path shadow{"shadow"};
  Path track{"track"};
  Path dialTextColor{"dial_text_color"};
  // Parameter descriptions.
  Path integerValues{"integer_values"};
  // Message words.
  Path setParam{"set_param"};
};
const ControlNames& controlNames();

// The recent history of a scope signal: per voice, a ring of the newest 128
// first values and one of the second values of its pairs, normalized. Every
// ring is sized at construction, so taking a block never allocates.
class ScopeHistory
{
 public:
  static constexpr int kPoints = 128;

  explicit ScopeHistory(int maxVoices);

  // A block of frames of `voices` pairs (first, second) in voice order, each
  // float mapped through toNormalized. Floats past the last whole frame are
  // ignored. Returns true when the trace must be drawn again: some pair moved
  // by more than 0.0001 (or this is the first block), or the last such move
  // lies less than 128 frames back. voices must lie in 1..maxVoices.
  bool take(const float* floats, std::size_t count, int voices, const Projection& toNormalized);

  // Copies the voice's newest n first and second values (n at most kPoints),
  // oldest first, into minPoints and maxPoints without consuming them; false,
  // copying nothing, while its rings hold fewer than n.
  bool copyNewest(int voice, int n);

  // Set by the first block of the signal, whole frame or not: the trace is
  // drawn in place of the needle or bar from then on.
  bool buffersReady{false};
  bool started{false};  // a block of at least one frame has arrived
  int framesLeft{0};    // frames for which the trace keeps being redrawn
  std::vector<DSPBuffer> minBuffers;
  std::vector<DSPBuffer> maxBuffers;
  std::vector<float> lastMin;
  std::vector<float> lastMax;
  // Per voice, the bits of the last normalized pair written and how many
  // times in a row it was (up to kPoints: the rings then hold nothing else).
  std::vector<std::uint64_t> lastWritten;
  std::vector<int> repeats;
  std::array<float, kPoints> minPoints{};
  std::array<float, kPoints> maxPoints{};

  // One point of a drawn trace: where it lies across the trace (a radius or
  // a height, pixels), the stretch it covers along it and the pass that
  // draws it. Room for every point of every voice, so drawing allocates
  // nothing.
  struct TracePoint
  {
    float at, lo, hi;
    int pass;
  };
  std::vector<TracePoint> trace;
};

// Base of the dial and the slider: one parameter ("param") edited by the
// gesture protocol, with detents ("detents", in the parameter's real units),
// the lock badge ("locked") and the delayed parameter popup
// ("trigger_popup", "popup").
class ParamControl : public Widget
{
 public:
  explicit ParamControl(const WidgetProperties& properties, int maxScopeVoices);
  ~ParamControl() override;

  // The "param" path, and the "scope_voices_param" path when that property
  // is present.
  bool knowsParam(const Path& path) const override;

  // Closes a wheel gesture whose timer ran out and a gesture of a control
  // that was disabled meanwhile; follows the view's animation switches.
  // Rests between gestures and wheel turns (a switch change wakes it).
  MessageList animate(int elapsedMs, DrawContext dc) override;

  // Detents off (no "detents" property): x. Otherwise the nearest detent,
  // the lower one of two equally near; x itself for an empty list.
  float _quantizeNormalizedValue(float x) const;

  // The eight messages that describe a parameter popup request at its home
  // page, then for the delayed and the immediate forms "do/request_popup" 0
  // or 1; the cancel is "do/cancel_popup".
  void sendPopupRequestDetails(MessageList& replies, const GUIEvent& event) const;
  void startDelayedPopupOpen(MessageList& replies, const GUIEvent& event) const;
  void doImmediatePopupOpen(MessageList& replies, const GUIEvent& event) const;
  void cancelDelayedPopupOpen(MessageList& replies) const;

  // The normalized value a gesture moves, apart from the stored value so
  // that movement finer than a detent step, or past an end, is not lost.
  float dragValue{0.0f};
  // Normalized value of the parameter after modulation (its published
  // signal), shown by the needle or indicator bar.
  float modulatedValue{0.0f};
  std::vector<float> detentValues;  // normalized, ascending, within 0..1
  Vec2 popupPressPoint;             // pixels, where a press asked for the delayed popup
  LockBadgeTrigger lockBadgeTrigger;

  // Set by the wheel timer's function (any thread); the next animate sends
  // the end of the wheel gesture. Declared before the timer, so that the
  // timer goes first and waits for a call in progress.
  std::atomic<bool> scrollEnded{false};
  // One-shot timer that ends a wheel gesture.
  Timer scrollTimer;

  // The view's "anim_lfos" and "anim_signals" as last seen.
  bool animLfos{true};
  bool animSignals{true};

  ScopeHistory scope;
  Symbol scopeSignalName;
  int scopeVoices{0};  // voices in the scope signal; 0: no trace

 protected:
  // What the preamble of an event found.
  struct EventStart
  {
    Path param;
    Path address;  // "set_param" followed by the parameter path
    bool detentsOn{false};
  };

  // The preamble of every event: false when the event ends here (a disabled
  // control, or one whose lock badge took the event; replies then hold the
  // badge's answer).
  bool startEvent_(const GUIEvent& event, const DrawContext& dc, MessageList& replies, EventStart& start);

  // The first steps of every press: a wheel gesture still open ends with the
  // value before the press. False when the press only asks for the popup
  // (control on a popup-triggering control), which its release opens.
  bool startPress_(MessageList& replies, const EventStart& start, const GUIEvent& event);

  // A release with command returns the parameter to its default (the view
  // also marks the second release of a double click so). Only within a
  // gesture: a release that ends none (a control-click's) must not change
  // the value without telling anyone. True when it did.
  bool releaseToDefault_(const EventStart& start, const GUIEvent& event);

  // "param" as a path. Kept per control, made again only when the
  // property's value changed: splitting it into symbols on every signal and
  // frame cost more than what they do.
  const Path& paramPath_() const;
  TextFragment popupName_() const;
  bool triggersPopup_() const;
  static bool asksForPopup_(const GUIEvent& event);

  // The parameter's stored values; the real one as a float value.
  float storedNormalized_(const Path& param) const;
  Value storedRealAsFloat_(const Path& param) const;

  // Opens a gesture with the value, or closes an open one with it.
  void beginGesture_(MessageList& replies, const Path& address, const Value& value);
  void endGesture_(MessageList& replies, const Path& address, const Value& value);

  // Index of the detent nearest x, the lower one of two equally near; the
  // list must not be empty.
  std::size_t nearestDetent_(float x) const;

  // Stores the normalized value unless it equals the stored one; true when
  // it changed. The caller sends it.
  bool storeIfChanged_(const Path& param, float normalized);

  // One drag step of d normalized units: through the detent positions when
  // detents are on and not fine (and there are at least two), else the drag
  // value moved and clamped, quantized when detents are on and not fine.
  // Returns the new normalized value.
  float dragBy_(float d, bool fine, bool detentsOn);

  // The detent list from "detents" through the parameter's projection;
  // non-finite values are dropped and the rest held to 0..1, so detents
  // never take a value out of its range.
  void rebuildDetents_(const Path& param);

  // The parameter's real-to-normalized projection; null while the control
  // has no description of its parameter.
  const Projection* toNormalized_(const Path& param) const;
  // The same for "param", whose store nodes are found once (a store never
  // removes nodes) instead of on every signal.
  const Projection* paramToNormalized_() const;

  // The wheel timer set to end the gesture after the milliseconds.
  void armScrollTimer_(int milliseconds);
  // The wheel timer stopped: it will not end the gesture.
  void stopScrollTimer_();

  // The number of voices "scope_voices_param" lets the trace show, at most n.
  int scopeVoicesToDraw_(int n) const;

  // Set by a subclass: the end of a wheel gesture carries the stored value
  // unconverted (dial) or as a float (slider).
  virtual Value wheelEndValue_(const Path& param) const = 0;
  // Called by animate when the wheel timer has run out, before the end is
  // sent.
  virtual void onScrollEnded_() {}

 private:
  // Armed since the wheel timer last ended a gesture or was stopped: its
  // end may still come (main thread).
  bool wheelPending_{false};
  mutable Value paramValue_;  // "param" as last read, for paramPath_
  mutable Path paramPathCache_;
  mutable bool paramPathMade_{false};
  // The store's description and projection nodes of paramPathCache_; null
  // until both exist.
  mutable const Tree<std::unique_ptr<PropertyTree>>* paramDescription_{nullptr};
  mutable const Tree<ParameterProjection>* paramProjection_{nullptr};
  mutable KeptPath scopeVoicesPath_;  // of "scope_voices_param"
};
}  // namespace bl
