#pragma once

#include <cstdint>
#include <memory>

#include "KTAppView.h"
#include "KTMath2D.h"
#include "KTRetainedFrame.h"
#include "VG.h"

namespace bl
{
// The host view on Linux: a child window inside the host's X11 window, on a
// display connection of its own. Frames run the shared frame order
// (RetainedFrame) into a retained offscreen framebuffer and put only the
// pixels a frame changed into the window; a frame that changed nothing puts
// none, and so does any frame after stopDrawing. The window follows the
// parent's size; pointer, wheel and key input becomes GUIEvents for the
// application view, and keys the view does not take, presses and releases
// alike, are sent on to the parent window. A held key repeats and ends where
// it was struck: one the view took keeps the keyboard grabbed for the view
// until it is released, wherever the pointer goes meanwhile.
//
// Nothing here runs by itself: the owner drains the connection
// (processEvents, when its file descriptor is readable) and runs frames
// (runFrame, from its timer). Main thread only.
class PlatformView
{
 public:
  // A view that failed to start (no display, a parent that does not exist, a
  // visual it cannot draw on) says why on stderr and then does nothing:
  // isValid() is false and every call is ignored.
  PlatformView(const char* name, unsigned long parentWindow, AppView* appView, int framesPerSecond);
  ~PlatformView();
  PlatformView(const PlatformView&) = delete;
  PlatformView& operator=(const PlatformView&) = delete;

  bool isValid() const { return impl_ != nullptr; }
  NVGcontext* getNativeDrawContext() const;

  // Shows the window in its parent, sized as the parent is.
  void attachViewToParent();
  // Size in points (the window's pixel size is points times the scale) and
  // display scale; the frame takes them at its next refresh.
  void setPlatformViewSize(int widthInPoints, int heightInPoints);
  void setPlatformViewScale(float displayScale);
  // No frame runs afterwards.
  void stopDrawing();

  // The connection's file descriptor, to watch for reading; -1 without one.
  int getFileDescriptor() const;
  // Handles every event the connection holds.
  void processEvents();
  // Set by an owner that calls processEvents whenever the file descriptor is
  // readable (a host watching it). Unset, frames drain the connection; set,
  // they handle only the events it has already read, and ask the socket
  // nothing: a frame at rest makes no system call.
  void setConnectionWatched(bool watched);
  // What a frame drains: see setConnectionWatched.
  void processPendingEvents();
  // A round trip to the server, then processEvents: every event caused by
  // what any connection sent before the call has then been handled.
  void processEventsAfterRoundTrip();
  // One refresh: processPendingEvents, then, unless drawing stopped, one
  // frame and the changed pixels put into the window.
  void runFrame();

  // The child window; 0 without one.
  unsigned long getWindow() const;
  Vec2 getSizeInPoints() const;
  // How often a frame put pixels into the window, the pixels put in all (a
  // frame puts only its damaged rectangles), and the last frame's region
  // that held them, in pixels.
  std::uint64_t getPresentCount() const;
  std::uint64_t getPresentedPixelCount() const;
  Rect getLastPresentedRegion() const;

  // Frames draw into a shared-memory image the server takes the pixels from
  // when it offers one (and this allows it, as it does by default); else the
  // pixels go in the requests. A change redraws everything at the next frame.
  void setSharedMemoryAllowed(bool allowed);
  // True while frames draw into shared memory (from the first frame on).
  bool isUsingSharedMemory() const;

  static float getDefaultDeviceScale() { return 1.0f; }
  // The scale the desktop asks for ("Xft.dpi" over 96); 1 when it asks none
  // or there is no display. The window itself does not matter on X11.
  static float getDeviceScaleForWindow(unsigned long window);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}  // namespace bl
