/*
 * Gathers the names by which the popup finds properties, child widgets and pages and recognises
 * messages, so that the sender and the reader of a name cannot drift apart within these sources.
 * Paths are used for lookups and whole addresses; Symbols serve where a single word is compared,
 * such as address[1] in handleDoMessage_ or a key in NumberEntry::press.
 */
#pragma once

#include <array>

#include "BLPath.h"
#include "BLSymbol.h"

// The words of the parameter popup, shared by its source files and made once.

namespace bl::paramPopup
{
struct ParamPopupWords
{
  Path visible{"visible"};
  Path enabled{"enabled"};
  Path param{"param"};
  Path action{"action"};
  Path text{"text"};
  Path color{"color"};
  Path indicator{"indicator"};
  Path indicatorColor{"indicator_color"};
  Path startPage{"start_page"};
  Path numberEntry{"number_entry"};
  Path moveCategory{"move_category"};
  Path showMoveButtons{"show_move_buttons"};
  Path targetBounds{"target_bounds"};
  Path contentBounds{"content_bounds"};
  Path units{"units"};
  Path range{"range"};
  Path integerValues{"integer_values"};
  // Written without an underscore, unlike infinity_above; the spelling must match the parameter
  // description it is looked up in.
  Path maxInfinity{"maxinfinity"};
  Path infinityAbove{"infinity_above"};
  Path mark{"mark"};
  Path ink{"ink"};
  Path opacity{"opacity"};
  // The path under which a number field finds its parameter's description and reads its value.
  Path star{"*"};
  Path setParam{"set_param"};
  Path menu{"menu"};
  // Compared with currentPage when going back, to stop MIDI learn or reset the number entry.
  Path learnPage{"menu/learn"};
  Path numberPage{"menu/number"};
  Path movePrev{"title/move_prev"};
  Path moveNext{"title/move_next"};
  Path sync{"menu/lfo/sync"};
  // Read on the sync widget above; a normalized value of 0.5 or more shows the ratio in place of
  // the rate.
  Path syncParam{"*/lfo/sync"};
  Path rate{"menu/lfo/rate"};
  Path rateLabel{"menu/lfo/rate_label"};
  Path ratio{"menu/lfo/ratio"};
  Path ratioLabel{"menu/lfo/ratio_label"};
  Path learnSource{"menu/learn/source"};
  Path field{"menu/number/field"};
  Path keypadSeparator{"menu/number/separator"};
  Path clearLocksButton{"menu/locks/clear_locks"};
  Path keySign{"menu/number/key_sign"};
  Path doStartLearn{"do/start_learn"};
  Path doStopLearn{"do/stop_learn"};
  Path popupMoved{"do/popup_moved"};
  Path ok{"ok"};
  Path busy{"busy"};
  Path out{"out"};
  // The same word as backWord: this Path is matched against an item's whole action, the Symbol
  // against one step of a message's address.
  Path back{"back"};
  Path movePopupNext{"move_popup_next"};
  Path movePopupPrevious{"move_popup_previous"};
  // The four dials whose colours follow the theme, in the order they are set.
  std::array<Path, 4> themedDials{Path("menu/lfo/rate"), Path("menu/lfo/ratio"), Path("menu/lfo/amount"),
                                  Path("menu/learn/amount")};
  Symbol any{"any"};
  Symbol homeWord{"home"};
  Symbol learnSourceMenu{"learn_source_menu"};
  Symbol target{"target"};
  Symbol moveTargetBounds{"move_target_bounds"};
  Symbol moveContentBounds{"move_content_bounds"};
  Symbol moveFloatSide{"move_float_side"};
  Symbol lfo{"lfo"};
  Symbol learn{"learn"};
  Symbol locks{"locks"};
  Symbol number{"number"};
  Symbol backWord{"back"};
  Symbol moveNextWord{"move_popup_next"};
  Symbol movePreviousWord{"move_popup_previous"};
  Symbol clearLocks{"clear_locks"};
  Symbol updatePaths{"update_paths"};
  Symbol key{"key"};
  Symbol list{"list"};
  Symbol sign{"sign"};
  Symbol plus{"plus"};
  Symbol minus{"minus"};
  Symbol backspace{"backspace"};
  Symbol clear{"clear"};
  Symbol point{"point"};
  Symbol enter{"enter"};
  Symbol defaultMode{"default"};
};

const ParamPopupWords& words();
}  // namespace bl::paramPopup
