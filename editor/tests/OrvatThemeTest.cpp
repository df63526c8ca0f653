#include "OrvatTheme.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using bl::Path;
using bl::Value;

std::vector<float> colorAt(const bl::DrawingProperties& p, const char* key)
{
  return p.getProperty(bl::runtimePath(key)).getFloatVector();
}

void expectColor(const bl::DrawingProperties& p, const char* key, std::vector<float> expected)
{
  SCOPED_TRACE(key);
  const std::vector<float> actual = colorAt(p, key);
  ASSERT_EQ(actual.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f);
}

// Every key of the properties (any depth) that holds or held a value.
std::set<std::string> keysOf(const bl::DrawingProperties& p)
{
  std::set<std::string> keys;
  for (auto it = p.properties.begin(); it != p.properties.end(); ++it)
    keys.insert(bl::toStdString(it.getCurrentPath().toText(U'/')));
  return keys;
}

bl::DrawingProperties applied(int theme)
{
  bl::DrawingProperties p;
  orvat::applyOrvatTheme(p, theme);
  return p;
}

TEST(OrvatTheme, OnlyThemeOneIsDark)
{
  for (int theme : {0, 2, -1, 7})
  {
    SCOPED_TRACE(theme);
    const bl::DrawingProperties p = applied(theme);
    expectColor(p, "background", {0.515f, 0.637f, 0.78f, 1});
    expectColor(p, "input_color", {0.925f, 0.405f, 0.312f, 1});
    EXPECT_EQ(p.getTextProperty(Path("background_image")), bl::TextFragment("background"));
  }
  const bl::DrawingProperties dark = applied(1);
  expectColor(dark, "background", {0.203f, 0.348f, 0.513f, 1});
  EXPECT_EQ(dark.getTextProperty(Path("background_image")), bl::TextFragment("background_dark"));
}

// Dark module colours lie three quarters of the way from the classic colour
// to the table's dark one; structure colours take the dark value as it is.
TEST(OrvatTheme, DarkColoursAtTheirValues)
{
  const bl::DrawingProperties p = applied(1);
  expectColor(p, "input_color", {0.76f, 0.3705f, 0.29775f, 1});
  expectColor(p, "paper", {0.252f, 0.418f, 0.626f, 1});
  expectColor(p, "panel_bg", {0, 0, 0, 0.2f});
  expectColor(p, "mark", {0, 0.076f, 0.161f, 1});
  expectColor(p, "ink", {0.593f, 0.786f, 0.999f, 1});
  // The dark background mixed a fifth of the way to the classic "mark".
  expectColor(p, "opaque_dial_bg", {0.1624f, 0.3088f, 0.4746f, 1});
  // 0.631 + (0.491 - 0.631) × 0.75
  expectColor(p, "env1_color", {0.526f, 0.66375f, 0.14525f, 1});
  expectColor(p, "popup/paper", {0.5f, 0.615f, 0.78f, 1});
  expectColor(p, "popup/ink", {0, 0.152f, 0.321f, 1});
  expectColor(p, "popup/icon_color", {0, 0.152f, 0.321f, 1});
  expectColor(p, "header_icon_color", {0.593f, 0.786f, 0.999f, 0.85f});
  expectColor(p, "icon_color", {0.593f, 0.786f, 0.999f, 1});
  expectColor(p, "module_menu_color", {0.593f, 0.786f, 0.999f, 1});
  EXPECT_EQ(p.getProperty(Path("seq_bright_group_dim")), Value(0.5f));
}

// In the classic theme the icon tints exist but hold no colour, so icons
// keep their own.
TEST(OrvatTheme, ClassicLeavesTheIconTintsUndefined)
{
  const bl::DrawingProperties p = applied(0);
  for (const char* key : {"header_icon_color", "icon_color", "module_menu_color", "popup/icon_color"})
  {
    SCOPED_TRACE(key);
    EXPECT_TRUE(p.hasProperty(bl::runtimePath(key)));
    EXPECT_EQ(p.getProperty(bl::runtimePath(key)).getType(), Value::kUndefinedType);
  }
  EXPECT_EQ(p.getProperty(Path("seq_bright_group_dim")), Value(0.0f));
  expectColor(p, "popup/paper", {0.64f, 0.765f, 0.95f, 1});
}

// Thirteen cord colours, one per module main colour, always classic; none
// for an indicator colour.
TEST(OrvatTheme, CordColoursAreClassicInBothThemes)
{
  for (int theme : {0, 1})
  {
    SCOPED_TRACE(theme);
    const bl::DrawingProperties p = applied(theme);
    std::vector<std::string> cords;
    for (const std::string& key : keysOf(p))
      if (key.find("_cord_color") != std::string::npos) cords.push_back(key);
    EXPECT_EQ(cords.size(), 13u);
    EXPECT_FALSE(p.hasProperty(bl::runtimePath("input_indicator_cord_color")));
    expectColor(p, "input_cord_color", {0.925f, 0.405f, 0.312f, 1});
    expectColor(p, "seq_accent_cord_color", {0.8f, 0.9f, 0.96f, 1});
    expectColor(p, "output_cord_color", {0.689f, 0.666f, 0.666f, 1});
  }
}

TEST(OrvatTheme, PopupKeysListEveryColourAfterTheIconTint)
{
  const bl::DrawingProperties p = applied(0);
  std::istringstream words(bl::toStdString(p.getTextProperty(Path("popup/keys"))));
  std::vector<std::string> list;
  for (std::string w; words >> w;) list.push_back(w);
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list.front(), "icon_color");
  EXPECT_EQ(list.back(), "output_indicator_color");
  const std::vector<bl::TextFragment>& keys = orvat::orvatThemeKeys();
  ASSERT_EQ(keys.size(), 50u);
  for (std::size_t i = 0; i < keys.size(); ++i)
  {
    EXPECT_EQ(list[i + 1], bl::toStdString(keys[i]));
    // Every colour and its popup copy are written.
    EXPECT_EQ(colorAt(p, bl::toStdString(keys[i]).c_str()).size(), 4u) << list[i + 1];
    EXPECT_EQ(colorAt(p, ("popup/" + list[i + 1]).c_str()).size(), 4u) << list[i + 1];
  }
}

// Every application counts once, whichever theme and whichever editor.
TEST(OrvatTheme, EachApplicationRaisesTheGeneration)
{
  bl::DrawingProperties a, b;
  orvat::applyOrvatTheme(a, 0);
  const float first = a.getFloatProperty(Path("theme_generation"));
  EXPECT_GE(first, 1.0f);
  orvat::applyOrvatTheme(b, 1);
  orvat::applyOrvatTheme(a, 1);
  EXPECT_EQ(b.getFloatProperty(Path("theme_generation")), first + 1.0f);
  EXPECT_EQ(a.getFloatProperty(Path("theme_generation")), first + 2.0f);
}
}  // namespace
