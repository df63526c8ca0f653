#pragma once

#include <X11/Xlib.h>

namespace testsupport
{
// A button or motion event at (x, y) in the window, as the server would
// deliver it with the pointer over the window's top-left screen corner.
inline XEvent x11PointerEvent(Display* display, Window window, int type, int x, int y, unsigned state,
                              unsigned button = 0)
{
  XEvent e{};
  e.xbutton.type = type;
  e.xbutton.display = display;
  e.xbutton.window = window;
  e.xbutton.root = DefaultRootWindow(display);
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.x_root = x;
  e.xbutton.y_root = y;
  e.xbutton.state = state;
  e.xbutton.button = button;
  e.xbutton.same_screen = True;
  return e;
}

// A key press or release of the key that types the symbol, in the window,
// with the modifier state.
inline XEvent x11KeyEvent(Display* display, Window window, int type, KeySym symbol, unsigned state)
{
  XEvent e{};
  e.xkey.type = type;
  e.xkey.display = display;
  e.xkey.window = window;
  e.xkey.root = DefaultRootWindow(display);
  e.xkey.state = state;
  e.xkey.keycode = XKeysymToKeycode(display, symbol);
  e.xkey.same_screen = True;
  return e;
}
}  // namespace testsupport
