/*
 * Exercises the text helpers: searching, cutting and rebuilding text by code points, ordering
 * names, and turning numbers and bytes into text and back. Inputs with malformed UTF-8 recur
 * because the helpers react to them in different ways: some stop, some return an empty text, some
 * write a replacement character. Failures show in the returned value, such as -1, zero, an empty
 * text or the word overflow, so the tests compare results instead of catching exceptions.
 */
#include "BLTextUtils.h"

#include <gtest/gtest.h>

#include "TestEnvironment.h"
#include "TestFiles.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using bl::Symbol;
using bl::TextFragment;
namespace tu = bl::textUtils;

namespace
{
std::string s(const TextFragment& t)
{
  return std::string(t.getText(), t.lengthInBytes());
}

std::vector<std::string> strings(const std::vector<TextFragment>& v)
{
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(s(t));
  return out;
}

TextFragment bytes(const std::string& b)
{
  return TextFragment(b.data(), b.size());
}
}  // namespace

TEST(TextUtils, CharacterClasses)
{
  EXPECT_TRUE(tu::isDigit(U'0'));
  EXPECT_FALSE(tu::isDigit(0x0660));
  EXPECT_TRUE(tu::isASCII(0x7E));
  EXPECT_FALSE(tu::isASCII(0x7F));
  EXPECT_TRUE(tu::isLatin(0xFF));
  EXPECT_FALSE(tu::isLatin(0x100));
  // The no-break space and the ideographic space count as whitespace; the zero width space
  // doesn't.
  EXPECT_TRUE(tu::isWhitespace(0xA0));
  EXPECT_TRUE(tu::isWhitespace(0x3000));
  EXPECT_FALSE(tu::isWhitespace(0x200B));
  EXPECT_TRUE(tu::isCJK(0x97F3));
  EXPECT_FALSE(tu::isCJK(0x3A9));
}

TEST(TextUtils, FindStopsAtInvalidCodePoints)
{
  EXPECT_EQ(tu::findLast(TextFragment("a.b.c"), U'.'), 3);
  EXPECT_EQ(tu::findFirst(TextFragment("a.b.c"), U'.'), 1);
  EXPECT_EQ(tu::findFirst(TextFragment(""), U'x'), -1);
  // The search ends at the invalid byte, so the x behind it isn't found. In the next check
  // findLast stops there too and reports the x at 0, not the one at 2.
  EXPECT_EQ(tu::findFirst(bytes("a\x80x"), U'x'), -1);
  EXPECT_EQ(tu::findLast(bytes("x\x80x"), U'x'), 0);
  EXPECT_EQ(tu::findFirst(TextFragment("ab1"), tu::isDigit), 2);
  EXPECT_EQ(tu::findLast(TextFragment("1b1c"), tu::isDigit), 2);
}

TEST(TextUtils, SubTextCountsCodePointsAndClips)
{
  const TextFragment hello("h\xC3\xA9llo");
  // The range is half open and counts code points: 1 to 3 takes the accented letter and one l,
  // three bytes in all.
  EXPECT_EQ(s(tu::subText(hello, 1, 3)), "\xC3\xA9l");
  EXPECT_EQ(s(tu::subText(hello, 3, 3)), "");
  EXPECT_EQ(s(tu::subText(hello, 2, 99)), "llo");
  EXPECT_EQ(s(tu::subText(hello, 99, 100)), "");
  // A sequence cut short at the end is invalid, so nothing is re-encoded
  // into more bytes than the source had.
  EXPECT_EQ(s(tu::subText(bytes("ab\xC3"), 0, 3)), "");
  EXPECT_EQ(s(tu::subText(bytes("ab\xC3"), 0, 2)), "ab");
}

TEST(TextUtils, MapReduceReplace)
{
  EXPECT_EQ(s(tu::map(TextFragment("abc"), [](char32_t c) { return c - 32; })), "ABC");
  // An invalid code point has three outcomes in this test: map writes U+FFFD, reduce returns an
  // empty text and drops even the 1 it had accepted, and replace writes U+2639.
  EXPECT_EQ(s(tu::map(bytes("a\x80"), [](char32_t c) { return c; })), "a\xEF\xBF\xBD");
  EXPECT_EQ(s(tu::reduce(TextFragment("a1b2"), tu::isDigit)), "12");
  EXPECT_EQ(s(tu::reduce(bytes("a1\x80"), tu::isDigit)), "");
  EXPECT_EQ(s(tu::replace(TextFragment("a/b/c"), U'/', U'.')), "a.b.c");
  EXPECT_EQ(s(tu::replace(bytes("a\x80"), U'a', U'b')), "b\xE2\x98\xB9");
  // The expected literal is split because the hex escape would take the b as one more digit.
  EXPECT_EQ(s(tu::replace(TextFragment("ab"), U'a', 0xD800)),
            "\xE2\x98\xB9"
            "b");
}

TEST(TextUtils, SplitAndJoin)
{
  using V = std::vector<std::string>;
  // Empty pieces are dropped, so leading, trailing and doubled delimiters leave no trace, and
  // joining the pieces needn't give the first text back.
  EXPECT_EQ(strings(tu::split(TextFragment("/a//b/"), U'/')), (V{"a", "b"}));
  EXPECT_EQ(strings(tu::split(TextFragment("//"), U'/')), V{});
  // One invalid byte discards everything, even the a in front of it.
  EXPECT_EQ(strings(tu::split(bytes("a/\x80/b"), U'/')), V{});
  EXPECT_EQ(strings(tu::split(TextFragment("\xC3\xA9:x"), U':')), (V{"\xC3\xA9", "x"}));
  EXPECT_EQ(s(tu::join({TextFragment("x"), TextFragment("y"), TextFragment("z")}, U'/')), "x/y/z");
  EXPECT_EQ(s(tu::join({}, U'/')), "");
  EXPECT_EQ(s(tu::join({TextFragment("x"), TextFragment("y")})), "xy");
}

TEST(TextUtils, StripWhitespace)
{
  EXPECT_EQ(s(tu::stripWhitespaceAtEnds(TextFragment(" \ta b\n"))), "a b");
  EXPECT_EQ(s(tu::stripWhitespaceAtEnds(TextFragment("   "))), "");
  EXPECT_EQ(s(tu::stripAllWhitespace(TextFragment(" a b\t c "))), "abc");
}

TEST(TextUtils, FinalNumbers)
{
  EXPECT_EQ(s(tu::addFinalNumber(TextFragment("step"), 12)), "step12");
  EXPECT_EQ(s(tu::addFinalNumber(TextFragment("step"), 0)), "step0");
  // A negative number gets the same word that naturalNumberToText returns for a number that is too
  // large.
  EXPECT_EQ(s(tu::addFinalNumber(TextFragment("osc"), -1)), "oscoverflow");
  EXPECT_EQ(s(tu::stripFinalNumber(TextFragment("step12"))), "step");
  EXPECT_EQ(s(tu::stripFinalNumber(TextFragment("12"))), "");
  EXPECT_EQ(s(tu::stripFinalNumber(TextFragment("a1b"))), "a1b");
  EXPECT_EQ(tu::getFinalNumber(TextFragment("step12")), 12);
  // The first run of digits is read, not the one at the end, so the result is 2, whereas
  // stripFinalNumber works on the tail.
  EXPECT_EQ(tu::getFinalNumber(TextFragment("lfo2_rate3")), 2);
  EXPECT_EQ(tu::getFinalNumber(TextFragment("rate")), 0);
  // Fourteen nines don't fit an int and are clamped to its maximum.
  EXPECT_EQ(tu::getFinalNumber(TextFragment("x99999999999999")), std::numeric_limits<int>::max());

  EXPECT_EQ(tu::addFinalNumber(Symbol("voice"), 3), Symbol("voice3"));
  EXPECT_EQ(tu::stripFinalNumber(Symbol("voice3")), Symbol("voice"));
  EXPECT_EQ(tu::stripFinalNumber(Symbol("voice")), Symbol("voice"));
  EXPECT_EQ(tu::getFinalNumber(Symbol("voice3")), 3);
  EXPECT_EQ(tu::stripFinalCharacter(Symbol("abc")), Symbol("ab"));
  EXPECT_EQ(tu::stripFinalCharacter(Symbol("")), Symbol(""));
}

TEST(TextUtils, FileNameParts)
{
  EXPECT_EQ(s(tu::stripExtension(TextFragment(".scl"))), "");
  EXPECT_EQ(s(tu::stripExtension(TextFragment("a.b.scl"))), "a.b");
  EXPECT_EQ(s(tu::stripExtension(TextFragment("name"))), "name");
  EXPECT_EQ(s(tu::getExtension(TextFragment("a.b.scl"))), "scl");
  EXPECT_EQ(s(tu::getExtension(TextFragment("name"))), "");
  EXPECT_EQ(s(tu::getShortFileName(TextFragment("x/y/z.scl"))), "z.scl");
  EXPECT_EQ(s(tu::getPath(TextFragment("x/y/z.scl"))), "x/y");
  // Without a slash the whole name comes back, unlike getExtension, which returns an empty text
  // when there is no dot.
  EXPECT_EQ(s(tu::getPath(TextFragment("z.scl"))), "z.scl");
}

TEST(TextUtils, BestScript)
{
  EXPECT_EQ(tu::bestScriptForTextFragment(TextFragment("Gr\xC3\xBC\xC3\x9F"
                                                       "e")),
            Symbol("latin"));
  // The CJK character outweighs the Latin letter beside it, whereas Greek or an invalid byte makes
  // the answer unknown.
  EXPECT_EQ(tu::bestScriptForTextFragment(TextFragment("a\xE9\x9F\xB3")), Symbol("cjk"));
  EXPECT_EQ(tu::bestScriptForTextFragment(TextFragment("\xCE\xA9 x")), Symbol("unknown"));
  EXPECT_EQ(tu::bestScriptForTextFragment(bytes("a\x80")), Symbol("unknown"));
  EXPECT_EQ(tu::bestScriptForTextFragment(TextFragment("")), Symbol("latin"));
}

TEST(TextUtils, ComposeAccentsAndBaseLetters)
{
  EXPECT_EQ(s(tu::composeAccents(TextFragment("e\xCC\x81"))), "\xC3\xA9");
  EXPECT_EQ(s(tu::composeAccents(TextFragment("Y\xCC\x80"))), "Y\xCC\x80");
  EXPECT_EQ(s(tu::composeAccents(TextFragment("n\xCC\x83o"))), "\xC3\xB1o");
  EXPECT_EQ(s(tu::composeAccents(TextFragment("z\xCC\x8C"))), "\xC5\xBE");
  // No combining accent: a byte-identical copy, stray bytes and all.
  EXPECT_EQ(s(tu::composeAccents(bytes("ab\x80\xFF"))), "ab\x80\xFF");

  EXPECT_EQ(tu::baseLetter(0xC0), U'A');
  EXPECT_EQ(tu::baseLetter(0x17E), U'z');
  EXPECT_EQ(tu::baseLetter(0x130), U'I');
  // Ligatures, stroked letters and sharp s aren't a letter plus an accent, so they map to
  // themselves.
  for (char32_t kept :
       {char32_t(0xC6), char32_t(0xD8), char32_t(0xDF), char32_t(0x110), char32_t(0x141), char32_t(0x41)})
    EXPECT_EQ(tu::baseLetter(kept), kept);
  int mapped = 0;
  for (char32_t c = 0xC0; c <= 0x17F; ++c) mapped += tu::baseLetter(c) != c;
  // The range holds 192 code points, of which 161 change and 31 stay. The count reveals an entry
  // added to or lost from the mapping.
  EXPECT_EQ(mapped, 161);
}

TEST(TextUtils, CollationOrdersFileLists)
{
  struct Case
  {
    const char* before;
    const char* after;
  };
  // Case decides at the letter where it occurs, so apricot goes before Apple although its third
  // letter sorts later. An accent only breaks a tie: cafe, then its accented form, then cafes.
  // Digits are compared one by one, which puts item10 before item2.
  const Case cases[] = {
      {"a", "b"},
      {"B", "c"},
      {"a", "A"},
      {"e", "\xC3\xA9"},
      {"item10", "item2"},
      {"cafe", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "cafes"},
      {"apple", "Apple"},
      {"apricot", "Apple"},
      {"", "a"},
      {"\xC3\x9F", "a"},  // signed bytes put U+0080..U+00FF before ASCII
      {"\xC3\x86", "a"},
      {"\xC3\x89", "f"},  // accented letters sort by their base letter
  };
  for (const auto& c : cases)
  {
    EXPECT_TRUE(tu::collate(TextFragment(c.before), TextFragment(c.after))) << c.before << " < " << c.after;
    EXPECT_FALSE(tu::collate(TextFragment(c.after), TextFragment(c.before))) << c.after << " !< " << c.before;
  }
  EXPECT_FALSE(tu::collate(TextFragment(""), TextFragment("")));
  // An invalid text compares as false in both directions, so neither text goes before the other.
  EXPECT_FALSE(tu::collate(bytes("\x80"), TextFragment("a")));
  EXPECT_FALSE(tu::collate(TextFragment("a"), bytes("\x80")));
}

TEST(TextUtils, NaturalOrder)
{
  EXPECT_TRUE(bl::naturalLess("item2", "item10"));
  EXPECT_FALSE(bl::naturalLess("item10", "item2"));
  EXPECT_TRUE(bl::naturalLess("B", "a"));
  EXPECT_TRUE(bl::naturalLess("a", "ab"));
  // Digit runs compare by value, so neither of x01 and x1 is less; a set ordered by naturalLess
  // would keep only one of them.
  EXPECT_FALSE(bl::naturalLess("x01", "x1"));
  EXPECT_FALSE(bl::naturalLess("x1", "x01"));
  EXPECT_TRUE(bl::naturalLess("osc/a9", "osc/a10b"));
  // Bytes compare as unsigned here, unlike in collate.
  EXPECT_TRUE(bl::naturalLess("a\x7F", "a\x80"));
}

TEST(TextUtils, GeneratedNames)
{
  tu::NameMaker maker;
  std::vector<std::string> names;
  // Names count in base 26 with A as zero: index 26 is 1*26+0, so BA follows Z, and index 676 is
  // BAA. The maker keeps its count between calls.
  for (int i = 0; i < 677; ++i) names.push_back(s(maker.nextName()));
  EXPECT_EQ(names[0], "A");
  EXPECT_EQ(names[25], "Z");
  EXPECT_EQ(names[26], "BA");
  EXPECT_EQ(names[675], "ZZ");
  EXPECT_EQ(names[676], "BAA");

  const auto symbols = tu::makeVectorOfNonsenseSymbols(3);
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[0], Symbol("nktomytxn"));
  EXPECT_EQ(symbols[1], Symbol("ocsuelhnh"));
  EXPECT_EQ(symbols[2], Symbol("luelpiv"));
  // Each call starts the sequence afresh, so equal counts give equal symbols.
  EXPECT_EQ(tu::makeVectorOfNonsenseSymbols(3), symbols);
  EXPECT_TRUE(tu::makeVectorOfNonsenseSymbols(0).empty());
  EXPECT_TRUE(tu::makeVectorOfNonsenseSymbols(-2).empty());
}

TEST(TextUtils, Hex)
{
  EXPECT_EQ(tu::toHex(255, 4), "00ff");
  EXPECT_EQ(tu::toHex(0, 0), "0");
  // A negative value is written as zero. The width is only a minimum, so the eight digits in the
  // next check aren't cut to two.
  EXPECT_EQ(tu::toHex(-1, 2), "00");
  EXPECT_EQ(tu::toHex(0x1234abcd, 2), "1234abcd");

  const std::uint8_t data[] = {'a', 'b', 'c', '\n'};
  testing::internal::CaptureStdout();
  tu::hexDump(data, sizeof data);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "00000000  61 62 63 0a" + std::string(39, ' ') + "|abc.|\n");
}

TEST(NumbersAsText, FormatNumberModes)
{
  struct Case
  {
    float value;
    int digits;
    int precision;
    bool sign;
    const char* mode;
    std::string text;
  };
  // Decimals give way as the whole part grows: 0.500, 12.50 and 440.0 all have four digits. The
  // text is cut at fifteen characters, as 1e30 shows. A ratio is matched with some tolerance,
  // 0.6667 giving 2/3, and 0.3 falls back to plain decimals. For 440, pitch2 names an octave one
  // lower than pitch1, and it doesn't go under 0, so 55 and 27.5 are both A0. Zero and negative
  // values get no note name, and an unknown mode gives an empty text.
  const Case cases[] = {
      {0.5f, 2, 3, false, "default", "0.500"},
      {12.5f, 2, 3, false, "default", "12.50"},
      {440.0f, 2, 3, false, "default", "440.0"},
      {12345.0f, 2, 3, false, "default", "12345"},
      {3.0f, 2, 0, false, "default", "3 "},
      {-0.25f, 2, 3, false, "default", "-0.250"},
      {1e30f, 2, 3, false, "default", "100000001504746"},
      {-3.0f, 4, 1, true, "db", "-3.0dB"},
      {3.0f, 4, 1, true, "db", "+3.0dB"},
      {1.0f, 2, 3, false, "ratio", "1/1"},
      {0.6667f, 2, 3, false, "ratio", "2/3"},
      {1.25f, 2, 3, false, "ratio", "5/4"},
      {2.0f, 2, 3, false, "ratio", "2/1"},
      {0.3f, 2, 3, false, "ratio", "0.300"},
      {440.0f, 2, 3, false, "pitch1", "440.0\nA4"},
      {55.0f, 2, 3, false, "pitch1", "55.00\nA1"},
      {20.0f, 2, 3, false, "pitch1", "20.00"},
      {440.0f, 2, 3, false, "pitch2", "440.0\nA3"},
      {261.63f, 2, 3, false, "pitch2", "261.6\nC3"},
      {55.0f, 2, 3, false, "pitch2", "55.00\nA0"},
      {27.5f, 2, 3, false, "pitch2", "27.50\nA0"},
      // Just below A0: the note index wraps to G#, never negative.
      {25.947f, 2, 3, false, "pitch2", "25.95\nG#0"},
      {0.0f, 2, 3, false, "pitch2", "0.000"},
      {-5.0f, 2, 3, false, "pitch1", "-5.000"},
      {3.0f, 2, 3, true, "pitch1", "3.000"},
      {0.5f, 2, 3, false, "other", ""},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(s(tu::formatNumber(c.value, c.digits, c.precision, c.sign, Symbol(c.mode))), c.text)
        << c.value << " " << c.mode;
  }
  EXPECT_EQ(s(tu::formatNumber(std::numeric_limits<float>::infinity(), 2, 3, false, Symbol("pitch2"))), "inf ");
  EXPECT_EQ(s(tu::formatNumber(std::numeric_limits<float>::quiet_NaN(), 2, 3, false, Symbol("default"))), "nan ");
}

TEST(NumbersAsText, FormatNumberIgnoresTheProcessLocale)
{
  const testsupport::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
  char probe[16];
  // Proves that the comma locale is in force; otherwise the check below could pass without testing
  // anything.
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");
  EXPECT_EQ(s(tu::formatNumber(0.5f, 2, 3, false, Symbol("default"))), "0.500");
}

TEST(NumbersAsText, NaturalNumbers)
{
  EXPECT_EQ(s(tu::naturalNumberToText(0)), "0");
  EXPECT_EQ(s(tu::naturalNumberToText(999999999999999ULL)), "999999999999999");
  // Fifteen digits are the limit both ways: writing sixteen gives the word overflow, and reading
  // sixteen gives the largest size_t.
  EXPECT_EQ(s(tu::naturalNumberToText(1000000000000000ULL)), "overflow");
  EXPECT_EQ(tu::textToNaturalNumber(TextFragment("42abc")), 42u);
  EXPECT_EQ(tu::textToNaturalNumber(TextFragment("abc")), 0u);
  EXPECT_EQ(tu::textToNaturalNumber(TextFragment("")), 0u);
  EXPECT_EQ(tu::textToNaturalNumber(TextFragment("1234567890123456")), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(tu::digitsToNaturalNumber(nullptr, 3), 0u);
  const char32_t digits[] = {U'7', U'3'};
  EXPECT_EQ(tu::digitsToNaturalNumber(digits, 2), 73u);
}

TEST(NumbersAsText, FloatNumberToText)
{
  struct Case
  {
    float value;
    int precision;
    std::string text;
  };
  // Rounding comes after the exponent is chosen: 9.9996e5 has the mantissa 9.9996, which three
  // decimals turn into 10.000, and the exponent stays 05. Zero drops its sign and ignores the
  // precision.
  const Case cases[] = {
      {0.0f, 3, "0."},
      {-0.0f, 3, "0."},
      {1.5f, 2, "1.50"},
      {0.05f, 1, "0.05"},
      {0.5f, 2, "0.50"},
      {123456.0f, 2, "1.23e+05"},
      {9.96f, 1, "10.0"},
      {-9.96f, 1, "-10.0"},
      {9.9996e5f, 3, "10.000e+05"},
      {1e-6f, 2, "1.00e-06"},
      {42.0f, 0, "42"},
      {std::numeric_limits<float>::max(), 2, "inf"},
      {-std::numeric_limits<float>::max(), 2, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(s(tu::floatNumberToText(c.value, c.precision)), c.text) << c.value;
  EXPECT_EQ(s(tu::floatNumberToText(std::numeric_limits<float>::quiet_NaN(), 2)), "nan");
}

TEST(NumbersAsText, TextToFloatNumber)
{
  struct Case
  {
    const char* text;
    float value;
  };
  // A sign after digits starts an exponent even without an e, so 5+3 is 5000. A leading plus or
  // blank isn't accepted and gives 0.
  const Case cases[] = {
      {"3.25", 3.25f}, {"-2.5e3", -2500.0f}, {"1e-3", 0.001f}, {"5+3", 5000.0f},
      {"+5", 0.0f},    {" 5", 0.0f},         {"12abc", 12.0f}, {"", 0.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(tu::textToFloatNumber(c.text), c.value) << c.text;
  EXPECT_EQ(tu::textToFloatNumber("inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(tu::textToFloatNumber("-inf"), -std::numeric_limits<float>::infinity());
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(tu::textToFloatNumber("nan")));
  EXPECT_FLOAT_EQ(tu::textToFloatNumber(TextFragment("0.75")), 0.75f);
}

TEST(NumbersAsText, Base64)
{
  auto v = [](const std::string& b) { return std::vector<std::uint8_t>(b.begin(), b.end()); };
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""}, {"abc", "YWJj"}, {"\xFF", "/w=="}, {"\x01\x02\x03", "AQID"}, {"ab", "YWI="}, {"abcd", "YWJjZA=="},
  };
  for (const auto& [raw, text] : pairs)
  {
    EXPECT_EQ(s(tu::base64Encode(v(raw))), text);
    EXPECT_EQ(tu::base64Decode(TextFragment(text.c_str())), v(raw));
  }
  // The two characters before the blank carry 12 bits: one whole byte, with the other four bits
  // dropped.
  EXPECT_EQ(tu::base64Decode(TextFragment("YW Jj")), v("a"));

  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string encoded = s(tu::base64Encode(all));
  EXPECT_EQ(tu::base64Decode(TextFragment(encoded.c_str())), all);
  // Decoding stops at the first character outside the alphabet.
  const std::string broken = encoded.substr(0, 76) + "\n" + encoded.substr(76);
  // 76 characters are 19 groups of four, and each group gives three bytes, hence 57.
  EXPECT_EQ(tu::base64Decode(TextFragment(broken.c_str())), std::vector<std::uint8_t>(all.begin(), all.begin() + 57));
}
