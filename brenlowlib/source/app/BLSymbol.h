#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "BLText.h"

namespace bl
{
// FNV-1a 64 over bytes, each byte sign-extended to 64 bits before the
// exclusive or. Stored symbols and precomputed message words depend on it, so
// it must never change.
constexpr std::uint64_t kFNVOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFNVPrime = 0x100000001b3ULL;

constexpr std::uint64_t hashBytes(const char* text, std::size_t lengthInBytes)
{
  std::uint64_t hash = kFNVOffsetBasis;
  for (std::size_t i = 0; i < lengthInBytes; ++i)
  {
    hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(text[i])));
    hash *= kFNVPrime;
  }
  return hash;
}

template <std::size_t N>
constexpr std::uint64_t hash(const char (&text)[N])
{
  return hashBytes(text, N - 1);
}

// FNV-1a 32 over bytes taken as unsigned. Host parameter ids are made from
// it, so it must never change either.
constexpr std::uint32_t fnv1a32(std::string_view bytes)
{
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes)
  {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The process-wide map from hash to text. Lookups take a shared lock and
// registration an exclusive one, so reading is safe while another thread
// registers; the same text registered from two threads gives one entry.
class SymbolTable
{
 public:
  static const TextFragment kNullText;

  SymbolTable() = default;
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // Returns the hash of the bytes; throws std::runtime_error "Symbol hash
  // collision detected!" when the hash is already held by another text.
  std::uint64_t registerSymbol(const char* text, std::size_t lengthInBytes);

  // Registers text under a hash the caller computed. registerSymbol is this
  // with hashBytes; kept apart so a collision can be provoked in tests.
  std::uint64_t registerText(std::uint64_t hash, const char* text, std::size_t lengthInBytes);

  // The registered text, or kNullText ("?"). The reference stays valid until
  // clear(): entries never move once made.
  const TextFragment& getTextForHash(std::uint64_t hash) const;

  void clear();
  void dump() const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, TextFragment> table_;
};

// The one table of the process, made on first use and never destroyed, so
// symbol text stays readable while other statics are destroyed at exit.
SymbolTable& theSymbolTable();

class Symbol
{
 public:
  constexpr Symbol() = default;
  Symbol(const char* text);
  Symbol(const TextFragment& text);

  // A symbol from a hash computed elsewhere; registers nothing.
  static constexpr Symbol fromHash(std::uint64_t hash)
  {
    Symbol s;
    s.value_ = hash;
    return s;
  }

  constexpr std::uint64_t getHash() const { return value_; }
  const TextFragment& getTextFragment() const;

  friend constexpr bool operator==(Symbol a, Symbol b) { return a.value_ == b.value_; }
  friend constexpr bool operator!=(Symbol a, Symbol b) { return a.value_ != b.value_; }
  friend constexpr bool operator<(Symbol a, Symbol b) { return a.value_ < b.value_; }

 private:
  std::uint64_t value_{0};
};

std::ostream& operator<<(std::ostream& out, Symbol s);
}  // namespace bl

template <>
struct std::hash<bl::Symbol>
{
  std::size_t operator()(bl::Symbol s) const noexcept { return static_cast<std::size_t>(s.getHash()); }
};
