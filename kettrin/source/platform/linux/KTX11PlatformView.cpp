#include "KTX11PlatformView.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "KTGUIEvent.h"
#include "KTX11Input.h"

namespace bl
{
namespace
{
// Catches the protocol errors of calls that may fail on windows the host
// owns (the default handler would end the process): installed for one
// synchronous call, then the host's own handler is back.
int lastXError = 0;

int recordXError(Display*, XErrorEvent* event)
{
  lastXError = event->error_code;
  return 0;
}

template <typename Call>
bool withoutXErrors(Display* display, Call&& call)
{
  XSync(display, False);
  lastXError = 0;
  XErrorHandler previous = XSetErrorHandler(recordXError);
  const bool answered = call();
  XSync(display, False);
  XSetErrorHandler(previous);
  return answered && lastXError == 0;
}

float scaleOf(float scale)
{
  return scale > 0.0f ? scale : 1.0f;
}

int pixelsOf(float points, float scale)
{
  return std::max(1, static_cast<int>(points * scale));
}

// "Xft.dpi" of the resource string, 0 when it has none.
float xftDpi(const char* resources)
{
  if (!resources) return 0.0f;
  const char* at = std::strstr(resources, "Xft.dpi:");
  return at ? std::strtof(at + 8, nullptr) : 0.0f;
}
}  // namespace

struct PlatformView::Impl final : FramebufferMemory
{
  Display* display{nullptr};
  Window parent{0};
  Window window{0};
  GC gc{nullptr};
  Visual* visual{nullptr};
  int depth{0};
  AppView* appView{nullptr};
  NVGcontext* vg{nullptr};
  std::unique_ptr<RetainedFrame> frame;
  bool attached{false};
  bool stopped{false};
  bool connectionWatched{false};
  // The key last pressed and not yet released: a second press of it is an
  // auto-repeat.
  unsigned int heldKey{0};
  // By key code, since the key's last release: a press the view took, a
  // press passed on, or one the host had (a key already down when the
  // pointer came in). A release goes where its presses went, so the host
  // sees the release of every key it saw pressed; so do the repeats of a
  // key passed on, so that the view takes only keys pressed while it has
  // them.
  std::bitset<256> takenKeys;
  std::bitset<256> passedKeys;
  // While a key the view took is down, the keyboard is grabbed for the view's
  // window: keys go to the window under the pointer, and a key held over the
  // view and carried off it would repeat and end in the host's window.
  bool keyboardGrabbed{false};
  // An EnterNotify was read; the KeymapNotify that follows it is due.
  bool pointerCameIn{false};
  std::uint64_t presentCount{0};
  std::uint64_t presentedPixels{0};
  Rect lastPresented;

  // The shared-memory image the framebuffer draws into and the changed
  // pixels are put from, when the server offers it; busy from a put until
  // the server says it has read it.
  bool shmAllowed{true};
  int shmCompletion{-1};
  XShmSegmentInfo shmSegment{};
  XImage* shmImage{nullptr};
  bool shmBusy{false};
  // The request number of the last put: an earlier put's completion, read
  // after a round trip stood in for it, does not free the image.
  unsigned long shmPutSerial{0};

  ~Impl()
  {
    if (keyboardGrabbed) XUngrabKeyboard(display, CurrentTime);
    frame.reset();
    releaseSharedImage();
    if (vg) nvgDelete(vg);
    if (gc) XFreeGC(display, gc);
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  void handle(XEvent& event);
  void pointer(const XEvent& event);
  void key(XKeyEvent& event);
  void keyReleased(const XKeyEvent& event);
  void pointerEntered(const char* keysDown);
  void releaseKeyboard(Time time);
  bool overWindow(const XKeyEvent& event) const;
  void passOn(const XKeyEvent& event, long mask);
  void followParent(int width, int height);
  void present(const Rect& region);
  bool makeSharedImage(int width, int height);
  void releaseSharedImage();
  void waitForSharedImage();
  void resizeWindow();

  Pixels lend(int width, int height) override;
  void beforeDrawing() override { waitForSharedImage(); }
};

PlatformView::PlatformView(const char* name, unsigned long parentWindow, AppView* appView, int)
{
  if (!parentWindow) return;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
  {
    std::fprintf(stderr, "%s: cannot open the X display\n", name ? name : "editor");
    return;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->parent = parentWindow;
  impl->appView = appView;

  XWindowAttributes parentAttributes{};
  if (!withoutXErrors(display, [&] { return XGetWindowAttributes(display, parentWindow, &parentAttributes) != 0; }))
  {
    std::fprintf(stderr, "%s: the host's window 0x%lx does not exist\n", name ? name : "editor", parentWindow);
    return;
  }
  // Frames go in as 32-bit words, blue in the lowest byte.
  Visual* visual = parentAttributes.visual;
  if (parentAttributes.depth < 24 || !visual || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
  {
    std::fprintf(stderr, "%s: the host's window has a visual the editor cannot draw on\n", name ? name : "editor");
    return;
  }
  impl->visual = visual;
  impl->depth = parentAttributes.depth;

  const Vec2 size(static_cast<float>(std::max(parentAttributes.width, 1)),
                  static_cast<float>(std::max(parentAttributes.height, 1)));
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;  // no flash of a background before the first frame
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | KeyPressMask |
                          KeyReleaseMask | EnterWindowMask | KeymapStateMask | StructureNotifyMask;
  impl->window =
      XCreateWindow(display, parentWindow, 0, 0, static_cast<unsigned>(size.x()), static_cast<unsigned>(size.y()), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
  if (name) XStoreName(display, impl->window, name);
  impl->gc = XCreateGC(display, impl->window, 0, nullptr);
  if (XShmQueryExtension(display)) impl->shmCompletion = XShmGetEventBase(display) + ShmCompletion;
  // Held keys repeat as presses alone, without releases between them.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);

  impl->vg = nvgCreateCairo(static_cast<int>(size.x()), static_cast<int>(size.y()), NVG_ANTIALIAS);
  impl->frame = std::make_unique<RetainedFrame>(appView, impl->vg, size, 1.0f);
  impl->frame->setFramebufferMemory(impl.get());
  XFlush(display);
  impl_ = std::move(impl);
}

PlatformView::~PlatformView() = default;

NVGcontext* PlatformView::getNativeDrawContext() const
{
  return impl_ ? impl_->vg : nullptr;
}

void PlatformView::attachViewToParent()
{
  if (!impl_) return;
  Impl& p = *impl_;
  // Its size changes reach this connection too.
  XSelectInput(p.display, p.parent, StructureNotifyMask);
  XWindowAttributes parentAttributes{};
  if (withoutXErrors(p.display, [&] { return XGetWindowAttributes(p.display, p.parent, &parentAttributes) != 0; }))
    p.followParent(parentAttributes.width, parentAttributes.height);
  XMapWindow(p.display, p.window);
  p.attached = true;
  // The Expose the map causes is taken before the first frame, which draws
  // everything anyway, rather than making the second frame put all pixels
  // again.
  processEventsAfterRoundTrip();
}

void PlatformView::setPlatformViewSize(int widthInPoints, int heightInPoints)
{
  if (!impl_) return;
  impl_->frame->setSize(widthInPoints, heightInPoints);
  impl_->resizeWindow();
}

void PlatformView::setPlatformViewScale(float displayScale)
{
  if (!impl_) return;
  impl_->frame->setScale(displayScale);
  impl_->resizeWindow();
}

void PlatformView::stopDrawing()
{
  if (impl_) impl_->stopped = true;
}

int PlatformView::getFileDescriptor() const
{
  return impl_ ? ConnectionNumber(impl_->display) : -1;
}

unsigned long PlatformView::getWindow() const
{
  return impl_ ? impl_->window : 0;
}

Vec2 PlatformView::getSizeInPoints() const
{
  return impl_ ? impl_->frame->getSizeInPoints() : Vec2();
}

std::uint64_t PlatformView::getPresentCount() const
{
  return impl_ ? impl_->presentCount : 0;
}

std::uint64_t PlatformView::getPresentedPixelCount() const
{
  return impl_ ? impl_->presentedPixels : 0;
}

void PlatformView::setSharedMemoryAllowed(bool allowed)
{
  if (!impl_ || impl_->shmAllowed == allowed) return;
  impl_->shmAllowed = allowed;
  // The next frame draws everything into a framebuffer on the memory now
  // allowed.
  impl_->frame->releaseFramebuffer();
  impl_->releaseSharedImage();
}

bool PlatformView::isUsingSharedMemory() const
{
  return impl_ && impl_->shmImage &&
         impl_->frame->getFramebufferPixels().pixels == reinterpret_cast<const std::uint8_t*>(impl_->shmImage->data);
}

Rect PlatformView::getLastPresentedRegion() const
{
  return impl_ ? impl_->lastPresented : Rect();
}

void PlatformView::processEvents()
{
  if (!impl_) return;
  while (XPending(impl_->display) > 0)
  {
    XEvent event;
    XNextEvent(impl_->display, &event);
    impl_->handle(event);
  }
}

void PlatformView::setConnectionWatched(bool watched)
{
  if (impl_) impl_->connectionWatched = watched;
}

void PlatformView::processPendingEvents()
{
  if (!impl_) return;
  if (!impl_->connectionWatched)
  {
    processEvents();
    return;
  }
  // What a call since the last drain (a round trip or a flush, which reads
  // too) took in along the way; the socket itself is the watcher's.
  if (XEventsQueued(impl_->display, QueuedAlready) == 0) return;
  while (XEventsQueued(impl_->display, QueuedAlready) > 0)
  {
    XEvent event;
    XNextEvent(impl_->display, &event);
    impl_->handle(event);
  }
  // Requests the events caused (keys passed on) go out now.
  XFlush(impl_->display);
}

void PlatformView::processEventsAfterRoundTrip()
{
  if (!impl_) return;
  XSync(impl_->display, False);
  processEvents();
}

void PlatformView::runFrame()
{
  if (!impl_) return;
  processPendingEvents();
  if (impl_->stopped || !impl_->attached) return;
  const Rect region = impl_->frame->runFrame();
  if (region == Rect()) return;
  impl_->present(region);
  impl_->frame->presented();
}

float PlatformView::getDeviceScaleForWindow(unsigned long)
{
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1.0f;
  const float dpi = xftDpi(XResourceManagerString(display));
  XCloseDisplay(display);
  return dpi > 0.0f ? dpi / 96.0f : 1.0f;
}

// ---- Impl

void PlatformView::Impl::resizeWindow()
{
  const Vec2 points = frame->getSizeInPoints();
  const float scale = frame->getScale();
  XResizeWindow(display, window, static_cast<unsigned>(pixelsOf(points.x(), scale)),
                static_cast<unsigned>(pixelsOf(points.y(), scale)));
  XFlush(display);
}

void PlatformView::Impl::followParent(int width, int height)
{
  const float scale = scaleOf(frame->getScale());
  const Vec2 points = frame->getSizeInPoints();
  const int w = static_cast<int>(static_cast<float>(width) / scale);
  const int h = static_cast<int>(static_cast<float>(height) / scale);
  if (w == static_cast<int>(points.x()) && h == static_cast<int>(points.y())) return;
  frame->setSize(w, h);
  resizeWindow();
}

void PlatformView::Impl::present(const Rect& region)
{
  const NVGimageData pixels = frame->getFramebufferPixels();
  if (!pixels.pixels) return;
  const std::vector<Rect>& rects = frame->getDamagedRects();
  if (shmImage && pixels.pixels == reinterpret_cast<const std::uint8_t*>(shmImage->data))
  {
    for (std::size_t i = 0; i < rects.size(); ++i)
    {
      const int x = static_cast<int>(rects[i].x()), y = static_cast<int>(rects[i].y());
      const auto w = static_cast<unsigned>(rects[i].width()), h = static_cast<unsigned>(rects[i].height());
      // Only the last put asks for word that the server is done reading.
      if (i + 1 == rects.size()) shmPutSerial = NextRequest(display);
      XShmPutImage(display, window, gc, shmImage, x, y, x, y, w, h, i + 1 == rects.size() ? True : False);
      presentedPixels += static_cast<std::uint64_t>(w) * h;
    }
    shmBusy = true;
  }
  else
  {
    // The image borrows the framebuffer's pixels for the calls.
    XImage* image =
        XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                     reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.pixels)),
                     static_cast<unsigned>(pixels.width), static_cast<unsigned>(pixels.height), 32, pixels.stride);
    if (!image) return;
    image->byte_order = LSBFirst;
    for (const Rect& r : rects)
    {
      const int x = static_cast<int>(r.x()), y = static_cast<int>(r.y());
      const auto w = static_cast<unsigned>(r.width()), h = static_cast<unsigned>(r.height());
      XPutImage(display, window, gc, image, x, y, x, y, w, h);
      presentedPixels += static_cast<std::uint64_t>(w) * h;
    }
    image->data = nullptr;
    XDestroyImage(image);
  }
  XFlush(display);
  ++presentCount;
  lastPresented = region;
}

FramebufferMemory::Pixels PlatformView::Impl::lend(int width, int height)
{
  // What was lent before is no longer drawn into.
  releaseSharedImage();
  if (!makeSharedImage(width, height)) return {};
  return {reinterpret_cast<unsigned char*>(shmImage->data), shmImage->bytes_per_line};
}

bool PlatformView::Impl::makeSharedImage(int width, int height)
{
  if (!shmAllowed || shmCompletion < 0) return false;
  XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shmSegment,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return shmAllowed = false;
  image->byte_order = LSBFirst;
  const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
  shmSegment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  shmSegment.shmaddr =
      shmSegment.shmid < 0 ? reinterpret_cast<char*>(-1) : static_cast<char*>(shmat(shmSegment.shmid, nullptr, 0));
  shmSegment.readOnly = True;
  bool attached = false;
  if (shmSegment.shmaddr != reinterpret_cast<char*>(-1))
  {
    image->data = shmSegment.shmaddr;
    // A server on another machine refuses the segment: plain puts then.
    attached = withoutXErrors(display, [&] { return XShmAttach(display, &shmSegment) != 0; });
  }
  // Gone once both sides let go of it, however the process ends.
  if (shmSegment.shmid >= 0) shmctl(shmSegment.shmid, IPC_RMID, nullptr);
  if (!attached)
  {
    if (shmSegment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shmSegment.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    shmSegment = XShmSegmentInfo{};
    return shmAllowed = false;
  }
  shmImage = image;
  return true;
}

void PlatformView::Impl::waitForSharedImage()
{
  if (!shmBusy) return;
  // The server has read the segment once it has answered a later request;
  // a frame ran since the put, so it has most likely said so already.
  XSync(display, False);
  shmBusy = false;
}

void PlatformView::Impl::releaseSharedImage()
{
  if (!shmImage) return;
  XShmDetach(display, &shmSegment);
  XSync(display, False);
  shmdt(shmSegment.shmaddr);
  shmImage->data = nullptr;
  XDestroyImage(shmImage);
  shmImage = nullptr;
  shmBusy = false;
  shmSegment = XShmSegmentInfo{};
}

void PlatformView::Impl::handle(XEvent& event)
{
  if (event.type == shmCompletion)
  {
    if (event.xany.serial >= shmPutSerial) shmBusy = false;
    return;
  }
  switch (event.type)
  {
    case Expose:
      if (event.xexpose.window == window) frame->invalidate();
      break;
    case ConfigureNotify:
      if (event.xconfigure.window == parent && attached) followParent(event.xconfigure.width, event.xconfigure.height);
      break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify: pointer(event); break;
    case KeyPress: key(event.xkey); break;
    case KeyRelease: keyReleased(event.xkey); break;
    case EnterNotify: pointerCameIn = true; break;
    // Follows each EnterNotify with the keys down as the pointer came in (and
    // each FocusIn, which a grab of the keyboard causes: not read).
    case KeymapNotify:
      if (std::exchange(pointerCameIn, false)) pointerEntered(event.xkeymap.key_vector);
      break;
    default: break;
  }
}

void PlatformView::Impl::pointer(const XEvent& event)
{
  if (!appView) return;
  const float scale = scaleOf(frame->getScale());
  GUIEvent e;
  std::uint32_t modifiers = 0;
  Vec2 position, screen;
  const auto take = [&](const auto& x) {
    modifiers = x11Modifiers(x.state);
    position = Vec2(static_cast<float>(x.x), static_cast<float>(x.y));
    screen = Vec2(static_cast<float>(x.x_root), static_cast<float>(x.y_root)) / scale;
  };
  if (event.type == MotionNotify)
  {
    take(event.xmotion);
    const unsigned state = event.xmotion.state;
    if (!(state & (Button1Mask | Button3Mask))) return;
    const bool right = (state & Button3Mask) && !(state & Button1Mask);
    e = makePointerEvent(kDragEventType, position, modifiers | (right ? kControlModifier : 0u));
  }
  else
  {
    take(event.xbutton);
    const unsigned button = event.xbutton.button;
    const bool press = event.type == ButtonPress;
    if (button == Button1 || button == Button3)
    {
      e = makePointerEvent(press ? kDownEventType : kUpEventType, position,
                           modifiers | (button == Button3 ? kControlModifier : 0u));
    }
    else if (press && button >= 4 && button <= 7)
    {
      // Wheel steps: up, down, left, right; lines, no phases.
      static constexpr float kSteps[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
      e = makeScrollEvent(position, Vec2(kSteps[button - 4][0], kSteps[button - 4][1]));
      e.keyModifiers = modifiers;
      e.time = static_cast<double>(event.xbutton.time) / 1000.0;
    }
    else
    {
      return;
    }
  }
  e.screenPos = screen;
  appView->pushEvent(e);
}

void PlatformView::Impl::key(XKeyEvent& event)
{
  const bool repeat = event.keycode == heldKey;
  heldKey = event.keycode;
  // Held auto-repeating keys come as presses alone: this one repeats a
  // press the host had.
  if (passedKeys.test(event.keycode))
  {
    passOn(event, KeyPressMask);
    return;
  }
  // A key struck with the pointer off the view (it comes here while the view
  // holds the keyboard, or was struck while it held it) was struck over the
  // host, and goes there with its repeats and release.
  if (!takenKeys.test(event.keycode) && !overWindow(event))
  {
    passedKeys.set(event.keycode);
    passOn(event, KeyPressMask);
    return;
  }
  const std::uint32_t code = x11KeyCode(XLookupKeysym(&event, 0));
  // The character with Shift (and Caps Lock) applied, other modifiers
  // ignored.
  XKeyEvent shifted = event;
  shifted.state &= ShiftMask | LockMask;
  KeySym symbol = NoSymbol;
  char text[16];
  XLookupString(&shifted, text, sizeof text, &symbol, nullptr);
  const GUIEvent e = makeKeyEvent(code, x11KeyChar(symbol), x11Modifiers(event.state), repeat);
  if (appView && appView->pushEvent(e))
  {
    takenKeys.set(event.keycode);
    if (!keyboardGrabbed)
      keyboardGrabbed = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, event.time) == GrabSuccess;
    return;
  }
  passedKeys.set(event.keycode);
  // The host may have a use for it (a note, a transport key, a shortcut).
  passOn(event, KeyPressMask);
}

void PlatformView::Impl::keyReleased(const XKeyEvent& event)
{
  if (event.keycode == heldKey) heldKey = 0;
  // A release with no press seen here was pressed over the host.
  const bool kept = takenKeys.test(event.keycode) && !passedKeys.test(event.keycode);
  takenKeys.reset(event.keycode);
  passedKeys.reset(event.keycode);
  if (!kept) passOn(event, KeyReleaseMask);
  if (takenKeys.none()) releaseKeyboard(event.time);
}

void PlatformView::Impl::releaseKeyboard(Time time)
{
  if (!keyboardGrabbed) return;
  keyboardGrabbed = false;
  XUngrabKeyboard(display, time);
  XFlush(display);
}

bool PlatformView::Impl::overWindow(const XKeyEvent& event) const
{
  const Vec2 points = frame->getSizeInPoints();
  const float scale = frame->getScale();
  return event.same_screen && event.x >= 0 && event.y >= 0 && event.x < pixelsOf(points.x(), scale) &&
         event.y < pixelsOf(points.y(), scale);
}

void PlatformView::Impl::pointerEntered(const char* keysDown)
{
  // Keys go to the window under the pointer: one down as it came in that the
  // view has not seen pressed was pressed over the host, and one the view
  // saw pressed but is up was released elsewhere. The keys as they were at
  // the entry, not as they are when the event is read: a key struck over the
  // view since is the view's.
  for (unsigned code = 0; code < 256; ++code)
  {
    const bool isDown = (keysDown[code / 8] >> (code % 8)) & 1;
    if (!isDown)
    {
      takenKeys.reset(code);
      passedKeys.reset(code);
      if (heldKey == code) heldKey = 0;
    }
    else if (!takenKeys.test(code))
    {
      passedKeys.set(code);
    }
  }
  if (takenKeys.none()) releaseKeyboard(CurrentTime);
}

// The view never takes the keyboard focus (the host's other windows keep
// what is typed on them); keys reach it while the pointer is over it.
void PlatformView::Impl::passOn(const XKeyEvent& event, long mask)
{
  XEvent forward{};
  forward.xkey = event;
  forward.xkey.window = parent;
  XSendEvent(display, parent, True, mask, &forward);
  XFlush(display);
}
}  // namespace bl
