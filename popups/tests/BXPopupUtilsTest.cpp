#include "BXPopupUtils.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLPopupParamUtils.h"
#include "PopupTestRig.h"
#include "TestFiles.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Symbol;
using bl::Value;
using bl::Vec2;
using popuptest::FakeDial;
using popuptest::FakeStepRow;
using popuptest::text;

constexpr std::uint32_t kControl = bl::kControlModifier;

std::string stateOf(const bl::Widget* popup)
{
  return bl::toStdString(popup->getTextProperty(Path("state")));
}

// The parameter popup with a trace of the messages it is sent.
class TracedParamPopup : public bl::PopupParamUtils
{
 public:
  using bl::PopupParamUtils::PopupParamUtils;

  void handleMessage(Message m, bl::MessageList* replies) override
  {
    if (trace)
    {
      trace->push_back(text(m.address) +
                       (m.value.getType() == Value::kTextType ? " " + bl::toStdString(m.value.getTextValue()) : ""));
      // By the time the items are enabled every "*" widget has been bound.
      if (m.address == Path("do/update_paths"))
        getWidgets().forEach([this](bl::Widget& w) {
          const Path param = bl::runtimePath(w.getTextProperty(Path("param")));
          if (!param.empty() && param[0] == Symbol("*") && w.params.getDescription(param))
            boundBeforePaths.insert(text(param));
        });
    }
    bl::PopupParamUtils::handleMessage(std::move(m), replies);
  }

  std::vector<std::string>* trace{nullptr};
  std::set<std::string> boundBeforePaths;
};

// The editor with the synth's real parameters, the parameter popup and a
// few controls that ask for it: pitch (2, 5, 1, 1) floating on top, cutoff
// at (6, 2, 1, 1) below, and the sequencer's row of step sliders.
struct Editor : popuptest::PopupHarness
{
  explicit Editor(bool realTable = true)
  {
    if (realTable) synth.loadSynthTable();
    popup = addPopup<TracedParamPopup>("param_popup");
    pitch = dial("pitch", "osc/pitch", Rect(2, 5, 1, 1), "top");
    cutoff = dial("cutoff", "filter/cutoff", Rect(6, 2, 1, 1), "bottom");
    steps = add<FakeStepRow>("steps",
                             {{"param", "seq/value"}, {"bounds", Rect(0, 0, 4, 1).toValue()}, {"trigger_popup", 1}});
  }

  FakeDial* dial(const char* name, const char* param, Rect bounds, const char* side)
  {
    return add<FakeDial>(name, {{"param", param},
                                {"bounds", bounds.toValue()},
                                {"float_side", side},
                                {"trigger_popup", 1},
                                {"indicator", Value({1, 0, 0, 1})}});
  }

  // A control-click on the widget: an immediate request on release.
  void controlClick(const bl::Widget* w)
  {
    const Vec2 c = w->getBounds().center();
    click(c.x(), c.y(), kControl);
  }

  // Frames until the popup's state is s (at most 4 s).
  void until(const char* s)
  {
    for (int i = 0; i < 250 && stateOf(popup) != s; ++i) frame();
    ASSERT_EQ(stateOf(popup), s);
  }

  void openOn(const bl::Widget* w)
  {
    controlClick(w);
    until("open");
  }

  bl::Widget* child(const char* path) { return popuptest::childAt<bl::Widget>(*popup, path); }
  float valueOf(const char* path, const char* param)
  {
    return child(path)->params.getRealFloatValueAtPath(Path(param));
  }

  TracedParamPopup* popup;
  FakeDial* pitch;
  FakeDial* cutoff;
  FakeStepRow* steps;
};

// ------------------------------------------------------------- the request

TEST(PopupRequest, BufferedPropertiesFillTheRequest)
{
  bl::PopupsLayer layer;
  layer.setPopupWidget(Path("param_popup"));
  layer.bufferPopupProp(Symbol("modal_param"), Value("osc/pitch"));
  layer.bufferPopupProp(Symbol("target_bounds"), Rect(1, 2, 3, 4).toValue());
  layer.bufferPopupProp(Symbol("target_click_position"), Value({1.5f, 2.5f}));
  layer.bufferPopupProp(Symbol("popup_size"), Rect(0, 0, 5, 4).toValue());
  layer.bufferPopupProp(Symbol("float_side"), Value("left"));
  layer.bufferPopupProp(Symbol("start_page"), Value("locks"));
  layer.queueWidgetMessage(Message(Path("set_prop/message"), Value("hello")));
  const bl::PopupRequest& r = layer.requestBuffer;
  EXPECT_EQ(r.popupPath, Path("param_popup"));
  EXPECT_EQ(r.modalParam, Path("osc/pitch"));
  EXPECT_EQ(r.targetRect, Rect(1, 2, 3, 4).toValue());
  EXPECT_EQ(r.clickPosition, Value({1.5f, 2.5f}));
  EXPECT_EQ(r.popupSize, Rect(0, 0, 5, 4).toValue());
  EXPECT_EQ(r.popupSide, Symbol("left"));
  ASSERT_EQ(r.extraMessages.size(), 2u);
  EXPECT_EQ(r.extraMessages[0], Message(Path("set_prop/start_page"), Value("locks"), 0));
  EXPECT_EQ(r.extraMessages[1], Message(Path("set_prop/message"), Value("hello")));

  // A modal parameter that is not text clears it.
  layer.bufferPopupProp(Symbol("modal_param"), Value(3));
  EXPECT_TRUE(layer.requestBuffer.modalParam.empty());

  // Moving a request empties its source.
  bl::PopupRequest moved = std::move(layer.requestBuffer);
  EXPECT_TRUE(moved.exists());
  EXPECT_FALSE(layer.requestBuffer.exists());
  EXPECT_FALSE(layer.requestBuffer.targetRect);
  EXPECT_EQ(layer.requestBuffer.popupSide, bl::kUndefinedSide);
  EXPECT_TRUE(layer.requestBuffer.extraMessages.empty());
}

TEST(PopupRequest, LeftoversOfAnUnfinishedSeriesNeverJoinTheNextRequest)
{
  // A series that never asked for its popup leaves a size and a collection
  // behind, which the dial's series does not name; it starts afresh.
  Editor e;
  e.start();
  e.editor->onMessage(Message(Path("do/set_popup_widget"), Value("param_popup")));
  e.editor->onMessage(Message(Path("do/set_popup_prop/popup_size"), Rect(0, 0, 5, 4).toValue()));
  e.editor->onMessage(Message(Path("do/set_popup_prop/collection"), Value("presets")));
  e.controlClick(e.cutoff);
  e.until("open");
  EXPECT_EQ(e.popup->contentBounds.size(), Vec2(2.25f, 2.25f));
  EXPECT_FALSE(e.popup->hasProperty(Path("collection")));
}

TEST(PopupRequest, ImmediateRequestSendsThePopupItsTurnInOrder)
{
  Editor e;
  std::vector<std::string> trace;
  e.popup->trace = &trace;
  e.start();
  e.controlClick(e.pitch);

  const std::vector<std::string> expected{"set_prop/target_bounds",    "set_prop/float_side top",
                                          "set_prop/target osc/pitch", "set_prop/indicator_color",
                                          "set_prop/start_page home",  "set_prop/target_lockable",
                                          "do/update_paths",           "set_prop/show_move_buttons",
                                          "set_prop/movable_lfoable",  "set_prop/movable_learnable",
                                          "set_prop/movable_lockable", "set_prop/movable_any",
                                          "set_prop/content_bounds",   "set_prop/state pre_open",
                                          "set_prop/state opening"};
  ASSERT_GE(trace.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(expected.size())), expected);
  // The widgets bound to the target were given their parameters before the
  // page items were enabled.
  EXPECT_EQ(e.popup->boundBeforePaths,
            (std::set<std::string>{"*", "*/lfo/amount", "*/lfo/rate", "*/lfo/ratio", "*/lfo/shape", "*/lfo/sync",
                                   "*/learn/amount", "*/learn/source", "*/lock"}));

  // Placed above the dial in the 10 × 7 editor; the click position never
  // reaches the popup.
  EXPECT_EQ(Rect(e.popup->getProperty(Path("content_bounds"))), Rect(1.375f, 2, 2.25f, 2.25f));
  EXPECT_FALSE(e.popup->hasProperty(Path("target_click_position")));
  EXPECT_EQ(e.layer().targetParam, Path("osc/pitch"));
  EXPECT_EQ(e.layer().activePopup, Path("param_popup"));
  EXPECT_EQ(e.popup->getIntProperty(Path("target_lockable")), 1);
  EXPECT_EQ(e.popup->getIntProperty(Path("show_move_buttons")), 0);
}

TEST(PopupRequest, ContentIsPlacedBesideTheTargetInsideTheEditor)
{
  bl::PopupsLayer layer;
  layer.containerSize = Vec2(10, 7);
  bl::CollectionRoot widgets;
  bl::View root(widgets.getCollection());
  auto* popup = widgets.getCollection().add_unique_with_collection<bl::PopupParamUtils>(Path("p"), {{"visible", 1}});
  popuptest::FakeSynth synth;
  const struct
  {
    const char* side;
    Rect expected;
  } cases[] = {
      {"top", {1.375f, 2, 2.25f, 2.25f}},
      {"bottom", {1.375f, 4.5f, 2.25f, 2.25f}},  // below would pass the bottom at 6.75
      {"center", {3.875f, 2.375f, 2.25f, 2.25f}},
      {"left", {0.25f, 4.375f, 2.25f, 2.25f}},
      {"right", {3.75f, 4.375f, 2.25f, 2.25f}},
      {nullptr, {0.25f, 0.25f, 0, 0}},  // no side: empty, at the container's corner
  };
  for (const auto& c : cases)
  {
    layer.setPopupWidget(Path("p"));
    layer.bufferPopupProp(Symbol("target_bounds"), Rect(2, 5, 1, 1).toValue());
    if (c.side) layer.bufferPopupProp(Symbol("float_side"), Value(c.side));
    layer.handleRequestForPopup(root, synth, true);
    EXPECT_EQ(Rect(popup->getProperty(Path("content_bounds"))), c.expected) << (c.side ? c.side : "none");
    layer.activePopup = Path();
  }

  // A size of the request's own wins over the popup's.
  layer.setPopupWidget(Path("p"));
  layer.bufferPopupProp(Symbol("target_bounds"), Rect(2, 5, 1, 1).toValue());
  layer.bufferPopupProp(Symbol("popup_size"), Rect(0, 0, 5, 4).toValue());
  layer.bufferPopupProp(Symbol("float_side"), Value("center"));
  layer.handleRequestForPopup(root, synth, true);
  EXPECT_EQ(Rect(popup->getProperty(Path("content_bounds"))), Rect(2.5f, 1.5f, 5, 4));
}

TEST(PopupRequest, DescriptionsAreFoundByTheirWholeName)
{
  // The lookup gives what a search of every description in tree order
  // gives, for every name of the synth's table and for texts that are none.
  popuptest::FakeSynth synth;
  synth.loadSynthTable();
  auto search = [&](const bl::TextFragment& name) -> const bl::PropertyTree* {
    for (const std::unique_ptr<bl::PropertyTree>& d : synth.params.descriptions)
      if (d->getTextProperty(Path("name")) == name) return d.get();
    return nullptr;
  };
  std::size_t names = 0;
  for (const std::unique_ptr<bl::PropertyTree>& d : synth.params.descriptions)
  {
    const bl::TextFragment name = d->getTextProperty(Path("name"));
    ASSERT_EQ(bl::findParamDesc(synth, name), d.get()) << bl::toStdString(name);
    ++names;
  }
  EXPECT_EQ(names, 861u);
  for (const char* other : {"", "/", "osc", "osc/pitch/", "/osc/pitch", "osc//pitch", "osc/pitch/lfo", "osc/pitchx",
                            "input/voices/lfo/rate", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/osc/pitch"})
    EXPECT_EQ(bl::findParamDesc(synth, other), search(other)) << other;
  EXPECT_EQ(bl::findParamDesc(synth, "osc//pitch"), nullptr);
}

// ---------------------------------------------------------- the two gestures

TEST(PopupGestures, AHeldPressOpensAfterTheHoldAndAnEarlyReleaseCancels)
{
  Editor e;
  e.start();
  e.down(2.5f, 5.5f);
  e.frame();
  EXPECT_EQ(stateOf(e.popup), "pre_open");
  EXPECT_TRUE(e.popup->drawHold);
  e.frames(60);
  EXPECT_EQ(stateOf(e.popup), "pre_open");
  e.up(2.5f, 5.5f);
  e.frame();
  EXPECT_EQ(stateOf(e.popup), "cancel");
  e.until("closed");
  e.frame();
  EXPECT_TRUE(e.layer().activePopup.empty());
  EXPECT_TRUE(e.layer().targetParam.empty());
  EXPECT_FALSE(e.layer().pendingRequest.exists());
  EXPECT_TRUE(e.editor->getModalParam().empty());

  // Held: it starts opening by itself after 2000 ms and the release keeps it.
  e.down(2.5f, 5.5f);
  e.frames(127);  // 2032 ms
  EXPECT_EQ(stateOf(e.popup), "opening");
  e.up(2.5f, 5.5f);
  e.frame();
  e.until("open");
  EXPECT_EQ(e.layer().targetParam, Path("osc/pitch"));

  // A drag away from the press cancels as well.
  Editor d;
  d.start();
  d.down(6.5f, 2.5f);
  d.frame();
  d.drag(6.6f, 2.5f);
  d.frame();
  EXPECT_EQ(stateOf(d.popup), "cancel");
}

TEST(PopupGestures, BoundWidgetsFollowTheTargetThroughTheModalRegistry)
{
  Editor e;
  e.synth.params.setFromRealValue(Path("osc/pitch/lfo/rate"), Value(3.5f));
  e.start();
  e.openOn(e.pitch);
  bl::Widget* rate = e.child("menu/lfo/rate");
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->getIntProperty(Path("enabled")), 1);
  EXPECT_FLOAT_EQ(e.valueOf("menu/lfo/rate", "*/lfo/rate"), 3.5f);
  ASSERT_NE(rate->params.getDescription(Path("*/lfo/rate")), nullptr);
  EXPECT_EQ(e.editor->getModalParam(), Path("osc/pitch"));

  // A change from the processor reaches the popup's widget as "*".
  e.editor->enqueueMessage(Message(Path("set_param/osc/pitch/lfo/rate"), Value(2.0f), 4));
  e.frame();
  EXPECT_FLOAT_EQ(e.valueOf("menu/lfo/rate", "*/lfo/rate"), 2.0f);

  // After closing, nothing is registered any more.
  e.layer().closePopup(e.root());
  e.until("closed");
  e.frame();
  e.editor->enqueueMessage(Message(Path("set_param/osc/pitch/lfo/rate"), Value(1.0f), 4));
  e.frame();
  EXPECT_FLOAT_EQ(e.valueOf("menu/lfo/rate", "*/lfo/rate"), 2.0f);
}

TEST(PopupGestures, ParametersWithoutADescriptionAreDisabled)
{
  Editor e(false);
  e.synth.describe("osc/pitch", {{"lfoable", 1}});
  e.synth.describe("osc/pitch/lfo/rate", {}, 0.25f);
  e.synth.describe("osc/pitch/learn/source", {}, 74.0f);
  e.start();
  e.openOn(e.pitch);
  EXPECT_EQ(e.child("menu/lfo/rate")->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(e.child("menu/lfo/amount")->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(e.child("menu/lfo/amount")->params.getDescription(Path("*/lfo/amount")), nullptr);
  EXPECT_EQ(e.child("menu/number/field")->getIntProperty(Path("enabled")), 1);
  // Its page items follow: LFO and learn yes, locks no.
  EXPECT_EQ(e.child("menu/home/lfo_button")->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(e.child("menu/home/learn_button")->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(e.child("menu/home/locks_button")->getIntProperty(Path("enabled")), 0);

  // The learned controller becomes the source menu's one item.
  auto* source = popuptest::childAt<bl::ItemChooser>(*e.popup, "menu/learn/source");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->items.size(), 1u);
  EXPECT_EQ(bl::toStdString(source->items[0].label), "cc74");
  EXPECT_EQ(source->items[0].value, Value(74.0f));

  // A processor change of an unregistered (disabled) parameter is not seen.
  e.editor->enqueueMessage(Message(Path("set_param/osc/pitch/lfo/amount"), Value(1.0f), 4));
  e.frame();
  EXPECT_FLOAT_EQ(e.valueOf("menu/lfo/amount", "*/lfo/amount"), 0.0f);
}

TEST(PopupGestures, AnUnlearnedParameterLeavesTheSourceMenuEmpty)
{
  Editor e;
  e.start();
  e.openOn(e.cutoff);
  auto* source = popuptest::childAt<bl::ItemChooser>(*e.popup, "menu/learn/source");
  EXPECT_TRUE(source->items.empty());
}

// ------------------------------------------------------ queueing and toggling

TEST(PopupQueue, TheSameRequestAgainClosesThePopup)
{
  Editor e;
  e.start();
  e.openOn(e.pitch);
  e.controlClick(e.pitch);
  EXPECT_EQ(stateOf(e.popup), "closing");
  EXPECT_FALSE(e.layer().pendingRequest.exists());
  // While it closes the same request is simply dropped.
  e.layer().setPopupWidget(Path("param_popup"));
  e.layer().bufferPopupProp(Symbol("target_bounds"), Rect(2, 5, 1, 1).toValue());
  e.layer().handleRequestForPopup(e.root(), e.synth, true);
  EXPECT_FALSE(e.layer().pendingRequest.exists());
  e.until("closed");
  e.frames(3);
  EXPECT_EQ(stateOf(e.popup), "closed");
  EXPECT_TRUE(e.layer().activePopup.empty());
}

TEST(PopupQueue, AnotherTargetClosesAndReopensThere)
{
  Editor e;
  e.start();
  e.openOn(e.pitch);
  e.controlClick(e.cutoff);
  EXPECT_EQ(stateOf(e.popup), "closing");
  EXPECT_TRUE(e.layer().pendingRequest.exists());
  e.until("closed");
  e.frame();  // "do/popup_closed": the pending request opens
  EXPECT_EQ(e.layer().targetParam, Path("filter/cutoff"));
  e.until("open");
  EXPECT_EQ(Rect(e.popup->getProperty(Path("content_bounds"))), Rect(5.375f, 3.75f, 2.25f, 2.25f));
  EXPECT_EQ(e.synth.learnLog, (std::vector<std::string>{"stop"}));
}

TEST(PopupQueue, ACancelDropsAWaitingDelayedRequestButNotAnImmediateOne)
{
  {
    Editor e;
    e.start();
    e.openOn(e.pitch);
    // A press on the cutoff dial while open: delayed, waits for the close.
    e.down(6.5f, 2.5f);
    e.frame();
    EXPECT_EQ(stateOf(e.popup), "closing");
    EXPECT_TRUE(e.layer().pendingRequest.exists());
    e.up(6.5f, 2.5f);  // cancels before the first popup has closed
    e.frame();
    EXPECT_FALSE(e.layer().pendingRequest.exists());
    e.until("closed");
    e.frames(5);
    EXPECT_EQ(stateOf(e.popup), "closed");
    EXPECT_TRUE(e.layer().activePopup.empty());
  }
  {
    Editor e;
    e.start();
    e.openOn(e.pitch);
    e.controlClick(e.cutoff);
    e.editor->onMessage(Message(Path("do/cancel_popup")));
    EXPECT_TRUE(e.layer().pendingRequest.exists());
    e.until("closed");
    e.frame();
    EXPECT_EQ(e.layer().targetParam, Path("filter/cutoff"));
  }
}

TEST(PopupQueue, AnImmediateRequestCutsACancelShort)
{
  Editor e;
  e.start();
  e.down(2.5f, 5.5f);
  e.frame();
  e.up(2.5f, 5.5f);
  e.frame();
  ASSERT_EQ(stateOf(e.popup), "cancel");
  e.controlClick(e.cutoff);
  // Closed at once, and reopened for the cutoff on the next frame.
  EXPECT_NE(stateOf(e.popup), "cancel");
  e.frame();
  EXPECT_EQ(e.layer().targetParam, Path("filter/cutoff"));
  EXPECT_EQ(stateOf(e.popup), "opening");
}

TEST(PopupQueue, RequestValuesReadAsABoolean)
{
  const struct
  {
    Value value;
    bool immediate;
  } cases[] = {{Value(1), true}, {Value(0.5f), true}, {Value(0), false}, {Value("1"), false}, {Value(), false}};
  for (const auto& c : cases)
  {
    Editor e;
    e.start();
    e.editor->onMessage(Message(Path("do/set_popup_widget"), Value("param_popup")));
    e.editor->onMessage(Message(Path("do/request_popup"), c.value));
    EXPECT_EQ(stateOf(e.popup), c.immediate ? "opening" : "pre_open") << c.value;
  }
}

// ------------------------------------------------------------- dismissing

TEST(PopupDismiss, APressOutsideTheOpenPopupClosesItOnce)
{
  Editor e;
  e.start();
  e.openOn(e.pitch);
  // Inside the content: it stays.
  e.click(2.5f, 3);
  EXPECT_EQ(stateOf(e.popup), "open");
  // On the popup's own dial: it closes, and the dial's request is dropped.
  e.click(2.5f, 5.5f, kControl);
  EXPECT_EQ(stateOf(e.popup), "closing");
  EXPECT_FALSE(e.layer().pendingRequest.exists());
  e.until("closed");
  e.frame();
  EXPECT_TRUE(e.layer().activePopup.empty());
  // The next press starts afresh.
  e.controlClick(e.pitch);
  EXPECT_EQ(stateOf(e.popup), "opening");
}

TEST(PopupDismiss, OnlyAnOpenPopupIsDismissed)
{
  Editor e;
  e.start();
  e.controlClick(e.pitch);
  ASSERT_EQ(stateOf(e.popup), "opening");
  e.down(9, 6.5f);
  e.frame();
  EXPECT_EQ(stateOf(e.popup), "opening");
  e.up(9, 6.5f);
  e.until("open");
  e.down(9, 6.5f);
  e.frame();
  EXPECT_EQ(stateOf(e.popup), "closing");
  EXPECT_EQ(e.layer().dismissedBounds, Rect(2, 5, 1, 1).toValue());
  e.up(9, 6.5f);
  e.frame();
  // Any later press forgets the dismissal.
  e.down(9, 6.5f);
  e.frame();
  EXPECT_FALSE(e.layer().dismissedBounds);
}

// ------------------------------------------------------------------ moving

struct MovingEditor : Editor
{
  MovingEditor()
  {
    // Every parameter of the move order has its control, the step values
    // through the row of sliders.
    float x = 0;
    for (const Path& p : popuptest::editorMoveOrder())
    {
      if (popuptest::isStepValue(p) || p == Path("osc/pitch") || p == Path("filter/cutoff")) continue;
      const std::string name = "control_" + text(p);
      add<FakeDial>(name.c_str(), {{"param", Value(p.toText())},
                                   {"bounds", Rect(x, 6, 0.1f, 0.5f).toValue()},
                                   {"trigger_popup", 1},
                                   {"float_side", "top"}});
      x += 0.1f;
    }
    editor->layer.moveOrder = popuptest::editorMoveOrder();
  }

  bool move(int direction, const char* category = "any")
  {
    return layer().movePopup(root(), synth, direction, Symbol(category));
  }
  void settle()
  {
    for (int i = 0; i < 100 && (stateOf(popup) != "open" || !layer().moveTarget.empty()); ++i) frame();
  }
};

TEST(PopupMove, AnEmptyOrderOffersNoMove)
{
  Editor e;
  e.start();
  e.openOn(e.pitch);
  EXPECT_EQ(e.popup->getIntProperty(Path("show_move_buttons")), 0);
  for (const char* c : {"movable_lfoable", "movable_learnable", "movable_lockable", "movable_any"})
    EXPECT_EQ(e.popup->getIntProperty(Path(c)), 0) << c;
  EXPECT_FALSE(e.layer().movePopup(e.root(), e.synth, 1, Symbol("any")));
}

TEST(PopupMove, StepsAlongTheOrderWrappingAtBothEnds)
{
  MovingEditor e;
  e.start();
  e.openOn(e.cutoff);
  EXPECT_EQ(e.popup->getIntProperty(Path("show_move_buttons")), 1);
  for (const char* c : {"movable_lfoable", "movable_learnable", "movable_lockable", "movable_any"})
    EXPECT_EQ(e.popup->getIntProperty(Path(c)), 1) << c;

  ASSERT_TRUE(e.move(1));
  EXPECT_EQ(stateOf(e.popup), "moving");
  EXPECT_EQ(e.layer().moveTarget, Path("filter/q"));
  EXPECT_EQ(e.layer().targetParam, Path("filter/cutoff"));  // until the move ends
  e.settle();
  EXPECT_EQ(e.layer().targetParam, Path("filter/q"));
  EXPECT_EQ(e.popup->targetPath, Path("filter/q"));

  // From the last entry forwards to the first; from the first back to the last.
  e.layer().targetParam = Path("out/gain");
  ASSERT_TRUE(e.move(1));
  EXPECT_EQ(e.layer().moveTarget, Path("scale_file"));
  e.settle();
  ASSERT_TRUE(e.move(-1));
  EXPECT_EQ(e.layer().moveTarget, Path("out/gain"));
  e.settle();
}

TEST(PopupMove, CategoriesSkipParametersTheyDoNotFit)
{
  MovingEditor e;
  e.start();
  // "input/glide" is not modulatable: learnable steps past every row up to
  // the first step value, which the sequencer row shows.
  e.layer().moveOrder = popuptest::editorMoveOrder();
  const Path next = e.layer().findAdjacentEligibleParam(e.root(), e.synth, Path("input/glide"), 1, Symbol("learnable"));
  EXPECT_EQ(next, Path("seq/rate"));
  EXPECT_EQ(e.layer().findAdjacentEligibleParam(e.root(), e.synth, Path("seq/offset"), 1, Symbol("learnable")),
            Path("seq/value0"));
  // Not in the order: no move at all.
  EXPECT_TRUE(e.layer().findAdjacentEligibleParam(e.root(), e.synth, Path("seq/rate_p"), 1, Symbol("any")).empty());

  // A parameter that no control opens is skipped.
  e.editor->getWidgets().remove(Path("control_seq/rate"));
  EXPECT_EQ(e.layer().findAdjacentEligibleParam(e.root(), e.synth, Path("input/glide"), 1, Symbol("learnable")),
            Path("seq/ratio"));
}

TEST(PopupMove, AStepValueIsShownByItsColumnOfTheRow)
{
  MovingEditor e;
  e.start();
  e.openOn(e.cutoff);
  e.layer().targetParam = Path("seq/value2");
  ASSERT_TRUE(e.move(1));
  EXPECT_EQ(e.layer().moveTarget, Path("seq/value3"));
  // Column 3 of 16 across (0, 0, 4, 1).
  EXPECT_EQ(Rect(e.popup->getProperty(Path("move_target_bounds"))), Rect(0.75f, 0, 0.25f, 1));
  EXPECT_EQ(bl::toStdString(e.popup->getTextProperty(Path("move_float_side"))), "bottom");
  EXPECT_EQ(e.layer().moveIndicator, Value({0.8f, 0.8f, 0.8f, 1}));
  e.settle();
  EXPECT_EQ(e.popup->getProperty(Path("indicator_color")), Value({0.8f, 0.8f, 0.8f, 1}));
}

TEST(PopupMove, MovesChainAndTheLearnPageLearnsEachTarget)
{
  MovingEditor e;
  e.start();
  e.openOn(e.cutoff);
  e.popup->changeMenuPage(Path("learn"));
  e.frames(30);
  ASSERT_EQ(bl::toStdString(e.popup->getTextProperty(Path("move_category"))), "learnable");

  e.editor->onMessage(Message(Path("do/move_popup_next")));
  e.frame();
  e.editor->onMessage(Message(Path("do/move_popup_next")));
  EXPECT_EQ(e.layer().moveTarget, Path("filter/out"));  // filter/q, then on from there
  EXPECT_TRUE(e.popup->chained);
  EXPECT_EQ(e.popup->legDuration, 62);
  EXPECT_EQ(e.layer().targetParam, Path("filter/cutoff"));
  e.settle();
  EXPECT_EQ(e.layer().targetParam, Path("filter/out"));
  EXPECT_EQ(e.synth.learnTarget, Path("filter/out"));
  EXPECT_EQ(e.synth.learnLog, (std::vector<std::string>{"stop", "stop", "start filter/out"}));
  EXPECT_EQ(e.editor->getModalParam(), Path("filter/out"));

  // In another category the learn is not started.
  e.popup->changeMenuPage(Path("out"));
  e.frames(30);
  e.synth.learnLog.clear();
  e.editor->onMessage(Message(Path("do/move_popup_next")));
  e.settle();
  EXPECT_EQ(e.layer().targetParam, Path("out/reverb"));
  EXPECT_TRUE(e.synth.learnLog.empty());
}

TEST(PopupMove, OnlyAnOpenOrMovingPopupMoves)
{
  MovingEditor e;
  e.start();
  e.controlClick(e.cutoff);
  ASSERT_EQ(stateOf(e.popup), "opening");
  EXPECT_FALSE(e.move(1));
  e.until("open");
  e.layer().closePopup(e.root());
  EXPECT_FALSE(e.move(1));
  e.until("closed");
  e.frame();
  EXPECT_FALSE(e.move(1));
  e.down(6.5f, 2.5f);
  e.frame();
  ASSERT_EQ(stateOf(e.popup), "pre_open");
  EXPECT_FALSE(e.move(1));
  EXPECT_TRUE(e.layer().moveTarget.empty());
  // A moved report with no move under way is ignored.
  EXPECT_EQ(e.layer().handlePopupMoved(e.root(), e.synth), Symbol());
}

TEST(PopupMove, TheSearchTriesEveryOtherEntryNearestFirst)
{
  // Four entries, eligibility by description: from entry 0 backwards the
  // search tries 3, 2 and 1 and never returns the start.
  popuptest::FakeSynth synth;
  bl::CollectionRoot widgets;
  bl::View root(widgets.getCollection());
  bl::PopupsLayer layer;
  const char* names[] = {"a", "b", "c", "d"};
  for (const char* n : names)
  {
    layer.moveOrder.emplace_back(n);
    widgets.getCollection().add_unique<bl::Widget>(Path(n), {{"param", n}, {"trigger_popup", 1}});
  }
  synth.describe("a", {{"lfoable", 1}});
  synth.describe("b", {{"lfoable", 1}});
  synth.describe("c", {{"lfoable", 0}, {"lockable", 0}});
  synth.describe("d", {{"learnable", 1}, {"lockable", 0}});
  EXPECT_EQ(layer.findAdjacentEligibleParam(root, synth, Path("a"), -1, Symbol("any")), Path("d"));
  EXPECT_EQ(layer.findAdjacentEligibleParam(root, synth, Path("a"), -1, Symbol("lfoable")), Path("b"));
  EXPECT_EQ(layer.findAdjacentEligibleParam(root, synth, Path("b"), 1, Symbol("lfoable")), Path("a"));
  EXPECT_EQ(layer.findAdjacentEligibleParam(root, synth, Path("a"), 1, Symbol("lockable")), Path("b"));
  EXPECT_TRUE(layer.findAdjacentEligibleParam(root, synth, Path("a"), 1, Symbol("learnable")) == Path("d"));
  EXPECT_TRUE(layer.findAdjacentEligibleParam(root, synth, Path("d"), 1, Symbol("learnable")).empty());
  EXPECT_TRUE(layer.findAdjacentEligibleParam(root, synth, Path("e"), 1, Symbol("any")).empty());
  layer.moveOrder.resize(1);
  EXPECT_TRUE(layer.findAdjacentEligibleParam(root, synth, Path("a"), 1, Symbol("any")).empty());
}

TEST(PopupMove, TriggerWidgetsAreFoundByPathFirstThenByWhatTheyKnow)
{
  bl::CollectionRoot widgets;
  bl::View root(widgets.getCollection());
  const bl::Collection& c = widgets.getCollection();
  auto* row = c.add_unique<FakeStepRow>(Path("a_row"), {{"param", "seq/value"}, {"trigger_popup", 1}});
  auto* exact = c.add_unique<bl::Widget>(Path("z/deep/exact"), {{"param", "seq/value3"}, {"trigger_popup", 1}});
  c.add_unique<bl::Widget>(Path("quiet"), {{"param", "osc/pitch"}});
  c.add_unique<bl::Widget>(Path("off"), {{"param", "osc/pitch"}, {"trigger_popup", 0.9f}});
  EXPECT_EQ(bl::findTriggerWidget(root, Path("seq/value3")), exact);
  EXPECT_EQ(bl::findTriggerWidget(root, Path("seq/value4")), row);
  EXPECT_EQ(bl::findTriggerWidget(root, Path("osc/pitch")), nullptr);
}

// ---------------------------------------------------------- hostile orders

TEST(PopupHostile, RequestsWithoutDetailsAndCancelsWithoutRequests)
{
  Editor e;
  e.start();
  e.editor->onMessage(Message(Path("do/cancel_popup")));
  e.editor->onMessage(Message(Path("do/request_popup"), Value(1)));
  e.editor->onMessage(Message(Path("do/popup_closed")));
  e.editor->onMessage(Message(Path("do/popup_moved")));
  e.editor->onMessage(Message(Path("do/move_popup_next")));
  e.editor->onMessage(Message(Path("do/close_popup")));
  e.frames(3);
  EXPECT_TRUE(e.layer().activePopup.empty());
  EXPECT_EQ(stateOf(e.popup), "closed");

  // With a popup open, an empty request closes it and nothing opens after.
  e.openOn(e.pitch);
  e.editor->onMessage(Message(Path("do/request_popup"), Value(1)));
  EXPECT_EQ(stateOf(e.popup), "closing");
  e.until("closed");
  e.frames(3);
  EXPECT_TRUE(e.layer().activePopup.empty());
  EXPECT_EQ(stateOf(e.popup), "closed");

  // A request for a popup that does not exist opens nothing.
  e.editor->onMessage(Message(Path("do/set_popup_widget"), Value("no_such_popup")));
  e.editor->onMessage(Message(Path("do/request_popup"), Value(1)));
  EXPECT_TRUE(e.layer().activePopup.empty());
}

TEST(PopupHostile, APopupClosedWhileItOpensEndsItsTurn)
{
  Editor e;
  e.start();
  e.controlClick(e.pitch);
  e.frame();
  ASSERT_EQ(stateOf(e.popup), "opening");
  e.editor->onMessage(Message(Path("do/close_popup")));
  EXPECT_EQ(stateOf(e.popup), "closing");
  // A report of a close that has not happened yet is ignored.
  e.editor->onMessage(Message(Path("do/popup_closed")));
  EXPECT_EQ(e.layer().activePopup, Path("param_popup"));
  e.until("closed");
  e.frame();
  EXPECT_TRUE(e.layer().activePopup.empty());
}

TEST(PopupHostile, WidgetsRemovedWhileThePopupIsOpen)
{
  Editor e;
  e.start();
  e.openOn(e.pitch);
  // The dial that asked and one of the bound widgets go.
  e.editor->getWidgets().remove(Path("pitch"));
  e.editor->getWidgets().remove(Path("param_popup/menu/lfo/rate"));
  e.editor->enqueueMessage(Message(Path("set_param/osc/pitch/lfo/rate"), Value(2.0f), 4));
  e.frame();
  e.click(9, 6.5f);
  e.until("closed");
  e.frame();
  EXPECT_TRUE(e.layer().activePopup.empty());

  // The open popup itself goes: it never reports closing, and the next
  // request opens without waiting for it.
  Editor g;
  auto* other = g.addPopup<bl::PopupParamUtils>("other_popup");
  g.start();
  g.openOn(g.cutoff);
  g.editor->getWidgets().remove(Path("param_popup"));
  g.editor->enqueueMessage(Message(Path("set_param/filter/cutoff/lfo/rate"), Value(2.0f), 4));
  g.frame();
  g.editor->onMessage(Message(Path("do/set_popup_widget"), Value("other_popup")));
  g.editor->onMessage(Message(Path("do/set_popup_prop/modal_param"), Value("osc/pitch")));
  g.editor->onMessage(Message(Path("do/request_popup"), Value(1)));
  EXPECT_EQ(g.layer().activePopup, Path("other_popup"));
  EXPECT_EQ(stateOf(other), "opening");
  EXPECT_EQ(g.editor->getModalParam(), Path("osc/pitch"));
  g.frames(3);
}
}  // namespace

namespace
{
TEST(PopupPicture, TheOpenPopupIsPaintedAndErasedWhenItCloses)
{
  Editor e;
  auto& theme = e.editor->getDrawingProperties().properties;
  theme[Path("paper")] = Value({1, 1, 1, 1});
  theme[Path("inset_shadow")] = Value({0, 0, 0, 1});
  e.start();
  // The content will be (1.375, 2, 2.25, 2.25): between its title buttons,
  // above its items, at (247, 210) px.
  const std::uint32_t background = e.host->getPixel(247, 210);
  EXPECT_NE(background, 0xffffffffu);
  e.openOn(e.pitch);
  e.frame();
  EXPECT_EQ(e.host->getPixel(247, 210), 0xffffffffu);
  e.host->writePNG((testsupport::testScratchRoot() / "param-popup-open.png").string().c_str());
  e.layer().closePopup(e.root());
  e.until("closed");
  e.frames(2);
  EXPECT_EQ(e.host->getPixel(247, 210), background);
}
}  // namespace
