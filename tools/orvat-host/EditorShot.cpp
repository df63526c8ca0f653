/*
 * Embeds a plug-in's editor in an X11 window of the host, serves it for a number of timer ticks
 * and saves a picture of that window as PNG. shootEditor drives the CLAP gui calls in the order
 * create, get_size, set_parent, show and destroy, and runs the host's main-thread work between
 * show and the picture. writeWindowPNG then copies the pixels from the X server into a cairo
 * image.
 */
#include "EditorShot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace orvathost
{
namespace
{
constexpr unsigned kMargin = 16;
constexpr unsigned long kHostGrey = 0x3a3d42;

// The window's pixels as a PNG file, through a cairo image of the same size.
bool writeWindowPNG(Display* display, Window window, unsigned width, unsigned height, const std::string& file)
{
  // Reading the outer window also brings in the visible contents of the windows inside it, so the
  // editor appears in the picture.
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
  // cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // In bytes, and possibly more than 4 * width, so rows are found through the byte pointer.
  const int stride = cairo_image_surface_get_stride(surface);
  for (unsigned y = 0; y < height; ++y)
  {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (unsigned x = 0; x < width; ++x)
      row[x] = static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF);
  }
  XDestroyImage(image);
  cairo_surface_mark_dirty(surface);
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}
}  // namespace

bool shootEditor(PluginInstance& instance, Host& host, const EditorShot& shot, std::ostream& out, std::ostream& err)
{
  const clap_plugin* plugin = instance.plugin();
  const auto* gui = instance.extension<clap_plugin_gui>(CLAP_EXT_GUI);
  // The last argument, false, asks for an embedded editor rather than a floating one.
  if (!gui || !gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false))
  {
    err << "the plug-in has no editor to embed in an X11 window\n";
    return false;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display)
  {
    err << "cannot open the X display (is DISPLAY set?)\n";
    return false;
  }
  // Kept apart from ok: if get_size fails after a successful create, the editor still has to be
  // destroyed.
  const bool created = gui->create(plugin, CLAP_WINDOW_API_X11, false);
  std::uint32_t width = 0, height = 0;
  bool ok = created && gui->get_size(plugin, &width, &height) && width > 0 && height > 0;
  if (!ok)
  {
    err << "the plug-in did not make its editor\n";
    if (created) gui->destroy(plugin);
    XCloseDisplay(display);
    return false;
  }
  // The margin counts on both sides: a 400 x 300 editor gets a 432 x 332 window.
  const unsigned windowWidth = width + 2 * kMargin, windowHeight = height + 2 * kMargin;
  const Window parent =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, windowWidth, windowHeight, 0, 0, kHostGrey);
  XMapWindow(display, parent);
  XSync(display, False);

  // The editor's window sits inside a plain child, so that the margin stays
  // the host's when the editor fills its parent.
  const Window frame = XCreateSimpleWindow(display, parent, kMargin, kMargin, width, height, 0, 0, 0);
  XMapWindow(display, frame);
  // The plug-in may use an X connection of its own, on which the frame can be named only once the
  // server has handled this connection's requests.
  XSync(display, False);
  clap_window window{CLAP_WINDOW_API_X11, {}};
  window.x11 = frame;
  ok = gui->set_parent(plugin, &window) && gui->show(plugin);
  // The default of 60 ticks gives the editor about 960 ms to draw itself; after a failed show the
  // loop is skipped.
  for (int i = 0; ok && i < shot.frames; ++i) host.runMainThreadWork(std::chrono::milliseconds(16));
  XSync(display, False);
  const std::string file = shot.file.string();
  if (!ok)
    err << "the plug-in did not show its editor\n";
  else if (!writeWindowPNG(display, parent, windowWidth, windowHeight, file))
  {
    err << "cannot write " << file << "\n";
    ok = false;
  }
  else
    out << "wrote " << file << " (" << windowWidth << " x " << windowHeight << ")\n";
  // The editor goes first, while its parent window still exists. Destroying the outer window then
  // takes the frame with it.
  gui->destroy(plugin);
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
  return ok;
}
}  // namespace orvathost
