/*
 * Checks that the diff of two value trees lists the changed paths in a fixed order, and that
 * applying it to the first tree gives the second while unapplying leads back. Each change carries
 * the old and the new value, and an empty one marks an addition or a removal.
 */
#include "KTTreeDiff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TreeText.h"

using bl::Path;
using bl::Tree;
using bl::TreeDiff;
using bl::Value;

TEST(TreeDiff, EqualTreesGiveNoChanges)
{
  EXPECT_TRUE(bl::isEmpty(bl::makeTreeDiff(Tree<Value>(), Tree<Value>())));
  Tree<Value> a;
  a["osc/pitch"] = Value(0.5f);
  a["scale_file"] = Value("12-equal.scl");
  // Puts a value on a node that already has a child, so inner nodes are compared as well as
  // leaves.
  a["osc"] = Value(1);
  const Tree<Value> b = a;
  EXPECT_TRUE(bl::isEmpty(bl::makeTreeDiff(a, b)));
}

TEST(TreeDiff, ChangesComeFromTheSecondTreeThenRemovalsFromTheFirst)
{
  // Siblings go by unsigned FNV-1a 64 hash: a, c, b at the top and y before x.
  static_assert(bl::hash("a") < bl::hash("c") && bl::hash("c") < bl::hash("b") && bl::hash("y") < bl::hash("x"));
  Tree<Value> first;
  first["a"] = Value(1.0f);
  first["b"] = Value(2.0f);
  first["c/x"] = Value(3.0f);
  Tree<Value> second;
  second["b"] = Value(2.0f);
  second["c/x"] = Value(30.0f);
  second["c/y"] = Value(4.0f);
  // This makes a node "a" without a value of its own, so the value "a" had in the first tree
  // counts as removed and comes last.
  second["a/deep"] = Value(5.0f);

  const TreeDiff diff = bl::makeTreeDiff(first, second);
  ASSERT_EQ(diff.changes.size(), 4u);
  EXPECT_EQ(testsupport::pathTexts(bl::getChangedPaths(diff)), (std::vector<std::string>{"a/deep", "c/y", "c/x", "a"}));
  EXPECT_EQ(diff.changes[0].oldValue, Value());
  EXPECT_EQ(diff.changes[0].newValue, Value(5.0f));
  EXPECT_EQ(diff.changes[2].oldValue, Value(3.0f));
  EXPECT_EQ(diff.changes[2].newValue, Value(30.0f));
  EXPECT_EQ(diff.changes[3].oldValue, Value(1.0f));
  EXPECT_EQ(diff.changes[3].newValue, Value());
}

TEST(TreeDiff, ValuesDifferByTypeAsWellAsContent)
{
  Tree<Value> first;
  Tree<Value> second;
  first["n"] = Value(1.0f);
  second["n"] = Value(1);
  first["blob"] = Value("ab", 2);
  second["blob"] = Value("ab", 2);
  first["text"] = Value("ab");
  second["text"] = Value("ac");
  // The two are "n", a float against an integer, and "text"; the blobs hold equal bytes and are
  // not listed.
  EXPECT_EQ(testsupport::pathTexts(bl::getChangedPaths(bl::makeTreeDiff(first, second))).size(), 2u);
}

TEST(TreeDiff, ApplyAndUnapplyMoveBetweenTheTrees)
{
  Tree<Value> first;
  first["keep"] = Value(1.0f);
  first["gone"] = Value(2.0f);
  first["change"] = Value("old");
  Tree<Value> second;
  second["keep"] = Value(1.0f);
  second["change"] = Value("new");
  second["new/deep"] = Value(3);

  const TreeDiff diff = bl::makeTreeDiff(first, second);
  // Works on a copy, since the untouched first tree is needed to check the way back.
  Tree<Value> t = first;
  bl::applyDiff(t, diff);
  EXPECT_TRUE(bl::isEmpty(bl::makeTreeDiff(t, second)));
  // The removed path keeps its node, with nothing in it.
  ASSERT_NE(t.getNode("gone"), nullptr);
  EXPECT_FALSE(t["gone"]);
  // The emptied node "gone" is still there but is not visited, so the paths match.
  EXPECT_EQ(testsupport::visitedPaths(t), testsupport::visitedPaths(second));

  bl::unapplyDiff(t, diff);
  EXPECT_TRUE(bl::isEmpty(bl::makeTreeDiff(t, first)));
  EXPECT_FALSE(t["new/deep"]);
}
