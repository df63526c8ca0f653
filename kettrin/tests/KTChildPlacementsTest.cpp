/*
 * Tests two caches of widget geometry: the pixel rectangles of a view's children, and the bounds
 * of widgets in a collection. The child tests build a small row of widgets, list it, read
 * placements from that list and then compare later readings with the first. The collection's
 * change count stamps a listing, so a reading holds only while both the count and the coordinates
 * match. The background test instead watches the read counter to tell a reused result from a fresh
 * reading.
 */
#include "KTChildPlacements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KTView.h"

using bl::BackgroundPlacements;
using bl::ChildPlacements;
using bl::CollectionRoot;
using bl::GUICoordinates;
using bl::Path;
using bl::Rect;
using bl::Symbol;
using bl::Vec2;
using bl::ViewChild;
using bl::Widget;
using bl::WidgetProperties;

namespace
{
GUICoordinates grid(float size, Vec2 origin = Vec2())
{
  GUICoordinates c;
  c.gridSizeInPixels = size;
  c.origin = origin;
  return c;
}

// Children "a", "b", "c", "d" in a row, one grid unit apart, visible and
// clean, listed as a view lists them (in key order, which is not the
// alphabet's).
struct Row
{
  Row()
  {
    for (int i = 0; i < 4; ++i)
    {
      const std::string key(1, static_cast<char>('a' + i));
      add(key, static_cast<float>(i));
    }
  }

  // A new widget arrives marked; the row's start clean.
  Widget* add(const std::string& key, float x, bool clean = true)
  {
    // Adding under a key already in use puts a new widget in the old one's place, which the
    // replacement case below relies on.
    Widget* w = root.getCollection().add_unique<Widget>(
        Path(key.c_str()), WidgetProperties{{"bounds", Rect(x, 0, 1, 1).toValue()}, {"visible", 1}});
    if (clean) w->setDirty(false);
    // Relisting at once keeps the list in step with the collection after an arrival or a
    // replacement.
    list();
    return w;
  }

  // Rebuilds the list from the root node's direct children, skipping nodes without a widget. The
  // entries are plain pointers into the collection, so a removal must be followed by a relisting
  // before the list is read.
  void list()
  {
    children.clear();
    for (auto& [key, node] : root.getCollection().getRootNode()->getChildren())
      if (Widget* w = node.getValue().get()) children.push_back({key, w});
  }

  // The key must exist, since the result of the lookup is dereferenced unchecked.
  Widget& operator[](const char* key) const { return *root.getCollection().find(Path(key)); }
  // The child's place in the list; a key not listed fails the test.
  std::size_t indexOf(const char* key) const
  {
    for (std::size_t i = 0; i < children.size(); ++i)
      if (children[i].key == Symbol(key)) return i;
    ADD_FAILURE() << key << " is not among the children";
    return 0;
  }
  std::uint64_t listedAt() const { return root.getCollection().getChangeCount(); }

  CollectionRoot root;
  std::vector<ViewChild> children;
};

// Sorts by x because the placements come in an order that is not the alphabet's, while the
// expected lists run left to right.
std::vector<Rect> vacated(const ChildPlacements& placements)
{
  std::vector<Rect> pixels;
  placements.forEachVacated([&](const Rect& r) { pixels.push_back(r); });
  std::sort(pixels.begin(), pixels.end(), [](const Rect& a, const Rect& b) { return a.x() < b.x(); });
  return pixels;
}
}  // namespace

TEST(ChildPlacements, HoldOnlyForTheListingAndCoordinatesTheyWereReadAt)
{
  Row row;
  ChildPlacements placements;
  const GUICoordinates at = grid(10.5f, Vec2(3, 4));
  EXPECT_FALSE(placements.holdFor(row.listedAt(), at));

  placements.readAll(row.children, row.listedAt(), at);
  EXPECT_TRUE(placements.holdFor(row.listedAt(), at));
  // One more than the current count stands for a changed listing without altering the row.
  EXPECT_FALSE(placements.holdFor(row.listedAt() + 1, at));
  EXPECT_FALSE(placements.holdFor(row.listedAt(), grid(10.0f, Vec2(3, 4))));
  EXPECT_FALSE(placements.holdFor(row.listedAt(), grid(10.5f, Vec2(3, 5))));
  EXPECT_EQ(placements.getReadCount(), 4u);
  // x 1 to 2 grid units: 3 + 10.5 = 13.5 and width 10.5, truncated.
  EXPECT_EQ(placements[row.indexOf("b")].pixels, Rect(13, 4, 10, 10));
}

TEST(ChildPlacements, ReadingAChildAgainRepaintsWhereItWasDrawnAndWhereItIs)
{
  Row row;
  ChildPlacements placements;
  const GUICoordinates at = grid(10.0f);
  placements.readAll(row.children, row.listedAt(), at);
  // These indices stay good for the whole test, since only properties change and the row is never
  // relisted.
  const std::size_t b = row.indexOf("b"), c = row.indexOf("c");
  Widget& moved = row["b"];

  // Moved without "previous_bounds": the old pixels come from the placement.
  moved.setBounds(Rect(1, 2, 1, 1));
  // The union of the old pixels (10, 0, 10, 10) and the new (10, 20, 10, 10) runs from y 0 to 30.
  EXPECT_EQ(placements.readAgain(b, row.children[b], at), Rect(10, 0, 10, 30));
  EXPECT_EQ(placements.getReadCount(), 5u);
  EXPECT_EQ(placements[b].pixels, Rect(10, 20, 10, 10));
  EXPECT_EQ(placements[c].pixels, Rect(20, 0, 10, 10));

  // Moved with "previous_bounds" elsewhere: those pixels too.
  moved.setBounds(Rect(1, 3, 1, 1));
  moved.properties[Path("previous_bounds")] = Rect(5, 3, 1, 1).toValue();
  // Joins three places: drawn at (10, 20), now at (10, 30) and previously at (50, 30), so x runs
  // from 10 to 60 and y from 20 to 40.
  EXPECT_EQ(placements.readAgain(b, row.children[b], at), Rect(10, 20, 50, 20));
  // What the child paints now leaves out the place it was drawn at before, so y starts at 30.
  EXPECT_EQ(placements.paintedBy(b, at), Rect(10, 30, 50, 10));

  // Hidden: only where it was drawn; hidden again: nothing.
  moved.properties[Path("visible")] = 0;
  // "previous_bounds" is still set here but adds nothing once the child is hidden.
  EXPECT_EQ(placements.readAgain(b, row.children[b], at), Rect(10, 30, 10, 10));
  EXPECT_EQ(placements.paintedBy(b, at), Rect());
  EXPECT_EQ(placements.readAgain(b, row.children[b], at), Rect());
}

TEST(ChildPlacements, VacatedAreTheFormerVisibleChildrenNowGoneReplacedOrDirty)
{
  const GUICoordinates at = grid(10.0f);
  struct Case
  {
    const char* name;
    GUICoordinates readAgainAt;
    std::vector<Rect> vacated;
  };
  // With unchanged coordinates "b", "c" and "d" give up their places at x 10, 20 and 30. After a
  // change of grid or origin nothing is reported as vacated.
  const Case cases[] = {
      {"same coordinates", at, {Rect(10, 0, 10, 10), Rect(20, 0, 10, 10), Rect(30, 0, 10, 10)}},
      {"other grid", grid(20.0f), {}},
      {"other origin", grid(10.0f, Vec2(1, 0)), {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Row row;
    // Hidden before the first reading, so "e" has no visible place to vacate when it goes.
    row.add("e", 4)->properties[Path("visible")] = 0;
    ChildPlacements placements;
    placements.readAll(row.children, row.listedAt(), at);

    // "a" stays as it was; "b" goes, "c" is replaced (the new widget may
    // take the old one's address), "d" is marked, the hidden "e" goes and
    // "f" arrives.
    row.root.getCollection().remove(Path("b"));
    row.add("c", 2, false);
    row["d"].setDirty(true);
    // Each removal comes before an add, whose relisting drops the removed widget's pointer from
    // the list.
    row.root.getCollection().remove(Path("e"));
    row.add("f", 7, false);
    placements.readAllAgain(row.children, row.listedAt(), c.readAgainAt);
    EXPECT_TRUE(placements.holdFor(row.listedAt(), c.readAgainAt));
    // "a", the new "c", "d" and "f" remain.
    EXPECT_EQ(placements.size(), 4u);
    EXPECT_EQ(vacated(placements), c.vacated);
  }
}

TEST(ChildPlacements, TheFirstReadingVacatesNothing)
{
  Row row;
  ChildPlacements placements;
  // A mark alone vacates nothing, as there is no earlier reading to take a former place from.
  row["a"].setDirty(true);
  placements.readAllAgain(row.children, row.listedAt(), grid(10.0f));
  EXPECT_EQ(placements.size(), 4u);
  EXPECT_TRUE(vacated(placements).empty());
}

TEST(BackgroundPlacements, ReadAgainOnlyAfterAMarkAnArrivalOrLeavingOrForget)
{
  CollectionRoot root;
  const auto& background = root.getCollection();
  Widget* a = background.add_unique<Widget>(Path("a"), WidgetProperties{{"bounds", Rect(0, 0, 1, 1).toValue()}});
  background.add_unique<Widget>(Path("a/b"), WidgetProperties{{"bounds", Rect(1, 0, 1, 1).toValue()}});
  BackgroundPlacements placements;

  // Calling this is what may trigger a reading, so each check of the read count covers the calls
  // made before it.
  const auto boundsRead = [&] {
    std::vector<Rect> bounds;
    for (const auto& p : placements.readFrom(background)) bounds.push_back(p.bounds);
    return bounds;
  };
  EXPECT_EQ(boundsRead(), (std::vector<Rect>{Rect(0, 0, 1, 1), Rect(1, 0, 1, 1)}));
  EXPECT_EQ(placements.getReadCount(), 2u);

  // Unmarked changes are not seen until something is.
  a->setBounds(Rect(0, 2, 1, 1));
  EXPECT_EQ(boundsRead(), (std::vector<Rect>{Rect(0, 0, 1, 1), Rect(1, 0, 1, 1)}));
  EXPECT_EQ(placements.getReadCount(), 2u);

  a->setDirty(true);
  EXPECT_EQ(boundsRead(), (std::vector<Rect>{Rect(0, 2, 1, 1), Rect(1, 0, 1, 1)}));
  // Marking one widget reads both again: 2 + 2.
  EXPECT_EQ(placements.getReadCount(), 4u);

  background.add_unique<Widget>(Path("c"), WidgetProperties{{"bounds", Rect(2, 0, 1, 1).toValue()}});
  EXPECT_EQ(boundsRead().size(), 3u);
  background.remove(Path("a/b"));
  EXPECT_EQ(boundsRead(), (std::vector<Rect>{Rect(0, 2, 1, 1), Rect(2, 0, 1, 1)}));
  // Three were read after the arrival and two after the removal: 4 + 3 + 2.
  EXPECT_EQ(placements.getReadCount(), 9u);

  a->setBounds(Rect(0, 3, 1, 1));
  // Forgetting forces a new reading of the two widgets left, which brings the count from 9 to 11.
  placements.forget();
  EXPECT_EQ(boundsRead(), (std::vector<Rect>{Rect(0, 3, 1, 1), Rect(2, 0, 1, 1)}));
  EXPECT_EQ(placements.getReadCount(), 11u);
}
