/*
 * Fills GUIEvent records for pointer, scroll and key input, and registers the texts behind the
 * event types, whose constants are built from hashes alone.
 */
#include "KTGUIEvent.h"

#include <cstring>

namespace bl
{
GUIEvent makePointerEvent(Symbol type, Vec2 pixelPosition, std::uint32_t modifiers)
{
  GUIEvent e;
  e.type = type;
  e.position = pixelPosition;
  e.keyModifiers = modifiers;
  return e;
}

GUIEvent makeScrollEvent(Vec2 pixelPosition, Vec2 delta, std::int8_t scrollPhase, std::int8_t momentumPhase,
                         bool isPrecise, double time)
{
  GUIEvent e;
  e.type = kScrollEventType;
  e.position = pixelPosition;
  e.delta = delta;
  e.scrollPhase = scrollPhase;
  e.momentumPhase = momentumPhase;
  e.isPrecise = isPrecise;
  e.time = time;
  return e;
}

GUIEvent makeKeyEvent(std::uint32_t keyCode, std::uint32_t keyChar, std::uint32_t modifiers, bool repeat)
{
  GUIEvent e;
  e.type = kKeyDownEventType;
  e.keyCode = keyCode;
  e.keyChar = keyChar;
  e.keyModifiers = modifiers;
  e.keyRepeat = repeat;
  return e;
}

void registerGUIEventTypes()
{
  // These strings must match the ones hashed in the header: one spelt differently would register
  // another symbol and leave its constant without a printable name.
  for (const char* text : {"down", "drag", "up", "scroll", "keydown"})
    theSymbolTable().registerSymbol(text, std::strlen(text));
}
}  // namespace bl
