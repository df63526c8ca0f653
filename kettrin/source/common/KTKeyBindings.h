#pragma once

#include <cstdint>
#include <vector>

#include "BLMessage.h"
#include "BLSymbol.h"
#include "KTGUIEvent.h"

namespace bl
{
// The key codes the framework names: the published macOS virtual key codes,
// which every platform view translates its keys into.
namespace keyCodes
{
constexpr std::uint32_t kZ = 6;
constexpr std::uint32_t kReturn = 36;
constexpr std::uint32_t kDelete = 51;  // backspace
constexpr std::uint32_t kEscape = 53;
constexpr std::uint32_t kKeypadEnter = 76;
constexpr std::uint32_t kForwardDelete = 117;
constexpr std::uint32_t kLeftArrow = 123;
constexpr std::uint32_t kRightArrow = 124;
constexpr std::uint32_t kDownArrow = 125;
constexpr std::uint32_t kUpArrow = 126;
}  // namespace keyCodes

// A key with exactly these modifier bits held gives the action.
struct KeyBinding
{
  std::uint32_t keyCode;
  std::uint32_t modifiers;  // 0 to 15
  Symbol action;
};

// The built-in table: command+Z "undo", command+shift+Z "redo", backspace and
// forward delete "delete", escape "move_out", left and right arrows
// "move_left" and "move_right". Built on first use (from any thread) and
// never changed.
const std::vector<KeyBinding>& defaultKeyBindings();

// The action of the first binding with the event's key code and exactly its
// modifiers (masked with 15); the empty symbol when none matches.
Symbol findKeyAction(const std::vector<KeyBinding>& bindings, const GUIEvent& event);

// The number-entry action of a key: "num_0" to "num_9", "num_plus" ("+", or
// "=" with shift), "num_minus", "num_point", "num_clear" ("c" or "C"),
// "num_enter" (return, keypad enter) and "num_backspace" (backspace, forward
// delete). None while control, option or command is held.
Symbol findNumberEntryKeyAction(const GUIEvent& event);

// 1 when a reply is addressed exactly "busy" (try the action again next
// frame), else 0: the receiver took the action or ignored it.
int classifyKeyActionReplies(const MessageList& replies);

// The replies "ok" and "busy" of key-action receivers.
bool isKeyActionReply(const Message& message);
}  // namespace bl
