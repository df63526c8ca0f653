#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "BLMessage.h"
#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLQueue.h"
#include "BLTimer.h"
#include "BLTree.h"
#include "KTDrawContext.h"
#include "KTDrawContextRecord.h"
#include "KTDrawingResources.h"
#include "KTFileDialogHost.h"
#include "KTFiles.h"
#include "KTGUIEvent.h"
#include "KTKeyBindings.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "KTViewMessages.h"
#include "KTWidgetUtils.h"
#include "VG.h"

namespace bl
{
// Marks the second "up" within 500 ms and 8 points of the first with the
// command bit; the window is a one-shot timer of the timer service. Main
// thread.
class DoubleClickDetector
{
 public:
  // displayScale: backing-store pixels per point, for the event's position.
  GUIEvent mark(GUIEvent event, float displayScale);

 private:
  Timer window_;             // running while a second "up" counts
  Vec2 firstClickPosition_;  // points, of the first "up" of a possible double click
};

// The drawing switches a frame's animation reads, watched from frame to
// frame: a change of one wakes the widgets whose animate rested. Main thread.
class FrameSwitchWatch
{
 public:
  // Before a frame's animation: forgets the last frame's readings and says
  // whether a switch read before reads otherwise now (always, once a frame
  // read more switches than a frame keeps).
  bool startFrame(const DrawContext& dc);
  // What the frame's animation reads through.
  FrameSwitches& readings() { return readings_; }
  // After the animation: keeps what it read.
  void keepReadings();

 private:
  FrameSwitches readings_;
  std::vector<std::pair<Path, bool>> seen_;  // every switch read, as last read
  bool unwatched_{false};
};

// A function run on the main thread; its reply (unless its address is empty)
// comes back to the view as a message.
using MainThreadTask = std::function<Message()>;

// Base of an application's editor view. Owns every widget of the editor
// through a collection root, the root view over them, the drawing
// properties and the grid-to-pixel coordinates. Input events from the
// platform view and messages from the processor side queue up between frames;
// once per display refresh the platform view calls animate (the frame step),
// which empties the queues, lets the widgets answer and routes every answer
// through onMessage, then render, which draws into the retained image.
//
// Everything runs on the main thread except where a member says otherwise.
class AppView
{
 public:
  AppView();
  virtual ~AppView();
  AppView(const AppView&) = delete;
  AppView& operator=(const AppView&) = delete;

  // Slots for the derived view.
  virtual void initializeResources(NVGcontext* vg) = 0;
  virtual void clearResources() = 0;
  // Places the widgets for a new grid (after viewResized).
  virtual void layoutView(DrawContext dc) = 0;
  // Each event, in grid units, before the root view gets it.
  virtual void onGUIEvent(const GUIEvent& event);
  // Asks the host window for a logical size (points).
  virtual void requestResize(Vec2 logicalSize);
  virtual void requestResizeEvenIfApplied(Vec2 logicalSize);
  virtual void onResize(Vec2 size);
  virtual void makeWidgets();
  // Once the widgets are connected to the parameters.
  virtual void prepareToDraw();
  // The frame step. Derived views extend it and call this one.
  virtual void animate(NVGcontext* vg);
  // Asked first thing in a tick: whether the frame step has anything to do.
  // It has when something woke the view (wakeFrame) or hasFrameWork says
  // so. False: the tick steps nothing and draws nothing, and the frame clock
  // moves on as if it had. Main thread.
  bool isFrameDue();
  // A widget animates or was woken, a widget is marked dirty, a key action
  // or a file dialog is pending. Derived views add their own sources and
  // call this one.
  virtual bool hasFrameWork() const;
  // Any thread, the audio thread included (a flag stored without a lock): the
  // next tick runs the frame step. Input, messages and replies call it.
  void wakeFrame() noexcept { wakeRequested_.store(true, std::memory_order_release); }
  // How many frame steps ran.
  std::uint64_t getFrameStepCount() const { return frameSteps_; }
  // An event or message was dropped because its ring was full. For messages
  // from the processor side it is called by the next frame step, on the main
  // thread.
  virtual void onFullQueue();
  // Every message the frame gathers, in order (the base routing).
  virtual void onMessage(Message message);
  // Performs a key action; 1 means busy: offer it again next frame.
  virtual int doKeyAction(Symbol action);

  // Draws the root view into the bound framebuffer, between the platform
  // view's begin and end of a frame. A view of zero size is not drawn.
  void render(NVGcontext* vg);
  // False when no widget was marked dirty (nor added or removed) since the
  // last render began, so a render would draw nothing and may be skipped.
  // Always true while the dirty-widget pulse is switched on.
  bool hasChangesToDraw() const;

  // Framebuffer pixels the last render repainted; empty when nothing changed,
  // so the platform view need not present anything.
  Rect getRepaintedRegion() const { return repaintedRegion_; }
  // The rectangles that make it up, inside the region; empty with it.
  const std::vector<Rect>& getRepaintedRects() const { return repaintedRects_; }

  // Input from the platform view. False when the view does not take the
  // event (a key without an action), which the platform passes on. A full
  // ring drops the event (an "up" is made up in the next frame).
  bool pushEvent(const GUIEvent& event);
  bool willHandleEvent(const GUIEvent& event) const;

  // Marks the second "up" within 500 ms and 8 points of the first with the
  // command bit.
  GUIEvent detectDoubleClicks(GUIEvent event);

  // Moves the frame-clock mark to now: the first frame's elapsed time counts
  // from the moment the editor is set up.
  void startFrameClock();

  // Whole milliseconds since the frame-clock mark, which moves to now; the
  // next frame's elapsed time is measured from there.
  std::int64_t getElapsedTime();

  // A message into the view from the processor side, handled by the next
  // frame. Any thread but the audio thread (the audio thread goes through a
  // ViewMessagePort).
  void enqueueMessage(const Message& message);

  // The reply of a main-thread task; an empty address is ignored.
  void postMainThreadReply(const Message& message);

  // Hands the task to the installed main-thread task function, or runs it at
  // once and queues its reply.
  void runOnMainThread(MainThreadTask task);

  // Runs a file-dialog task on a thread of its own, so the main thread never
  // waits for the user; its reply comes back through a later frame. With a
  // dialog task function installed, that runs it instead, and the reply comes
  // the way it says. False, and the task dropped, while another dialog runs.
  bool runDialogTask(MainThreadTask task);
  bool isDialogRunning() const { return dialogRunner_.isRunning(); }

  // Ends a running dialog and waits for its task to return; its reply is
  // dropped. Called before the view is deleted, and by the destructor.
  void cancelDialogTask();

  // For doKeyAction overrides: the widget handles the message; "busy" among
  // its replies returns 1 and drops them all, else every reply but "ok" goes
  // to onMessage and 0 is returned.
  int sendKeyActionMessage(Widget& widget, Message message);

  // Parameter binding and routing.
  void connectWidgetsToParameters(const ParameterStore& store);
  void updateWidgets(const Message& message);
  // Rescans the named file collection and hands it to the widgets that show
  // it; nothing for a name without a collection.
  void updateCollection(const Path& path);
  void registerModalWidget(const Path& path, Widget* widget);
  void clearModalWidgets();
  void setModalParam(const Path& path) { modalParam_ = path; }
  const Path& getModalParam() const { return modalParam_; }
  void showAllWidgets();
  void clearWidgetResources();

  // Ends every gesture a widget holds open, so that the host never sees the
  // start of a gesture without its end: each widget marked as in a gesture
  // is unmarked and the controller function gets "set_param" for its "param"
  // with the widget's real value, flagged 2. The destructor calls it (an
  // editor closed in the middle of a drag), and a widget destroyed in the
  // middle of a gesture has its gesture ended the same way.
  void endOpenGestures();

  // Sizing in grid units. Sizes handed to viewResized are backing-store
  // pixels; logical sizes (the host's, "view_size") are points.
  void viewResized(NVGcontext* vg, Vec2 sizeInPixels, float displayScale);
  void layoutFixedSizeWidgets_();
  Vec2 constrainSize(Vec2 logicalSize) const;
  Vec2 fitSizeInside(Vec2 size, float scale) const;

  // Installed by the plug-in glue: messages from the view to the processor
  // and the host, the main-thread task runner, and the runner of file
  // dialogs, which may outlive the view (false: it runs another dialog).
  void setControllerFunction(std::function<void(Message)> f) { controllerFunction_ = std::move(f); }
  void setMainThreadTaskFunction(std::function<void(MainThreadTask)> f) { mainThreadTaskFunction_ = std::move(f); }
  void setDialogTaskFunction(std::function<bool(MainThreadTask)> f) { dialogTaskFunction_ = std::move(f); }

  View& getRootView() const { return *rootView_; }
  const Collection& getWidgets() const { return widgetsRoot_.getCollection(); }
  const GUICoordinates& getCoordinates() const { return coordinates_; }
  DrawingProperties& getDrawingProperties() { return drawingProperties_; }
  DrawingResources& getDrawingResources() { return drawingResources_; }
  Vec2 getGridDims() const { return gridDims_; }
  // The grid at its default unit, in points.
  Vec2 getDefaultSize() const { return gridDims_ * static_cast<float>(gridUnitDefault_); }
  const Tree<std::vector<Widget*>>& getParamsToWidgets() const { return paramsToWidgets_; }
  const Tree<std::vector<Widget*>>& getCollectionsToWidgets() const { return collectionsToWidgets_; }
  const Tree<std::vector<Widget*>>& getSignalsToWidgets() const { return signalsToWidgets_; }
  // Moves whenever a widget may come to read its published signals anew:
  // the signal index was built again, or a parameter value reached widgets
  // (a display may weigh its signal by one). The frame step has the
  // processor write its signals again when it moves.
  std::uint64_t getSignalReaderChanges() const { return signalReaderChanges_; }
  std::size_t getPendingKeyActionCount() const { return pendingKeyActions_.size(); }

  // Slot counts; a ring of n slots holds n - 1 entries.
  static constexpr std::size_t kMessageQueueSlots = ViewMessageInbox::kSlots;
  static constexpr std::size_t kReplyQueueSlots = 32;
  static constexpr std::size_t kEventRingSlots = 64;

 protected:
  // The root of the widget tree, over widgetsRoot_. Made last in the
  // constructor, destroyed last.
  std::unique_ptr<View> rootView_;

  DrawingResources drawingResources_;

  // The view-wide drawing settings (theme colours, sizes, switches).
  DrawingProperties drawingProperties_;

  // Set by viewResized; constant between resizes.
  GUICoordinates coordinates_;

  // Set by the derived view's constructor.
  Vec2 gridDims_;                      // grid columns (x) and rows (y)
  bool fixedRatioSize_{false};         // the grid keeps the aspect ratio of gridDims_
  std::uint64_t gridUnitMin_{30};      // points per grid unit
  std::uint64_t gridUnitDefault_{60};  // of a grid without a fixed ratio
  std::uint64_t gridUnitMax_{240};

  // Non-owning indexes into widgetsRoot_, by parameter, collection, published
  // signal and (for the open popup) modal parameter. A widget leaves every
  // index when a collection destroys it.
  Tree<std::vector<Widget*>> paramsToWidgets_;
  Tree<std::vector<Widget*>> collectionsToWidgets_;
  Tree<std::vector<Widget*>> signalsToWidgets_;
  Tree<std::vector<Widget*>> modalWidgets_;
  Path modalParam_;  // the parameter the modal widgets serve; empty when none
  std::uint64_t signalReaderChanges_{0};

  // Named file collections, filled by the derived view.
  Tree<std::unique_ptr<FileTree>> collections_;

  // Key actions. The derived view sets numberEntryMode_ before each frame.
  std::vector<KeyBinding> keyBindings_;
  bool numberEntryMode_{false};
  std::deque<Symbol> pendingKeyActions_;

  std::function<void(Message)> controllerFunction_;
  std::function<void(MainThreadTask)> mainThreadTaskFunction_;
  std::function<bool(MainThreadTask)> dialogTaskFunction_;

 private:
  friend class ViewMessagePort;

  void dispatchEvent_(const GUIEvent& event, const DrawContext& dc, MessageList& replies);
  void takeKeyEvent_(const GUIEvent& event);
  Symbol keyActionFor_(const GUIEvent& event) const;
  void runPendingKeyActions_();
  void forgetWidget_(Widget* widget);
  void endGestureOf_(Widget& widget);
  std::int64_t nowMicroseconds_() const;

  // The frame clock and every timer of the view read the timer service's
  // clock, which tests replace.
  SharedResourcePointer<Timers> timerService_;
  std::int64_t frameTimeMark_{0};  // microseconds
  FrameSwitchWatch switchWatch_;
  DoubleClickDetector doubleClicks_;

  // Messages from the processor side, taken by the frame step; the audio
  // side pushes through a ViewMessagePort.
  ViewMessageInbox processorMessages_;
  ViewMessagePort* port_{nullptr};  // main thread

  Queue<Message> replyQueue_{kReplyQueueSlots};
  FileDialogRunner dialogRunner_;  // polled by the frame step
  // Whether the last frame step saw the dialog running: its reply may have
  // come since, for the next frame to take.
  bool dialogPolled_{false};

  std::atomic<bool> wakeRequested_{false};
  std::uint64_t frameSteps_{0};

  // Input events: produced by pushEvent, consumed by the frame step.
  Queue<GUIEvent> eventRing_{kEventRingSlots};
  std::atomic<bool> upLost_{false};  // an "up" was dropped on a full ring
  Vec2 lastEventPosition_;           // pixels, of the last event dispatched

  Rect repaintedRegion_;  // framebuffer pixels
  std::vector<Rect> repaintedRects_;

  // Owns every widget; destroyed first.
  CollectionRoot widgetsRoot_;
  std::optional<std::uint64_t> renderedMarks_;  // the mark count when the last render began
};
}  // namespace bl
