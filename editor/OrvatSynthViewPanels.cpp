// The ten module panels of the editor. Each builder places its widgets at
// offsets from the module rectangle it is given (grid units); labels, lines,
// separators and icons go to the background collection under generated
// names, so the order of the calls below fixes those names.
//
// Geometry that bends lines (the oscillator's, the filter's join) is worked
// in single precision in the order written, so positions match to the bit.

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "BLDial.h"
#include "BLLine.h"
#include "BLSVGButton.h"
#include "BLTextLabel.h"
#include "BLToggleButton.h"
#include "BLVoiceMeter.h"
#include "EnvelopeDisplay.h"
#include "KTItemChooser.h"
#include "KTSVGImage.h"
#include "LinearSlider.h"
#include "MultiButton.h"
#include "MultiSlider.h"
#include "OrvatPatchBay.h"
#include "OrvatSynthView.h"
#include "OutputPan.h"
#include "OutputScope.h"
#include "StepDisplay.h"

namespace orvat
{
namespace
{
using bl::Path;
using bl::Rect;
using bl::TextFragment;
using bl::Value;
using bl::Vec2;

// The cosine and sine of 45°, used to step along diagonal lines and to find the diagonal points of
// a circle.
constexpr float kSqrtHalf = 0.7071068f;
// A jack or amount dial on a module edge reaches this far from its centre.
constexpr float kJackHalf = 0.27f * 0.5f;  // half of moduleOutputRect

// The order x, y, width, height is that of the "bounds" property; the root collection's widgets
// and the background images and labels made here are placed with it.
Value rectValue(const Rect& r)
{
  return Value({r.x(), r.y(), r.width(), r.height()});
}

// Turns a centre into the corner form that Rect takes: centre (1, 1) with size 0.5 by 0.2 gives
// corner (0.75, 0.9). The panels think in centres, so most controls pass through here.
Rect centeredBox(Vec2 center, float width, float height)
{
  return Rect(center.x() - width * 0.5f, center.y() - height * 0.5f, width, height);
}

// 0, 1, … count − 1 as floats: detents at whole steps.
Value wholeSteps(int count)
{
  std::vector<float> steps;
  for (int i = 0; i < count; ++i) steps.push_back(static_cast<float>(i));
  return Value(steps);
}

// A colour and its indicator colour, theme keys.
struct Colors
{
  Value color;
  Value indicator;
};
}  // namespace

// ------------------------------------------------------------ shared pieces

bl::Widget& OrvatSynthView::panelWidget_(const char* name) const
{
  // For widgets a builder has just added. The lookup is dereferenced without a test, so the widget
  // must already be in the collection; setWidgetProperty_ is the one to use where it may be
  // missing.
  return *getWidgets().find(bl::runtimePath(name));
}

// Must follow the call that adds the widget: an unknown name is passed over in silence, so a
// property set too early or under a misspelt name is simply lost. The method is const because it
// changes the widget, not the view.
void OrvatSynthView::setWidgetProperty_(const char* name, const char* key, const Value& value) const
{
  if (const auto& w = getWidgets().find(bl::runtimePath(name))) w->properties[bl::runtimePath(key)] = value;
}

void OrvatSynthView::addModuleMenuButton_(const char* name, Vec2 center, const char* popup)
{
  getWidgets().add_unique<bl::SVGButton>(
      Path(name), {{"tint", "module_menu_color"},
                   {"tint_replaces_opacity", Value(1)},
                   {"bounds", rectValue(centeredBox(center, moreButtonRect.width(), moreButtonRect.height()))},
                   {"image", "ellipsis_small"},
                   {"popup", popup},
                   {"float_side", "center"}});
}

// The bounds come from toggleButtonRect and the drawn size from toggleButtonSize, so the area of
// the widget and the size of its button can be tuned apart.
void OrvatSynthView::addToggle_(const char* name, const char* param, Vec2 center, const Value& color,
                                const Value& indicator)
{
  getWidgets().add_unique<bl::ToggleButton>(
      Path(name), {{"bounds", rectValue(centeredBox(center, toggleButtonRect.width(), toggleButtonRect.height()))},
                   {"size", toggleButtonSize},
                   {"color", color},
                   {"indicator", indicator},
                   {"param", param}});
}

// itemWidth is the width of a menu item, not of the chooser. Callers that size the chooser from
// its items widen the bounds by menuMargin on both sides, as in 0.675 + 2 * menuMargin.
void OrvatSynthView::addChooser_(const char* name, const char* param, const Rect& bounds, float itemWidth,
                                 float textSize)
{
  getWidgets().add_unique<bl::ItemChooser>(Path(name), {{"bounds", rectValue(bounds)},
                                                        {"item_width", itemWidth},
                                                        {"item_height", menuItemHeight},
                                                        {"param", param},
                                                        {"font", "brenlowsans"},
                                                        {"text_size", textSize}});
}

// -------------------------------------------------------------------- INPUT

void OrvatSynthView::makeInputWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y(), w = r.width(), h = r.height();
  const Colors c{"input_color", "input_indicator_color"};
  const bl::Collection& widgets = getWidgets();

  // The button's centre is put at half the height of the section label, so the two share one line,
  // 0.125 in from the right edge.
  addModuleMenuButton_("input-more", Vec2(x + w - 0.125f, y + sectionLabelInset + sectionLabelHeight * 0.5f),
                       "input_popup");
  // Built directly, since it needs properties addChooser_ does not set. The "editor_message" is
  // the link to the hub: it runs prepareMTSPopup_, which swaps the scale tree for a note while
  // MTS-ESP is on.
  widgets.add_unique<bl::ItemChooser>(
      Path("input-scale"),
      {{"bounds", rectValue(centeredBox(Vec2(x + 0.5f, y + 0.46f), 0.8125f + 2 * menuMargin, menuRect.height()))},
       {"item_width", 0.8125f},
       {"item_height", menuItemHeight},
       {"param", "scale_file"},
       {"collection", "scales"},
       {"font", "brenlowsans"},
       {"text_size", menuTextSize},
       {"popup", "scales_tree_popup"},
       {"popup_size", Value({0.0f, 0.0f, 3.0f, 5.0f})},
       {"editor_message", "do/scale_popup"},
       {"float_side", "center"},
       {"short_names_only", Value(1)}});
  // A display set just above the voices chooser for the same parameter. With "trigger_popup" at 0
  // it opens no popup of its own; the chooser does that.
  widgets.add_unique<bl::VoiceMeter>(Path("input-voicemeter"),
                                     {{"param", "input/voices"},
                                      {"bounds", rectValue(Rect(x + 0.125f, y + 0.6875f, 0.75f, 0.125f))},
                                      {"signal_name", "input_envs"},
                                      {"signal_channels", Value(8)},
                                      {"color", c.color},
                                      {"indicator", c.indicator},
                                      {"trigger_popup", Value(0)}});
  // The controls stand in two columns, 0.25 and 0.75, on rows 0.425 apart: 1.125, 1.55 and 1.975.
  // Each label is placed 0.25 above its control, so a row is moved by changing both numbers.
  addChooser_("input-voices", "input/voices",
              centeredBox(Vec2(x + 0.25f, y + 1.125f), menuRect.width(), menuRect.height()), 0.3125f, menuTextSize);
  addControlLabel("voices", Vec2(x + 0.25f, y + 0.875f));
  addXSmallDial("input-glide", "input/glide", Vec2(x + 0.75f, y + 1.125f), c.color, c.indicator, 0);
  setWidgetProperty_("input-glide", "precision", Value(1));
  addControlLabel("glide", Vec2(x + 0.75f, y + 0.875f));
  addXSmallDial("input-drift", "input/drift", Vec2(x + 0.25f, y + 1.55f), c.color, c.indicator, 0);
  addControlLabel("drift", Vec2(x + 0.25f, y + 1.3f));
  addToggle_("input-unison", "input/unison", Vec2(x + 0.75f, y + 1.55f), c.color, c.indicator);
  addControlLabel("unison", Vec2(x + 0.75f, y + 1.3f));
  addXSmallDial("input-bend", "input/bend", Vec2(x + 0.25f, y + 1.975f), c.color, c.indicator, 0);
  setWidgetProperty_("input-bend", "precision", Value(0));
  addControlLabel("bend", Vec2(x + 0.25f, y + 1.725f));
  addXSmallDial("mod-cc", "input/mod", Vec2(x + 0.75f, y + 1.975f), c.color, c.indicator, 0);
  setWidgetProperty_("mod-cc", "precision", Value(0));
  addControlLabel("mod #", Vec2(x + 0.75f, y + 1.725f));

  // The seven jacks along the bottom edge, their labels alternating between
  // two rows; each label's separator runs down to the edge.
  const char* labels[] = {"cv", "gate", "vox", "after", "dx", "dy", "mod"};
  // Labels, jack names and sources are parallel lists: entry k - 1 of each belongs to the jack at
  // 0.125 * k. A jack added or moved must be changed in all three, and in the loops' bound of 7.
  const char* jacks[] = {"inp-pitch", "inp-vel", "inp-vox", "inp-after", "inp-dx", "inp-dy", "inp-mod"};
  const PatchSource sources[] = {kPitchSource, kGateSource, kVoiceIndexSource, kPressureSource,
                                 kXSource,     kYSource,    kModSource};
  // Odd jacks get the lower row at 2.25 and even ones the upper at 2.125. Neighbours are only
  // 0.125 apart, too close for their words to stand side by side on one row.
  const auto labelY = [y](int k) { return k % 2 ? y + 2.25f : y + 2.125f; };
  // Labels, separators and jacks are made in separate loops on purpose of order: labels and
  // separators draw their names from the same sequence, so merging the loops would give them
  // different names.
  for (int k = 1; k <= 7; ++k) addSmallLabel(labels[k - 1], Vec2(x + 0.125f * k, labelY(k)));
  for (int k = 1; k <= 7; ++k) addSeparatorLight(Vec2(x + 0.125f * k, labelY(k) + 0.1f), Vec2(x + 0.125f * k, y + h));
  for (int k = 1; k <= 7; ++k)
    addPatcherInput(jacks[k - 1], editorJack(sources[k - 1]), Vec2(0.125f * k, 2.5f), Vec2(x, y), c.color, c.indicator);
}

// ---------------------------------------------------------------- SEQUENCER

void OrvatSynthView::makeSeqWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y(), w = r.width();
  const float cx = x + w / 2;
  const Colors value{"seq_value_color", "seq_value_indicator_color"};
  const Colors pulse{"seq_pulse_color", "seq_pulse_indicator_color"};
  const bl::Collection& widgets = getWidgets();

  addModuleMenuButton_("seq-more", Vec2(x + w - 0.125f, y + sectionLabelInset + sectionLabelHeight * 0.5f),
                       "seq_popup");
  addSmallLabel("trig", Vec2(x + 0.25f, y + 2.25f));
  addPatcherTrigOutput(kSeqTriggerDest, Vec2(x + 0.25f, y + 2.5f), pulse.color);

  // The three 16-step rows share x + 0.5 and width 2. The sliders end 0.15
  // above the buttons; the step lights sit in that gap, 1/32 clear of both.
  const float buttonsTop = y + displayBottom - seqDisplayGap;
  const float slidersBottom = buttonsTop - 0.15f;
  const Rect sliders(x + 0.5f, y + displayTop, 2, slidersBottom - (y + displayTop));
  // "float_side" depends on where the module stands: if the middle of the sliders is at or below
  // 3.5, half the editor's height of 7, the popup opens above them, otherwise below, where there
  // is more room.
  widgets.add_unique<bl::MultiSlider>(
      Path("seq-values"), {{"bounds", rectValue(sliders)},
                           {"param", "seq/value"},
                           {"num_sliders", Value(16)},
                           {"color", value.color},
                           {"indicator", value.indicator},
                           {"signal_name", "seq_values"},
                           {"trigger_popup", Value(1)},
                           {"float_side", sliders.y() + sliders.height() * 0.5f >= 3.5f ? "top" : "bottom"}});
  // The sum that keeps the lights centred in the gap is 0.03125 + 0.0875 + 0.03125 = 0.15.
  // Changing the gap or the height of the lights means changing the offset too.
  widgets.add_unique<bl::StepDisplay>(Path("seq-step-display"),
                                      {{"bounds", rectValue(Rect(x + 0.5f, slidersBottom + 0.03125f, 2, 0.0875f))},
                                       {"num_steps", Value(16)},
                                       {"signal_name", "seq_step"},
                                       {"color", pulse.color},
                                       {"indicator", pulse.indicator}});
  // One row of buttons edits three parameters: the pulse itself, its accent and its tie. It must
  // have as many steps as the sliders and lights above for the columns to line up.
  widgets.add_unique<bl::MultiButton>(Path("seq-pulses"),
                                      {{"bounds", rectValue(Rect(x + 0.5f, buttonsTop, 2, seqDisplayGap))},
                                       {"param", "seq/pulse"},
                                       {"accent_param", "seq/pulse_accent"},
                                       {"tie_param", "seq/pulse_tie"},
                                       {"num_buttons", Value(16)},
                                       {"color", pulse.color},
                                       {"indicator", pulse.indicator},
                                       {"accent", "seq_accent_color"}});

  addToggle_("seq-host", "seq/host", Vec2(x + 0.25f, y + 0.75f), pulse.color, pulse.indicator);
  addControlLabel("sync", Vec2(x + 0.25f, y + 0.5f));
  addToggle_("seq-loop", "seq/loop", Vec2(x + 0.25f, y + seqRow3Y), pulse.color, pulse.indicator);
  addControlLabel("loop", Vec2(x + 0.25f, y + 0.95f));
  // As high as twice the distance from just under its label to its centre.
  const float trigHeight = 2 * (seqRow1Y - (seqRow2Y + labelClearance));
  // The items are 0.32 wide, and the text is that of the control labels, smaller than menuTextSize
  // in the other choosers' calls would suggest nothing about.
  addChooser_("seq-trig", "seq/trig", centeredBox(Vec2(x + 0.25f, y + seqRow1Y), 0.32f + 2 * menuMargin, trigHeight),
              0.32f, controlLabelTextSize);
  addControlLabel("trig", Vec2(x + 0.25f, y + seqRow2Y));

  addXSmallDial("seq-range", "seq/range", Vec2(x + 2.75f, y + 0.75f), value.color, value.indicator, 0);
  setWidgetProperty_("seq-range", "bipolar", Value(1));
  setWidgetProperty_("seq-range", "precision", Value(0));
  addControlLabel("range", Vec2(x + 2.75f, y + 0.5f));
  addControlLabel("quant", Vec2(x + 2.75f, y + 0.95f));
  addToggle_("seq-quant", "seq/quantize", Vec2(x + 2.75f, y + seqRow3Y), value.color, value.indicator);

  // The clock dial: rate and ratio share one place; setSeqClockDial shows
  // one pair.
  addControlLabel("rate", Vec2(x + 0.625f, y + 1.75f), "seq-rate-label");
  addLargeDial("seq-rate", "seq/rate", Vec2(x + 0.625f, y + 2.125f), pulse.color, pulse.indicator, 0);
  setWidgetProperty_("seq-rate", "signal_name", Value("seq/rate/meter"));
  setWidgetProperty_("seq-rate", "precision", Value(3));
  // The label has a fixed name instead of a generated one, because setSeqClockDial must find it
  // again. It starts hidden, and so does its dial, which matches host sync being off.
  addControlLabel("ratio", Vec2(x + 0.625f, y + 1.75f), "seq-ratio-label")->properties[Path("visible")] = Value(0);
  addLargeDial("seq-ratio", "seq/ratio", Vec2(x + 0.625f, y + 2.125f), pulse.color, pulse.indicator, 0);
  setWidgetProperty_("seq-ratio", "signal_name", Value("seq/ratio/meter"));
  setWidgetProperty_("seq-ratio", "precision", Value(3));
  // Whole ratios from 1 to 8, and below 1 the fractions 1/8, 1/4, 1/3 and 1/2.
  setWidgetProperty_("seq-ratio", "detents",
                     Value({0.125f, 0.25f, 1.0f / 3.0f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}));
  setWidgetProperty_("seq-ratio", "visible", Value(0));

  // Two staggered rows of small dials around the centre line, each under
  // its label; the lower row's labels are set closer.
  const float upperLabel = y + seqRow2Y, upper = y + 1.75f - 0.08f;
  // The lower dials sit 0.25 under their labels at 1.875, directly over the outputs at 2.5; the
  // upper ones are at 1.67.
  const float lowerLabel = y + 1.875f, lower = y + 2.125f;
  // Dials are 0.25 apart and alternate between the rows, so two in the same row have 0.5 between
  // them. The table's order is also the order in which labels are made, and so settles their
  // names; new dials belong where that does no harm.
  const struct
  {
    const char* label;
    float labelX;  // from cx
    const char* name;
    const char* param;
    float dialX;  // from cx
    bool upperRow;
    // Chooses the value colours over the pulse colours. It does not affect the place of the dial.
    bool valueSide;
    int detents;    // whole steps 0 … detents − 1; 0: none
    int precision;  // −1: the dial's default
    bool meter;
  } dials[] = {
      {"steps", -0.5f, "seq-steps", "seq/steps", -0.5f, true, false, 0, 0, true},
      {"offset", -0.25f, "seq-offset", "seq/offset", -0.25f, false, false, 16, -1, true},
      {"gate %", 0, "seq-pulse-width", "seq/pw", 0, true, false, 0, 0, false},
      {"gate del.", 0.27f, "seq-pulse-delay", "seq/pulse_delay", 0.25f, false, false, 9, 1, false},
      {"glide", 0.5f, "seq-pulse-glide", "seq/glide", 0.5f, true, true, 0, 1, false},
      {"val del.", 0.75f, "seq-value-delay", "seq/value_delay", 0.75f, false, true, 9, 1, false},
      {"accent", 1, "seq-accent", "seq/accent", 1, true, false, 0, 1, false},
  };
  for (const auto& d : dials)
  {
    const std::unique_ptr<bl::Widget>& label =
        addControlLabel(d.label, Vec2(cx + d.labelX, d.upperRow ? upperLabel : lowerLabel));
    // The lower labels sit between the upper dials, so their letters are drawn closer together to
    // fit.
    if (!d.upperRow) label->properties[Path("text_spacing")] = Value(-0.07f);
    const Colors& side = d.valueSide ? value : pulse;
    addSmallDial(d.name, d.param, Vec2(cx + d.dialX, d.upperRow ? upper : lower), side.color, side.indicator, 0);
    if (d.meter) setWidgetProperty_(d.name, "signal_name", Value(TextFragment(TextFragment(d.param), "/meter")));
    // A count of 16 gives steps 0 to 15 for the offset, and 9 gives 0 to 8 for the two delays.
    if (d.detents > 0) setWidgetProperty_(d.name, "detents", wholeSteps(d.detents));
    if (d.precision >= 0) setWidgetProperty_(d.name, "precision", Value(d.precision));
  }

  // Guide lines: from under the gate % and glide dials down towards the
  // outputs beneath them, and from the steps input up to its dial.
  const float underDial = upper + smallDialDrop + smallDialSize;
  // Where the downward guide lines end: short of the outputs at 2.5 by the strip's inset and a
  // gap, so that the arrowheads stay clear.
  const float aboveOutputs = y + 2.5f - stripLineGap - stripLineInset;
  // The last argument asks for an arrowhead at the final point, so the order of the points decides
  // which way a line points.
  addLineLight({Vec2(cx, underDial), Vec2(cx, aboveOutputs)}, true);
  addLineLight({Vec2(cx + 0.5f, underDial), Vec2(cx + 0.5f, aboveOutputs)}, true);
  // Runs the other way from the two before it: it starts at the upper edge of the steps input and
  // ends under the steps dial.
  addLineLight({Vec2(cx - 0.5f, y + 2.5f - kJackHalf), Vec2(cx - 0.5f, underDial)}, true);

  addPatcherDialOutput(kSeqRateDest, Vec2(x + 0.625f, y + 2.5f), pulse.color, pulse.indicator);
  addPatcherDialOutput(kSeqStepsDest, Vec2(cx - 0.5f, y + 2.5f), pulse.color, pulse.indicator);
  addPatcherDialOutput(kSeqOffsetDest, Vec2(cx - 0.25f, y + 2.5f), pulse.color, pulse.indicator);
  // Left to right: pulse 1, pulse 2, value 1, value 2, then the accent.
  const Vec2 origin(x, y);
  addPatcherInput("seq-pulse-out-1", editorJack(kSeqPulse1Source), origin, Vec2(w / 2, 2.5f), pulse.color,
                  pulse.indicator);
  addPatcherInput("seq-pulse-out-2", editorJack(kSeqPulse2Source), origin, Vec2(w / 2 + 0.25f, 2.5f), pulse.color,
                  pulse.indicator);
  // Value 2 is added before value 1 although it stands to its right. The offset decides the place,
  // not the order of the calls.
  addPatcherInput("seq-val-out-2", editorJack(kSeqValue2Source), origin, Vec2(w / 2 + 0.75f, 2.5f), value.color,
                  value.indicator);
  addPatcherInput("seq-val-out-1", editorJack(kSeqValue1Source), origin, Vec2(w / 2 + 0.5f, 2.5f), value.color,
                  value.indicator);
  addPatcherInput("seq-pulse-out-acc", editorJack(kSeqAccentSource), origin, Vec2(2.75f, 2.5f), pulse.color,
                  pulse.indicator);
  addSmallLabel("acc", Vec2(x + 2.75f, y + 2.25f));
}

// Rate and ratio lie on top of each other, so the change must reach both dials and both labels
// together. The hub calls this when "seq/host" changes, before the message goes on to the widgets.
void OrvatSynthView::setSeqClockDial(bool hostSync)
{
  // Without the rate dial the sequencer panel has not been built, and there is nothing to switch.
  bl::Widget* rate = getWidgets().find(Path("seq-rate")).get();
  if (!rate) return;
  // Despite their names, off is the value for the rate pair and on that for the ratio pair. With
  // host sync they are 0 and 1, so the ratio shows; without it 1 and 0, so the rate shows.
  const Value off(hostSync ? 0 : 1), on(hostSync ? 1 : 0);
  const Path visible("visible"), trigger("trigger_popup");
  const bl::Collection& background = getRootView().getBackgroundWidgets();
  rate->properties[visible] = off;
  // Visibility and "trigger_popup" change together, so the hidden dial does not open a popup at
  // the place it shares with the shown one.
  rate->properties[trigger] = off;
  if (const auto& label = background.find(Path("seq-rate-label"))) label->properties[visible] = off;
  if (const auto& ratio = getWidgets().find(Path("seq-ratio")))
  {
    ratio->properties[visible] = on;
    ratio->properties[trigger] = on;
  }
  if (const auto& label = background.find(Path("seq-ratio-label"))) label->properties[visible] = on;
  // The properties were written directly, so a redraw has to be asked for here.
  getRootView().setDirty(true);
}

// ---------------------------------------------------------------------- LFO

void OrvatSynthView::makeLfoWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y();
  const Colors c{"lfo_color", "lfo_indicator_color"};
  const float mid = x + 0.5f;

  // The chooser's centre is moved by menuOffset, as in the gate panel, where the same distance is
  // counted from the bottom edge.
  addChooser_("lfo-shape", "lfo/shape",
              centeredBox(Vec2(mid, y + 0.5f - menuOffset.y()), 0.675f + 2 * menuMargin, 0.25f), 0.675f, menuTextSize);
  addControlLabel("noise", Vec2(mid, y + 0.6475f));
  // The three dials have their labels 0.3125 above them, more than the 0.25 used over small dials,
  // as medium dials are larger.
  addMediumDial("lfo-noise", "lfo/noise", Vec2(mid, y + 0.96f), c.color, c.indicator, 0);
  addControlLabel("level", Vec2(mid, y + 1.25f));
  addMediumDial("lfo-level", "lfo/level", Vec2(mid, y + 1.5625f), c.color, c.indicator, 0);
  addControlLabel("freq", Vec2(mid, y + 1.8125f));
  addMediumDial("lfo-freq", "lfo/freq", Vec2(mid, y + 2.125f), c.color, c.indicator, 0);
  setWidgetProperty_("lfo-freq", "signal_name", Value("lfo/freq/meter"));
  setWidgetProperty_("lfo-freq", "precision", Value(3));
  // Wider, same centre and height: room for the frequency's digits.
  bl::Widget& freq = panelWidget_("lfo-freq");
  const Rect narrow = freq.getBounds();
  // Centre and height are read back from the dial just made, so this stays right if addMediumDial
  // changes how it places its bounds.
  freq.setBounds(centeredBox(narrow.center(), 0.75f, narrow.height()));

  // From the level input up, then at 45° towards a point a quarter of the
  // level dial's height above its drawn centre.
  const float levelHeight = panelWidget_("lfo-level").getBounds().height();
  // The mediumDialCenterAdjust is added because the dial is drawn off the point it is placed at;
  // without it the line would aim at the wrong height.
  const Vec2 aim(mid, y + 1.5625f + mediumDialCenterAdjust.y() - levelHeight / 4);
  const Vec2 p1(x + 0.1875f, y + 2.5f - kJackHalf);
  // The bend lies as far below the aim as it lies to its left: 0.5 - 0.1875 = 0.3125. Equal
  // distances across and down make the slope exactly 45°.
  const Vec2 p2(p1.x(), aim.y() + (mid - p1.x()));
  // The line stops after levelLineOffset, to the right and upwards alike, so it keeps the 45°
  // direction while ending on the way to the aim.
  const Vec2 p3(p2.x() + levelLineOffset, p2.y() - levelLineOffset);
  addLineLight({p1, p2, p3}, true);

  addPatcherDialOutput(kLFOLevelDest, Vec2(x + 0.1875f, y + 2.5f), c.color, c.indicator);
  addPatcherDialOutput(kLFOFreqDest, Vec2(mid, y + 2.5f), c.color, c.indicator);
  addPatcherInput("lfo-out-1", editorJack(kLFO1Source), Vec2(x, y), Vec2(0.75f, 2.5f), c.color, c.indicator);
  addPatcherInput("lfo-out-2", editorJack(kLFO2Source), Vec2(x, y), Vec2(0.875f, 2.5f), c.color, c.indicator);
}

// ---------------------------------------------------------------- ENVELOPES

void OrvatSynthView::makeEnv1Widgets(const Rect& r)
{
  makeEnvelopeWidgets_(r, 1);
}

void OrvatSynthView::makeEnv2Widgets(const Rect& r)
{
  makeEnvelopeWidgets_(r, 2);
}

// Builds either envelope. The number picks the prefix for names, parameters and colours, and the
// jack and destination tables; the second envelope has one more toggle. A value other than 1
// counts as the second.
void OrvatSynthView::makeEnvelopeWidgets_(const Rect& r, int which)
{
  const float x = r.x(), y = r.y();
  const std::string m = which == 1 ? "env1" : "env2";
  const Colors c{Value((m + "_color").c_str()), Value((m + "_indicator_color").c_str())};
  // Joins the prefix and a word: "-attack" gives the widget name "env1-attack" and "/attack" the
  // parameter "env1/attack". The result is a temporary string, so its c_str() holds only to the
  // end of the statement that uses it.
  const auto named = [&m](const char* word) { return m + word; };

  // Stage i: delay, repeat, attack, decay, sustain, release, level; even
  // stages in the lower row, odd ones in the upper.
  const char* stages[] = {"delay", "repeat", "attack", "decay", "sustain", "release", "level"};
  // Stage 0 stands at 0.375 and stage 6 at 0.375 + 6 * 0.25 = 1.875.
  const auto column = [x](int i) { return x + 0.375f + 0.25f * static_cast<float>(i); };
  // Odd stages sit at 1.67 and even ones at 2.125. The arrows are drawn from this same function,
  // so they follow when a row is moved.
  const auto dialPoint = [&](int i) { return Vec2(column(i), i % 2 ? y + 1.75f - 0.08f : y + 2.125f); };
  const auto outputPoint = [&](int i) { return Vec2(column(i), y + 2.5f); };

  getWidgets().add_unique<bl::EnvelopeDisplay>(
      bl::runtimePath(named("-display").c_str()),
      {{"bounds", rectValue(Rect(x + 0.25f, y + displayTop, 2, displayBottom + envDisplayExtra - displayTop))},
       {"param", Value(m.c_str())},
       {"color", "mark"}});
  for (int i = 0; i < 7; ++i)
  {
    const std::string name = named("-") + stages[i];
    const std::string param = named("/") + stages[i];
    // The label heights, 1.42 and 1.875, are 0.25 above the dials of the two rows and have to move
    // along with dialPoint.
    addControlLabel(stages[i], Vec2(column(i), i % 2 ? y + 1.5f - 0.08f : y + 1.875f));
    addSmallDial(name.c_str(), param.c_str(), dialPoint(i), c.color, c.indicator, 0);
    // Times get three decimals and a little more room on the right.
    if (i == 2 || i == 3 || i == 5)
    {
      setWidgetProperty_(name.c_str(), "precision", Value(3));
      // Needs the dial to exist already, since panelWidget_ does not test for it.
      growRightEdge(panelWidget_(name.c_str()));
    }
  }
  // Only the second envelope can be scaled by the first, so the upper place of the right-hand
  // column stays empty in the first one's panel.
  if (which == 2)
  {
    addControlLabel("x env1", Vec2(x + 2.25f, y + 1.42f));
    addToggle_("env2-xenv1", "env2/xenv1", Vec2(x + 2.25f, y + 1.75f - 0.08f + 0.04f), c.color, c.indicator);
  }
  addControlLabel("x vel", Vec2(x + 2.25f, y + 1.875f));
  addToggle_(named("-xvel").c_str(), named("/xvel").c_str(), Vec2(x + 2.25f, y + 2.125f + 0.04f), c.color, c.indicator);
  addSmallLabel("trig", Vec2(x + 0.125f, y + 2.25f));
  const EnvJacks& jacks = which == 1 ? kEnv1Jacks : kEnv2Jacks;
  addPatcherTrigOutput(jacks.triggerDest, Vec2(x + 0.125f, y + 2.5f), c.color);
  // The stages' cords in the order of the stages above.
  const auto& stageDestinations = which == 1 ? kEnv1PatcherDests : kEnv2PatcherDests;
  // Destination i is placed under dial i, so both tables must keep the order delay, repeat,
  // attack, decay, sustain, release, level; otherwise a cord would drive a stage other than the
  // one drawn above it.
  for (int i = 0; i < 7; ++i)
    addPatcherDialOutput(stageDestinations[static_cast<std::size_t>(i)], outputPoint(i), c.color, c.indicator);
  addPatcherInput(named("-out").c_str(), editorJack(which == 1 ? kEnv1Source : kEnv2Source), Vec2(2.25f, 2.5f),
                  Vec2(x, y), c.color, c.indicator);
  // The two functions refer to locals of this method, which is fine because the arrows are drawn
  // before it returns.
  addEnvTopRowArrows(dialPoint, outputPoint);
}

// Joins outputs to the upper-row dials, stages 1, 3 and 5. The lower-row dials stand directly
// above their outputs and get no line.
void OrvatSynthView::addEnvTopRowArrows(const std::function<Vec2(int)>& dialPoint,
                                        const std::function<Vec2(int)>& outputPoint)
{
  const float belowDial = smallDialDrop + smallDialSize + smallDialMargin;
  // From the upper edge of the output, kJackHalf above its centre, straight up to just below the
  // dial.
  const auto straight = [&](int stage) {
    const Vec2 a = outputPoint(stage);
    const Vec2 d = dialPoint(stage);
    addLineLight({Vec2(a.x(), a.y() - kJackHalf), Vec2(a.x(), d.y() + belowDial)}, true);
  };
  straight(1);
  // The decay line breaks where it passes between the lower-row dials.
  const Vec2 a = outputPoint(3);
  const Vec2 d = dialPoint(3);
  const Vec2 e = dialPoint(2);
  // The upper end of the gap in the line, measured from the attack dial, which stands for the
  // whole lower row since its dials share one height.
  const float f = e.y() + smallDialDrop + smallDialSize * 0.75f * 0.125f - 0.03f;
  // The lower piece carries no arrowhead, so the two pieces read as one arrow. The gap between
  // them is dialTextSize * 0.25 + 0.06 high and so grows with the text size.
  addLineLight({Vec2(a.x(), a.y() - kJackHalf), Vec2(a.x(), f + (dialTextSize * 0.25f + 0.06f))}, false);
  addLineLight({Vec2(a.x(), f), Vec2(a.x(), d.y() + belowDial)}, true);
  straight(5);
}

// --------------------------------------------------------------------- GATE

void OrvatSynthView::makeGateWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y(), h = r.height();
  const Colors c{"gate_color", "gate_indicator_color"};
  const float mid = x + 0.5f;
  // Here y is the centre of the dial. The dials are 0.5625 apart, and their labels are placed
  // 0.3125 above them.
  const struct
  {
    const char* label;
    const char* name;
    const char* param;
    const char* meter;
    float y;
  } dials[] = {{"level", "gate-level", "gate/level", "gate/level/meter", 0.5625f},
               {"lopass Q", "gate-q", "gate/q", "gate/q/meter", 1.125f},
               {"decay", "gate-decay", "gate/decay", "gate/decay/meter", 1.6875f}};
  for (const auto& d : dials)
  {
    addControlLabel(d.label, Vec2(mid, y + d.y - 0.3125f));
    addMediumDial(d.name, d.param, Vec2(mid, y + d.y), c.color, c.indicator, 0);
    setWidgetProperty_(d.name, "signal_name", Value(d.meter));
  }
  // The box is 0.25 high and starts 0.125 above its centre, which lies 0.5 - menuOffset.y() from
  // the bottom edge. This mirrors the shape chooser at the top of the LFO panel.
  addChooser_("gate-mode", "gate/mode",
              Rect(mid - (0.675f + 2 * menuMargin) * 0.5f, y + (h - (0.5f - menuOffset.y())) - 0.125f,
                   0.675f + 2 * menuMargin, 0.25f),
              0.675f, menuTextSize);

  // From the Q input down its column, then at 45° towards a point under
  // the Q dial's drawn centre.
  const float levelHeight = panelWidget_("gate-level").getBounds().height();
  // A quarter of a dial height below the drawn centre of the Q dial. The height is taken from the
  // level dial, which stands in for it because both are medium dials.
  const Vec2 target(mid + mediumDialCenterAdjust.x(), y + 1.125f + 0.25f * levelHeight + mediumDialCenterAdjust.y());
  const float column = x + 0.8125f;
  const Vec2 p1(column, y + kJackHalf);
  // The difference target.x() - column is -0.3125 plus the dial's adjustment, so the bend lies
  // above the target by as much as it lies to its right, which gives 45°.
  const Vec2 p2(column, target.y() + (target.x() - column));
  // Moves levelLineOffset to the left and as far down, so the slanted part is short but keeps its
  // direction.
  const Vec2 p3(column - levelLineOffset, p2.y() + levelLineOffset);
  addLineLight({p1, p2, p3}, true);

  addPatcherDialOutput(kGateLevelDest, Vec2(mid, y), c.color, c.indicator);
  // The "gate-level_p" widget must exist by now, so this follows the call that adds the level
  // input; set earlier, the property would be lost.
  setWidgetProperty_("gate-level_p", "bipolar", Value(0));
  addPatcherDialOutput(kGateQDest, Vec2(column, y), c.color, c.indicator);
}

// ------------------------------------------------------------------- FILTER

void OrvatSynthView::makeFilterWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y(), w = r.width(), h = r.height();
  const Colors c{"filter_color", "filter_indicator_color"};
  // Solved so that the rings of two dial sizes end at the same height: the ring of a large dial
  // placed at filterRowY and that of the extra-large cutoff dial. Each ring's bottom is its drawn
  // centre plus dialLineRadius times its size.
  const float cy = largeDialSize * dialLineRadius + (filterRowY + largeDialCenterAdjust.y()) -
                   xLargeDialCenterAdjust.y() - dialLineRadius * xLargeDialSize;
  // Half an output row below the middle of the module, the same height rule as for the
  // oscillator's modulator output and the delay's dry output.
  const Vec2 out(x + 1.5f, y + 0.5f * h + 0.5f * outputRowHeight);

  addControlLabel("mode", Vec2(x + 0.375f, y + 0.25f));
  addLargeDial("filter-mode", "filter/mix", Vec2(x + 0.375f, y + 0.625f), c.color, c.indicator, 0);
  setWidgetProperty_("filter-mode", "signal_name", Value("filter/mix/meter"));
  // Made with the large dial's bounds but drawn at the small dial's size, which leaves room round
  // it for the three mode names.
  setWidgetProperty_("filter-mode", "size", Value(smallDialSize));
  setWidgetProperty_("filter-mode", "draw_number", Value(0));
  setWidgetProperty_("filter-mode", "ticks", Value(3));
  // The names are set by hand round the dial's place at (0.375, 0.625): lower left, above and
  // right. They must be moved with it.
  addSmallLabel("LP", Vec2(x + 0.17f, y + 0.77f));
  addSmallLabel("HP", Vec2(x + 0.29f, y + 0.39f));
  addSmallLabel("BP", Vec2(x + 0.64f, y + 0.61f));
  addControlLabel("cutoff", Vec2(x + 0.75f, y + cy - 0.5f));
  addXLargeDial("filter-cutoff", "filter/cutoff", Vec2(x + 0.75f, y + cy), c.color, c.indicator, 0);
  setWidgetProperty_("filter-cutoff", "signal_name", Value("filter/cutoff/meter"));
  setWidgetProperty_("filter-cutoff", "precision", Value(0));
  addControlLabel("Q", Vec2(x + 1.125f, y + 0.25f));
  addLargeDial("filter-q", "filter/q", Vec2(x + 1.125f, y + 0.625f), c.color, c.indicator, 0);
  setWidgetProperty_("filter-q", "signal_name", Value("filter/q/meter"));
  addModuleSignalOutput("filter/out", out, c.color, c.indicator);
  // The output is added as "filter/out" but found as "filter-out", so the property has to use the
  // second form.
  setWidgetProperty_("filter-out", "signal_name", Value("filter/out/meter"));

  // The four inputs over the filter's middle are 0.25 apart, at -0.375, -0.125, 0.125 and 0.375
  // from it. The two cutoff inputs are the inner pair, which the V joins.
  const Vec2 c1(x + 0.5f * w - 0.125f, y);
  const Vec2 c2(x + 0.5f * w + 0.125f, y);
  addPatcherDialOutput(kFilterMixDest, Vec2(x + 0.5f * w - 0.375f, y), c.color, c.indicator);
  addPatcherDialOutput(kFilterCutoffDest, c1, c.color, c.indicator);
  addPatcherDialOutput(kFilterCutoff2Dest, c2, c.color, c.indicator);
  addPatcherDialOutput(kFilterQDest, Vec2(x + 0.5f * w + 0.375f, y), c.color, c.indicator);

  // A V joins the two cutoff inputs from 60° below each, then one arrow
  // leads down to the cutoff label.
  const Vec2 s1(c1.x() + kJackHalf * 0.5f, c1.y() + kJackHalf * 0.8660254f);
  const Vec2 s2(c2.x() - 0.5f * kJackHalf, s1.y());
  // The join lies half the distance between s1 and s2 across and equally far down, so both arms
  // slope at 45°. That distance is 0.25 - 0.135 = 0.115, which makes half 0.0575.
  const float half = (s2.x() - s1.x()) * 0.5f;
  const Vec2 join(s1.x() + half, s1.y() + half);
  // The V has no arrowhead; the single arrow after it starts at the join and carries the head for
  // both inputs.
  addLineLight({s1, join, s2}, false);
  addLineLight({join, Vec2(join.x(), y + (cy - 0.5f) + labelArrowAdjust - labelArrowGap)}, true);

  addPatcherDialOutput(kFilterOutDest, Vec2(x + 1.5f, y), c.color, c.indicator);
  // The heavy arrow from the output level input to the signal output.
  getRootView().getBackgroundWidgets().add_unique<bl::Line>(
      bl::runtimePath(widgetNames.nextName()),
      {{"stroke_width", separatorWidth},
       {"arrowhead_end", Value(1)},
       {"arrowhead_size", arrowheadSize},
       {"arrowhead_width", arrowheadWidth}},
      std::vector<Vec2>{Vec2(x + 1.5f, y + kJackHalf), Vec2(x + 1.5f, out.y() - kJackHalf)});
  addSeparator(out, Vec2(x + w, y + h));
}

// ------------------------------------------------------- COMPLEX OSCILLATOR

void OrvatSynthView::makeOscWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y(), h = r.height();
  const Colors mod{"osc_mod_color", "osc_mod_indicator_color"};
  const Colors car{"osc_carrier_color", "osc_carrier_indicator_color"};
  const bl::Collection& background = getRootView().getBackgroundWidgets();

  // The top row: modulator noise and offset, carrier timbre and shape.
  const struct
  {
    const char* label;
    const char* name;
    const char* param;
    // The offset from the module's left edge. It matches the x of the input for the same parameter
    // further down, so each input stands straight above its dial.
    float x;
    bool carrier;
    bool bipolar;
  } top[] = {{"noise", "osc-noise", "osc/noise", 0.375f, false, false},
             {"offset", "osc-offset", "osc/offset", 1.125f, false, true},
             {"timbre", "osc-timbre", "osc/timbre", 1.875f, true, false},
             {"shape", "osc-shape", "osc/waveshape", 2.625f, true, true}};
  for (const auto& d : top)
  {
    const Colors& side = d.carrier ? car : mod;
    addControlLabel(d.label, Vec2(x + d.x, y + 0.25f));
    addLargeDial(d.name, d.param, Vec2(x + d.x, y + 0.625f), side.color, side.indicator, 0);
    setWidgetProperty_(d.name, "signal_name", Value(TextFragment(TextFragment(d.param), "/meter")));
    if (d.bipolar) setWidgetProperty_(d.name, "bipolar", Value(1));
  }
  // The shape dial sweeps the upper half only; its lower half shows the
  // three wave shapes it moves between.
  setWidgetProperty_("osc-shape", "a0", Value(3.1415927f));
  setWidgetProperty_("osc-shape", "a1", Value(6.2831855f));
  // The number would lie in the lower half, where the wave icons are drawn.
  setWidgetProperty_("osc-shape", "draw_number", Value(0));
  const Vec2 shape(x + 2.625f, y + 0.625f);
  constexpr float kIcon = 0.1875f;
  const char* waves[] = {"square", "sine", "saw"};
  // k runs over -1, 0 and 1, so the icons lie side by side with the middle one centred under the
  // dial: their centres are -0.1875, 0 and 0.1875 from it. The image is waves[k + 1].
  for (int k = -1; k <= 1; ++k)
    background.add_unique<bl::SVGImage>(
        bl::runtimePath(widgetNames.nextName()),
        {{"bounds", rectValue(Rect(shape.x() + kIcon * static_cast<float>(k) - kIcon * 0.5f,
                                   shape.y() + largeDialCenterAdjust.y(), kIcon, kIcon))},
         {"image_name", waves[k + 1]},
         {"tint", "ink"}});
  // These marks stand under the two pitch inputs at 2.125 and 2.375 and have to keep the same x.
  addSmallLabel("exp", Vec2(x + 2.125f, y + 0.1175f));
  addSmallLabel("lin", Vec2(x + 2.375f, y + 0.1175f));

  addControlLabel("ratio", Vec2(x + 0.6875f, y + 1));
  // oscLines has this dial's place, and that of the pitch dial, written in as numbers: x 0.6875
  // and 2.3125, and 1.54 for the height 1.5 plus 0.04. Moving a dial means changing both places.
  addXLargeDial("osc-ratio", "osc/ratio", Vec2(x + 0.6875f, y + 1.5f), mod.color, mod.indicator, 0);
  setWidgetProperty_("osc-ratio", "signal_name", Value("osc/ratio/meter"));
  setWidgetProperty_("osc-ratio", "precision", Value(3));
  // Three steps below 1, then the whole ratios from 1 to 16, 19 detents in all.
  std::vector<float> ratios{0.0f, 0.25f, 0.5f};
  for (int i = 1; i <= 16; ++i) ratios.push_back(static_cast<float>(i));
  setWidgetProperty_("osc-ratio", "detents", Value(ratios));
  addControlLabel("mod index", Vec2(x + 1.5f, y + 1.125f));
  addLargeDial("osc-index", "osc/index", Vec2(x + 1.5f, y + 1.5f), car.color, car.indicator, 0);
  setWidgetProperty_("osc-index", "signal_name", Value("osc/index/meter"));
  addControlLabel("pitch", Vec2(x + 2.3125f, y + 1));
  addXLargeDial("osc-pitch", "osc/pitch", Vec2(x + 2.3125f, y + 1.5f), car.color, car.indicator, 0);
  setWidgetProperty_("osc-pitch", "signal_name", Value("osc/pitch/meter"));
  // The note A in eight octaves: each detent doubles the one before, from 27.5 to 3520 Hz.
  setWidgetProperty_("osc-pitch", "detents", Value({27.5f, 55.0f, 110.0f, 220.0f, 440.0f, 880.0f, 1760.0f, 3520.0f}));
  addControlLabel("MODULATOR", Vec2(x + 0.6875f, y + 2));
  addControlLabel("CARRIER", Vec2(x + 2.3125f, y + 2));

  // The carrier output lies half an output row above the middle of the module and the modulator
  // output as far below it.
  const float carrierY = 0.5f * h - 0.5f * outputRowHeight;
  const float modulatorY = 0.5f * h + 0.5f * outputRowHeight;
  addModuleSignalOutput("osc/carrier_out", Vec2(x + 3, y + carrierY), car.color, car.indicator);
  addModuleSignalOutput("osc/mod_out", Vec2(x + 3, y + modulatorY), mod.color, mod.indicator);

  const struct
  {
    PatchDestination destination;
    float x;
  } inputs[] = {{kOscNoiseDest, 0.375f},    {kOscRatioDest, 0.75f},     {kOscOffsetDest, 1.125f},
                {kOscIndexDest, 1.5f},      {kOscTimbreDest, 1.875f},   {kOscPitchExpDest, 2.125f},
                {kOscPitchLinDest, 2.375f}, {kOscWaveshapeDest, 2.625f}};
  for (const auto& in : inputs) addPatcherDialOutput(in.destination, Vec2(x + in.x, y), car.color, car.indicator);
  // As with the gate level, this has to come after the loop that adds the inputs.
  setWidgetProperty_("osc-pitch_lin_p", "bipolar", Value(0));

  // The lines are worked out in the module's own coordinates and moved to its place only here, so
  // their shape does not depend on where the module stands.
  for (const std::vector<Vec2>& line : oscLines(h))
  {
    std::vector<Vec2> placed;
    for (const Vec2 p : line) placed.push_back(Vec2(x + p.x(), y + p.y()));
    addLineLight(placed, true);
  }
}

// Works out the seven arrows of the oscillator panel from its height alone, as lists of points
// from tail to head. The order of the list is the order of drawing, and with it of the generated
// names.
std::vector<std::vector<Vec2>> OrvatSynthView::oscLines(float h)
{
  const float yE = 1 - 0.0025f - 0.03125f;  // just above the second-row labels
  // The height of the bend. The line's end at yE is 0.96625, so the bend is at 0.77875, which
  // leaves 0.1875 for the slanted part.
  const float yB = yE - 0.125f - 0.0625f;
  // Down a column to the bend, then towards an aim point under the label,
  // ending on yE.
  const auto bentDown = [&](float top, float column, float aim) {
    // The share of the way from the bend to the aim point at which the line reaches yE. The aim
    // lies at 1 + labelClearance, under the label, so t is 0.1875 / (0.22125 + labelClearance) and
    // the line is cut off before it runs into the words.
    const float t = (yE - yB) / (1 + labelClearance - yB);
    return std::vector<Vec2>{Vec2(column, top), Vec2(column, yB), Vec2(column + (aim - column) * t, yE)};
  };
  // Comes to 0.25375: the marks' height, their offset, half their text size and a margin of 1/32.
  const float yS = 0.1175f + 0.06f + 0.5f * 0.09f + 0.03125f;  // under the "exp" and "lin" marks

  std::vector<std::vector<Vec2>> lines;
  // From the lower edge of the ratio input, 0.135 below its centre at 0.75, towards the ratio dial
  // at 0.6875.
  lines.push_back(bentDown(0.135f, 0.75f, 0.6875f));
  // The exp and lin arrows aim 1/32 to the left and right of the pitch dial's 2.3125, so their
  // heads stand side by side instead of meeting.
  lines.push_back(bentDown(yS, 2.21875f, 2.28125f));
  lines.push_back(bentDown(yS, 2.28125f, 2.34375f));
  // A level run from the ratio side to the pitch side, from 0.85875 to 2.14125, symmetrical about
  // the index dial at 1.5.
  lines.push_back({Vec2(0.8275f + 0.03125f, 1.06f), Vec2(2.1725f - 0.03125f, 1.06f)});
  // The index input stands straight above its dial, so this one needs no bend.
  lines.push_back({Vec2(1.5f, 0.135f), Vec2(1.5f, yE)});

  // From the pitch dial's ring, at 45°, to the lower left edge of the
  // carrier output: the nearer crossing of the ray with the ring.
  const float oC = 0.5f * h - 0.1875f;
  // The point on the output's edge at 45° to the lower left. The output's radius is 0.135, so it
  // lies 0.135 * kSqrtHalf left of the centre and as far below it.
  const Vec2 e(3 - 0.135f * kSqrtHalf, oC + 0.135f * kSqrtHalf);
  const float radius = dialLineRadius * xLargeDialSize + dialLineGap;
  // The drawn centre of the pitch dial, 0.04 below the point it is placed at.
  const Vec2 q(2.3125f, 1.5f + 0.04f);
  const float dx = e.x() - q.x(), dy = e.y() - q.y();
  // A point on the ray is e + u * (-kSqrtHalf, kSqrtHalf). Asking for its distance from q to be
  // radius gives u² + b * u + (dx² + dy² - radius²) = 0; the direction has length 1, so u² has no
  // factor.
  const float b = 2 * (-kSqrtHalf * dx + kSqrtHalf * dy);
  const float disc = b * b - 4 * (dx * dx + dy * dy - radius * radius);
  // The smaller root is the crossing met first from the output. If the ray missed the ring, disc
  // would be negative; held at 0, it gives the ray's closest point to the dial instead of a NaN.
  const float u = (-b - std::sqrt(std::max(disc, 0.0f))) / 2;
  // The crossing comes first and e last, so the arrow points from the dial to the output.
  lines.push_back({Vec2(e.x() + u * -kSqrtHalf, e.y() + u * kSqrtHalf), e});

  // From under the ratio dial along a run below both dials to the lower
  // left edge of the modulator output.
  const float ring = dialLineRadius * xLargeDialSize;
  const Vec2 ratio(0.6875f, 1.54f);
  // The level run lies 0.0625 above the midpoint between the bottom of the ratio dial's ring and
  // 1.9975, just above the label row at 2.
  const float yH = ((2 - 0.0025f) + (1.54f + ring)) * 0.5f - 0.0625f;
  // Starts from the lower right point of the ring at 45°, moved 0.375 to the left so that the line
  // comes out from under the dial.
  const Vec2 p1(ratio.x() + ring * kSqrtHalf - 0.375f, ratio.y() + ring * kSqrtHalf);
  // Goes across as far as it goes down, yH - p1.y(), so this part slopes at 45°.
  const Vec2 p2(p1.x() + (yH - p1.y()), yH);
  // The 0.1875 here and for the carrier stands for half of outputRowHeight, with which
  // makeOscWidgets places the outputs. The arrows reach them only while the two agree.
  const float oM = 0.5f * h + 0.1875f;
  const Vec2 end(3 - 0.135f * kSqrtHalf, oM + 0.135f * kSqrtHalf);
  // Set back from the end by as much as the run lies below it, so the last part rises at 45° into
  // the output.
  const Vec2 p3(end.x() - (yH - end.y()), yH);
  lines.push_back({p1, p2, p3, end});
  return lines;
}

// -------------------------------------------------------- WAVEGUIDE / DELAY

void OrvatSynthView::makeDelayWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y(), h = r.height();
  const Colors c{"delay_color", "delay_indicator_color"};
  // The dials are 0.375 apart and alternate between two rows, which leaves 0.75 between neighbours
  // in one row, enough for the large dials.
  const struct
  {
    const char* label;
    const char* name;
    const char* param;
    float x;
    bool upper;
  } dials[] = {{"input", "delay-input", "delay/input", 0.5625f, false},
               {"peak freq", "delay-peak-freq", "delay/peakfreq", 0.9375f, true},
               {"drive", "delay-drive", "delay/drive", 1.3125f, false},
               {"peak gain", "delay-peak-gain", "delay/peakres", 1.6875f, true},
               {"feedback", "delay-feedback", "delay/feedback", 2.0625f, false}};
  for (const auto& d : dials)
  {
    // Dials lie 0.375 under their labels, so the two rows of dials are at 0.625 and 1.25.
    const float labelY = d.upper ? 0.25f : 0.875f;
    addControlLabel(d.label, Vec2(x + d.x, y + labelY));
    const Vec2 p(x + d.x, y + labelY + 0.375f);
    addLargeDial(d.name, d.param, p, c.color, c.indicator, 0);
    setWidgetProperty_(d.name, "signal_name", Value(TextFragment(d.param, "/meter")));
    // The string_view makes this compare the characters; comparing two plain const char pointers
    // would compare addresses.
    if (d.param == std::string_view("delay/peakfreq"))
    {
      setWidgetProperty_(d.name, "precision", Value(0));
      // A little wider than a large dial for the frequency's digits.
      panelWidget_(d.name).setBounds(centeredBox(p, 0.65f, 2 * (0.375f - labelClearance)));
    }
    if (d.param == std::string_view("delay/peakres")) setWidgetProperty_(d.name, "bipolar", Value(1));
  }

  const Vec2 wet(x + 3, y + 0.5f * h - 0.5f * outputRowHeight);
  const Vec2 dry(x + 3, y + 0.5f * h + 0.5f * outputRowHeight);
  addModuleSignalOutput("delay/wet_out", wet, c.color, c.indicator);
  addModuleSignalOutput("delay/dry_out", dry, c.color, c.indicator);
  // Text centred on the output's y, just left of it.
  const float labelGap = 0.5f * moduleOutputRect.width() + wetDryLabelGap;
  // The label's usual vertical offset is taken off again, so that its text ends up level with the
  // output.
  addSmallLabel("wet", Vec2(wet.x() - labelGap, wet.y() - controlLabelOffset.y()));
  addSmallLabel("dry", Vec2(dry.x() - labelGap, dry.y() - controlLabelOffset.y()));

  // The delay frequency snaps to the A notes from 0.859375 Hz up.
  std::vector<float> notes;
  // Gives 13 detents, as 0.859375 * 2^12 = 3520. Doubling is exact in a float, so the last one
  // equals the limit and is still included.
  for (float f = 0.859375f; f <= 3520.0f; f *= 2) notes.push_back(f);
  getWidgets().add_unique<bl::LinearSlider>(Path("delay-frequency"),
                                            {{"bounds", rectValue(Rect(x + 0.25f, y + 1.5625f, 2.5f, 0.5f))},
                                             {"track_height", 0.1875f},
                                             {"feature_scale", 1.0f},
                                             {"color", c.color},
                                             {"indicator", c.indicator},
                                             {"param", "delay/frequency"},
                                             {"draw_number", Value(1)},
                                             {"signal_name", "delay/frequency/meter"},
                                             {"detents", Value(notes)}});

  const struct
  {
    PatchDestination destination;
    float x;
  } inputs[] = {{kDelayInputDest, 0.5625f},   {kDelayPeakFreqDest, 0.9375f}, {kDelayDriveDest, 1.3125f},
                {kDelayPeakResDest, 1.6875f}, {kDelayFeedbackDest, 2.0625f}, {kDelayFrequencyDest, 2.4375f}};
  // The first five inputs share the x of their dials. The last, at 2.4375, has no dial above the
  // slider and gets the bent arrow below.
  for (const auto& in : inputs) addPatcherDialOutput(in.destination, Vec2(x + in.x, y), c.color, c.indicator);

  // Down to the lower-row labels; the frequency input bends at 45° into
  // the top of the slider.
  const float yE = 0.875f + labelArrowAdjust - labelArrowGap;
  // Only the columns of the lower-row dials get an arrow; the dials of the upper row lie close
  // under their inputs.
  for (const float col : {0.5625f, 1.3125f, 2.0625f})
    addLineLight({Vec2(x + col, y + kJackHalf), Vec2(x + col, y + yE)}, true);
  constexpr float kSliderTop = 1.63875f;
  // Straight down to 1.51375, then 0.125 to the left and 0.125 down, which is 45°, ending on the
  // slider's top.
  addLineLight({Vec2(x + 2.4375f, y + kJackHalf), Vec2(x + 2.4375f, y + (kSliderTop - 0.125f)),
                Vec2(x + (2.4375f - 0.125f), y + kSliderTop)},
               true);
}

// ------------------------------------------------------------------- OUTPUT

void OrvatSynthView::makeOutputWidgets(const Rect& r)
{
  const float x = r.x(), y = r.y(), h = r.height();
  const Colors c{"output_color", "output_indicator_color"};
  const Value mark("mark");

  // The columns are 0.25 apart and alternate between the rows. They match the inputs placed along
  // the top edge further down.
  const struct
  {
    const char* label;
    const char* name;
    const char* param;
    float x;
    bool upper;
    int precision;  // −1: the dial's default
  } dials[] = {{"size", "output-size", "out/reverb_size", 0.5f, true, 1},
               {"y", "output-y", "out/pan_y", 1, true, 1},
               {"rev", "output-rev", "out/reverb", 0.25f, false, -1},
               {"x", "output-x", "out/pan_x", 0.75f, false, 1},
               {"level", "output-level", "out/gain", 1.25f, false, 0}};
  for (const auto& d : dials)
  {
    // Labels are at 0.25 and 0.705 and the dials 0.25 lower, at 0.5 and 0.955.
    const float labelY = d.upper ? 0.25f : 0.625f + 0.08f;
    addControlLabel(d.label, Vec2(x + d.x, y + labelY));
    addSmallDial(d.name, d.param, Vec2(x + d.x, y + labelY + 0.25f), c.color, c.indicator, 0);
    if (d.precision >= 0) setWidgetProperty_(d.name, "precision", Value(d.precision));
  }

  // Placed at the lower left, unlike the menu buttons of the input and sequencer, with the same
  // inset counted from the bottom edge.
  addModuleMenuButton_("output-more", Vec2(x + 0.125f, y + h - sectionLabelInset - 0.5f * sectionLabelHeight),
                       "output_popup");
  const bl::Collection& widgets = getWidgets();
  // The eight signals are two groups in the same order, x, y, reverb and size: first the meters,
  // then the scopes. The widget tells them apart by number, so a name must keep its place.
  widgets.add_unique<bl::OutputPan>(Path("out-pan"), {{"bounds", rectValue(Rect(x + 0.25f, y + 1.25f, 1, 0.45f))},
                                                      {"color", mark},
                                                      {"signal_name", "out/pan_x/meter"},
                                                      {"signal_name_2", "out/pan_y/meter"},
                                                      {"signal_name_3", "out/reverb/meter"},
                                                      {"signal_name_4", "out/reverb_size/meter"},
                                                      {"signal_name_5", "out/pan_x/scope"},
                                                      {"signal_name_6", "out/pan_y/scope"},
                                                      {"signal_name_7", "out/reverb/scope"},
                                                      {"signal_name_8", "out/reverb_size/scope"},
                                                      {"scope_voices", 8.0f},
                                                      {"scope_voices_param", "input/voices"}});
  // Kept relative to the module, because both the scope and the labels beside it are placed from
  // this rectangle; changing it moves them together.
  const Rect scope(0.25f, 1.75f, 1, 0.375f);
  widgets.add_unique<bl::OutputScope>(
      Path("out-scope"), {{"bounds", rectValue(Rect(x + scope.x(), y + scope.y(), scope.width(), scope.height()))},
                          {"color", mark},
                          {"signal_name", "out_scope"}});

  // The four channel names beside the scope's two rows of two traces.
  const float row = (scope.height() - 0.0625f - 0.0625f) * 0.5f;
  // Each row is (0.375 - 0.125) / 2 = 0.125 high. With 0.0625 between the rows and 0.03125 above
  // and below, they fill the scope: 0.03125 + 0.125 + 0.0625 + 0.125 + 0.03125 = 0.375.
  constexpr float kLabelWidth = 0.1875f;
  // Labels on the left are aligned right and those on the right aligned left, so both stand 1/32
  // from the scope however short the text is.
  const auto addScopeLabel = [&](const char* text, int n, bool left) {
    const float labelX = left ? x + scope.x() - kLabelWidth - 0.03125f : x + scope.x() + scope.width() + 0.03125f;
    // Centres the label on row n: row 0 lies at 1.84375 and row 1 at 2.03125 from the module's
    // top.
    const float labelY = y + scope.y() + 0.03125f + 0.5f * row + static_cast<float>(n) * (0.0625f + row) -
                         0.5f * controlLabelRect.height();
    getRootView().getBackgroundWidgets().add_unique<bl::TextLabel>(
        bl::runtimePath(widgetNames.nextName()),
        {{"text", text},
         {"bounds", rectValue(Rect(labelX, labelY, kLabelWidth, controlLabelRect.height()))},
         {"text_size", smallLabelTextSize},
         {"h_align", left ? "right" : "left"},
         {"v_align", "middle"},
         {"font", "brenlowsansoblique"},
         {"text_spacing", 0.0f},
         {"text_color", "ink"}});
  };
  // The names are generated, so the order of these four calls settles which label gets which.
  addScopeLabel("FL", 0, true);
  addScopeLabel("FR", 0, false);
  addScopeLabel("RL", 1, true);
  addScopeLabel("RR", 1, false);

  // The order follows the dials from left to right, whichever row they are in: reverb 0.25, size
  // 0.5, x 0.75, y 1 and level 1.25.
  const PatchDestination inputs[] = {kOutReverbDest, kOutReverbSizeDest, kOutPanXDest, kOutPanYDest, kOutGainDest};
  for (std::size_t i = 0; i < std::size(inputs); ++i)
    addPatcherDialOutput(inputs[i], Vec2(x + 0.25f * static_cast<float>(i + 1), y), c.color, c.indicator);
  // The 0.705 is the height of the lower labels, 0.625 + 0.08 in the loop above, and must change
  // with it.
  const float yE = 0.705f + labelArrowAdjust - labelArrowGap;
  // These are the columns of the three lower-row dials: reverb, x and level. Each arrow passes
  // between the upper dials to its label.
  for (const float col : {0.25f, 0.75f, 1.25f})
    addLineLight({Vec2(x + col, y + kJackHalf), Vec2(x + col, y + yE)}, true);
}
}  // namespace orvat
