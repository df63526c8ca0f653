#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BLLine.h"
#include "BLPatcherTrigInput.h"
#include "EnvelopeDisplay.h"
#include "KTProcessorUtils.h"
#include "OrvatPatchBay.h"
#include "OrvatSynthView.h"
#include "OrvatSynthViewRig.h"
#include "OrvatTheme.h"
#include "TestFiles.h"

namespace
{
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using namespace editortest;

using Polyline = std::vector<Vec2>;

// Every light or heavy line of the background, as its points.
std::vector<Polyline> linesOf(const EditorRig& rig)
{
  std::vector<Polyline> lines;
  rig.view.getRootView().getBackgroundWidgets().forEach([&](bl::Widget& w) {
    if (const auto* line = dynamic_cast<const bl::Line*>(&w))
      lines.emplace_back(line->points.begin(), line->points.begin() + line->pointCount);
  });
  return lines;
}

bool samePoints(const Polyline& a, const Polyline& b, float tol)
{
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i].x() - b[i].x()) > tol || std::abs(a[i].y() - b[i].y()) > tol) return false;
  return true;
}

std::string describe(const Polyline& line)
{
  std::string s;
  for (const Vec2& p : line) s += "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ") ";
  return s;
}

Vec2 centerOf(const bl::Widget& w)
{
  return w.getBounds().center();
}

// ---------------------------------------------------------------- geometry

// Where the widgets of every panel stand in the editor: boxes at the
// values the panels are drawn from (dial boxes and centres, the widened and
// replaced boxes, displays, choosers, the more buttons).
TEST(OrvatSynthViewPanels, WidgetsStandWhereThePanelsPutThem)
{
  EditorRig rig;
  const struct
  {
    const char* name;
    Rect bounds;
  } boxes[] = {
      {"input-more", Rect(0.6875f, 0.5075f, 0.375f, 0.375f)},
      {"input-scale", Rect(0.01875f, 0.748f, 0.9625f, 0.424f)},
      {"input-voicemeter", Rect(0.125f, 1.1875f, 0.75f, 0.125f)},
      {"seq-more", Rect(3.6875f, 0.5075f, 0.375f, 0.375f)},
      {"seq-values", Rect(1.5f, 0.875f, 2, 0.6453124f)},
      {"seq-step-display", Rect(1.5f, 1.5515624f, 2, 0.0875f)},
      {"seq-pulses", Rect(1.5f, 1.6703124f, 2, 0.1f)},
      {"seq-trig", Rect(1.015f, 1.958f, 0.47f, 0.484f)},
      {"lfo-shape", Rect(4.0875f, 0.835f, 0.825f, 0.25f)},
      {"lfo-freq", Rect(4.125f, 2.3505f, 0.75f, 0.549f)},
      {"lfo-level", Rect(4.25f, 1.788f, 0.5f, 0.549f)},
      {"env1-display", Rect(5.25f, 0.875f, 2, 0.9578124f)},
      {"env1-xvel", Rect(7.02f, 2.453f, 0.46f, 0.424f)},
      {"env2-xenv1", Rect(9.52f, 1.998f, 0.46f, 0.424f)},
      {"gate-mode", Rect(3.0875f, 6.415f, 0.825f, 0.25f)},
      {"delay-peak-freq", Rect(4.6125f, 4.788f, 0.65f, 0.674f)},
      {"delay-frequency", Rect(4.25f, 6.0625f, 2.5f, 0.5f)},
      {"output-more", Rect(8.4375f, 6.6175f, 0.375f, 0.375f)},
      {"out-pan", Rect(8.75f, 5.75f, 1, 0.45f)},
      {"out-scope", Rect(8.75f, 6.25f, 1, 0.375f)},
  };
  for (const auto& b : boxes)
  {
    SCOPED_TRACE(b.name);
    ASSERT_NE(rig.widget(b.name), nullptr);
    expectRect(floatsOf(*rig.widget(b.name), "bounds"), b.bounds);
  }

  // Dial centres (a small dial's box hangs 0.03 below its point).
  const struct
  {
    const char* name;
    Vec2 center;
  } dials[] = {
      {"env1-repeat", {5.625f, 2.2f}},
      {"env1-level", {6.875f, 2.655f}},
      {"gate-level", {3.5f, 5.0625f}},
      {"gate-q", {3.5f, 5.625f}},
      {"gate-decay", {3.5f, 6.1875f}},
      {"filter-mode", {7.375f, 5.125f}},
      {"filter-q", {8.125f, 5.125f}},
      {"filter-cutoff", {7.75f, 6.14125f}},
      {"filter-out", {8.5f, 5.9375f}},
      {"osc-noise", {0.375f, 5.125f}},
      {"osc-shape", {2.625f, 5.125f}},
      {"osc-ratio", {0.6875f, 6}},
      {"osc-index", {1.5f, 6}},
      {"osc-pitch", {2.3125f, 6}},
      {"osc-carrier_out", {3, 5.5625f}},
      {"osc-mod_out", {3, 5.9375f}},
      {"delay-input", {4.5625f, 5.75f}},
      {"delay-feedback", {6.0625f, 5.75f}},
      {"delay-peak-gain", {5.6875f, 5.125f}},
      {"delay-wet_out", {7, 5.5625f}},
      {"delay-dry_out", {7, 5.9375f}},
      {"output-size", {9, 5.03f}},
      {"output-level", {9.75f, 5.485f}},
      {"seq-rate", {1.625f, 2.625f}},
  };
  for (const auto& d : dials)
  {
    SCOPED_TRACE(d.name);
    ASSERT_NE(rig.widget(d.name), nullptr);
    const Vec2 c = centerOf(*rig.widget(d.name));
    EXPECT_NEAR(c.x(), d.center.x(), 1e-5f);
    EXPECT_NEAR(c.y(), d.center.y(), 1e-5f);
  }
  // The rate and ratio dials share one place.
  EXPECT_EQ(rig.widget("seq-rate")->getBounds(), rig.widget("seq-ratio")->getBounds());
  // Attack, decay and release are wider to the right, their dials in place.
  for (const char* stage : {"env1-attack", "env2-decay", "env2-release"})
  {
    EXPECT_NEAR(rig.widget(stage)->getBounds().width(), 0.54f, 1e-6f) << stage;
    EXPECT_EQ(floatsOf(*rig.widget(stage), "center_adjust"), (std::vector<float>{-0.04f, 0.01f})) << stage;
  }
  EXPECT_NEAR(rig.widget("env1-delay")->getBounds().width(), 0.46f, 1e-6f);
}

// The guide lines, arrows and joins at the values they are worked out to;
// the oscillator's to the last bit of single precision.
TEST(OrvatSynthViewPanels, LinesBendAndEndWhereThePanelsDrawThem)
{
  EditorRig rig;
  const std::vector<Polyline> lines = linesOf(rig);
  const struct
  {
    const char* what;
    Polyline points;
    float tol;
  } expected[] = {
      {"LFO level guide", {{4.1875f, 2.865f}, {4.1875f, 2.25775f}, {4.28125f, 2.164f}}, 1e-5f},
      {"seq steps guide", {{2, 2.865f}, {2, 2.385f}}, 1e-5f},
      {"seq gate % guide", {{2.5f, 2.385f}, {2.5f, 2.9270833f}}, 1e-5f},
      {"env1 repeat arrow", {{5.625f, 2.865f}, {5.625f, 2.385f}}, 1e-5f},
      {"env1 decay, lower part", {{6.125f, 2.865f}, {6.125f, 2.82734375f}}, 1e-5f},
      {"env1 decay, upper part", {{6.125f, 2.64234375f}, {6.125f, 2.385f}}, 1e-5f},
      {"env2 release arrow", {{9.125f, 2.865f}, {9.125f, 2.385f}}, 1e-5f},
      {"gate Q arrow", {{3.8125f, 4.635f}, {3.8125f, 5.46975f}, {3.71875f, 5.5635f}}, 1e-5f},
      {"filter V", {{7.6925f, 4.6169134f}, {7.75f, 4.6744134f}, {7.8075f, 4.6169134f}}, 1e-5f},
      {"filter cutoff arrow", {{7.75f, 4.6744134f}, {7.75f, 5.6075f}}, 1e-5f},
      {"filter heavy arrow", {{8.5f, 4.635f}, {8.5f, 5.8025f}}, 1e-5f},
      {"delay frequency bend", {{6.4375f, 4.635f}, {6.4375f, 6.01375f}, {6.3125f, 6.13875f}}, 1e-5f},
      {"delay input arrow", {{4.5625f, 4.635f}, {4.5625f, 5.34125f}}, 1e-5f},
      {"output level arrow", {{9.75f, 4.635f}, {9.75f, 5.17125f}}, 1e-5f},
      {"osc L1", {{0.75f, 4.635f}, {0.75f, 5.27875f}, {0.7047975f, 5.46625f}}, 1e-5f},
      {"osc L4", {{0.85875f, 5.56f}, {2.14125f, 5.56f}}, 1e-5f},
      {"osc L6", {{2.6848845f, 5.8776153f}, {2.9045405f, 5.6579595f}}, 1e-5f},
      {"osc L7",
       {{0.5644068f, 6.2919068f}, {0.656875f, 6.384375f}, {2.5531249f, 6.384375f}, {2.9045405f, 6.0329595f}},
       1e-5f},
  };
  for (const auto& e : expected)
  {
    const bool found =
        std::any_of(lines.begin(), lines.end(), [&](const Polyline& l) { return samePoints(l, e.points, e.tol); });
    EXPECT_TRUE(found) << e.what << ": no line " << describe(e.points);
  }

  // Relative to the module's corner the bent lines of the oscillator are
  // single-precision results, given to seven digits.
  const std::vector<Polyline> osc = OrvatSynthView::oscLines(2.5f);
  ASSERT_EQ(osc.size(), 7u);
  const struct
  {
    std::size_t line;
    Polyline points;
  } exact[] = {
      {0, {{0.75f, 0.135f}, {0.75f, 0.77875f}, {0.7047975f, 0.96625f}}},
      {1, {{2.21875f, 0.25375f}, {2.21875f, 0.77875f}, {2.2639525f, 0.96625f}}},
      {2, {{2.28125f, 0.25375f}, {2.28125f, 0.77875f}, {2.3264525f, 0.96625f}}},
      {5, {{2.6848845f, 1.3776153f}, {2.9045405f, 1.1579595f}}},
      {6, {{0.5644068f, 1.7919068f}, {0.656875f, 1.884375f}, {2.5531249f, 1.884375f}, {2.9045405f, 1.5329595f}}},
  };
  for (const auto& e : exact)
    EXPECT_TRUE(samePoints(osc[e.line], e.points, 1e-7f)) << "L" << e.line + 1 << ": " << describe(osc[e.line]);
  // Another height moves the output ends only.
  const std::vector<Polyline> taller = OrvatSynthView::oscLines(3.5f);
  EXPECT_EQ(taller[0], osc[0]);
  EXPECT_NEAR(taller[6][3].y() - osc[6][3].y(), 0.5f, 1e-6f);
  EXPECT_EQ(taller[6][0], osc[6][0]);
}

// Jacks by number: the cord sources 1 to 16 and destinations 1 to 48, each
// once, on the widget the panels meant.
TEST(OrvatSynthViewPanels, EveryJackHasItsNumber)
{
  EditorRig rig;
  std::map<int, std::string> sources, destinations;
  Path path;
  rig.view.getWidgets().forEach(
      [&](bl::Widget& w) {
        for (const bool in : {true, false})
        {
          const Path key(in ? "patcher_in" : "patcher_out");
          if (!w.hasProperty(key)) continue;
          const int n = bl::textUtils::getFinalNumber(w.getTextProperty(key));
          auto& table = in ? sources : destinations;
          EXPECT_EQ(table.count(n), 0u) << "jack " << n << " twice";
          table[n] = bl::toStdString(path.toText(U'-'));
        }
      },
      &path);
  ASSERT_EQ(sources.size(), 16u);
  ASSERT_EQ(destinations.size(), 48u);
  EXPECT_EQ(sources.begin()->first, 1);
  EXPECT_EQ(sources.rbegin()->first, 16);
  EXPECT_EQ(destinations.rbegin()->first, 48);
  const std::map<int, std::string> someSources{{1, "inp-pitch"},       {7, "inp-mod"},        {8, "seq-pulse-out-acc"},
                                               {9, "seq-pulse-out-1"}, {11, "seq-val-out-2"}, {12, "seq-val-out-1"},
                                               {13, "lfo-out-1"},      {15, "env1-out"},      {16, "env2-out"}};
  for (const auto& [n, name] : someSources) EXPECT_EQ(sources[n], name) << n;
  const std::map<int, std::string> someDestinations{
      {1, "seq-trig_p"},       {4, "seq-offset_p"},       {5, "lfo-level_p"},   {7, "env1-trig_p"},
      {14, "env1-level_p"},    {15, "env2-trig_p"},       {22, "env2-level_p"}, {23, "osc-noise_p"},
      {29, "osc-pitch_lin_p"}, {30, "osc-waveshape_p"},   {31, "gate-level_p"}, {32, "gate-q_p"},
      {33, "delay-input_p"},   {38, "delay-frequency_p"}, {39, "filter-mix_p"}, {40, "filter-cutoff_p"},
      {41, "filter-q_p"},      {42, "out-reverb_p"},      {46, "out-gain_p"},   {47, "filter-out_p"},
      {48, "filter-cutoff2_p"}};
  for (const auto& [n, name] : someDestinations) EXPECT_EQ(destinations[n], name) << n;

  // The jacks of the sequencer's outputs, left to right: 9, 10, 12, 11, 8.
  const char* outputs[] = {"seq-pulse-out-1", "seq-pulse-out-2", "seq-val-out-1", "seq-val-out-2", "seq-pulse-out-acc"};
  const float xs[] = {2.5f, 2.75f, 3, 3.25f, 3.75f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(centerOf(*rig.widget(outputs[i])).x(), xs[i], 1e-6f) << outputs[i];
}

// Every jack the editor shows is the patch bay's: source jack n carries the
// name and the signal of source n - 1; destination jack n is the amount dial
// of destination n - 1, or for a trigger input its module's trigger jack.
TEST(OrvatSynthViewPanels, EveryJackIsThePatchBaysJack)
{
  EditorRig rig;
  std::set<int> sources, destinations;
  Path path;
  rig.view.getWidgets().forEach(
      [&](bl::Widget& w) {
        const std::string name = bl::toStdString(path.toText(U'-'));
        if (w.hasProperty(Path("patcher_in")))
        {
          const int jack = bl::textUtils::getFinalNumber(w.getTextProperty(Path("patcher_in")));
          ASSERT_GE(jack, 1) << name;
          ASSERT_LE(jack, orvat::kNumPatcherSources) << name;
          const orvat::PatchSourceRow& row = orvat::kPatchSources[static_cast<std::size_t>(jack - 1)];
          EXPECT_EQ(orvat::editorJack(row.source), jack);
          EXPECT_EQ(name, row.jackName) << "source jack " << jack;
          EXPECT_EQ(textOf(w, "signal_name"), "patcher_in_" + std::to_string(jack)) << name;
          sources.insert(jack);
        }
        if (w.hasProperty(Path("patcher_out")))
        {
          const int jack = bl::textUtils::getFinalNumber(w.getTextProperty(Path("patcher_out")));
          ASSERT_GE(jack, 1) << name;
          ASSERT_LE(jack, orvat::kNumPatcherDestinations) << name;
          const auto destination = static_cast<orvat::PatchDestination>(jack - 1);
          const orvat::PatchDestinationRow& row = orvat::patchbay::rowOf(destination);
          ASSERT_EQ(row.destination, destination);
          EXPECT_EQ(orvat::editorJack(destination), jack);
          const std::string module(orvat::modulePathPrefix(row.module));
          if (row.amountPath)
          {
            EXPECT_EQ(textOf(w, "param"), row.amountPath) << "destination jack " << jack;
          }
          else
          {
            EXPECT_NE(dynamic_cast<const bl::TrigInput*>(&w), nullptr) << name;
            EXPECT_EQ(name, module + "-trig_p") << "destination jack " << jack;
          }
          destinations.insert(jack);
        }
      },
      &path);
  EXPECT_EQ(sources.size(), orvat::kPatchSources.size());
  EXPECT_EQ(destinations.size(), orvat::kPatchDestinations.size());
}

// Walks the synth's automatable parameters against the widget tree: each
// is shown by a control of a panel or of a module popup (the output popup
// holds the speaker positions), except a parameter's own LFO settings (its
// parameter popup's page, beside a control of the parameter itself) and
// the few that nothing shows: the tuning reference, the unused envelope
// trigger choice and the delay's compatibility switch; and the LFO of
// "osc/pitch_lin", a modulation row with no parameter of its own.
TEST(OrvatSynthViewPanels, EveryAutomatableParameterHasAControl)
{
  EditorRig rig;
  std::vector<bl::Widget*> controls;
  rig.view.getWidgets().forEach([&](bl::Widget& w) {
    if (!dynamic_cast<bl::View*>(&w) && !dynamic_cast<bl::EnvelopeDisplay*>(&w) && w.hasProperty(Path("param")))
      controls.push_back(&w);
  });
  const auto shown = [&](const Path& param) {
    return std::any_of(controls.begin(), controls.end(), [&](bl::Widget* w) { return w->knowsParam(param); });
  };
  std::set<std::string> missing;
  int checked = 0;
  for (const Path& param : bl::getParamsInGroup(rig.synth.params.descriptions, bl::Symbol("automatable")))
  {
    ++checked;
    const std::string text = bl::toStdString(param.toText(U'/'));
    const std::size_t lfo = text.find("/lfo/");
    if (lfo != std::string::npos)
    {
      if (!shown(bl::runtimePath(text.substr(0, lfo).c_str()))) missing.insert(text.substr(0, lfo) + "/lfo/*");
      continue;
    }
    if (!shown(param)) missing.insert(text);
  }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(missing, (std::set<std::string>{"delay/orvat1_compat", "env1/trig_select", "env2/trig_select",
                                            "master/tune", "osc/pitch_lin/lfo/*"}));
}

// ---------------------------------------------------------------- behaviour

TEST(OrvatSynthViewPanels, TheClockDialSwitchesBetweenRateAndRatio)
{
  EditorRig rig;
  bl::Widget* rate = rig.widget("seq-rate");
  bl::Widget* ratio = rig.widget("seq-ratio");
  bl::Widget* rateLabel = rig.decoration("seq-rate-label");
  bl::Widget* ratioLabel = rig.decoration("seq-ratio-label");
  ASSERT_TRUE(rate && ratio && rateLabel && ratioLabel);
  const auto shown = [&] {
    return std::vector<int>{rate->getIntProperty(Path("visible")), rateLabel->getIntProperty(Path("visible")),
                            ratio->getIntProperty(Path("visible")), ratioLabel->getIntProperty(Path("visible"))};
  };
  // As built: the free-running rate.
  EXPECT_EQ(ratio->getIntProperty(Path("visible")), 0);
  EXPECT_EQ(ratioLabel->getIntProperty(Path("visible")), 0);

  for (const bool sync : {true, false, true, true, false})
  {
    SCOPED_TRACE(sync);
    rig.view.getRootView().setDirty(false);
    rig.view.setSeqClockDial(sync);
    EXPECT_EQ(shown(), sync ? (std::vector<int>{0, 0, 1, 1}) : (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(rate->getIntProperty(Path("trigger_popup")), sync ? 0 : 1);
    EXPECT_EQ(ratio->getIntProperty(Path("trigger_popup")), sync ? 1 : 0);
    EXPECT_TRUE(rig.view.getRootView().isDirty());
  }

  // Before the panel exists there is nothing to switch.
  EditorRig bare(false);
  bare.view.setSeqClockDial(true);
  EXPECT_EQ(bare.widget("seq-ratio"), nullptr);
}

// The properties the panels set beyond the helpers' defaults, as a table.
TEST(OrvatSynthViewPanels, ControlsCarryTheirOwnSettings)
{
  EditorRig rig;
  const struct
  {
    const char* name;
    const char* key;
    Value value;
  } settings[] = {
      {"input-glide", "precision", Value(1)},
      {"mod-cc", "precision", Value(0)},
      {"seq-values", "float_side", Value("bottom")},
      {"seq-range", "bipolar", Value(1)},
      {"seq-ratio", "detents", Value({0.125f, 0.25f, 1.0f / 3.0f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"seq-pulse-delay", "detents", Value({0, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"lfo-freq", "precision", Value(3)},
      {"env1-decay", "precision", Value(3)},
      {"gate-level_p", "bipolar", Value(0)},
      {"gate-q_p", "bipolar", Value(1)},
      {"filter-mode", "draw_number", Value(0)},
      {"filter-mode", "ticks", Value(3)},
      {"filter-mode", "size", Value(0.185f)},
      {"filter-cutoff", "precision", Value(0)},
      {"osc-shape", "a0", Value(3.1415927f)},
      {"osc-shape", "a1", Value(6.2831855f)},
      {"osc-pitch_lin_p", "bipolar", Value(0)},
      {"osc-pitch", "detents", Value({27.5f, 55, 110, 220, 440, 880, 1760, 3520})},
      {"delay-peak-freq", "precision", Value(0)},
      {"delay-peak-gain", "bipolar", Value(1)},
      {"delay-frequency", "detents",
       Value({0.859375f, 1.71875f, 3.4375f, 6.875f, 13.75f, 27.5f, 55, 110, 220, 440, 880, 1760, 3520})},
      {"output-level", "precision", Value(0)},
      {"out-pan", "scope_voices", Value(8.0f)},
      {"input-scale", "editor_message", Value("do/scale_popup")},
      {"seq-more", "popup", Value("seq_popup")},
  };
  for (const auto& s : settings)
  {
    SCOPED_TRACE(std::string(s.name) + " " + s.key);
    ASSERT_NE(rig.widget(s.name), nullptr);
    EXPECT_EQ(rig.widget(s.name)->getProperty(bl::runtimePath(s.key)), s.value);
  }
  EXPECT_FALSE(rig.widget("output-rev")->hasProperty(Path("precision")));
  EXPECT_EQ(std::vector<float>(floatsOf(*rig.widget("osc-ratio"), "detents")).size(), 19u);
}

// ----------------------------------------------------------------- pictures

// The whole editor in both themes at two sizes, for people to look at:
// editor-<theme>-<width>.png in the tests' scratch folder.
TEST(OrvatSynthViewPanels, DrawsTheWholeEditorInBothThemes)
{
  for (const int theme : {0, 1})
    for (const auto& [w, h] : {std::pair{800, 560}, std::pair{1200, 840}})
    {
      SCOPED_TRACE(std::to_string(theme) + " " + std::to_string(w));
      EditorRig rig(true, w, h);
      orvat::applyOrvatTheme(rig.view.getDrawingProperties(), theme);
      rig.view.showAllWidgets();
      rig.view.setSeqClockDial(false);
      rig.host.runFrames(2);
      ASSERT_EQ(rig.host.getFramebufferSize(), Vec2(static_cast<float>(w), static_cast<float>(h)));
      // Dials, jacks and labels draw over the background: the panels are
      // not one flat colour.
      std::set<std::uint32_t> colours;
      for (int y = 0; y < h; y += 5)
        for (int x = 0; x < w; x += 5) colours.insert(rig.host.getPixel(x, y));
      EXPECT_GT(colours.size(), 200u);
      const std::filesystem::path png =
          testsupport::testScratchRoot() /
          ("editor-" + std::string(theme ? "dark" : "classic") + "-" + std::to_string(w) + ".png");
      std::filesystem::create_directories(png.parent_path());
      EXPECT_TRUE(rig.host.writePNG(png.c_str()));
    }
}
}  // namespace

namespace
{
// Each widget and decoration of one panel built alone, by collection and
// name: its bounds and, for lines, its points.
using Snapshot = std::map<std::string, std::vector<float>>;

Snapshot buildPanel(void (OrvatSynthView::*builder)(const Rect&), const Rect& area)
{
  OrvatSynthView view(nullptr);
  (view.*builder)(area);
  Snapshot shot;
  const auto take = [&shot](const char* side, const bl::Collection& widgets) {
    Path path;
    widgets.forEach(
        [&](bl::Widget& w) {
          const Rect b = w.getBounds();
          std::vector<float> geometry{b.x(), b.y(), b.width(), b.height()};
          if (const auto* line = dynamic_cast<const bl::Line*>(&w))
            for (int i = 0; i < line->pointCount; ++i)
              geometry.insert(geometry.end(), {line->points[i].x(), line->points[i].y()});
          shot[std::string(side) + bl::toStdString(path.toText(U'/'))] = geometry;
        },
        &path);
  };
  take("", view.getWidgets());
  take("background ", view.getRootView().getBackgroundWidgets());
  return shot;
}

// The names whose geometry differs between two builds, after taking the
// move (dx, dy) off the second.
std::set<std::string> changed(const Snapshot& a, const Snapshot& b, float dx = 0, float dy = 0)
{
  std::set<std::string> out;
  for (const auto& [name, ga] : a)
  {
    const auto it = b.find(name);
    if (it == b.end() || it->second.size() != ga.size())
    {
      out.insert(name);
      continue;
    }
    for (std::size_t i = 0; i < ga.size(); ++i)
    {
      // Bounds x, y, width, height, then points x, y, …
      const float shift = i == 2 || i == 3 ? 0 : (i % 2 ? dy : dx);
      if (std::abs(it->second[i] - shift - ga[i]) > 1e-4f)
      {
        out.insert(name);
        break;
      }
    }
  }
  return out;
}

// Every panel places its widgets at offsets from its module's corner: moved,
// everything moves with it. Only the widgets the panels tie to the right or
// bottom edge follow the module's width or height.
TEST(OrvatSynthViewPanels, PanelsFollowTheirModuleCornerAndOnlySomeEdges)
{
  using Builder = void (OrvatSynthView::*)(const Rect&);
  const struct
  {
    const char* panel;
    Builder build;
    Rect area;
    std::set<std::string> followWidth;
    std::set<std::string> followHeight;
  } panels[] = {
      {"INPUT",
       &OrvatSynthView::makeInputWidgets,
       OrvatSynthView::kInputRect,
       {"input-more"},
       // the seven separators under the jack labels
       {"background N", "background O", "background P", "background Q", "background R", "background S",
        "background T"}},
      {"LFO", &OrvatSynthView::makeLfoWidgets, OrvatSynthView::kLfoRect, {}, {}},
      {"ENVELOPE 1", &OrvatSynthView::makeEnv1Widgets, OrvatSynthView::kEnv1Rect, {}, {}},
      {"ENVELOPE 2", &OrvatSynthView::makeEnv2Widgets, OrvatSynthView::kEnv2Rect, {}, {}},
      {"GATE", &OrvatSynthView::makeGateWidgets, OrvatSynthView::kGateRect, {}, {"gate-mode"}},
      {"FILTER",
       &OrvatSynthView::makeFilterWidgets,
       OrvatSynthView::kFilterRect,
       // the inputs, the V and its arrow, and the separator to the corner
       {"filter-mix_p", "filter-cutoff_p", "filter-cutoff2_p", "filter-q_p", "background G", "background H",
        "background J"},
       // the output, the heavy arrow to it and the separator below it
       {"filter-out", "background I", "background J"}},
      {"COMPLEX OSCILLATOR",
       &OrvatSynthView::makeOscWidgets,
       OrvatSynthView::kOscRect,
       {},
       // the outputs and the lines L6 and L7 to them
       {"osc-carrier_out", "osc-mod_out", "background T", "background U"}},
      {"WAVEGUIDE / DELAY",
       &OrvatSynthView::makeDelayWidgets,
       OrvatSynthView::kDelayRect,
       {},
       // the outputs and their labels
       {"delay-wet_out", "delay-dry_out", "background F", "background G"}},
      {"OUTPUT", &OrvatSynthView::makeOutputWidgets, OrvatSynthView::kOutputRect, {}, {"output-more"}},
  };
  for (const auto& p : panels)
  {
    SCOPED_TRACE(p.panel);
    const Rect& r = p.area;
    const Snapshot base = buildPanel(p.build, r);
    EXPECT_EQ(
        changed(base, buildPanel(p.build, Rect(r.x() + 1.25f, r.y() - 0.5f, r.width(), r.height())), 1.25f, -0.5f),
        std::set<std::string>{});
    EXPECT_EQ(changed(base, buildPanel(p.build, Rect(r.x(), r.y(), r.width() + 0.5f, r.height()))), p.followWidth);
    EXPECT_EQ(changed(base, buildPanel(p.build, Rect(r.x(), r.y(), r.width(), r.height() + 0.5f))), p.followHeight);
  }

  // The sequencer stands on its centre line, so its width moves much of
  // it; its corner moves all of it, its height nothing.
  const Rect& q = OrvatSynthView::kSeqRect;
  const Snapshot seq = buildPanel(&OrvatSynthView::makeSeqWidgets, q);
  EXPECT_EQ(
      changed(seq, buildPanel(&OrvatSynthView::makeSeqWidgets, Rect(q.x() - 0.75f, q.y() + 2, q.width(), q.height())),
              -0.75f, 2),
      std::set<std::string>{});
  EXPECT_EQ(changed(seq, buildPanel(&OrvatSynthView::makeSeqWidgets, Rect(q.x(), q.y(), q.width(), q.height() + 0.5f))),
            std::set<std::string>{});
}
}  // namespace
