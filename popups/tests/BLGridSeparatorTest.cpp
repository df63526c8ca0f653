#include "BLGridSeparator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTWidgetTestView.h"

namespace
{
using bl::Path;
using bl::Value;
using bl::Vec2;
using Strings = std::vector<std::string>;

TEST(GridSeparator, OnePathOfItsLinesInMarkStrokedOnce)
{
  kttest::DrawBench bench(80.0f);
  bl::GridSeparator separator({{"opacity", 0.5f}});
  // Nothing before the owner's first layout.
  bench.draw(separator);
  EXPECT_TRUE(bench.canvas.calls().empty());

  separator.setLines({{Vec2(0, 0.5f), Vec2(2, 0.5f)}, {Vec2(1, 0), Vec2(1, 1.25f)}});
  bench.draw(separator);
  // Grid units times 80 pixels, from the separator's corner, unrounded; the
  // theme's mark at half its alpha; 80 / 64 pixels wide.
  EXPECT_EQ(
      bench.canvas.calls(),
      (Strings{"nvgBeginPath()", "nvgMoveTo(0, 40)", "nvgLineTo(160, 40)", "nvgMoveTo(80, 0)", "nvgLineTo(80, 100)",
               "nvgStrokeColor(0.15, 0.15, 0.2, 0.5)", "nvgStrokeWidth(1.25)", "nvgStroke()"}));

  // A new list replaces the old one whole.
  separator.setLines({{Vec2(0, 0), Vec2(1, 0)}});
  EXPECT_EQ(separator.getLines().size(), 1u);
  separator.properties[Path("opacity")] = Value(0.0f);
  bench.draw(separator);
  EXPECT_EQ(bench.canvas.lastCall("nvgStrokeColor").args[3], 0.0);
}
}  // namespace
