/*
 * Splits text into paths and joins them back, for three kinds of element: symbols in Path, bare
 * hashes in HashPath and pieces of text in TextPath. Building a Path from text registers its
 * segments in the symbol table, while hashOnlyPath computes the same hashes and leaves the table
 * alone. Path and HashPath hold at most 15 elements and drop the rest. The remaining tests cover
 * taking paths apart, ordering, prefixes and separators of more than one byte.
 */
#include "BLPath.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using bl::HashPath;
using bl::Path;
using bl::Symbol;
using bl::TextFragment;
using bl::TextPath;

namespace
{
// Copies by the stored byte length, so a fragment that points into a longer text does not bring
// along what follows it.
std::string s(const TextFragment& t)
{
  return std::string(t.getText(), t.lengthInBytes());
}

// segments(2) gives "/seg0/seg1"; the leading slash adds no element because empty segments are
// skipped.
std::string segments(int n)
{
  std::string text;
  for (int i = 0; i < n; ++i) text += "/seg" + std::to_string(i);
  return text;
}
}  // namespace

TEST(Path, SplittingSkipsEmptySegments)
{
  const Path expected = bl::runtimePath("osc/pitch");
  ASSERT_EQ(expected.getSize(), 2u);
  EXPECT_EQ(expected[0], Symbol("osc"));
  EXPECT_EQ(expected[1], Symbol("pitch"));
  for (const char* text : {"/osc/pitch", "osc//pitch/", "//osc/pitch//"})
  {
    EXPECT_EQ(bl::runtimePath(text), expected) << text;
    EXPECT_EQ(Path(text), expected) << text;
  }
  for (const char* text : {"", "/", "///"}) EXPECT_EQ(bl::runtimePath(text).getSize(), 0u);
  EXPECT_EQ(bl::runtimePath(static_cast<const char*>(nullptr)).getSize(), 0u);
  EXPECT_EQ(bl::runtimePath(TextFragment("a/b")), Path("a/b"));
  EXPECT_EQ(bl::runtimePath(Symbol("lfo/rate")), Path("lfo/rate"));
}

TEST(Path, FifteenElementsAtMostButEverySegmentIsRegistered)
{
  const std::string sixteen = segments(15) + "/path_test_sixteenth";
  const Path p(sixteen.c_str());
  EXPECT_EQ(p.getSize(), 15u);
  EXPECT_EQ(p[14], Symbol("seg14"));
  // The sixteenth segment is missing from the path, yet its text is found by hash, so registration
  // does not stop at the size limit.
  EXPECT_TRUE(bl::theSymbolTable().getTextForHash(bl::hash("path_test_sixteenth")) == "path_test_sixteenth");
}

TEST(Path, HashPathsMatchSymbolPathsWithoutRegistering)
{
  const HashPath h = bl::hashOnlyPath("/hash_only_a/hash_only_b/");
  ASSERT_EQ(h.getSize(), 2u);
  EXPECT_EQ(h[0], bl::hash("hash_only_a"));
  // This has to run before the Path further down registers the same names. Until then the hash has
  // no text in the table and the symbol reads "?". The names must not be registered by other tests
  // either.
  EXPECT_TRUE(Symbol::fromHash(h[0]).getTextFragment() == "?");

  Path fromHashes;
  fromHashes.push_back(Symbol::fromHash(h[0]));
  fromHashes.push_back(Symbol::fromHash(h[1]));
  EXPECT_EQ(s(fromHashes.toText()), "?/?");

  const Path registered("hash_only_a/hash_only_b");
  EXPECT_EQ(bl::hashOnlyPath(registered), h);
  EXPECT_EQ(bl::hashOnlyPath(static_cast<const char*>(nullptr)).getSize(), 0u);
  EXPECT_EQ(bl::hashOnlyPath(segments(20).c_str()).getSize(), 15u);
  // The hashes are computed at compile time and must equal those that splitting the text gives at
  // run time.
  constexpr HashPath fixed{bl::hash("osc"), bl::hash("pitch")};
  EXPECT_EQ(fixed, bl::hashOnlyPath("osc/pitch"));
}

TEST(Path, JoiningAndConcatenation)
{
  EXPECT_EQ(s(Path().toText()), "");
  EXPECT_EQ(s(Path("osc").toText()), "osc");
  EXPECT_EQ(s(Path("osc/pitch/lfo/rate").toText(U'/')), "osc/pitch/lfo/rate");
  EXPECT_EQ(s(Path("a/b").toText(U'.')), "a.b");

  const std::string ten = segments(10);
  const Path first(ten.c_str());
  const Path second("b0/b1/b2/b3/b4/b5/b6/b7");
  const Path joined(first, second);
  // 10 + 8 = 18 elements are cut to 15: the first path is kept whole, b0 to b4 fill indices 10 to
  // 14, and b5 to b7 are dropped.
  ASSERT_EQ(joined.getSize(), 15u);
  EXPECT_EQ(joined[9], Symbol("seg9"));
  EXPECT_EQ(joined[10], Symbol("b0"));
  EXPECT_EQ(joined[14], Symbol("b4"));

  std::ostringstream out;
  out << Path("x/y");
  EXPECT_EQ(out.str(), "x/y");
}

TEST(Path, PartsAndOrder)
{
  const Path p("osc/pitch/lfo/rate");
  EXPECT_EQ(bl::head(p), Path("osc"));
  EXPECT_EQ(bl::tail(p), Path("pitch/lfo/rate"));
  EXPECT_EQ(bl::last(p), Symbol("rate"));
  EXPECT_EQ(bl::butLast(p), Path("osc/pitch/lfo"));
  // Taking a part of an empty path gives an empty path, so the size does not wrap below zero.
  EXPECT_EQ(bl::tail(Path()).getSize(), 0u);
  EXPECT_EQ(bl::butLast(Path()).getSize(), 0u);

  // A path sorts before a longer one that it begins, and the order is strict: a path is not less
  // than itself.
  EXPECT_TRUE(Path("a") < Path("a/b"));
  EXPECT_FALSE(Path("a/b") < Path("a"));
  EXPECT_FALSE(Path("a") < Path("a"));
  EXPECT_NE(Path("a/b"), Path("a"));
}

TEST(TextPath, SplittingAndJoining)
{
  const TextPath p("Bass/fat bass.blpreset");
  ASSERT_EQ(p.getSize(), 2u);
  EXPECT_EQ(s(p[1]), "fat bass.blpreset");
  EXPECT_EQ(s(p.toText(U'/')), "Bass/fat bass.blpreset");
  EXPECT_EQ(TextPath(TextFragment("//a//b/")), TextPath("a/b"));
  EXPECT_EQ(TextPath().getSize(), 0u);
  EXPECT_EQ(s(TextPath().toText(U'/')), "");

  // With ':' as the separator a slash is ordinary text, and the two bytes of the accented letter
  // stay together in one segment.
  const TextPath colons = bl::runtimeTextPath("a/b:c\xC3\xA9:d", U':');
  ASSERT_EQ(colons.getSize(), 3u);
  EXPECT_EQ(s(colons[0]), "a/b");
  EXPECT_EQ(s(colons[1]), "c\xC3\xA9");
  // The separator is a code point that takes three bytes in UTF-8. Splitting has to step over all
  // three, or the last segment would start with leftover bytes instead of being "z".
  const TextPath multibyte = bl::runtimeTextPath("x\xE2\x82\xACy\xE2\x82\xACz", 0x20AC);
  ASSERT_EQ(multibyte.getSize(), 3u);
  EXPECT_EQ(s(multibyte[2]), "z");

  EXPECT_EQ(bl::runtimeTextPath(Symbol("dir/file.scl")), TextPath("dir/file.scl"));
  EXPECT_EQ(bl::runtimeTextPath(static_cast<const char*>(nullptr)).getSize(), 0u);
  // The parts are joined by element, so "b/c" adds two and the result has four.
  const TextPath three(TextPath("a"), TextPath("b/c"), TextPath("d"));
  EXPECT_EQ(s(three.toText(U'/')), "a/b/c/d");
}

TEST(TextPath, BeginsWithAndEquality)
{
  const TextPath p("a/b/c");
  // An empty path is a prefix of any path. In the other direction, a prefix longer than the path
  // has to fail without reading past its end.
  EXPECT_TRUE(p.beginsWith(TextPath()));
  EXPECT_TRUE(p.beginsWith(TextPath("a/b")));
  EXPECT_FALSE(p.beginsWith(TextPath("a/c")));
  EXPECT_FALSE(TextPath("a").beginsWith(TextPath("a/b")));
  EXPECT_NE(TextPath("a/b"), TextPath("a"));
  EXPECT_EQ(TextPath("a/b"), TextPath("a/b"));
}
