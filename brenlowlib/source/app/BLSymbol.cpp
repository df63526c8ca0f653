/*
 * Turns text into 64-bit symbols and back. Building a Symbol from text hashes the bytes and files
 * them in the process-wide table, so the symbol itself carries just the hash; asking for its text
 * looks that hash up again. Equality and ordering therefore go by hash, and sorted symbols are not
 * in alphabetical order.
 */
#include "BLSymbol.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace bl
{
const TextFragment SymbolTable::kNullText("?");

std::uint64_t SymbolTable::registerSymbol(const char* text, std::size_t lengthInBytes)
{
  return registerText(hashBytes(text, lengthInBytes), text, lengthInBytes);
}

std::uint64_t SymbolTable::registerText(std::uint64_t hash, const char* text, std::size_t lengthInBytes)
{
  auto matches = [&](const TextFragment& stored) {
    // Lengths are compared first, and memcmp is skipped for empty text, whose pointer may be null.
    return stored.lengthInBytes() == lengthInBytes &&
           (lengthInBytes == 0 || std::memcmp(stored.getText(), text, lengthInBytes) == 0);
  };
  {
    // Known texts are the common case and need only the shared lock.
    std::shared_lock lock(mutex_);
    auto it = table_.find(hash);
    if (it != table_.end())
    {
      if (!matches(it->second)) throw std::runtime_error("Symbol hash collision detected!");
      return hash;
    }
  }
  std::unique_lock lock(mutex_);
  auto [it, inserted] = table_.try_emplace(hash, text, lengthInBytes);
  // The shared lock was dropped before the exclusive one was taken, so another thread may have
  // added this hash in between. try_emplace then keeps that entry, and its text has to be compared
  // again.
  if (!inserted && !matches(it->second)) throw std::runtime_error("Symbol hash collision detected!");
  return hash;
}

const TextFragment& SymbolTable::getTextForHash(std::uint64_t hash) const
{
  std::shared_lock lock(mutex_);
  auto it = table_.find(hash);
  return it == table_.end() ? kNullText : it->second;
}

void SymbolTable::clear()
{
  std::unique_lock lock(mutex_);
  table_.clear();
}

void SymbolTable::dump() const
{
  std::shared_lock lock(mutex_);
  std::cout << table_.size() << " symbols:\n";
  for (const auto& [hash, text] : table_)
  {
    std::cout << "0x" << std::hex << hash << std::dec << " = \"" << text.getText() << "\"\n";
  }
}

std::size_t SymbolTable::size() const
{
  std::shared_lock lock(mutex_);
  return table_.size();
}

SymbolTable& theSymbolTable()
{
  static SymbolTable* table = new SymbolTable();
  return *table;
}

Symbol::Symbol(const char* text) : value_(theSymbolTable().registerSymbol(text, std::strlen(text))) {}

Symbol::Symbol(const TextFragment& text) : value_(theSymbolTable().registerSymbol(text.getText(), text.lengthInBytes()))
{}

const TextFragment& Symbol::getTextFragment() const
{
  // A default Symbol holds 0 while empty text hashes to kFNVOffsetBasis, so the two are different
  // symbols.
  return theSymbolTable().getTextForHash(value_);
}

std::ostream& operator<<(std::ostream& out, Symbol s)
{
  const TextFragment& text = s.getTextFragment();
  return out.write(text.getText(), static_cast<std::streamsize>(text.lengthInBytes()));
}
}  // namespace bl
