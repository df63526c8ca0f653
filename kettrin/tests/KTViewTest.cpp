#include "KTView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

using bl::Collection;
using bl::CollectionRoot;
using bl::DrawContext;
using bl::GUICoordinates;
using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::PropertyTree;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using bl::Vec4;
using bl::View;
using bl::Widget;
using bl::WidgetProperties;

namespace
{
// A widget that records what reaches it and answers events with a reply
// naming itself when "answers" is set.
class Probe : public Widget
{
 public:
  explicit Probe(const WidgetProperties& p = {}) : Widget(p) {}

  MessageList processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext) override
  {
    events.push_back(event.type.getTextFragment().getText());
    if (!getBoolProperty(Path("answers"))) return {};
    return {Message(Path(Path("from"), bl::runtimePath(getTextProperty(Path("name")))))};
  }

  MessageList animate(int elapsedMs, DrawContext) override
  {
    lastElapsed = elapsedMs;
    return {Message(Path(Path("tick"), bl::runtimePath(getTextProperty(Path("name")))))};
  }

  std::vector<std::string> events;
  int lastElapsed{-1};
};

GUIEvent at(bl::Symbol type, float x, float y)
{
  bl::registerGUIEventTypes();
  return bl::makePointerEvent(type, Vec2(x, y));
}

// Event positions reach views in grid units.
MessageList route(View& view, const GUIEvent& e)
{
  return view.processGUIEvent(GUICoordinates{}, e, DrawContext{});
}

std::string firstAddress(const MessageList& replies)
{
  return replies.empty() ? "" : bl::toStdString(replies.front().address.toText());
}
}  // namespace

TEST(Widget, MessagesSetPropertiesAndParameters)
{
  Widget w;
  w.setDirty(false);
  w.handleMessage(Message(Path("do/something"), Value(1.0f)), nullptr);
  EXPECT_FALSE(w.isDirty());
  EXPECT_FALSE(w.hasProperty(Path("something")));

  w.handleMessage(Message(Path("set_prop/bounds"), Value({1.0f, 2.0f, 3.0f, 4.0f})), nullptr);
  EXPECT_TRUE(w.isDirty());
  EXPECT_EQ(w.getBounds(), Rect(1, 2, 3, 4));

  // A parameter the store has no description for still keeps its value.
  w.setDirty(false);
  w.handleMessage(Message(Path("set_param/osc/pitch"), Value(0.25f)), nullptr);
  EXPECT_TRUE(w.isDirty());
  EXPECT_EQ(w.params.getRealValueAtPath(Path("osc/pitch")), Value(0.25f));

  w.setDirty(false);
  w.handleMessage(Message(Path("set_prop"), Value(1.0f)), nullptr);
  EXPECT_FALSE(w.isDirty());
}

TEST(Widget, BoundsReadings)
{
  EXPECT_EQ(Widget({{"bounds", {5.0f, 6.0f}}}).getBounds(), Rect(5, 6, 0, 0));
  EXPECT_EQ(Widget(WidgetProperties{{"bounds", "1 2 3 4"}}).getBounds(), Rect());
  EXPECT_EQ(Widget().getBounds(), Rect());

  Widget w({{"bounds", {1.0f, 1.0f, 1.0f, 1.0f}}});
  w.setBounds(Rect(7, 8, 9, 10));
  EXPECT_EQ(w.getBounds(), Rect(7, 8, 9, 10));
  EXPECT_EQ(w.getProperty(Path("bounds")).size(), 16u);
}

TEST(Widget, KnowsOnlyItsOwnParameterPath)
{
  const Widget w(WidgetProperties{{"param", "osc/pitch"}});
  EXPECT_TRUE(w.knowsParam(Path("osc/pitch")));
  for (const char* other : {"osc", "osc/pitch/lfo", "", "pitch/osc"}) EXPECT_FALSE(w.knowsParam(Path(other))) << other;
  EXPECT_TRUE(Widget().knowsParam(Path()));
  EXPECT_FALSE(Widget().knowsParam(Path("osc")));
}

TEST(Widget, SetupParamsAddsAnEmptyDescriptionOnce)
{
  Widget w(WidgetProperties{{"param", "osc/pitch"}});
  w.setupParams();
  ASSERT_NE(w.params.getDescription(Path("osc/pitch")), nullptr);
  w.setupParams();
  std::size_t count = 0;
  for (auto it = w.params.descriptions.begin(); it != w.params.descriptions.end(); ++it) ++count;
  EXPECT_EQ(count, 1u);

  // A description given earlier stays as it was.
  Widget given(WidgetProperties{{"param", "filter/cutoff"}});
  bl::setParameterInfo(given.params, Path("filter/cutoff"), PropertyTree{{"range", {0.0f, 10.0f}}});
  given.setupParams();
  EXPECT_EQ(given.params.getDescription(Path("filter/cutoff"))->getIntervalProperty(Path("range")),
            (bl::Interval{0.0f, 10.0f}));

  Widget none;
  none.setupParams();
  EXPECT_EQ(none.params.descriptions.begin(), none.params.descriptions.end());
}

TEST(Widget, ParameterValuesThroughTheProjection)
{
  Widget w(WidgetProperties{{"param", "cutoff"}});
  PropertyTree description{{"name", "cutoff"}, {"range", {0.0f, 10.0f}}};
  bl::setParameterInfo(w.params, Path("cutoff"), description);

  w.setDirty(false);
  w.setNormalizedParamValue(Path("cutoff"), Value(0.5f));
  EXPECT_TRUE(w.isDirty());
  EXPECT_FLOAT_EQ(w.params.getRealFloatValueAtPath(Path("cutoff")), 5.0f);
  EXPECT_FLOAT_EQ(w.params.getNormalizedFloatValueAtPath(Path("cutoff")), 0.5f);

  w.setRealParamValue(Path("cutoff"), Value(2.0f));
  EXPECT_FLOAT_EQ(w.params.getNormalizedFloatValueAtPath(Path("cutoff")), 0.2f);

  // A widget that changes a description it holds rebuilds the projection.
  w.params.descriptions[Path("cutoff")]->properties[Path("range")] = Value({0.0f, 100.0f});
  w.makeProjectionForParameter(Path("cutoff"));
  w.setRealParamValue(Path("cutoff"), Value(50.0f));
  EXPECT_FLOAT_EQ(w.params.getNormalizedFloatValueAtPath(Path("cutoff")), 0.5f);

  // Without a description nothing changes.
  w.makeProjectionForParameter(Path("unknown"));
  EXPECT_EQ(w.params.getDescription(Path("unknown")), nullptr);
}

TEST(Widget, PixelBoundsAndSystemUnits)
{
  struct Case
  {
    float grid;
    Vec2 origin;
    Rect bounds;
    Rect pixels;
  };
  const Case cases[] = {
      {40, {0, 0}, {1.5f, 2.25f, 3, 0.5f}, {60, 90, 120, 20}},
      {33, {0, 0}, {0.5f, 0.5f, 1, 1}, {16, 16, 33, 33}},
      {40, {5.5f, -3}, {1, 1, 1, 1}, {45, 37, 40, 40}},
  };
  for (const Case& c : cases)
  {
    DrawContext dc;
    dc.coords.gridSizeInPixels = c.grid;
    dc.coords.origin = c.origin;
    Widget w;
    w.setBounds(c.bounds);
    EXPECT_EQ(bl::getPixelBounds(dc, w), c.pixels) << c.bounds;
  }

  GUICoordinates coords;
  coords.gridSizeInPixels = 40;
  coords.displayScale = 2;
  EXPECT_EQ(coords.gridToSystem(Vec4(1, 1, 2, 1)), Vec4(20, 20, 40, 20));
  coords.origin = Vec2(10, 20);
  EXPECT_EQ(coords.gridToSystem(Vec4(1, 1, 2, 1)), Vec4(25, 30, 40, 20));
}

TEST(Widget, CurrentAndPreviousBounds)
{
  Widget w({{"bounds", {0.0f, 0.0f, 1.0f, 1.0f}}});
  EXPECT_EQ(bl::getCurrentAndPreviousBounds(w), Rect(0, 0, 1, 1));
  w.properties[Path("previous_bounds")] = Value({5.0f, 5.0f, 1.0f, 1.0f});
  EXPECT_EQ(bl::getCurrentAndPreviousBounds(w), Rect(0, 0, 6, 6));
}

TEST(Collection, LookupsAndNodes)
{
  CollectionRoot root;
  const Collection& c = root.getCollection();

  // find never makes nodes; operator[] makes an empty one.
  EXPECT_FALSE(c.find(Path("a/b")));
  EXPECT_EQ(c.getRootNode()->getNode(Path("a")), nullptr);
  EXPECT_FALSE(c[Path("a/b")]);
  EXPECT_NE(c.getRootNode()->getNode(Path("a/b")), nullptr);
  EXPECT_FALSE(c.find(Path("a/b")));

  Probe* made = c.add_unique<Probe>(Path("a/b"), {{"name", "ab"}});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(c.find(Path("a/b")).get(), made);
  EXPECT_EQ(c[Path("a/b")].get(), made);

  // Nothing is stored at the empty path.
  EXPECT_EQ(c.add_unique<Probe>(Path()), nullptr);
  EXPECT_FALSE(c.find(Path()));
}

TEST(Collection, EmptyCollectionFindsAndAddsNothing)
{
  const Collection empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.add_unique<Probe>(Path("x")), nullptr);
  EXPECT_EQ(empty.add_unique_with_collection<View>(Path("v")), nullptr);
  EXPECT_FALSE(empty[Path("x")]);
  EXPECT_FALSE(empty.find(Path("x")));
  EXPECT_EQ(empty.begin(), empty.end());
  int visits = 0;
  empty.forEach([&](Widget&) { ++visits; });
  EXPECT_EQ(visits, 0);
}

TEST(Collection, VisitsDepthFirstWithPaths)
{
  CollectionRoot root;
  const Collection& c = root.getCollection();
  for (const char* p : {"b", "a/x", "a", "a/y/z", "c/d"}) c.add_unique<Probe>(Path(p), {{"name", p}});

  // Symbol keys sort by hash, so compute the expected order from the tree.
  std::vector<std::string> byIterator;
  for (const auto& w : c) byIterator.push_back(bl::toStdString(w->getTextProperty(Path("name"))));

  std::vector<std::string> names, paths;
  Path path;
  c.forEach(
      [&](Widget& w) {
        names.push_back(bl::toStdString(w.getTextProperty(Path("name"))));
        paths.push_back(bl::toStdString(path.toText()));
      },
      &path);
  EXPECT_EQ(names, byIterator);
  EXPECT_EQ(names, paths);

  std::vector<std::string> withoutPaths;
  c.forEach([&](Widget& w) { withoutPaths.push_back(bl::toStdString(w.getTextProperty(Path("name")))); });
  EXPECT_EQ(withoutPaths, names);

  ASSERT_EQ(names.size(), 5u);
  // A node comes before its children.
  const auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("a"), pos("a/x"));
  EXPECT_LT(pos("a"), pos("a/y/z"));
}

TEST(Collection, ReplacingKeepsTheNodesBelowAndTellsTheHook)
{
  CollectionRoot root;
  std::vector<Widget*> removed;
  root.setRemovalHook([&](Widget* w) { removed.push_back(w); });
  const Collection& c = root.getCollection();

  Probe* first = c.add_unique<Probe>(Path("p"), {{"name", "first"}});
  Probe* child = c.add_unique<Probe>(Path("p/child"));
  Probe* second = c.add_unique<Probe>(Path("p"), {{"name", "second"}});
  EXPECT_EQ(removed, std::vector<Widget*>{first});
  EXPECT_EQ(c.find(Path("p")).get(), second);
  EXPECT_EQ(c.find(Path("p/child")).get(), child);

  c.remove(Path("p/child"));
  EXPECT_FALSE(c.find(Path("p/child")));
  EXPECT_EQ(removed.back(), child);
  c.remove(Path("nothing/here"));
  EXPECT_EQ(removed.size(), 2u);
}

TEST(Collection, ViewReplacingAViewTakesOverItsChildren)
{
  CollectionRoot root;
  const Collection& c = root.getCollection();
  View* old = c.add_unique_with_collection<View>(Path("popup"));
  Probe* child = old->getWidgets().add_unique<Probe>(Path("item"), {{"name", "item"}});
  EXPECT_EQ(c.find(Path("popup/item")).get(), child);

  View* replacement = c.add_unique_with_collection<View>(Path("popup"));
  EXPECT_EQ(replacement->getWidgets().find(Path("item")).get(), child);
}

namespace
{
// A root view over a fresh tree of probes.
struct ViewFixture
{
  CollectionRoot root;
  View view{root.getCollection()};

  Probe* add(const char* name, Rect bounds, WidgetProperties more = {})
  {
    more.push_back({"name", name});
    more.push_back({"bounds", bounds.toValue()});
    return root.getCollection().add_unique<Probe>(Path(name), more);
  }
};
}  // namespace

TEST(View, LowestZGetsTheEventFirst)
{
  ViewFixture f;
  Probe* back = f.add("back", {0, 0, 4, 4}, {{"z", 2.0f}, {"answers", 1}});
  Probe* front = f.add("front", {0, 0, 4, 4}, {{"z", -1.0f}});

  // The front one declines, so the event goes on to the one behind it.
  EXPECT_EQ(firstAddress(route(f.view, at(bl::kDragEventType, 1, 1))), "from/back");
  EXPECT_EQ(front->events.size(), 1u);
  EXPECT_EQ(back->events.size(), 1u);

  // Once the front one answers, the one behind it hears nothing.
  front->properties[Path("answers")] = Value(1);
  EXPECT_EQ(firstAddress(route(f.view, at(bl::kDragEventType, 1, 1))), "from/front");
  EXPECT_EQ(back->events.size(), 1u);
}

TEST(View, AnsweredDownCapturesUntilUp)
{
  ViewFixture f;
  Probe* a = f.add("a", {0, 0, 1, 1}, {{"answers", 1}});
  Probe* b = f.add("b", {2, 0, 1, 1}, {{"answers", 1}});

  route(f.view, at(bl::kDownEventType, 0.5f, 0.5f));
  EXPECT_EQ(f.view.getCapturedWidget(), a);
  // Outside every child, and over another one: still to the captor.
  EXPECT_EQ(firstAddress(route(f.view, at(bl::kDragEventType, 9, 9))), "from/a");
  EXPECT_EQ(firstAddress(route(f.view, at(bl::kDragEventType, 2.5f, 0.5f))), "from/a");
  EXPECT_EQ(firstAddress(route(f.view, at(bl::kUpEventType, 2.5f, 0.5f))), "from/a");
  EXPECT_TRUE(b->events.empty());
  EXPECT_EQ(f.view.getCapturedWidget(), nullptr);

  // Routing by position again.
  EXPECT_EQ(firstAddress(route(f.view, at(bl::kDragEventType, 2.5f, 0.5f))), "from/b");
}

TEST(View, UnansweredDownCapturesNothing)
{
  ViewFixture f;
  Probe* quiet = f.add("quiet", {0, 0, 1, 1});
  route(f.view, at(bl::kDownEventType, 0.5f, 0.5f));
  EXPECT_EQ(f.view.getCapturedWidget(), nullptr);
  route(f.view, at(bl::kDragEventType, 5, 5));
  EXPECT_EQ(quiet->events.size(), 1u);

  // An "up" with no "down" before it is routed by position like any event.
  EXPECT_TRUE(route(f.view, at(bl::kUpEventType, 0.5f, 0.5f)).empty());
  EXPECT_EQ(quiet->events.size(), 2u);
}

TEST(View, HitTestRules)
{
  ViewFixture f;
  f.add("plain", {0, 0, 2, 2});
  f.add("hidden", {0, 0, 2, 2}, {{"visible", 0}});
  f.add("half", {0, 0, 2, 2}, {{"visible", 0.5f}});
  f.add("shown", {0, 0, 2, 2}, {{"visible", 1}});
  f.root.getCollection().add_unique<Probe>(Path("unbounded"), {{"name", "unbounded"}});

  auto names = [&](float x, float y) {
    std::vector<std::string> out;
    for (Widget* w : f.view.findWidgetsForEvent(at(bl::kDownEventType, x, y)))
      out.push_back(bl::toStdString(w->getTextProperty(Path("name"))));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> hit{"plain", "shown"};
  EXPECT_EQ(names(1, 1), hit);
  EXPECT_EQ(names(0, 0), hit);       // left and top edges hit
  EXPECT_TRUE(names(2, 1).empty());  // the right edge does not
  EXPECT_TRUE(names(1, 2).empty());  // nor the bottom one
  EXPECT_TRUE(names(std::numeric_limits<float>::quiet_NaN(), 1).empty());
  EXPECT_TRUE(names(std::numeric_limits<float>::infinity(), 1).empty());
}

TEST(View, OnlyChildrenAreRoutedAndAnimatedButSetDirtyReachesAll)
{
  ViewFixture f;
  Probe* child = f.add("child", {0, 0, 1, 1}, {{"answers", 1}});
  // Two levels down, under a node without a widget.
  Probe* deep = f.root.getCollection().add_unique<Probe>(
      Path("group/deep"), {{"name", "deep"}, {"bounds", {0.0f, 0.0f, 1.0f, 1.0f}}, {"answers", 1}});

  EXPECT_EQ(firstAddress(route(f.view, at(bl::kDragEventType, 0.5f, 0.5f))), "from/child");
  EXPECT_TRUE(deep->events.empty());

  const MessageList ticks = f.view.animate(16, DrawContext{});
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(child->lastElapsed, 16);
  EXPECT_EQ(deep->lastElapsed, -1);

  f.view.setDirty(false);
  EXPECT_FALSE(deep->isDirty());
  EXPECT_FALSE(child->isDirty());
  EXPECT_FALSE(f.view.isDirty());
  f.view.setDirty(true);
  EXPECT_TRUE(deep->isDirty());
  EXPECT_TRUE(f.view.isDirty());

  int visited = 0;
  f.root.getCollection().forEach([&](Widget&) { ++visited; });
  EXPECT_EQ(visited, 2);
}

TEST(View, AnimateGathersEveryChildInKeyOrder)
{
  ViewFixture f;
  f.add("one", {0, 0, 1, 1}, {{"visible", 0}});
  f.add("two", {0, 0, 1, 1});
  f.add("three", {0, 0, 1, 1});
  const MessageList ticks = f.view.animate(5, DrawContext{});
  std::vector<std::string> got, expected;
  for (const Message& m : ticks) got.push_back(bl::toStdString(m.address.toText()));
  for (const auto& [key, node] : f.root.getCollection().getRootNode()->getChildren())
    expected.push_back("tick/" + bl::toStdString(key.getTextFragment()));
  EXPECT_EQ(got, expected);
}

TEST(View, NamesChildrenByAddress)
{
  ViewFixture f;
  Probe* a = f.add("a", {0, 0, 1, 1});
  Probe* deep = f.root.getCollection().add_unique<Probe>(Path("g/deep"));
  EXPECT_EQ(f.view._widgetPointerToName(a), Path("a"));
  EXPECT_EQ(f.view._widgetPointerToName(deep), Path());
  EXPECT_EQ(f.view._widgetPointerToName(nullptr), Path());
}
