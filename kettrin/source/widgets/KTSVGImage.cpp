/*
 * Finds a named vector image in the drawing resources and draws it, optionally tinted, fitted and
 * centred in a box. The widget only resolves its properties at each draw and hands them to the two
 * free functions, which other code can call without a widget.
 */
#include "KTSVGImage.h"

#include <utility>

#include "KTDrawContext.h"
#include "KTDrawingResources.h"
#include "KTWidgetUtils.h"

namespace bl
{
const VectorImage* findVectorImage(const DrawContext& dc, const TextFragment& name)
{
  if (!dc.resources) return nullptr;
  return std::as_const(dc.resources->vectorImages).getValueFromHash(hashOnlyPath(name.getText())).get();
}

void drawVectorImageInBox(NVGcontext* vg, const VectorImage& image, const Rect& box, const NVGcolor* tint,
                          bool multiplyAlpha)
{
  const float W = image.width;
  const float H = image.height;
  // Written as a negated "all positive" test so that a NaN size is rejected too.
  if (!(W > 0.0f && H > 0.0f && box.width() > 0.0f && box.height() > 0.0f)) return;
  // The tighter side sets the scale: a 50 x 50 image in a 200 x 100 box gets 2 from the height and
  // leaves 50 free at each side.
  const float scale = box.width() / box.height() > W / H ? box.height() / H : box.width() / W;
  nvgSave(vg);
  nvgTranslate(vg, box.x() + box.width() * 0.5f - W * scale * 0.5f, box.y() + box.height() * 0.5f - H * scale * 0.5f);
  nvgScale(vg, scale, scale);
  nvgDrawSVG(vg, image.image, image.windings, tint, multiplyAlpha);
  nvgRestore(vg);
}

SVGImage::~SVGImage() = default;

MessageList SVGImage::processGUIEvent(const GUICoordinates&, GUIEvent, DrawContext)
{
  return {};
}

void SVGImage::draw(DrawContext dc)
{
  static const Path kImageName("image_name");
  static const Path kTint("tint");
  const VectorImage* image = findVectorImage(dc, getTextProperty(kImageName));
  if (!image) return;
  NVGcolor tint{};
  const bool tinted = resolveOptionalColorProperty(kTint, drawingTheme(dc), tint);
  drawVectorImageInBox(dc.vg, *image, localPixelRect(dc, *this), tinted ? &tint : nullptr, true);
}
}  // namespace bl
