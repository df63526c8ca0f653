#pragma once

#include <X11/Xlib.h>

namespace testsupport
{
// Presses or releases a key as the keyboard would, through the server's
// XTEST extension: the server delivers it to the window it chooses, keeps the
// key down in its keymap and auto-repeats it as a held key. False when the
// server has no XTEST.
bool fakeKey(Display* display, KeyCode key, bool press);
}  // namespace testsupport
