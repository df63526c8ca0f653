#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bl
{
// True for Unicode scalar values: below the surrogates, or from 0xE000 to 0x10FFFF.
bool validateCodePoint(char32_t c);

// UTF-8 text held by value. Up to 15 bytes live inside the object; longer
// texts live in one heap block. The bytes are not validated: any bytes, NULs
// included, may be held. Always NUL-terminated.
class TextFragment
{
 public:
  // Reads a fragment by code point. Decoding is lenient and classifies by the
  // lead byte only; a stray byte, or a sequence cut short by the end of the
  // text, decodes to its lead byte sign-extended (an invalid code point).
  class Iterator
  {
   public:
    Iterator(const char* position, const char* end) : position_(position), end_(end) {}

    char32_t operator*();
    Iterator& operator++();
    Iterator operator++(int);

    const char* position() const { return position_; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }
    friend bool operator!=(const Iterator& a, const Iterator& b) { return a.position_ != b.position_; }

   private:
    const char* position_;
    const char* end_;
    char32_t codePoint_{0};
  };

  TextFragment() noexcept;
  TextFragment(const char* text);
  TextFragment(const char* text, std::size_t lengthInBytes);
  explicit TextFragment(char32_t codePoint);

  // Concatenation of two to eight fragments with one allocation.
  TextFragment(const TextFragment& a, const TextFragment& b, const TextFragment& c = TextFragment(),
               const TextFragment& d = TextFragment(), const TextFragment& e = TextFragment(),
               const TextFragment& f = TextFragment(), const TextFragment& g = TextFragment(),
               const TextFragment& h = TextFragment());

  TextFragment(const TextFragment& other);
  TextFragment(TextFragment&& other) noexcept;
  TextFragment& operator=(const TextFragment& other);
  TextFragment& operator=(TextFragment&& other) noexcept;
  ~TextFragment();

  std::size_t lengthInBytes() const { return length_; }
  std::size_t lengthInCodePoints() const;
  const char* getText() const { return text_; }

  Iterator begin() const { return Iterator(text_, text_ + length_); }
  Iterator end() const { return Iterator(text_ + length_, text_ + length_); }

 private:
  static constexpr std::size_t kLocalSize = 16;

  bool allocate(std::size_t length);
  void nullTerminate() { text_[length_] = 0; }
  void construct(const TextFragment* const* parts, std::size_t count);
  void moveDataFromOther(TextFragment& other) noexcept;
  void dispose() noexcept;
  bool isLocal() const { return text_ == localText_; }

  char localText_[kLocalSize];
  char* text_;
  std::size_t length_;
};

bool operator==(const TextFragment& a, const TextFragment& b);
bool operator!=(const TextFragment& a, const TextFragment& b);
bool operator==(const TextFragment& a, const char* b);

// The text's bytes, NULs included.
inline std::string toStdString(const TextFragment& text)
{
  return std::string(text.getText(), text.lengthInBytes());
}

std::vector<std::uint8_t> textToByteVector(TextFragment text);
TextFragment byteVectorToText(const std::vector<std::uint8_t>& bytes);
std::vector<char32_t> textToCodePoints(TextFragment text);
TextFragment codePointsToText(std::vector<char32_t> codePoints);

// A valid UTF-8 copy: each byte that does not start a complete, valid
// sequence becomes U+FFFD. Overlong forms pass.
TextFragment sanitizeUTF8(const TextFragment& text);
}  // namespace bl
