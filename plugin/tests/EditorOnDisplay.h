#pragma once

// The built plug-in's editor in a window the test makes on an X display of
// its own, standing for the host's window, and what a user does to it there:
// the pointer, the keys, and looking at what it shows.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "PluginTestKit.h"
#include "VirtualDisplay.h"
#include "X11PointerEvent.h"

namespace plugintest
{
class EditorOnDisplayTest : public BuiltPluginTest
{
 protected:
  using Size = std::pair<std::uint32_t, std::uint32_t>;

  static const clap_plugin_gui& gui(PluginInstance& on)
  {
    const auto* g = on.extension<clap_plugin_gui>(CLAP_EXT_GUI);
    if (!g) throw std::runtime_error("no clap.gui");
    return *g;
  }

  // A display of the test's own and a host window on it; false (the test
  // skips) when none can be had.
  bool openDisplay(unsigned width, unsigned height)
  {
    if (!testsupport::onPath("Xvfb")) return false;
    server = std::make_unique<testsupport::VirtualDisplay>("2400x1800x24");
    if (server->name().empty()) return false;
    setenv("DISPLAY", server->name().c_str(), 1);
    display = XOpenDisplay(server->name().c_str());
    if (!display) return false;
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    return true;
  }

  void TearDown() override
  {
    BuiltPluginTest::TearDown();
    if (display) XCloseDisplay(display);
  }

  // The editor's windows inside the host's window.
  std::vector<Window> children()
  {
    Window root = 0, up = 0, *list = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (XQueryTree(display, parent, &root, &up, &list, &count) && list) found.assign(list, list + count);
    if (list) XFree(list);
    return found;
  }

  Size windowSize(Window w)
  {
    XWindowAttributes a{};
    XGetWindowAttributes(display, w, &a);
    return {static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height)};
  }

  // The window's pixels in a rectangle of it (the part inside the window),
  // as the server keeps them: equal pictures give equal bytes.
  std::vector<char> pixels(Window w, int x, int y, int width, int height)
  {
    const Size s = windowSize(w);
    width = std::min(width, static_cast<int>(s.first) - x);
    height = std::min(height, static_cast<int>(s.second) - y);
    if (width <= 0 || height <= 0) return {};
    XImage* image = XGetImage(display, w, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<char> bytes(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * height);
    XDestroyImage(image);
    return bytes;
  }

  // Distinct colours in the window: a drawn editor has many, a window
  // nothing was put into has one.
  std::size_t colours(Window w)
  {
    const Size s = windowSize(w);
    XImage* image = XGetImage(display, w, 0, 0, s.first, s.second, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < static_cast<int>(s.second); y += 5)
      for (int x = 0; x < static_cast<int>(s.first); x += 5) colours.insert(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return colours.size();
  }

  // The host's main thread (timers, descriptors, callbacks) until `done`
  // holds: the editor's connection and the test's reach the server in no set
  // order. Five seconds bound a loaded machine; past them the check fails.
  static bool serveUntil(Host& h, const std::function<bool()>& done)
  {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done())
    {
      if (std::chrono::steady_clock::now() > deadline) return false;
      h.runMainThreadWork(20ms);
    }
    return true;
  }

  void sendPointer(Window w, int type, int x, int y, unsigned state, unsigned button)
  {
    XEvent e = testsupport::x11PointerEvent(display, w, type, x, y, state, button);
    XSendEvent(display, w, False, NoEventMask, &e);
    XSync(display, False);
  }

  // A key pressed and released over the window, with the modifier state.
  void sendKey(Window w, KeySym symbol, unsigned state)
  {
    for (const int type : {KeyPress, KeyRelease})
    {
      XEvent e = testsupport::x11KeyEvent(display, w, type, symbol, state);
      XSendEvent(display, w, False, NoEventMask, &e);
    }
    XSync(display, False);
  }

  std::unique_ptr<testsupport::VirtualDisplay> server;
  Display* display{nullptr};
  Window parent{0};
};
}  // namespace plugintest
