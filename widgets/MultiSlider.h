#pragma once

#include <array>
#include <atomic>
#include <optional>

#include "BLDSPRandom.h"
#include "BLMessage.h"
#include "BLPath.h"
#include "BLSymbol.h"
#include "BLTimer.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTItemChooser.h"
#include "KTMath2D.h"
#include "KTView.h"

namespace orvat
{
// The sixteen normalized step values of the sequencer, step 0 first.
using SeqValues = std::array<float, 16>;

// Sixteen draws of the source, each kept when positive and 0 otherwise:
// about half the steps off, the rest uniform in 0..1. Advances the source by
// sixteen draws.
template <typename RandomSource>
SeqValues seqFillRandom(RandomSource& source)
{
  SeqValues result;
  for (float& step : result)
  {
    const float scalar = source();
    step = scalar > 0.0f ? scalar : 0.0f;
  }
  return result;
}

// Every step divided by the largest, so the largest becomes 1 and the rest
// keep their proportions; unchanged when no step is above 0.
SeqValues seqFillNormalize(const SeqValues& values);

// The fill named by the operation ("square", "sine", "saw", "x2", "div2",
// "random", "invert", "normalize") applied to the values; nothing for any
// other name. Only "random" uses (and advances) the source. Values in 0..1
// stay in 0..1.
std::optional<SeqValues> seqFill(bl::Symbol operation, const SeqValues& values, bl::RandomScalarSource& random);
}  // namespace orvat

namespace bl
{
// The row of value sliders of the step sequencer, one per step, slider i
// editing the parameter named by "param" followed by i ("seq/value3"). A
// press sets the slider under the pointer to the pointer's height, a drag
// across several sliders draws a straight line through them, the wheel
// nudges the slider under the pointer by 0.01 (its gesture ends 500 ms after
// the last step), a command-click (or double-click) resets a slider to its
// default, and with "trigger_popup" a press asks for the slider's parameter
// popup. "do/fill/<operation>" rewrites all sixteen steps in one gesture.
// With a "signal_name" ("seq_values": per vector one value per step, in the
// parameters' real units) a bar over each slider shows the value the voices
// use and its range since the last frame.
//
// Values sent are normalized, which for the sequencer's 0..1 parameters are
// also the real values. Gestures follow the editor's protocol: flags 1 on the
// first message, 0 inside, 2 on the last; every gesture opened is closed.
//
// Properties: "bounds", "param", "num_sliders" (1..16), "signal_name",
// "trigger_popup", "popup" (default "param_popup"), "opacity", "color",
// "indicator", "float_side". Drawing properties: "mark", "inset_shadow",
// "track", "seq_track", "seq_slider_track", "seq_bright_group_dim",
// "anim_lfos", "anim_signals", "reverse_dial_scroll".
//
// Main thread, inside the editor's frame step, except the wheel timer's
// function, which may run on the timer service's own thread and only sets
// scrollEnded.
class MultiSlider : public Widget
{
 public:
  static constexpr int kMaxSliders = 16;
  // A wheel gesture ends this long after its last step.
  static constexpr int kWheelGestureMs = 500;
  // One wheel line moves a slider this far.
  static constexpr float kWheelStep = 0.01f;

  explicit MultiSlider(const WidgetProperties& properties = {});
  ~MultiSlider() override;

  void handleMessage(Message message, MessageList* replies) override;
  // Every path whose text, without its trailing digits, is the "param" text.
  bool knowsParam(const Path& path) const override;
  // The column of the slider a known path numbers (held to the sliders);
  // "bounds" for any other path.
  Rect getParamBounds(const Path& path) const override;
  // Reads "num_sliders" (16 when absent) held to 1..16, and whether there is
  // a signal to show.
  void setupParams() override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  // Takes a batch of "seq_values" frames; allocates nothing.
  void processPublishedSignal(Value samples, Symbol signalName) override;
  // Counts the popup hold, follows the animation settings and sends the end
  // of a wheel gesture whose timer ran out.
  MessageList animate(int elapsedMs, DrawContext dc) override;
  void draw(DrawContext dc) override;

  // Slider i's parameter path, and its column in grid units (i not held).
  Path sliderParam(int i) const;
  Rect sliderBounds(int i) const;

  int numSliders{kMaxSliders};
  int dragIndex{-1};      // slider under the pointer at the last press or drag; -1 outside a drag
  float dragValue{0.0f};  // the pointer's value there
  int scrollIndex{0};     // slider changed by the latest wheel step
  Timer scrollTimer;      // ends a wheel gesture
  std::atomic<bool> scrollEnded{false};
  RandomScalarSource randomSource;  // of the fill "random"; never reseeded
  PopupTrigger popupTrigger;
  int popupIndex{-1};  // slider whose popup the current press may open; -1 for none
  // Per slider, normalized: the lowest, highest and newest value of the last
  // signal batch.
  std::array<float, kMaxSliders> signalMin{};
  std::array<float, kMaxSliders> signalMax{};
  std::array<float, kMaxSliders> signalLast{};
  bool hasSignal{false};
  bool showSignalValue{true};  // the view's "anim_lfos"
  bool showSignalRange{true};  // the view's "anim_signals"

 private:
  // The slider paths, made again only when "param" changes, so that events,
  // signals and drawing register no symbols.
  void refreshPaths_() const;
  const Path& path_(int i) const;
  // Slider i's projection node in the store, kept once found (a store never
  // removes nodes), so that a signal looks nothing up; null while missing.
  const Tree<ParameterProjection>* projection_(int i) const;
  float storedValue_(int i) const;
  TextFragment popupName_() const;
  void send_(MessageList& replies, int i, float value, std::uint32_t flags) const;
  void closeGesture_(MessageList& replies, int i);
  void fill_(Symbol operation, MessageList* replies);

  void press_(MessageList& replies, const GUIEvent& event, int k, float v, Vec2 pixels);
  void drag_(MessageList& replies, int k, float v, Vec2 pixels);
  void release_(MessageList& replies, const GUIEvent& event, int k);
  void wheel_(MessageList& replies, const GUIEvent& event, const DrawContext& dc, int k);

  mutable std::array<Path, kMaxSliders> paths_;
  mutable std::array<const Tree<ParameterProjection>*, kMaxSliders> projections_{};
  mutable Value pathsParam_;
  mutable bool pathsMade_{false};
};
}  // namespace bl
