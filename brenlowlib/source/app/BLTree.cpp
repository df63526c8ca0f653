/*
 * Copies chosen values out of a tree and reads named properties as plain types. The getters go
 * through the tree's const lookup, so reading makes no nodes: a missing path gives the shared
 * undefined value, whose conversions yield zero or empty results.
 */
#include "BLTree.h"

namespace bl
{
Tree<Value> filterByPathList(const Tree<Value>& tree, const std::vector<Path>& paths)
{
  Tree<Value> result;
  for (const Path& path : paths)
  {
    // The root's own value is never part of a tree's contents.
    if (path.empty()) continue;
    // The source tree is const, so a missing path gives the shared undefined value and is dropped
    // like a stored undefined one, without leaving an empty node in the result.
    const Value& value = tree[path];
    if (!isEmptyTreeValue(value)) result[path] = value;
  }
  return result;
}

PropertyTree::PropertyTree(std::initializer_list<NamedValue> values)
{
  for (const NamedValue& v : values)
  {
    if (!v.name.empty()) properties[v.name] = v.value;
  }
}

Value PropertyTree::getProperty(const Path& path) const
{
  return properties[path];
}

TextFragment PropertyTree::getTextProperty(const Path& path) const
{
  return properties[path].getTextValue();
}

float PropertyTree::getFloatProperty(const Path& path) const
{
  return properties[path].getFloatValue();
}

int PropertyTree::getIntProperty(const Path& path) const
{
  return properties[path].getIntValue();
}

bool PropertyTree::getBoolProperty(const Path& path) const
{
  return properties[path].getIntValue() != 0;
}

bool PropertyTree::getBoolPropertyWithDefault(const Path& path, bool defaultValue) const
{
  // Asks for the node because indexing can't tell a missing property from a stored 0: with a
  // default of true, a stored 0 still reads false.
  const Tree<Value>* node = properties.getNode(path);
  return node ? node->getValue().getIntValue() != 0 : defaultValue;
}

std::vector<float> PropertyTree::getFloatVectorProperty(const Path& path) const
{
  return properties[path].getFloatVector();
}

Interval PropertyTree::getIntervalProperty(const Path& path) const
{
  const Value& v = properties[path];
  const float* floats = v.getFloatArrayPtr();
  const std::size_t n = v.getFloatArraySize();
  if (!floats || n == 0) return Interval{};
  return Interval{floats[0], n > 1 ? floats[1] : 0.0f};
}
}  // namespace bl
