#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "BLPath.h"
#include "BLProjection.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLValue.h"

namespace bl
{
// A value is empty when it equals a default-made one (the undefined Value, a
// null owner, 0, an empty vector). Types that can be neither compared nor
// tested as bool are never empty.
template <typename V>
bool isEmptyTreeValue(const V& v)
{
  if constexpr (std::equality_comparable<V>)
  {
    static const V empty{};
    return v == empty;
  }
  else if constexpr (std::is_constructible_v<bool, const V&>)
  {
    return !static_cast<bool>(v);
  }
  else
  {
    return false;
  }
}

// A tree keyed by path. Each node holds one value and an ordered map of named
// children; nodes whose value is empty exist only to lead to deeper ones.
// Symbol keys are ordered by their hash as an unsigned number, not by the
// alphabet.
//
// No locks: several threads may read a tree only while nobody changes it,
// since any insertion may reshape a child map under a reader. The lookups by
// HashPath and the const lookups by text register no symbols, take no lock
// and allocate nothing, so the audio thread may use them on a tree it owns.
template <typename V, typename K = Symbol, typename Compare = std::less<K>>
class Tree
{
 public:
  using PathType = GenericPath<K>;
  using Children = std::map<K, Tree, Compare>;

  class const_iterator;

  Tree() = default;

  // The value at the path, creating every missing node on the way with an
  // empty value. The empty path gives the root's value.
  V& operator[](const PathType& path) { return makeNode(path).value_; }

  // The value at the path, or the one shared empty value when any node on the
  // way is missing. Never creates; the shared value must not be changed.
  const V& operator[](const PathType& path) const
  {
    const Tree* node = getNode(path);
    return node ? node->value_ : emptyValue();
  }

  // Looks the text up by hashes first; only when a node is missing are its
  // segments registered as symbols and the missing nodes made. May throw
  // std::runtime_error on a symbol hash collision.
  V& operator[](const char* text) requires std::same_as<K, Symbol>
  {
    if (const Tree* node = findByHashes(hashOnlyPath(text))) return const_cast<Tree*>(node)->value_;
    return makeNode(runtimePath(text)).value_;
  }

  const V& operator[](const char* text) const requires std::same_as<K, Symbol>
  {
    return getValueFromHash(hashOnlyPath(text));
  }

  // The value at a path of precomputed hashes, or the shared empty value.
  // Touches no shared state: safe for the audio thread on a tree it owns.
  const V& getValueFromHash(const HashPath& path) const requires std::same_as<K, Symbol>
  {
    const Tree* node = findByHashes(path);
    return node ? node->value_ : emptyValue();
  }

  // Stores the value at the path, making the nodes on the way and replacing
  // any value there, and returns that node. The empty path stores nothing and
  // returns the root.
  Tree& add(const PathType& path, V value)
  {
    if (path.empty()) return *this;
    Tree& node = makeNode(path);
    node.value_ = std::move(value);
    return node;
  }

  // The node at the path, or null when any node on the way is missing; the
  // empty path gives this tree.
  const Tree* getNode(const PathType& path) const
  {
    const Tree* node = this;
    for (const K& key : path)
    {
      auto it = node->children_.find(key);
      if (it == node->children_.end()) return nullptr;
      node = &it->second;
    }
    return node;
  }

  Tree* getNode(const PathType& path) { return const_cast<Tree*>(std::as_const(*this).getNode(path)); }

  const V& getValue() const { return value_; }
  V& getValue() { return value_; }
  const Children& getChildren() const { return children_; }

  // Pre-order, siblings in key order, only nodes with a non-empty value; the
  // root's own value is never visited.
  const_iterator begin() const { return const_iterator(this, false); }
  const_iterator end() const { return const_iterator(this, true); }

  static const V& emptyValue()
  {
    static const V empty{};
    return empty;
  }

 private:
  Tree& makeNode(const PathType& path)
  {
    Tree* node = this;
    for (const K& key : path) node = &node->children_.try_emplace(key).first->second;
    return *node;
  }

  const Tree* findByHashes(const HashPath& path) const requires std::same_as<K, Symbol>
  {
    const Tree* node = this;
    for (std::size_t i = 0; i < path.getSize(); ++i)
    {
      auto it = node->children_.find(Symbol::fromHash(path[i]));
      if (it == node->children_.end()) return nullptr;
      node = &it->second;
    }
    return node;
  }

  Children children_;
  V value_{};
};

// Walks a tree depth first. Holds a stack of the trees entered (the root at
// the bottom) and, in step with it, each one's position among its children;
// the top position is the current node. Allocates only for the two stacks.
template <typename V, typename K, typename Compare>
class Tree<V, K, Compare>::const_iterator
{
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = V;
  using difference_type = std::ptrdiff_t;
  using pointer = const V*;
  using reference = const V&;

  const_iterator() = default;

  const_iterator(const Tree* root, bool atEnd)
  {
    if (atEnd)
    {
      trees_.push_back(root);
      positions_.push_back(root->children_.end());
      return;
    }
    push(root);
    while (!isAtEnd() && isEmptyTreeValue(currentValue())) step();
  }

  const V& operator*() const { return currentValue(); }
  const V* operator->() const { return &currentValue(); }

  const_iterator& operator++()
  {
    if (isAtEnd()) return *this;
    do step();
    while (!isAtEnd() && isEmptyTreeValue(currentValue()));
    return *this;
  }

  const_iterator operator++(int)
  {
    const_iterator before = *this;
    ++*this;
    return before;
  }

  friend bool operator==(const const_iterator& a, const const_iterator& b)
  {
    if (a.trees_.empty() || b.trees_.empty()) return a.trees_.empty() == b.trees_.empty();
    return a.trees_.size() == b.trees_.size() && a.trees_.back() == b.trees_.back() &&
           a.positions_.back() == b.positions_.back();
  }

  // The keys from the root down to the current node, one per level; a level
  // whose position is at its end gives an empty key. At most 15 elements.
  PathType getCurrentPath() const
  {
    PathType path;
    for (std::size_t i = 0; i < trees_.size(); ++i)
      path.push_back(positions_[i] == trees_[i]->children_.end() ? K{} : positions_[i]->first);
    return path;
  }

  // Only the root level, positioned at its end.
  void setCurrentPathToRoot()
  {
    const Tree* root = trees_.front();
    trees_.assign(1, root);
    positions_.assign(1, root->children_.end());
  }

  // Places the iterator on the node at the path and returns true; when a key
  // is missing, goes back to the root as setCurrentPathToRoot and returns
  // false. The empty path returns true at the root.
  bool setCurrentPath(const PathType& path)
  {
    setCurrentPathToRoot();
    for (std::size_t i = 0; i < path.getSize(); ++i)
    {
      const Tree* level = trees_.back();
      auto it = level->children_.find(path[i]);
      if (it == level->children_.end())
      {
        setCurrentPathToRoot();
        return false;
      }
      positions_.back() = it;
      if (i + 1 < path.getSize())
      {
        trees_.push_back(&it->second);
        positions_.push_back(it->second.children_.end());
      }
    }
    return true;
  }

 private:
  using Position = typename Children::const_iterator;

  const V& currentValue() const { return positions_.back()->second.value_; }

  bool isAtEnd() const { return trees_.size() == 1 && positions_.back() == trees_.back()->children_.end(); }

  void push(const Tree* tree)
  {
    trees_.push_back(tree);
    positions_.push_back(tree->children_.begin());
  }

  // One step in pre-order, empty values included.
  void step()
  {
    const Tree& node = positions_.back()->second;
    if (!node.children_.empty())
    {
      push(&node);
      return;
    }
    ++positions_.back();
    while (trees_.size() > 1 && positions_.back() == trees_.back()->children_.end())
    {
      trees_.pop_back();
      positions_.pop_back();
      ++positions_.back();
    }
  }

  std::vector<const Tree*> trees_;
  std::vector<Position> positions_;
};

// A copy of every non-empty value of the tree whose path is in the list; the
// nodes on the way to them are made with empty values.
Tree<Value> filterByPathList(const Tree<Value>& tree, const std::vector<Path>& paths);

// One property: its name and its value, written as a brace pair such as
// {"bounds", {0, 0, 2, 1}}.
struct NamedValue
{
  Path name;
  Value value;
};

// A bag of named properties with getters that never fail: a missing or
// mistyped property gives a zero result. Properties are set by indexing the
// tree directly.
class PropertyTree
{
 public:
  PropertyTree() = default;

  // Each value is stored at its name in list order, so a later pair with the
  // same name wins; a pair with the empty name is ignored.
  PropertyTree(std::initializer_list<NamedValue> values);

  bool hasProperty(const Path& path) const { return properties.getNode(path) != nullptr; }

  Value getProperty(const Path& path) const;
  TextFragment getTextProperty(const Path& path) const;
  float getFloatProperty(const Path& path) const;
  int getIntProperty(const Path& path) const;

  // True when the int value is not 0, so the float 0.5 reads false.
  bool getBoolProperty(const Path& path) const;

  // The default only when the path has no node; a node that holds only
  // children reads false.
  bool getBoolPropertyWithDefault(const Path& path, bool defaultValue) const;

  std::vector<float> getFloatVectorProperty(const Path& path) const;

  // From a float array: (first, second); one float gives (first, 0);
  // anything else (0, 0).
  Interval getIntervalProperty(const Path& path) const;

  Tree<Value> properties;
};
}  // namespace bl
