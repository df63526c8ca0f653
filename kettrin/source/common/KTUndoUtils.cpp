/*
 * Keeps a linear undo history of a processor's patch. Parameter messages gather in a tree of old
 * values and a tree of new ones until the gesture is committed, while a snapshot compares the
 * whole patch before and after. Both routes end in pushGesture, and undo and redo then move
 * position along the history, writing the stored values to the store, the view and recordedValues.
 * Starting a snapshot, marking a save, undoing and redoing commit an open gesture first, so its
 * changes form a step of their own.
 */
#include "KTUndoUtils.h"

#include <utility>
#include <vector>

#include "KTProcessorUtils.h"

namespace bl
{
namespace
{
constexpr Symbol kSetParam = Symbol::fromHash(hash("set_param"));

float flag(bool b)
{
  return b ? 1.0f : 0.0f;
}

void sendHistoryMessage(SignalProcessor& processor, const Path& address, std::vector<float> values)
{
  if (processor.sendToView) processor.sendToView(Message(address, Value(values), kMsgFromController));
}

// History messages are float arrays. The counts sent stay within kMaxUndoGestures, far below the
// point where a float stops holding whole numbers exactly.
float size(std::size_t n)
{
  return static_cast<float>(n);
}

Value currentStateName(const UndoState& state, const SignalProcessor& processor)
{
  return state.stateNamePath.empty() ? Value() : processor.params.getRealValueAtPath(state.stateNamePath);
}

void pushGesture(UndoState& state, SignalProcessor& processor, const UndoGesture& gesture)
{
  static const Path kPush("do/history_push");
  // Drops the redo tail: with 10 gestures and position 7, the three undone ones go and the new
  // gesture becomes the eighth.
  state.history.resize(state.position);
  state.history.push_back(gesture);
  // The name is read from the store now, so a change of name that belongs to the gesture must be
  // made before this call.
  if (!state.stateNamePath.empty()) state.history.back().stateName = currentStateName(state, processor);
  if (state.history.size() > kMaxUndoGestures)
  {
    const std::size_t dropped = state.history.size() - kMaxUndoGestures;
    // The state after the last dropped gesture is the state before the oldest one kept, so its
    // name is saved as the base before the erase destroys it.
    state.baseStateName = state.history[dropped - 1].stateName;
    state.history.erase(state.history.begin(), state.history.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  state.position = state.history.size();
  sendHistoryMessage(processor, kPush,
                     {flag(gesture.saveMark), size(state.position), size(state.history.size() - state.position)});
}

void restoreStateName(UndoState& state, SignalProcessor& processor)
{
  if (state.stateNamePath.empty()) return;
  const Value& name = state.position > 0 ? state.history[state.position - 1].stateName : state.baseStateName;
  // No name was recorded for this state, so the parameter keeps the one it has.
  if (!name) return;
  processor.params.setFromRealValue(state.stateNamePath, name);
  sendParamToView(processor, state.stateNamePath);
}

void writeValue(UndoState& state, SignalProcessor& processor, const Path& path, const Value& value)
{
  // A change holds an undefined value where the path had none on that side; the parameter then
  // stays as it is.
  if (!value) return;
  processor.params.setFromRealValue(path, value);
  // Kept level with the store, because the next message for this path takes its old value from
  // here.
  state.recordedValues[path] = value;
  sendParamToView(processor, path);
}

// Writes the old (undo) or new (redo) values of a gesture, in order.
void applyGesture(UndoState& state, SignalProcessor& processor, const UndoGesture& gesture, bool useOld)
{
  if (gesture.kind == UndoGesture::kManyParameters)
  {
    for (const TreeChange& change : gesture.diff.changes)
      writeValue(state, processor, change.path, useOld ? change.oldValue : change.newValue);
  }
  else
  {
    writeValue(state, processor, gesture.path, useOld ? gesture.oldValue : gesture.newValue);
  }
}

void openGesture(UndoState& state, SignalProcessor& processor, const Path& path, const Value& oldValue,
                 const Value& newValue)
{
  // A start that arrives while another gesture is open closes that one, so the two become separate
  // undo steps.
  commitGestureInProgress(state, processor);
  state.gestureOldValues[path] = oldValue;
  state.gestureNewValues[path] = newValue;
  state.gestureInProgress = true;
}
}  // namespace

void seedUndoValues(UndoState& state, const SignalProcessor& processor)
{
  state.recordedValues = getPatchValues(processor);
  if (!state.stateNamePath.empty()) state.baseStateName = currentStateName(state, processor);
}

void recordMessageForUndo(UndoState& state, SignalProcessor& processor, const Message& message)
{
  if (message.address.empty() || message.address[0] != kSetParam) return;
  if ((message.flags & kMsgFromController) || state.snapshotInProgress) return;
  const Path path = tail(message.address);
  const PropertyTree* description = processor.params.getDescription(path);
  if (!description || !paramIsInGroup(*description, kProcessorState)) return;

  const Value& recorded = state.recordedValues[path];
  // This must be a copy, because recorded refers to the node that the next statement overwrites.
  // The store is asked only for a path not recorded yet, so otherwise it does not matter whether
  // the store already holds the message's value.
  const Value oldValue = recorded ? recorded : processor.params.getRealValueAtPath(path);
  state.recordedValues[path] = message.value;

  const bool starts = message.flags & kMsgGestureStart;
  const bool ends = message.flags & kMsgGestureEnd;
  if (starts)
  {
    openGesture(state, processor, path, oldValue, message.value);
  }
  else if (state.gestureInProgress)
  {
    // The first old value of a path is kept while the new one is replaced by each message, so a
    // drag from 0.1 through 0.2 and 0.5 to 0.9 is undone in one step from 0.9 to 0.1.
    if (!state.gestureOldValues[path]) state.gestureOldValues[path] = oldValue;
    state.gestureNewValues[path] = message.value;
  }
  else
  {
    // An end without a start closes nothing; a lone message is a gesture.
    if (!ends)
    {
      openGesture(state, processor, path, oldValue, message.value);
      commitGestureInProgress(state, processor);
    }
    return;
  }
  // A one-shot change carries both flags, 1 + 2 = 3, so it is opened above and committed here.
  if (ends) commitGestureInProgress(state, processor);
}

void commitGestureInProgress(UndoState& state, SignalProcessor& processor)
{
  if (!state.gestureInProgress) return;
  const Tree<Value> oldValues = std::exchange(state.gestureOldValues, Tree<Value>());
  const Tree<Value> newValues = std::exchange(state.gestureNewValues, Tree<Value>());
  state.gestureInProgress = false;

  std::vector<TreeChange> changes;
  for (auto it = newValues.begin(); it != newValues.end(); ++it)
  {
    const Path path = it.getCurrentPath();
    const Value& oldValue = oldValues[path];
    // A parameter that was moved and brought back counts as unchanged. If no other changed,
    // nothing is pushed and the redo tail survives.
    if (oldValue != *it) changes.push_back({path, oldValue, *it});
  }
  if (changes.empty()) return;
  UndoGesture gesture;
  if (changes.size() == 1)
  {
    gesture.kind = UndoGesture::kOneParameter;
    gesture.path = changes[0].path;
    gesture.oldValue = changes[0].oldValue;
    gesture.newValue = changes[0].newValue;
  }
  else
  {
    gesture.kind = UndoGesture::kManyParameters;
    gesture.diff.changes = std::move(changes);
  }
  pushGesture(state, processor, gesture);
}

void beginSnapshotGesture(UndoState& state, SignalProcessor& processor)
{
  commitGestureInProgress(state, processor);
  state.snapshotValues = getPatchValues(processor);
  if (!state.stateNamePath.empty()) state.snapshotStateName = currentStateName(state, processor);
  state.snapshotInProgress = true;
}

void endSnapshotGesture(UndoState& state, SignalProcessor& processor, bool saveMark)
{
  if (!state.snapshotInProgress) return;
  state.snapshotInProgress = false;
  const Tree<Value> current = getPatchValues(processor);
  // Messages were ignored during the snapshot, so the known values are out of date; without this,
  // the next gesture would record old values from before the snapshot.
  state.recordedValues = current;
  UndoGesture gesture;
  gesture.kind = UndoGesture::kManyParameters;
  gesture.saveMark = saveMark;
  gesture.diff = makeTreeDiff(state.snapshotValues, current);
  state.snapshotValues = Tree<Value>();
  const bool renamed = !state.stateNamePath.empty() && currentStateName(state, processor) != state.snapshotStateName;
  // A new name with equal values still pushes a gesture, with an empty diff, so that undo can
  // bring the former name back.
  if (!isEmpty(gesture.diff) || renamed) pushGesture(state, processor, gesture);
}

void markSavePoint(UndoState& state, SignalProcessor& processor)
{
  static const Path kMark("do/history_mark");
  commitGestureInProgress(state, processor);
  if (state.position == 0) return;
  // The mark belongs to the gesture, so it outlasts an undo and is reported again by redo.
  state.history[state.position - 1].saveMark = true;
  sendHistoryMessage(processor, kMark, {size(state.position), size(state.history.size() - state.position)});
}

bool canUndo(const UndoState& state)
{
  return state.position > 0;
}

bool canRedo(const UndoState& state)
{
  return state.position < state.history.size();
}

bool undoGesture(UndoState& state, SignalProcessor& processor)
{
  static const Path kPop("do/history_pop");
  // Done before the test, because the commit can add the gesture that is then undone, even from
  // position 0.
  commitGestureInProgress(state, processor);
  if (!canUndo(state)) return false;
  applyGesture(state, processor, state.history[state.position - 1], true);
  // Moved before restoreStateName, which picks the name by position.
  --state.position;
  restoreStateName(state, processor);
  sendHistoryMessage(processor, kPop, {size(state.position), size(state.history.size() - state.position)});
  return true;
}

bool redoGesture(UndoState& state, SignalProcessor& processor)
{
  static const Path kRedo("do/history_redo");
  // If the open gesture changed something, its commit drops the redo tail and the test below
  // fails.
  commitGestureInProgress(state, processor);
  if (!canRedo(state)) return false;
  const bool saveMark = state.history[state.position].saveMark;
  applyGesture(state, processor, state.history[state.position], false);
  ++state.position;
  restoreStateName(state, processor);
  sendHistoryMessage(processor, kRedo,
                     {flag(saveMark), size(state.position), size(state.history.size() - state.position)});
  return true;
}

void sendHistoryStateToView(const UndoState& state, SignalProcessor& processor)
{
  static const Path kState("do/history_state");
  // With three gestures, two of them applied and only the last marked, the view gets 2, 1, 0, 0,
  // 1.
  std::vector<float> values{size(state.position), size(state.history.size() - state.position)};
  for (const UndoGesture& gesture : state.history) values.push_back(flag(gesture.saveMark));
  sendHistoryMessage(processor, kState, std::move(values));
}

void renameCurrentUndoState(UndoState& state, const SignalProcessor& processor)
{
  if (state.stateNamePath.empty()) return;
  // A reference, so the assignment changes the record itself, and a later undo or redo to this
  // state restores the new name.
  Value& name = state.position > 0 ? state.history[state.position - 1].stateName : state.baseStateName;
  name = currentStateName(state, processor);
}
}  // namespace bl
