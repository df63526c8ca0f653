#pragma once

#include <array>
#include <vector>

#include "BLText.h"
#include "BLValue.h"
#include "KTView.h"

namespace orvat
{
// A colour as four floats: red, green, blue, alpha, each 0 to 1.
using ThemeColor = std::array<float, 4>;

// One row of the theme table: a drawing-property key and its colour in the
// classic and the dark theme. Module rows are the colours of the synth's
// modules (a main "_color" and, for most, a lighter "_indicator_color"); the
// others colour the editor's structure.
struct ThemeRow
{
  const char* key;
  ThemeColor classic;
  ThemeColor dark;
  bool module;
};

// Two dark colours the table reuses: the dark "background", and the dark
// "mark", "shadow" and "inset_shadow".
inline constexpr ThemeColor kDarkBackground{0.203f, 0.348f, 0.513f, 1.0f};
inline constexpr ThemeColor kDarkStructure{0.0f, 0.076f, 0.161f, 1.0f};

constexpr ThemeColor mixColors(const ThemeColor& a, const ThemeColor& b, float amount)
{
  return {a[0] + (b[0] - a[0]) * amount, a[1] + (b[1] - a[1]) * amount, a[2] + (b[2] - a[2]) * amount,
          a[3] + (b[3] - a[3]) * amount};
}

inline constexpr std::size_t kThemeRowCount = 50;

// The 50 theme colours, in the order themes are written; constant data.
extern const std::array<ThemeRow, kThemeRowCount> kThemeColors;

// Writes a theme into the editor's drawing properties: 1 is dark, every
// other number classic. Besides the 50 colours: a cord colour for each module
// main colour (always the classic one), the popup palette ("popup/" keys,
// the classic colours with a lighter "paper" in the dark theme, and
// "popup/keys"), the icon tints and the sequencer's dimming (defined in the
// dark theme, undefined values in the classic one), the background picture's
// name and "theme_generation", which goes up by one with every application
// in the process so that popups rebuild their palette. Main thread.
void applyOrvatTheme(bl::DrawingProperties& properties, int theme);

// The 50 keys of kThemeColors in table order.
const std::vector<bl::TextFragment>& orvatThemeKeys();
}  // namespace orvat
