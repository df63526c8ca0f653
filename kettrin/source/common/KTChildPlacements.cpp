/*
 * Turns widget properties into cached rectangles, from which a draw learns which pixels to
 * repaint. When holdFor fails, readAll or readAllAgain refills the list; between refills,
 * readAgain replaces single entries by index. Pixels depend on grid size and origin, so these are
 * stored with the list. The background cache checks its own validity in readFrom and keeps grid
 * units, so a new grid size leaves it valid.
 */
#include "KTChildPlacements.h"

#include "KTView.h"

namespace bl
{
namespace
{
// Property names read for every placement, made once.
struct PlacementNames
{
  Path bounds{"bounds"};
  Path previousBounds{"previous_bounds"};
  Path visible{"visible"};
  Path z{"z"};
};

const PlacementNames& placementNames()
{
  static const PlacementNames n;
  return n;
}

// The rectangle enclosing both; an empty one adds nothing.
Rect encloseUnlessEmpty(const Rect& a, const Rect& b)
{
  if (!(b.width() > 0 && b.height() > 0)) return a;
  return rectEnclosing(a, b);
}
}  // namespace

Rect ChildPlacements::toPixels(const GUICoordinates& coords, const Rect& bounds)
{
  // At grid size 60 and origin x 10, a left edge of 1.26 gives 75.6 + 10 = 85.6, so 85.
  return Rect((bounds * coords.gridSizeInPixels + coords.origin).getIntPart());
}

Rect ChildPlacements::withPreviousPixels(const GUICoordinates& coords, const Widget& widget, const Rect& pixels)
{
  const auto* previous = widget.properties.getNode(placementNames().previousBounds);
  if (!previous) return pixels;
  // Empty pixels are swapped for Rect() first, so their position does not stretch the result.
  return encloseUnlessEmpty(encloseUnlessEmpty(Rect(), pixels), toPixels(coords, Rect(previous->getValue())));
}

bool ChildPlacements::holdFor(std::uint64_t listedAt, const GUICoordinates& coords) const
{
  // Before the first read the stored count is 0, which a real count could equal; hasRead_ rules
  // that out.
  return hasRead_ && listedAt_ == listedAt && sameCoordinates_(coords);
}

void ChildPlacements::readAll(const std::vector<ViewChild>& children, std::uint64_t listedAt,
                              const GUICoordinates& coords)
{
  placements_.resize(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) placements_[i] = read_(children[i], coords);
  listedAt_ = listedAt;
  grid_ = coords.gridSizeInPixels;
  origin_ = coords.origin;
  hasRead_ = true;
}

void ChildPlacements::readAllAgain(const std::vector<ViewChild>& children, std::uint64_t listedAt,
                                   const GUICoordinates& coords)
{
  former_.clear();
  // Must precede readAll, which overwrites the coordinates compared here. After a change of grid
  // or origin the old pixels mean nothing, so former_ stays empty and forEachVacated reports none.
  if (hasRead_ && sameCoordinates_(coords)) former_.swap(placements_);
  readAll(children, listedAt, coords);
}

Rect ChildPlacements::readAgain(std::size_t i, const ViewChild& child, const GUICoordinates& coords)
{
  // Copied before the overwrite: a child just hidden must still repaint where it was. The index
  // must be below size().
  const Placement was = placements_[i];
  placements_[i] = read_(child, coords);
  const Rect region = paintedBy(i, coords);
  return was.visible ? encloseUnlessEmpty(region, was.pixels) : region;
}

Rect ChildPlacements::paintedBy(std::size_t i, const GUICoordinates& coords) const
{
  const Placement& now = placements_[i];
  return now.visible ? withPreviousPixels(coords, *now.widget, now.pixels) : Rect();
}

ChildPlacements::Placement ChildPlacements::read_(const ViewChild& child, const GUICoordinates& coords)
{
  ++reads_;
  const Widget& w = *child.widget;
  const auto* bounds = w.properties.getNode(placementNames().bounds);
  // One lookup for "visible": a child without it is not drawn.
  const auto* visible = w.properties.getNode(placementNames().visible);
  // The last field tells missing bounds from empty ones, which the pixels alone cannot.
  return {child.key,
          child.widget,
          toPixels(coords, bounds ? Rect(bounds->getValue()) : Rect()),
          w.getFloatProperty(placementNames().z),
          visible && visible->getValue().getIntValue() != 0,
          bounds != nullptr};
}

bool ChildPlacements::sameCoordinates_(const GUICoordinates& coords) const
{
  return grid_ == coords.gridSizeInPixels && origin_ == coords.origin;
}

// forEachVacated passes the first index whose key is not below the former one, so an unequal key
// means the child is gone.
bool ChildPlacements::staysAt_(std::size_t i, const Placement& former) const
{
  // The widget is followed only once it is known to be the same child.
  return i < placements_.size() && placements_[i].key == former.key && placements_[i].widget == former.widget &&
         !former.widget->isDirty();
}

const std::vector<BackgroundPlacements::Placement>& BackgroundPlacements::readFrom(const Collection& background)
{
  // The returned reference is to the member list, which a later stale read refills in place.
  if (hasRead_ && changesAt_ == background.getChangeCount() && marksAt_ == background.getMarkCount())
    return placements_;
  placements_.clear();
  background.forEach([this](Widget& w) {
    ++reads_;
    placements_.push_back({&w, w.getBounds()});
  });
  changesAt_ = background.getChangeCount();
  marksAt_ = background.getMarkCount();
  hasRead_ = true;
  return placements_;
}
}  // namespace bl
