#pragma once

#include <string>

namespace bl
{
// The system clipboard's text as UTF-8; empty when it holds no text. Text up
// to its first NUL; bytes that are not valid UTF-8 become U+FFFD.
// Main thread: it may wait up to a couple of seconds for the clipboard tool.
std::string readClipboardText();

// Puts text on the system clipboard, cut at its first NUL, with bytes that are
// not valid UTF-8 replaced by U+FFFD. Main thread.
void setClipboardText(const std::string& text);
}  // namespace bl
