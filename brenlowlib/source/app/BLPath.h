#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>

#include "BLSymbol.h"
#include "BLText.h"

namespace bl
{
// A path of up to 15 elements, written with "/" ("osc/pitch"). Elements
// beyond the fifteenth are dropped without notice. The symbol form addresses
// parameters, properties, messages and tree nodes; the text form names files,
// whose parts must not be interned.
template <typename K>
class GenericPath
{
 public:
  static constexpr std::size_t kMaxElements = 15;

  GenericPath() = default;
  GenericPath(const char* text);
  GenericPath(const TextFragment& text);
  GenericPath(const GenericPath& a, const GenericPath& b);
  GenericPath(const GenericPath& a, const GenericPath& b, const GenericPath& c);

  GenericPath(const GenericPath&) = default;
  GenericPath& operator=(const GenericPath&) = default;

  std::size_t getSize() const { return size_; }
  bool empty() const { return size_ == 0; }
  const K& getElement(std::size_t i) const { return elements_[i]; }
  const K& operator[](std::size_t i) const { return elements_[i]; }
  const K* begin() const { return elements_.data(); }
  const K* end() const { return elements_.data() + size_; }

  // Appends an element; a full path drops it.
  void push_back(const K& element)
  {
    if (size_ < kMaxElements) elements_[size_++] = element;
  }

  TextFragment toText(char32_t separator = U'/') const;
  bool beginsWith(const GenericPath& prefix) const;

  friend bool operator==(const GenericPath& a, const GenericPath& b)
  {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i)
      if (a.elements_[i] != b.elements_[i]) return false;
    return true;
  }
  friend bool operator!=(const GenericPath& a, const GenericPath& b) { return !(a == b); }

 private:
  void append(const GenericPath& other)
  {
    for (const K& element : other) push_back(element);
  }

  std::array<K, kMaxElements> elements_{};
  std::uint8_t size_{0};
};

template <>
GenericPath<Symbol>::GenericPath(const char* text);
template <>
GenericPath<Symbol>::GenericPath(const TextFragment& text);
template <>
GenericPath<TextFragment>::GenericPath(const char* text);
template <>
GenericPath<TextFragment>::GenericPath(const TextFragment& text);

extern template class GenericPath<Symbol>;
extern template class GenericPath<TextFragment>;

using Path = GenericPath<Symbol>;
using TextPath = GenericPath<TextFragment>;

// Paths order element by element (symbols by hash), a prefix first, so they
// can key ordered maps.
bool operator<(const Path& a, const Path& b);

// Splits at "/" (empty segments skipped) and registers every segment, a
// sixteenth or later one included, as a symbol.
Path runtimePath(const char* text);
Path runtimePath(const TextFragment& text);
Path runtimePath(Symbol symbol);

TextPath runtimeTextPath(const char* text, char32_t separator = U'/');
TextPath runtimeTextPath(Symbol symbol);

// Path parts.
Path head(const Path& path);
Path tail(const Path& path);
Symbol last(const Path& path);
Path butLast(const Path& path);

// A path of symbol hashes computed without touching the symbol table: makes
// no allocation and takes no lock, for lookups on the audio thread.
class HashPath
{
 public:
  static constexpr std::size_t kMaxElements = 15;

  constexpr HashPath() = default;
  constexpr HashPath(std::initializer_list<std::uint64_t> hashes)
  {
    for (std::uint64_t h : hashes)
      if (size_ < kMaxElements) elements_[size_++] = h;
  }

  constexpr std::size_t getSize() const { return size_; }
  constexpr std::uint64_t getElement(std::size_t i) const { return elements_[i]; }
  constexpr std::uint64_t operator[](std::size_t i) const { return elements_[i]; }
  constexpr void push_back(std::uint64_t hash)
  {
    if (size_ < kMaxElements) elements_[size_++] = hash;
  }

  friend constexpr bool operator==(const HashPath& a, const HashPath& b)
  {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i)
      if (a.elements_[i] != b.elements_[i]) return false;
    return true;
  }

 private:
  std::array<std::uint64_t, kMaxElements> elements_{};
  std::uint8_t size_{0};
};

HashPath hashOnlyPath(const char* text);
HashPath hashOnlyPath(const Path& path);

std::ostream& operator<<(std::ostream& out, const Path& path);
std::ostream& operator<<(std::ostream& out, const TextPath& path);
}  // namespace bl

template <>
struct std::hash<bl::Path>
{
  std::size_t operator()(const bl::Path& p) const noexcept
  {
    std::uint64_t h = bl::kFNVOffsetBasis;
    for (bl::Symbol s : p) h = (h ^ s.getHash()) * bl::kFNVPrime;
    return static_cast<std::size_t>(h);
  }
};
