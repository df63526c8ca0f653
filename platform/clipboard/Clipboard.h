#pragma once

// Clipboard text. With an X display (DISPLAY set) and xclip or xsel on the
// PATH, the X11 clipboard through that tool; otherwise a clipboard local to
// this process, so that copy and paste still work without a display.
//
// Bytes are passed through unchanged: callers check the encoding. Calls block
// for at most a couple of seconds while the tool runs; meant for the main
// thread, but safe from any.

#include <string>

namespace clipboard
{
// The clipboard's text; empty when it holds none, when the tool fails or
// hangs, or when the text is larger than 16 MiB.
std::string readText();

void writeText(const std::string& text);
}  // namespace clipboard
