/*
 * Turns one table of named colours into the entries of a property map, for either a classic or a
 * dark theme. Each row gives a key, its classic colour, its dark colour and a module flag that
 * selects extra handling. One pass writes the rows themselves plus cord colours for modules, a
 * second writes a parallel "popup/" set, and the remaining entries are derived from these, some by
 * reading back what the first pass stored. The key list is built from the same table, so a new row
 * reaches the main set, the popup set and the list together.
 */
#include "OrvatTheme.h"

#include <atomic>
#include <string>

namespace orvat
{
namespace
{
constexpr ThemeColor kClassicMark{0.0f, 0.152f, 0.321f, 1.0f};
// Shared by the dark "ink", "dial_text_color" and "section_color" rows. The dark "ink_light" row
// repeats these three components by hand with 0.85 as the fourth, so a change here must be copied
// there.
constexpr ThemeColor kDarkInk{0.593f, 0.786f, 0.999f, 1.0f};
// The dark theme's popups: the classic colours on a lighter paper.
constexpr ThemeColor kDarkPopupPaper{0.5f, 0.615f, 0.78f, 1.0f};
// Module colours in the dark theme lie this far from the classic colour
// toward the table's dark one.
constexpr float kDarkModuleMix = 0.75f;

constexpr const char* kColorSuffix = "_color";
constexpr const char* kCordColorSuffix = "_cord_color";
// This suffix itself ends in "_color", so a test for kColorSuffix alone could not tell indicator
// rows from main module rows.
constexpr const char* kIndicatorSuffix = "_indicator_color";

// Every application of a theme in the process counts here, whichever editor
// made it.
std::atomic<int> themeGeneration{0};

bool endsWith(const std::string& text, const std::string& ending)
{
  // The size test has to come first: with a text shorter than the ending, the unsigned subtraction
  // would wrap and compare() would throw.
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bl::Value colorValue(const ThemeColor& c)
{
  return bl::Value({c[0], c[1], c[2], c[3]});
}
}  // namespace

// clang-format off
const std::array<ThemeRow, kThemeRowCount> kThemeColors{{
    {"background", {0.515f, 0.637f, 0.78f, 1.0f}, kDarkBackground, false},
    {"paper", {0.64f, 0.765f, 0.95f, 1.0f}, {0.252f, 0.418f, 0.626f, 1.0f}, false},
    {"panel_bg", {0.408f, 0.533f, 0.68f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.2f}, false},
    {"mark", kClassicMark, kDarkStructure, false},
    {"ink", kClassicMark, kDarkInk, false},
    {"ink_light", kClassicMark, {0.593f, 0.786f, 0.999f, 0.85f}, false},
    {"mark_bright", {1.0f, 1.0f, 1.0f, 0.875f}, {1.0f, 1.0f, 1.0f, 0.875f}, false},
    {"shadow", {0.0f, 0.0f, 0.0f, 1.0f}, kDarkStructure, false},
    {"inset_shadow", kClassicMark, kDarkStructure, false},
    {"track", {0.0f, 0.152f, 0.321f, 0.15f}, {0.0f, 0.152f, 0.321f, 0.2f}, false},
    {"seq_track", {0.0f, 0.152f, 0.321f, 0.15f}, {0.545f, 0.617f, 0.702f, 0.15f}, false},
    {"seq_slider_track", {0.0f, 0.152f, 0.321f, 0.15f}, {0.0f, 0.0f, 0.0f, 0.0f}, false},
    {"seq_step_track", {0.0f, 0.152f, 0.321f, 0.575f}, {0.0f, 0.076f, 0.161f, 0.3f}, false},
    {"seq_button_track", {0.0f, 0.152f, 0.321f, 0.15f}, {0.0f, 0.076f, 0.161f, 0.3f}, false},
    {"outline", {0.003f, 0.024f, 0.05f, 1.0f}, {0.0f, 0.013f, 0.048f, 1.0f}, false},
    {"highlight", {0.63f, 0.662f, 0.7f, 1.0f}, {0.253f, 0.284f, 0.322f, 1.0f}, false},
    {"opaque_dial_bg", {0.396f, 0.517f, 0.66f, 1.0f}, mixColors(kDarkBackground, kClassicMark, 0.2f), false},
    {"dial_text_color", {0.106f, 0.259f, 0.44f, 1.0f}, kDarkInk, false},
    {"section_color", kClassicMark, kDarkInk, false},
    {"header_color", {0.59f, 1.0f, 0.32f, 1.0f}, {0.59f, 1.0f, 0.32f, 1.0f}, false},
    {"default_fill", {0.617f, 0.77f, 0.95f, 1.0f}, {0.219f, 0.342f, 0.484f, 1.0f}, false},
    {"lock_badge_color", {0.82f, 0.82f, 0.82f, 1.0f}, {0.82f, 0.82f, 0.82f, 1.0f}, false},
    {"success", {0.0f, 0.5f, 0.1f, 1.0f}, {0.0f, 0.5f, 0.1f, 1.0f}, false},
    {"warning", {0.4f, 0.4f, 0.0f, 1.0f}, {0.4f, 0.4f, 0.0f, 1.0f}, false},
    {"error", {0.6f, 0.0f, 0.1f, 1.0f}, {0.6f, 0.0f, 0.1f, 1.0f}, false},
    {"input_color", {0.925f, 0.405f, 0.312f, 1.0f}, {0.705f, 0.359f, 0.293f, 1.0f}, true},
    {"input_indicator_color", {1.0f, 0.627f, 0.55f, 1.0f}, {0.783f, 0.529f, 0.477f, 1.0f}, true},
    {"seq_pulse_color", {0.198f, 0.749f, 0.991f, 1.0f}, {0.238f, 0.565f, 0.725f, 1.0f}, true},
    {"seq_pulse_indicator_color", {0.597f, 0.877f, 1.0f, 1.0f}, {0.48f, 0.69f, 0.804f, 1.0f}, true},
    {"seq_accent_color", {0.8f, 0.9f, 0.96f, 1.0f}, {0.784f, 0.889f, 0.949f, 1.0f}, true},
    {"seq_value_color", {0.925f, 0.648f, 0.134f, 1.0f}, {0.709f, 0.525f, 0.232f, 1.0f}, true},
    {"seq_value_indicator_color", {0.99f, 0.81f, 0.475f, 1.0f}, {0.805f, 0.672f, 0.482f, 1.0f}, true},
    {"lfo_color", {0.87f, 0.815f, 0.155f, 1.0f}, {0.688f, 0.655f, 0.274f, 1.0f}, true},
    {"lfo_indicator_color", {0.95f, 0.92f, 0.461f, 1.0f}, {0.809f, 0.79f, 0.54f, 1.0f}, true},
    {"env1_color", {0.631f, 0.813f, 0.005f, 1.0f}, {0.491f, 0.614f, 0.192f, 1.0f}, true},
    {"env1_indicator_color", {0.755f, 0.929f, 0.446f, 1.0f}, {0.642f, 0.736f, 0.465f, 1.0f}, true},
    {"env2_color", {0.162f, 0.808f, 0.242f, 1.0f}, {0.242f, 0.62f, 0.263f, 1.0f}, true},
    {"env2_indicator_color", {0.467f, 0.935f, 0.526f, 1.0f}, {0.485f, 0.732f, 0.485f, 1.0f}, true},
    {"osc_carrier_color", {0.162f, 0.808f, 0.242f, 1.0f}, {0.242f, 0.62f, 0.263f, 1.0f}, true},
    {"osc_carrier_indicator_color", {0.467f, 0.935f, 0.526f, 1.0f}, {0.485f, 0.732f, 0.485f, 1.0f}, true},
    {"osc_mod_color", {0.631f, 0.813f, 0.005f, 1.0f}, {0.491f, 0.614f, 0.192f, 1.0f}, true},
    {"osc_mod_indicator_color", {0.755f, 0.929f, 0.446f, 1.0f}, {0.642f, 0.736f, 0.465f, 1.0f}, true},
    {"gate_color", {0.157f, 0.786f, 0.681f, 1.0f}, {0.235f, 0.597f, 0.525f, 1.0f}, true},
    {"gate_indicator_color", {0.457f, 0.915f, 0.838f, 1.0f}, {0.482f, 0.711f, 0.657f, 1.0f}, true},
    {"delay_color", {0.198f, 0.749f, 0.991f, 1.0f}, {0.238f, 0.565f, 0.725f, 1.0f}, true},
    {"delay_indicator_color", {0.597f, 0.877f, 1.0f, 1.0f}, {0.48f, 0.69f, 0.804f, 1.0f}, true},
    {"filter_color", {0.601f, 0.69f, 1.0f, 1.0f}, {0.455f, 0.516f, 0.721f, 1.0f}, true},
    {"filter_indicator_color", {0.8f, 0.875f, 1.0f, 1.0f}, {0.605f, 0.652f, 0.802f, 1.0f}, true},
    {"output_color", {0.689f, 0.666f, 0.666f, 1.0f}, {0.592f, 0.562f, 0.518f, 1.0f}, true},
    {"output_indicator_color", {0.83f, 0.805f, 0.805f, 1.0f}, {0.718f, 0.696f, 0.664f, 1.0f}, true},
}};
// clang-format on

void applyOrvatTheme(bl::DrawingProperties& properties, int theme)
{
  // Only 1 selects dark; every other number, negatives included, gives the classic theme.
  const bool dark = theme == 1;
  auto& p = properties.properties;

  for (const ThemeRow& row : kThemeColors)
  {
    ThemeColor color = dark ? row.dark : row.classic;
    // Example: the first component of "input_color" goes from 0.925 toward 0.705, giving 0.925 -
    // 0.75 * 0.22 = 0.76. Rows without the flag use their dark colour exactly as listed.
    if (dark && row.module) color = mixColors(row.classic, row.dark, kDarkModuleMix);
    p[bl::runtimePath(row.key)] = colorValue(color);
    const std::string key(row.key);
    // Indicator rows are left out so that each module colour gets a single cord entry.
    if (row.module && !endsWith(key, kIndicatorSuffix))
    {
      // "input_color" loses its last six characters and becomes "input_cord_color". The ending is
      // cut by length without being checked, so every module row's key must end in "_color".
      const std::string cordKey =
          key.substr(0, key.size() - std::char_traits<char>::length(kColorSuffix)) + kCordColorSuffix;
      // Takes the row's classic colour, not the mixed one, so cords look the same in both themes.
      p[bl::runtimePath(cordKey.c_str())] = colorValue(row.classic);
    }
  }

  // Space-separated list of the popup entries, which means a row's key must not contain a space.
  // "icon_color" is put in by hand because it has no row in the table.
  std::string popupKeys = "icon_color";
  for (const ThemeRow& row : kThemeColors)
  {
    const std::string key(row.key);
    const bool darkPaper = dark && key == "paper";
    // Popups keep the classic colours even in the dark theme; "paper" is the one row that differs.
    p[bl::runtimePath(("popup/" + key).c_str())] = colorValue(darkPaper ? kDarkPopupPaper : row.classic);
    popupKeys += " " + key;
  }
  p[bl::runtimePath("popup/keys")] = bl::Value(popupKeys.c_str());
  // Assigned in both themes, here and for the other icon and menu colours below, so that going
  // from dark back to classic on the same properties replaces the earlier colour with a
  // default-constructed value.
  p[bl::runtimePath("popup/icon_color")] = dark ? colorValue(kClassicMark) : bl::Value();
  p[bl::runtimePath("seq_bright_group_dim")] = bl::Value(dark ? 0.5f : 0.0f);
  // Reads back an entry stored by the first loop, so it must stay after that loop. The same holds
  // for "icon_color" and "module_menu_color".
  p[bl::runtimePath("header_icon_color")] = dark ? p[bl::runtimePath("ink_light")] : bl::Value();
  // fetch_add returns the count before the increment, so adding 1 gives this call's own number,
  // starting at 1. Relaxed order is enough because the counter guards no other data. Applying the
  // same theme again still produces a new number.
  const int generation = themeGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
  p[bl::runtimePath("theme_generation")] = bl::Value(static_cast<float>(generation));
  p[bl::runtimePath("icon_color")] = dark ? p[bl::runtimePath("ink")] : bl::Value();
  p[bl::runtimePath("module_menu_color")] = dark ? p[bl::runtimePath("section_color")] : bl::Value();
  p[bl::runtimePath("background_image")] = bl::Value(dark ? "background_dark" : "background");
}

const std::vector<bl::TextFragment>& orvatThemeKeys()
{
  // Built on the first call, which the language makes thread-safe, and kept afterwards, so the
  // returned reference stays valid between calls. It holds the table's keys in table order,
  // without the cord, popup or other derived entries.
  static const std::vector<bl::TextFragment> keys = [] {
    std::vector<bl::TextFragment> k;
    for (const ThemeRow& row : kThemeColors) k.emplace_back(row.key);
    return k;
  }();
  return keys;
}
}  // namespace orvat
