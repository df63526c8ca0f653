/*
 * Runs clipboard text through one shared cleaning step, both when reading and when writing.
 */
#include "BLClipboard.h"

#include "BLText.h"
#include "Clipboard.h"

namespace bl
{
namespace
{
std::string cleanText(const std::string& bytes)
{
  const std::size_t length = bytes.find('\0');
  // The cut comes first: bytes a, b, NUL, c give length 2; without a NUL, all bytes count.
  const TextFragment clean =
      sanitizeUTF8(TextFragment(bytes.data(), length == std::string::npos ? bytes.size() : length));
  return std::string(clean.getText(), clean.lengthInBytes());
}
}  // namespace

std::string readClipboardText()
{
  return cleanText(clipboard::readText());
}

void setClipboardText(const std::string& text)
{
  clipboard::writeText(cleanText(text));
}
}  // namespace bl
