/*
 * Draws an SVG widget on a recording bench and checks the transforms and paints it issues rather
 * than its pixels. An image is first registered under a name in the drawing resources, and the
 * widget finds it there through its image_name property when it draws. The last test has no
 * expectations and only writes a picture.
 */
#include "KTSVGImage.h"

#include <gtest/gtest.h>

#include <vector>

#include "KTWidgetTestView.h"

using bl::Path;
using bl::Rect;
using bl::SVGImage;
using bl::Value;
using kttest::DrawBench;
using kttest::WidgetHarness;

namespace
{
// 100 × 50 pixels: an opaque red rectangle and a gradient-filled circle.
const char* const kWideImage =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'>"
    "<defs><linearGradient id='g'><stop offset='0' stop-color='#00f'/><stop offset='1' stop-color='#0f0'/>"
    "</linearGradient></defs>"
    "<rect x='0' y='0' width='60' height='50' fill='#f00'/>"
    "<circle cx='80' cy='25' r='20' fill='url(#g)'/></svg>";
}  // namespace

TEST(SVGImage, FitsTheImageInItsBoxKeepingItsProportions)
{
  struct Case
  {
    Rect bounds;  // grid units of 40 pixels
    double scale;
    double dx, dy;
  };
  // 100 × 50 into 40 × 40: scale 0.4, 40 × 20, 10 pixels above and below.
  // Into 80 × 20: the height decides, 0.4 again, centred across.
  for (const Case c :
       {Case{Rect(0, 0, 1, 1), 0.4, 0, 10}, Case{Rect(0, 0, 2, 0.5f), 0.4, 20, 0}, Case{Rect(0, 0, 5, 5), 2, 0, 50}})
  {
    // A new bench for each case keeps the recorded calls apart, so front() below is this case's
    // own fit. The third box shows that images also grow: 200 × 200 pixels allow min(200 / 100,
    // 200 / 50) = 2, which leaves (200 - 100) / 2 = 50 above.
    DrawBench bench(40.0f);
    kttest::addVectorImage(bench.resources, bench.canvas.vg(), "icons/wide", kWideImage);
    SVGImage image({{"bounds", c.bounds.toValue()}, {"image_name", "icons/wide"}});
    bench.draw(image);
    const std::vector<double> moved = bench.canvas.argsOf("nvgTranslate").front();
    const std::vector<double> scaled = bench.canvas.argsOf("nvgScale").front();
    EXPECT_NEAR(moved[0], c.dx, 1e-4) << c.bounds;
    EXPECT_NEAR(moved[1], c.dy, 1e-4) << c.bounds;
    EXPECT_NEAR(scaled[0], c.scale, 1e-6) << c.bounds;
    EXPECT_NEAR(scaled[1], c.scale, 1e-6) << c.bounds;
    // Untinted, the image keeps its own paints.
    EXPECT_NE(bench.canvas.lastCall("nvgFillPaint").text, "color");
  }
}

TEST(SVGImage, ATintReplacesEveryPaintAndKeepsTheShapesAlpha)
{
  // The same colour given twice, once as numbers and once as the name of a theme property, so both
  // must pass the same checks.
  for (const Value& tint : {Value({0.0f, 0.0f, 1.0f, 0.5f}), Value("accent")})
  {
    DrawBench bench(40.0f);
    bench.theme.properties[Path("accent")] = Value({0.0f, 0.0f, 1.0f, 0.5f});
    kttest::addVectorImage(bench.resources, bench.canvas.vg(), "wide", kWideImage);
    SVGImage image({{"bounds", Rect(0, 0, 1, 1).toValue()}, {"image_name", "wide"}, {"tint", tint}});
    bench.draw(image);
    // The opaque rectangle and the gradient circle both come out plain blue
    // at the tint's alpha.
    int tinted = 0;
    for (const NVGrecordedCall& call : nvgRecordedCalls(bench.canvas.vg()))
    {
      if (call.name == "nvgFillPaint") ADD_FAILURE() << "a paint survived the tint";
      if (call.name != "nvgFillColor") continue;
      // Both shapes are opaque, so their alpha of 1 leaves the tint's 0.5 as it is.
      EXPECT_EQ(call.args, (std::vector<double>{0, 0, 1, 0.5}));
      ++tinted;
    }
    // One fill for each shape; without this count, a drawing that filled nothing would pass the
    // loop.
    EXPECT_EQ(tinted, 2) << tint;
  }
}

TEST(SVGImage, MissingImagesDrawNothingAndEventsAreNeverTaken)
{
  DrawBench bench(40.0f);
  // Registered, but with no width or height to divide the box by, so no scale can be found for it.
  kttest::addVectorImage(bench.resources, bench.canvas.vg(), "broken", "<svg width='0' height='0'></svg>");
  for (const char* name : {"nowhere", "", "broken"})
  {
    SVGImage image({{"bounds", Rect(0, 0, 1, 1).toValue()}, {"image_name", name}});
    bench.draw(image);
    // Stricter than a blank picture: not even a transform may be recorded.
    EXPECT_TRUE(bench.canvas.calls().empty()) << name;
  }
  SVGImage image({{"bounds", Rect(0, 0, 1, 1).toValue()}, {"image_name", "broken"}});
  // The point is the middle of the widget, so an empty reply means the event was declined, not
  // that it missed.
  for (const bl::Symbol type : {bl::kDownEventType, bl::kUpEventType, bl::kScrollEventType})
    EXPECT_TRUE(
        image.processGUIEvent(bench.coords, bl::makePointerEvent(type, bl::Vec2(0.5f, 0.5f)), bench.dc()).empty());
}

TEST(SVGImage, PictureForPeopleToLookAt)
{
  WidgetHarness h;
  kttest::addVectorImage(h.view->getDrawingResources(), h.vg(), "wide", kWideImage);
  // In a square box the 2:1 image leaves 0.75 units free above and below; the 4 × 2 boxes of the
  // other two are filled exactly.
  h.add<SVGImage>("image", {{"bounds", Rect(1, 1, 3, 3).toValue()}, {"image_name", "wide"}});
  h.add<SVGImage>("tinted", {{"bounds", Rect(5, 1, 4, 2).toValue()}, {"image_name", "wide"}, {"tint", "mark"}});
  h.add<SVGImage>(
      "faint",
      {{"bounds", Rect(5, 4, 4, 2).toValue()}, {"image_name", "wide"}, {"tint", Value({0.2f, 0.4f, 0.8f, 0.4f})}});
  h.start();
  h.writePicture("svg-image.png");
}
