/*
 * Checks that key events turn into the right action symbols, through the built-in binding table
 * and through the number entry lookup, and that replies to a key action are classified as busy or
 * not. Both table tests build an event from each row, look it up and compare the symbol's text, so
 * a key without an action shows up as an empty string. The reply test needs no events and hands
 * message lists straight to the classifier.
 */
#include "KTKeyBindings.h"

#include <gtest/gtest.h>

#include <string>

using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::Symbol;
namespace keyCodes = bl::keyCodes;

namespace
{
// A lookup that finds nothing returns Symbol(), which is turned into "" here so that it can be
// compared with the action column.
std::string name(Symbol s)
{
  return s == Symbol() ? "" : bl::toStdString(s.getTextFragment());
}

struct KeyCase
{
  std::uint32_t keyCode;
  std::uint32_t keyChar;
  std::uint32_t modifiers;
  const char* action;  // "" for none
};
}  // namespace

TEST(KeyBindings, BuiltInTable)
{
  // Modifiers must match exactly: adding Option to Command-Z finds nothing instead of falling back
  // to undo.
  const KeyCase cases[] = {
      {keyCodes::kZ, 'z', bl::kCommandModifier, "undo"},
      {keyCodes::kZ, 'z', bl::kCommandModifier | bl::kShiftModifier, "redo"},
      {keyCodes::kZ, 'z', 0, ""},
      {keyCodes::kZ, 'z', bl::kControlModifier, ""},
      {keyCodes::kZ, 'z', bl::kCommandModifier | bl::kOptionModifier, ""},
      // Bits above the four modifiers are ignored.
      {keyCodes::kZ, 'z', bl::kCommandModifier | 0x20, "undo"},
      {keyCodes::kDelete, 0, 0, "delete"},
      {keyCodes::kForwardDelete, 0, 0, "delete"},
      {keyCodes::kDelete, 0, bl::kShiftModifier, ""},
      {keyCodes::kEscape, 0, 0, "move_out"},
      {keyCodes::kLeftArrow, 0, 0, "move_left"},
      {keyCodes::kRightArrow, 0, 0, "move_right"},
      {keyCodes::kUpArrow, 0, 0, ""},
  };
  for (const KeyCase& c : cases)
  {
    const GUIEvent e = bl::makeKeyEvent(c.keyCode, c.keyChar, c.modifiers);
    EXPECT_EQ(name(bl::findKeyAction(bl::defaultKeyBindings(), e)), c.action)
        << "key " << c.keyCode << " modifiers " << c.modifiers;
  }
  // The rows above reach seven different bindings, so one added to the table without a row here
  // fails this count.
  EXPECT_EQ(bl::defaultKeyBindings().size(), 7u);
  EXPECT_EQ(bl::findKeyAction({}, bl::makeKeyEvent(keyCodes::kEscape, 0)), Symbol());
}

TEST(KeyBindings, NumberEntryKeys)
{
  // The character decides here, not the key: key 25 gives num_7 with '7' and num_9 with '9'. Shift
  // is tolerated, but Option, Control and Command each rule a key out.
  const KeyCase cases[] = {
      {25, '7', 0, "num_7"},
      {29, '0', 0, "num_0"},
      {25, '9', bl::kShiftModifier, "num_9"},
      {24, '+', 0, "num_plus"},
      {24, '=', bl::kShiftModifier, "num_plus"},
      {24, '=', 0, ""},
      {27, '-', 0, "num_minus"},
      {47, '.', 0, "num_point"},
      {8, 'c', 0, "num_clear"},
      {8, 'C', bl::kShiftModifier, "num_clear"},
      {keyCodes::kReturn, '\r', 0, "num_enter"},
      {keyCodes::kKeypadEnter, 3, 0, "num_enter"},
      {keyCodes::kDelete, 8, 0, "num_backspace"},
      {keyCodes::kForwardDelete, 127, 0, "num_backspace"},
      {18, '1', bl::kOptionModifier, ""},
      {18, '1', bl::kControlModifier, ""},
      {keyCodes::kZ, 'z', bl::kCommandModifier, ""},
      {0, 'a', 0, ""},
  };
  for (const KeyCase& c : cases)
  {
    const GUIEvent e = bl::makeKeyEvent(c.keyCode, c.keyChar, c.modifiers);
    EXPECT_EQ(name(bl::findNumberEntryKeyAction(e)), c.action) << "char " << c.keyChar << " modifiers " << c.modifiers;
  }
}

TEST(KeyBindings, RepliesBusyAndOk)
{
  EXPECT_EQ(bl::classifyKeyActionReplies({}), 0);
  EXPECT_EQ(bl::classifyKeyActionReplies({Message(Path("ok"))}), 0);
  // One busy reply is enough, even behind another message.
  EXPECT_EQ(bl::classifyKeyActionReplies({Message(Path("set_param/x")), Message(Path("busy"))}), 1);
  // Only the exact one-element address counts.
  EXPECT_EQ(bl::classifyKeyActionReplies({Message(Path("busy/now"))}), 0);
  EXPECT_TRUE(bl::isKeyActionReply(Message(Path("ok"))));
  EXPECT_TRUE(bl::isKeyActionReply(Message(Path("busy"))));
  EXPECT_FALSE(bl::isKeyActionReply(Message(Path("ok/then"))));
}
