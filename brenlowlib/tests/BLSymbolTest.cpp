/*
 * Checks how a text becomes a 64-bit hash and how the hash leads back to the text. Symbols built
 * from text enter it in one shared table, so tests that use them see each other's entries, while
 * the table tests each fill a local table. The last test has several threads write to and read
 * from one table at the same time.
 */
#include "BLSymbol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using bl::Symbol;
using bl::TextFragment;

// Bytes are hashed as signed chars: 0x61 gives the standard value, while 0xC3 enters the XOR as
// 0xFFFFFFFFFFFFFFC3.
TEST(Symbol, HashesAreFnv1a64WithSignExtendedBytes)
{
  struct Case
  {
    const char* text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"set_param", 0x14ab41bdb8a1db55ULL},
      {"do", 0x8915907b53bb494ULL},
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      // Standard FNV-1a 64 gives 0x0ac21707b7181e01 for these bytes.
      {"\xC3\xA9", 0x080d7307b4cc3001ULL},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(Symbol(c.text).getHash(), c.hash) << c.text;
    EXPECT_EQ(Symbol(TextFragment(c.text)).getHash(), c.hash) << c.text;
  }
  static_assert(bl::hash("set_param") == 0x14ab41bdb8a1db55ULL);
}

TEST(Symbol, TheSameTextIsStoredOnce)
{
  // Earlier tests may have filled the shared table, so only its growth is checked. The text must
  // be one that no other test registers.
  const std::size_t before = bl::theSymbolTable().size();
  const Symbol a("symbol_test_once");
  const Symbol b("symbol_test_once");
  EXPECT_EQ(a, b);
  EXPECT_EQ(bl::theSymbolTable().size(), before + 1);
}

TEST(Symbol, TextsReadBackAndUnknownHashesReadAsQuestionMark)
{
  EXPECT_TRUE(Symbol("osc").getTextFragment() == "osc");
  EXPECT_TRUE(Symbol("").getTextFragment() == "");
  EXPECT_TRUE(Symbol::fromHash(0x1234).getTextFragment() == "?");
  std::ostringstream out;
  out << Symbol("pitch") << Symbol::fromHash(0x1234);
  EXPECT_EQ(out.str(), "pitch?");
}

TEST(Symbol, FragmentsHashAllTheirBytes)
{
  // The explicit length keeps the NUL and the bytes after it; read as a plain C string, the text
  // would end at ab.
  const TextFragment withNul("ab\0cd", 5);
  const Symbol s(withNul);
  EXPECT_NE(s, Symbol("ab"));
  EXPECT_EQ(s.getHash(), bl::hashBytes("ab\0cd", 5));
  EXPECT_EQ(s.getTextFragment().lengthInBytes(), 5u);
}

TEST(Symbol, OrderIsByUnsignedHash)
{
  const Symbol set = Symbol("set_param");
  const Symbol d = Symbol("do");
  EXPECT_TRUE(d < set);  // 0x0891... < 0x14ab...
  // Compared as signed numbers, all ones would be -1 and sort before 1.
  EXPECT_TRUE(Symbol::fromHash(1) < Symbol::fromHash(0xFFFFFFFFFFFFFFFFULL));
}

TEST(SymbolTable, CollisionThrowsAndKeepsTheFirstText)
{
  bl::SymbolTable table;
  // Passing the hash by hand lets two texts meet at 42 without a real collision.
  table.registerText(42, "first", 5);
  EXPECT_EQ(table.registerText(42, "first", 5), 42u);
  try
  {
    table.registerText(42, "second", 6);
    FAIL() << "expected a collision";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Symbol hash collision detected!");
  }
  EXPECT_TRUE(table.getTextForHash(42) == "first");
  EXPECT_EQ(table.size(), 1u);
}

TEST(SymbolTable, DumpListsEntries)
{
  bl::SymbolTable table;
  testing::internal::CaptureStdout();
  table.dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 symbols:\n");

  table.registerSymbol("do", 2);
  testing::internal::CaptureStdout();
  table.dump();
  // The hash is printed without padding, so the leading zero of 0x0891... is absent.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 symbols:\n0x8915907b53bb494 = \"do\"\n");

  table.clear();
  EXPECT_TRUE(table.getTextForHash(bl::hash("do")) == "?");
}

TEST(SymbolTableThreads, ConcurrentRegistrationAndLookup)
{
  bl::SymbolTable table;
  constexpr int kThreads = 4;
  constexpr int kTexts = 500;
  // Holds the threads back until all have been created, so that their insertions can overlap.
  std::atomic<bool> go{false};
  std::atomic<int> wrongTexts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
  {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kTexts; ++i)
      {
        const std::string text = "text" + std::to_string(i);
        const std::uint64_t h = table.registerSymbol(text.data(), text.size());
        // Reading while other threads insert must see the text just made.
        if (!(table.getTextForHash(h) == text.c_str())) ++wrongTexts;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrongTexts.load(), 0);
  // All four threads register the same 500 texts, so duplicates must collapse to 500 entries, not
  // 2000.
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kTexts));
}
