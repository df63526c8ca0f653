/*
 * Exercises the tree template with several kinds of value, and the property set built on it,
 * through lookups by text, path and hash. Most tests fill a tree with operator[] or add, then
 * compare the paths met while iterating with an expected list. With symbol keys that order follows
 * the hashes, so the lists are not alphabetical. Text for symbols is kept in a table outside the
 * trees, so the registration test uses names that no other test here creates.
 */
#include "BLTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "BLTextUtils.h"
#include "TreeText.h"

using bl::HashPath;
using bl::Interval;
using bl::Path;
using bl::PropertyTree;
using bl::Symbol;
using bl::TextFragment;
using bl::Tree;
using bl::Value;

namespace
{
using Visits = std::vector<std::string>;
}  // namespace

TEST(Tree, SiblingsFollowSymbolHashesNotTheAlphabet)
{
  // FNV-1a 64: "a" 0xaf63dc4c8601ec8c < "c" 0xaf63de4c8601eff2 < "b" 0xaf63df4c8601f1a5.
  static_assert(bl::hash("a") < bl::hash("c") && bl::hash("c") < bl::hash("b"));
  // Inserted as b, a, c, which is neither the hash order nor the alphabet, so the check below
  // can't pass by insertion order.
  Tree<Value> t;
  t["b"] = 2.0f;
  t["a"] = 1.0f;
  t["c"] = 3.0f;
  EXPECT_EQ(testsupport::visitedPaths(t), (Visits{"a", "c", "b"}));
}

TEST(Tree, NodesComeBeforeTheirChildren)
{
  // By hash "b" is greater than "c", yet a/b is visited before c: a node's whole subtree is
  // finished before its next sibling.
  Tree<Value> first;
  first["a"] = 1.0f;
  first["a/b"] = 2.0f;
  first["c"] = 3.0f;
  EXPECT_EQ(testsupport::visitedPaths(first), (Visits{"a", "a/b", "c"}));

  // "c" sorts before "b", so the subtree at b comes last.
  Tree<Value> second;
  second["b"] = 1.0f;
  second["b/x"] = 2.0f;
  second["c"] = 3.0f;
  EXPECT_EQ(testsupport::visitedPaths(second), (Visits{"c", "b", "b/x"}));

  // A range-for walks the same order as the path list: c, b, then b/x.
  std::vector<float> values;
  for (const Value& v : second) values.push_back(v.getFloatValue());
  EXPECT_EQ(values, (std::vector<float>{3.0f, 1.0f, 2.0f}));
}

TEST(Tree, IterationSkipsEmptyNodesButNotTheirChildren)
{
  // The creating lookup makes both a and a/b, but each holds an undefined value, so iteration
  // finds nothing to stop at.
  Tree<Value> t;
  Value& deep = t["a/b"];
  EXPECT_EQ(deep.getType(), Value::kUndefinedType);
  ASSERT_NE(t.getNode("a"), nullptr);
  EXPECT_EQ(t.getNode("a")->getValue().getType(), Value::kUndefinedType);
  EXPECT_TRUE(t.begin() == t.end());

  // The reference from the first lookup still points at the stored value. Writing through it makes
  // a/b visible, while its parent stays skipped.
  deep = 5.0f;
  EXPECT_EQ(testsupport::visitedPaths(t), (Visits{"a/b"}));

  t[Path()] = 9.0f;
  EXPECT_EQ(testsupport::visitedPaths(t), (Visits{"a/b"})) << "the root's own value is never visited";

  Tree<Value> onlyRoot;
  onlyRoot[Path()] = 1.0f;
  EXPECT_TRUE(onlyRoot.begin() == onlyRoot.end());
}

TEST(Tree, ConstLookupsNeverCreate)
{
  Tree<Value> t;
  t["x/y"] = 1.0f;
  // The const reference selects the const operator[], which must not add nodes. Each miss returns
  // the same undefined value, hence the equal addresses.
  const Tree<Value>& c = t;
  const Value& missing1 = c[Path("x/nothing/here")];
  const Value& missing2 = c[Path("other")];
  EXPECT_EQ(&missing1, &missing2);
  EXPECT_EQ(&missing1, &c.getValueFromHash(bl::hashOnlyPath("nope")));
  EXPECT_EQ(missing1.getType(), Value::kUndefinedType);
  EXPECT_EQ(c.getNode(Path("x/nothing")), nullptr);
  EXPECT_EQ(c.getNode(Path("other")), nullptr);
  EXPECT_EQ(c.getNode(Path()), &c);
  EXPECT_EQ(c[Path("x/y")].getFloatValue(), 1.0f);
}

TEST(Tree, AddReplacesAndReturnsTheNode)
{
  // Adding at an existing path swaps the value in place, here even from float to text, and leaves
  // a single node.
  Tree<Value> t;
  Tree<Value>& node = t.add(Path("p/q"), Value(1.0f));
  EXPECT_EQ(&node, t.getNode(Path("p/q")));
  t.add(Path("p/q"), Value("two"));
  EXPECT_TRUE(t[Path("p/q")].getTextValue() == "two");
  EXPECT_EQ(testsupport::visitedPaths(t), (Visits{"p/q"}));

  // With an empty path, add returns the tree and drops the value, whereas t[Path()] = value does
  // write the root's value.
  EXPECT_EQ(&t.add(Path(), Value(3.0f)), &t);
  EXPECT_EQ(t.getValue().getType(), Value::kUndefinedType);
}

TEST(Tree, TextLookupsRegisterOnlyWhenTheyCreate)
{
  // The table answers "?" for a hash that has no text, which is how an unregistered name is
  // recognised.
  auto isRegistered = [](std::uint64_t h) { return !(bl::theSymbolTable().getTextForHash(h) == "?"); };

  Tree<Value> t;
  const Tree<Value>& c = t;
  EXPECT_EQ(c["tree_test_const_lookup/never"].getType(), Value::kUndefinedType);
  EXPECT_FALSE(isRegistered(bl::hash("tree_test_const_lookup")));
  EXPECT_EQ(t.getNode(Path()), &t);
  EXPECT_TRUE(t.getChildren().empty());

  // A node made from bare hashes is found by the creating text lookup
  // without registering its text.
  Path unregistered;
  // This path element carries only a hash, so creating the node gives the table no text to store.
  unregistered.push_back(Symbol::fromHash(bl::hash("tree_test_hash_only")));
  t[unregistered] = 4.0f;
  Value& found = t["tree_test_hash_only"];
  EXPECT_EQ(&found, &t[unregistered]);
  EXPECT_FALSE(isRegistered(bl::hash("tree_test_hash_only")));

  // A text lookup that creates nodes registers each part of the path, not just the last one.
  t["tree_test_created/leaf"] = 1.0f;
  EXPECT_TRUE(isRegistered(bl::hash("tree_test_created")));
  EXPECT_TRUE(isRegistered(bl::hash("leaf")));
  EXPECT_EQ(t[Path("tree_test_created/leaf")].getFloatValue(), 1.0f);
}

TEST(Tree, HashPathLookupsAllocateNothing)
{
  Tree<Value> t;
  t["osc/pitch"] = 440.0f;
  t["osc/pitch/lfo/rate"] = 2.0f;
  t[Path()] = 7.0f;
  // 100 floats take 400 bytes, more than a Value stores locally, so a lookup that copied the value
  // would show up as an allocation.
  std::vector<float> big(100, 0.5f);
  t["seq/values"] = Value(big);
  static constexpr HashPath kRate{bl::hash("osc"), bl::hash("pitch"), bl::hash("lfo"), bl::hash("rate")};

  float sum = 0.0f;
  std::size_t found = 0;
  {
    // Made only after the tree is filled, so the allocations of the setup stay out of the count.
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
      sum += t.getValueFromHash(kRate).getFloatValue();
      // osc has no child with this hash, so the undefined value comes back and adds 0. The empty
      // path on the next line reads the root's own 7.
      sum += t.getValueFromHash(HashPath{bl::hash("osc"), bl::hash("missing")}).getFloatValue();
      sum += t.getValueFromHash(HashPath{}).getFloatValue();
      found += t.getValueFromHash(bl::hashOnlyPath("seq/values")).getFloatArraySize();
      const Tree<Value>& c = t;
      sum += c["osc/pitch"].getFloatValue();
    }
    EXPECT_EQ(counter.allocations(), 0u);
  }
  // 100 * (2 + 0 + 7 + 440)
  EXPECT_EQ(sum, 44900.0f);
  // 100 rounds of 100 floats each.
  EXPECT_EQ(found, 10000u);
}

TEST(Tree, CurrentPathHasOneElementPerLevel)
{
  // The nodes a and a/b are empty, so begin() already stands three levels down.
  Tree<Value> t;
  t["a/b/c"] = 1.0f;
  auto it = t.begin();
  ASSERT_TRUE(it != t.end());
  const Path p = it.getCurrentPath();
  ASSERT_EQ(p.getSize(), 3u);
  EXPECT_EQ(p, Path("a/b/c"));

  // The text starts with a slash, "/l0/l1...", which adds no element of its own: 15 names give a
  // path of size 15.
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "/l" + std::to_string(i);
  Tree<Value> deep;
  deep[fifteen.c_str()] = 1.0f;
  EXPECT_EQ(deep.begin().getCurrentPath().getSize(), 15u);
}

TEST(Tree, IteratorCanBePlacedAtAPath)
{
  Tree<Value> t;
  t["a"] = 1.0f;
  t["a/b"] = 2.0f;
  t["a/b/x"] = 3.0f;
  t["c"] = 4.0f;
  // Once placed, the iterator goes on as if it had walked there: down to the child a/b/x, then
  // back up to c, the next sibling of a.
  auto it = t.begin();
  ASSERT_TRUE(it.setCurrentPath(Path("a/b")));
  EXPECT_EQ(it->getFloatValue(), 2.0f);
  EXPECT_EQ(it.getCurrentPath(), Path("a/b"));
  ++it;
  EXPECT_EQ(it.getCurrentPath(), Path("a/b/x"));
  ++it;
  EXPECT_EQ(it.getCurrentPath(), Path("c"));
  ++it;
  EXPECT_TRUE(it == t.end());

  // The node a exists but zz does not. A failed placement leaves the iterator at the end, not at
  // the nearest node or where it was.
  auto lost = t.begin();
  EXPECT_FALSE(lost.setCurrentPath(Path("a/zz")));
  EXPECT_TRUE(lost == t.end());

  // The root is found, so the call succeeds, but its value is never visited and the iterator
  // equals end().
  auto root = t.begin();
  EXPECT_TRUE(root.setCurrentPath(Path()));
  EXPECT_TRUE(root == t.end());
}

TEST(Tree, FilterKeepsOnlyListedValues)
{
  Tree<Value> t;
  t["a"] = 1.0f;
  t["a/b"] = 2.0f;
  t["c/d"] = 3.0f;
  t["e"] = 4.0f;

  const Tree<Value> none = bl::filterByPathList(t, {});
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_TRUE(none.getChildren().empty());

  // Paths without a value (c), without a node (zz/top) or naming the root add nothing. Keeping a/b
  // creates a as an empty parent, without the 1 it held in the source.
  const Tree<Value> f = bl::filterByPathList(t, {Path("a/b"), Path("c"), Path("e"), Path("zz/top"), Path()});
  EXPECT_THAT(testsupport::visitedPaths(f), testing::UnorderedElementsAre("a/b", "e"));
  EXPECT_EQ(f[Path("a")].getType(), Value::kUndefinedType);
  EXPECT_EQ(f.getNode(Path("c")), nullptr) << "c holds no value of its own";
  EXPECT_EQ(f.getNode(Path("zz")), nullptr);
}

namespace
{
// Reports its destruction through a counter it does not own, so that counter must outlive the
// object.
struct Counted
{
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() { ++*destroyed_; }
  int* destroyed_;
};
}  // namespace

TEST(Tree, HoldsOwnedObjects)
{
  // Declared outside the block so it can be read once the tree is gone. Replacing w/one destroys
  // one object; the tree's end destroys the two still held, giving 3.
  int destroyed = 0;
  {
    Tree<std::unique_ptr<Counted>> t;
    t.add(Path("w/one"), std::make_unique<Counted>(&destroyed));
    t["w/two"] = std::make_unique<Counted>(&destroyed);
    EXPECT_EQ(testsupport::visitedPaths(t).size(), 2u) << "the node w holds no object and is passed over";
    t.add(Path("w/one"), std::make_unique<Counted>(&destroyed));
    EXPECT_EQ(destroyed, 1);
    const auto& c = t;
    EXPECT_EQ(c[Path("w/none")], nullptr);
  }
  EXPECT_EQ(destroyed, 3);

  // For plain numbers, zero counts as empty: p was added with 0 and is passed over just like a
  // node that was never given a value.
  Tree<unsigned int> indexes;
  indexes.add(Path("p"), 0u);
  indexes.add(Path("q"), 5u);
  EXPECT_EQ(testsupport::visitedPaths(indexes), (Visits{"q"}));
}

TEST(Tree, TextKeysFollowTheirComparator)
{
  // The comparator given as third argument replaces the hash order. It puts "alpha" before "Beta",
  // while plain byte order would put the capitals first. The node alpha itself holds 0 and is
  // skipped.
  Tree<int, TextFragment, bl::textUtils::Collator> files;
  files[bl::TextPath("Zeta")] = 1;
  files[bl::TextPath("alpha/inner")] = 2;
  files[bl::TextPath("Beta")] = 3;
  EXPECT_EQ(testsupport::visitedPaths(files), (Visits{"alpha/inner", "Beta", "Zeta"}));
}

TEST(PropertyTree, LaterPairsWinAndEmptyNamesAreIgnored)
{
  // An empty name would address the root, so the 5 is dropped and the root value stays undefined.
  const PropertyTree p{{"x", 1}, {"x", 2}, {"", 5.0f}, {"bounds", {0, 0, 2, 1}}};
  EXPECT_EQ(p.getIntProperty("x"), 2);
  EXPECT_EQ(p.properties.getValue().getType(), Value::kUndefinedType);
  EXPECT_EQ(p.getFloatVectorProperty("bounds"), (std::vector<float>{0, 0, 2, 1}));
  EXPECT_TRUE(p.hasProperty("bounds"));
  EXPECT_FALSE(p.hasProperty("missing"));
}

TEST(PropertyTree, TypedGettersGiveZeroResultsForMissingOrMistyped)
{
  PropertyTree p{{"half", 0.5f},       {"oneandhalf", 1.5f}, {"three", 3},    {"neg", -2.7f},
                 {"text", "hello"},    {"array", {1, 2, 3}}, {"one", {5.0f}}, {"none", std::vector<float>{}},
                 {"group/child", 1.0f}};

  // 0.5 counts as false here although Value(0.5f).getBoolValue() is true, so this getter can't
  // simply be replaced by that one.
  EXPECT_FALSE(p.getBoolProperty("half"));
  EXPECT_TRUE(p.getBoolProperty("oneandhalf"));
  EXPECT_FALSE(p.getBoolProperty("missing"));
  EXPECT_EQ(p.getFloatProperty("three"), 3.0f);
  // Conversion cuts toward zero: -2.7 gives -2, not -3.
  EXPECT_EQ(p.getIntProperty("neg"), -2);
  EXPECT_EQ(p.getFloatProperty("text"), 0.0f);
  EXPECT_EQ(p.getFloatProperty("missing"), 0.0f);
  EXPECT_TRUE(p.getTextProperty("text") == "hello");
  // A number is not turned into text, nor a single float into a one-element vector.
  EXPECT_TRUE(p.getTextProperty("half") == "");
  EXPECT_TRUE(p.getFloatVectorProperty("half").empty());
  EXPECT_EQ(p.getProperty("three"), Value(3));
  EXPECT_EQ(p.getProperty("missing").getType(), Value::kUndefinedType);

  EXPECT_TRUE(p.getBoolPropertyWithDefault("missing", true));
  EXPECT_FALSE(p.getBoolPropertyWithDefault("missing", false));
  EXPECT_FALSE(p.getBoolPropertyWithDefault("group", true)) << "a node with only children is not missing";
  EXPECT_TRUE(p.getBoolPropertyWithDefault("oneandhalf", false));
  // A stored 0 is a real value and wins over the default of true.
  p.properties["zero"] = 0;
  EXPECT_FALSE(p.getBoolPropertyWithDefault("zero", true));

  // An interval takes the first two floats of an array: {1, 2, 3} gives 1 to 2, and {5} leaves hi
  // at 0. A plain float such as half is not an array and gives 0 to 0.
  const struct
  {
    const char* name;
    Interval expected;
  } intervals[] = {{"array", {1, 2}}, {"one", {5, 0}}, {"none", {0, 0}}, {"half", {0, 0}}, {"missing", {0, 0}}};
  for (const auto& c : intervals)
  {
    const Interval got = p.getIntervalProperty(c.name);
    EXPECT_EQ(got.lo, c.expected.lo) << c.name;
    EXPECT_EQ(got.hi, c.expected.hi) << c.name;
  }
}
