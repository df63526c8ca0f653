/*
 * Turns X11 modifier states and key symbols into the modifier bits, key codes and characters the
 * GUI code uses. Both key functions handle regular ranges by arithmetic and leave the rest to a
 * linear search of a constant table, where a missing symbol gives 0. The two are independent:
 * keypad Home has a code but no character, while "é" has a character but no code.
 */
#include "KTX11Input.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace bl
{
namespace
{
using KeyPair = std::pair<unsigned long, std::uint32_t>;

// Symbols with a code of their own (keys are rare: a plain search will do).
constexpr std::array kKeyCodes = std::to_array<KeyPair>({
    {XK_space, 49},
    {XK_apostrophe, 39},
    {XK_comma, 43},
    {XK_minus, 27},
    {XK_period, 47},
    {XK_slash, 44},
    {XK_0, 29},
    {XK_1, 18},
    {XK_2, 19},
    {XK_3, 20},
    {XK_4, 21},
    {XK_5, 23},
    {XK_6, 22},
    {XK_7, 26},
    {XK_8, 28},
    {XK_9, 25},
    {XK_semicolon, 41},
    {XK_equal, 24},
    {XK_bracketleft, 33},
    {XK_backslash, 42},
    {XK_bracketright, 30},
    {XK_grave, 50},
    {XK_a, 0},
    {XK_b, 11},
    {XK_c, 8},
    {XK_d, 2},
    {XK_e, 14},
    {XK_f, 3},
    {XK_g, 5},
    {XK_h, 4},
    {XK_i, 34},
    {XK_j, 38},
    {XK_k, 40},
    {XK_l, 37},
    {XK_m, 46},
    {XK_n, 45},
    {XK_o, 31},
    {XK_p, 35},
    {XK_q, 12},
    {XK_r, 15},
    {XK_s, 1},
    {XK_t, 17},
    {XK_u, 32},
    {XK_v, 9},
    {XK_w, 13},
    {XK_x, 7},
    {XK_y, 16},
    {XK_z, 6},
    {XK_BackSpace, 51},
    {XK_Tab, 48},
    {XK_Clear, 71},
    {XK_Return, 36},
    {XK_Escape, 53},
    {XK_Home, 115},
    {XK_Left, 123},
    {XK_Up, 126},
    {XK_Right, 124},
    {XK_Down, 125},
    {XK_Page_Up, 116},
    {XK_Page_Down, 121},
    {XK_End, 119},
    {XK_Insert, 114},
    {XK_KP_Enter, 76},
    {XK_KP_Home, 115},
    {XK_KP_Left, 123},
    {XK_KP_Up, 126},
    {XK_KP_Right, 124},
    {XK_KP_Down, 125},
    {XK_KP_Page_Up, 116},
    {XK_KP_Page_Down, 121},
    {XK_KP_End, 119},
    {XK_KP_Delete, 117},
    {XK_KP_Equal, 81},
    {XK_KP_Multiply, 67},
    {XK_KP_Add, 69},
    {XK_KP_Subtract, 78},
    {XK_KP_Decimal, 65},
    {XK_KP_Divide, 75},
    {XK_KP_0, 82},
    {XK_KP_1, 83},
    {XK_KP_2, 84},
    {XK_KP_3, 85},
    {XK_KP_4, 86},
    {XK_KP_5, 87},
    {XK_KP_6, 88},
    {XK_KP_7, 89},
    {XK_KP_8, 91},
    {XK_KP_9, 92},
    {XK_F1, 122},
    {XK_F2, 120},
    {XK_F3, 99},
    {XK_F4, 118},
    {XK_F5, 96},
    {XK_F6, 97},
    {XK_F7, 98},
    {XK_F8, 100},
    {XK_F9, 101},
    {XK_F10, 109},
    {XK_F11, 103},
    {XK_F12, 111},
    {XK_Delete, 117},
});

// Editing keys and the characters they carry.
constexpr std::array kKeyChars = std::to_array<KeyPair>({
    {XK_BackSpace, 0x7F},   {XK_Tab, 0x09},         {XK_Return, 0x0D},     {XK_Escape, 0x1B},    {XK_Home, 0xF729},
    {XK_Left, 0xF702},      {XK_Up, 0xF700},        {XK_Right, 0xF703},    {XK_Down, 0xF701},    {XK_Page_Up, 0xF72C},
    {XK_Page_Down, 0xF72D}, {XK_End, 0xF72B},       {XK_KP_Enter, 0x03},   {XK_KP_Equal, U'='},  {XK_KP_Multiply, U'*'},
    {XK_KP_Add, U'+'},      {XK_KP_Subtract, U'-'}, {XK_KP_Decimal, U'.'}, {XK_KP_Divide, U'/'}, {XK_KP_0, U'0'},
    {XK_KP_1, U'1'},        {XK_KP_2, U'2'},        {XK_KP_3, U'3'},       {XK_KP_4, U'4'},      {XK_KP_5, U'5'},
    {XK_KP_6, U'6'},        {XK_KP_7, U'7'},        {XK_KP_8, U'8'},       {XK_KP_9, U'9'},      {XK_Delete, 0xF728},
});

// Takes the first match, so a symbol listed twice would keep its earlier value. N is deduced,
// which lets tables of different lengths share the search.
template <std::size_t N>
std::uint32_t lookUp(const std::array<KeyPair, N>& table, unsigned long keysym)
{
  const auto it = std::find_if(table.begin(), table.end(), [keysym](const KeyPair& p) { return p.first == keysym; });
  return it != table.end() ? it->second : 0;
}
}  // namespace

std::uint32_t x11Modifiers(unsigned int state)
{
  // Mapped bit by bit because the two layouts differ; state bits not tested here, such as Caps
  // Lock, are dropped. Ctrl+Shift gives 8 | 1 = 9.
  std::uint32_t bits = 0;
  if (state & ShiftMask) bits |= 1u;
  if (state & Mod4Mask) bits |= 2u;
  if (state & Mod1Mask) bits |= 4u;
  if (state & ControlMask) bits |= 8u;
  return bits;
}

// The table lists letters in lower case only, so capitals are moved down first: XK_Z becomes XK_z,
// which gives 6. Other shifted symbols, such as XK_exclam, are not folded and give 0, so the
// caller has to pass the unshifted one.
std::uint32_t x11KeyCode(unsigned long keysym)
{
  // "A" and "a" are one key.
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  return lookUp(kKeyCodes, keysym);
}

// A Unicode symbol is its code point plus 0x01000000, so 0x010020AC gives 0x20AC, the euro sign.
// Latin-1 symbols already equal their code points and are returned as they are.
std::uint32_t x11KeyChar(unsigned long keysym)
{
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
    return static_cast<std::uint32_t>(keysym);
  // Symbols for any Unicode character.
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return static_cast<std::uint32_t>(keysym - 0x01000000);
  // Editing and keypad keys lie outside both ranges, so no table entry is shadowed by them:
  // XK_Return gives 0x0D.
  return lookUp(kKeyChars, keysym);
}
}  // namespace bl
