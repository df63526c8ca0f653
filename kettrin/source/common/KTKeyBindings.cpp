/*
 * Maps key events to action symbols and interprets the replies to those actions. A key is looked
 * up either in a table of bindings, where the first match wins, or by the fixed rules for number
 * entry; both answer with an empty symbol when the key means nothing. The symbols and reply
 * addresses live in function-local statics, built once on first use and only read afterwards.
 */
#include "KTKeyBindings.h"

#include <array>

namespace bl
{
namespace
{
const Path& busyAddress()
{
  static const Path p("busy");
  return p;
}

const Path& okAddress()
{
  static const Path p("ok");
  return p;
}

struct NumberEntryActions
{
  std::array<Symbol, 10> digits;
  Symbol plus{"num_plus"};
  Symbol minus{"num_minus"};
  Symbol point{"num_point"};
  Symbol clear{"num_clear"};
  Symbol enter{"num_enter"};
  Symbol backspace{"num_backspace"};

  NumberEntryActions()
  {
    const char* names[10] = {"num_0", "num_1", "num_2", "num_3", "num_4", "num_5", "num_6", "num_7", "num_8", "num_9"};
    for (int i = 0; i < 10; ++i) digits[i] = Symbol(names[i]);
  }
};

const NumberEntryActions& numberEntryActions()
{
  static const NumberEntryActions actions;
  return actions;
}
}  // namespace

const std::vector<KeyBinding>& defaultKeyBindings()
{
  static const std::vector<KeyBinding> table{
      {keyCodes::kZ, kCommandModifier, Symbol("undo")},
      {keyCodes::kZ, kCommandModifier | kShiftModifier, Symbol("redo")},
      {keyCodes::kDelete, 0, Symbol("delete")},
      {keyCodes::kForwardDelete, 0, Symbol("delete")},
      {keyCodes::kEscape, 0, Symbol("move_out")},
      {keyCodes::kLeftArrow, 0, Symbol("move_left")},
      {keyCodes::kRightArrow, 0, Symbol("move_right")},
  };
  return table;
}

Symbol findKeyAction(const std::vector<KeyBinding>& bindings, const GUIEvent& event)
{
  // Bits above the low four are dropped, so they cannot spoil the exact comparison below.
  const std::uint32_t modifiers = event.keyModifiers & 15u;
  for (const KeyBinding& b : bindings)
    if (b.keyCode == event.keyCode && b.modifiers == modifiers) return b.action;
  return Symbol();
}

Symbol findNumberEntryKeyAction(const GUIEvent& event)
{
  // Shift is left out of this test because the "=" case below depends on it.
  if (event.keyModifiers & (kControlModifier | kOptionModifier | kCommandModifier)) return Symbol();
  const NumberEntryActions& a = numberEntryActions();
  // Key codes are tested before the character, so these keys resolve whatever keyChar they carry.
  if (event.keyCode == keyCodes::kReturn || event.keyCode == keyCodes::kKeypadEnter) return a.enter;
  if (event.keyCode == keyCodes::kDelete || event.keyCode == keyCodes::kForwardDelete) return a.backspace;
  const std::uint32_t c = event.keyChar;
  // The range test keeps the index within 0 to 9: U'7' - U'0' is 7, giving "num_7".
  if (c >= U'0' && c <= U'9') return a.digits[c - U'0'];
  switch (c)
  {
    case U'+': return a.plus;
    case U'=': return (event.keyModifiers & kShiftModifier) ? a.plus : Symbol();
    case U'-': return a.minus;
    case U'.': return a.point;
    case U'c':
    case U'C': return a.clear;
    default: return Symbol();
  }
}

int classifyKeyActionReplies(const MessageList& replies)
{
  // One "busy" outweighs all other replies, wherever it stands in the list; an empty list gives 0.
  for (const Message& m : replies)
    if (m.address == busyAddress()) return 1;
  return 0;
}

bool isKeyActionReply(const Message& message)
{
  return message.address == busyAddress() || message.address == okAddress();
}
}  // namespace bl
