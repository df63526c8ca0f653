#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "BLMessage.h"
#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLTree.h"
#include "BLValue.h"
#include "KTChildPlacements.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "VG.h"

namespace bl
{
class FileTree;

// The one rule that turns a colour property into a colour. A text names a
// property of the colour table (split at "/"): a node there gives its float
// array as red, green, blue, alpha (missing floats 0; transparent black when
// the node holds no float array), no node gives the fallback. A float array
// is read directly the same way; any other value gives the fallback.
NVGcolor resolveColorValue(const Value& value, const PropertyTree& colorTable, NVGcolor fallback);

// The first four floats of a float array, missing ones 0; transparent black
// for any other value.
NVGcolor colorFromValue(const Value& value);

// A property tree with the readings every widget shares. Serves as the
// property tree of each widget and as the application view's drawing
// properties (theme colours by name, sizes, drawing switches).
class DrawingProperties : public PropertyTree
{
 public:
  DrawingProperties() = default;
  using PropertyTree::PropertyTree;

  // "bounds" read as a rectangle: the first floats of a float array (missing
  // ones 0); any other value, or none, gives (0, 0, 0, 0).
  Rect getBounds() const;
  void setBounds(const Rect& r);

  // The property at the path through resolveColorValue.
  NVGcolor resolveColorProperty(const Path& path, const PropertyTree& colorTable, NVGcolor fallback) const;

  // The property at the path, or the colour table's property it names, when
  // that is a float array: written to out, true. Otherwise out is left as it
  // was and the answer is false.
  bool resolveOptionalColorProperty(const Path& path, const PropertyTree& colorTable, NVGcolor& out) const;
};

// The named property values a widget is made from; a later pair with the same
// name replaces an earlier one.
using WidgetProperties = std::vector<NamedValue>;

class Widget;

// What a collection root counts for its frames: dirty marks, and wakes of
// widgets whose animate rested (see Widget::wakeFrames). It also lists the
// widgets marked since the view over the whole tree last cleaned it, so
// that views find what changed without walking every widget: every dirty
// widget of the tree is listed, once; a listed one may have been cleaned
// since (by its own view's draw).
struct FrameCounts
{
  std::uint64_t marks{0};
  std::uint64_t wakes{0};
  std::vector<Widget*> marked;
};

// Base of everything the GUI shows or that takes input. Keeps its look and
// layout in its properties ("bounds" in grid units, "visible", "z", "param"
// and the widget's own), whether it must be drawn again, and its own copy of
// the parameters it shows, which reach it only as messages.
//
// Main thread only: widgets are made, changed, asked and drawn inside the
// application view's frame step and message handling. Widgets are owned by a
// widget collection.
class Widget : public MessageReceiver, public DrawingProperties
{
 public:
  explicit Widget(const WidgetProperties& properties = {});
  ~Widget() override;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // "set_prop" followed by a property path stores the value there and marks
  // the widget dirty; "set_param" followed by a parameter path stores the
  // parameter's real value (and its normalized value) and marks it dirty.
  // Everything else is ignored. No reply is made.
  void handleMessage(Message message, MessageList* replies) override;

  // Every mark (not a clean-up) is also counted by the collection root
  // that holds the widget, so a frame can tell that nothing changed without
  // walking the tree.
  virtual void setDirty(bool dirty)
  {
    if (dirty && counts_)
    {
      ++counts_->marks;
      if (!listed_) counts_->marked.push_back(this);
      listed_ = true;
    }
    dirty_ = dirty;
  }
  // Where the widget counts its marks and wakes: its collection root's
  // counters, set when it is stored there; none for a widget outside any
  // collection.
  void countMarksIn(FrameCounts* counts) { counts_ = counts; }

  // Ends a rest (see restUntilWoken): the views walk the widget's animate
  // again from the next frame on.
  void wakeFrames()
  {
    restsUntilWoken_ = false;
    if (counts_) ++counts_->wakes;
  }

  // Widgets that show a file collection take it here.
  virtual void receiveFileTree(FileTree*) {}

  // True when the path equals the widget's "param" (split at "/"); a widget
  // without "param" knows only the empty path.
  virtual bool knowsParam(const Path& path) const;

  // Where the widget shows the parameter: its "bounds".
  virtual Rect getParamBounds(const Path& path) const;

  // Gives the "param" parameter an empty description unless one was given,
  // so the store can convert its values. Overrides call this one too.
  virtual void setupParams();

  // Input in grid units; the messages returned are the widget's answer. A
  // widget that answers a "down" with at least one message gets every event
  // up to the "up" (see View).
  virtual MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc);

  virtual void processPublishedSignal(Value samples, Symbol signalName);

  // Once per frame with the milliseconds since the previous frame, unless
  // the call rested (see restUntilWoken). The default does nothing and
  // rests.
  virtual MessageList animate(int elapsedMs, DrawContext dc);

  // After a resize, for widgets that keep pixel-sized resources.
  virtual void resize(DrawContext dc);

  // Draws in local pixels, (0, 0) at the top left of the pixel bounds.
  virtual void draw(DrawContext dc);

  // Frees drawing resources the widget made itself.
  virtual void clearResources();

  bool isDirty() const { return dirty_; }

  // The store's projection for the path rebuilt from the description it
  // holds (after the widget changed it); nothing without a description.
  void makeProjectionForParameter(const Path& path);

  void setRealParamValue(const Path& path, const Value& value);
  void setNormalizedParamValue(const Path& path, const Value& value);

  // Set by a parameter control from the first message of a gesture to the
  // last; the application view does not update a widget while it is set.
  bool gestureInProgress{false};

  // The descriptions, projections and values of the parameters shown.
  ParameterStore params;

 protected:
  // Said by an animate that has nothing to do at later frames until the
  // widget calls wakeFrames, widgets arrive or leave in its collection root,
  // or a view switch changes (AppView): until then the views skip its
  // animate, so an editor at rest does not touch every widget each frame.
  // Holds for the one call: the view clears it before every call.
  void restUntilWoken() { restsUntilWoken_ = true; }

 private:
  friend class View;
  friend class Collection;

  bool dirty_{true};
  bool restsUntilWoken_{false};
  bool listed_{false};  // in counts_->marked
  // Its place among the children of the view over its parent node, as a
  // view last listed them; the view checks it before trusting it.
  std::uint32_t childIndex_{0};
  FrameCounts* counts_{nullptr};
};

// The pixel rectangle in which a view draws the widget: "bounds" times the
// grid size plus the origin, truncated toward zero.
Rect getPixelBounds(const DrawContext& dc, const Widget& widget);

// The pixel bounds enclosing those of "previous_bounds" when the widget has
// them, so a redraw also covers the pixels a moved widget left.
Rect getCurrentAndPreviousPixelBounds(const DrawContext& dc, const Widget& widget);

using WidgetTree = Tree<std::unique_ptr<Widget>>;

// Told about a widget just before a collection destroys it on replacement or
// removal, so that whoever points at it can let go.
using WidgetRemovalHook = std::function<void(Widget*)>;

// A light handle on one node of a tree of uniquely owned, named widgets.
// Copies name the same node; paths are relative to it. A handle on no node
// is empty: it finds nothing and adds nothing. Main thread only.
class Collection
{
 public:
  using const_iterator = WidgetTree::const_iterator;

  Collection() = default;

  // Makes a T from the properties (and any further constructor arguments)
  // and stores it at the path, making missing nodes; a widget already there
  // is destroyed and replaced, the nodes below it stay. Returns the new
  // widget; null on an empty collection or for the empty path, where nothing
  // is made.
  template <typename T, typename... Args>
  T* add_unique(const Path& path, const WidgetProperties& properties = {}, Args&&... args) const
  {
    if (!node_ || path.empty()) return nullptr;
    WidgetTree& node = emptyNodeAt_(path);
    auto widget = std::make_unique<T>(properties, std::forward<Args>(args)...);
    T* made = widget.get();
    store_(node, std::move(widget));
    return made;
  }

  // For a T made from a collection first (views): empties the node at the
  // path, makes the T on a collection rooted at that node, so a view that
  // replaces another takes over its children, and stores it there.
  template <typename T>
  T* add_unique_with_collection(const Path& path, const WidgetProperties& properties = {}) const
  {
    if (!node_ || path.empty()) return nullptr;
    WidgetTree& node = emptyNodeAt_(path);
    auto widget = std::make_unique<T>(Collection(&node, hook_, counts_, changes_, false), properties);
    T* made = widget.get();
    store_(node, std::move(widget));
    return made;
  }

  // The slot at the path, made empty with its missing parents when the path
  // names no node. On an empty collection: the shared null slot.
  const std::unique_ptr<Widget>& operator[](const Path& path) const;

  // The slot at the path when it holds a widget, else the shared null slot.
  // Never makes nodes.
  const std::unique_ptr<Widget>& find(const Path& path) const;

  // Destroys the widget at the path, if any; the nodes stay.
  void remove(const Path& path) const;

  // Every widget below the root at any depth, depth first, in key order, a
  // node before its children. With pathOut set, the widget's path relative
  // to the root is written there before each call.
  void forEach(const std::function<void(Widget&)>& f, Path* pathOut = nullptr) const;

  const_iterator begin() const;
  const_iterator end() const;

  bool isEmpty() const { return node_ == nullptr; }
  // Read only: widgets arrive and leave through the collection, which
  // counts every such change.
  const WidgetTree* getRootNode() const { return node_; }

  // The root's count of dirty marks (0 for a collection without a root).
  std::uint64_t getMarkCount() const { return counts_ ? counts_->marks : 0; }
  // The root's count of wakes (0 for a collection without a root).
  std::uint64_t getWakeCount() const { return counts_ ? counts_->wakes : 0; }
  // Wakes every widget of the root's tree: each animate is called at the
  // next frame, and rests again only if it says so.
  void wakeAll() const
  {
    if (counts_) ++counts_->wakes;
  }
  // Counts the widget's marks with this collection's; a mark for the
  // widget's arrival (it starts dirty).
  void adopt(Widget& widget) const;

  // True for the collection of a CollectionRoot (and its copies): its node
  // is the whole tree, not a subtree.
  bool holdsWholeTree() const { return wholeTree_; }
  // Cleans every widget the root lists as marked and empties the list: on
  // the whole tree's collection, every widget of the tree is clean after.
  void cleanMarked() const;
  // The widgets the root lists as marked (see FrameCounts); none without a
  // root.
  const std::vector<Widget*>& getMarked() const;

  // How many widgets have been stored or destroyed anywhere in the root's
  // tree (0 for a collection without a root): a view's list of its
  // children is good while this stands.
  std::uint64_t getChangeCount() const { return changes_ ? *changes_ : 0; }

 private:
  friend class CollectionRoot;
  Collection(WidgetTree* node, const WidgetRemovalHook* hook, FrameCounts* counts, std::uint64_t* changes,
             bool wholeTree)
      : node_(node), hook_(hook), counts_(counts), changes_(changes), wholeTree_(wholeTree)
  {}

  WidgetTree& emptyNodeAt_(const Path& path) const;
  void destroyWidgetIn_(WidgetTree& node) const;
  void store_(WidgetTree& node, std::unique_ptr<Widget> widget) const;

  WidgetTree* node_{nullptr};
  const WidgetRemovalHook* hook_{nullptr};
  FrameCounts* counts_{nullptr};
  std::uint64_t* changes_{nullptr};
  bool wholeTree_{false};
};

// Owns a widget tree; its collection names the tree's root. Destroying it
// destroys every widget of the tree without calling the removal hook.
class CollectionRoot
{
 public:
  CollectionRoot() : collection_(&tree_, &hook_, &counts_, &changes_, true) {}
  // The list of marked widgets goes first: it is not kept up as they go.
  ~CollectionRoot() { counts_.marked.clear(); }
  CollectionRoot(const CollectionRoot&) = delete;
  CollectionRoot& operator=(const CollectionRoot&) = delete;

  const Collection& getCollection() const { return collection_; }
  void setRemovalHook(WidgetRemovalHook hook) { hook_ = std::move(hook); }

 private:
  FrameCounts counts_;  // before the tree: widgets may mark as they go
  std::uint64_t changes_{0};
  WidgetTree tree_;
  WidgetRemovalHook hook_;
  Collection collection_;
};

// A widget with children: the widgets one level below its collection's root.
// Routes events to them by stacking order with capture from a press to its
// release, gathers their animation messages and draws them. Widgets deeper
// in the same subtree belong to the views among the children. The view does
// not own its children; the tree does.
class View : public Widget
{
 public:
  View(Collection widgets, const WidgetProperties& properties = {});

  // Sets the flag of every widget below, at any depth (their own setDirty is
  // not called: it would only set flags below them again), then its own.
  // A view over the whole tree cleans only the widgets its root lists as
  // marked: every dirty one is among them.
  void setDirty(bool dirty) override;

  // Hit children get the event lowest "z" first until one answers; a child
  // that answers a "down" keeps every event until the next "up".
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;

  // Every child, visible or not, in key order; their messages in that order.
  // A child whose last call rested is skipped until it or the root is woken
  // or widgets arrive or leave in the root's tree.
  MessageList animate(int elapsedMs, DrawContext dc) override;
  // Whether the next animate would call any child's: one did not rest at the
  // last walk, or widgets were woken, arrived or left since.
  bool willAnimateChildren() const;

  // In full (background and every visible child) when the view is dirty,
  // else only the regions of dirty children and what overlaps them. Leaves
  // the view and every widget below it clean. Changes the transform for a
  // "scale" or "position" property and does not restore it.
  //
  // Where each child lies ("visible", "bounds", "z") is read for every
  // child in a full redraw and after children arrive or leave or the grid
  // changes, otherwise only for the dirty ones: a child changes them by
  // being marked. A marked child that moved or hid repaints where it was.
  void draw(DrawContext dc) override;

  // An "opacity" under 0.01: draw then draws nothing and leaves every flag
  // as it was, so the view is drawn in full once it shows again.
  bool isTransparent() const;

  // Fills the pixel rectangle with the background image or colour of the
  // drawing properties, draws the background widgets that overlap it and,
  // when "draw_background_grid" is on, the grid. The background widgets'
  // "bounds" are read again after one of them is marked, arrives or leaves,
  // and at every full redraw of the view.
  virtual void drawBackground(DrawContext dc, Rect pixelRect);

  void drawAllWidgets(DrawContext dc);
  void drawDirtyWidgets(DrawContext dc);
  // Under a scissor on its pixel bounds, translated there; leaves it clean.
  void drawWidget(const DrawContext& dc, Widget* widget);
  // Translated to its pixel bounds, without scissor or change to its flags.
  void drawBackgroundWidget(const DrawContext& dc, Widget* widget);

  // The pixels the last draw repainted, in the coordinates current when draw
  // was called (its own "scale" and "position" applied); empty when it
  // repainted nothing. Lets the platform present only what changed.
  Rect getRepaintedRegion() const { return repaintedRegion_; }
  // The rectangles that make up that region, in the same coordinates: one
  // per group of a dirty-region redraw, so that the platform need not
  // present the pixels between far-apart changes.
  const std::vector<Rect>& getRepaintedRects() const { return repaintedRects_; }

  // Visible children whose "bounds" hold the event's position (grid units),
  // in key order.
  std::vector<Widget*> findWidgetsForEvent(const GUIEvent& event) const;

  // The one-element path of the child at that address; empty when none.
  Path _widgetPointerToName(const Widget* widget) const;

  // Lets go of the widget if it holds the capture (it is being destroyed).
  void releaseCaptureOf_(const Widget* widget);

  const Collection& getWidgets() const { return widgets_; }
  const Collection& getBackgroundWidgets() const { return backgroundWidgets_.getCollection(); }
  Widget* getCapturedWidget() const { return capturedWidget_; }
  std::uint64_t getFrameCount() const { return frameCount_; }
  // How many children and background widgets the last draw read the
  // placement of: what the frame visited, the rest it took as it was.
  std::size_t getPlacedInLastDraw() const
  {
    return static_cast<std::size_t>(placements_.getReadCount() + backgroundPlacements_.getReadCount() - readsAtDraw_);
  }

 protected:
  // Calls f for each child (one level below the root that holds a widget),
  // in key order. Walks a list of the children kept while no widget
  // arrives or leaves: the tree's child map costs a pointer chase per child
  // on every frame. When f adds, replaces or removes widgets, the walk goes
  // on through the tree after the child it was at, as a walk of the tree
  // would: children that arrived after it are visited, removed ones not.
  template <typename F>
  void forEachChild_(F&& f) const
  {
    const WidgetTree* root = widgets_.getRootNode();
    if (!root) return;
    const std::uint64_t changes = widgets_.getChangeCount();
    if (!widgetsListed_ || widgetsListedAt_ != changes) listWidgets_();
    for (std::size_t i = 0; i < children_.size(); ++i)
    {
      const Symbol key = children_[i].key;
      f(*children_[i].widget);
      if (widgets_.getChangeCount() == changes) continue;
      const auto& map = root->getChildren();
      for (auto it = map.upper_bound(key); it != map.end(); ++it)
        if (Widget* w = it->second.getValue().get()) f(*w);
      return;
    }
  }

  Collection widgets_;
  CollectionRoot backgroundWidgets_;
  Widget* capturedWidget_{nullptr};
  std::uint64_t frameCount_{0};

 private:
  using Child = ViewChild;

  // One region of a dirty-region redraw: the whole pixels it repaints.
  struct Group
  {
    Rect pixels;
  };

  void listWidgets_() const;
  // Reads every child's placement, the children listed anew if they changed.
  void placeAll_(const DrawContext& dc);
  // Whether the placements hold for the children as listed now, at the
  // grid and origin of dc.
  bool placementsKnown_(const DrawContext& dc) const;
  // The dirty children found through the root's list, in child order.
  void findDirtyChildren_();
  // Joins the region to the groups of the dirty-region pass, count of them
  // so far; an empty region joins nothing.
  void joinGroups_(Rect region, std::size_t& count);
  void drawInFull_(const DrawContext& dc, const Rect& local);
  void drawWidgetAt_(const DrawContext& dc, Widget* widget, const Rect& pixels);
  // One child's animate in the walk; keeps it for the next frame's walk
  // unless it rested.
  void animateChild_(const Child& child, int elapsedMs, const DrawContext& dc, MessageList& all);

  // The children, and every widget below at any depth, as the tree stood
  // when the root's change count read widgetsListedAt_.
  mutable std::vector<Child> children_;
  mutable std::vector<Widget*> below_;
  mutable std::uint64_t widgetsListedAt_{0};
  mutable bool widgetsListed_{false};

  // The children the next animate walk visits: those whose last call did
  // not rest, good while the root's change and wake counts read as at the
  // walk that made it. awakeNext_ is the list being made.
  std::vector<Child> awake_;
  std::vector<Child> awakeNext_;
  std::uint64_t awakeChangesAt_{0};
  std::uint64_t awakeWakesAt_{0};
  bool awakeListed_{false};

  Rect repaintedRegion_;  // pixels, in the coordinates current when draw was called
  std::vector<Rect> repaintedRects_;

  // The children's placements, one per entry of children_ while they hold
  // (see placementsKnown_).
  ChildPlacements placements_;
  BackgroundPlacements backgroundPlacements_;
  // The two read counts' sum when the last draw began.
  std::uint64_t readsAtDraw_{0};

  // Scratch of the dirty-region pass, kept so that frames allocate nothing.
  std::vector<std::size_t> dirtyChildren_;
  std::vector<Group> groups_;
  std::vector<std::pair<float, std::size_t>> drawOrder_;
};
}  // namespace bl
