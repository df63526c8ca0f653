/*
 * Compares two value trees path by path and replays the result in either direction: the diff of a
 * and b gives a the values of b through applyDiff, and b those of a through unapplyDiff.
 */
#include "KTTreeDiff.h"

namespace bl
{
TreeDiff makeTreeDiff(const Tree<Value>& first, const Tree<Value>& second)
{
  TreeDiff diff;
  for (auto it = second.begin(); it != second.end(); ++it)
  {
    const Path path = it.getCurrentPath();
    const Value& before = first[path];
    if (before != *it) diff.changes.push_back({path, before, *it});
  }
  for (auto it = first.begin(); it != first.end(); ++it)
  {
    const Path path = it.getCurrentPath();
    // Only paths without a value in second are left to find, since the first loop has already
    // compared the others.
    if (!second[path]) diff.changes.push_back({path, *it, Value()});
  }
  return diff;
}

void applyDiff(Tree<Value>& tree, const TreeDiff& diff)
{
  for (const TreeChange& change : diff.changes) tree[change.path] = change.newValue;
}

void unapplyDiff(Tree<Value>& tree, const TreeDiff& diff)
{
  for (const TreeChange& change : diff.changes) tree[change.path] = change.oldValue;
}

std::vector<Path> getChangedPaths(const TreeDiff& diff)
{
  std::vector<Path> paths;
  paths.reserve(diff.changes.size());
  for (const TreeChange& change : diff.changes) paths.push_back(change.path);
  return paths;
}

bool isEmpty(const TreeDiff& diff)
{
  return diff.changes.empty();
}
}  // namespace bl
