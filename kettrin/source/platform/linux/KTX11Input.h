#pragma once

#include <cstdint>

namespace bl
{
// Translations of X11 input into the GUI code's terms, kept apart from any
// connection so that they can be checked without a display.

// GUIEvent modifier bits of an X11 key or button state: Shift gives shift
// (1), Ctrl the command bit (8, so Ctrl+Z undoes and Ctrl+click works as a
// command-click), Alt (Mod1) option (4) and Super (Mod4) control (2).
std::uint32_t x11Modifiers(unsigned int state);

// The key code the GUI code expects (the macOS virtual key codes: Return 36,
// keypad Enter 76, Backspace 51, Delete 117, Escape 53, arrows 123-126, "z"
// 6, ...) of the key's unshifted symbol; 0 for a key without one.
std::uint32_t x11KeyCode(unsigned long keysym);

// The character of a key symbol (after Shift was applied): Latin-1 and
// Unicode symbols their code point, the editing keys the control characters
// and function-key code points macOS gives them; 0 for none.
std::uint32_t x11KeyChar(unsigned long keysym);
}  // namespace bl
