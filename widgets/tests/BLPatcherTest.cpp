#include "BLPatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BLPatcherInput.h"
#include "BLPatcherTrigInput.h"
#include "BLSerialization.h"
#include "BLTextUtils.h"
#include "KTAppView.h"
#include "KTHeadlessPlatformView.h"
#include "KTProcessorUtils.h"
#include "OrvatSynthParameters.h"
#include "TestFiles.h"
#include "VGRecorder.h"
#include "WidgetTestCanvas.h"

namespace
{
using bl::Patcher;
using bl::PatcherMatrixBytes;
using bl::PatcherMatrixRows;
using Cord = Patcher::PatchCord;
using Connection = std::pair<int, int>;  // 0-based source and destination indices
using Connections = std::set<Connection>;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The strip in the editor's grid units; its centre lies at y 2.75.
const bl::Rect kStrip(0.0f, 2.0f, 20.0f, 1.5f);
constexpr int kSources = 16;
constexpr int kDestinations = 32;

// Points on nothing: no jack, no cord, no handle.
const bl::Vec2 kEmpty(19.6f, 2.9f);
const bl::Vec2 kEmpty2(18.6f, 2.4f);

// Source jack k: 0 to 7 above the strip at x = k, 8 to 15 below it.
bl::Rect sourceBounds(int k)
{
  return k < 8 ? bl::Rect(float(k), 1.7f, 0.3f, 0.3f) : bl::Rect(float(k - 8), 3.5f, 0.3f, 0.3f);
}

// Destination jack o: 0 to 15 above the strip at x = 8.5 + 0.7 o, 16 to 31
// below it.
bl::Rect destinationBounds(int o)
{
  return o < 16 ? bl::Rect(8.5f + 0.7f * float(o), 1.7f, 0.3f, 0.3f)
                : bl::Rect(8.5f + 0.7f * float(o - 16), 3.5f, 0.3f, 0.3f);
}

std::vector<float> sourceColor(int k)
{
  return {0.05f * float(k + 1), 0.5f, 1.0f - 0.05f * float(k), 1.0f};
}

PatcherMatrixRows rowsOf(const Connections& connections)
{
  PatcherMatrixRows rows{};
  for (auto [i, o] : connections) rows[std::size_t(i)] |= std::uint64_t{1} << o;
  return rows;
}

Connections connectionsOf(const PatcherMatrixRows& rows)
{
  Connections out;
  for (int i = 0; i < 64; ++i)
    for (int o = 0; o < 64; ++o)
      if ((rows[std::size_t(i)] >> o) & 1u) out.insert({i, o});
  return out;
}

bl::Message matrixMessage(const bl::Value& value, std::uint32_t flags = bl::kMsgFromController)
{
  return bl::Message(bl::Path("set_param/patcher_matrix"), value, flags);
}

// The "patcher_matrix" default of the synth's parameter table, as the
// processor starts with it.
bl::Value defaultMatrix()
{
  for (const auto& description : orvat::buildSynthParameters())
    if (description->getTextProperty(bl::Path("name")) == bl::TextFragment("patcher_matrix"))
      return bl::textToBlob(description->getTextProperty(bl::Path("default"))).value_or(bl::Value());
  return {};
}

// One matrix message of a frame: its flags and the connections it carries.
struct Sent
{
  std::uint32_t flags;
  Connections connections;
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s)
{
  out << "flags " << s.flags << " {";
  for (auto [i, o] : s.connections) out << " " << i << "->" << o;
  return out << " }";
}

// A recorded call expected by name and arguments (within 0.001).
struct Call
{
  std::string name;
  std::vector<double> args;
};

void expectCalls(const std::vector<NVGrecordedCall>& actual, const std::vector<Call>& expected)
{
  std::ostringstream all;
  for (const NVGrecordedCall& c : actual) all << c.str() << "\n";
  ASSERT_EQ(actual.size(), expected.size()) << all.str();
  for (std::size_t i = 0; i < actual.size(); ++i)
  {
    EXPECT_EQ(actual[i].name, expected[i].name) << "call " << i << "\n" << all.str();
    ASSERT_EQ(actual[i].args.size(), expected[i].args.size()) << actual[i].str();
    for (std::size_t j = 0; j < actual[i].args.size(); ++j)
      EXPECT_NEAR(actual[i].args[j], expected[i].args[j], 1e-3) << actual[i].str();
  }
}

// The strip with sixteen source and thirty-two destination jacks around it,
// as the editor places them: plain widgets, since the Patcher reads only
// their properties. Drawing goes to a recording canvas at a grid of 80.6
// pixels (80 when truncated).
class PatchBay : public ::testing::Test, public widgettest::WidgetCanvas
{
 protected:
  PatchBay() : WidgetCanvas(1700, 400, 80.6f)
  {
    patcher.setBounds(kStrip);
    for (int k = 0; k < kSources; ++k) addSource(k, sourceBounds(k));
    for (int o = 0; o < kDestinations; ++o) addDestination(o, destinationBounds(o));
    setThemeColor("panel_bg", {0.2f, 0.2f, 0.2f, 1.0f});
    setThemeColor("shadow", {0.0f, 0.0f, 0.0f, 0.5f});
  }

  bl::Widget* addSource(int k, bl::Rect bounds)
  {
    auto& jack = jacks.emplace_back(std::make_unique<bl::Widget>(
        bl::WidgetProperties{{"bounds", bounds.toValue()}, {"color", bl::Value(sourceColor(k))}}));
    EXPECT_TRUE(patcher.addInput(unsigned(k + 1), jack.get()));
    return jack.get();
  }

  bl::Widget* addDestination(int o, bl::Rect bounds)
  {
    auto& jack = jacks.emplace_back(std::make_unique<bl::Widget>(bl::WidgetProperties{{"bounds", bounds.toValue()}}));
    EXPECT_TRUE(patcher.addOutput(unsigned(o + 1), jack.get()));
    return jack.get();
  }

  bl::MessageList event(bl::Symbol type, bl::Vec2 p, std::uint32_t modifiers)
  {
    bl::GUIEvent e;
    e.type = type;
    e.position = p;
    e.keyModifiers = modifiers;
    return patcher.processGUIEvent(dc.coords, e, dc);
  }
  bl::MessageList press(bl::Vec2 p, std::uint32_t modifiers = 0) { return event(bl::kDownEventType, p, modifiers); }
  bl::MessageList move(bl::Vec2 p, std::uint32_t modifiers = 0) { return event(bl::kDragEventType, p, modifiers); }
  bl::MessageList release(bl::Vec2 p, std::uint32_t modifiers = 0) { return event(bl::kUpEventType, p, modifiers); }
  void click(bl::Vec2 p, std::uint32_t modifiers = 0)
  {
    press(p, modifiers);
    release(p, modifiers);
  }

  // What a source jack forwards while a new cord is drawn out of it.
  void jackDrag(bl::Vec2 p, std::uint32_t flags)
  {
    patcher.handleMessage(bl::Message(bl::Path("do/drag"), bl::Value({p.x(), p.y()}), flags), nullptr);
  }

  void receive(const Connections& connections)
  {
    patcher.handleMessage(matrixMessage(bl::patcherMatrixValue(rowsOf(connections))), nullptr);
  }
  void deleteSelected() { patcher.handleMessage(bl::Message(bl::Path("do/delete_selected")), nullptr); }

  // The matrix messages of one frame.
  std::vector<Sent> frame()
  {
    std::vector<Sent> out;
    for (const bl::Message& m : patcher.animate(16, dc))
    {
      EXPECT_EQ(m.address, bl::Path("set_param/patcher_matrix"));
      const auto rows = bl::decodePatcherMatrix(m.value);
      EXPECT_TRUE(rows.has_value());
      out.push_back({m.flags, rows ? connectionsOf(*rows) : Connections{}});
    }
    return out;
  }

  Connections connections() const { return connectionsOf(patcher.getConnectionRows()); }

  Connections selected() const
  {
    Connections out;
    for (const Cord& c : patcher.getCords())
      if (c.selected) out.insert({c.input, c.output});
    return out;
  }

  // The cords front to back as (input, output).
  std::vector<Connection> order() const
  {
    std::vector<Connection> out;
    for (const Cord& c : patcher.getCords()) out.push_back({c.input, c.output});
    return out;
  }

  const Cord& cord(int input, int output) const
  {
    for (const Cord& c : patcher.getCords())
      if (c.input == input && c.output == output) return c;
    ADD_FAILURE() << "no cord " << input << "->" << output;
    static const Cord none;
    return none;
  }

  // Points of a cord in the editor's grid units: on the leg down or up to
  // its outlet, between the track and the handle, where no other cord runs;
  // and the centres of its handles.
  static bl::Vec2 onOutletLeg(const Cord& c)
  {
    const float handleEdge = c.endPointsDown() ? c.outletHandle.top() : c.outletHandle.bottom();
    return bl::Vec2(c.points[2].x(), (c.points[2].y() + handleEdge) * 0.5f) + kStrip.topLeft();
  }
  static bl::Vec2 inletHandleAt(const Cord& c) { return c.inletHandle.center() + kStrip.topLeft(); }
  static bl::Vec2 outletHandleAt(const Cord& c) { return c.outletHandle.center() + kStrip.topLeft(); }
  static bl::Vec2 source(int k) { return sourceBounds(k).center(); }
  static bl::Vec2 destination(int o) { return destinationBounds(o).center(); }

  int hilight(const bl::Widget* jack) const { return jack->getIntProperty(bl::Path("hilight")); }
  bl::Widget* sourceJack(int k) const { return jacks[std::size_t(k)].get(); }
  bl::Widget* destinationJack(int o) const { return jacks[std::size_t(kSources + o)].get(); }
  std::vector<int> lit() const
  {
    std::vector<int> out;
    for (std::size_t j = 0; j < jacks.size(); ++j)
      if (hilight(jacks[j].get())) out.push_back(int(j));
    return out;
  }

  std::vector<NVGrecordedCall> drawn() { return draw(patcher); }

  Patcher patcher{{{"param", "patcher_matrix"}}};
  std::vector<std::unique_ptr<bl::Widget>> jacks;  // sources, then destinations
};

// The matrix

TEST_F(PatchBay, DefaultMatrixDecodesToItsFourCordsAndEncodesToTheSameBytes)
{
  const bl::Value matrix = defaultMatrix();
  ASSERT_EQ(matrix.size(), 512u);
  patcher.handleMessage(matrixMessage(matrix), nullptr);

  // Input 1 to output 28, input 2 to outputs 7 and 15, input 15 to output
  // 31, made row by row so that the last one decoded is on top.
  EXPECT_THAT(order(), ElementsAre(Connection{14, 30}, Connection{1, 14}, Connection{1, 6}, Connection{0, 27}));
  const PatcherMatrixBytes bytes = patcher.getConnectionMatrix();
  EXPECT_EQ(bl::Value(bytes.data(), bytes.size()), matrix);
}

TEST(PatcherMatrix, RandomMatricesRoundTripThroughTheCords)
{
  Patcher patcher({{"bounds", bl::Rect(0, 2, 20, 1.5f).toValue()}});
  std::vector<std::unique_ptr<bl::Widget>> jacks;
  for (unsigned n = 1; n <= 64; ++n)
  {
    const float x = 0.3f * float(n);
    const auto jack = [&](float y) {
      return jacks
          .emplace_back(
              std::make_unique<bl::Widget>(bl::WidgetProperties{{"bounds", bl::Rect(x, y, 0.2f, 0.3f).toValue()}}))
          .get();
    };
    ASSERT_TRUE(patcher.addInput(n, jack(1.7f)));
    ASSERT_TRUE(patcher.addOutput(n, jack(3.5f)));
  }

  std::mt19937_64 random(23);
  for (int trial = 0; trial < 20; ++trial)
  {
    PatcherMatrixRows rows{};
    // From sparse to dense, and the all-ones matrix last.
    for (auto& row : rows) row = trial == 19 ? ~std::uint64_t{0} : random() & random() & (trial % 2 ? random() : ~0ull);
    const bl::Value blob = bl::patcherMatrixValue(rows);
    patcher.handleMessage(matrixMessage(blob), nullptr);
    EXPECT_EQ(patcher.getConnectionRows(), rows) << "trial " << trial;
    const PatcherMatrixBytes bytes = patcher.getConnectionMatrix();
    EXPECT_EQ(bl::Value(bytes.data(), bytes.size()), blob);
  }
  // One cord per bit, never more than the matrix holds.
  EXPECT_EQ(patcher.getCords().size(), 64u * 64u);
}

TEST_F(PatchBay, OnlyTheProcessorsBlobOfExactly512BytesChangesTheCords)
{
  receive({{0, 16}});
  const std::vector<std::uint8_t> ones(513, 0xff);
  const bl::Value full(ones.data(), 512);
  const std::vector<bl::Message> ignored = {
      // The Patcher's own messages echoed by the editor.
      matrixMessage(full, 0), matrixMessage(full, 1), matrixMessage(full, 2), matrixMessage(full, 3),
      // Other sizes and types.
      matrixMessage(bl::Value(ones.data(), 511)), matrixMessage(bl::Value(ones.data(), 513)),
      matrixMessage(bl::Value(1.0f)), matrixMessage(bl::Value("!BLOB!AAAA")),
      matrixMessage(bl::Value(std::vector<float>(128, 1.0f))),
      // Another parameter.
      bl::Message(bl::Path("set_param/other"), full, bl::kMsgFromController)};
  for (const bl::Message& m : ignored)
  {
    patcher.handleMessage(m, nullptr);
    EXPECT_EQ(order(), (std::vector<Connection>{{0, 16}})) << m;
  }
  EXPECT_TRUE(frame().empty());
}

TEST_F(PatchBay, BitsWithoutJacksMakeNoCordAndAreGoneFromTheNextMatrixSent)
{
  // Row 20 has no source jack, bit 40 no destination jack.
  receive({{0, 16}, {20, 3}, {2, 40}});
  EXPECT_THAT(order(), ElementsAre(Connection{0, 16}));

  deleteSelected();  // nothing is selected: the unchanged matrix, once
  EXPECT_THAT(frame(), ElementsAre(Sent{3, {{0, 16}}}));
  EXPECT_TRUE(frame().empty());
}

TEST_F(PatchBay, AReceivedMatrixIsNeverSentBack)
{
  receive({{0, 16}, {1, 17}});
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(connections(), (Connections{{0, 16}, {1, 17}}));
}

TEST(PatcherJacks, NumbersOutside1To64AreRefused)
{
  Patcher patcher({{"bounds", bl::Rect(0, 2, 10, 1.5f).toValue()}});
  bl::Widget in({{"bounds", bl::Rect(1, 1.7f, 0.3f, 0.3f).toValue()}});
  bl::Widget out({{"bounds", bl::Rect(2, 3.5f, 0.3f, 0.3f).toValue()}});
  for (unsigned n : {0u, 65u, 1000u})
  {
    EXPECT_FALSE(patcher.addInput(n, &in)) << n;
    EXPECT_FALSE(patcher.addOutput(n, &out)) << n;
  }
  // Nothing was attached: a cord between jacks "65" would have written past
  // the matrix's last row.
  EXPECT_EQ(patcher.getInputUnderPoint(bl::Vec2(1.1f, -0.2f)), -1);
  EXPECT_EQ(patcher.getOutputUnderPoint(bl::Vec2(2.1f, 1.6f)), -1);

  ASSERT_TRUE(patcher.addInput(64, &in));
  ASSERT_TRUE(patcher.addOutput(64, &out));
  PatcherMatrixRows rows{};
  rows[63] = std::uint64_t{1} << 63;
  patcher.handleMessage(matrixMessage(bl::patcherMatrixValue(rows)), nullptr);
  EXPECT_EQ(patcher.getConnectionRows(), rows);
}

// Routing

TEST_F(PatchBay, EachSourceOwnsAnEvenlySpacedTrack)
{
  // Sources above run to a destination below and the other way round, so no
  // end pulls the track toward its side. With 16 sources on a strip 1.5
  // high the tracks lie at 0.25 + k / 15.
  Connections all;
  for (int k = 0; k < kSources; ++k) all.insert({k, k < 8 ? 16 + k : k - 8});
  receive(all);
  for (auto [k, o] : all) EXPECT_NEAR(cord(k, o).points[1].y(), 0.25f + float(k) / 15.0f, 1e-5f) << k;

  // One source slot: every track at 0.25.
  Patcher single({{"bounds", kStrip.toValue()}});
  single.addInput(1, sourceJack(3));
  single.addOutput(1, destinationJack(16));
  single.handleMessage(matrixMessage(bl::patcherMatrixValue(rowsOf({{0, 0}}))), nullptr);
  ASSERT_EQ(single.getCords().size(), 1u);
  EXPECT_FLOAT_EQ(single.getCords().front().points[1].y(), 0.25f);
}

TEST_F(PatchBay, CordsMeetJacksOnTheEdgeFacingTheStrip)
{
  struct Case
  {
    bl::Rect jack;
    bl::Vec2 point;  // local
  };
  const Case cases[] = {
      {{3, 1.7f, 0.4f, 0.3f}, {3.2f, 0.0f}},  // above: bottom centre
      {{3, 3.5f, 0.4f, 0.3f}, {3.2f, 1.5f}},  // below: top centre
      {{3, 2.6f, 0.4f, 0.3f}, {3.2f, 0.6f}},  // centred level with the strip: top edge
  };
  for (const Case& c : cases)
  {
    bl::Widget jack({{"bounds", c.jack.toValue()}});
    for (bl::Vec2 p : {patcher.getInletConnectPoint(jack), patcher.getOutletConnectPoint(jack)})
    {
      EXPECT_NEAR(p.x(), c.point.x(), 1e-5f) << c.jack;
      EXPECT_NEAR(p.y(), c.point.y(), 1e-5f) << c.jack;
    }
  }
}

TEST_F(PatchBay, ShortCordsOnOneSideStayCloseToIt)
{
  // Source 5 owns the track at 0.25 + 5/15 = 0.583, source 13 the one at
  // 1.117. Destinations 0.3 away (city-block) on the same side pull the track
  // to 0.3 from that side.
  addDestination(32, {5.3f, 1.7f, 0.3f, 0.3f});
  addDestination(33, {5.3f, 3.5f, 0.3f, 0.3f});
  receive({{5, 32}, {13, 33}, {5, 16}});
  EXPECT_NEAR(cord(5, 32).points[1].y(), 0.3f, 1e-5f);
  EXPECT_NEAR(cord(13, 33).points[1].y(), 1.5f - 0.3f, 1e-5f);
  // Ends on opposite sides keep the source's own track.
  EXPECT_NEAR(cord(5, 16).points[1].y(), 0.25f + 5.0f / 15.0f, 1e-5f);
}

TEST_F(PatchBay, HandlesSitAtTheConnectionPointsAndJackEndsReachIntoTheJacks)
{
  receive({{0, 16}, {8, 0}});
  struct Case
  {
    Connection cord;
    std::vector<bl::Vec2> points;
    bl::Rect inletHandle, outletHandle;
  };
  const float track8 = 0.25f + 8.0f / 15.0f;
  const Case cases[] = {
      // Above to below: the handles lie inside the strip, on the cord's side.
      {{0, 16},
       {{0.15f, -0.25f}, {0.15f, 0.25f}, {8.65f, 0.25f}, {8.65f, 1.75f}},
       {0.075f, 0, 0.15f, 0.15f},
       {8.575f, 1.35f, 0.15f, 0.15f}},
      // Below to above.
      {{8, 0},
       {{0.15f, 1.75f}, {0.15f, track8}, {8.65f, track8}, {8.65f, -0.25f}},
       {0.075f, 1.35f, 0.15f, 0.15f},
       {8.575f, 0, 0.15f, 0.15f}},
  };
  for (const Case& c : cases)
  {
    const Cord& routed = cord(c.cord.first, c.cord.second);
    ASSERT_EQ(routed.points.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
      EXPECT_NEAR(routed.points[i].x(), c.points[i].x(), 1e-5f) << i;
      EXPECT_NEAR(routed.points[i].y(), c.points[i].y(), 1e-5f) << i;
    }
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_NEAR(routed.inletHandle.val[i], c.inletHandle.val[i], 1e-5f) << i;
      EXPECT_NEAR(routed.outletHandle.val[i], c.outletHandle.val[i], 1e-5f) << i;
    }
  }

  // An end on no jack is not extended and sits where the pointer is.
  jackDrag(source(2), 1);
  jackDrag(kEmpty, 0);
  const Cord& drawnOut = patcher.getCords().front();
  EXPECT_EQ(drawnOut.points.back(), kEmpty - kStrip.topLeft());
  EXPECT_FLOAT_EQ(drawnOut.points.front().y(), -0.25f);
}

// Drawing

TEST_F(PatchBay, DrawsACordWithRoundedCornersAndAnArrowhead)
{
  receive({{0, 16}});
  // Grid 80.6 (80 truncated): the cord (0.15, -0.25) (0.15, 0.25)
  // (8.65, 0.25) (8.65, 1.75) in pixels, corners of radius 80.6 / 16, width
  // 80 / 24, an arrowhead of side 80 / 6 (height 11.547) whose base lies on
  // the last point; unselected, a quarter of the way to black.
  const double r = 80.6 / 16, side = 80.0 / 6, height = side * std::sqrt(3.0) / 2;
  const double x0 = 0.15 * 80.6, x1 = 8.65 * 80.6, y0 = -0.25 * 80.6, yt = 0.25 * 80.6, y3 = 1.75 * 80.6;
  const std::vector<double> paint = {0.0375, 0.375, 0.75, 1};
  expectCalls(drawn(), {
                           {"nvgBeginPath", {}},
                           {"nvgRect", {0, 0, 1612, 120}},
                           {"nvgFillColor", {0.2, 0.2, 0.2, 1}},
                           {"nvgFill", {}},
                           // The strip's pixel origin was cut to 161; the cords keep 161.2.
                           {"nvgTranslate", {0, 0.2}},
                           {"nvgStrokeColor", paint},
                           {"nvgStrokeWidth", {80.0 / 24}},
                           {"nvgBeginPath", {}},
                           {"nvgMoveTo", {x0, y0}},
                           {"nvgLineTo", {x0, yt - r}},
                           {"nvgArcTo", {x0, yt, x0 + r, yt, r}},
                           {"nvgLineTo", {x1 - r, yt}},
                           {"nvgArcTo", {x1, yt, x1, yt + r, r}},
                           {"nvgLineTo", {x1, y3}},
                           {"nvgStroke", {}},
                           {"nvgBeginPath", {}},
                           {"nvgMoveTo", {x1, y3 + height}},
                           {"nvgLineTo", {x1 + side / 2, y3}},
                           {"nvgLineTo", {x1 - side / 2, y3}},
                           {"nvgClosePath", {}},
                           {"nvgFillColor", paint},
                           {"nvgFill", {}},
                       });
}

TEST_F(PatchBay, CornerRadiiShrinkToHalfTheShorterSegment)
{
  struct Case
  {
    const char* what;
    int sourceIndex;
    bl::Rect destination;
    std::vector<double> radii;
  };
  const Case cases[] = {
      {"long segments", 0, destinationBounds(16), {80.6 / 16, 80.6 / 16}},
      // Track pulled to 0.1: the middle segment is 0.1 × 80.6 = 8.06 pixels.
      {"a short track", 5, {5.1f, 1.7f, 0.3f, 0.3f}, {4.03, 4.03}},
      // Source and destination in one column: a zero-length track, sharp
      // corners.
      {"a zero-length track", 0, {0.0f, 3.5f, 0.3f, 0.3f}, {}},
  };
  for (const Case& c : cases)
  {
    addDestination(32, c.destination);
    receive({{c.sourceIndex, 32}});
    drawn();
    std::vector<double> radii;
    for (const auto& args : canvas.argsOf("nvgArcTo")) radii.push_back(args[4]);
    ASSERT_EQ(radii.size(), c.radii.size()) << c.what;
    for (std::size_t i = 0; i < radii.size(); ++i) EXPECT_NEAR(radii[i], c.radii[i], 1e-3) << c.what;
    // Lines to the start of each arc, or to each sharp corner, and to the end.
    EXPECT_EQ(canvas.argsOf("nvgLineTo").size(), 3u + 2u) << c.what;  // 2 more for the arrowhead
  }
}

TEST_F(PatchBay, ASelectedCordHasAShadowAndHandles)
{
  receive({{0, 16}});
  click(onOutletLeg(cord(0, 16)));
  ASSERT_EQ(selected(), (Connections{{0, 16}}));
  drawn();

  // Width w = 80/24; k = 3 shadow rings of widths w + 2, w + 4, w + 6 at
  // alpha 0.5 × 2 × 2^-3, then the cord itself.
  const double w = 80.0 / 24;
  const auto near = [](double v) { return ElementsAre(DoubleNear(v, 1e-5)); };
  EXPECT_THAT(canvas.argsOf("nvgStrokeWidth"), ElementsAre(near(w + 2), near(w + 4), near(w + 6), near(w)));
  const auto strokeColors = canvas.argsOf("nvgStrokeColor");
  ASSERT_EQ(strokeColors.size(), 2u);
  EXPECT_THAT(strokeColors[0], ElementsAre(0, 0, 0, 0.125));
  EXPECT_THAT(strokeColors[1], ElementsAre(0.05f, 0.5, 1, 1));  // selected: the colour itself

  // Handle shadows: k = 80/32 → 2 rings at alpha 0.5 × 2^-2: circles of the
  // handle radius 0.075 × 80.6 and 2 more, triangles of sides 80/6 and 4
  // more; then the handles: a dot at the inlet handle's centre (0.15, 0.075)
  // and a triangle at the outlet handle's centre (8.65, 1.425) moved down a
  // quarter of its height.
  const double handleR = 0.075 * 80.6, cx = 0.15 * 80.6, cy = 0.075 * 80.6;
  const auto circles = canvas.argsOf("nvgCircle");
  ASSERT_EQ(circles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(circles[i][0], cx, 1e-3);
    EXPECT_NEAR(circles[i][1], cy, 1e-3);
  }
  EXPECT_NEAR(circles[0][2], handleR, 1e-3);
  EXPECT_NEAR(circles[1][2], handleR + 2, 1e-3);
  EXPECT_NEAR(circles[2][2], handleR, 1e-3);

  const double side = 80.0 / 6, sqrt3 = std::sqrt(3.0);
  const double centreY = 1.425 * 80.6 + side * sqrt3 / 2 / 4;
  // Every path start: three shadow rings, two shadow triangles (tips), the
  // cord, its arrowhead (tip), the outlet handle (tip).
  const auto starts = canvas.argsOf("nvgMoveTo");
  ASSERT_EQ(starts.size(), 8u);
  EXPECT_NEAR(starts[3][1], centreY + side / sqrt3, 1e-3);
  EXPECT_NEAR(starts[4][1], centreY + (side + 4) / sqrt3, 1e-3);
  EXPECT_NEAR(starts[7][1], centreY + side / sqrt3, 1e-3);
  const auto fills = canvas.argsOf("nvgFillColor");
  ASSERT_EQ(fills.size(), 1u + 4u + 1u + 2u);  // background, shadows, arrowhead, handles
  for (std::size_t i = 1; i < 5; ++i) EXPECT_THAT(fills[i], ElementsAre(0, 0, 0, 0.125));
}

TEST_F(PatchBay, SelectedCordsAreDrawnOverTheOthersAndTheFrontLast)
{
  receive({{0, 16}, {1, 17}, {2, 18}});
  const auto dim = [](int k) {
    const std::vector<float> c = sourceColor(k);
    return std::vector<double>{c[0] * 0.75, c[1] * 0.75, c[2] * 0.75, 1};
  };
  const auto full = [](int k) {
    const std::vector<float> c = sourceColor(k);
    return std::vector<double>(c.begin(), c.end());
  };
  const std::vector<double> shadow = {0, 0, 0, 0.125};
  const auto strokeColors = [&] {
    drawn();
    std::vector<std::vector<double>> out = canvas.argsOf("nvgStrokeColor");
    for (auto& c : out)
      for (double& v : c) v = std::round(v * 1e4) / 1e4;
    return out;
  };
  const auto rounded = [](std::vector<double> c) {
    for (double& v : c) v = std::round(v * 1e4) / 1e4;
    return c;
  };

  // Clicking 1->17 brings it to the front and selects it.
  click(onOutletLeg(cord(1, 17)));
  EXPECT_THAT(order(), ElementsAre(Connection{1, 17}, Connection{2, 18}, Connection{0, 16}));
  EXPECT_THAT(strokeColors(), ElementsAre(rounded(dim(0)), rounded(dim(2)), shadow, rounded(full(1))));

  // Two selected cords: their shadows first, then the cords, the front one
  // last.
  click(onOutletLeg(cord(0, 16)));
  click(onOutletLeg(cord(2, 18)), bl::kShiftModifier);
  EXPECT_THAT(order(), ElementsAre(Connection{2, 18}, Connection{0, 16}, Connection{1, 17}));
  EXPECT_THAT(strokeColors(), ElementsAre(rounded(dim(1)), shadow, shadow, rounded(full(0)), rounded(full(2))));
}

TEST_F(PatchBay, CordsAreDrawnOnlyWhileTheyAreDistinctAndShowLooseEnds)
{
  receive({{0, 16}, {0, 17}});

  // A new cord drawn onto a pair that is joined already draws nothing.
  jackDrag(source(0), 1);
  jackDrag(destination(16), 0);
  drawn();
  EXPECT_EQ(canvas.argsOf("nvgStroke").size(), 2u);

  // A new cord over empty space: drawn with its shadow (three rings) but
  // without handles.
  jackDrag(kEmpty, 0);
  drawn();
  EXPECT_EQ(canvas.argsOf("nvgStroke").size(), 2u + 3u + 1u);
  EXPECT_TRUE(canvas.argsOf("nvgCircle").empty());
  jackDrag(kEmpty, 2);

  // A selected cord whose outlet end is off every jack: a dot at the inlet,
  // a cross of side 80/4 at the loose end in half the alpha, width 80/24.
  click(onOutletLeg(cord(0, 16)));
  press(outletHandleAt(cord(0, 16)));
  move(kEmpty);
  drawn();
  EXPECT_EQ(canvas.argsOf("nvgCircle").size(), 3u);  // two shadow rings and the dot
  const bl::Vec2 loose = (kEmpty - kStrip.topLeft()) * 80.6f;
  const NVGrecordedCall crossColour = canvas.lastCall("nvgStrokeColor");
  EXPECT_NEAR(crossColour.args[3], 0.5, 1e-6);
  EXPECT_NEAR(canvas.lastCall("nvgStrokeWidth").args[0], 80.0 / 24, 1e-4);
  const auto starts = canvas.argsOf("nvgMoveTo");
  ASSERT_GE(starts.size(), 2u);
  EXPECT_NEAR(starts[starts.size() - 2][0], loose.x() - 10, 1e-3);
  EXPECT_NEAR(starts[starts.size() - 2][1], loose.y() - 10, 1e-3);
  EXPECT_NEAR(starts.back()[0], loose.x() - 10, 1e-3);
  EXPECT_NEAR(starts.back()[1], loose.y() + 10, 1e-3);
}

TEST_F(PatchBay, TheRubberBandIsDrawnLast)
{
  press(kEmpty);
  move(kEmpty2);
  drawn();
  const auto& calls = nvgRecordedCalls(canvas.vg());
  ASSERT_GE(calls.size(), 7u);
  const std::vector<NVGrecordedCall> last(calls.end() - 7, calls.end());
  const bl::Vec2 a = (kEmpty2 - kStrip.topLeft()) * 80.6f;
  expectCalls(last, {{"nvgBeginPath", {}},
                     {"nvgRect", {a.x(), a.y(), 80.6, 0.5 * 80.6}},
                     {"nvgStrokeColor", {1, 1, 1, 1}},
                     {"nvgStrokeWidth", {1}},
                     {"nvgStroke", {}},
                     {"nvgFillColor", {1, 1, 1, 0.1}},
                     {"nvgFill", {}}});
}

TEST_F(PatchBay, CordsTakeTheirSourcesCordColour)
{
  setThemeColor("lfo_cord_color", {0.9f, 0.1f, 0.1f, 1.0f});
  setThemeColor("lfo_color", {0.1f, 0.9f, 0.1f, 1.0f});
  sourceJack(0)->properties[bl::Path("cord_color")] = bl::Value("lfo_cord_color");
  sourceJack(1)->properties[bl::Path("cord_color")] = bl::Value("no_such_key");
  sourceJack(2)->properties[bl::Path("color")] = bl::Value("lfo_color");
  sourceJack(3)->properties[bl::Path("color")] = bl::Value();
  receive({{0, 16}, {1, 17}, {2, 18}, {3, 19}});
  patcher.refreshCordColors(dc);

  const auto rgba = [&](int k, int o) {
    const NVGcolor c = cord(k, o).color;
    return std::vector<float>(c.rgba, c.rgba + 4);
  };
  EXPECT_THAT(rgba(0, 16), ElementsAre(0.9f, 0.1f, 0.1f, 1.0f));  // "cord_color" through the theme
  EXPECT_THAT(rgba(1, 17), ElementsAreArray(sourceColor(1)));     // an absent key: the jack's "color"
  EXPECT_THAT(rgba(2, 18), ElementsAre(0.1f, 0.9f, 0.1f, 1.0f));  // "color" through the theme
  EXPECT_THAT(rgba(3, 19), ElementsAre(0.5f, 0.5f, 0.5f, 1.0f));  // neither: grey
}

// Gestures

TEST_F(PatchBay, ClickingSelectsOneCordAndShiftClickingToggles)
{
  receive({{0, 16}, {1, 17}, {2, 18}});

  click(onOutletLeg(cord(0, 16)));
  EXPECT_EQ(selected(), (Connections{{0, 16}}));
  EXPECT_EQ(order().front(), (Connection{0, 16}));

  click(onOutletLeg(cord(2, 18)));
  EXPECT_EQ(selected(), (Connections{{2, 18}}));

  click(onOutletLeg(cord(1, 17)), bl::kShiftModifier);
  EXPECT_EQ(selected(), (Connections{{1, 17}, {2, 18}}));
  EXPECT_EQ(order().front(), (Connection{1, 17}));
  click(onOutletLeg(cord(1, 17)), bl::kShiftModifier);
  EXPECT_EQ(selected(), (Connections{{2, 18}}));

  // A plain click on nothing clears the selection; selecting sends nothing.
  click(kEmpty);
  EXPECT_TRUE(selected().empty());
  EXPECT_TRUE(frame().empty());
}

TEST_F(PatchBay, WhereCordsOverlapTheOneNearestTheFrontIsPicked)
{
  // Both run down the same leg to destination 16; 1->16 was decoded last.
  receive({{0, 16}, {1, 16}});
  const bl::Vec2 shared = onOutletLeg(cord(0, 16));
  click(shared);
  EXPECT_EQ(selected(), (Connections{{1, 16}}));

  // Clicking 0->16 where it runs alone brings it to the front.
  click(bl::Vec2(0.15f, 0.2f) + kStrip.topLeft());
  EXPECT_EQ(selected(), (Connections{{0, 16}}));
  click(shared);
  EXPECT_EQ(selected(), (Connections{{0, 16}}));
}

TEST_F(PatchBay, MovingAnOutletFromJackToJackSendsOneGesture)
{
  receive({{0, 16}, {1, 17}});
  click(onOutletLeg(cord(0, 16)));
  press(outletHandleAt(cord(0, 16)));
  EXPECT_TRUE(frame().empty());

  // Off the old jack: the cord leaves the matrix.
  move(kEmpty);
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {{1, 17}}}));
  // Onto another: it joins again, and the jack lights in the source's colour.
  move(destination(18));
  EXPECT_THAT(frame(), ElementsAre(Sent{0, {{0, 18}, {1, 17}}}));
  EXPECT_EQ(hilight(destinationJack(18)), 1);
  EXPECT_EQ(destinationJack(18)->getProperty(bl::Path("hilight_color")), bl::Value(sourceColor(0)));
  move(destination(19));
  EXPECT_THAT(frame(), ElementsAre(Sent{0, {{0, 19}, {1, 17}}}));
  EXPECT_EQ(hilight(destinationJack(18)), 0);

  release(destination(19));
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {{0, 19}, {1, 17}}}));
  EXPECT_TRUE(lit().empty());
  EXPECT_TRUE(frame().empty());
}

TEST_F(PatchBay, AnEndReleasedOverEmptySpaceDeletesItsCord)
{
  receive({{0, 16}, {1, 17}});
  click(onOutletLeg(cord(1, 17)));
  press(inletHandleAt(cord(1, 17)));
  move(kEmpty);
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {{0, 16}}}));
  release(kEmpty);
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {{0, 16}}}));
  EXPECT_THAT(order(), ElementsAre(Connection{0, 16}));
}

TEST_F(PatchBay, APressAndReleaseOnAHandleChangesNothing)
{
  receive({{0, 16}});
  click(onOutletLeg(cord(0, 16)));
  for (bl::Vec2 handle : {outletHandleAt(cord(0, 16)), inletHandleAt(cord(0, 16))})
  {
    click(handle);
    EXPECT_TRUE(frame().empty());
    EXPECT_EQ(connections(), (Connections{{0, 16}}));
  }
  // Away and back to the very point of the press still lets go of the cord
  // whose end left the jack, instead of leaving a loose cord behind.
  const bl::Vec2 at = outletHandleAt(cord(0, 16));
  press(at);
  move(kEmpty);
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {}}));
  move(at);
  release(at);
  EXPECT_TRUE(patcher.getCords().empty());
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {}}));
}

TEST_F(PatchBay, MovingTheInletsOfCordsSharingAHandle)
{
  // 0->16 and 0->17 leave source 0 from one spot; both selected, they move
  // together to source 3, which lights.
  receive({{0, 16}, {0, 17}, {2, 18}});
  click(onOutletLeg(cord(0, 16)));
  click(onOutletLeg(cord(0, 17)), bl::kShiftModifier);
  press(inletHandleAt(cord(0, 16)));
  move(source(3));
  EXPECT_EQ(lit(), std::vector<int>{3});
  release(source(3));
  EXPECT_EQ(connections(), (Connections{{3, 16}, {3, 17}, {2, 18}}));
  EXPECT_EQ(selected(), (Connections{{3, 16}, {3, 17}}));
  EXPECT_TRUE(lit().empty());
}

TEST_F(PatchBay, OutletsOfCordsFromDifferentSourcesLightTheJackInLightGrey)
{
  receive({{0, 16}, {1, 16}});
  click(onOutletLeg(cord(0, 16)), bl::kShiftModifier);
  click(bl::Vec2(0.15f, 0.2f) + kStrip.topLeft(), bl::kShiftModifier);
  ASSERT_EQ(selected(), (Connections{{0, 16}, {1, 16}}));
  press(outletHandleAt(cord(0, 16)));
  move(destination(20));
  EXPECT_EQ(hilight(destinationJack(20)), 1);
  EXPECT_EQ(destinationJack(20)->getProperty(bl::Path("hilight_color")), bl::Value({0.9f, 0.9f, 0.9f, 1.0f}));
  release(destination(20));
  EXPECT_EQ(connections(), (Connections{{0, 20}, {1, 20}}));
}

TEST_F(PatchBay, AMovedEndLandingOnAJoinedPairIsDeleted)
{
  receive({{0, 16}, {0, 17}});
  click(onOutletLeg(cord(0, 17)));
  press(outletHandleAt(cord(0, 17)));
  move(destination(16));
  // 0->16 exists: the jack does not light for the moved cord.
  EXPECT_EQ(hilight(destinationJack(16)), 0);
  release(destination(16));
  EXPECT_THAT(order(), ElementsAre(Connection{0, 16}));

  // Deleting the visible cord then leaves no hidden connection behind.
  click(onOutletLeg(cord(0, 16)));
  deleteSelected();
  frame();
  EXPECT_TRUE(patcher.getCords().empty());
  EXPECT_EQ(patcher.getConnectionRows(), PatcherMatrixRows{});
}

TEST_F(PatchBay, ANewCordIsDrawnOutOfASourceJack)
{
  receive({{1, 17}});
  click(onOutletLeg(cord(1, 17)));

  jackDrag(source(4), 1);
  // The source lights in its own colour and the selection moves to the new
  // cord, which is not yet in the matrix.
  EXPECT_EQ(lit(), std::vector<int>{4});
  EXPECT_EQ(sourceJack(4)->getProperty(bl::Path("hilight_color")), bl::Value(sourceColor(4)));
  EXPECT_EQ(selected(), (Connections{{4, -1}}));
  EXPECT_TRUE(frame().empty());

  jackDrag(destination(21), 0);
  EXPECT_EQ(hilight(destinationJack(21)), 1);
  EXPECT_EQ(destinationJack(21)->getProperty(bl::Path("hilight_color")), bl::Value(sourceColor(4)));
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {{1, 17}, {4, 21}}}));

  jackDrag(destination(21), 2);
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {{1, 17}, {4, 21}}}));
  EXPECT_TRUE(lit().empty());
  EXPECT_TRUE(selected().empty());
  EXPECT_FALSE(patcher.isJackDragActive());
}

TEST_F(PatchBay, ANewCordDroppedOnNothingOrOnAJoinedPairIsDeleted)
{
  receive({{0, 16}});

  // Released over empty space: the unchanged matrix once, flagged 3.
  jackDrag(source(2), 1);
  jackDrag(kEmpty, 0);
  jackDrag(kEmpty, 2);
  EXPECT_THAT(frame(), ElementsAre(Sent{3, {{0, 16}}}));
  EXPECT_THAT(order(), ElementsAre(Connection{0, 16}));

  // Onto a destination that source reaches already: no light, and the new
  // cord goes at the release.
  jackDrag(source(0), 1);
  jackDrag(destination(16), 0);
  EXPECT_EQ(hilight(destinationJack(16)), 0);
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {{0, 16}}}));
  jackDrag(destination(16), 2);
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {{0, 16}}}));
  EXPECT_THAT(order(), ElementsAre(Connection{0, 16}));
  EXPECT_TRUE(lit().empty());

  // A press beside every source makes no cord, and moves do nothing.
  jackDrag(kEmpty, 1);
  jackDrag(destination(18), 0);
  jackDrag(destination(18), 2);
  EXPECT_THAT(order(), ElementsAre(Connection{0, 16}));
  EXPECT_TRUE(frame().empty());
}

TEST_F(PatchBay, ARubberBandSelectsTheCordsItTouches)
{
  // The band from x 9 to 12 crosses the legs of 1->17 and 2->18 and their
  // tracks, but not 0->16, which ends at x 8.65.
  receive({{0, 16}, {1, 17}, {2, 18}});
  const bl::Vec2 from = bl::Vec2(12.0f, 0.1f) + kStrip.topLeft(), to = bl::Vec2(9.0f, 1.2f) + kStrip.topLeft();

  click(onOutletLeg(cord(0, 16)));
  press(from);
  move(to);
  EXPECT_EQ(patcher.getDragMode(), Patcher::kRubberBand);
  EXPECT_EQ(selected(), (Connections{{1, 17}, {2, 18}}));
  // Shrinking the band gives up what it no longer touches.
  move(bl::Vec2(9.7f, 1.2f) + kStrip.topLeft());
  EXPECT_EQ(selected(), (Connections{{2, 18}}));
  release(to);
  EXPECT_EQ(patcher.getDragMode(), Patcher::kNoDrag);

  // With shift it adds to the selection, also when the press is on nothing.
  click(onOutletLeg(cord(0, 16)));
  press(from, bl::kShiftModifier);
  EXPECT_EQ(selected(), (Connections{{0, 16}}));
  move(to, bl::kShiftModifier);
  release(to, bl::kShiftModifier);
  EXPECT_EQ(selected(), (Connections{{0, 16}, {1, 17}, {2, 18}}));
  EXPECT_TRUE(frame().empty());
}

TEST_F(PatchBay, DeleteDuringAHandleDragLetsGoOfTheDeletedCords)
{
  receive({{0, 16}, {1, 17}});
  click(onOutletLeg(cord(0, 16)));
  press(outletHandleAt(cord(0, 16)));
  move(destination(18));
  EXPECT_EQ(hilight(destinationJack(18)), 1);
  deleteSelected();
  EXPECT_TRUE(lit().empty());
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {{1, 17}}}));

  // The drag goes on with nothing to move.
  move(destination(19));
  move(kEmpty);
  release(kEmpty);
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {{1, 17}}}));
  EXPECT_THAT(order(), ElementsAre(Connection{1, 17}));
  EXPECT_TRUE(lit().empty());
}

TEST_F(PatchBay, DeleteDuringAJackDragLetsGoOfTheNewCord)
{
  receive({{1, 17}});
  jackDrag(source(0), 1);
  jackDrag(destination(16), 0);
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {{0, 16}, {1, 17}}}));
  deleteSelected();
  EXPECT_TRUE(lit().empty());
  jackDrag(destination(18), 0);
  EXPECT_TRUE(lit().empty());
  EXPECT_THAT(frame(), ElementsAre(Sent{0, {{1, 17}}}));
  jackDrag(destination(18), 2);
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {{1, 17}}}));
  EXPECT_THAT(order(), ElementsAre(Connection{1, 17}));
}

TEST_F(PatchBay, AMatrixReceivedDuringADragEndsIt)
{
  receive({{0, 16}});
  click(onOutletLeg(cord(0, 16)));
  press(outletHandleAt(cord(0, 16)));
  move(kEmpty);
  EXPECT_THAT(frame(), ElementsAre(Sent{1, {}}));

  // Undo brings the cord back in the middle of the drag. The gesture closes
  // at once, with the matrix as received; the rest of the drag does nothing.
  receive({{0, 16}, {2, 18}});
  EXPECT_EQ(patcher.getDragMode(), Patcher::kNoDrag);
  EXPECT_THAT(frame(), ElementsAre(Sent{2, {{0, 16}, {2, 18}}}));
  move(destination(20));
  release(destination(20));
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(connections(), (Connections{{0, 16}, {2, 18}}));

  // A change not yet sent when a matrix arrives is not sent: the matrix
  // replaced it.
  click(onOutletLeg(cord(2, 18)));
  deleteSelected();
  receive({{0, 16}});
  EXPECT_TRUE(frame().empty());

  jackDrag(source(3), 1);
  jackDrag(destination(21), 0);
  receive({});
  EXPECT_FALSE(patcher.isJackDragActive());
  jackDrag(destination(22), 0);
  jackDrag(destination(22), 2);
  EXPECT_TRUE(patcher.getCords().empty());
}

TEST_F(PatchBay, ADisabledPatcherAnswersNoEvent)
{
  receive({{0, 16}});
  patcher.properties[bl::Path("enabled")] = bl::Value(0);
  for (bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType, bl::kScrollEventType})
    EXPECT_TRUE(event(type, onOutletLeg(cord(0, 16)), 0).empty());
  EXPECT_TRUE(selected().empty());

  patcher.properties[bl::Path("enabled")] = bl::Value(1);
  EXPECT_THAT(press(kEmpty), ElementsAre(bl::Message(bl::Path("ack"))));
  EXPECT_THAT(event(bl::kScrollEventType, kEmpty, 0), ElementsAre(bl::Message(bl::Path("ack"))));
}

// The patch bay in an editor: jacks and strip in one view, the jacks'
// messages routed to the Patcher as the editor view routes them.
class PatchBayEditor : public bl::AppView
{
 public:
  PatchBayEditor()
  {
    gridDims_ = bl::Vec2(10, 7);
    fixedRatioSize_ = true;
    drawingProperties_.properties[bl::Path("background")] = bl::Value({0.85f, 0.83f, 0.78f, 1.0f});
    drawingProperties_.properties[bl::Path("panel_bg")] = bl::Value({0.93f, 0.92f, 0.88f, 1.0f});
    drawingProperties_.properties[bl::Path("mark")] = bl::Value({0.15f, 0.15f, 0.15f, 1.0f});
    drawingProperties_.properties[bl::Path("opaque_dial_bg")] = bl::Value({0.95f, 0.95f, 0.95f, 1.0f});
    drawingProperties_.properties[bl::Path("shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 0.6f});

    patcher = getWidgets().add_unique<Patcher>(
        bl::Path("patcher"),
        {{"bounds", bl::Rect(0.5f, 2.5f, 9.0f, 2.0f).toValue()}, {"visible", 1}, {"param", "patcher_matrix"}});
    // The jacks straddle the strip's edges, above it in stacking order.
    for (int k = 0; k < 8; ++k)
    {
      const bl::Rect bounds(0.6f + 0.5f * float(k), k % 2 ? 4.35f : 2.35f, 0.3f, 0.3f);
      auto* jack = getWidgets().add_unique<bl::PatcherInput>(
          bl::Path(bl::textUtils::addFinalNumber(bl::TextFragment("in"), k + 1)),
          {{"bounds", bounds.toValue()},
           {"visible", 1},
           {"z", -1.0f},
           {"patcher_in", bl::Value(bl::textUtils::addFinalNumber(bl::TextFragment("patcher"), k + 1))},
           {"color", bl::Value(sourceColor(2 * k))},
           {"indicator", bl::Value({1.0f, 1.0f, 1.0f, 1.0f})}});
      jack->processPublishedSignal(bl::Value({0.15f * float(k)}), bl::Symbol());
      patcher->addInput(unsigned(k + 1), jack);
    }
    for (int o = 0; o < 8; ++o)
    {
      const bool above = o < 4;
      const bl::Rect bounds(5.2f + 0.6f * float(o % 4), above ? 2.4f : 4.4f, 0.3f, 0.2f);
      auto* jack = getWidgets().add_unique<bl::TrigInput>(
          bl::Path(bl::textUtils::addFinalNumber(bl::TextFragment("out"), o + 1)),
          {{"bounds", bounds.toValue()}, {"visible", 1}, {"z", -1.0f}, {"points_up", above ? 0 : 1}});
      patcher->addOutput(unsigned(o + 1), jack);
    }
    setControllerFunction([this](bl::Message m) { sent.push_back(m); });
  }

  void initializeResources(NVGcontext*) override {}
  void clearResources() override {}
  void layoutView(bl::DrawContext) override {}

  void onMessage(bl::Message m) override
  {
    if (!m.address.empty() && m.address[0] == bl::Symbol("patcher"))
    {
      patcher->handleMessage(bl::Message(bl::tail(m.address), m.value, m.flags), nullptr);
      return;
    }
    bl::AppView::onMessage(m);
  }

  Patcher* patcher{nullptr};
  std::vector<bl::Message> sent;
};

TEST(PatchBayInAnEditor, ACordDraggedFromASourceJackToATriggerJack)
{
  PatchBayEditor view;
  bl::HeadlessPlatformView host(&view, 1000, 700);
  host.useManualClock();
  host.runFrame();
  view.patcher->handleMessage(matrixMessage(bl::patcherMatrixValue(rowsOf({{0, 4}, {1, 1}, {3, 6}, {6, 2}}))), nullptr);
  host.runFrame();

  // Grid 100 pixels. Source 3 at the strip's top edge to trigger jack 8 at
  // its bottom edge.
  const auto points = [](bl::Vec2 grid) { return grid * 100.0f; };
  host.mouseDown(points(bl::Vec2(1.75f, 2.5f)));
  host.runFrame();
  host.mouseDrag(points(bl::Vec2(7.15f, 4.5f)));
  host.runFrames(2);
  EXPECT_EQ(view.getWidgets().find(bl::Path("out8"))->getIntProperty(bl::Path("hilight")), 1);
  host.mouseUp(points(bl::Vec2(7.15f, 4.5f)));
  host.runFrames(2);

  std::vector<std::uint32_t> flags;
  for (const bl::Message& m : view.sent)
    if (m.address == bl::Path("set_param/patcher_matrix")) flags.push_back(m.flags);
  EXPECT_THAT(flags, ElementsAre(1, 2));
  ASSERT_FALSE(view.sent.empty());
  EXPECT_EQ(connectionsOf(*bl::decodePatcherMatrix(view.sent.back().value)),
            (Connections{{0, 4}, {1, 1}, {2, 7}, {3, 6}, {6, 2}}));

  // A cord selected by a click, for people to look at.
  host.click(points(bl::Vec2(1.75f, 3.0f)));
  host.runFrame();
  std::filesystem::create_directories(testsupport::testScratchRoot());
  const std::filesystem::path png = testsupport::testScratchRoot() / "patch-bay.png";
  EXPECT_TRUE(host.writePNG(png.c_str()));
}
}  // namespace
