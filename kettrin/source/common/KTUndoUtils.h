#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLSignalProcessor.h"
#include "BLTree.h"
#include "BLValue.h"
#include "KTTreeDiff.h"

// The undo history of a processor's patch: a line of at most 200 gestures
// over the values of its "processor_state" parameters. A gesture is one
// user gesture on parameters (the "set_param" messages from the one flagged
// kMsgGestureStart to the one flagged kMsgGestureEnd) or a snapshot of many
// changes made at once (a preset load, a paste). Every change of the history
// is announced to the view with a "do/history_*" message whose value is a
// float array.
//
// All functions run on the main thread and write the processor's store
// without a lock.

namespace bl
{
inline constexpr std::size_t kMaxUndoGestures = 200;

struct UndoGesture
{
  enum Kind : std::int32_t
  {
    kOneParameter = 0,
    kManyParameters = 1
  };

  std::int32_t kind{kOneParameter};
  // The state after this gesture was saved to or loaded from a file.
  bool saveMark{false};
  // kOneParameter: the parameter and its values before and after.
  Path path;
  Value oldValue;
  Value newValue;
  // kManyParameters: the changes.
  TreeDiff diff;
  // The state-name parameter's value after the gesture; undefined when state
  // names are off.
  Value stateName;
};

// A plain record; its owner sets stateNamePath directly and replaces the
// whole record with a fresh one to empty the history.
struct UndoState
{
  // The parameter whose real value names the current state; empty turns
  // state names off.
  Path stateNamePath;
  // The state name before the oldest gesture.
  Value baseStateName;
  // Oldest first.
  std::deque<UndoGesture> history;
  // Gestures now applied; those from here on form the redo tail.
  std::size_t position{0};
  Tree<Value> gestureOldValues;
  Tree<Value> gestureNewValues;
  bool gestureInProgress{false};
  Tree<Value> snapshotValues;
  Value snapshotStateName;
  bool snapshotInProgress{false};
  // The latest value the history knows of each patch parameter.
  Tree<Value> recordedValues;
};

// Takes the current patch values as the known ones, and the current state
// name as the base name. The history is untouched.
void seedUndoValues(UndoState& state, const SignalProcessor& processor);

// Records a "set_param" message for a "processor_state" parameter into the
// gesture in progress; anything else, messages flagged kMsgFromController and
// messages during a snapshot are ignored. A message flagged neither start
// nor end outside a gesture is a gesture of its own.
void recordMessageForUndo(UndoState& state, SignalProcessor& processor, const Message& message);

// Closes the gesture in progress and pushes it when it changed something.
void commitGestureInProgress(UndoState& state, SignalProcessor& processor);

// A snapshot gathers every change made between begin and end into one
// gesture, pushed only when a value or the state name changed.
void beginSnapshotGesture(UndoState& state, SignalProcessor& processor);
void endSnapshotGesture(UndoState& state, SignalProcessor& processor, bool saveMark);

// Marks the latest applied gesture as saved; nothing at position 0.
void markSavePoint(UndoState& state, SignalProcessor& processor);

bool canUndo(const UndoState& state);
bool canRedo(const UndoState& state);

// Write the gesture's old (undo) or new (redo) values to the store and the
// view and restore the state name; false, with nothing done, at the ends.
bool undoGesture(UndoState& state, SignalProcessor& processor);
bool redoGesture(UndoState& state, SignalProcessor& processor);

// "do/history_state": position, redo count, then each gesture's save mark.
void sendHistoryStateToView(const UndoState& state, SignalProcessor& processor);

// The latest applied gesture (or the base, at position 0) takes the state
// name the processor has now. Sends nothing.
void renameCurrentUndoState(UndoState& state, const SignalProcessor& processor);
}  // namespace bl
