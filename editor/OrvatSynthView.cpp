#include "OrvatSynthView.h"

#include <cassert>
#include <string>
#include <system_error>
#include <thread>

#include "BLDial.h"
#include "BLLine.h"
#include "BLParamLocks.h"
#include "BLPatcher.h"
#include "BLPatcherInput.h"
#include "BLPatcherTrigInput.h"
#include "BLPopupFiles.h"
#include "BLPopupMessage.h"
#include "BLPopupParamUtils.h"
#include "BLPopupTreePicker.h"
#include "BLSVGButton.h"
#include "BLSeparator.h"
#include "BLTextButton2.h"
#include "BLTextLabel.h"
#include "KTItemChooser.h"
#include "KTResizer.h"
#include "KTUndoWidget.h"
#include "OrvatPopupHeader.h"
#include "OrvatPopupInput.h"
#include "OrvatPopupOutput.h"
#include "OrvatPopupSeq.h"
#include "OrvatResources.h"
#include "OrvatTheme.h"
#include "OrvatVersion.h"
#include "SVG.h"

namespace orvat
{
namespace
{
using bl::Path;
using bl::Rect;
using bl::TextFragment;
using bl::Value;
using bl::Vec2;

// Every module but the strip gets a title: the upper row at the top of its
// area, the lower row at the bottom.
struct SectionTitle
{
  const char* text;
  Rect area;
  bool atBottom;
};

// The stroke the patch-cord strip is drawn on, the same in both themes.
constexpr float kPatcherStripColor[4] = {0.088f, 0.176f, 0.332f, 1.0f};

// A popup floats above a widget whose centre lies in the lower half of the
// editor (the strip included), below one in the upper half.
constexpr float kFloatSideSplitY = 3.5f;
constexpr int kMaxJack = 64;

Value rectValue(const Rect& r)
{
  return Value({r.x(), r.y(), r.width(), r.height()});
}

Value pointValue(Vec2 p)
{
  return Value({p.x(), p.y()});
}

// A popup's properties: empty bounds until the popup layer places it, and
// above the panels' widgets, then the popup's own.
bl::WidgetProperties popupProperties(bl::WidgetProperties own)
{
  own.insert(own.begin(), {{"bounds", Value({0.0f, 0.0f, 0.0f, 0.0f})}, {"z", Value(-2)}});
  return own;
}

Rect centeredBox(Vec2 center, const Rect& size)
{
  return Rect(center.x() - size.width() * 0.5f, center.y() - size.height() * 0.5f, size.width(), size.height());
}

// A parameter path as a widget name: "seq/trig" gives "seq-trig".
Path widgetNameForParam(const TextFragment& param)
{
  return bl::runtimePath(bl::textUtils::replace(param, U'/', U'-'));
}

TextFragment jackText(const char* prefix, int jack)
{
  return bl::textUtils::addFinalNumber(TextFragment(prefix), jack);
}

bool endsWith(const TextFragment& text, const char* ending)
{
  const std::string t(text.getText(), text.lengthInBytes());
  const std::string e(ending);
  return t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0;
}

namespace key
{
const Path bounds("bounds");
const Path param("param");
const Path triggerPopup("trigger_popup");
const Path floatSide("float_side");
const Path signalName("signal_name");
const Path signalName2("signal_name_2");
const Path scopeVoices("scope_voices");
const Path scopeVoicesParam("scope_voices_param");
const Path scopePoints("scope_points");
const Path patcherIn("patcher_in");
const Path patcherOut("patcher_out");
const Path centerAdjust("center_adjust");
const Path numberEntry("number_entry");
const Path name("name");
const Path lfoable("lfoable");
const Path learnable("learnable");
}  // namespace key
}  // namespace

// ------------------------------------------------------------ construction

OrvatSynthView::OrvatSynthView(OrvatSynth* processorToShow) : CLAPView(processorToShow)
{
  gridDims_ = Vec2(10, 7);
  gridUnitDefault_ = 80;
  gridUnitMin_ = 40;
  gridUnitMax_ = 240;
  fixedRatioSize_ = true;
}

OrvatSynthView::~OrvatSynthView()
{
  // The host may close the editor while the user types a number: it is
  // entered, not lost.
  auto* popup = dynamic_cast<bl::PopupParamUtils*>(getWidgets().find(Path(kParamPopup)).get());
  if (!popup || !controllerFunction_) return;
  bl::MessageList replies;
  popup->enterTypedNumber(replies);
  for (const bl::Message& message : replies) controllerFunction_(message);
}

const std::vector<EmbeddedResource>& OrvatSynthView::embeddedFonts()
{
  static const std::vector<EmbeddedResource> fonts{
      {"brenlowsans", resources::D_DIN_otf, resources::D_DIN_otf_size},
      {"brenlowsansoblique", resources::D_DIN_Italic_otf, resources::D_DIN_Italic_otf_size},
      {"brenlowsansexp", resources::D_DINExp_otf, resources::D_DINExp_otf_size},
  };
  return fonts;
}

const std::vector<EmbeddedResource>& OrvatSynthView::embeddedPictures()
{
  static const std::vector<EmbeddedResource> pictures{
      {"background", resources::background_gif, resources::background_gif_size},
      {"background_dark", resources::background_dark_gif, resources::background_dark_gif_size},
  };
  return pictures;
}

const std::vector<EmbeddedResource>& OrvatSynthView::embeddedIcons()
{
  static const std::vector<EmbeddedResource> icons{
      {"ellipsis", resources::ellipsis_svg, resources::ellipsis_svg_size},
      {"ellipsis_small", resources::ellipsis_small_svg, resources::ellipsis_small_svg_size},
      {"infinity", resources::infinity_svg, resources::infinity_svg_size},
      {"file", resources::file_svg, resources::file_svg_size},
      {"square", resources::square_svg, resources::square_svg_size},
      {"sine", resources::sine_svg, resources::sine_svg_size},
      {"saw", resources::saw_svg, resources::saw_svg_size},
      {"x2", resources::x2_svg, resources::x2_svg_size},
      {"div2", resources::div2_svg, resources::div2_svg_size},
      {"random", resources::random_svg, resources::random_svg_size},
  };
  return icons;
}

const std::vector<Path>& OrvatSynthView::popupNavigationOrder()
{
  static const std::vector<Path> order = [] {
    std::vector<Path> o;
    auto add = [&o](std::initializer_list<const char*> paths) {
      for (const char* p : paths) o.push_back(bl::runtimePath(p));
    };
    add({"scale_file"});
    add({"input/voices", "input/drift", "input/bend", "input/glide", "input/unison", "input/mod"});
    add({"seq/host", "seq/loop", "seq/trig", "seq/rate", "seq/ratio", "seq/steps", "seq/offset"});
    for (int i = 0; i < 16; ++i) o.push_back(bl::runtimePath(jackText("seq/value", i)));
    add({"seq/pw", "seq/pulse_delay", "seq/glide", "seq/value_delay", "seq/accent", "seq/range", "seq/quantize"});
    add({"lfo/shape", "lfo/noise", "lfo/level", "lfo/freq"});
    add({"env1/delay", "env1/repeat", "env1/attack", "env1/decay", "env1/sustain", "env1/release", "env1/level",
         "env1/xvel"});
    add({"env2/delay", "env2/repeat", "env2/attack", "env2/decay", "env2/sustain", "env2/release", "env2/level",
         "env2/xenv1", "env2/xvel"});
    add({"osc/noise", "osc/ratio", "osc/offset", "osc/index", "osc/timbre", "osc/pitch", "osc/waveshape",
         "osc/carrier_out", "osc/mod_out"});
    add({"gate/level", "gate/q", "gate/decay", "gate/mode"});
    add({"delay/input", "delay/peakfreq", "delay/drive", "delay/peakres", "delay/feedback", "delay/frequency",
         "delay/wet_out", "delay/dry_out"});
    add({"filter/mix", "filter/cutoff", "filter/q", "filter/out"});
    add({"out/reverb", "out/reverb_size", "out/pan_x", "out/pan_y", "out/gain"});
    return o;
  }();
  return order;
}

// --------------------------------------------------- resources and defaults

void OrvatSynthView::initializeResources(NVGcontext* vg)
{
  if (!vg) return;
  setAnimationLevel(3);
  applyOrvatTheme(drawingProperties_, 0);

  auto& p = drawingProperties_.properties;
  p[Path("lock_badge_height")] = Value(0.078125f);
  p[Path("lock_badge_shadow")] = Value(0.0390625f);
  p[Path("lock_badge_inset")] = Value(0.0f);
  p[Path("lock_badge_press")] = Value(0.02f);
  p[Path("common_stroke_width")] = Value(0.03125f);
  p[Path("dial_text_size")] = Value(dialTextSize);
  p[Path("dial_fill_opacity")] = Value(1.0f);
  p[Path("dial_shadow_thickness")] = Value(0.03125f);
  p[Path("draw_dial_numbers")] = Value(1);
  p[Path("reverse_dial_scroll")] = Value(0);

  loadFonts(vg, embeddedFonts());
  loadPictures(vg, embeddedPictures());
  loadIcons(vg, embeddedIcons());
}

void OrvatSynthView::setAnimationLevel(int level)
{
  auto& p = drawingProperties_.properties;
  p[Path("anim_lfos")] = Value(level > 0 ? 1 : 0);
  p[Path("anim_signals")] = Value(level >= 2 ? 1 : 0);
  p[Path("bounce_popups")] = Value(level >= 3 ? 1 : 0);
}

void OrvatSynthView::loadFonts(NVGcontext* vg, std::span<const EmbeddedResource> fonts)
{
  for (const EmbeddedResource& font : fonts)
  {
    auto record = std::make_unique<bl::FontResource>();
    const int handle =
        nvgCreateFontMem(vg, "KT_sans", const_cast<unsigned char*>(font.bytes), static_cast<int>(font.size), 0);
    if (handle != -1) record->handle = handle;
    drawingResources_.fonts[bl::runtimePath(font.key)] = std::move(record);
  }
}

void OrvatSynthView::loadPictures(NVGcontext* vg, std::span<const EmbeddedResource> pictures)
{
  // The first open in a process decodes the pictures, most of its time: a
  // helper decodes all but the first, last first, while this thread decodes
  // the first and then takes the others from the shared cache, waiting for
  // any still being decoded. Later opens find every picture decoded. The
  // helper is joined on return.
  std::jthread helper;
  if (pictures.size() > 1)
  {
    try
    {
      helper = std::jthread([pictures] {
        for (std::size_t i = pictures.size() - 1; i > 0; --i)
          nvgPrepareImageMem(pictures[i].bytes, static_cast<int>(pictures[i].size));
      });
    }
    catch (const std::system_error&)
    {
      // No thread to be had: this one decodes them all.
    }
  }
  for (const EmbeddedResource& picture : pictures)
  {
    auto record =
        std::make_unique<bl::RasterImage>(nvgCreateImageMem(vg, 0, picture.bytes, static_cast<int>(picture.size)), vg);
    if (record->handle != 0) nvgImageSize(vg, record->handle, &record->width, &record->height);
    drawingResources_.rasterImages[bl::runtimePath(picture.key)] = std::move(record);
  }
}

void OrvatSynthView::loadIcons(NVGcontext* vg, std::span<const EmbeddedResource> icons)
{
  for (const EmbeddedResource& icon : icons)
  {
    // The parser takes writable text; the copy keeps the closing zero.
    std::vector<char> text(icon.bytes, icon.bytes + icon.size);
    text.push_back('\0');
    NSVGimage* image = nsvgParse(text.data(), "px", 96.0f);
    // Text that is not an icon parses to nothing: no image at all.
    if (image && !image->shapes && image->width == 0.0f && image->height == 0.0f)
    {
      nsvgDelete(image);
      image = nullptr;
    }
    drawingResources_.vectorImages[bl::runtimePath(icon.key)] = std::make_unique<bl::VectorImage>(image, vg);
  }
}

// -------------------------------------------------------------------- frame

void OrvatSynthView::animate(NVGcontext* vg)
{
  static const Path kParamPopupPath(kParamPopup);
  if (processor && popups.activePopup == kParamPopupPath)
  {
    const int captured = processor->learnedController.exchange(0, std::memory_order_acq_rel);
    if (captured > 0)
    {
      const int key = keyOfCapturedLearnValue(captured);
      if (bl::Widget* popup = getWidgets().find(kParamPopupPath).get())
      {
        static const Path kAddItem("learn_source_menu/do/add_item");
        Path address = kAddItem;
        address.push_back(bl::Symbol(jackText("cc", key & 0xFF)));
        popup->handleMessage(bl::Message(address, Value(learnSourceForKey(key)), 0), nullptr);
      }
    }
  }

  bool numberEntry = false;
  if (!popups.activePopup.empty())
  {
    if (const bl::Widget* popup = getWidgets().find(popups.activePopup).get())
      numberEntry = popup->hasProperty(key::numberEntry) && popup->getIntProperty(key::numberEntry) != 0;
  }
  numberEntryMode_ = numberEntry;

  CLAPView::animate(vg);
}

void OrvatSynthView::onGUIEvent(const bl::GUIEvent& event)
{
  if (event.type == bl::kDownEventType) popups.dismissPopupOnClick(getRootView(), event);
}

// ------------------------------------------------------------------ helpers

Value OrvatSynthView::cordColorKey(const Value& colorKey)
{
  if (colorKey.getType() != Value::kTextType) return Value();
  const TextFragment text = colorKey.getTextValue();
  static constexpr const char* kSuffix = "_color";
  if (!endsWith(text, kSuffix)) return Value();
  const std::string t(text.getText(), text.lengthInBytes());
  return Value((t.substr(0, t.size() - std::char_traits<char>::length(kSuffix)) + "_cord_color").c_str());
}

Path OrvatSynthView::nextDecorationName_()
{
  return bl::runtimePath(widgetNames.nextName());
}

void OrvatSynthView::addSeparator(Vec2 a, Vec2 b)
{
  Rect r(a.x(), a.y(), b.x() - a.x(), b.y() - a.y());
  const bool steep = std::abs(b.y() - a.y()) > std::abs(b.x() - a.x());
  r = steep ? bl::growWidth(r, 0.125f) : bl::growHeight(r, 0.125f);
  getRootView().getBackgroundWidgets().add_unique<bl::Separator>(
      nextDecorationName_(), {{"bounds", rectValue(r)}, {"stroke_width", separatorWidth}});
}

void OrvatSynthView::addSeparatorLight(Vec2 a, Vec2 b)
{
  Rect r(a.x(), a.y(), b.x() - a.x(), b.y() - a.y());
  const bool steep = std::abs(b.y() - a.y()) > std::abs(b.x() - a.x());
  r = steep ? bl::growWidth(r, 0.125f) : bl::growHeight(r, 0.125f);
  getRootView().getBackgroundWidgets().add_unique<bl::Separator>(
      nextDecorationName_(),
      {{"bounds", rectValue(r)}, {"vert", Value(steep ? 1 : 0)}, {"stroke_width", lightLineWidth}});
}

void OrvatSynthView::addLineLight(const std::vector<Vec2>& points, bool arrowheadAtEnd)
{
  getRootView().getBackgroundWidgets().add_unique<bl::Line>(nextDecorationName_(),
                                                            {{"stroke_width", lightLineWidth},
                                                             {"arrowhead_end", Value(arrowheadAtEnd ? 1 : 0)},
                                                             {"arrowhead_size", arrowheadSize},
                                                             {"arrowhead_width", arrowheadWidth}},
                                                            points);
}

void OrvatSynthView::addArrowDownToLabel(Vec2 p, float labelY)
{
  addLineLight({Vec2(p.x(), p.y() + 0.135f), Vec2(p.x(), labelY + labelArrowAdjust - labelArrowGap)}, true);
}

void OrvatSynthView::addSectionLabel(const TextFragment& title, const Rect& module, bool atBottom)
{
  const float top =
      atBottom ? module.y() + module.height() - sectionLabelInset - sectionLabelHeight : module.y() + sectionLabelInset;
  getRootView().getBackgroundWidgets().add_unique<bl::TextLabel>(
      bl::runtimePath(title), {{"bounds", rectValue(Rect(module.x(), top, module.width(), sectionLabelHeight))},
                               {"h_align", "center"},
                               {"v_align", "middle"},
                               {"text", Value(title)},
                               {"text_size", 0.14f},
                               {"text_spacing", 0.25f},
                               {"text_color", "section_color"},
                               {"font", "brenlowsansexp"}});
}

const std::unique_ptr<bl::Widget>& OrvatSynthView::addControlLabel(const TextFragment& text, Vec2 p,
                                                                   const TextFragment& name)
{
  const Path path = name.lengthInBytes() ? bl::runtimePath(name) : nextDecorationName_();
  const bl::Collection& background = getRootView().getBackgroundWidgets();
  background.add_unique<bl::TextLabel>(path,
                                       {{"text", Value(text)},
                                        {"bounds", rectValue(centeredBox(p + controlLabelOffset, controlLabelRect))},
                                        {"text_size", controlLabelTextSize},
                                        {"h_align", "center"},
                                        {"v_align", "middle"},
                                        {"font", "brenlowsansoblique"},
                                        {"text_spacing", 0.0f},
                                        {"text_color", "ink"}});
  return background.find(path);
}

void OrvatSynthView::addSmallLabel(const TextFragment& text, Vec2 p)
{
  const std::unique_ptr<bl::Widget>& label = addControlLabel(text, p);
  label->properties[Path("text_size")] = Value(smallLabelTextSize);
}

struct OrvatSynthView::DialSize
{
  Rect box;
  float drop;  // the box's centre lies this far below the point
  float size;
  float textSize;  // 0: not set
  Vec2 centerAdjust;
  bool adjusts;
};

void OrvatSynthView::addDial_(const DialSize& d, const TextFragment& name, const TextFragment& param, Vec2 p,
                              const Value& color, const Value& indicator, int ticks)
{
  bl::WidgetProperties properties{{"bounds", rectValue(centeredBox(p + Vec2(0, d.drop), d.box))}, {"size", d.size}};
  if (d.textSize > 0.0f) properties.push_back({"text_size", d.textSize});
  properties.insert(properties.end(), {{"color", color},
                                       {"indicator", indicator},
                                       {"ticks", Value(ticks)},
                                       {"param", Value(param)},
                                       {"draw_number", Value(1)}});
  if (d.adjusts) properties.push_back({"center_adjust", pointValue(d.centerAdjust)});
  getWidgets().add_unique<bl::Dial>(bl::runtimePath(name), properties);
}

void OrvatSynthView::addXSmallDial(const TextFragment& name, const TextFragment& param, Vec2 p, const Value& color,
                                   const Value& indicator, int ticks)
{
  addDial_({xSmallDialRect, 0.0f, xSmallDialSize, xSmallDialTextSize, Vec2(), false}, name, param, p, color, indicator,
           ticks);
}

void OrvatSynthView::addSmallDial(const TextFragment& name, const TextFragment& param, Vec2 p, const Value& color,
                                  const Value& indicator, int ticks)
{
  addDial_({smallDialRect, smallDialDrop, smallDialSize, 0.0f, smallDialCenterAdjust, true}, name, param, p, color,
           indicator, ticks);
}

void OrvatSynthView::addMediumDial(const TextFragment& name, const TextFragment& param, Vec2 p, const Value& color,
                                   const Value& indicator, int ticks)
{
  addDial_({mediumDialRect, 0.0f, mediumDialSize, 0.0f, mediumDialCenterAdjust, true}, name, param, p, color, indicator,
           ticks);
}

void OrvatSynthView::addLargeDial(const TextFragment& name, const TextFragment& param, Vec2 p, const Value& color,
                                  const Value& indicator, int ticks)
{
  addDial_({largeDialRect, 0.0f, largeDialSize, 0.0f, largeDialCenterAdjust, true}, name, param, p, color, indicator,
           ticks);
}

void OrvatSynthView::addXLargeDial(const TextFragment& name, const TextFragment& param, Vec2 p, const Value& color,
                                   const Value& indicator, int ticks)
{
  addDial_({xLargeDialRect, 0.0f, xLargeDialSize, 0.0f, xLargeDialCenterAdjust, true}, name, param, p, color, indicator,
           ticks);
}

void OrvatSynthView::addPatcherInput(const TextFragment& name, int jack, Vec2 p, Vec2 offset, const Value& color,
                                     const Value& indicator)
{
  getWidgets().add_unique<bl::PatcherInput>(bl::runtimePath(name),
                                            {{"bounds", rectValue(centeredBox(p + offset, patcherInputRect))},
                                             {"color", color},
                                             {"indicator", indicator},
                                             {"cord_color", cordColorKey(color)},
                                             {"patcher_in", Value(jackText("patcher", jack))},
                                             {"signal_name", Value(jackText("patcher_in_", jack))}});
}

void OrvatSynthView::addPatcherTrigOutput(const TextFragment& param, Vec2 p, const Value& color, int jack)
{
  const Rect box(p.x() - trigOutputRect.width() * 0.5f, p.y() - trigOutputRect.height(), trigOutputRect.width(),
                 trigOutputRect.height());
  getWidgets().add_unique<bl::TrigInput>(widgetNameForParam(param), {{"bounds", rectValue(box)},
                                                                     {"color", color},
                                                                     {"patcher_out", Value(jackText("patcher", jack))},
                                                                     {"points_up", Value(1)}});
}

void OrvatSynthView::addPatcherTrigOutput(PatchDestination destination, Vec2 p, const Value& color)
{
  const std::string name = std::string(modulePathPrefix(patchbay::rowOf(destination).module)) + "/trig_p";
  addPatcherTrigOutput(name.c_str(), p, color, editorJack(destination));
}

bl::Widget* OrvatSynthView::addBipolarDial_(const TextFragment& param, Vec2 c, const Value& color,
                                            const Value& indicator, bool attenuverter)
{
  // One full turn, starting and ending at the bottom of the dial.
  constexpr float kHalfPi = std::numbers::pi_v<float> * 0.5f;
  constexpr float kFiveHalvesPi = std::numbers::pi_v<float> * 2.5f;
  bl::WidgetProperties properties{{"bounds", rectValue(centeredBox(c, moduleOutputRect))},
                                  {"color", color},
                                  {"indicator", indicator},
                                  {"a0", kHalfPi},
                                  {"a1", kFiveHalvesPi}};
  if (attenuverter) properties.push_back({"bipolar", Value(1)});
  properties.insert(properties.end(), {{"draw_number", Value(0)},
                                       {"opaque_bg", Value(1)},
                                       {"clip_indicator", Value(0)},
                                       {"size", moduleOutputSize},
                                       {"param", Value(param)}});
  if (attenuverter) properties.push_back({"trigger_popup", Value(0)});
  properties.push_back({"z", Value(-1)});
  return getWidgets().add_unique<bl::Dial>(widgetNameForParam(param), properties);
}

void OrvatSynthView::addAttenuverter(const TextFragment& param, Vec2 c, const Value& color, const Value& indicator)
{
  addBipolarDial_(param, c, color, indicator, true);
}

void OrvatSynthView::addModuleSignalOutput(const TextFragment& param, Vec2 c, const Value& color,
                                           const Value& indicator)
{
  addBipolarDial_(param, c, color, indicator, false);
}

void OrvatSynthView::addPatcherDialOutput(const TextFragment& param, Vec2 c, const Value& color, const Value& indicator,
                                          int jack)
{
  addAttenuverter(param, c, color, indicator);
  getWidgets()[widgetNameForParam(param)]->properties[key::patcherOut] = Value(jackText("patcher", jack));
}

void OrvatSynthView::addPatcherDialOutput(PatchDestination destination, Vec2 c, const Value& color,
                                          const Value& indicator)
{
  const char* amountPath = patchbay::rowOf(destination).amountPath;
  assert(amountPath);
  addPatcherDialOutput(amountPath, c, color, indicator, editorJack(destination));
}

void growRightEdge(bl::Widget& widget)
{
  constexpr float kGrowth = 0.08f;
  const Rect b = widget.getBounds();
  widget.setBounds(Rect(b.x(), b.y(), b.width() + kGrowth, b.height()));
  const Vec2 adjust = widget.hasProperty(key::centerAdjust) ? Vec2(widget.getProperty(key::centerAdjust)) : Vec2();
  widget.properties[key::centerAdjust] = pointValue(Vec2(adjust.x() - kGrowth * 0.5f, adjust.y()));
}

// ------------------------------------------------------------------- layout

void OrvatSynthView::makeWidgets()
{
  popups.containerSize = gridDims_;
  popups.appView = this;

  const std::pair<Vec2, Vec2> separators[] = {
      {{0, 0.5f}, {10, 0.5f}},   {{1, 0.5f}, {1, 3}}, {{4, 0.5f}, {4, 3}},     {{5, 0.5f}, {5, 3}},
      {{7.5f, 0.5f}, {7.5f, 3}}, {{0, 3}, {10, 3}},   {{0, 4.5f}, {10, 4.5f}}, {{3, 4.5f}, {3, 7}},
      {{4, 4.5f}, {4, 7}},       {{7, 4.5f}, {7, 7}},
  };
  for (const auto& [a, b] : separators) addSeparator(a, b);

  const SectionTitle titles[] = {
      {"INPUT", kInputRect, false},     {"SEQUENCER", kSeqRect, false},          {"LFO", kLfoRect, false},
      {"ENVELOPE 1", kEnv1Rect, false}, {"ENVELOPE 2", kEnv2Rect, false},        {"COMPLEX OSCILLATOR", kOscRect, true},
      {"GATE", kGateRect, true},        {"WAVEGUIDE / DELAY", kDelayRect, true}, {"FILTER", kFilterRect, true},
      {"OUTPUT", kOutputRect, true},
  };
  for (const SectionTitle& t : titles) addSectionLabel(t.text, t.area, t.atBottom);

  makeHeaderWidgets(kHeaderRect);
  makeInputWidgets(kInputRect);
  makeSeqWidgets(kSeqRect);
  makeLfoWidgets(kLfoRect);
  makeEnv1Widgets(kEnv1Rect);
  makeEnv2Widgets(kEnv2Rect);
  makePatcherWidgets(kPatcherRect);
  makeOscWidgets(kOscRect);
  makeGateWidgets(kGateRect);
  makeDelayWidgets(kDelayRect);
  makeFilterWidgets(kFilterRect);
  makeOutputWidgets(kOutputRect);

  const bl::Collection& widgets = getWidgets();
  widgets.add_unique_with_collection<bl::PopupParamUtils>(Path("param_popup"), popupProperties({{"state", "closed"}}));
  popups.moveOrder = popupNavigationOrder();
  widgets.add_unique_with_collection<bl::PopupTreePicker>(
      Path("preset_tree_popup"),
      popupProperties({{"state", "closed"}, {"param", "current_patch"}, {"collection", "presets"}}));
  widgets.add_unique_with_collection<bl::PopupTreePicker>(
      Path("scales_tree_popup"),
      popupProperties({{"state", "closed"}, {"param", "scale_file"}, {"collection", "scales"}}));
  widgets.add_unique_with_collection<bl::PopupFiles>(
      Path("files_popup"), popupProperties({{"state", "closed"}, {"param", "current_patch"}}));
  widgets.add_unique_with_collection<bl::PopupMessage>(Path("message_popup"), popupProperties({}));
  widgets.add_unique_with_collection<bl::OrvatPopupHeader>(Path("header_popup"), popupProperties({}));
  widgets.add_unique_with_collection<bl::OrvatPopupInput>(Path("input_popup"), popupProperties({}));
  widgets.add_unique_with_collection<bl::OrvatPopupSeq>(Path("seq_popup"), popupProperties({}));
  widgets.add_unique_with_collection<bl::OrvatPopupOutput>(Path("output_popup"), popupProperties({}));

  widgets.add_unique<bl::Resizer>(Path(kResizer), {{"bounds", Value({9.7f, 6.7f, 0.3f, 0.3f})},
                                                   {"fix_ratio", 10.0f / 7.0f},
                                                   {"z", Value(-3)},
                                                   {"fixed_size", Value(1)},
                                                   {"fixed_bounds", Value({-16.0f, -16.0f, 16.0f, 16.0f})},
                                                   {"anchor", Value({1.0f, 1.0f})}});
  // The view was sized before its widgets existed: the resizer takes its
  // corner now, not only at the next resize.
  if (coordinates_.gridSizeInPixels > 0.0f) layoutFixedSizeWidgets_();
  setupWidgets();
}

void OrvatSynthView::makeHeaderWidgets(const Rect&)
{
  const bl::Collection& widgets = getWidgets();
  widgets.add_unique<bl::TextButton2>(Path("masthead"), {{"bounds", Value({0.1f, 0.05f, 1.0f, 0.5f})},
                                                         {"text", "Orvat"},
                                                         {"font", "brenlowsans"},
                                                         {"text_size", 0.3f},
                                                         {"h_align", "left"},
                                                         {"v_align", "top"},
                                                         {"text_color", "ink"},
                                                         {"text2", TextFragment("by ", kMaker)},
                                                         {"font2", "brenlowsansoblique"},
                                                         {"text_size2", 0.1f},
                                                         {"h_align2", "left"},
                                                         {"v_align2", "bottom"},
                                                         {"text_offset2", Value({0.0f, -0.125f})},
                                                         {"text_color2", "ink"},
                                                         {"popup", "message_popup"},
                                                         {"editor_message", "do/display_version"},
                                                         {"float_side", "center"}});
  widgets.add_unique<bl::UndoWidget>(Path("undo"),
                                     {{"bounds", Value({2.25f, 0.09375f, 0.5f, 0.3125f})}, {"stroke_width", 0.025f}});
  widgets.add_unique<bl::ItemChooser>(Path("preset"), {{"bounds", Value({3.0f, 0.0625f, 4.0f, 0.375f})},
                                                       {"param", "current_patch"},
                                                       {"collection", "presets"},
                                                       {"font", "brenlowsans"},
                                                       {"feature_scale", 2.0f},
                                                       {"text_size", 0.24f},
                                                       {"popup", "preset_tree_popup"},
                                                       {"popup_size", Value({0.0f, 0.0f, 5.0f, 4.0f})},
                                                       {"float_side", "center"},
                                                       {"short_names_only", Value(1)}});
  widgets.add_unique<bl::SVGButton>(Path("file"), {{"tint", "header_icon_color"},
                                                   {"bounds", Value({7.125f, 0.0f, 0.375f, 0.5f})},
                                                   {"image", "file"},
                                                   {"popup", "files_popup"},
                                                   {"float_side", "center"}});
  widgets.add_unique<bl::SVGButton>(Path("header-more"), {{"tint", "header_icon_color"},
                                                          {"bounds", Value({7.5f, 0.0f, 0.25f, 0.5f})},
                                                          {"image", "ellipsis"},
                                                          {"popup", "header_popup"},
                                                          {"float_side", "center"}});
}

void OrvatSynthView::makePatcherWidgets(const Rect& area)
{
  getWidgets().add_unique<bl::Patcher>(
      Path("patcher"),
      {{"bounds", rectValue(area)},
       {"param", "patcher_matrix"},
       {"color", Value({kPatcherStripColor[0], kPatcherStripColor[1], kPatcherStripColor[2], kPatcherStripColor[3]})},
       {"z", Value(2)}});
}

// ------------------------------------------------------------------ binding

void OrvatSynthView::setupWidgets()
{
  const bl::Collection& widgets = getWidgets();

  // Jacks, by the number at the end of "patcher_in" or "patcher_out"; the
  // text before it names the patch-cord widget.
  widgets.forEach([&](bl::Widget& w) {
    for (const bool input : {true, false})
    {
      const Path& side = input ? key::patcherIn : key::patcherOut;
      if (!w.hasProperty(side)) continue;
      const TextFragment text = w.getTextProperty(side);
      const int jack = bl::textUtils::getFinalNumber(text);
      if (jack < 1 || jack > kMaxJack) continue;
      auto* patcher =
          dynamic_cast<bl::Patcher*>(widgets.find(bl::runtimePath(bl::textUtils::stripFinalNumber(text))).get());
      if (!patcher) continue;
      if (input)
        patcher->addInput(static_cast<unsigned>(jack), &w);
      else
        patcher->addOutput(static_cast<unsigned>(jack), &w);
    }
  });

  // Parameters with a popup (1) and, among them, those that can be
  // modulated (2).
  enum : int
  {
    kNoPopup = 0,
    kPopup = 1,
    kModulatable = 2
  };
  bl::Tree<int> kinds;
  if (processor)
  {
    for (const std::unique_ptr<bl::PropertyTree>& description : processor->params.descriptions)
    {
      if (!description) continue;
      const Path path = bl::runtimePath(description->getTextProperty(key::name));
      if (path.empty()) continue;
      if (description->getIntProperty(key::lfoable) != 0 || description->getIntProperty(key::learnable) != 0)
        kinds[path] = kModulatable;
      else if (bl::paramIsLockable(*description))
        kinds[path] = kPopup;
    }
  }

  widgets.forEach([&](bl::Widget& w) {
    if (dynamic_cast<bl::View*>(&w) || !w.hasProperty(key::param)) return;
    if (w.hasProperty(key::triggerPopup) && !w.getBoolProperty(key::triggerPopup)) return;
    const TextFragment param = w.getTextProperty(key::param);
    const auto* node = kinds.getNode(bl::runtimePath(param));
    const int kind = node ? node->getValue() : kNoPopup;
    if (kind == kNoPopup) return;
    w.properties[key::triggerPopup] = Value(1);
    if (!w.hasProperty(key::floatSide))
    {
      const Rect b = w.getBounds();
      w.properties[key::floatSide] = Value(b.y() + b.height() * 0.5f >= kFloatSideSplitY ? "top" : "bottom");
    }
    if (kind == kModulatable) w.properties[key::signalName] = Value(TextFragment(param, "/meter"));
  });

  widgets.forEach([&](bl::Widget& w) {
    if (w.getProperty(key::signalName).getType() != Value::kTextType) return;
    if (!endsWith(w.getTextProperty(key::signalName), "/meter") || !w.hasProperty(key::param)) return;
    const Path param = bl::runtimePath(w.getTextProperty(key::param));
    const int voices = OrvatSynth::paramScopeVoices(param);
    if (voices == 0) return;
    w.properties[key::signalName2] = Value(TextFragment(param.toText(U'/'), "/scope"));
    w.properties[key::scopeVoices] = Value(static_cast<float>(voices));
    if (voices >= 2) w.properties[key::scopeVoicesParam] = Value("input/voices");
    w.properties[key::scopePoints] = Value(32.0f);
  });
}
}  // namespace orvat
