#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "BLMessage.h"
#include "BLPatcherMatrix.h"
#include "BLPath.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

// The patch bay: the strip of patch cords that joins the modules' modulation
// sources (source jacks, the patcher's inputs) to their destinations (amount
// dials and trigger jacks, the patcher's outputs), and the 64 × 64 bit matrix
// "patcher_matrix" (BLPatcherMatrix.h) that holds those connections for the
// processor, presets, the plug-in state and undo. Jack numbers run from 1 to
// 64 on each side: jack n is row or bit n - 1 of the matrix.

namespace bl
{
// The names of the properties the patch bay's widgets read and write, and of
// the theme colours they draw with, registered once.
struct PatchBayNames
{
  bl::Path color{"color"};
  bl::Path indicator{"indicator"};
  bl::Path cordColor{"cord_color"};
  bl::Path hilight{"hilight"};
  bl::Path hilightColor{"hilight_color"};
  bl::Path patcherIn{"patcher_in"};
  bl::Path pointsUp{"points_up"};

  bl::Path mark{"mark"};
  bl::Path panelBackground{"panel_bg"};
  bl::Path dialBackground{"opaque_dial_bg"};
  bl::Path shadow{"shadow"};
};
const PatchBayNames& patchBayNames();

// point moved by a quarter of the height (size × √3/2) of an equilateral
// triangle of side size, down (y grows) when down is set, else up.
bl::Vec2 arrowHeadCenter(bl::Vec2 point, float size, bool down);

// Adds a closed equilateral triangle of side size whose centroid is centre,
// its tip pointing down or up; neither begins a path nor fills it.
void nvgArrowHead(NVGcontext* vg, bl::Vec2 centre, float size, bool down);

// The patch-cord strip. Keeps one cord per connection (and one more for a
// cord being dragged), routes each from its source jack along a horizontal
// track to its destination jack, draws them, and edits them by mouse: clicks
// and shift-clicks select, a rubber band selects what it touches, a handle
// drag moves the ends of the selected cords from jack to jack, and a press on
// a source jack (forwarded by the jack as "do/drag") draws a new cord. Every
// change of the connections leaves once per frame from animate as
// "set_param/patcher_matrix" with gesture flags 1, 0 and 2, or 3 for a change
// outside a gesture; matrices that come back flagged 4 rebuild the cords.
//
// Points are in grid units relative to the strip's top-left corner ("local");
// events and the jacks' "bounds" are in the editor's grid coordinates.
//
// Main thread only: messages, events, frames and drawing all run in the
// editor's frame loop. The jacks are other widgets of the same collection,
// held here without ownership; they must live as long as the Patcher.
class Patcher : public bl::Widget
{
 public:
  enum DragMode : std::int32_t
  {
    kNoDrag = 0,
    kRubberBand = 1,
    kMovingInlets = 2,   // the source ends of the dragged cords
    kMovingOutlets = 3,  // the destination ends
  };

  // One cord. Indices are 0-based jack indices (jack number − 1), −1 for an
  // end that is on no jack.
  class PatchCord
  {
   public:
    std::int32_t input{-1};
    std::int32_t output{-1};
    // The source index whose horizontal track the cord runs along; follows
    // input whenever the inlet end is on a jack.
    std::int32_t track{-1};
    // Refreshed from the source jack before every draw; light grey while
    // the inlet end is on no jack.
    NVGcolor color{0.5f, 0.5f, 0.5f, 1.0f};
    bl::Vec2 inletPoint;   // local
    bl::Vec2 outletPoint;  // local
    bl::Rect inletHandle;  // local, 0.15 × 0.15, on the cord's side of the end
    bl::Rect outletHandle;
    // The routed path: inlet end, the two corners on the track, outlet end.
    // Ends on a jack reach 0.25 into it beyond their connection points.
    std::vector<bl::Vec2> points;
    // No other cord joins the same pair. A cord that is not distinct is
    // not drawn and lights no jack.
    bool distinct{true};
    bool selected{false};

    bool isComplete() const { return input >= 0 && output >= 0; }

    // Both handles from the points, before the ends are extended.
    void computeHandleRects();
    // Fewer than two points, or the last lies below the one before it.
    bool endPointsDown() const;
    // Within 0.075 of a segment's span (left and top edges inside, right
    // and bottom outside).
    bool coversPoint(bl::Vec2 p) const;
    // Overlaps (with positive area) a segment's span grown by 0.0625.
    bool intersectsRect(const bl::Rect& r) const;
    // The colour when selected, else a quarter of the way to black.
    NVGcolor getPaintColor() const;

    // Drawing in the strip's local pixels; dc.coords gives the grid size.
    // The cord and its arrowhead; the path's handles; a soft shadow under a
    // selected cord and its handles. Nothing for a cord that is not
    // distinct; handles and shadows only for a selected one.
    void draw(const bl::DrawContext& dc) const;
    void drawHandles(const bl::DrawContext& dc) const;
    void drawShadow(const bl::DrawContext& dc) const;
    void drawHandleShadows(const bl::DrawContext& dc) const;

   private:
    // Strokes the points (pixels = points × gridSize) with rounded corners in
    // the stroke colour and width the caller set; nothing for fewer than
    // four points.
    void drawPath(NVGcontext* vg, float gridSize) const;
  };

  explicit Patcher(const bl::WidgetProperties& properties = {});

  // Attaches the jack widget numbered n (1 to 64); false, and nothing
  // changes, for any other n. Slots up to n that have no jack stay empty.
  bool addInput(unsigned n, bl::Widget* jack);
  bool addOutput(unsigned n, bl::Widget* jack);

  // A new cord at the front of the list (drawn on top). When both indices
  // name attached jacks it joins them and is routed; otherwise its ends stay
  // on no jack.
  PatchCord* addCord(int input, int output);
  // These three act on a cord of this Patcher and ignore any other pointer.
  // Deletes the cord; a drag that was moving it lets go of it.
  void removeCord(const PatchCord* cord);
  void selectCord(const PatchCord* cord, bool selected);
  void moveCordToFront(const PatchCord* cord);

  bool cordExists(int input, int output) const;
  void removeSelectedCords();
  // Clears every selection and every jack's "hilight".
  void deselectAll();
  void unhilightAll();

  // The connections of the complete cords.
  PatcherMatrixRows getConnectionRows() const;
  PatcherMatrixBytes getConnectionMatrix() const;

  // Where a cord meets a jack (local): the jack's bottom centre when the
  // jack's centre lies above the strip's centre, else its top centre.
  bl::Vec2 getInletConnectPoint(const bl::Widget& jack) const;
  bl::Vec2 getOutletConnectPoint(const bl::Widget& jack) const;
  void routeCord(PatchCord& cord);

  // The lowest index of an attached jack whose "bounds" hold the local
  // point, or −1.
  int getInputUnderPoint(bl::Vec2 p) const;
  int getOutputUnderPoint(bl::Vec2 p) const;

  // "set_param/patcher_matrix" flagged 4 with a 512-byte blob rebuilds the
  // cords and ends any drag; "do/delete_selected" deletes the selection;
  // "do/drag" with the pointer's editor position and flags 1, 0 or 2 draws a
  // new cord out of the source jack under it. Other "set_param" and "do"
  // messages are ignored, the rest go to the base widget.
  void handleMessage(bl::Message message, bl::MessageList* replies) override;

  // "ack" for every event unless "enabled" is 0 (then nothing), so a press
  // captures the mouse until the release.
  bl::MessageList processGUIEvent(const bl::GUICoordinates& coords, bl::GUIEvent event, bl::DrawContext dc) override;

  // The matrix, when it changed since it was last sent, as one message.
  bl::MessageList animate(int elapsedMs, bl::DrawContext dc) override;

  // Background, unselected cords, the shadows of the selected ones, then the
  // selected cords with their handles, then the rubber band.
  void draw(bl::DrawContext dc) override;

  // Cord colours from their source jacks' "cord_color", else "color", else
  // grey.
  void refreshCordColors(const bl::DrawContext& dc);

  const std::list<PatchCord>& getCords() const { return cords_; }
  DragMode getDragMode() const { return dragMode_; }
  bool isJackDragActive() const { return jackDragActive_; }

 private:
  bl::Widget* inputJack_(int index) const;
  bl::Widget* outputJack_(int index) const;
  bl::Vec2 connectPoint_(const bl::Widget& jack) const;
  void setHilight_(bl::Widget* jack, bool on);
  void unhilightOthers_(const std::vector<bl::Widget*>& jacks, int litIndex);

  // Re-targets the cord to (i, o) and routes it; true when it is then
  // complete and distinct.
  bool moveCord_(PatchCord& cord, int i, int o);
  bl::Value inletColorValue_(const PatchCord& cord) const;
  bool otherCordJoins_(const PatchCord& cord) const;
  std::list<PatchCord>::iterator find_(const PatchCord* cord);
  // Drops pointers to a cord about to be deleted.
  void letGoOf_(const PatchCord* cord);

  void receiveMatrix_(const bl::Message& message);

  void mouseDown_(bl::Vec2 p, bool shift);
  void mouseDrag_(bl::Vec2 p, bool shift);
  void mouseUp_();

  void addNewIncompleteCord_(int input, bl::Vec2 p);
  void outletDragStarted_(bl::Vec2 p);
  void outletDrag_(bl::Vec2 p);
  void outletDragEnded_();

  // Every cord; the front is the top-most.
  std::list<PatchCord> cords_;
  // The cords whose ends a handle drag moves.
  std::vector<PatchCord*> draggedCords_;
  // Slot k holds jack number k + 1, or null.
  std::vector<bl::Widget*> inputs_;
  std::vector<bl::Widget*> outputs_;
  // The cord being drawn out of a source jack.
  PatchCord* newCord_{nullptr};
  bl::Vec2 downPos_;  // local
  bl::Vec2 dragPos_;  // local
  // Whether the pointer left the press point during this press.
  bool movedSincePress_{false};
  // The output jack under a new cord's end, −1 for none.
  std::int32_t jackDragOutput_{-1};
  // The cords changed since the matrix was last sent.
  bool matrixChanged_{false};
  // Sets matrixChanged_ and has the next frame walk the patcher, which sends it.
  void markMatrixChanged_();
  DragMode dragMode_{kNoDrag};
  bool jackDragActive_{false};
  // A message flagged 1 went out and its closing message (2) has not.
  bool gestureOpen_{false};
};
}  // namespace bl
