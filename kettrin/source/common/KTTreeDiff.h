#pragma once

#include <vector>

#include "BLPath.h"
#include "BLTree.h"
#include "BLValue.h"

namespace bl
{
// One path whose value differs between two trees. An undefined value means
// the path had no value in that tree.
struct TreeChange
{
  Path path;
  Value oldValue;
  Value newValue;
};

// How one value tree differs from another: the changes found walking the
// second tree, then the removals found walking the first, each in tree order.
// Empty when the trees hold equal values (same type, size and bytes).
struct TreeDiff
{
  std::vector<TreeChange> changes;
};

TreeDiff makeTreeDiff(const Tree<Value>& first, const Tree<Value>& second);

// Writes each change's new value (applyDiff) or old value (unapplyDiff) in
// order, making nodes as needed. A removal leaves its node with an undefined
// value, which iteration skips.
void applyDiff(Tree<Value>& tree, const TreeDiff& diff);
void unapplyDiff(Tree<Value>& tree, const TreeDiff& diff);

std::vector<Path> getChangedPaths(const TreeDiff& diff);
bool isEmpty(const TreeDiff& diff);
}  // namespace bl
