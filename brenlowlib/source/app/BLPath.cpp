/*
 * Cuts text into paths, takes paths apart and joins them back into text. There are two splitters:
 * forEachSegment scans bytes for "/" and serves both symbol paths and hash-only paths, so the two
 * cut a text at the same places, while splitToTexts walks whole characters because its separator
 * may be any code point. The text constructors hand over to the runtime functions, and what they
 * build goes through push_back, which enforces the length limit.
 */
#include "BLPath.h"

#include <ostream>
#include <string>

#include "BLTextUtils.h"

namespace bl
{
namespace
{
// Calls emit(pointer, length) for each non-empty segment between "/".
template <typename Emit>
void forEachSegment(const char* text, std::size_t length, Emit emit)
{
  // Comparing single bytes is enough even for UTF-8, where every byte of a multi-byte character is
  // 0x80 or above and so cannot be "/". The text "/osc//pitch/" emits "osc" and "pitch".
  std::size_t i = 0;
  while (i < length)
  {
    while (i < length && text[i] == '/') ++i;
    const std::size_t start = i;
    while (i < length && text[i] != '/') ++i;
    if (i > start) emit(text + start, i - start);
  }
}

// The text's UTF-8 bytes as they are, whatever the stream's locale.
std::ostream& writeBytes(std::ostream& out, const TextFragment& text)
{
  return out.write(text.getText(), static_cast<std::streamsize>(text.lengthInBytes()));
}

Path splitToSymbols(const char* text, std::size_t length)
{
  Path path;
  forEachSegment(text, length, [&path](const char* segment, std::size_t n) {
    path.push_back(Symbol::fromHash(theSymbolTable().registerSymbol(segment, n)));
  });
  return path;
}

TextPath splitToTexts(const TextFragment& text, char32_t separator)
{
  TextPath path;
  const char* segmentStart = text.getText();
  // The loop has no end condition because the end position needs a pass of its own: for "a/b" the
  // separator emits "a", and only the end emits "b".
  for (auto it = text.begin();; ++it)
  {
    const bool atEnd = it == text.end();
    if (atEnd || *it == separator)
    {
      // Equal positions mean an empty piece, from a leading, trailing or doubled separator, which
      // is skipped.
      if (it.position() > segmentStart)
        path.push_back(TextFragment(segmentStart, static_cast<std::size_t>(it.position() - segmentStart)));
      if (atEnd) break;
      // A copy is advanced to find where the next piece starts, since the separator may take
      // several bytes; the loop's own step then moves past it.
      auto next = it;
      ++next;
      segmentStart = next.position();
    }
  }
  return path;
}

// Lets the one toText template serve both element types. There is no general body, so a new
// element type needs its own specialization.
template <typename K>
const TextFragment& elementText(const K& element);

template <>
const TextFragment& elementText<Symbol>(const Symbol& element)
{
  return element.getTextFragment();
}

template <>
const TextFragment& elementText<TextFragment>(const TextFragment& element)
{
  return element;
}
}  // namespace

// The constructor is not explicit, so text passed where a Path is expected registers its symbols
// on each such call.
template <>
GenericPath<Symbol>::GenericPath(const char* text) : GenericPath(runtimePath(text))
{}

template <>
GenericPath<Symbol>::GenericPath(const TextFragment& text) : GenericPath(runtimePath(text))
{}

// Goes through runtimeTextPath for its null test: a null pointer gives an empty path.
template <>
GenericPath<TextFragment>::GenericPath(const char* text) : GenericPath(runtimeTextPath(text, U'/'))
{}

template <>
GenericPath<TextFragment>::GenericPath(const TextFragment& text) : GenericPath(splitToTexts(text, U'/'))
{}

// The limit applies to the joined length: 10 elements followed by 8 keep only the first 5 of the
// second path.
template <typename K>
GenericPath<K>::GenericPath(const GenericPath& a, const GenericPath& b)
{
  append(a);
  append(b);
}

template <typename K>
GenericPath<K>::GenericPath(const GenericPath& a, const GenericPath& b, const GenericPath& c)
{
  append(a);
  append(b);
  append(c);
}

// Separators inside an element are not escaped, so splitting the result again can give more
// elements than the path had.
template <typename K>
TextFragment GenericPath<K>::toText(char32_t separator) const
{
  if (size_ == 0) return TextFragment();
  const TextFragment sep(separator);
  std::string bytes;
  for (std::size_t i = 0; i < size_; ++i)
  {
    if (i > 0) bytes.append(sep.getText(), sep.lengthInBytes());
    const TextFragment& t = elementText<K>(elements_[i]);
    bytes.append(t.getText(), t.lengthInBytes());
  }
  return TextFragment(bytes.data(), bytes.size());
}

template <typename K>
bool GenericPath<K>::beginsWith(const GenericPath& prefix) const
{
  // Keeps the loop within this path's own elements. An empty prefix passes and matches every path.
  if (prefix.size_ > size_) return false;
  for (std::size_t i = 0; i < prefix.size_; ++i)
    if (elements_[i] != prefix.elements_[i]) return false;
  return true;
}

// These have to follow the member definitions above, because an explicit instantiation covers only
// the members defined by that point.
template class GenericPath<Symbol>;
template class GenericPath<TextFragment>;

bool operator<(const Path& a, const Path& b)
{
  const std::size_t n = std::min(a.getSize(), b.getSize());
  for (std::size_t i = 0; i < n; ++i)
  {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.getSize() < b.getSize();
}

Path runtimePath(const char* text)
{
  if (!text) return Path();
  return splitToSymbols(text, std::char_traits<char>::length(text));
}

Path runtimePath(const TextFragment& text)
{
  return splitToSymbols(text.getText(), text.lengthInBytes());
}

// The symbol's text is split again, so a symbol "osc/pitch" gives two elements.
Path runtimePath(Symbol symbol)
{
  return runtimePath(symbol.getTextFragment());
}

TextPath runtimeTextPath(const char* text, char32_t separator)
{
  if (!text) return TextPath();
  return splitToTexts(TextFragment(text), separator);
}

TextPath runtimeTextPath(Symbol symbol)
{
  return splitToTexts(symbol.getTextFragment(), U'/');
}

Path head(const Path& path)
{
  Path result;
  if (path.getSize()) result.push_back(path[0]);
  return result;
}

Path tail(const Path& path)
{
  Path result;
  for (std::size_t i = 1; i < path.getSize(); ++i) result.push_back(path[i]);
  return result;
}

Symbol last(const Path& path)
{
  // The size is tested first because size - 1 would wrap around for an empty path.
  return path.getSize() ? path[path.getSize() - 1] : Symbol();
}

Path butLast(const Path& path)
{
  Path result;
  // Written as i + 1 < size for the same reason; empty and one-element paths both give an empty
  // path.
  for (std::size_t i = 0; i + 1 < path.getSize(); ++i) result.push_back(path[i]);
  return result;
}

HashPath hashOnlyPath(const char* text)
{
  HashPath path;
  if (!text) return path;
  // Must cut the text exactly as splitToSymbols does, or hash lookups would miss nodes made from
  // the same text.
  forEachSegment(text, std::char_traits<char>::length(text),
                 [&path](const char* segment, std::size_t n) { path.push_back(hashBytes(segment, n)); });
  return path;
}

HashPath hashOnlyPath(const Path& path)
{
  HashPath result;
  // Reuses the hashes the symbols already carry, without reading their text.
  for (Symbol s : path) result.push_back(s.getHash());
  return result;
}

std::ostream& operator<<(std::ostream& out, const Path& path)
{
  return writeBytes(out, path.toText(U'/'));
}

std::ostream& operator<<(std::ostream& out, const TextPath& path)
{
  return writeBytes(out, path.toText(U'/'));
}
}  // namespace bl
