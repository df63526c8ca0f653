/*
 * Checks the rectangles that PopupParamUtils gives its children for a content size, and the lines
 * that divide the keypad. Each table test hands a content rectangle, the expected child bounds and
 * the expected lines to expectLayout, which builds a fresh ParamBench, lays the popup out and
 * compares the results within a tolerance. Two content sizes are used so that parts which stretch
 * can be told from parts which keep their size. The last test goes below the margins and checks
 * only the sign of the results.
 */
#include "BLPopupParamUtils.h"

#include <vector>

#include <gtest/gtest.h>

#include "ParamPopupBench.h"

namespace
{
using bl::Rect;
using popuptest::expectRect;
using popuptest::kTol;
using popuptest::ParamBench;

// One row of an expected layout; the tables list just the children of interest, so a child left
// out is not checked.
struct Placed
{
  // Path from the popup down to the child; it also labels the failure message.
  const char* path;
  Rect bounds;
};

// Every rectangle of the layout and the keypad's separator lines for a
// content size, in content units.
void expectLayout(const Rect& content, const std::vector<Placed>& table,
                  const std::vector<bl::GridSeparator::Line>& lines)
{
  ParamBench b;
  b.popup->resizeSubviews(content);
  b.popup->resizeSubviews(content);  // laid out twice: the same, not twice the lines
  for (const Placed& p : table)
  {
    // A wrong path ends the helper here, before the null child is dereferenced.
    ASSERT_NE(b.child(p.path), nullptr) << p.path;
    expectRect(b.child(p.path)->getBounds(), p.bounds, p.path);
  }
  const auto* separator = dynamic_cast<bl::GridSeparator*>(b.child("menu/number/separator"));
  // Must hold before the loop, which indexes the popup's lines by the length of the expected list.
  ASSERT_EQ(separator->getLines().size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    // Lines are compared in order, horizontal ones first, and their coordinates start at the
    // separator's own corner, not the content's.
    const bl::GridSeparator::Line& l = separator->getLines()[i];
    EXPECT_NEAR(l.start.x(), lines[i].start.x(), kTol) << i;
    EXPECT_NEAR(l.start.y(), lines[i].start.y(), kTol) << i;
    EXPECT_NEAR(l.end.x(), lines[i].end.x(), kTol) << i;
    EXPECT_NEAR(l.end.y(), lines[i].end.y(), kTol) << i;
  }
  // Read after the second layout, so repeating a layout must not lower the flag.
  EXPECT_TRUE(b.popup->childResizePending);
}

// The keypad has four columns and five rows: 2 / 4 = 0.5 and 1.5 / 5 = 0.3. The field takes the
// fifth row, so the separator is 4 × 0.3 = 1.2 high. The enter key spans the last two columns of
// the fourth row, which is why the line at 1.5 stops at 0.9 instead of cutting through it.
TEST(PopupParamUtilsLayout, TheContentSizeOfThePopup)
{
  // Items in (0.125, 0.25, 2, 1.75); keys in (0.125, 0.375, 2, 1.5), cells
  // of 0.5 × 0.3. The position of the content does not count.
  expectLayout(Rect(5, 7, 2.25f, 2.25f),
               {{"menu", {0, 0, 2.25f, 2.25f}},
                {"menu/home", {0, 0, 2.25f, 2.25f}},
                {"menu/home/lfo_button", {0.125f, 0.25f, 1, 0.875f}},
                {"menu/home/learn_button", {1.125f, 0.25f, 1, 0.875f}},
                {"menu/home/locks_button", {0.125f, 1.125f, 1, 0.875f}},
                {"menu/home/number_button", {1.125f, 1.125f, 1, 0.875f}},
                {"menu/home/separator", {0.125f, 0.25f, 2, 1.75f}},
                {"menu/lfo/shape", {0.125f, 0.25f, 1, 0.875f}},
                {"menu/lfo/sync", {1.125f, 0.25f, 1, 0.875f}},
                {"menu/lfo/rate", {0.125f, 1.1875f, 1, 0.875f}},
                {"menu/lfo/ratio", {0.125f, 1.1875f, 1, 0.875f}},
                {"menu/lfo/amount", {1.125f, 1.1875f, 1, 0.875f}},
                {"menu/lfo/rate_label", {0.125f, 1.8125f, 1, 0.25f}},
                {"menu/lfo/ratio_label", {0.125f, 1.8125f, 1, 0.25f}},
                {"menu/lfo/amount_label", {1.125f, 1.8125f, 1, 0.25f}},
                {"menu/learn/source", {0.125f, 0.25f, 1, 1.75f}},
                {"menu/learn/amount", {1.125f, 0.25f, 1, 1.75f}},
                {"menu/learn/source_label", {0.125f, 1.75f, 1, 0.25f}},
                {"menu/learn/amount_label", {1.125f, 1.75f, 1, 0.25f}},
                {"menu/locks/lock", {0.125f, 0.25f, 2, 0.875f}},
                {"menu/locks/lock_label", {0.625f, 0.875f, 1, 0.25f}},
                {"menu/locks/clear_locks", {0.1875f, 1.1875f, 1.875f, 0.75f}},
                {"menu/number/key_7", {0.125f, 0.375f, 0.5f, 0.3f}},
                {"menu/number/key_sign", {1.625f, 0.375f, 0.5f, 0.3f}},
                {"menu/number/key_backspace", {1.625f, 0.975f, 0.5f, 0.3f}},
                {"menu/number/key_0", {0.125f, 1.275f, 0.5f, 0.3f}},
                {"menu/number/key_enter", {1.125f, 1.275f, 1, 0.3f}},
                {"menu/number/field", {0.125f, 1.575f, 2, 0.3f}},
                {"menu/number/separator", {0.125f, 0.375f, 2, 1.2f}},
                {"title/back", {0, 0, 0.375f, 0.375f}},
                {"title/close", {1.875f, 0, 0.375f, 0.375f}},
                {"title/move_prev", {0, 1.875f, 0.375f, 0.375f}},
                {"title/move_next", {1.875f, 1.875f, 0.375f, 0.375f}}},
               {{{0, 0.3f}, {2, 0.3f}},
                {{0, 0.6f}, {2, 0.6f}},
                {{0, 0.9f}, {2, 0.9f}},
                {{0.5f, 0}, {0.5f, 1.2f}},
                {{1, 0}, {1, 1.2f}},
                {{1.5f, 0}, {1.5f, 0.9f}}});
}

// Shows what the first size hides: labels stay 1 × 0.25 and are centred in their wider cell, as
// 0.125 + (1.375 - 1) / 2 = 0.3125 for the rate label. Title buttons also keep their 0.375 square
// and follow the corners, as 3 - 0.375 = 2.625.
TEST(PopupParamUtilsLayout, ALargerContent)
{
  // 3 × 3.5: items (0.125, 0.25, 2.75, 3), keys (0.125, 0.375, 2.75, 2.75),
  // cells of 0.6875 × 0.55.
  expectLayout(Rect(0, 0, 3, 3.5f),
               {{"menu/home/lfo_button", {0.125f, 0.25f, 1.375f, 1.5f}},
                {"menu/home/number_button", {1.5f, 1.75f, 1.375f, 1.5f}},
                {"menu/lfo/rate", {0.125f, 1.8125f, 1.375f, 1.5f}},
                {"menu/lfo/rate_label", {0.3125f, 3.0625f, 1, 0.25f}},
                {"menu/lfo/amount_label", {1.6875f, 3.0625f, 1, 0.25f}},
                {"menu/learn/source", {0.125f, 0.25f, 1.375f, 3}},
                {"menu/learn/source_label", {0.3125f, 3, 1, 0.25f}},
                {"menu/locks/lock", {0.125f, 0.25f, 2.75f, 1.5f}},
                {"menu/locks/lock_label", {1, 1.5f, 1, 0.25f}},
                {"menu/locks/clear_locks", {0.1875f, 1.8125f, 2.625f, 1.375f}},
                {"menu/number/key_7", {0.125f, 0.375f, 0.6875f, 0.55f}},
                {"menu/number/key_enter", {1.5f, 2.025f, 1.375f, 0.55f}},
                {"menu/number/field", {0.125f, 2.575f, 2.75f, 0.55f}},
                {"menu/number/separator", {0.125f, 0.375f, 2.75f, 2.2f}},
                {"title/close", {2.625f, 0, 0.375f, 0.375f}},
                {"title/move_next", {2.625f, 3.125f, 0.375f, 0.375f}}},
               {{{0, 0.55f}, {2.75f, 0.55f}},
                {{0, 1.1f}, {2.75f, 1.1f}},
                {{0, 1.65f}, {2.75f, 1.65f}},
                {{0.6875f, 0}, {0.6875f, 2.2f}},
                {{1.375f, 0}, {1.375f, 2.2f}},
                {{2.0625f, 0}, {2.0625f, 1.65f}}});
}

// Margins are subtracted even when they exceed the content: the width becomes 0.2 - 0.25 = -0.05,
// and the keypad height (0.5 - 0.75) × 4 / 5 = -0.2.
TEST(PopupParamUtilsLayout, TooSmallAContentIsNotClamped)
{
  ParamBench b;
  b.popup->resizeSubviews(Rect(0, 0, 0.2f, 0.5f));
  EXPECT_LT(b.child("menu/home/separator")->getBounds().width(), 0);
  EXPECT_LT(b.child("menu/number/separator")->getBounds().height(), 0);
}
}  // namespace
