#include "KTX11PlatformView.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "KTHeadlessPlatformView.h"
#include "KTX11Input.h"
#include "SwatchView.h"
#include "VirtualDisplay.h"
#include "X11FakeKey.h"
#include "X11PointerEvent.h"

using namespace kttest;
using bl::PlatformView;
using bl::Symbol;

TEST(X11Input, ModifiersKeyCodesAndCharacters)
{
  struct ModifierCase
  {
    unsigned state;
    std::uint32_t bits;
  };
  for (const ModifierCase& c : {ModifierCase{0, 0},
                                {ShiftMask, 1},
                                {ControlMask, 8},
                                {Mod1Mask, 4},
                                {Mod4Mask, 2},
                                {ShiftMask | ControlMask | Mod1Mask | Mod4Mask, 15},
                                {LockMask | Mod2Mask, 0}})
    EXPECT_EQ(bl::x11Modifiers(c.state), c.bits) << c.state;

  struct KeyCase
  {
    unsigned long keysym;
    std::uint32_t code;
    std::uint32_t character;
  };
  for (const KeyCase& c :
       {KeyCase{XK_z, 6, U'z'},   {XK_Z, 6, U'Z'},          {XK_a, 0, U'a'},       {XK_0, 29, U'0'},
        {XK_equal, 24, U'='},     {XK_plus, 0, U'+'},       {XK_Return, 36, 0x0D}, {XK_KP_Enter, 76, 0x03},
        {XK_BackSpace, 51, 0x7F}, {XK_Delete, 117, 0xF728}, {XK_Escape, 53, 0x1B}, {XK_Left, 123, 0xF702},
        {XK_Right, 124, 0xF703},  {XK_Down, 125, 0xF701},   {XK_Up, 126, 0xF700},  {XK_KP_5, 87, U'5'},
        {XK_eacute, 0, 0xE9},     {0x010020AC, 0, 0x20AC},  // the euro sign's Unicode symbol
        {XK_Shift_L, 0, 0},       {NoSymbol, 0, 0}})
  {
    EXPECT_EQ(bl::x11KeyCode(c.keysym), c.code) << std::hex << c.keysym;
    EXPECT_EQ(bl::x11KeyChar(c.keysym), c.character) << std::hex << c.keysym;
  }
}

namespace
{
// A view whose number entry (the text field that takes typing) the test
// opens and closes.
class EntryView : public SwatchView
{
 public:
  using AppView::numberEntryMode_;
};

// A host window on a display of the test's own, with a connection for the
// test to send input and read pixels on.
class X11PlatformView : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    server = std::make_unique<testsupport::VirtualDisplay>("1280x1024x24");
    if (server->name().empty()) GTEST_SKIP() << "Xvfb did not start";
    setenv("DISPLAY", server->name().c_str(), 1);
    display = XOpenDisplay(server->name().c_str());
    if (!display) GTEST_SKIP() << "cannot connect to Xvfb";
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 500, 350, 0, 0, 0);
    XSelectInput(display, parent, KeyPressMask | KeyReleaseMask);
    XMapWindow(display, parent);
    // The window manager has given the host's window the keyboard.
    XSetInputFocus(display, parent, RevertToParent, CurrentTime);
    XSync(display, False);
  }

  void TearDown() override
  {
    platform.reset();
    if (display) XCloseDisplay(display);
  }

  PlatformView& open(SwatchView& view, float scale = 1.0f)
  {
    platform = std::make_unique<PlatformView>("test", parent, &view, 60);
    EXPECT_TRUE(platform->isValid());
    platform->setPlatformViewScale(scale);
    platform->attachViewToParent();
    return *platform;
  }

  // Lets the view's connection take what the test's requests caused.
  void pump()
  {
    XSync(display, False);
    platform->processEventsAfterRoundTrip();
  }

  // What the server has of the editor's window once it has handled the
  // view's requests.
  XWindowAttributes childAttributes()
  {
    platform->processEventsAfterRoundTrip();
    XWindowAttributes a{};
    XGetWindowAttributes(display, platform->getWindow(), &a);
    return a;
  }

  // Pixels of the editor's window that differ from the headless picture.
  int differingPixels(const bl::HeadlessPlatformView& headless)
  {
    const XWindowAttributes a = childAttributes();
    XImage* image = XGetImage(display, platform->getWindow(), 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return -1;
    int differing = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        differing += (XGetPixel(image, x, y) & 0xFFFFFF) != (headless.getPixel(x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return differing;
  }

  XEvent pointerEvent(int type, int x, int y, unsigned state, unsigned button = 0)
  {
    return testsupport::x11PointerEvent(display, platform->getWindow(), type, x, y, state, button);
  }

  XEvent keyEvent(int type, KeySym symbol, unsigned state)
  {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = display;
    e.xkey.window = platform->getWindow();
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.state = state;
    e.xkey.keycode = XKeysymToKeycode(display, symbol);
    e.xkey.same_screen = True;
    return e;
  }

  void send(XEvent e) { XSendEvent(display, platform->getWindow(), False, NoEventMask, &e); }

  // A key as the keyboard gives it: to the window under the pointer when
  // that is inside the focus window, else to the focus window, rising to
  // the first window that takes keys.
  void typeKey(int type, KeySym symbol, unsigned state)
  {
    XEvent e = keyEvent(type, symbol, state);
    Window focus = None, root = None, child = None;
    int revert = 0, rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned buttons = 0;
    XGetInputFocus(display, &focus, &revert);
    XQueryPointer(display, focus, &root, &child, &rootX, &rootY, &x, &y, &buttons);
    e.xkey.window = child != None ? child : focus;
    XSendEvent(display, InputFocus, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }

  void movePointer(int x, int y) { XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y); }

  // The keys that reached the host's window, oldest first.
  std::vector<XKeyEvent> keysAtParent()
  {
    platform->processEventsAfterRoundTrip();  // the view has passed its keys on
    XSync(display, False);
    std::vector<XKeyEvent> keys;
    XEvent e;
    while (XCheckWindowEvent(display, parent, KeyPressMask | KeyReleaseMask, &e)) keys.push_back(e.xkey);
    return keys;
  }

  std::unique_ptr<testsupport::VirtualDisplay> server;
  Display* display{nullptr};
  Window parent{0};
  std::unique_ptr<PlatformView> platform;
};

void addSwatches(SwatchView& view)
{
  view.add("red", {1, 1, 2, 2}, {1, 0, 0, 1});
  view.add("blue", {5, 3, 2, 2}, {0, 0, 1, 1});
}
}  // namespace

TEST_F(X11PlatformView, ShowsWhatTheHeadlessViewDrawsAtEachScale)
{
  for (const float scale : {1.0f, 2.0f})
  {
    SCOPED_TRACE(scale);
    SwatchView view, reference;
    addSwatches(view);
    addSwatches(reference);
    // The host's window has the editor's size in pixels.
    XResizeWindow(display, parent, static_cast<unsigned>(500 * scale), static_cast<unsigned>(350 * scale));
    XSync(display, False);
    PlatformView& window = open(view, scale);
    EXPECT_EQ(window.getSizeInPoints(), Vec2(500, 350));
    bl::HeadlessPlatformView headless(&reference, 500, 350, scale);

    window.runFrame();
    headless.runFrame();
    EXPECT_EQ(childAttributes().width, static_cast<int>(500 * scale));
    EXPECT_EQ(childAttributes().height, static_cast<int>(350 * scale));
    EXPECT_EQ(window.getPresentCount(), 1u);
    EXPECT_EQ(differingPixels(headless), 0);

    // One swatch changes: only its pixels go to the window, and the window
    // still shows the headless picture.
    for (SwatchView* v : {&view, &reference})
      v->getWidgets()
          .find(Path("red"))
          ->handleMessage(Message(Path("set_prop/color"), Value({0.0f, 1.0f, 0.0f, 1.0f})), nullptr);
    window.runFrame();
    headless.runFrame();
    EXPECT_EQ(window.getPresentCount(), 2u);
    EXPECT_EQ(window.getLastPresentedRegion(), headless.getLastPresentedRegion());
    EXPECT_LT(window.getLastPresentedRegion().width(), 300 * scale);
    EXPECT_EQ(differingPixels(headless), 0);

    // Nothing changed: nothing goes to the window.
    window.runFrame();
    EXPECT_EQ(window.getPresentCount(), 2u);
    platform.reset();
  }
}

TEST_F(X11PlatformView, FollowsTheParentAndStopsDrawing)
{
  SwatchView view;
  addSwatches(view);
  PlatformView& window = open(view);
  window.runFrame();
  EXPECT_EQ(view.getCoordinates().viewSizeInPixels, Vec2(500, 350));

  XResizeWindow(display, parent, 300, 210);
  pump();
  window.runFrame();
  EXPECT_EQ(childAttributes().width, 300);
  EXPECT_EQ(view.getCoordinates().viewSizeInPixels, Vec2(300, 210));
  EXPECT_EQ(window.getSizeInPoints(), Vec2(300, 210));

  // An exposed window gets the whole picture again.
  const std::uint64_t presented = window.getPresentCount();
  XClearArea(display, window.getWindow(), 0, 0, 10, 10, True);
  pump();
  window.runFrame();
  EXPECT_EQ(window.getPresentCount(), presented + 1);
  EXPECT_EQ(window.getLastPresentedRegion(), Rect(0, 0, 300, 210));

  window.stopDrawing();
  view.getWidgets().find(Path("red"))->setDirty(true);
  window.runFrame();
  EXPECT_EQ(window.getPresentCount(), presented + 1);
}

TEST_F(X11PlatformView, PointerWheelAndKeysBecomeGUIEvents)
{
  SwatchView view;
  addSwatches(view);
  PlatformView& window = open(view);
  window.runFrame();  // 500 x 350: grid unit 50 pixels

  send(pointerEvent(ButtonPress, 150, 100, ShiftMask, Button1));
  send(pointerEvent(MotionNotify, 175, 100, Button1Mask | ControlMask));
  send(pointerEvent(ButtonRelease, 175, 100, Button1Mask | ControlMask, Button1));
  send(pointerEvent(ButtonPress, 50, 50, Mod1Mask, Button3));
  send(pointerEvent(MotionNotify, 60, 50, Button3Mask));
  send(pointerEvent(ButtonRelease, 60, 50, Button3Mask, Button3));
  send(pointerEvent(MotionNotify, 80, 50, 0));  // no button held: no event
  send(pointerEvent(ButtonPress, 100, 100, 0, Button2));
  send(pointerEvent(ButtonPress, 100, 100, 0, 4));
  send(pointerEvent(ButtonRelease, 100, 100, 0, 4));
  send(pointerEvent(ButtonPress, 100, 100, Mod4Mask, 7));
  pump();
  window.runFrame();

  struct Expected
  {
    Symbol type;
    Vec2 position;
    std::uint32_t modifiers;
    Vec2 delta;
  };
  const std::vector<Expected> expected{
      {bl::kDownEventType, {3, 2}, 1, {}},       {bl::kDragEventType, {3.5f, 2}, 8, {}},
      {bl::kUpEventType, {3.5f, 2}, 8, {}},      {bl::kDownEventType, {1, 1}, 6, {}},
      {bl::kDragEventType, {1.2f, 1}, 2, {}},    {bl::kUpEventType, {1.2f, 1}, 2, {}},
      {bl::kScrollEventType, {2, 2}, 0, {0, 1}}, {bl::kScrollEventType, {2, 2}, 2, {-1, 0}},
  };
  ASSERT_EQ(view.viewEvents.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
  {
    SCOPED_TRACE(i);
    const GUIEvent& e = view.viewEvents[i];
    EXPECT_EQ(e.type, expected[i].type);
    EXPECT_NEAR(e.position.x(), expected[i].position.x(), 1e-4);
    EXPECT_NEAR(e.position.y(), expected[i].position.y(), 1e-4);
    EXPECT_EQ(e.keyModifiers & 15u, expected[i].modifiers);
    EXPECT_EQ(e.delta, expected[i].delta);
  }

  // Ctrl+Z undoes, Ctrl+Shift+Z redoes; a key the view does not take goes to
  // the host's window.
  send(keyEvent(KeyPress, XK_z, ControlMask));
  send(keyEvent(KeyRelease, XK_z, ControlMask));
  send(keyEvent(KeyPress, XK_z, ControlMask | ShiftMask));
  send(keyEvent(KeyRelease, XK_z, ControlMask | ShiftMask));
  send(keyEvent(KeyPress, XK_Left, 0));
  send(keyEvent(KeyRelease, XK_Left, 0));
  send(keyEvent(KeyPress, XK_q, 0));
  pump();
  window.runFrame();
  EXPECT_EQ(view.actions, (std::vector<Symbol>{Symbol("undo"), Symbol("redo"), Symbol("move_left")}));
  XEvent given{};
  platform->processEventsAfterRoundTrip();  // the server has passed the key on
  XSync(display, False);
  ASSERT_TRUE(XCheckTypedWindowEvent(display, parent, KeyPress, &given));
  EXPECT_EQ(XLookupKeysym(&given.xkey, 0), static_cast<KeySym>(XK_q));
}

// The host plays notes from the computer keyboard: every key the editor does
// not use reaches the host's window, its release as well as its press, with
// the same key and state, whether or not the editor was clicked and wherever
// the pointer is; keys the number entry takes stay in the editor, releases
// too, while it is open, and keys pressed before it opened go on to the host,
// repeats too.
TEST_F(X11PlatformView, KeysTheEditorDoesNotUseReachTheHostPressedAndReleased)
{
  EntryView view;
  addSwatches(view);
  PlatformView& window = open(view);
  window.runFrame();

  struct Key
  {
    int type;
    KeySym symbol;
    unsigned state;
  };
  struct Step
  {
    bool numberEntry;
    Key key;
  };
  struct Case
  {
    const char* name;
    bool click;
    bool pointerOverEditor;
    std::vector<Step> steps;
    std::vector<Key> atHost;
    std::vector<Symbol> actions;
  };
  const Key qDown{KeyPress, XK_q, 0}, qUp{KeyRelease, XK_q, 0};
  const Key aDown{KeyPress, XK_a, ShiftMask}, aUp{KeyRelease, XK_a, ShiftMask};
  const Key fiveDown{KeyPress, XK_5, 0}, fiveUp{KeyRelease, XK_5, 0};
  const std::vector<Case> cases{
      {"over the editor",
       false,
       true,
       {{false, qDown}, {false, qUp}, {false, aDown}, {false, aUp}},
       {qDown, qUp, aDown, aUp},
       {}},
      {"after a click, over the editor",
       true,
       true,
       {{false, qDown}, {false, qUp}, {false, aDown}, {false, aUp}},
       {qDown, qUp, aDown, aUp},
       {}},
      {"after a click, pointer off the editor", true, false, {{false, qDown}, {false, qUp}}, {qDown, qUp}, {}},
      {"held: repeats, then the release",
       false,
       true,
       {{false, qDown}, {false, qDown}, {false, qUp}},
       {qDown, qDown, qUp},
       {}},
      {"a release whose press went elsewhere", true, true, {{false, qUp}}, {qUp}, {}},
      {"a key the editor uses",
       true,
       true,
       {{false, {KeyPress, XK_z, ControlMask}}, {false, {KeyRelease, XK_z, ControlMask}}},
       {},
       {Symbol("undo")}},
      {"typing a number",
       true,
       true,
       {{true, fiveDown}, {true, fiveUp}, {true, qDown}, {true, qUp}},
       {qDown, qUp},
       {Symbol("num_5")}},
      {"a key held into the number entry", false, true, {{false, fiveDown}, {true, fiveUp}}, {fiveDown, fiveUp}, {}},
      // Its repeats go where its press went.
      {"a key held into the number entry, repeating there",
       false,
       true,
       {{false, fiveDown}, {true, fiveDown}, {true, fiveUp}},
       {fiveDown, fiveDown, fiveUp},
       {}},
      {"a key held out of the number entry", true, true, {{true, fiveDown}, {false, fiveUp}}, {}, {Symbol("num_5")}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    XSetInputFocus(display, parent, RevertToParent, CurrentTime);
    movePointer(250, 175);
    if (c.click)
    {
      send(pointerEvent(ButtonPress, 250, 175, 0, Button1));
      send(pointerEvent(ButtonRelease, 250, 175, Button1Mask, Button1));
      pump();
      window.runFrame();
    }
    if (!c.pointerOverEditor) movePointer(900, 700);
    view.actions.clear();
    for (const Step& step : c.steps)
    {
      view.numberEntryMode_ = step.numberEntry;
      typeKey(step.key.type, step.key.symbol, step.key.state);
      pump();
      window.runFrame();
    }
    view.numberEntryMode_ = false;

    // (type, key code, state) of each key, oldest first.
    std::vector<std::tuple<int, unsigned, unsigned>> given, expected;
    for (const XKeyEvent& k : keysAtParent()) given.emplace_back(k.type, k.keycode, k.state);
    for (const Key& k : c.atHost) expected.emplace_back(k.type, XKeysymToKeycode(display, k.symbol), k.state);
    EXPECT_EQ(given, expected);
    EXPECT_EQ(view.actions, c.actions);
    // The host keeps the keyboard: its other windows still get what is typed
    // on them.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, parent);
  }
}

// Held keys with the keyboard's own auto-repeat (the X default; detectable,
// as the view asks for it, so a held key repeats as presses alone): a key
// pressed over the host and moved onto the open number entry repeats to the
// host there, not into the entry, and its release follows it, so the host's
// note ends; a key pressed in the number entry and carried off keeps
// repeating into the entry and ends there, the host hearing nothing of it,
// while another key struck over the host meanwhile goes to the host; and a
// key pressed in the entry afterwards, even as the pointer comes onto it, is
// typed there. The host's window has the keyboard focus throughout, as it
// had.
TEST_F(X11PlatformView, HeldKeysRepeatAndEndWhereTheyWerePressed)
{
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(display, "XTEST", &opcode, &firstEvent, &firstError)) GTEST_SKIP() << "the server has no XTEST";
  EntryView view;
  addSwatches(view);
  PlatformView& window = open(view);
  window.runFrame();
  const KeyCode five = XKeysymToKeycode(display, XK_5);
  const Symbol typed("num_5");
  // The keys at the host's window, and whether the view sent each on.
  struct HostKey
  {
    KeyCode key;
    int type;
    bool fromView;
  };
  std::vector<HostKey> atHost;
  const auto serve = [&] {
    pump();
    view.numberEntryMode_ = true;
    window.runFrame();
    for (const XKeyEvent& k : keysAtParent())
      atHost.push_back({static_cast<KeyCode>(k.keycode), k.type, k.send_event != 0});
  };
  // Serves the view until the condition holds; a held key repeats after
  // 660 ms, later on a loaded machine.
  const auto serveUntil = [&](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      serve();
    }
    return condition();
  };
  const auto presses = [&](bool fromView) {
    return std::count_if(atHost.begin(), atHost.end(), [&](const HostKey& k) {
      return k.key == five && k.type == KeyPress && k.fromView == fromView;
    });
  };
  const auto key = [&](bool press) {
    EXPECT_TRUE(testsupport::fakeKey(display, five, press));
    serve();
  };
  serve();

  {
    SCOPED_TRACE("pressed over the host, released over the number entry");
    movePointer(900, 700);
    key(true);
    ASSERT_EQ(presses(false), 1);
    movePointer(250, 175);
    ASSERT_TRUE(serveUntil([&] { return presses(true) >= 2; })) << "no repeats reached the host";
    key(false);
    ASSERT_FALSE(atHost.empty());
    EXPECT_EQ(atHost.back().type, KeyRelease);
    EXPECT_TRUE(atHost.back().fromView);
    EXPECT_EQ(presses(false), 1);
    EXPECT_TRUE(view.actions.empty());
  }
  {
    SCOPED_TRACE("pressed in the number entry, carried off and released over the host");
    atHost.clear();
    key(true);
    ASSERT_TRUE(serveUntil([&] { return view.actions.size() >= 2; })) << "the entry typed no repeat";
    movePointer(900, 700);
    const std::size_t typedBefore = view.actions.size();
    ASSERT_TRUE(serveUntil([&] { return view.actions.size() >= typedBefore + 2; }))
        << "the repeats left the entry with the pointer";
    // Another key, struck over the host while the first is held: the host's.
    const KeyCode q = XKeysymToKeycode(display, XK_q);
    EXPECT_TRUE(testsupport::fakeKey(display, q, true));
    EXPECT_TRUE(testsupport::fakeKey(display, q, false));
    serve();
    key(false);
    const std::size_t typedInAll = view.actions.size();
    for (int i = 0; i < 5; ++i) serve();
    std::vector<std::pair<KeyCode, int>> heard;
    for (const HostKey& k : atHost) heard.emplace_back(k.key, k.type);
    EXPECT_EQ(heard, (std::vector<std::pair<KeyCode, int>>{{q, KeyPress}, {q, KeyRelease}}));
    EXPECT_EQ(view.actions.size(), typedInAll);
    EXPECT_EQ(std::count(view.actions.begin(), view.actions.end(), typed), std::ssize(view.actions));
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, parent);
  }
  {
    SCOPED_TRACE("struck in the number entry as the pointer comes onto it");
    movePointer(900, 700);
    serve();
    atHost.clear();
    view.actions.clear();
    // Read together with the pointer's entry: the key is not one that was
    // down as the pointer came in.
    movePointer(250, 175);
    key(true);
    key(false);
    EXPECT_EQ(view.actions, std::vector<Symbol>{typed});
    EXPECT_TRUE(atHost.empty());
  }
  {
    SCOPED_TRACE("struck in the number entry");
    atHost.clear();
    view.actions.clear();
    movePointer(250, 175);
    serve();
    key(true);
    key(false);
    EXPECT_EQ(view.actions, std::vector<Symbol>{typed});
    EXPECT_TRUE(atHost.empty());
  }
}

TEST_F(X11PlatformView, PutsOnlyTheDamagedRectanglesWithOrWithoutSharedMemory)
{
  for (const bool sharedMemory : {true, false})
  {
    SCOPED_TRACE(sharedMemory ? "shared memory" : "plain requests");
    SwatchView view, reference;
    view.add("corner", {0, 0, 1, 1}, {1, 0, 0, 1});
    view.add("far", {9, 6, 1, 1}, {0, 0, 1, 1});
    reference.add("corner", {0, 0, 1, 1}, {1, 0, 0, 1});
    reference.add("far", {9, 6, 1, 1}, {0, 0, 1, 1});
    PlatformView& window = open(view);
    window.setSharedMemoryAllowed(sharedMemory);
    bl::HeadlessPlatformView headless(&reference, 500, 350);
    window.runFrame();
    headless.runFrame();
    EXPECT_EQ(window.isUsingSharedMemory(), sharedMemory);
    EXPECT_EQ(window.getPresentedPixelCount(), 500u * 350u);

    // Two opposite corners change: their cells (50 pixels a side) go, not
    // the whole window between them.
    std::uint64_t pixels = window.getPresentedPixelCount();
    for (int step = 0; step < 3; ++step)
    {
      const float shade = 0.25f * static_cast<float>(step);
      for (SwatchView* v : {&view, &reference})
        for (const char* name : {"corner", "far"})
          v->getWidgets()
              .find(Path(name))
              ->handleMessage(Message(Path("set_prop/color"), Value({shade, 1.0f, 0.0f, 1.0f})), nullptr);
      window.runFrame();
      headless.runFrame();
      EXPECT_EQ(window.getPresentedPixelCount() - pixels, 2u * 50u * 50u);
      pixels = window.getPresentedPixelCount();
      EXPECT_EQ(differingPixels(headless), 0);
    }

    // Nothing changed: no frame puts anything.
    const std::uint64_t presents = window.getPresentCount();
    for (int i = 0; i < 3; ++i) window.runFrame();
    EXPECT_EQ(window.getPresentCount(), presents);
    EXPECT_EQ(window.getPresentedPixelCount(), pixels);
    platform.reset();
  }
}

// Frames draw straight into the image the pixels are put from. The window
// shows the headless picture after frames run back to back (a watched
// connection never reads the server's word that it has read the image, so
// each frame asks), after resizes (each a new image), after the test paints
// over the window and exposes it, and after shared memory is turned off and
// on again.
TEST_F(X11PlatformView, ShowsTheHeadlessPictureAcrossFramesResizesAndExposures)
{
  struct Case
  {
    const char* name;
    bool sharedMemory;
    bool watched;
    float scale;
  };
  for (const Case& c : {Case{"shared memory", true, false, 1.0f}, Case{"shared memory, watched", true, true, 1.0f},
                        Case{"shared memory, scale 2", true, false, 2.0f}, Case{"plain requests", false, false, 1.0f}})
  {
    SCOPED_TRACE(c.name);
    const auto pixels = [&](float points) { return static_cast<unsigned>(points * c.scale); };
    XResizeWindow(display, parent, pixels(500), pixels(350));
    XSync(display, False);
    SwatchView view, reference;
    addSwatches(view);
    addSwatches(reference);
    PlatformView& window = open(view, c.scale);
    window.setSharedMemoryAllowed(c.sharedMemory);
    window.setConnectionWatched(c.watched);
    bl::HeadlessPlatformView headless(&reference, 500, 350, c.scale);
    float shade = 0.0f;
    const auto changeAndRun = [&] {
      shade += 0.125f;
      for (SwatchView* v : {&view, &reference})
        for (const char* name : {"red", "blue"})
          v->getWidgets()
              .find(Path(name))
              ->handleMessage(Message(Path("set_prop/color"), Value({shade, 1.0f - shade, 0.5f, 1.0f})), nullptr);
      window.runFrame();
      headless.runFrame();
    };
    for (int i = 0; i < 4; ++i) changeAndRun();
    EXPECT_EQ(window.isUsingSharedMemory(), c.sharedMemory);
    EXPECT_EQ(differingPixels(headless), 0);

    for (const Vec2 points : {Vec2(300, 210), Vec2(600, 420)})
    {
      SCOPED_TRACE(points.x());
      XResizeWindow(display, parent, pixels(points.x()), pixels(points.y()));
      pump();
      headless.setPlatformViewSize(static_cast<int>(points.x()), static_cast<int>(points.y()));
      changeAndRun();
      changeAndRun();
      EXPECT_EQ(childAttributes().width, static_cast<int>(pixels(points.x())));
      EXPECT_EQ(window.isUsingSharedMemory(), c.sharedMemory);
      EXPECT_EQ(differingPixels(headless), 0);
    }

    GC gc = XCreateGC(display, window.getWindow(), 0, nullptr);
    XSetForeground(display, gc, 0x00FF00);
    XFillRectangle(display, window.getWindow(), gc, 0, 0, pixels(600), pixels(420));
    XFreeGC(display, gc);
    XClearArea(display, window.getWindow(), 0, 0, 0, 0, True);
    pump();
    window.runFrame();
    EXPECT_EQ(differingPixels(headless), 0);

    for (const bool allowed : {!c.sharedMemory, c.sharedMemory})
    {
      SCOPED_TRACE(allowed ? "allowed again" : "turned off");
      window.setSharedMemoryAllowed(allowed);
      changeAndRun();
      EXPECT_EQ(window.isUsingSharedMemory(), allowed);
      EXPECT_EQ(differingPixels(headless), 0);
    }
    platform.reset();
  }
}

// With the connection watched, a frame leaves the socket to the watcher but
// still handles what the connection has already read.
TEST_F(X11PlatformView, AWatchedConnectionLeavesTheSocketToTheWatcher)
{
  SwatchView view;
  addSwatches(view);
  PlatformView& window = open(view);
  window.setConnectionWatched(true);
  window.runFrame();
  const Rect all(0, 0, 500, 350);
  ASSERT_EQ(window.getLastPresentedRegion(), all);
  // The window's first exposure, and a frame for it.
  pump();
  window.runFrame();

  // An exposure waits in the socket: frames do not read it, the watcher's
  // processEvents does, and the next frame presents everything again.
  std::uint64_t presents = window.getPresentCount();
  XClearArea(display, window.getWindow(), 0, 0, 10, 10, True);
  XSync(display, False);
  window.runFrame();
  EXPECT_EQ(window.getPresentCount(), presents);
  window.processEvents();
  window.runFrame();
  EXPECT_EQ(window.getPresentCount(), presents + 1);
  EXPECT_EQ(window.getLastPresentedRegion(), all);
  if (!window.isUsingSharedMemory()) return;

  // Through shared memory a frame waits for the server with a round trip,
  // which reads an exposure waiting behind it; the next frame handles it.
  view.getWidgets().find(Path("red"))->setDirty(true);
  XClearArea(display, window.getWindow(), 0, 0, 10, 10, True);
  XSync(display, False);
  window.runFrame();
  EXPECT_NE(window.getLastPresentedRegion(), all);
  presents = window.getPresentCount();
  window.runFrame();
  EXPECT_EQ(window.getPresentCount(), presents + 1);
  EXPECT_EQ(window.getLastPresentedRegion(), all);
}
