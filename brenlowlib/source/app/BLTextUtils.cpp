/*
 * Works on UTF-8 text by code point, and converts between text and numbers, hex and base64.
 * Positions are code point indexes, not byte offsets: the find functions return them, or -1, and
 * subText cuts with them, which is how the file name, extension and whitespace helpers are built.
 * Invalid text is treated differently from function to function, so check each before swapping one
 * for another. Float printing builds digits from a table of powers of ten, while formatNumber
 * picks a display layout by symbol hash. Two orderings are provided, collate for accented names
 * and naturalLess for strings with numbers in them.
 */
#include "BLTextUtils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>

#include "BLDSPRandom.h"

namespace bl
{
namespace textUtils
{
namespace
{
constexpr char32_t kDot = U'.';
constexpr char32_t kSlash = U'/';

int codePointCount(const TextFragment& text)
{
  return static_cast<int>(text.lengthInCodePoints());
}
}  // namespace

bool isDigit(char32_t c)
{
  return c >= U'0' && c <= U'9';
}
bool isASCII(char32_t c)
{
  return c < 127;
}
bool isLatin(char32_t c)
{
  return c < 256;
}

bool isWhitespace(char32_t c)
{
  // The no-break spaces U+00A0 and U+202F count as whitespace; the zero width space U+200B does
  // not.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isCJK(char32_t c)
{
  // Kana fall in the second range and Hangul syllables in the third. Ideographs from 0x20000 up
  // are outside, so bestScriptForTextFragment answers "unknown" for them.
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x2FF0 && c <= 0x9FBF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F);
}

int findFirst(const TextFragment& text, std::function<bool(char32_t)> matches)
{
  int position = 0;
  for (auto it = text.begin(); it != text.end(); ++it, ++position)
  {
    const char32_t c = *it;
    // An invalid code point ends the search, but a match before it has already been returned.
    if (!validateCodePoint(c)) return -1;
    if (matches(c)) return position;
  }
  return -1;
}

int findFirst(const TextFragment& text, char32_t c)
{
  return findFirst(text, [c](char32_t x) { return x == c; });
}

int findLast(const TextFragment& text, std::function<bool(char32_t)> matches)
{
  int position = 0;
  int found = -1;
  for (auto it = text.begin(); it != text.end(); ++it, ++position)
  {
    const char32_t c = *it;
    // The iterator runs forward only, so the last match is found by scanning from the start.
    // Invalid text stops the scan and keeps the match found so far.
    if (!validateCodePoint(c)) break;
    if (matches(c)) found = position;
  }
  return found;
}

int findLast(const TextFragment& text, char32_t c)
{
  return findLast(text, [c](char32_t x) { return x == c; });
}

TextFragment subText(const TextFragment& text, std::size_t start, std::size_t end)
{
  // The range is half-open, from start up to but not including end; an end past the text just
  // stops at its last character.
  if (text.lengthInBytes() == 0 || start >= end) return TextFragment();
  // Cut-short sequences decode as invalid and are refused below, so the
  // re-encoded text never needs more bytes than the source.
  std::vector<char> scratch(text.lengthInBytes());
  std::size_t used = 0;
  std::size_t position = 0;
  for (auto it = text.begin(); it != text.end() && position < end; ++it, ++position)
  {
    // Skipped code points are not validated, so bad bytes before start do no harm, while one
    // inside the range makes the whole result empty.
    if (position < start) continue;
    const char32_t c = *it;
    if (!validateCodePoint(c)) return TextFragment();
    const TextFragment encoded(c);
    std::memcpy(scratch.data() + used, encoded.getText(), encoded.lengthInBytes());
    used += encoded.lengthInBytes();
  }
  return TextFragment(scratch.data(), used);
}

TextFragment map(const TextFragment& text, std::function<char32_t(char32_t)> f)
{
  std::vector<char32_t> codePoints;
  // Invalid code points are passed to f as they are; what f returns is replaced by U+FFFD if it is
  // still invalid.
  for (auto it = text.begin(); it != text.end(); ++it) codePoints.push_back(f(*it));
  return codePointsToText(std::move(codePoints));
}

TextFragment reduce(const TextFragment& text, std::function<bool(char32_t)> keep)
{
  std::vector<char32_t> kept;
  for (auto it = text.begin(); it != text.end(); ++it)
  {
    const char32_t c = *it;
    // One invalid code point empties the whole result, unlike map, which carries on.
    if (!validateCodePoint(c)) return TextFragment();
    if (keep(c)) kept.push_back(c);
  }
  return codePointsToText(std::move(kept));
}

TextFragment replace(const TextFragment& text, char32_t from, char32_t to)
{
  std::vector<char> bytes;
  for (auto it = text.begin(); it != text.end(); ++it)
  {
    char32_t c = *it;
    if (c == from) c = to;
    // An invalid code point, whether from the text or given as the replacement, comes out as
    // U+2639 here, since the single code point constructor substitutes it.
    const TextFragment encoded(c);
    bytes.insert(bytes.end(), encoded.getText(), encoded.getText() + encoded.lengthInBytes());
  }
  return TextFragment(bytes.data(), bytes.size());
}

std::vector<TextFragment> split(TextFragment text, char32_t delimiter)
{
  std::vector<TextFragment> parts;
  std::size_t partStart = 0;
  std::size_t partLength = 0;
  std::size_t position = 0;
  for (auto it = text.begin(); it != text.end(); ++it, ++position)
  {
    const char32_t c = *it;
    // Invalid text gives no parts at all, dropping those already cut.
    if (!validateCodePoint(c)) return {};
    if (c == delimiter)
    {
      // Empty parts are dropped: "a//b/" split at "/" gives "a" and "b". Each cut walks the text
      // again from its start, so the cost grows with the number of parts.
      if (partLength) parts.push_back(subText(text, partStart, partStart + partLength));
      partStart = position + 1;
      partLength = 0;
    }
    else
    {
      ++partLength;
    }
  }
  if (partLength) parts.push_back(subText(text, partStart, partStart + partLength));
  return parts;
}

TextFragment join(const std::vector<TextFragment>& texts)
{
  std::string bytes;
  for (const auto& t : texts) bytes.append(t.getText(), t.lengthInBytes());
  return TextFragment(bytes.data(), bytes.size());
}

TextFragment join(const std::vector<TextFragment>& texts, char32_t delimiter)
{
  const TextFragment separator(delimiter);
  std::string bytes;
  for (std::size_t i = 0; i < texts.size(); ++i)
  {
    // The separator goes between neighbours only, and empty texts keep theirs: "a", "" and "b"
    // joined with "," give "a,,b", which split would not turn back into three parts.
    if (i > 0) bytes.append(separator.getText(), separator.lengthInBytes());
    bytes.append(texts[i].getText(), texts[i].lengthInBytes());
  }
  return TextFragment(bytes.data(), bytes.size());
}

TextFragment stripWhitespaceAtEnds(const TextFragment& text)
{
  const int first = findFirst(text, [](char32_t c) { return !isWhitespace(c); });
  // Reached for empty or all-blank text, and when invalid bytes come before the first visible
  // character.
  if (first < 0) return TextFragment();
  // A first match exists, so this search finds one too, at the same place or later. It stops at an
  // invalid code point, and the text from there on is left out.
  const int last = findLast(text, [](char32_t c) { return !isWhitespace(c); });
  return subText(text, static_cast<std::size_t>(first), static_cast<std::size_t>(last) + 1);
}

TextFragment stripAllWhitespace(const TextFragment& text)
{
  return reduce(text, [](char32_t c) { return !isWhitespace(c); });
}

TextFragment addFinalNumber(TextFragment text, int number)
{
  // Sign extension makes a negative number huge, so with a 64-bit size_t it passes the limit in
  // naturalNumberToText and "overflow" is appended.
  return TextFragment(text, naturalNumberToText(static_cast<std::uint64_t>(static_cast<std::int64_t>(number))));
}

TextFragment stripFinalNumber(TextFragment text)
{
  // Going back by bytes is enough, because ASCII digits do not occur inside a multi-byte sequence.
  // "osc12" becomes "osc", and text made of digits alone becomes empty.
  std::size_t n = text.lengthInBytes();
  while (n > 0 && text.getText()[n - 1] >= '0' && text.getText()[n - 1] <= '9') --n;
  if (n == text.lengthInBytes()) return text;
  return TextFragment(text.getText(), n);
}

int getFinalNumber(TextFragment text)
{
  std::int64_t value = 0;
  bool inDigits = false;
  // The value comes from the first run of digits, and the scan stops at the character after it:
  // "a12b7" gives 12. Without digits the result is 0.
  for (auto it = text.begin(); it != text.end(); ++it)
  {
    const char32_t c = *it;
    if (isDigit(c))
    {
      inDigits = true;
      // Capping at the largest int on each step also keeps the 64-bit product from overflowing,
      // however long the run is.
      value = std::min<std::int64_t>(value * 10 + (c - U'0'), std::numeric_limits<int>::max());
    }
    else if (inDigits)
    {
      break;
    }
  }
  return static_cast<int>(value);
}

Symbol addFinalNumber(Symbol symbol, int number)
{
  return Symbol(addFinalNumber(symbol.getTextFragment(), number));
}

Symbol stripFinalNumber(Symbol symbol)
{
  const TextFragment& text = symbol.getTextFragment();
  const TextFragment stripped = stripFinalNumber(text);
  // With nothing stripped the same symbol goes back and no text is registered. That also holds for
  // an unregistered hash, whose text "?" has no digits.
  return stripped.lengthInBytes() == text.lengthInBytes() ? symbol : Symbol(stripped);
}

int getFinalNumber(Symbol symbol)
{
  return getFinalNumber(symbol.getTextFragment());
}

Symbol stripFinalCharacter(Symbol symbol)
{
  const TextFragment& text = symbol.getTextFragment();
  const std::size_t n = text.lengthInCodePoints();
  // The test for zero keeps n - 1 from wrapping round on empty text.
  return Symbol(n ? subText(text, 0, n - 1) : TextFragment());
}

TextFragment stripExtension(const TextFragment& text)
{
  const int dot = findLast(text, kDot);
  // The last dot decides: "a.tar.gz" becomes "a.tar". Without a dot the text is returned whole,
  // whereas getExtension returns empty text.
  return dot < 0 ? text : subText(text, 0, static_cast<std::size_t>(dot));
}

TextFragment getExtension(const TextFragment& text)
{
  const int dot = findLast(text, kDot);
  // The dot itself is left out, so "name." has an empty extension.
  return dot < 0 ? TextFragment()
                 : subText(text, static_cast<std::size_t>(dot) + 1, static_cast<std::size_t>(codePointCount(text)));
}

TextFragment getShortFileName(const TextFragment& text)
{
  const int slash = findLast(text, kSlash);
  // "a/b/c.wav" gives "c.wav" here and "a/b" from getPath. Without a slash both return the text
  // unchanged.
  return slash < 0 ? text
                   : subText(text, static_cast<std::size_t>(slash) + 1, static_cast<std::size_t>(codePointCount(text)));
}

TextFragment getPath(const TextFragment& text)
{
  const int slash = findLast(text, kSlash);
  return slash < 0 ? text : subText(text, 0, static_cast<std::size_t>(slash));
}

Symbol bestScriptForTextFragment(const TextFragment& text)
{
  // Code points below 256 decide nothing, so the first one above them settles the answer. Plain
  // letters followed by an ideograph give "cjk", and empty text gives "latin".
  for (auto it = text.begin(); it != text.end(); ++it)
  {
    const char32_t c = *it;
    if (!validateCodePoint(c)) return Symbol("unknown");
    if (isCJK(c)) return Symbol("cjk");
    if (c >= 256) return Symbol("unknown");
  }
  return Symbol("latin");
}

// In each row letters and composed run in parallel: the letter at an index, followed by the
// accent, composes to the character at the same index. In the 0x0300 row "e" is at index 6, which
// holds U+00E8. Both strings must keep the same length and order, and an accent may have one row
// only, because composeAccents stops at the first match.
const AccentRow kAccentRows[13] = {
    {0x0300, "AEIOUaeiou", u"\u00C0\u00C8\u00CC\u00D2\u00D9\u00E0\u00E8\u00EC\u00F2\u00F9"},
    {0x0301, "AEIOUYaeiouyCcLlNnRrSsZz",
     u"\u00C1\u00C9\u00CD\u00D3\u00DA\u00DD\u00E1\u00E9\u00ED\u00F3\u00FA\u00FD\u0106\u0107\u0139\u013A\u0143"
     u"\u0144\u0154\u0155\u015A\u015B\u0179\u017A"},
    {0x0302, "AEIOUaeiouCcGgHhJjSsWwYy",
     u"\u00C2\u00CA\u00CE\u00D4\u00DB\u00E2\u00EA\u00EE\u00F4\u00FB\u0108\u0109\u011C\u011D\u0124\u0125\u0134"
     u"\u0135\u015C\u015D\u0174\u0175\u0176\u0177"},
    {0x0303, "ANOanoIiUu", u"\u00C3\u00D1\u00D5\u00E3\u00F1\u00F5\u0128\u0129\u0168\u0169"},
    {0x0304, "AaEeIiOoUu", u"\u0100\u0101\u0112\u0113\u012A\u012B\u014C\u014D\u016A\u016B"},
    {0x0306, "AaEeGgIiOoUu", u"\u0102\u0103\u0114\u0115\u011E\u011F\u012C\u012D\u014E\u014F\u016C\u016D"},
    {0x0307, "CcEeGgIZz", u"\u010A\u010B\u0116\u0117\u0120\u0121\u0130\u017B\u017C"},
    {0x0308, "AEIOUaeiouyY", u"\u00C4\u00CB\u00CF\u00D6\u00DC\u00E4\u00EB\u00EF\u00F6\u00FC\u00FF\u0178"},
    {0x030A, "AaUu", u"\u00C5\u00E5\u016E\u016F"},
    {0x030B, "OoUu", u"\u0150\u0151\u0170\u0171"},
    {0x030C, "CcDdEeLlNnRrSsTtZz",
     u"\u010C\u010D\u010E\u010F\u011A\u011B\u013D\u013E\u0147\u0148\u0158\u0159\u0160\u0161\u0164\u0165\u017D"
     u"\u017E"},
    {0x0327, "CcGgKkLlNnRrSsTt",
     u"\u00C7\u00E7\u0122\u0123\u0136\u0137\u013B\u013C\u0145\u0146\u0156\u0157\u015E\u015F\u0162\u0163"},
    {0x0328, "AaEeIiUu", u"\u0104\u0105\u0118\u0119\u012E\u012F\u0172\u0173"},
};

// Exactly 32 letters, so five random bits index it without a range check. The letters a, e, n, o,
// s and t appear twice and are drawn twice as often.
const char kLetters[] = "aabcdeefghijklmnnoopqrssttuvwxyz";

TextFragment composeAccents(const TextFragment& text)
{
  const char* bytes = text.getText();
  // The combining accents U+0300 to U+036F have the lead bytes CC and CD in UTF-8, so a byte scan
  // can rule them out before decoding anything.
  const bool hasAccents = std::any_of(bytes, bytes + text.lengthInBytes(), [](char b) {
    const auto u = static_cast<unsigned char>(b);
    return u == 0xCC || u == 0xCD;
  });
  // This path returns the bytes untouched, even invalid ones; the path below turns invalid bytes
  // into U+FFFD.
  if (!hasAccents) return text;

  const std::vector<char32_t> in = textToCodePoints(sanitizeUTF8(text));
  std::vector<char32_t> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
  {
    const char32_t c = in[i];
    char32_t composed = 0;
    // Only an ASCII letter directly before an accent is composed, so a second accent on the same
    // letter stays separate.
    if (c <= 0x7F && i + 1 < in.size())
    {
      for (const AccentRow& row : kAccentRows)
      {
        if (row.accent != in[i + 1]) continue;
        // strchr also finds the terminating NUL, so c must not be 0 or the index would point past
        // the letters.
        if (const char* found = std::strchr(row.letters, static_cast<char>(c)); found && c != 0)
          composed = row.composed[found - row.letters];
        break;
      }
    }
    if (composed)
    {
      out.push_back(composed);
      // Steps over the accent just used: "e" and U+0301 become the single character U+00E9.
      ++i;
    }
    else
    {
      out.push_back(c);
    }
  }
  return codePointsToText(std::move(out));
}

char32_t baseLetter(char32_t c)
{
  // Canonical decomposition bases of U+00C0 to U+017F; "?" marks characters
  // whose decomposition does not start with an ASCII letter.
  static constexpr char kBases[] =
      "AAAAAA?CEEEEIIII?NOOOOO??UUUUY??aaaaaa?ceeeeiiii?nooooo??uuuuy?y"
      "AaAaAaCcCcCcCcDd??EeEeEeEeEeGgGgGgGgHh??IiIiIiIiI???JjKk?LlLlLl?"
      "???NnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTt??UuUuUuUuUuUuWwYyYZzZzZz?";
  // One entry for each code point from U+00C0 to U+017F, 192 in all, plus the terminator. A lost
  // or added character would shift the bases after it.
  static_assert(sizeof(kBases) == 0x180 - 0xC0 + 1);
  if (c < 0xC0 || c > 0x17F) return c;
  const char base = kBases[c - 0xC0];
  // U+00C9 gives "E", while U+00C6, marked "?", is returned as it is.
  return base == '?' ? c : static_cast<char32_t>(base);
}

bool collate(const TextFragment& a, const TextFragment& b)
{
  // Composing first makes a letter with a separate accent compare equal to its single-character
  // form.
  const TextFragment ca = composeAccents(a);
  const TextFragment cb = composeAccents(b);
  auto ia = ca.begin();
  auto ib = cb.begin();
  int tieBreak = 0;
  // Lower-cases ASCII only, so the order does not depend on the host's locale.
  auto lower = [](char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; };
  for (;;)
  {
    // A text that is empty from the start reads as 0, which sorts it before ASCII text.
    const char32_t x = ia != ca.end() ? *ia : 0;
    const char32_t y = ib != cb.end() ? *ib : 0;
    if (!validateCodePoint(x) || !validateCodePoint(y)) return false;
    if (x != y)
    {
      const char32_t bx = baseLetter(x);
      const char32_t by = baseLetter(y);
      // Characters without a base in the Latin-1 range are ordered by code point alone.
      if (bx > 0xFF || by > 0xFF) return x < y;
      // As signed values, bases from 0x80 up are negative and sort before ASCII letters: U+00C6
      // becomes -58.
      const auto lx = static_cast<signed char>(lower(bx));
      const auto ly = static_cast<signed char>(lower(by));
      if (lx != ly) return lx < ly;
      // Same letter in different case: the larger code wins, so "a" sorts before "A". This decides
      // at once, ahead of any later letters.
      if (bx != by) return bx > by;
      // An accent difference is only remembered, and the first one counts. It settles the order if
      // the texts prove equal otherwise, so "e" comes before U+00E9, but later letters outrank it.
      if (tieBreak == 0) tieBreak = x < y ? -1 : 1;
    }
    ++ia;
    ++ib;
    const bool endA = ia == ca.end();
    const bool endB = ib == cb.end();
    // A text that is the start of the other sorts first.
    if (endA && !endB) return true;
    if (endB && !endA) return false;
    if (endA && endB) return tieBreak == -1;
  }
}

TextFragment NameMaker::nextName()
{
  std::int64_t n = counter_++;
  // A 64-bit count needs at most 14 letters in base 26.
  char digits[16];
  int count = 0;
  do
  {
    // "A" is the digit zero, so 25 gives "Z" and 26 gives "BA", not "AA". Digits come out lowest
    // first and are reversed below.
    digits[count++] = static_cast<char>('A' + n % 26);
    n /= 26;
  } while (n > 0);
  for (int i = 0; i < count; ++i) buffer_[i] = digits[count - 1 - i];
  buffer_[count] = 0;
  return TextFragment(buffer_);
}

std::vector<Symbol> makeVectorOfNonsenseSymbols(int n)
{
  std::vector<Symbol> result;
  // The generator state is local and starts at 0 in each call, so nothing carries over from an
  // earlier call.
  std::uint32_t x = 0;
  auto next = [&x] { x = lcgStep(x); };
  for (int i = 0; i < n; ++i)
  {
    next();
    // Lengths run from 3 to 10, within the name buffer. The bits come from the upper half because
    // the low bits of a linear congruential generator repeat quickly.
    const int length = 3 + static_cast<int>((x >> 16) & 7);
    char name[16];
    for (int k = 0; k < length; ++k)
    {
      next();
      name[k] = kLetters[(x >> 16) & 31];
    }
    result.emplace_back(TextFragment(name, static_cast<std::size_t>(length)));
  }
  return result;
}

std::string toHex(int value, int width)
{
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  // A negative value gives no digits, leaving zeros up to the width: -1 at width 2 gives "00".
  // Zero also skips this loop and gets its single digit on the next line.
  for (unsigned v = value > 0 ? static_cast<unsigned>(value) : 0u; v != 0; v >>= 4) digits[count++] = kDigits[v & 15];
  if (value == 0) digits[count++] = '0';
  // The width is a minimum: 10 at width 4 gives "000a", while 0x123 at width 2 stays "123".
  std::string text(static_cast<std::size_t>(std::max(width - count, 0)), '0');
  for (int i = count - 1; i >= 0; --i) text += digits[i];
  return text;
}

void hexDump(const std::uint8_t* data, std::size_t size)
{
  for (std::size_t row = 0; row < size; row += 16)
  {
    std::string line = toHex(static_cast<int>(row), 8) + "  ";
    for (std::size_t i = 0; i < 16; ++i)
    {
      // Missing bytes in the last row become three blanks, so the character column stays aligned.
      line += row + i < size ? toHex(data[row + i], 2) + " " : "   ";
      if (i == 7) line += " ";
    }
    line += " |";
    for (std::size_t i = row; i < std::min(size, row + 16); ++i)
      line += (data[i] >= 32 && data[i] <= 126) ? static_cast<char>(data[i]) : '.';
    line += "|\n";
    std::cout << line << std::flush;
  }
}
}  // namespace textUtils

bool naturalLess(const std::string& a, const std::string& b)
{
  // Tested by hand to stay independent of the locale and well defined for negative char values.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size())
  {
    // Runs of digits compare by value, so "a2" sorts before "a10"; everything else compares byte
    // by byte.
    if (digit(a[i]) && digit(b[j]))
    {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      // Leading zeros are skipped but the last digit is kept, so "000" is compared as "0".
      std::size_t startA = i;
      std::size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::string_view runA(a.data() + startA, endA - startA);
      const std::string_view runB(b.data() + startB, endB - startB);
      // Without leading zeros the longer run is the larger number, and runs of equal length order
      // as text. No conversion to an integer means that no run is too long.
      if (runA.size() != runB.size()) return runA.size() < runB.size();
      if (runA != runB) return runA < runB;
      // Equal values move on even if their zeros differ, so neither of "a01" and "a1" is less than
      // the other.
      i = endA;
      j = endB;
      continue;
    }
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // At least one string is used up here, so this is true just when a ended and b has more.
  return a.size() - i < b.size() - j;
}
}  // namespace bl

namespace bl
{
namespace textUtils
{
// The entry at 38 + k is 10^k, for k from -38 to 37. The number code below relies on that offset.
const float powersOfTen[76] = {1e-38f, 1e-37f, 1e-36f, 1e-35f, 1e-34f, 1e-33f, 1e-32f, 1e-31f, 1e-30f, 1e-29f, 1e-28f,
                               1e-27f, 1e-26f, 1e-25f, 1e-24f, 1e-23f, 1e-22f, 1e-21f, 1e-20f, 1e-19f, 1e-18f, 1e-17f,
                               1e-16f, 1e-15f, 1e-14f, 1e-13f, 1e-12f, 1e-11f, 1e-10f, 1e-9f,  1e-8f,  1e-7f,  1e-6f,
                               1e-5f,  1e-4f,  1e-3f,  1e-2f,  1e-1f,  1e0f,   1e1f,   1e2f,   1e3f,   1e4f,   1e5f,
                               1e6f,   1e7f,   1e8f,   1e9f,   1e10f,  1e11f,  1e12f,  1e13f,  1e14f,  1e15f,  1e16f,
                               1e17f,  1e18f,  1e19f,  1e20f,  1e21f,  1e22f,  1e23f,  1e24f,  1e25f,  1e26f,  1e27f,
                               1e28f,  1e29f,  1e30f,  1e31f,  1e32f,  1e33f,  1e34f,  1e35f,  1e36f,  1e37f};

// The digits for 0 to 63, then the padding sign at index 64.
const char base64table[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

namespace
{
constexpr std::size_t kMaxNaturalDigits = 15;
// The smallest number with 16 digits, so it must change together with kMaxNaturalDigits.
constexpr std::uint64_t kNaturalLimit = 1000000000000000ULL;  // 10^15
constexpr const char* kNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

// x * 10^k in float, in up to two table steps so that no step leaves the
// table's range.
float scaleByPowerOfTen(float x, int k)
{
  // For k = 45, x is first multiplied by 1e37 and then by 1e8.
  while (k > 37)
  {
    x *= powersOfTen[75];
    k -= 37;
  }
  while (k < -38)
  {
    x *= powersOfTen[0];
    k += 38;
  }
  return x * powersOfTen[38 + k];
}

int digitAt(float x, int exponent)
{
  // x should be below 10^(exponent + 1), so that scaling leaves one digit before the point: 473 at
  // exponent 2 becomes 4.73 and gives 4.
  const float scaled = scaleByPowerOfTen(x, -exponent);
  // Subtracting earlier digits in float can leave a remainder slightly below zero or a scaled
  // value of 10, so the result is held to 0 to 9.
  if (!(scaled > 0.0f)) return 0;
  return scaled >= 9.0f ? 9 : static_cast<int>(scaled);
}

// The number printed as printf's "%-<w>.<p>f" (with "+" when the sign is
// shown) would print it, but always with "." as the decimal mark.
std::string formatFixed(float value, int width, int decimals, bool showSign)
{
  char digits[400];
  // to_chars ignores the locale. The buffer is ample: a float has at most 39 integer digits, and
  // formatNumber limits the decimals to 40.
  const auto result =
      std::to_chars(digits, digits + sizeof(digits), static_cast<double>(value), std::chars_format::fixed, decimals);
  std::string text(digits, result.ptr);
  // The sign bit is tested rather than the value, so -0 does not get a plus in front of its minus.
  if (showSign && !std::signbit(value)) text.insert(text.begin(), '+');
  if (static_cast<int>(text.size()) < width) text.append(static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

TextFragment cutToBuffer(const std::string& text)
{
  // The display buffers hold 15 characters and a terminator.
  return TextFragment(text.data(), std::min<std::size_t>(text.size(), 15));
}
}  // namespace

TextFragment formatNumber(float value, int digits, int precision, bool showSign, Symbol mode)
{
  // With decimals, the width has room for at least the point and the precision.
  const int width = precision > 0 ? (digits > precision ? digits : precision + 1) : digits;
  const float magnitude = std::fabs(value);
  // Counts the digits before the point; adding 1 makes exact powers of ten come out right: 100
  // gives log10(101), rounded up to 3, and 0 gives 0.
  const int integerDigits = std::isfinite(magnitude) ? static_cast<int>(std::ceil(std::log10(magnitude + 1.0f))) : 0;
  int decimals = precision;
  // Large values give up decimals to stay within the width. With digits 4 and precision 2, 123.4
  // has 3 integer digits, so one decimal is left. For 12345 the result would be -1, which the
  // clamp raises to 0.
  if (integerDigits + precision > width) decimals = width - integerDigits;
  decimals = std::clamp(decimals, 0, 40);

  const auto number = [&](bool sign) { return formatFixed(value, width, decimals, sign); };

  // The case labels are computed at compile time by the same hash that registerSymbol uses, so
  // they match a Symbol built from the same text.
  switch (mode.getHash())
  {
    case hash("default"): return cutToBuffer(number(showSign));
    case hash("db"): return cutToBuffer(number(showSign) + "dB");
    case hash("ratio"):
      // Counting the numerator up from 1 finds the lowest terms first: 0.5 gives "1/2" before 2/4
      // is tried. Values near no ratio fall through to a plain number.
      for (int n = 1; n <= 8; ++n)
      {
        for (int d = 1; d <= 4; ++d)
        {
          if (std::fabs(static_cast<double>(value) - static_cast<double>(n) / d) < 0.001)
            return cutToBuffer(std::to_string(n) + "/" + std::to_string(d));
        }
      }
      return cutToBuffer(number(showSign));
    case hash("pitch1"):
    {
      // Octaves of A counted from A0 at 27.5 Hz. Values at or below 0, or not
      // finite, have no note and show as plain numbers.
      if (!(value > 0.0f) || !std::isfinite(value)) return cutToBuffer(number(false));
      // The divisor is a little below 27.5 so that an exact A lands just above a whole number and
      // truncation keeps it: 440 gives about 4.0005, hence octave 4.
      const int octave = static_cast<int>(std::trunc(std::log2(value / 27.49f)));
      // The note is shown only if the value lies within 0.01 Hz of it.
      if (std::fabs(value - 27.5f * std::exp2(static_cast<float>(octave))) < 0.01f)
        return cutToBuffer(number(false) + "\nA" + std::to_string(octave));
      return cutToBuffer(number(false));
    }
    case hash("pitch2"):
    {
      if (!(value > 0.0f) || !std::isfinite(value)) return cutToBuffer(number(false));
      const int semitone = static_cast<int>(std::trunc(12.0f * std::log2(value / 27.49f)));
      if (std::fabs(value - 27.5f * std::exp2(static_cast<float>(semitone) / 12.0f)) < 0.01f)
      {
        // The remainder can be negative below 27.5 Hz, so 12 is added to keep the index within the
        // names.
        const int noteIndex = ((semitone % 12) + 12) % 12;
        // Octave numbers change at C, three semitones above A: 261.626 Hz is semitone 39, so index
        // 3 and 36 / 12 give "C3".
        return cutToBuffer(number(false) + "\n" + kNoteNames[noteIndex] + std::to_string((semitone - 3) / 12));
      }
      return cutToBuffer(number(false));
    }
    // An unknown mode gives empty text.
    default: return TextFragment();
  }
}

TextFragment naturalNumberToText(std::size_t number)
{
  if (number >= kNaturalLimit) return TextFragment("overflow");
  char digits[kMaxNaturalDigits + 1];
  // The limit above guarantees at most 15 digits, so the conversion cannot run out of room.
  const auto result = std::to_chars(digits, digits + kMaxNaturalDigits, number);
  return TextFragment(digits, static_cast<std::size_t>(result.ptr - digits));
}

std::size_t digitsToNaturalNumber(const char32_t* digits, std::size_t count)
{
  if (!digits || count == 0) return 0;
  // Too long an input is reported as the largest size_t, judged by its length before any character
  // is read.
  if (count > kMaxNaturalDigits) return std::numeric_limits<std::size_t>::max();
  std::size_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
  {
    const char32_t c = digits[i] & 0xFF;
    // Stops at the first other character: "12ab" gives 12 and "ab" gives 0, the same as a real
    // zero.
    if (c < U'0' || c > U'9') break;
    value = value * 10 + (c - U'0');
  }
  return value;
}

std::size_t textToNaturalNumber(const TextFragment& text)
{
  const std::vector<char32_t> codePoints = textToCodePoints(text);
  return digitsToNaturalNumber(codePoints.data(), codePoints.size());
}

char* writeMantissa(float& remainder, char* out, int& exponent, int pointPosition, int precision)
{
  // Digits run from the current exponent down to pointPosition - precision,
  // at least one; "." follows the digit at pointPosition when more follow.
  const int last = std::min(exponent, pointPosition - precision);
  do
  {
    const int digit = digitAt(remainder, exponent);
    *out++ = static_cast<char>('0' + digit);
    // Both remainder and exponent are changed for the caller, which then reads the next digit from
    // them to decide on rounding.
    remainder -= static_cast<float>(digit) * scaleByPowerOfTen(1.0f, exponent);
    if (exponent == pointPosition && exponent > last) *out++ = '.';
    --exponent;
  } while (exponent >= last);
  return out;
}

char* carryDecimalChars(char* end, char* start)
{
  // Adds one to the last digit: a 9 turns to 0 and carries left, past the point. "1.99" becomes
  // "2.00".
  for (char* p = end - 1; p >= start; --p)
  {
    if (*p == '.') continue;
    if (*p == '9')
    {
      *p = '0';
      continue;
    }
    ++*p;
    return end;
  }
  // Every digit was 9, so a leading 1 is put in and the end moves by one: "9.99" becomes "10.00".
  // The buffer needs a spare byte for this.
  std::memmove(start + 1, start, static_cast<std::size_t>(end - start));
  *start = '1';
  return end + 1;
}

TextFragment floatNumberToText(float x, int precision)
{
  const int p = std::clamp(precision, 0, 10);
  if (std::isnan(x)) return TextFragment("nan");
  char buffer[64];
  char* out = buffer;
  if (x < 0.0f)
  {
    *out++ = '-';
    x = -x;
  }
  // Finite values above 1e38 also print as "inf", since the table cannot scale them. The minus
  // sign is already written.
  if (x > 1e38f)
  {
    std::memcpy(out, "inf", 3);
    return TextFragment(buffer, static_cast<std::size_t>(out + 3 - buffer));
  }
  // Zero and values too small for the table print as "0.", with a minus if negative.
  if (x < 1e-38f)
  {
    std::memcpy(out, "0.", 2);
    return TextFragment(buffer, static_cast<std::size_t>(out + 2 - buffer));
  }

  // Finds the exponent of the leading digit: the entry at 39 + e is 10^(e + 1), so 250 stops at e
  // = 2. The bound on e keeps the index within the table.
  int e = -38;
  while (e < 37 && x >= powersOfTen[39 + e]) ++e;

  char* digitsStart = out;
  int exponent = e;
  // Exponents from -4 to 4 print in plain form, so 12345 stays as it is and 100000 gets an
  // exponent.
  const bool scientific = e >= 5 || e <= -5;
  if (scientific)
  {
    out = writeMantissa(x, out, exponent, e, p);
  }
  else if (e >= 0)
  {
    out = writeMantissa(x, out, exponent, 0, p);
  }
  else
  {
    *out++ = '0';
    *out++ = '.';
    // Fills the places before the first nonzero digit: 0.052 has e = -2 and gets one zero, so
    // precision 2 gives "0.05".
    for (int zeros = -1 - e; zeros > 0; --zeros) *out++ = '0';
    out = writeMantissa(x, out, exponent, 0, p);
  }
  // Rounds by the first digit not written. digitsStart lies before the "0." of small numbers, so
  // 0.996 at precision 2 goes from "0.99" to "1.00".
  if (digitAt(x, exponent) >= 5) out = carryDecimalChars(out, digitsStart);

  if (scientific)
  {
    const int magnitude = e < 0 ? -e : e;
    *out++ = 'e';
    *out++ = e < 0 ? '-' : '+';
    *out++ = static_cast<char>('0' + magnitude / 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
  }
  return TextFragment(buffer, static_cast<std::size_t>(out - buffer));
}

float textToFloatNumber(const char* text)
{
  if (!text) return 0.0f;
  float integerPart = 0.0f;
  float fraction = 0.0f;
  float place = 1.0f;
  float sign = 1.0f;
  float exponent = 0.0f;
  float exponentSign = 1.0f;
  bool hasExponent = false;

  const char* p = text;
  // Each stage takes the run of characters found in its set, possibly none, and the stages follow
  // in fixed order. The test of *p is needed because strchr would also match the terminator.
  auto stage = [&p](const char* set, auto action) {
    while (*p && std::strchr(set, *p)) action(*p++);
  };
  // The set takes all three letters of "nan", and later arithmetic keeps the value NaN.
  stage("na", [&](char) { integerPart = std::numeric_limits<float>::quiet_NaN(); });
  // Each minus flips the sign, so "--2" gives 2.
  stage("-", [&](char) { sign = -sign; });
  stage("inf", [&](char) { integerPart = std::numeric_limits<float>::infinity(); });
  stage("0123456789", [&](char c) { integerPart = integerPart * 10.0f + static_cast<float>(c - '0'); });
  stage(".", [](char) {});
  // place shrinks to 0.1, 0.01 and so on, giving each digit its weight.
  stage("0123456789", [&](char c) {
    place *= 0.1f;
    fraction += place * static_cast<float>(c - '0');
  });
  stage("e+", [&](char) { hasExponent = true; });
  stage("-", [&](char) { exponentSign = -exponentSign; });
  stage("0123456789", [&](char c) { exponent = exponent * 10.0f + static_cast<float>(c - '0'); });

  float result = (integerPart + fraction) * sign;
  // "1.5e-3" gives 1.5 times 10 to the power -3.
  if (hasExponent) result *= std::pow(10.0f, exponent * exponentSign);
  return result;
}

float textToFloatNumber(const TextFragment& text)
{
  return textToFloatNumber(text.getText());
}

TextFragment base64Encode(const std::vector<std::uint8_t>& bytes)
{
  std::string out;
  // Four characters for each three bytes, counting a partial group as whole.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3)
  {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += base64table[(group >> 18) & 63];
    out += base64table[(group >> 12) & 63];
    out += base64table[(group >> 6) & 63];
    out += base64table[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and "==", two give three and "=". The byte 0x4D becomes
  // 0x4D0000, whose top six-bit values are 19 and 16, so "TQ==".
  if (rest > 0)
  {
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out += base64table[(group >> 18) & 63];
    out += base64table[(group >> 12) & 63];
    out += rest == 2 ? base64table[(group >> 6) & 63] : '=';
    out += '=';
  }
  return TextFragment(out.data(), out.size());
}

std::vector<std::uint8_t> base64Decode(const TextFragment& text)
{
  static const auto table = [] {
    std::array<int, 256> t{};
    // -1 marks characters outside the alphabet. The padding sign is one of them, as the loop below
    // fills in just the first 64 entries.
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(base64table[i])] = i;
    return t;
  }();
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (auto it = text.begin(); it != text.end(); ++it)
  {
    const int value = table[*it & 0xFF];
    // Padding, a line break or other foreign character ends decoding, and the bytes so far are
    // kept.
    if (value < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8)
    {
      bitCount -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bitCount));
      // Clears the bits already written, so at most six wait for the next character. Bits left at
      // the end are dropped: "TQ" holds 12 bits, giving 0x4D and four spare.
      bits &= (1u << bitCount) - 1;
    }
  }
  return out;
}
}  // namespace textUtils
}  // namespace bl
