#pragma once

#include <cstdint>

#include "BLSymbol.h"
#include "KTMath2D.h"

namespace bl
{
// Phases of a trackpad scroll gesture and of its momentum; a mouse wheel has
// none.
enum ScrollPhase : std::int8_t
{
  kPhaseNone = 0,
  kPhaseMayBegin = 1,
  kPhaseBegan = 2,
  kPhaseChanged = 3,  // also a stationary phase
  kPhaseEnded = 4,
  kPhaseCancelled = 5
};

// Bits of GUIEvent::keyModifiers. The platform view sets control for every
// right-button event, and the application view ORs command into the second
// "up" of a double click.
constexpr std::uint32_t kShiftModifier = 1;
constexpr std::uint32_t kControlModifier = 2;
constexpr std::uint32_t kOptionModifier = 4;
constexpr std::uint32_t kCommandModifier = 8;
// A bit that, like control, asks a popup-triggering widget for its popup
// instead of an edit.
constexpr std::uint32_t kPopupModifierBit = 0x20;

// The event types. Made from their hashes so that comparing costs nothing;
// the application view registers their texts once.
constexpr Symbol kDownEventType = Symbol::fromHash(hash("down"));
constexpr Symbol kDragEventType = Symbol::fromHash(hash("drag"));
constexpr Symbol kUpEventType = Symbol::fromHash(hash("up"));
constexpr Symbol kScrollEventType = Symbol::fromHash(hash("scroll"));
constexpr Symbol kKeyDownEventType = Symbol::fromHash(hash("keydown"));

// One pointer, wheel or key input, copied by value. A producer starts from a
// default-made record, so every field it does not set is zero, false or
// kPhaseNone.
struct GUIEvent
{
  Symbol type;  // "down", "drag", "up", "scroll" or "keydown"

  // Pushed by the platform view in backing-store pixels from the view's top
  // left, y down; handed to widgets in grid units relative to the origin.
  // Zero for "keydown".
  Vec2 position;

  // On the screen in points, y down from the top of the screen; unaffected by
  // resizing the view. Zero for "keydown".
  Vec2 screenPos;

  // Scroll amount for "scroll": precise deltas when the device has them,
  // else wheel lines.
  Vec2 delta;

  std::uint32_t keyChar{0};  // "keydown": code point of the key without modifiers
  std::uint32_t keyCode{0};  // "keydown": the key code (the published macOS virtual key codes)
  std::uint32_t keyModifiers{0};
  bool keyRepeat{false};  // "keydown": an auto-repeat of a held key

  std::int8_t scrollPhase{kPhaseNone};
  std::int8_t momentumPhase{kPhaseNone};
  bool isPrecise{false};   // delta in trackpad points rather than wheel lines
  bool isInverted{false};  // the device scrolls "naturally"
  double time{0.0};        // seconds on the platform's event clock; "scroll" only
};

// Records as a platform view makes them, for platform views and tests.
GUIEvent makePointerEvent(Symbol type, Vec2 pixelPosition, std::uint32_t modifiers = 0);
GUIEvent makeScrollEvent(Vec2 pixelPosition, Vec2 delta, std::int8_t scrollPhase = kPhaseNone,
                         std::int8_t momentumPhase = kPhaseNone, bool isPrecise = false, double time = 0.0);
GUIEvent makeKeyEvent(std::uint32_t keyCode, std::uint32_t keyChar, std::uint32_t modifiers = 0, bool repeat = false);

// Registers the texts of the event types, so that they print by name.
void registerGUIEventTypes();
}  // namespace bl
