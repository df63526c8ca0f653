#include "KTView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "KTAppView.h"
#include "VGRecorder.h"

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
using bl::Symbol;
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

TEST(Widget, ColoursResolveThroughTheTheme)
{
  bl::DrawingProperties theme;
  theme.properties[Path("mark")] = Value({1.0f, 0.0f, 0.0f, 1.0f});
  theme.properties[Path("panel/ink")] = Value({0.0f, 0.0f, 1.0f, 0.5f});
  theme.properties[Path("label")] = Value("not a colour");
  const NVGcolor fallback = nvgRGBAf(0.1f, 0.2f, 0.3f, 0.4f);

  struct Case
  {
    const char* name;
    Value value;
    NVGcolor expected;
  };
  const Case cases[] = {
      {"theme name", Value("mark"), nvgRGBAf(1, 0, 0, 1)},
      {"theme path", Value("panel/ink"), nvgRGBAf(0, 0, 1, 0.5f)},
      {"unknown name", Value("nothing"), fallback},
      {"name of a node without a colour", Value("label"), nvgRGBAf(0, 0, 0, 0)},
      {"name of an inner node", Value("panel"), nvgRGBAf(0, 0, 0, 0)},
      {"three floats", Value({0.5f, 0.25f, 1.0f}), nvgRGBAf(0.5f, 0.25f, 1, 0)},
      {"five floats", Value({0.5f, 0.25f, 1.0f, 0.75f, 9.0f}), nvgRGBAf(0.5f, 0.25f, 1, 0.75f)},
      {"a number", Value(0.5f), fallback},
      {"nothing", Value(), fallback},
  };
  for (const Case& c : cases)
  {
    const NVGcolor got = bl::resolveColorValue(c.value, theme, fallback);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.rgba[i], c.expected.rgba[i]) << c.name << " component " << i;

    Widget w(WidgetProperties{{"color", c.value}});
    const NVGcolor viaProperty = w.resolveColorProperty(Path("color"), theme, fallback);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(viaProperty.rgba[i], c.expected.rgba[i]) << c.name;
  }

  // The optional form writes only a colour it found.
  const Widget w(WidgetProperties{{"a", "mark"}, {"b", "missing"}, {"c", {1.0f, 0.0f, 0.0f}}, {"d", 2.0f}});
  NVGcolor out = fallback;
  EXPECT_TRUE(w.resolveOptionalColorProperty(Path("a"), theme, out));
  EXPECT_EQ(out.r, 1.0f);
  EXPECT_EQ(out.a, 1.0f);
  out = fallback;
  EXPECT_FALSE(w.resolveOptionalColorProperty(Path("b"), theme, out));
  EXPECT_FALSE(w.resolveOptionalColorProperty(Path("d"), theme, out));
  EXPECT_FALSE(w.resolveOptionalColorProperty(Path("none"), theme, out));
  EXPECT_EQ(out.a, 0.4f);
  EXPECT_TRUE(w.resolveOptionalColorProperty(Path("c"), theme, out));
  EXPECT_EQ(out.r, 1.0f);
  EXPECT_EQ(out.a, 0.0f);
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

// Each in whole pixels as drawWidget paints them, then enclosed; an empty
// one adds nothing.
TEST(Widget, CurrentAndPreviousPixelBounds)
{
  struct Case
  {
    Rect bounds;
    std::optional<Rect> previous;
    Rect pixels;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, {}, {0, 0, 33, 33}},
      {{0, 0, 1, 1}, Rect(5, 5, 1, 1), {0, 0, 198, 198}},
      {{0.5f, 0.5f, 1, 1}, Rect(0.25f, 0.75f, 0.5f, 1.5f), {8, 16, 41, 57}},
      {{0, 0, 0, 0}, Rect(2, 1, 1, 1), {66, 33, 33, 33}},
      {{2, 1, 1, 1}, Rect(0, 0, 0, 0), {66, 33, 33, 33}},
  };
  for (const Case& c : cases)
  {
    DrawContext dc;
    dc.coords.gridSizeInPixels = 33;
    Widget w({{"bounds", c.bounds.toValue()}});
    if (c.previous) w.properties[Path("previous_bounds")] = c.previous->toValue();
    EXPECT_EQ(bl::getCurrentAndPreviousPixelBounds(dc, w), c.pixels) << c.bounds;
  }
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

namespace
{
// A child that notes its name in a shared log each time it animates and, the
// first time, runs an action on the tree (which may destroy it).
class Actor : public Widget
{
 public:
  Actor(const WidgetProperties& p, std::vector<std::string>* log) : Widget(p), log_(log) {}

  MessageList animate(int, DrawContext) override
  {
    log_->push_back(bl::toStdString(getTextProperty(Path("name"))));
    if (rests) restUntilWoken();
    if (std::function<void()> act = std::move(action))
    {
      action = nullptr;
      act();
    }
    return {};
  }

  std::function<void()> action;
  // Each call says that later frames have nothing for it.
  bool rests{false};

 private:
  std::vector<std::string>* log_;
};

// A root view over actors "a" to "e"; `order` names them in key order
// (symbols sort by hash).
struct ActorFixture
{
  CollectionRoot root;
  View view{root.getCollection()};
  std::vector<std::string> log;
  std::vector<std::string> order;

  ActorFixture()
  {
    for (const char* name : {"a", "b", "c", "d", "e"}) add(name, name);
    order = childrenInKeyOrder();
  }

  Actor* add(const char* key, const std::string& name)
  {
    return root.getCollection().add_unique<Actor>(
        Path(key), {{"name", Value(name.c_str())}, {"bounds", Rect(0, 0, 1, 1).toValue()}}, &log);
  }
  Actor* actor(const std::string& key)
  {
    return static_cast<Actor*>(root.getCollection().find(Path(key.c_str())).get());
  }

  // The actors a walk of the tree as it stands visits.
  std::vector<std::string> childrenInKeyOrder() const
  {
    std::vector<std::string> names;
    for (const auto& [key, node] : root.getCollection().getRootNode()->getChildren())
      if (node.getValue() && node.getValue()->hasProperty(Path("name")))
        names.push_back(bl::toStdString(node.getValue()->getTextProperty(Path("name"))));
    return names;
  }

  std::vector<std::string> frame()
  {
    log.clear();
    view.animate(16, DrawContext{});
    return log;
  }

  std::vector<std::string> hits()
  {
    std::vector<std::string> names;
    for (Widget* w : view.findWidgetsForEvent(at(bl::kDownEventType, 0.5f, 0.5f)))
      names.push_back(bl::toStdString(w->getTextProperty(Path("name"))));
    return names;
  }
};

// A key not among "a" to "e" that sorts after the given one, or before it.
std::string newKey(const std::string& than, bool after)
{
  for (int i = 0;; ++i)
  {
    const std::string key = "n" + std::to_string(i);
    if ((Symbol(than.c_str()) < Symbol(key.c_str())) == after) return key;
  }
}
}  // namespace

// The view walks lists of its children and of every widget below kept
// between frames; every way the tree can change must reach them before the
// next walk.
TEST(View, ChildrenArrivingOrLeavingBetweenFramesAreWalked)
{
  struct Case
  {
    const char* change;
    std::function<void(ActorFixture&)> apply;
  };
  const Case cases[] = {
      {"a child added", [](ActorFixture& f) { f.add("f", "f"); }},
      {"a child removed", [](ActorFixture& f) { f.root.getCollection().remove(Path("c")); }},
      {"a child replaced", [](ActorFixture& f) { f.add("b", "b2"); }},
      {"a view put in a child's place",
       [](ActorFixture& f) { f.root.getCollection().add_unique_with_collection<View>(Path("d")); }},
      {"a widget added below a child", [](ActorFixture& f) { f.add("a/deep", "deep"); }},
      {"a widget added under a node without one", [](ActorFixture& f) { f.add("g/deep", "gdeep"); }},
      {"every child removed",
       [](ActorFixture& f) {
         for (const char* key : {"a", "b", "c", "d", "e"}) f.root.getCollection().remove(Path(key));
       }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.change);
    ActorFixture f;
    EXPECT_EQ(f.frame(), f.order);
    EXPECT_EQ(f.hits(), f.order);
    f.view.setDirty(false);
    c.apply(f);
    const std::vector<std::string> expected = f.childrenInKeyOrder();
    EXPECT_EQ(f.frame(), expected);
    EXPECT_EQ(f.hits(), expected);
    // Flags reach every widget below, at any depth.
    for (const bool dirty : {false, true, false})
    {
      f.view.setDirty(dirty);
      f.root.getCollection().forEach([&](Widget& w) { EXPECT_EQ(w.isDirty(), dirty); });
    }
  }
}

// A child's animate may change the tree the view is walking: the rest of the
// walk goes as a walk of the tree would, and the next frame walks the tree as
// it stands.
TEST(View, ChildrenChangedByAnAnimatingChildAreWalkedAsTheTreeStands)
{
  using Names = std::vector<std::string>;
  struct Case
  {
    const char* change;
    // The change made by the second child in key order, o the key order
    // before it; gives what the rest of the frame walks.
    std::function<Names(ActorFixture&, const Names& o)> apply;
  };
  const auto without = [](Names names, const std::string& name) {
    names.erase(std::find(names.begin(), names.end(), name));
    return names;
  };
  const Case cases[] = {
      {"removes a later sibling",
       [&](ActorFixture& f, const Names& o) {
         f.root.getCollection().remove(Path(o[3].c_str()));
         return without(o, o[3]);
       }},
      {"removes an earlier sibling",
       [](ActorFixture& f, const Names& o) {
         f.root.getCollection().remove(Path(o[0].c_str()));
         return o;
       }},
      {"removes itself",
       [](ActorFixture& f, const Names& o) {
         f.root.getCollection().remove(Path(o[1].c_str()));
         return o;
       }},
      {"replaces a later sibling",
       [](ActorFixture& f, const Names& o) {
         f.add(o[3].c_str(), o[3] + "2");
         Names walked = o;
         walked[3] = o[3] + "2";
         return walked;
       }},
      {"replaces itself",
       [](ActorFixture& f, const Names& o) {
         f.add(o[1].c_str(), o[1] + "2");
         return o;
       }},
      {"adds a child after itself",
       [](ActorFixture& f, const Names&) {
         const std::string key = newKey(f.order[1], true);
         f.add(key.c_str(), key);
         return f.childrenInKeyOrder();
       }},
      {"adds a child before itself",
       [&](ActorFixture& f, const Names&) {
         const std::string key = newKey(f.order[1], false);
         f.add(key.c_str(), key);
         return without(f.childrenInKeyOrder(), key);
       }},
      {"adds a widget below a later sibling",
       [](ActorFixture& f, const Names& o) {
         f.add((o[3] + "/deep").c_str(), "deep");
         return o;
       }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.change);
    ActorFixture f;
    EXPECT_EQ(f.frame(), f.order);
    Names walked;
    f.actor(f.order[1])->action = [&] { walked = c.apply(f, f.order); };
    EXPECT_EQ(f.frame(), walked);
    EXPECT_EQ(f.frame(), f.childrenInKeyOrder());
  }
}

// A child whose animate rested is skipped until something may give it work
// again: whatever changes, every actor that does not rest is still walked,
// and the walk of a partial frame goes on through the tree as it stands.
TEST(View, RestingChildrenAreWalkedAgainAfterAWakeOrATreeChange)
{
  using Names = std::vector<std::string>;
  struct Case
  {
    const char* change;
    // Made between frames (o: the key order); gives what the next frame
    // walks.
    std::function<Names(ActorFixture&, const Names& o)> apply;
  };
  // Actors 0, 1 and 3 in key order rest; 2 and 4 do not.
  const Case cases[] = {
      {"nothing",
       [](ActorFixture&, const Names& o) {
         return Names{o[2], o[4]};
       }},
      {"a resting child woken",
       [](ActorFixture& f, const Names& o) {
         f.actor(o[1])->wakeFrames();
         return o;
       }},
      {"every child woken",
       [](ActorFixture& f, const Names& o) {
         f.root.getCollection().wakeAll();
         return o;
       }},
      {"a child added",
       [](ActorFixture& f, const Names&) {
         f.add("f", "f");
         return f.childrenInKeyOrder();
       }},
      {"a resting child removed",
       [](ActorFixture& f, const Names& o) {
         f.root.getCollection().remove(Path(o[3].c_str()));
         return f.childrenInKeyOrder();
       }},
      {"an awake child removed",
       [](ActorFixture& f, const Names& o) {
         f.root.getCollection().remove(Path(o[4].c_str()));
         return f.childrenInKeyOrder();
       }},
      {"a widget added below a resting child",
       [](ActorFixture& f, const Names& o) {
         f.add((o[0] + "/deep").c_str(), "deep");
         return o;
       }},
  };
  const auto prepare = [](ActorFixture& f) {
    for (int i : {0, 1, 3}) f.actor(f.order[i])->rests = true;
    EXPECT_EQ(f.frame(), f.order);
    EXPECT_EQ(f.frame(), (Names{f.order[2], f.order[4]}));
  };
  // After any walk, the children that did not rest, in key order.
  const auto awake = [](ActorFixture& f) {
    Names names;
    for (const std::string& name : f.childrenInKeyOrder())
      if (!f.actor(name)->rests) names.push_back(name);
    return names;
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.change);
    ActorFixture f;
    prepare(f);
    EXPECT_EQ(f.frame(), c.apply(f, f.order));
    EXPECT_EQ(f.frame(), awake(f));
  }

  // Changes made by the first awake child's animate: the rest of that frame
  // goes through the tree after it; a wake shows from the next frame.
  struct InWalk
  {
    const char* change;
    std::function<Names(ActorFixture&, const Names& o)> apply;  // what the frame walks
  };
  const InWalk inWalk[] = {
      {"wakes a resting later sibling",
       [](ActorFixture& f, const Names& o) {
         f.actor(o[3])->wakeFrames();
         return Names{o[2], o[4]};
       }},
      {"removes the other awake child",
       [](ActorFixture& f, const Names& o) {
         f.root.getCollection().remove(Path(o[4].c_str()));
         return Names{o[2], o[3]};
       }},
      {"removes itself",
       [](ActorFixture& f, const Names& o) {
         f.root.getCollection().remove(Path(o[2].c_str()));
         return Names{o[2], o[3], o[4]};
       }},
      {"replaces a resting later sibling",
       [](ActorFixture& f, const Names& o) {
         f.add(o[3].c_str(), o[3] + "2");
         return Names{o[2], o[3] + "2", o[4]};
       }},
  };
  for (const InWalk& c : inWalk)
  {
    SCOPED_TRACE(c.change);
    ActorFixture f;
    prepare(f);
    Names walked;
    f.actor(f.order[2])->action = [&] { walked = c.apply(f, f.order); };
    EXPECT_EQ(f.frame(), walked);
    EXPECT_EQ(f.frame(), f.childrenInKeyOrder());
  }
}

namespace
{
// Draws a one-pixel square in local pixels and notes its name in a shared
// log, so tests see which widgets drew and in what order.
class Painter : public Widget
{
 public:
  explicit Painter(const WidgetProperties& p = {}) : Widget(p) {}

  void draw(DrawContext dc) override
  {
    if (log) log->push_back(bl::toStdString(getTextProperty(Path("name"))));
    nvgBeginPath(dc.vg);
    nvgRect(dc.vg, 0, 0, 1, 1);
    nvgFill(dc.vg);
  }

  std::vector<std::string>* log{nullptr};
};

// A root view of 10 x 7.5 grid units on a recording context of 400 x 300
// pixels, grid unit 40 pixels.
class ViewDrawing : public ::testing::Test
{
 protected:
  ViewDrawing()
  {
    vg = nvgCreateRecorder(400, 300, NVG_ANTIALIAS);
    nvgBeginFrame(vg, 400, 300, 1);
    nvgClearRecordedCalls(vg);
    props.properties[Path("background")] = Value({0.25f, 0.5f, 0.75f, 1.0f});
    dc.vg = vg;
    dc.drawingProperties = &props;
    dc.coords.gridSizeInPixels = 40;
    dc.coords.viewSizeInPixels = Vec2(400, 300);
    view.setBounds(Rect(0, 0, 10, 7.5f));
  }
  ~ViewDrawing() override { nvgDelete(vg); }

  Painter* add(const char* name, Rect bounds, WidgetProperties more = {})
  {
    more.push_back({"name", name});
    more.push_back({"bounds", bounds.toValue()});
    more.push_back({"visible", 1});
    Painter* p = root.getCollection().add_unique<Painter>(Path(name), more);
    p->log = &drawn;
    return p;
  }

  // Clean everything, as after a first full frame.
  void settle()
  {
    view.setDirty(false);
    drawn.clear();
    nvgClearRecordedCalls(vg);
  }

  std::vector<std::string> calls() const
  {
    std::vector<std::string> out;
    for (const NVGrecordedCall& c : nvgRecordedCalls(vg)) out.push_back(c.str());
    return out;
  }

  // The scissor rectangles set, in order.
  std::vector<std::string> scissors() const
  {
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (c.starts_with("nvgIntersectScissor")) out.push_back(c);
    return out;
  }

  NVGcontext* vg;
  bl::DrawingProperties props;
  DrawContext dc;
  CollectionRoot root;
  View view{root.getCollection()};
  std::vector<std::string> drawn;
};

// The calls of drawWidget for a Painter at pixel bounds (x, y, w, h).
std::vector<std::string> painterCalls(int x, int y, int w, int h)
{
  const std::string at = std::to_string(x) + ", " + std::to_string(y);
  return {"nvgSave()",
          "nvgIntersectScissor(" + at + ", " + std::to_string(w) + ", " + std::to_string(h) + ")",
          "nvgTranslate(" + at + ")",
          "nvgBeginPath()",
          "nvgRect(0, 0, 1, 1)",
          "nvgFill()",
          "nvgRestore()"};
}

// The calls of the base background over a rectangle, in the test's colour.
std::vector<std::string> backgroundCalls(const std::string& rect)
{
  return {"nvgSave()",
          "nvgIntersectScissor(" + rect + ")",
          "nvgBeginPath()",
          "nvgRect(" + rect + ")",
          "nvgFillColor(0.25, 0.5, 0.75, 1)",
          "nvgFill()",
          "nvgRestore()"};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
}  // namespace

TEST_F(ViewDrawing, FullRedrawPaintsTheBackgroundAndVisibleChildrenBackToFront)
{
  add("front", {0, 0, 1, 1}, {{"z", -1.0f}});
  add("back", {1, 0, 1, 1}, {{"z", 3.0f}});
  add("middle", {2, 0, 1, 1});
  Painter* hidden = root.getCollection().add_unique<Painter>(Path("hidden"), {{"bounds", {3.0f, 0.0f, 1.0f, 1.0f}}});
  hidden->log = &drawn;
  Painter* unbounded = root.getCollection().add_unique<Painter>(Path("unbounded"), {{"visible", 1}});
  unbounded->log = &drawn;
  Painter* deep = root.getCollection().add_unique<Painter>(Path("g/deep"), {{"visible", 1}});

  view.draw(dc);
  EXPECT_EQ(drawn, (std::vector<std::string>{"back", "middle", "front"}));
  const std::vector<std::string> expectedStart = join({backgroundCalls("0, 0, 400, 300"), painterCalls(40, 0, 40, 40)});
  const std::vector<std::string> got = calls();
  ASSERT_GE(got.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expectedStart.size()), expectedStart);

  // Everything below the view is clean afterwards, drawn or not.
  EXPECT_FALSE(view.isDirty());
  EXPECT_FALSE(hidden->isDirty());
  EXPECT_FALSE(unbounded->isDirty());
  EXPECT_FALSE(deep->isDirty());
  EXPECT_EQ(view.getRepaintedRegion(), Rect(0, 0, 400, 300));

  // "draw_background" 0 leaves the background out of full redraws.
  view.properties[Path("draw_background")] = Value(0);
  view.setDirty(true);
  nvgClearRecordedCalls(vg);
  view.draw(dc);
  EXPECT_EQ(scissors().front(), "nvgIntersectScissor(40, 0, 40, 40)");
}

TEST_F(ViewDrawing, NearlyTransparentViewDrawsNothing)
{
  Painter* p = add("p", {0, 0, 1, 1});
  view.properties[Path("opacity")] = Value(0.005f);
  view.draw(dc);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(p->isDirty());
  EXPECT_TRUE(view.isDirty());
  EXPECT_EQ(view.getRepaintedRegion(), Rect());

  view.properties[Path("opacity")] = Value(0.01f);
  view.draw(dc);
  EXPECT_EQ(drawn, std::vector<std::string>{"p"});
}

TEST_F(ViewDrawing, ScaleIsAboutTheCentreAndPositionMoves)
{
  view.setBounds(Rect(0, 0, 10, 5));
  view.properties[Path("scale")] = Value(0.5f);
  view.draw(dc);
  const std::vector<std::string> got = calls();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "nvgTranslate(200, 100)");
  EXPECT_EQ(got[1], "nvgScale(0.5, 0.5)");
  EXPECT_EQ(got[2], "nvgTranslate(-200, -100)");
  EXPECT_EQ(view.getRepaintedRegion(), Rect(100, 50, 200, 100));

  view.properties[Path("scale")] = Value(1.0f);
  view.properties[Path("position")] = Value({1.0f, 0.5f});
  view.setDirty(true);
  nvgClearRecordedCalls(vg);
  view.draw(dc);
  EXPECT_EQ(calls()[3], "nvgTranslate(40, 20)");
  EXPECT_EQ(view.getRepaintedRegion(), Rect(40, 20, 400, 200));
}

TEST_F(ViewDrawing, DirtyChildRepaintsWithWhatItOverlaps)
{
  Painter* a = add("a", {0, 0, 2, 2});
  add("b", {1, 1, 2, 2}, {{"z", 1.0f}});
  add("edge", {-1, 0, 1, 1});  // touches a along an edge only
  add("far", {6, 5, 1, 1});
  settle();

  a->setDirty(true);
  view.draw(dc);
  // One group of a's 80 pixels square, written alone; "b" paints some of
  // them and is drawn whole under its own scissor, "edge" paints none.
  const std::vector<std::string> expected = join({{"nvgPushWriteBox(0, 0, 80, 80)"},
                                                  backgroundCalls("0, 0, 80, 80"),
                                                  painterCalls(40, 40, 80, 80),
                                                  painterCalls(0, 0, 80, 80),
                                                  {"nvgPopWriteBox()"}});
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(drawn, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(view.getRepaintedRegion(), Rect(0, 0, 80, 80));

  // Nothing dirty: nothing drawn, nothing repainted.
  nvgClearRecordedCalls(vg);
  view.draw(dc);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(view.getRepaintedRegion(), Rect());
}

TEST_F(ViewDrawing, GroupsMergeWhenALaterChildBridgesThem)
{
  // Three names in key order (symbols sort by hash): the last one bridges.
  std::vector<std::string> names{"n1", "n2", "n3"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return Symbol(x.c_str()) < Symbol(y.c_str()); });
  Painter* left = add(names[0].c_str(), {0, 0, 1, 1});
  Painter* right = add(names[1].c_str(), {4, 0, 1, 1});
  Painter* bridge = add(names[2].c_str(), {0.5f, 0.5f, 4, 0.25f});
  settle();

  left->setDirty(true);
  right->setDirty(true);
  bridge->properties[Path("visible")] = Value(0);
  view.draw(dc);
  EXPECT_EQ(scissors().size(), 4u);  // two groups, each with its background and widget
  EXPECT_EQ(scissors()[0], "nvgIntersectScissor(0, 0, 40, 40)");

  bridge->properties[Path("visible")] = Value(1);
  left->setDirty(true);
  right->setDirty(true);
  bridge->setDirty(true);
  nvgClearRecordedCalls(vg);
  drawn.clear();
  view.draw(dc);
  // One group: (0, 0, 5, 1) in grid units.
  EXPECT_EQ(scissors()[0], "nvgIntersectScissor(0, 0, 200, 40)");
  EXPECT_EQ(scissors().size(), 4u);
  EXPECT_EQ(drawn.size(), 3u);
}

// Overlapping widgets of one "z" end in the same stacking whichever of them
// is redrawn: a dirty child draws in its group where a full redraw has it,
// not first.
TEST_F(ViewDrawing, AGroupDrawsInTheFullRedrawsOrder)
{
  // Names in key order (symbols sort by hash): the order children come in.
  std::vector<std::string> names{"o1", "o2", "o3", "o4"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return Symbol(x.c_str()) < Symbol(y.c_str()); });
  add(names[0].c_str(), {0, 0, 2, 2});
  Painter* second = add(names[1].c_str(), {1, 1, 2, 2});
  Painter* third = add(names[2].c_str(), {1, 1, 2, 2});
  add(names[3].c_str(), {1, 1, 1, 1}, {{"z", 1.0f}});
  view.draw(dc);
  const std::vector<std::string> full{names[3], names[0], names[1], names[2]};
  ASSERT_EQ(drawn, full);

  for (Painter* dirty : {second, third})
  {
    SCOPED_TRACE(bl::toStdString(dirty->getTextProperty(Path("name"))));
    settle();
    dirty->setDirty(true);
    view.draw(dc);
    EXPECT_EQ(drawn, full);
  }
}

TEST_F(ViewDrawing, PreviousBoundsAreRepaintedToo)
{
  Painter* moved = add("moved", {0, 0, 1, 1});
  settle();
  moved->properties[Path("previous_bounds")] = Value({5.0f, 5.0f, 1.0f, 1.0f});
  moved->setDirty(true);
  view.draw(dc);
  EXPECT_EQ(scissors()[0], "nvgIntersectScissor(0, 0, 240, 240)");
}

TEST_F(ViewDrawing, ChildrenWithoutVisibleAreNotDrawn)
{
  Painter* quiet = root.getCollection().add_unique<Painter>(Path("quiet"), {{"bounds", {0.0f, 0.0f, 1.0f, 1.0f}}});
  quiet->log = &drawn;
  add("shown", {0, 0, 1, 1});
  settle();
  quiet->setDirty(true);
  view.draw(dc);
  EXPECT_TRUE(drawn.empty());
  EXPECT_FALSE(quiet->isDirty());
}

// A frame reads where a child lies only for what changed: a child marked
// alone is the one placement read, a frame with nothing marked reads none.
// Children arriving or leaving, or another grid, place every child anew;
// background widgets are read again after one of them is marked.
TEST_F(ViewDrawing, AFrameReadsOnlyTheChildrenThatChanged)
{
  std::vector<Painter*> grid;
  for (int i = 0; i < 150; ++i)
  {
    const std::string name = "w" + std::to_string(i);
    grid.push_back(
        add(name.c_str(), {0.5f * static_cast<float>(i % 15), 0.5f * static_cast<float>(i / 15), 0.5f, 0.5f}));
  }
  Painter* nested = root.getCollection().add_unique<Painter>(Path("w3/below"), {{"visible", 1}});
  std::vector<Widget*> decorations;
  for (int i = 0; i < 40; ++i)
  {
    const std::string name = "d" + std::to_string(i);
    decorations.push_back(view.getBackgroundWidgets().add_unique<Widget>(
        Path(name.c_str()), {{"bounds", Value({0.25f * static_cast<float>(i), 5.0f, 0.25f, 0.25f})}}));
  }
  view.draw(dc);
  EXPECT_EQ(view.getPlacedInLastDraw(), 150u + 40u);

  const auto frame = [&] {
    drawn.clear();
    nvgClearRecordedCalls(vg);
    view.draw(dc);
    return view.getPlacedInLastDraw();
  };
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(drawn.empty());

  grid[77]->setDirty(true);
  EXPECT_EQ(frame(), 1u);
  // With its neighbours, which overlap its pixels by their antialiased edges
  // not at all: only it is drawn.
  EXPECT_EQ(drawn, std::vector<std::string>{"w77"});

  // A widget below a child is not the view's to place.
  nested->setDirty(true);
  EXPECT_EQ(frame(), 0u);
  EXPECT_FALSE(nested->isDirty());

  grid[5]->setDirty(true);
  grid[140]->setDirty(true);
  EXPECT_EQ(frame(), 2u);
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(drawn, (std::vector<std::string>{"w140", "w5"}));

  decorations[3]->handleMessage(Message(Path("set_prop/bounds"), Value({9.0f, 0.0f, 1.0f, 1.0f})), nullptr);
  grid[9]->setDirty(true);
  EXPECT_EQ(frame(), 1u + 40u);
  EXPECT_EQ(frame(), 0u);

  add("late", {9, 7, 0.5f, 0.5f});
  EXPECT_EQ(frame(), 151u);
  EXPECT_EQ(drawn, std::vector<std::string>{"late"});
  EXPECT_EQ(frame(), 0u);

  dc.coords.gridSizeInPixels = 20;
  grid[0]->setDirty(true);
  EXPECT_EQ(frame(), 151u);
  EXPECT_EQ(frame(), 0u);
}

TEST_F(ViewDrawing, BackgroundImageAndBackgroundWidgets)
{
  bl::DrawingResources resources;
  resources.rasterImages[Path("paper")] = std::make_unique<bl::RasterImage>(99, vg);
  props.properties[Path("background_image")] = Value("paper");
  dc.resources = &resources;
  Painter* line = view.getBackgroundWidgets().add_unique<Painter>(
      Path("line"), {{"name", "line"}, {"bounds", {0.0f, 0.0f, 10.0f, 0.5f}}});
  line->log = &drawn;
  Painter* far = view.getBackgroundWidgets().add_unique<Painter>(
      Path("far"), {{"name", "far"}, {"bounds", {0.0f, 6.0f, 10.0f, 0.5f}}});
  far->log = &drawn;

  view.drawBackground(dc, Rect(0, 0, 100, 100));
  const std::vector<std::string> expected{
      "nvgSave()",
      "nvgIntersectScissor(0, 0, 100, 100)",
      "nvgBeginPath()",
      "nvgRect(0, 0, 100, 100)",
      // The image covers the view with a margin of one grid unit.
      "nvgFillPaint(-40, -40, 440, 340, 0, 99, 1, \"image\")",
      "nvgFill()",
      // The overlapping background widget, translated, without a scissor.
      "nvgSave()",
      "nvgTranslate(0, 0)",
      "nvgBeginPath()",
      "nvgRect(0, 0, 1, 1)",
      "nvgFill()",
      "nvgRestore()",
      "nvgRestore()",
  };
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(drawn, std::vector<std::string>{"line"});
  EXPECT_TRUE(line->isDirty());
}

TEST_F(ViewDrawing, BackgroundGrid)
{
  props.properties[Path("draw_background_grid")] = Value(1);
  props.properties[Path("mark")] = Value({1.0f, 0.5f, 0.0f, 0.8f});
  dc.coords.displayScale = 2;
  view.drawBackground(dc, Rect(0, 0, 400, 300));
  std::vector<std::string> moves, lines;
  for (const std::string& c : calls())
  {
    if (c.starts_with("nvgMoveTo")) moves.push_back(c);
    if (c.starts_with("nvgLineTo")) lines.push_back(c);
  }
  // 400 / 40 = 10 columns and 300 / 40 = 7 rows: 12 vertical lines from
  // x = 0 to 440, 9 horizontal ones from y = 0 to 320.
  ASSERT_EQ(moves.size(), 21u);
  EXPECT_EQ(moves[0], "nvgMoveTo(0, 0)");
  EXPECT_EQ(lines[0], "nvgLineTo(0, 320)");
  EXPECT_EQ(moves[11], "nvgMoveTo(440, 0)");
  EXPECT_EQ(moves[12], "nvgMoveTo(0, 0)");
  EXPECT_EQ(lines[12], "nvgLineTo(440, 0)");
  EXPECT_EQ(lines[20], "nvgLineTo(440, 320)");
  const std::vector<std::string> got = calls();
  EXPECT_NE(std::find(got.begin(), got.end(), "nvgStrokeColor(1, 0.5, 0, 0.2)"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "nvgStrokeWidth(2)"), got.end());
}

TEST_F(ViewDrawing, DirtyWidgetOutlinesPulseAndForceFullRedraws)
{
  props.properties[Path("draw_dirty_widgets")] = Value(1);
  Painter* w = add("w", {0, 0, 1, 1});
  std::vector<std::string> outlines;
  std::vector<int> fullFrames;
  for (int frame = 1; frame <= 64; ++frame)
  {
    w->setDirty(true);
    nvgClearRecordedCalls(vg);
    view.draw(dc);
    const std::vector<std::string> got = calls();
    for (const std::string& c : got)
      if (c.starts_with("nvgStrokeColor(1,")) outlines.push_back(c);
    if (std::find(got.begin(), got.end(), "nvgRect(0, 0, 400, 300)") != got.end()) fullFrames.push_back(frame);
  }
  // The first frame draws in full because the view starts dirty; then every
  // 32nd does.
  EXPECT_EQ(fullFrames, (std::vector<int>{1, 32, 64}));
  // t = k / 20, k rising from the frame count modulo 32 to 16 and back.
  ASSERT_EQ(outlines.size(), 64u);
  EXPECT_EQ(outlines[0], "nvgStrokeColor(1, 0.05, 0, 0.05)");
  EXPECT_EQ(outlines[15], "nvgStrokeColor(1, 0.8, 0, 0.8)");
  EXPECT_EQ(outlines[30], "nvgStrokeColor(1, 0.05, 0, 0.05)");
  EXPECT_EQ(outlines[31], "nvgStrokeColor(1, 0, 0, 0)");
}

TEST_F(ViewDrawing, WidgetBoundsOutline)
{
  props.properties[Path("draw_widget_bounds")] = Value(1);
  add("w", {1, 1, 1, 1});
  view.draw(dc);
  const std::vector<std::string> got = calls();
  const auto it = std::find(got.begin(), got.end(), "nvgStrokeColor(0, 1, 0, 1)");
  ASSERT_NE(it, got.end());
  EXPECT_EQ(*(it + 1), "nvgStrokeWidth(1)");
  EXPECT_EQ(*(it + 2), "nvgRect(40.5, 40.5, 40, 40)");
}

namespace
{
// Fills its pixel bounds with "color" and strokes a ring through them, so
// that every pixel it owns, edges included, shows whether it was drawn.
class Swatch : public Widget
{
 public:
  explicit Swatch(const WidgetProperties& p = {}) : Widget(p) {}

  void draw(DrawContext dc) override
  {
    const Rect b = bl::getPixelBounds(dc, *this);
    const Value c = getProperty(Path("color"));
    const float* rgba = c.getFloatArrayPtr();
    nvgBeginPath(dc.vg);
    nvgRect(dc.vg, 0, 0, b.width(), b.height());
    nvgFillColor(dc.vg, nvgRGBAf(rgba[0], rgba[1], rgba[2], rgba[3]));
    nvgFill(dc.vg);
    nvgBeginPath(dc.vg);
    nvgCircle(dc.vg, 0.43f * b.width(), 0.57f * b.height(), 0.37f * std::min(b.width(), b.height()));
    nvgStrokeWidth(dc.vg, 1.7f);
    nvgStrokeColor(dc.vg, nvgRGBAf(0.9f, 0.8f, 0.1f, 0.8f));
    nvgStroke(dc.vg);
  }
};

// A root view on a rasterizing context: draw() paints the frame, full()
// the picture a full redraw of the same widgets gives.
struct PaintedView
{
  explicit PaintedView(float grid)
  {
    vg = nvgCreateCairo(400, 300, NVG_ANTIALIAS);
    props.properties[Path("background")] = Value({0.25f, 0.5f, 0.75f, 1.0f});
    dc.vg = vg;
    dc.drawingProperties = &props;
    dc.coords.gridSizeInPixels = grid;
    dc.coords.viewSizeInPixels = Vec2(400, 300);
    view.setBounds(Rect(0, 0, 400 / grid, 300 / grid));
  }
  ~PaintedView() { nvgDelete(vg); }

  std::string draw()
  {
    nvgBeginFrame(vg, 400, 300, 1);
    view.draw(dc);
    nvgEndFrame(vg);
    return screen();
  }
  std::string screen() const
  {
    const NVGimageData d = nvgScreenData(vg);
    return std::string(reinterpret_cast<const char*>(d.pixels), static_cast<std::size_t>(d.stride) * d.height);
  }
  std::string full()
  {
    view.setDirty(true);
    return draw();
  }

  NVGcontext* vg;
  bl::DrawingProperties props;
  DrawContext dc;
  CollectionRoot root;
  View view{root.getCollection()};
};
}  // namespace

// A redrawn group paints its background and widgets where a full redraw
// does; every pixel a neighbour owns (up to its edges, at whole or
// fractional pixels per grid unit) and every pixel of a widget that merely
// overlaps keeps what the full redraw gives it.
TEST(ViewPainting, RedrawnGroupsGiveTheFullRedrawsPixels)
{
  struct Placed
  {
    const char* name;
    Rect bounds;
    float z;
  };
  struct Case
  {
    const char* what;
    float grid;
    std::vector<Placed> widgets;
    Rect background;  // a background widget's bounds, empty for none
  };
  const std::vector<Placed> cross{{"dirty", {3, 2, 1, 1}, 0},
                                  {"left", {2, 2, 1, 1}, 0},
                                  {"right", {4, 2, 1, 1}, 0},
                                  {"above", {3, 1, 1, 1}, 0},
                                  {"below", {3, 3, 1, 1}, 0}};
  const Case cases[] = {
      {"neighbours sharing its edges", 40, cross, {}},
      {"neighbours at fractional pixels", 37.3f, cross, {}},
      {"neighbours at fractional pixels, scale 2", 74.6f, cross, {}},
      {"a large widget under it, and one over that",
       37.3f,
       {{"dirty", {3.2f, 2.3f, 0.9f, 0.8f}, 0}, {"panel", {1.1f, 1.4f, 6.3f, 4.2f}, 2}, {"label", {6.8f, 5, 2, 1}, 0}},
       {}},
      {"a widget over it", 37.3f, {{"dirty", {3.2f, 2.3f, 0.9f, 0.8f}, 0}, {"over", {3.6f, 1.9f, 1.4f, 1}, -1}}, {}},
      {"a widget under half of it",
       37.3f,
       {{"dirty", {3.9f, 0.5f, 3, 4}, 0}, {"under", {2.1f, 1.1f, 3.7f, 3.2f}, 1}},
       {}},
      {"a background widget across it", 37.3f, {{"dirty", {3.2f, 2.3f, 0.9f, 0.8f}, 0}}, {2.4f, 2.6f, 4.1f, 1.3f}},
      {"a small widget on a strip over many",
       37.3f,
       {{"dirty", {3.3f, 2.2f, 0.4f, 0.4f}, 0},
        {"strip", {0.7f, 1.9f, 8.6f, 1.4f}, 2},
        {"m1", {0.9f, 1.6f, 0.8f, 0.9f}, 1},
        {"m2", {2.1f, 2.5f, 0.8f, 0.9f}, 1},
        {"m3", {3.1f, 1.6f, 1.1f, 0.9f}, 1},
        {"m4", {5.2f, 2.5f, 0.8f, 0.9f}, 1},
        {"m5", {7.7f, 1.6f, 0.8f, 1.2f}, 3},
        {"m6", {4.3f, 2.7f, 0.8f, 0.9f}, -1}},
       {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    PaintedView painted(c.grid);
    PaintedView reference(c.grid);
    Widget* dirty = nullptr;
    float hue = 0.1f;
    for (PaintedView* v : {&painted, &reference})
    {
      hue = 0.1f;
      for (const Placed& p : c.widgets)
      {
        hue += 0.13f;
        Widget* w = v->root.getCollection().add_unique<Swatch>(
            Path(p.name), {{"bounds", p.bounds.toValue()},
                           {"visible", 1},
                           {"z", Value(p.z)},
                           {"color", Value({hue, 1 - hue, 0.5f, 0.6f + 0.3f * hue})}});
        if (v == &painted && std::string(p.name) == "dirty") dirty = w;
      }
      if (c.background != Rect())
        v->view.getBackgroundWidgets().add_unique<Swatch>(
            Path("decoration"), {{"bounds", c.background.toValue()}, {"color", Value({0.8f, 0.2f, 0.3f, 0.5f})}});
    }
    ASSERT_NE(dirty, nullptr);
    painted.draw();
    const float colors[][4] = {{0.9f, 0.1f, 0.1f, 0.5f}, {0.1f, 0.2f, 0.9f, 0.3f}};
    for (const float* color : colors)
    {
      dirty->properties[Path("color")] = Value({color[0], color[1], color[2], color[3]});
      reference.root.getCollection().find(Path("dirty"))->properties[Path("color")] = dirty->getProperty(Path("color"));
      dirty->setDirty(true);
      const std::string got = painted.draw(), expected = reference.full();
      ASSERT_EQ(got.size(), expected.size());
      int differing = 0;
      for (std::size_t i = 0; i < got.size(); i += 4) differing += got.compare(i, 4, expected, i, 4) != 0;
      EXPECT_EQ(differing, 0);
    }

    // Only the dirty widget's pixels are written, whatever it overlaps:
    // every other pixel keeps what was there.
    nvgBeginFrame(painted.vg, 400, 300, 1);
    nvgBeginPath(painted.vg);
    nvgRect(painted.vg, 0, 0, 400, 300);
    nvgFillColor(painted.vg, nvgRGBAf(1, 0, 1, 1));
    nvgFill(painted.vg);
    nvgEndFrame(painted.vg);
    const std::string before = painted.screen();
    const Rect own = bl::getPixelBounds(painted.dc, *dirty);
    dirty->setDirty(true);
    const std::string got = painted.draw(), expected = reference.full();
    EXPECT_EQ(painted.view.getRepaintedRegion(), own);
    int differing = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x)
      {
        const bool inside = x >= own.x() && x < own.right() && y >= own.y() && y < own.bottom();
        const std::size_t at = (static_cast<std::size_t>(y) * 400 + static_cast<std::size_t>(x)) * 4;
        differing += got.compare(at, 4, inside ? expected : before, at, 4) != 0;
      }
    EXPECT_EQ(differing, 0);
  }
}

namespace
{
// A swatch that darkens by a step at each frame and marks itself.
class FadingSwatch : public Swatch
{
 public:
  using Swatch::Swatch;

  MessageList animate(int, DrawContext) override
  {
    const Value color = getProperty(Path("color"));
    const float* c = color.getFloatArrayPtr();
    properties[Path("color")] = Value({c[0] * 0.8f, c[1], c[2], c[3]});
    setDirty(true);
    return {};
  }
};
}  // namespace

// Frame after frame, a redraw of what changed gives the pixels a full
// redraw gives, whatever the change: children moved (by a message, as the
// editor moves them), hidden, shown, restacked, added, removed while
// marked, replaced, and animating. The changes follow one another on the
// same views, so each frame starts from what the last one left.
TEST(ViewPainting, EveryKindOfChangeGivesTheFullRedrawsPixels)
{
  const auto setProp = [](Widget& w, const char* name, Value value) {
    w.handleMessage(Message(Path(Path("set_prop"), Path(name)), std::move(value)), nullptr);
  };
  struct Step
  {
    const char* change;
    std::function<void(PaintedView&)> apply;
  };
  const auto at = [](PaintedView& v, const char* name) -> Widget& { return *v.root.getCollection().find(Path(name)); };
  const auto swatch = [](PaintedView& v, const char* name, Rect bounds, float hue) {
    return v.root.getCollection().add_unique<Swatch>(
        Path(name), {{"bounds", bounds.toValue()}, {"visible", 1}, {"color", Value({hue, 1 - hue, 0.4f, 0.8f})}});
  };
  const Step steps[] = {
      {"a child moved over others",
       [&](PaintedView& v) {
         setProp(at(v, "mover"), "bounds", Value({2.3f, 1.2f, 1.6f, 1.1f}));
       }},
      {"moved twice between frames",
       [&](PaintedView& v) {
         setProp(at(v, "mover"), "bounds", Value({6.1f, 4.2f, 1.0f, 1.0f}));
         setProp(at(v, "mover"), "bounds", Value({0.4f, 3.3f, 1.2f, 0.7f}));
       }},
      {"a child hidden", [&](PaintedView& v) { setProp(at(v, "panel"), "visible", Value(0)); }},
      {"shown again", [&](PaintedView& v) { setProp(at(v, "panel"), "visible", Value(1)); }},
      {"raised", [&](PaintedView& v) { setProp(at(v, "panel"), "z", Value(-2.0f)); }},
      {"a child added",
       [&](PaintedView& v) {
         swatch(v, "added", {1.7f, 2.1f, 2.2f, 1.4f}, 0.7f);
       }},
      {"a marked child removed",
       [&](PaintedView& v) {
         at(v, "left").setDirty(true);
         v.root.getCollection().remove(Path("left"));
       }},
      {"a child replaced by one elsewhere",
       [&](PaintedView& v) {
         swatch(v, "added", {7.2f, 0.3f, 1, 1}, 0.2f);
       }},
      {"a child animating",
       [&](PaintedView& v) {
         v.view.animate(16, v.dc);
         v.view.animate(16, v.dc);
       }},
  };

  for (const float grid : {40.0f, 37.3f})
  {
    SCOPED_TRACE(grid);
    PaintedView painted(grid), reference(grid);
    for (PaintedView* v : {&painted, &reference})
    {
      swatch(*v, "left", {1.1f, 1.4f, 1.9f, 2.2f}, 0.15f);
      swatch(*v, "right", {4.2f, 1.1f, 2.1f, 1.3f}, 0.35f);
      swatch(*v, "mover", {5.1f, 3.6f, 1.3f, 0.9f}, 0.55f);
      swatch(*v, "panel", {0.6f, 2.6f, 6.2f, 1.7f}, 0.9f)->properties[Path("z")] = Value(1.0f);
      v->root.getCollection().add_unique<FadingSwatch>(
          Path("fading"),
          {{"bounds", Value({3.3f, 0.2f, 1.4f, 1.0f})}, {"visible", 1}, {"color", Value({1, 1, 1, 1})}});
    }
    painted.draw();
    for (const Step& step : steps)
    {
      SCOPED_TRACE(step.change);
      step.apply(painted);
      step.apply(reference);
      const std::string got = painted.draw(), expected = reference.full();
      ASSERT_EQ(got.size(), expected.size());
      int differing = 0;
      for (std::size_t i = 0; i < got.size(); i += 4) differing += got.compare(i, 4, expected, i, 4) != 0;
      EXPECT_EQ(differing, 0);
    }
  }
}
