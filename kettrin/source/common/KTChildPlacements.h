#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BLSymbol.h"
#include "KTDrawContextRecord.h"
#include "KTMath2D.h"

// Where a view's children and background widgets lie, read from their
// properties and kept between frames, so that a frame reads only what
// changed. Main thread only, inside the view's draw.

namespace bl
{
class Collection;
class Widget;

// A child as a view lists it: its key under the view's root and the widget.
struct ViewChild
{
  Symbol key;
  Widget* widget{nullptr};
};

// The placements of a view's children, one per child as the view listed them
// at a count of its root's changes, at one grid size and origin. The view
// reads them all again when that no longer holds, and a child's again when
// it is marked: a child changes its placement only by being marked.
class ChildPlacements
{
 public:
  // Where a child lies, as last read from its properties. The widget may
  // have gone since: it is compared, never followed, until the placements
  // are known to hold for the children as listed.
  struct Placement
  {
    Symbol key;
    Widget* widget{nullptr};
    Rect pixels;  // "bounds" in pixels, empty without them
    float z{0};
    bool visible{false};  // "visible" present and non-zero
    bool bounded{false};  // "bounds" present
  };

  // The pixel rectangle of bounds in grid units: times the grid size plus
  // the origin, truncated toward zero.
  static Rect toPixels(const GUICoordinates& coords, const Rect& bounds);
  // The pixels enclosing those of the widget's "previous_bounds", if any.
  static Rect withPreviousPixels(const GUICoordinates& coords, const Widget& widget, const Rect& pixels);

  // Whether the placements hold for the children as listed at the root's
  // change count listedAt, at these coordinates.
  bool holdFor(std::uint64_t listedAt, const GUICoordinates& coords) const;

  // Reads every child's placement; children as listed at change count
  // listedAt.
  void readAll(const std::vector<ViewChild>& children, std::uint64_t listedAt, const GUICoordinates& coords);
  // readAll after children arrived or left: at the coordinates of the last
  // read, the placements before it are kept for forEachVacated.
  void readAllAgain(const std::vector<ViewChild>& children, std::uint64_t listedAt, const GUICoordinates& coords);

  // Reads the placement of child i (marked) again. Returns the pixels its
  // change repaints: where it was drawn and where it is now with its
  // "previous_bounds", each when visible.
  Rect readAgain(std::size_t i, const ViewChild& child, const GUICoordinates& coords);
  // The pixels child i repaints as it was just read: where it is with its
  // "previous_bounds" when visible, else none.
  Rect paintedBy(std::size_t i, const GUICoordinates& coords) const;

  // Calls f with the pixels of every visible child of the placements kept
  // by readAllAgain that is gone, replaced or dirty now.
  template <typename F>
  void forEachVacated(F&& f) const
  {
    // Both lists are in key order.
    std::size_t i = 0;
    for (const Placement& former : former_)
    {
      while (i < placements_.size() && placements_[i].key < former.key) ++i;
      if (former.visible && !staysAt_(i, former)) f(former.pixels);
    }
  }

  std::size_t size() const { return placements_.size(); }
  const Placement& operator[](std::size_t i) const { return placements_[i]; }

  // How many placements have been read in all.
  std::uint64_t getReadCount() const { return reads_; }

 private:
  Placement read_(const ViewChild& child, const GUICoordinates& coords);
  bool sameCoordinates_(const GUICoordinates& coords) const;
  bool staysAt_(std::size_t i, const Placement& former) const;

  std::vector<Placement> placements_;
  std::vector<Placement> former_;
  std::uint64_t listedAt_{0};
  float grid_{0};
  Vec2 origin_;
  bool hasRead_{false};
  std::uint64_t reads_{0};
};

// The background widgets of a view in drawing order with their "bounds"
// (grid units), read again once one of them is marked, arrives or leaves,
// and after forget.
class BackgroundPlacements
{
 public:
  struct Placement
  {
    Widget* widget{nullptr};
    Rect bounds;
  };

  // The placements of the background collection's widgets, read again when
  // its root's change or mark count moved since the last read.
  const std::vector<Placement>& readFrom(const Collection& background);
  // The next readFrom reads every widget again: what changed without a mark.
  void forget() { hasRead_ = false; }

  // How many placements have been read in all.
  std::uint64_t getReadCount() const { return reads_; }

 private:
  std::vector<Placement> placements_;
  std::uint64_t changesAt_{0};
  std::uint64_t marksAt_{0};
  bool hasRead_{false};
  std::uint64_t reads_{0};
};
}  // namespace bl
