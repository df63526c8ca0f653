#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BLSymbol.h"
#include "BLText.h"

namespace bl
{
namespace textUtils
{
// Positions are counted in code points from 0; -1 means absent. A stray byte
// decodes to an invalid code point, which most functions treat as the end of
// usable text.

bool isDigit(char32_t c);
bool isASCII(char32_t c);
bool isLatin(char32_t c);
bool isWhitespace(char32_t c);
bool isCJK(char32_t c);

int findFirst(const TextFragment& text, char32_t c);
int findFirst(const TextFragment& text, std::function<bool(char32_t)> matches);
int findLast(const TextFragment& text, char32_t c);
int findLast(const TextFragment& text, std::function<bool(char32_t)> matches);

TextFragment subText(const TextFragment& text, std::size_t start, std::size_t end);
TextFragment map(const TextFragment& text, std::function<char32_t(char32_t)> f);
TextFragment reduce(const TextFragment& text, std::function<bool(char32_t)> keep);
TextFragment replace(const TextFragment& text, char32_t from, char32_t to);
std::vector<TextFragment> split(TextFragment text, char32_t delimiter = U'/');
TextFragment join(const std::vector<TextFragment>& texts);
TextFragment join(const std::vector<TextFragment>& texts, char32_t delimiter);
TextFragment stripWhitespaceAtEnds(const TextFragment& text);
TextFragment stripAllWhitespace(const TextFragment& text);

TextFragment addFinalNumber(TextFragment text, int number);
TextFragment stripFinalNumber(TextFragment text);
int getFinalNumber(TextFragment text);
Symbol addFinalNumber(Symbol symbol, int number);
Symbol stripFinalNumber(Symbol symbol);
int getFinalNumber(Symbol symbol);
Symbol stripFinalCharacter(Symbol symbol);

TextFragment stripExtension(const TextFragment& text);
TextFragment getExtension(const TextFragment& text);
TextFragment getShortFileName(const TextFragment& text);
TextFragment getPath(const TextFragment& text);

// "latin", "cjk" or "unknown": which font script can draw the text.
Symbol bestScriptForTextFragment(const TextFragment& text);

struct AccentRow
{
  char32_t accent;
  const char* letters;
  const char16_t* composed;
};
extern const AccentRow kAccentRows[13];
extern const char kLetters[];

TextFragment composeAccents(const TextFragment& text);
char32_t baseLetter(char32_t c);

// File-list order: accents and case break ties only, lower case first.
bool collate(const TextFragment& a, const TextFragment& b);

struct Collator
{
  bool operator()(const TextFragment& a, const TextFragment& b) const { return collate(a, b); }
};

class NameMaker
{
 public:
  // A, B ... Z, BA, BB ...: base 26 with A as the zero digit.
  TextFragment nextName();

 private:
  std::int32_t counter_{0};
  char buffer_[64]{};
};

// n reproducible pronounceable-ish names, registered as symbols.
std::vector<Symbol> makeVectorOfNonsenseSymbols(int n);

std::string toHex(int value, int width);
void hexDump(const std::uint8_t* data, std::size_t size);

// Numbers as text.
extern const float powersOfTen[76];
extern const char base64table[66];

// Display text of a number in the given mode: "default", "db", "ratio",
// "pitch1" or "pitch2"; any other mode gives the empty text. The decimal mark
// is always "." whatever the process locale.
TextFragment formatNumber(float value, int digits, int precision, bool showSign, Symbol mode);

TextFragment naturalNumberToText(std::size_t number);
std::size_t textToNaturalNumber(const TextFragment& text);
std::size_t digitsToNaturalNumber(const char32_t* digits, std::size_t count);

TextFragment floatNumberToText(float x, int precision);
char* writeMantissa(float& remainder, char* out, int& exponent, int pointPosition, int precision);
char* carryDecimalChars(char* end, char* start);
float textToFloatNumber(const char* text);
float textToFloatNumber(const TextFragment& text);

TextFragment base64Encode(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> base64Decode(const TextFragment& text);
}  // namespace textUtils

// Natural order on bytes: runs of digits compare by value, so item2 comes
// before item10. Case-sensitive.
bool naturalLess(const std::string& a, const std::string& b);
}  // namespace bl
