/*
 * Checks the winding worked out for each path of a parsed SVG, and that a null image has none.
 */
#include "KTDrawingResources.h"

#include <gtest/gtest.h>

TEST(VectorImage, FindsItsHoleWindingsOnceWhenMade)
{
  // nsvgParse writes into its input, so this must be a char array.
  char text[] =
      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
      "<path d='M1 1 H9 V9 H1 Z M3 3 H7 V7 H3 Z'/><path d='M11 1 H19 V9 H11 Z'/></svg>";
  const bl::VectorImage ring(nsvgParse(text, "px", 96), nullptr);
  EXPECT_EQ(ring.width, 20.0f);
  ASSERT_EQ(ring.windings.size(), 3u);
  EXPECT_EQ(ring.windings.windingOf(0), NVG_SOLID);
  EXPECT_EQ(ring.windings.windingOf(1), NVG_HOLE);
  EXPECT_EQ(ring.windings.windingOf(2), NVG_SOLID);

  const bl::VectorImage failed(nullptr, nullptr);
  EXPECT_EQ(failed.windings.size(), 0u);
}
