/*
 * Stores UTF-8 text in a small inline buffer or one heap block, and converts between bytes and
 * code points. Constructors start from the empty local state, call allocate to pick the storage,
 * copy the bytes and then terminate them; dispose returns an object to that empty state. Reading
 * is lenient: the iterator decodes whatever bytes are there and marks bad ones with values that
 * validateCodePoint refuses. Writing goes through encode, which expects a valid code point, so
 * callers substitute a replacement first.
 */
#include "BLText.h"

#include <cstdlib>
#include <cstring>

namespace bl
{
namespace
{
// Bytes taken by a sequence, from its lead byte; 1 for stray bytes.
inline std::size_t sequenceLength(unsigned char lead)
{
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  // Continuation bytes 0x80 to 0xBF and the bytes 0xF8 to 0xFF cannot lead a sequence.
  return 1;
}

inline char32_t strayValue(unsigned char byte)
{
  // Sign extension puts bytes from 0x80 up far above 0x10FFFF: 0xE9 becomes 0xFFFFFFE9. A stray
  // byte thus cannot be mistaken for the real character U+00E9.
  return static_cast<char32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
}

// Decodes the code point at p, never reading at or past end. Returns the
// number of bytes the iteration steps over.
std::size_t decode(const char* p, const char* end, char32_t& out)
{
  // Reads a byte at once, so p must be below end.
  const auto lead = static_cast<unsigned char>(*p);
  const std::size_t n = sequenceLength(lead);
  const auto available = static_cast<std::size_t>(end - p);
  if (n == 1)
  {
    out = lead < 0x80 ? char32_t(lead) : strayValue(lead);
    return 1;
  }
  if (n > available)
  {
    // A sequence cut short uses up the rest of the text, so iteration lands exactly on end.
    out = strayValue(lead);
    return available;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. E2 98 B9 gives 0x2, then 0x98, then 0x2639. Continuation bytes are not checked here;
  // sanitizeUTF8 does that itself.
  char32_t value = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) value = (value << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  out = value;
  return n;
}

// Writes the UTF-8 encoding of a valid code point; returns the byte count.
std::size_t encode(char32_t c, char* out)
{
  // The caller provides room for four bytes. U+00E9 takes the two-byte form: 0xC0 | 3 and 0x80 |
  // 0x29, that is C3 A9.
  if (c < 0x80)
  {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800)
  {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000)
  {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The single code point constructor substitutes this one, codePointsToText the one below.
constexpr char32_t kFrownReplacement = 0x2639;
constexpr char32_t kReplacementCharacter = 0xFFFD;
}  // namespace

bool validateCodePoint(char32_t c)
{
  return c < 0xD800 || (c >= 0xE000 && c <= 0x10FFFF);
}

char32_t TextFragment::Iterator::operator*()
{
  // At the end nothing is read, and the last decoded value is returned, or 0 if there was none.
  if (position_ < end_) decode(position_, end_, codePoint_);
  return codePoint_;
}

TextFragment::Iterator& TextFragment::Iterator::operator++()
{
  if (position_ < end_)
  {
    char32_t ignored;
    position_ += decode(position_, end_, ignored);
  }
  return *this;
}

TextFragment::Iterator TextFragment::Iterator::operator++(int)
{
  Iterator before = *this;
  ++*this;
  return before;
}

// text_ points into the object itself while the text is local, so a member-by-member copy would
// point into the source. This is why copy and move are written out.
TextFragment::TextFragment() noexcept : localText_{}, text_(localText_), length_(0) {}

TextFragment::TextFragment(const char* text) : TextFragment()
{
  if (!text) return;
  const std::size_t n = std::strlen(text);
  // If allocate fails the text is left empty and local, so terminating it is still valid.
  if (allocate(n)) std::memcpy(text_, text, n);
  nullTerminate();
}

TextFragment::TextFragment(const char* text, std::size_t lengthInBytes) : TextFragment()
{
  if (!text || lengthInBytes == 0) return;
  if (allocate(lengthInBytes)) std::memcpy(text_, text, lengthInBytes);
  nullTerminate();
}

TextFragment::TextFragment(char32_t codePoint) : TextFragment()
{
  if (!validateCodePoint(codePoint)) codePoint = kFrownReplacement;
  char bytes[4];
  const std::size_t n = encode(codePoint, bytes);
  // At most four bytes are needed, which fit the local buffer, so this cannot fail.
  allocate(n);
  std::memcpy(text_, bytes, n);
  nullTerminate();
}

TextFragment::TextFragment(const TextFragment& a, const TextFragment& b, const TextFragment& c, const TextFragment& d,
                           const TextFragment& e, const TextFragment& f, const TextFragment& g, const TextFragment& h)
    : TextFragment()
{
  const TextFragment* parts[] = {&a, &b, &c, &d, &e, &f, &g, &h};
  construct(parts, 8);
}

TextFragment::TextFragment(const TextFragment& other) : TextFragment()
{
  if (other.length_ && allocate(other.length_)) std::memcpy(text_, other.text_, length_);
  nullTerminate();
}

TextFragment::TextFragment(TextFragment&& other) noexcept : TextFragment()
{
  moveDataFromOther(other);
}

TextFragment& TextFragment::operator=(const TextFragment& other)
{
  // Without this test, dispose would destroy the source before it is copied.
  if (this == &other) return *this;
  dispose();
  if (other.length_ && allocate(other.length_)) std::memcpy(text_, other.text_, length_);
  nullTerminate();
  return *this;
}

TextFragment& TextFragment::operator=(TextFragment&& other) noexcept
{
  if (this == &other) return *this;
  dispose();
  moveDataFromOther(other);
  return *this;
}

TextFragment::~TextFragment()
{
  dispose();
}

std::size_t TextFragment::lengthInCodePoints() const
{
  std::size_t count = 0;
  // Walks the whole text, and each bad byte the iterator steps over counts as one.
  for (auto it = begin(); it != end(); ++it) ++count;
  return count;
}

bool TextFragment::allocate(std::size_t length)
{
  // One byte is kept for the terminator: 15 bytes stay local, 16 go to the heap. An earlier block
  // is not freed here, so the object must hold none when this is called.
  if (length + 1 <= kLocalSize)
  {
    text_ = localText_;
    length_ = length;
    return true;
  }
  auto* block = static_cast<char*>(std::malloc(length + 1));
  if (!block)
  {
    text_ = localText_;
    length_ = 0;
    return false;
  }
  text_ = block;
  length_ = length;
  return true;
}

void TextFragment::construct(const TextFragment* const* parts, std::size_t count)
{
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += parts[i]->length_;
  if (total && allocate(total))
  {
    char* out = text_;
    for (std::size_t i = 0; i < count; ++i)
    {
      if (!parts[i]->length_) continue;
      std::memcpy(out, parts[i]->text_, parts[i]->length_);
      out += parts[i]->length_;
    }
  }
  nullTerminate();
}

void TextFragment::moveDataFromOther(TextFragment& other) noexcept
{
  // Local bytes have to be copied, while a heap block just changes owner. The target must already
  // be empty, or its own block would leak.
  if (other.isLocal())
  {
    std::memcpy(localText_, other.localText_, kLocalSize);
    text_ = localText_;
  }
  else
  {
    text_ = other.text_;
  }
  length_ = other.length_;
  // Resetting the source keeps its destructor from freeing the block now owned here.
  other.text_ = other.localText_;
  other.length_ = 0;
  other.nullTerminate();
}

void TextFragment::dispose() noexcept
{
  if (!isLocal()) std::free(text_);
  text_ = localText_;
  length_ = 0;
  localText_[0] = 0;
}

bool operator==(const TextFragment& a, const TextFragment& b)
{
  return a.lengthInBytes() == b.lengthInBytes() && std::memcmp(a.getText(), b.getText(), a.lengthInBytes()) == 0;
}

bool operator!=(const TextFragment& a, const TextFragment& b)
{
  return !(a == b);
}

bool operator==(const TextFragment& a, const char* b)
{
  // A null pointer compares as empty text. A fragment holding a NUL byte equals no C string, since
  // strlen stops earlier.
  const std::size_t n = b ? std::strlen(b) : 0;
  return a.lengthInBytes() == n && (n == 0 || std::memcmp(a.getText(), b, n) == 0);
}

std::vector<std::uint8_t> textToByteVector(TextFragment text)
{
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.getText());
  return std::vector<std::uint8_t>(p, p + text.lengthInBytes());
}

TextFragment byteVectorToText(const std::vector<std::uint8_t>& bytes)
{
  if (bytes.empty()) return TextFragment();
  return TextFragment(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<char32_t> textToCodePoints(TextFragment text)
{
  std::vector<char32_t> result;
  // Bad bytes come out as invalid values, which codePointsToText turns into U+FFFD, so a round
  // trip does not restore them.
  for (auto it = text.begin(); it != text.end(); ++it) result.push_back(*it);
  return result;
}

TextFragment codePointsToText(std::vector<char32_t> codePoints)
{
  // Four bytes is the longest encoding, so encode cannot run past the buffer.
  std::vector<char> bytes(codePoints.size() * 4);
  std::size_t n = 0;
  for (char32_t c : codePoints) n += encode(validateCodePoint(c) ? c : kReplacementCharacter, bytes.data() + n);
  return TextFragment(bytes.data(), n);
}

TextFragment sanitizeUTF8(const TextFragment& text)
{
  const auto* p = reinterpret_cast<const unsigned char*>(text.getText());
  const std::size_t length = text.lengthInBytes();
  std::vector<char> out;
  out.reserve(length);
  std::size_t i = 0;
  while (i < length)
  {
    const unsigned char lead = p[i];
    if (lead < 0x80)
    {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const std::size_t n = sequenceLength(lead);
    bool valid = n > 1 && i + n <= length;
    // Continuation bytes have the top bits 10.
    for (std::size_t k = 1; valid && k < n; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (valid)
    {
      char32_t value;
      decode(text.getText() + i, text.getText() + length, value);
      // Refuses well-formed sequences for values that are no characters: ED A0 80 decodes to
      // 0xD800, F4 90 80 80 to 0x110000.
      valid = validateCodePoint(value);
    }
    if (valid)
    {
      out.insert(out.end(), p + i, p + i + n);
      i += n;
    }
    else
    {
      out.insert(out.end(), {char(0xEF), char(0xBF), char(0xBD)});
      // Stepping one byte instead of n keeps a good character after a broken lead: E2 41 becomes
      // U+FFFD and then "A".
      ++i;
    }
  }
  return TextFragment(out.data(), out.size());
}
}  // namespace bl
