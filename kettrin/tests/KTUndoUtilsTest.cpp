/*
 * Feeds parameter messages to the undo functions and checks the gestures they store, the values
 * that undo and redo restore, and the messages sent to the view. A fixture builds a processor with
 * known defaults and an undo state seeded from it. User changes go first to the undo recorder and
 * then into the parameter store. What the processor sends lands in a list that the tests read back
 * as verbs with float payloads. Tests that look at a single step clear that list first, since it
 * otherwise holds everything since construction.
 */
#include "KTUndoUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KTProcessorUtils.h"

using bl::Message;
using bl::Path;
using bl::PropertyTree;
using bl::SignalProcessor;
using bl::UndoGesture;
using bl::UndoState;
using bl::Value;

namespace
{
using Floats = std::vector<float>;

// A processor with three patch parameters, a view parameter and the state
// name "current_patch", that records what it sends to the view.
struct Fixture
{
  SignalProcessor processor;
  UndoState undo;
  // Messages in the order they were sent. It grows until a test clears it, so counts taken without
  // a clear include earlier gestures.
  std::vector<Message> sent;

  Fixture()
  {
    // The three patch defaults differ (1, 2 and 3), so a restored value also shows which parameter
    // it belongs to.
    const PropertyTree descriptions[] = {
        {{"name", "osc/pitch"}, {"range", {0.0f, 10.0f}}, {"real_default", 1.0f}},
        {{"name", "filter/cutoff"}, {"range", {0.0f, 10.0f}}, {"real_default", 2.0f}},
        {{"name", "env/decay"}, {"range", {0.0f, 10.0f}}, {"real_default", 3.0f}},
        {{"name", "gui/theme"}, {"view_param", 1}, {"range", {0.0f, 1.0f}}},
        {{"name", "current_patch"}, {"default", "Init"}},
    };
    for (const PropertyTree& d : descriptions)
      bl::setParameterInfo(processor.params, bl::runtimePath(d.getTextProperty("name")), d);
    // Defaults need the descriptions registered above, and the seeding below needs the defaults: a
    // first gesture on osc/pitch is expected to report 1 as its old value.
    bl::setDefaults(processor.params);
    // The lambda holds this fixture's address, so the fixture has to stay where it was built; in a
    // copy, the processor would still append to the first one's list.
    processor.sendToView = [this](Message m) { sent.push_back(m); };
    undo.stateNamePath = Path("current_patch");
    bl::seedUndoValues(undo, processor);
  }

  // A user message: recorded for undo, then applied, as the processor does.
  void user(const char* param, float value, std::uint32_t flags)
  {
    // Flag 1 opens a gesture and flag 2 closes it. With 0 the message is a step inside an open
    // gesture, or a whole gesture when none is open.
    const Message m(Path(Path("set_param"), Path(param)), Value(value), flags);
    bl::recordMessageForUndo(undo, processor, m);
    processor.params.setFromRealValue(Path(param), Value(value));
  }

  // One-shot change: flags 1 and 2 together.
  void set(const char* param, float value) { user(param, value, 3); }

  float real(const char* param) const { return processor.params.getRealFloatValueAtPath(Path(param)); }

  // The "do/history_*" messages, as "verb" and payload.
  std::vector<std::pair<std::string, Floats>> history() const
  {
    std::vector<std::pair<std::string, Floats>> out;
    for (const Message& m : sent)
    {
      // Two parts starting with "do" are required: "set_param/osc/pitch" has three parts, and
      // "set_param/current_patch" has two but the wrong first one, so both are skipped.
      if (m.address.getSize() != 2 || m.address[0] != bl::Symbol("do")) continue;
      // These checks run for each caller of the helper. They are EXPECTs because gtest's ASSERT
      // macros return without a value and so can't be used in a function that returns one.
      EXPECT_EQ(m.flags, bl::kMsgFromController);
      EXPECT_EQ(m.value.getType(), Value::kFloatArrayType);
      out.emplace_back(m.address[1].getTextFragment().getText(), m.value.getFloatVector());
    }
    return out;
  }
};

using History = std::vector<std::pair<std::string, Floats>>;
}  // namespace

TEST(Undo, GestureOpensAndClosesByFlags)
{
  Fixture f;
  f.user("osc/pitch", 4.0f, 1);
  f.user("osc/pitch", 5.0f, 0);
  f.user("osc/pitch", 6.0f, 0);
  EXPECT_TRUE(f.history().empty());
  f.user("osc/pitch", 7.0f, 2);
  ASSERT_EQ(f.undo.history.size(), 1u);
  const UndoGesture& g = f.undo.history[0];
  EXPECT_EQ(g.kind, UndoGesture::kOneParameter);
  EXPECT_EQ(g.path, Path("osc/pitch"));
  // The old value is the one from before the opening message and the new one comes from the
  // closing message; the steps 4, 5 and 6 leave no trace.
  EXPECT_EQ(g.oldValue, Value(1.0f));
  EXPECT_EQ(g.newValue, Value(7.0f));
  EXPECT_EQ(g.stateName, Value("Init"));
  // A push carries the save mark, the number of gestures that can be undone and the number that
  // can be redone.
  EXPECT_EQ(f.history(), (History{{"history_push", {0, 1, 0}}}));

  EXPECT_TRUE(bl::undoGesture(f.undo, f.processor));
  EXPECT_EQ(f.real("osc/pitch"), 1.0f);
  EXPECT_TRUE(bl::redoGesture(f.undo, f.processor));
  EXPECT_EQ(f.real("osc/pitch"), 7.0f);
}

TEST(Undo, ADragEndingWhereItBeganPushesNothing)
{
  Fixture f;
  f.user("osc/pitch", 4.0f, 1);
  // 1 is the seeded default, so old and new value are equal when the gesture closes.
  f.user("osc/pitch", 1.0f, 2);
  EXPECT_TRUE(f.undo.history.empty());
  EXPECT_TRUE(f.sent.empty());
}

TEST(Undo, AnEndWithoutAStartOnlyRecordsTheValue)
{
  Fixture f;
  f.user("osc/pitch", 4.0f, 2);
  EXPECT_TRUE(f.undo.history.empty());
  EXPECT_FALSE(f.undo.gestureInProgress);
  EXPECT_EQ(f.undo.recordedValues[Path("osc/pitch")], Value(4.0f));
  // The next gesture starts from the recorded value.
  f.set("osc/pitch", 5.0f);
  // Had the stray end message not been recorded, this would be the default, 1.
  EXPECT_EQ(f.undo.history[0].oldValue, Value(4.0f));
}

TEST(Undo, ALoneMessageIsAGestureOfItsOwn)
{
  Fixture f;
  f.user("osc/pitch", 4.0f, 0);
  ASSERT_EQ(f.undo.history.size(), 1u);
  EXPECT_FALSE(f.undo.gestureInProgress);
  EXPECT_EQ(f.undo.history[0].oldValue, Value(1.0f));
  // The same value again is no change.
  f.user("osc/pitch", 4.0f, 0);
  EXPECT_EQ(f.undo.history.size(), 1u);
}

TEST(Undo, AStartWhileAGestureIsOpenPushesItFirst)
{
  Fixture f;
  f.user("osc/pitch", 4.0f, 1);
  f.user("filter/cutoff", 5.0f, 1);
  ASSERT_EQ(f.undo.history.size(), 1u);
  // Only the pitch gesture, 1 to 4, is in the history; the cutoff gesture has started but isn't
  // closed.
  EXPECT_EQ(f.undo.history[0].path, Path("osc/pitch"));
  EXPECT_TRUE(f.undo.gestureInProgress);
}

TEST(Undo, SeveralParametersInOneGestureGiveOneDiffInTreeOrder)
{
  Fixture f;
  f.user("env/decay", 6.0f, 1);
  f.user("osc/pitch", 4.0f, 0);
  f.user("filter/cutoff", 5.0f, 0);
  f.user("env/decay", 7.0f, 0);
  f.user("filter/cutoff", 2.0f, 2);  // back where it began: no change
  ASSERT_EQ(f.undo.history.size(), 1u);
  const UndoGesture& g = f.undo.history[0];
  EXPECT_EQ(g.kind, UndoGesture::kManyParameters);
  // The expected order is read from a tree holding the same two paths, so the test doesn't fix
  // what tree order is. Cutoff is left out because it went from 2 to 5 and back to 2.
  bl::Tree<Value> changed;
  changed[Path("env/decay")] = Value(7.0f);
  changed[Path("osc/pitch")] = Value(4.0f);
  std::vector<Path> inTreeOrder;
  for (auto it = changed.begin(); it != changed.end(); ++it) inTreeOrder.push_back(it.getCurrentPath());
  EXPECT_EQ(bl::getChangedPaths(g.diff), inTreeOrder);

  EXPECT_TRUE(bl::undoGesture(f.undo, f.processor));
  EXPECT_EQ(f.real("env/decay"), 3.0f);
  EXPECT_EQ(f.real("osc/pitch"), 1.0f);
  EXPECT_EQ(f.real("filter/cutoff"), 2.0f);
}

TEST(Undo, HistoryKeepsTwoHundredAndTheDroppedNameBecomesTheBase)
{
  Fixture f;
  for (int i = 1; i <= 201; ++i)
  {
    // The name is stored before the gesture, so the gesture that follows is labelled with it.
    f.processor.params.setFromRealValue(Path("current_patch"), Value(("patch " + std::to_string(i)).c_str()));
    // Alternating 5 and 6 makes each turn a real change, since an unchanged value pushes nothing.
    // Turn 1 goes from 1 to 5 and is later dropped; turn 2, from 5 to 6, becomes the oldest one
    // kept.
    f.set("osc/pitch", static_cast<float>(i % 2 ? 5 : 6));
  }
  EXPECT_EQ(f.undo.history.size(), 200u);
  EXPECT_EQ(f.undo.position, 200u);
  EXPECT_EQ(f.undo.baseStateName, Value("patch 1"));
  EXPECT_EQ(f.undo.history.front().stateName, Value("patch 2"));
  // The count stays at 200 for push 201, so the view can't tell from a growing count that a
  // gesture was dropped.
  EXPECT_EQ(f.history().back(), (std::pair<std::string, Floats>{"history_push", {0, 200, 0}}));

  // Undo all the way: the base name comes back; the oldest kept gesture went
  // from 5 to 6.
  while (bl::undoGesture(f.undo, f.processor))
  {}
  EXPECT_EQ(f.real("osc/pitch"), 5.0f);
  EXPECT_EQ(f.processor.params.getRealValueAtPath(Path("current_patch")), Value("patch 1"));
}

TEST(Undo, UndoAndRedoAtTheEndsAndAPushDropsTheRedoTail)
{
  Fixture f;
  EXPECT_FALSE(bl::undoGesture(f.undo, f.processor));
  EXPECT_FALSE(bl::redoGesture(f.undo, f.processor));
  EXPECT_TRUE(f.sent.empty());

  f.set("osc/pitch", 4.0f);
  f.set("osc/pitch", 5.0f);
  f.set("osc/pitch", 6.0f);
  EXPECT_FALSE(bl::redoGesture(f.undo, f.processor));
  f.sent.clear();
  EXPECT_TRUE(bl::undoGesture(f.undo, f.processor));
  EXPECT_TRUE(bl::undoGesture(f.undo, f.processor));
  EXPECT_EQ(f.real("osc/pitch"), 4.0f);
  EXPECT_TRUE(bl::canRedo(f.undo));
  f.set("filter/cutoff", 9.0f);
  EXPECT_EQ(f.undo.history.size(), 2u);
  EXPECT_FALSE(bl::canRedo(f.undo));
  // A pop carries the undo and redo counts: from position 3 the two undos give 2 and 1, then 1 and
  // 2. The push cuts off the two undone gestures and adds its own, which gives 2 and 0.
  EXPECT_EQ(f.history(), (History{{"history_pop", {2, 1}}, {"history_pop", {1, 2}}, {"history_push", {0, 2, 0}}}));

  // Undo sends each restored value and the state name, then the pop.
  f.sent.clear();
  bl::undoGesture(f.undo, f.processor);
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_EQ(f.sent[0].address, Path("set_param/filter/cutoff"));
  EXPECT_EQ(f.sent[0].value, Value(2.0f));
  EXPECT_EQ(f.sent[0].flags, bl::kMsgFromController);
  EXPECT_EQ(f.sent[1].address, Path("set_param/current_patch"));
}

TEST(Undo, SaveMarksAndTheFullState)
{
  Fixture f;
  bl::markSavePoint(f.undo, f.processor);
  // With an empty history there is no gesture to mark, and the view is told nothing.
  EXPECT_TRUE(f.sent.empty());

  f.set("osc/pitch", 4.0f);
  f.set("osc/pitch", 5.0f);
  bl::markSavePoint(f.undo, f.processor);
  f.set("osc/pitch", 6.0f);
  bl::undoGesture(f.undo, f.processor);
  bl::redoGesture(f.undo, f.processor);
  bl::undoGesture(f.undo, f.processor);
  bl::undoGesture(f.undo, f.processor);
  bl::redoGesture(f.undo, f.processor);
  bl::sendHistoryStateToView(f.undo, f.processor);
  // The mark lands on gesture 2, where the position is. Redoing gesture 3 therefore reports mark
  // 0, while the last redo, from position 1 to 2, reports mark 1. The full state lists the undo
  // count 2, the redo count 1 and then one mark per gesture, oldest first: 0, 1, 0.
  EXPECT_EQ(f.history(), (History{{"history_push", {0, 1, 0}},
                                  {"history_push", {0, 2, 0}},
                                  {"history_mark", {2, 0}},
                                  {"history_push", {0, 3, 0}},
                                  {"history_pop", {2, 1}},
                                  {"history_redo", {0, 3, 0}},
                                  {"history_pop", {2, 1}},
                                  {"history_pop", {1, 2}},
                                  {"history_redo", {1, 2, 1}},
                                  {"history_state", {2, 1, 0, 1, 0}}}));
}

TEST(Undo, SnapshotsGatherManyChanges)
{
  Fixture f;
  bl::beginSnapshotGesture(f.undo, f.processor);
  // The message opens no gesture of its own, but the helper still stores 9, so the change turns up
  // in the snapshot's diff.
  f.set("osc/pitch", 9.0f);  // ignored while the snapshot is open
  f.processor.params.setFromRealValue(Path("filter/cutoff"), Value(8.0f));
  f.processor.params.setFromRealValue(Path("gui/theme"), Value(1.0f));
  f.processor.params.setFromRealValue(Path("current_patch"), Value("Bass"));
  // The last argument becomes the gesture's save mark, seen below as the leading 1 of the push.
  bl::endSnapshotGesture(f.undo, f.processor, true);
  ASSERT_EQ(f.undo.history.size(), 1u);
  EXPECT_EQ(f.undo.history[0].kind, UndoGesture::kManyParameters);
  EXPECT_TRUE(f.undo.history[0].saveMark);
  EXPECT_EQ(f.undo.history[0].diff.changes.size(), 3u);  // pitch, cutoff, current_patch
  EXPECT_EQ(f.history(), (History{{"history_push", {1, 1, 0}}}));

  bl::undoGesture(f.undo, f.processor);
  EXPECT_EQ(f.real("osc/pitch"), 1.0f);
  EXPECT_EQ(f.real("filter/cutoff"), 2.0f);
  // The view parameter isn't part of the diff, so undo leaves it as the snapshot set it.
  EXPECT_EQ(f.real("gui/theme"), 1.0f);
  EXPECT_EQ(f.processor.params.getRealValueAtPath(Path("current_patch")), Value("Init"));

  // Ending without a snapshot does nothing.
  f.sent.clear();
  bl::endSnapshotGesture(f.undo, f.processor, false);
  EXPECT_TRUE(f.sent.empty());
}

TEST(Undo, ASnapshotThatOnlyRenamesStillPushes)
{
  Fixture f;
  // A state name outside the patch, so that a rename changes no patch value.
  bl::setParameterInfo(f.processor.params, Path("session/name"),
                       PropertyTree{{"name", "session/name"}, {"persistent", 0}, {"default", "A"}});
  bl::setDefault(f.processor.params, Path("session/name"));
  f.undo.stateNamePath = Path("session/name");

  bl::beginSnapshotGesture(f.undo, f.processor);
  f.processor.params.setFromRealValue(Path("gui/theme"), Value(1.0f));
  bl::endSnapshotGesture(f.undo, f.processor, false);
  // Only a view parameter changed and the name stayed "A", so there is nothing to push.
  EXPECT_TRUE(f.undo.history.empty());
  EXPECT_TRUE(f.sent.empty());

  bl::beginSnapshotGesture(f.undo, f.processor);
  f.processor.params.setFromRealValue(Path("session/name"), Value("B"));
  bl::endSnapshotGesture(f.undo, f.processor, false);
  ASSERT_EQ(f.undo.history.size(), 1u);
  // The empty diff shows that the name alone caused the push.
  EXPECT_TRUE(bl::isEmpty(f.undo.history[0].diff));
  EXPECT_EQ(f.undo.history[0].stateName, Value("B"));

  // With state names off, the same rename is no change.
  f.undo.stateNamePath = Path();
  bl::beginSnapshotGesture(f.undo, f.processor);
  f.processor.params.setFromRealValue(Path("session/name"), Value("C"));
  bl::endSnapshotGesture(f.undo, f.processor, false);
  EXPECT_EQ(f.undo.history.size(), 1u);
}

TEST(Undo, HostChangesAndViewParametersAreNotRecorded)
{
  Fixture f;
  // A host change (flag 4) reaches the store without being recorded.
  const Message host(Path("set_param/osc/pitch"), Value(8.0f), bl::kMsgFromController | 3);
  // The start and end flags are set too, so it is the controller flag that keeps this message out
  // of the history.
  bl::recordMessageForUndo(f.undo, f.processor, host);
  f.processor.params.setFromRealValue(Path("osc/pitch"), Value(8.0f));
  EXPECT_TRUE(f.undo.history.empty());
  // The next gesture takes the recorded value, from before the host change.
  f.set("osc/pitch", 4.0f);
  EXPECT_EQ(f.undo.history[0].oldValue, Value(1.0f));

  for (std::uint32_t flags : {0u, 1u, 2u, 3u}) f.user("gui/theme", 1.0f, flags);
  // A path with no description and an address that doesn't begin with "set_param" are both
  // ignored; the single gesture counted below is the pitch change from above.
  bl::recordMessageForUndo(f.undo, f.processor, Message(Path("set_param/undescribed"), Value(1.0f), 3));
  bl::recordMessageForUndo(f.undo, f.processor, Message(Path("set_prop/osc/pitch"), Value(1.0f), 3));
  EXPECT_EQ(f.undo.history.size(), 1u);
}

TEST(Undo, RenamingTheCurrentStateChangesOnlyItsName)
{
  Fixture f;
  f.set("osc/pitch", 4.0f);
  f.processor.params.setFromRealValue(Path("current_patch"), Value("Saved As"));
  f.sent.clear();
  // The new name has to be in the store before this call, which copies it into the gesture at the
  // current position.
  bl::renameCurrentUndoState(f.undo, f.processor);
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.undo.history[0].stateName, Value("Saved As"));
  bl::undoGesture(f.undo, f.processor);
  // Undo goes back to the name from before the first gesture, which the rename must leave alone.
  EXPECT_EQ(f.processor.params.getRealValueAtPath(Path("current_patch")), Value("Init"));
  bl::redoGesture(f.undo, f.processor);
  EXPECT_EQ(f.processor.params.getRealValueAtPath(Path("current_patch")), Value("Saved As"));
}
