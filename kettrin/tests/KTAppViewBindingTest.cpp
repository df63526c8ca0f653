/*
 * Checks how a view ties widgets to parameters, signals, collections and modal targets, and that
 * the ties are cut when a widget goes. The fixture binds five recording widgets and collects in
 * controller what the view sends out. The tests then feed messages, pointer events or widget
 * replacements into the view and compare the widgets' records with that list. Messages given to
 * onMessage are checked straight away, while enqueued ones and pushed events need a frame() first.
 */
#include "KTAppView.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KTAppViewTestKit.h"
#include "TestFiles.h"

namespace appviewtest
{
// A processor's parameter descriptions and widgets bound to them, with the
// controller function recording what leaves the view.
class BindingTest : public AppViewTest
{
 protected:
  // The order counts: descriptions are stored before the widgets are connected to them, and the
  // controller function is set before connecting, so that the signal subscriptions made there are
  // recorded.
  BindingTest()
  {
    for (const char* name : {"osc/pitch", "filter/cutoff"})
      bl::setParameterInfo(store, Path(name), PropertyTree{{"name", name}, {"range", {0.0f, 10.0f}}});
    // Shares its parameter with the next widget, so a test can hold one in a gesture while the
    // other follows.
    dragged = add("dragged", {0, 0, 1, 1}, {{"param", "osc/pitch"}, {"answers", 1}});
    other = add("other", {1, 0, 1, 1}, {{"param", "osc/pitch"}});
    cutoff = add("cutoff", {2, 0, 1, 1}, {{"param", "filter/cutoff"}});
    // The numbered key skips 2 on purpose, to show that a gap does not end the search for signal
    // keys.
    scope = add("scope", {3, 0, 1, 1}, {{"signal_name", "voices/scope"}, {"signal_name_3", "voices/meter"}});
    chooser = add("chooser", {4, 0, 1, 1}, {{"collection", "presets"}});
    view->setControllerFunction([this](Message m) { controller.push_back(m); });
    view->connectWidgetsToParameters(store);
  }

  // Reduces the recorded messages to their addresses, for tests where order and number matter but
  // values do not.
  std::vector<std::string> controllerAddresses() const
  {
    std::vector<std::string> out;
    for (const Message& m : controller) out.push_back(text(m.address));
    return out;
  }

  // Filled before the widgets are connected, and passed again by the test that rebuilds the
  // indexes.
  ParameterStore store;
  Recorder *dragged, *other, *cutoff, *scope, *chooser;
  std::vector<Message> controller;
};

// Looks at the state the constructor's connection left behind: descriptions in the widgets, three
// indexes in the view and two subscriptions sent.
TEST_F(BindingTest, WidgetsGetTheirDescriptionsAndIndexes)
{
  ASSERT_NE(dragged->params.getDescription(Path("osc/pitch")), nullptr);
  ASSERT_NE(cutoff->params.getDescription(Path("filter/cutoff")), nullptr);
  EXPECT_EQ(cutoff->params.getDescription(Path("osc/pitch")), nullptr);

  const auto& byParam = view->getParamsToWidgets()[Path("osc/pitch")];
  ASSERT_EQ(byParam.size(), 2u);
  // Either order passes, since the order of widgets under one parameter is not part of what is
  // tested.
  EXPECT_TRUE((byParam[0] == dragged && byParam[1] == other) || (byParam[0] == other && byParam[1] == dragged));
  EXPECT_EQ(view->getCollectionsToWidgets()[Path("presets")], std::vector<Widget*>{chooser});

  // Both signal keys subscribe, though "signal_name_2" is absent.
  EXPECT_EQ(view->getSignalsToWidgets()[Path("voices/scope")], std::vector<Widget*>{scope});
  EXPECT_EQ(view->getSignalsToWidgets()[Path("voices/meter")], std::vector<Widget*>{scope});
  ASSERT_EQ(controller.size(), 2u);
  EXPECT_EQ(text(controller[0].address), "do/subscribe_to_signal");
  EXPECT_EQ(controller[0].value, Value("voices/scope"));
  EXPECT_EQ(controller[1].value, Value("voices/meter"));

  // A rebuild starts the three indexes afresh.
  view->connectWidgetsToParameters(store);
  // Still two; indexes that were added to instead of rebuilt would hold four.
  EXPECT_EQ(view->getParamsToWidgets()[Path("osc/pitch")].size(), 2u);
}

// Follows one parameter through a drag, an echo, the end of the drag and an undefined value.
// Messages with flags 0 add to controller and those with flag 4 do not, which is why its size goes
// 1, 1, 2, 3.
TEST_F(BindingTest, ParameterMessagesReachTheControllerAndTheOtherWidgets)
{
  // Drops the two subscriptions recorded during construction, so the sizes below count parameter
  // messages alone.
  controller.clear();
  // The dial being dragged answers its drag with its new value.
  dragged->gestureInProgress = true;
  dragged->scriptedReplies = {};
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(4.0f), 0));
  EXPECT_EQ(controllerAddresses(), std::vector<std::string>{"set_param/osc/pitch"});
  EXPECT_FLOAT_EQ(other->params.getRealFloatValueAtPath(Path("osc/pitch")), 4.0f);
  // The widget in a gesture is passed over, so an incoming value cannot fight with the user's
  // drag.
  EXPECT_TRUE(dragged->messages.empty());

  // The processor's echo (flag 4) updates widgets but is not sent back.
  view->enqueueMessage(Message(Path("set_param/osc/pitch"), Value(6.0f), 4));
  frame();
  EXPECT_EQ(controller.size(), 1u);
  EXPECT_FLOAT_EQ(other->params.getRealFloatValueAtPath(Path("osc/pitch")), 6.0f);
  EXPECT_TRUE(dragged->messages.empty());

  // After the gesture the dragged widget follows again.
  dragged->gestureInProgress = false;
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(7.0f), 4));
  EXPECT_FLOAT_EQ(dragged->params.getRealFloatValueAtPath(Path("osc/pitch")), 7.0f);

  // An undefined value is forwarded but updates no widget.
  other->setDirty(false);
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(), 0));
  EXPECT_EQ(controller.size(), 2u);
  EXPECT_FALSE(other->isDirty());

  // A parameter no widget knows reaches only the controller.
  view->onMessage(Message(Path("set_param/nobody/here"), Value(1.0f), 0));
  EXPECT_EQ(controller.size(), 3u);
  // The lookup must find no node, so a message for an unknown parameter leaves no entry behind in
  // the index.
  EXPECT_EQ(view->getParamsToWidgets().getNode(Path("nobody/here")), nullptr);
}

// Width is held to 400 to 2400 and height to 280 to 1680, each on its own: 100000 by 10 becomes
// 2400 by 280. The controller and the resize both get the clamped size.
TEST_F(BindingTest, ViewSizeIsClampedBeforeItLeaves)
{
  controller.clear();
  view->getRootView().setDirty(false);
  view->onMessage(Message(Path("set_param/view_size"), Value({100000.0f, 10.0f})));
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_EQ(controller[0].value, Value({2400.0f, 280.0f}));
  EXPECT_EQ(view->resizes, std::vector<Vec2>{Vec2(2400, 280)});
  EXPECT_TRUE(view->getRootView().isDirty());

  // Not a float array: clamped from (0, 0). NaN likewise becomes the least.
  view->onMessage(Message(Path("set_param/view_size"), Value("big")));
  view->onMessage(Message(Path("set_param/view_size"), Value({std::numeric_limits<float>::quiet_NaN(), 1e30f})));
  EXPECT_EQ(view->resizes[1], Vec2(400, 280));
  EXPECT_EQ(view->resizes[2], Vec2(400, 1680));
}

TEST_F(BindingTest, ModalWidgetsSeeTheTargetParameterAsStar)
{
  Recorder* popup = add("popup", {5, 0, 1, 1});
  view->setModalParam(Path("osc/pitch"));
  view->registerModalWidget(Path("osc/pitch/lfo/rate"), popup);
  view->registerModalWidget(Path("osc/pitch/lfo/rate"), popup);
  view->registerModalWidget(Path("osc/pitch"), popup);
  view->registerModalWidget(Path("osc/pitch/lock"), popup);

  view->updateWidgets(Message(Path("set_param/osc/pitch/lfo/rate"), Value(0.5f), 4));
  ASSERT_EQ(popup->messages.size(), 2u);  // registered twice, told twice
  EXPECT_EQ(text(popup->messages[0].address), "set_param/*/lfo/rate");
  EXPECT_EQ(popup->messages[0].value, Value(0.5f));
  // The update came in with flag 4; the copy for the modal widget carries none.
  EXPECT_EQ(popup->messages[0].flags, 0u);

  view->updateWidgets(Message(Path("set_param/osc/pitch"), Value(2.0f)));
  EXPECT_EQ(text(popup->messages.back().address), "set_param/*");
  view->updateWidgets(Message(Path("set_param/osc/pitch/lock"), Value(1)));
  EXPECT_EQ(text(popup->messages.back().address), "set_param/*/lock");
  EXPECT_EQ(popup->messages.size(), 4u);

  // Paths are compared element by element.
  view->registerModalWidget(Path("osc/pitchy/lock"), popup);
  view->updateWidgets(Message(Path("set_param/osc/pitchy/lock"), Value(1)));
  EXPECT_EQ(popup->messages.size(), 4u);

  // A modal path longer than the parameter's delivers nothing.
  view->setModalParam(Path("osc/pitch/lfo"));
  view->registerModalWidget(Path("osc"), popup);
  view->updateWidgets(Message(Path("set_param/osc"), Value(1)));
  EXPECT_EQ(popup->messages.size(), 4u);

  view->clearModalWidgets();
  view->setModalParam(Path("osc/pitch"));
  // The modal parameter matches again here, so silence shows that the registrations themselves are
  // gone.
  view->updateWidgets(Message(Path("set_param/osc/pitch"), Value(3.0f)));
  EXPECT_EQ(popup->messages.size(), 4u);
}

// Replaces a widget that is captured, indexed and registered as modal all at once, so each of
// these links must be cut before it is freed.
TEST_F(BindingTest, ReplacedWidgetsLeaveIndexesAndCaptures)
{
  // The dial takes a press, so the root view captures it.
  push(bl::kDownEventType, 50, 50);
  frame();
  ASSERT_EQ(view->getRootView().getCapturedWidget(), dragged);

  view->setModalParam(Path("osc/pitch"));
  view->registerModalWidget(Path("osc/pitch"), dragged);
  // Adding under the path in use destroys the old widget; from here on dragged dangles and must
  // not be dereferenced.
  Recorder* replacement = view->getWidgets().add_unique<Recorder>(
      Path("dragged"), {{"name", "new"}, {"bounds", {0.0f, 0.0f, 1.0f, 1.0f}}, {"answers", 1}});

  EXPECT_EQ(view->getRootView().getCapturedWidget(), nullptr);
  EXPECT_EQ(view->getParamsToWidgets()[Path("osc/pitch")], std::vector<Widget*>{other});
  // Delivering to the old index entries would touch freed memory.
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(1.0f)));
  push(bl::kUpEventType, 50, 50);
  frame();
  // One event: the replacement gets the release but not the press that went to its predecessor.
  ASSERT_EQ(replacement->events.size(), 1u);

  // A capture held by a nested view is released too.
  View* popup =
      view->getWidgets().add_unique_with_collection<View>(Path("popup"), {{"bounds", {0.0f, 0.0f, 10.0f, 7.0f}}});
  popup->getWidgets().add_unique<Recorder>(Path("item"),
                                           {{"name", "item"}, {"bounds", {6.0f, 6.0f, 1.0f, 1.0f}}, {"answers", 1}});
  push(bl::kDownEventType, 650, 650);
  frame();
  ASSERT_NE(popup->getCapturedWidget(), nullptr);
  // Removed through the outer view by its full path, although the capture is held by the inner
  // one.
  view->getWidgets().remove(Path("popup/item"));
  EXPECT_EQ(popup->getCapturedWidget(), nullptr);
  // The release finds no captured widget; a stale pointer would be used here.
  push(bl::kUpEventType, 650, 650);
  frame();
}

// An open gesture is closed on the widget's behalf by sending its last value again with flags 2,
// first on replacement and then on closing the view.
TEST_F(BindingTest, AGestureLeftOpenEndsWhenItsWidgetGoesOrTheViewCloses)
{
  // Given to the widget directly, so that it holds a value to send when its gesture is ended.
  dragged->handleMessage(Message(Path("set_param/osc/pitch"), Value(4.0f)), nullptr);
  dragged->gestureInProgress = true;
  cutoff->handleMessage(Message(Path("set_param/filter/cutoff"), Value(7.0f)), nullptr);
  cutoff->gestureInProgress = true;
  controller.clear();

  view->getWidgets().add_unique<Recorder>(Path("dragged"), {{"name", "new"}});
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_EQ(controller[0], Message(Path("set_param/osc/pitch"), Value(4.0f), 2));

  // Closing the view ends the rest; widgets without a gesture send nothing.
  controller.clear();
  view.reset();
  // Just one message: the first gesture ended with its widget, and the others never began one.
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_EQ(controller[0], Message(Path("set_param/filter/cutoff"), Value(7.0f), 2));
}

TEST_F(BindingTest, CollectionsAreRescannedForTheirWidgets)
{
  testsupport::TemporaryFolder folder;
  testsupport::writeFile(folder.path() / "a.blpreset", "a");
  // Put in place directly, so that the folder is first scanned by updateCollection itself.
  view->collections_[Path("presets")] =
      std::make_unique<bl::FileTree>(bl::fsToBLPath(folder.path()), bl::TextFragment("blpreset"));

  view->updateCollection(Path("presets"));
  EXPECT_EQ(chooser->fileCounts, std::vector<std::size_t>{1});
  testsupport::writeFile(folder.path() / "b.blpreset", "b");
  view->updateCollection(Path("presets"));
  // Each update adds one record, so the second shows that the new file was found by scanning
  // again.
  EXPECT_EQ(chooser->fileCounts, (std::vector<std::size_t>{1, 2}));

  // A name without a collection does nothing.
  view->updateCollection(Path("scales"));
  view->updateCollection(Path());
  EXPECT_EQ(chooser->fileCounts.size(), 2u);
}

TEST_F(BindingTest, ShowAllAndClearResourcesReachEveryDepth)
{
  // Starts hidden and one level down, so showing it proves that nested widgets are visited.
  Recorder* deep = view->getWidgets().add_unique<Recorder>(Path("group/deep"), {{"visible", 0}});
  view->showAllWidgets();
  EXPECT_EQ(deep->getProperty(Path("visible")), Value(1));
  EXPECT_EQ(other->getProperty(Path("visible")), Value(1));

  // Background widgets are kept apart from the ordinary ones, so they need a check of their own. A
  // count of exactly 1 also shows that no widget is cleared twice.
  Recorder* line = view->getRootView().getBackgroundWidgets().add_unique<Recorder>(Path("line"));
  view->clearWidgetResources();
  EXPECT_EQ(deep->cleared, 1);
  EXPECT_EQ(other->cleared, 1);
  EXPECT_EQ(line->cleared, 1);
}
}  // namespace appviewtest
