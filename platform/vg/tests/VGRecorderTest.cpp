/*
 * Checks that a recording context logs each call made on it and also draws it, while an ordinary
 * context logs nothing. The first test issues a fixed run of calls, compares the log's text form
 * with a literal list, then reads pixels back. The log builds up on the context until cleared, so
 * order matters throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VG.h"
#include "VGRecorder.h"
#include "VGTestSupport.h"

namespace
{
std::vector<std::string> texts(NVGcontext* ctx)
{
  std::vector<std::string> out;
  for (const NVGrecordedCall& call : nvgRecordedCalls(ctx)) out.push_back(call.str());
  return out;
}

TEST(VGRecorder, RecordsEveryCallWithItsArgumentsAndStillDraws)
{
  vgtest::Canvas c(40, 40, true);
  NVGcontext* ctx = c.ctx();
  const int font = vgtest::loadEditorFonts(ctx);
  // The expected list starts at the framebuffer's creation, so whatever was logged before it has
  // to go.
  nvgClearRecordedCalls(ctx);

  MNVGframebuffer* fb = mnvgCreateFramebuffer(ctx, 8, 8, 0);
  mnvgBindFramebuffer(fb);
  // Back to the canvas: otherwise the drawing below would land in the 8 x 8 framebuffer and the
  // pixel checks would fail.
  mnvgBindFramebuffer(nullptr);
  nvgSave(ctx);
  nvgIntersectScissor(ctx, 0, 0, 30, 30);
  nvgTranslate(ctx, 2.5f, -1);
  nvgBeginPath(ctx);
  nvgRect(ctx, 0, 1, 20, 20);
  nvgPathWinding(ctx, NVG_HOLE);
  nvgFillColor(ctx, nvgRGBAf(1, 0, 0, 1));
  nvgFill(ctx);
  nvgFillPaint(ctx, nvgLinearGradient(ctx, 0, 0, 1, 2, nvgRGBAf(1, 0, 0, 1), nvgRGBAf(0, 0, 1, 0.5f)));
  nvgFillPaint(ctx, nvgImagePattern(ctx, 1, 2, 3, 4, 0.5f, fb->image, 0.25f));
  nvgArc(ctx, 5, 5, 3, 0, 1.5f, NVG_CW);
  nvgStrokeWidth(ctx, 2);
  nvgLineJoin(ctx, 2);
  nvgStroke(ctx);
  nvgFontFaceId(ctx, font);
  nvgTextAlign(ctx, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
  nvgText(ctx, 4, 8, "dial", nullptr);
  nvgRestore(ctx);
  mnvgDeleteFramebuffer(fb);

  // Framebuffers appear as numbers, null as 0. Flags are plain integers: centre 2 | middle 16
  // gives 18.
  const std::vector<std::string> expected = {
      "mnvgCreateFramebuffer(8, 8, 0)",
      "mnvgBindFramebuffer(1)",
      "mnvgBindFramebuffer(0)",
      "nvgSave()",
      "nvgIntersectScissor(0, 0, 30, 30)",
      "nvgTranslate(2.5, -1)",
      "nvgBeginPath()",
      "nvgRect(0, 1, 20, 20)",
      "nvgPathWinding(2)",
      "nvgFillColor(1, 0, 0, 1)",
      "nvgFill()",
      "nvgFillPaint(0, 0, 1, 2, 1, 0, 0, 1, 0, 0, 1, 0.5, \"linear\")",
      "nvgFillPaint(1, 2, 3, 4, 0.5, 1, 0.25, \"image\")",
      "nvgArc(5, 5, 3, 0, 1.5, 2)",
      "nvgStrokeWidth(2)",
      "nvgLineJoin(2)",
      "nvgStroke()",
      "nvgFontFaceId(0)",
      "nvgTextAlign(18)",
      "nvgText(4, 8, \"dial\")",
      "nvgRestore()",
      "mnvgDeleteFramebuffer(1)",
  };
  EXPECT_EQ(texts(ctx), expected);
  EXPECT_EQ(nvgRecordedCalls(ctx)[5], (NVGrecordedCall{"nvgTranslate", {2.5, -1}, ""}));

  // The recorded calls were drawn: the hole-wound rect is still filled (it
  // is the only sub-path) at its translated place.
  EXPECT_EQ(c.at(12, 10).a, 255);
  // The rect spans x 2.5 to 22.5 and its stroke reaches 23.5, so 26 is clear although the scissor
  // runs to 30.
  EXPECT_EQ(c.at(26, 10).a, 0);

  nvgClearRecordedCalls(ctx);
  EXPECT_TRUE(nvgRecordedCalls(ctx).empty());
}

TEST(VGRecorder, OtherContextsRecordNothing)
{
  vgtest::Canvas c(4, 4);
  nvgBeginPath(c.ctx());
  EXPECT_TRUE(nvgRecordedCalls(c.ctx()).empty());
  // A null context yields an empty list too.
  EXPECT_TRUE(nvgRecordedCalls(nullptr).empty());
  nvgClearRecordedCalls(c.ctx());
}
}  // namespace
