/*
 * Pins down how a text fragment stores its bytes and turns them into code points and back. The
 * length in bytes, not a terminator, bounds the text, so NULs and malformed UTF-8 can be held as
 * they are. Decoding marks a bad byte with a value that validation rejects, and encoding swaps
 * such values for a replacement character.
 */
#include "BLText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using bl::TextFragment;

namespace
{
// Takes the stored length, so bytes after an embedded NUL take part in the comparison.
std::string bytesOf(const TextFragment& t)
{
  return std::string(t.getText(), t.lengthInBytes());
}
}  // namespace

TEST(TextFragment, SmallTextsStayLocalAndLongOnesMoveToTheHeap)
{
  // Fifteen bytes and the terminator make sixteen, which still fit inside the object; one byte
  // more goes to the heap.
  const TextFragment fifteen("abcdefghijklmno");
  const TextFragment sixteen("abcdefghijklmnop");
  EXPECT_EQ(fifteen.lengthInBytes(), 15u);
  EXPECT_EQ(sixteen.lengthInBytes(), 16u);
  // The local buffer is part of the object itself.
  auto inside = [](const TextFragment& t) {
    auto* p = reinterpret_cast<const char*>(&t);
    return t.getText() >= p && t.getText() < p + sizeof(TextFragment);
  };
  EXPECT_TRUE(inside(fifteen));
  EXPECT_FALSE(inside(sixteen));
  EXPECT_EQ(fifteen.getText()[15], '\0');
  EXPECT_EQ(sixteen.getText()[16], '\0');
}

TEST(TextFragment, NullAndEmptyTexts)
{
  const TextFragment fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.lengthInBytes(), 0u);
  EXPECT_EQ(fromNull.lengthInCodePoints(), 0u);
  EXPECT_STREQ(fromNull.getText(), "");
  EXPECT_TRUE(fromNull == "");
  EXPECT_TRUE(fromNull == nullptr);
}

TEST(TextFragment, CodePointConstructorEncodesOrReplaces)
{
  struct Case
  {
    char32_t codePoint;
    std::string bytes;
  };
  // The size of the code point decides between one and four bytes. The surrogate 0xD800 and
  // 0x110000, one past the last code point, both become U+2639 (E2 98 B9). Zero gives one NUL
  // byte, not an empty text.
  const Case cases[] = {
      {U'A', "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xE2\x98\xB9"},
      {0x110000, "\xE2\x98\xB9"},
      {0, std::string(1, '\0')},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(bytesOf(TextFragment(c.codePoint)), c.bytes) << std::hex << static_cast<std::uint32_t>(c.codePoint);
  }
}

TEST(TextFragment, DecodingIsLenientAndNeverPassesTheEnd)
{
  struct Case
  {
    std::string bytes;
    std::vector<char32_t> codePoints;
  };
  // A byte that cannot be decoded comes out sign-extended: 0x80 becomes 0xFFFFFF80, far above
  // 0x10FFFF, so it can't be mistaken for a character.
  const Case cases[] = {
      {"\xC3\xA9", {0xE9}},
      {"\x80", {0xFFFFFF80}},
      {"a\xFF", {U'a', 0xFFFFFFFF}},
      // Cut short by the end: one invalid code point for the whole remainder.
      {"a\xC3", {U'a', 0xFFFFFFC3}},
      {"\xE2\x82", {0xFFFFFFE2}},
      {"\xF0\x9F\x98", {0xFFFFFFF0}},
      // Following bytes are not examined; surrogates decode to their values.
      {"\xED\xA0\x80", {0xD800}},
  };
  for (const auto& c : cases)
  {
    const TextFragment t(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(bl::textToCodePoints(t), c.codePoints) << c.bytes;
    EXPECT_EQ(t.lengthInCodePoints(), c.codePoints.size()) << c.bytes;
  }
}

TEST(TextFragment, CodePointsToTextReplacesInvalidValues)
{
  // Here the replacement is U+FFFD, not the U+2639 of the code point constructor.
  EXPECT_EQ(bytesOf(bl::codePointsToText({0x41, 0xD800})), "A\xEF\xBF\xBD");
  EXPECT_EQ(bytesOf(bl::codePointsToText({})), "");
}

TEST(TextFragment, SanitizeRepairsEveryBrokenSequence)
{
  const std::string r = "\xEF\xBF\xBD";
  // Each bad byte gets its own U+FFFD: F4 90 80 80 would decode to 0x110000, so it yields four.
  // After C3 the x is kept, as it isn't a continuation byte. The overlong C0 80 passes unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"ab\xC3", "ab" + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF8", r},
      {"\xC0\x80", "\xC0\x80"},
      {"\xC3x", r + "x"},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases)
  {
    EXPECT_EQ(bytesOf(bl::sanitizeUTF8(TextFragment(in.data(), in.size()))), out);
  }
}

TEST(TextFragment, CopiesAreDeepAndMovesEmptyTheSource)
{
  // One text fits the local buffer and the other needs the heap, so both kinds of storage are
  // copied and moved.
  for (const char* text : {"short", "a text that is much longer than fifteen bytes"})
  {
    TextFragment a(text);
    TextFragment copy(a);
    EXPECT_NE(copy.getText(), a.getText());
    EXPECT_TRUE(copy == a);

    TextFragment moved(std::move(a));
    EXPECT_TRUE(moved == text);
    EXPECT_EQ(a.lengthInBytes(), 0u);  // NOLINT(bugprone-use-after-move)
    a = TextFragment("reused");
    EXPECT_TRUE(a == "reused");

    TextFragment assigned("x");
    assigned = moved;
    EXPECT_TRUE(assigned == text);
    assigned = std::move(moved);
    EXPECT_TRUE(assigned == text);

    // Self-assignment must keep the text; releasing the old storage before copying from it would
    // lose it.
    const TextFragment& self = assigned;
    assigned = self;
    EXPECT_TRUE(assigned == text);
  }
}

TEST(TextFragment, ConcatenationJoinsUpToEightParts)
{
  const TextFragment ten("0123456789");
  const TextFragment twenty(ten, ten);
  EXPECT_EQ(twenty.lengthInBytes(), 20u);
  EXPECT_EQ(bytesOf(twenty), "01234567890123456789");
  EXPECT_EQ(TextFragment(TextFragment(), TextFragment()).lengthInBytes(), 0u);
  EXPECT_TRUE(TextFragment("a", "/", "b", "/", "c", "/", "d", "!") == "a/b/c/d!");
}

TEST(TextFragment, EqualityIsBytewise)
{
  const TextFragment withNul("a\0b", 3);
  EXPECT_EQ(withNul.lengthInBytes(), 3u);
  EXPECT_FALSE(withNul == "a");
  EXPECT_TRUE(TextFragment("abc") == "abc");
  EXPECT_FALSE(TextFragment("abc") == "abcd");
  EXPECT_TRUE(TextFragment("abc") != TextFragment("abd"));
  EXPECT_FALSE(TextFragment("abc") != TextFragment("abc"));
}

TEST(TextFragment, ByteVectorsRoundTrip)
{
  const std::vector<std::uint8_t> bytes = {0x61, 0x00, 0xFF};
  const TextFragment t = bl::byteVectorToText(bytes);
  EXPECT_EQ(t.lengthInBytes(), 3u);
  EXPECT_EQ(bl::textToByteVector(t), bytes);
  EXPECT_EQ(bl::byteVectorToText({}).lengthInBytes(), 0u);
}

TEST(TextFragment, ValidateCodePoint)
{
  EXPECT_TRUE(bl::validateCodePoint(0));
  EXPECT_TRUE(bl::validateCodePoint(0xD7FF));
  EXPECT_FALSE(bl::validateCodePoint(0xD800));
  EXPECT_FALSE(bl::validateCodePoint(0xDFFF));
  EXPECT_TRUE(bl::validateCodePoint(0xE000));
  EXPECT_TRUE(bl::validateCodePoint(0x10FFFF));
  EXPECT_FALSE(bl::validateCodePoint(0x110000));
  // The mark that the decoder gives for a stray 0x80 must count as invalid.
  EXPECT_FALSE(bl::validateCodePoint(0xFFFFFF80));
}
