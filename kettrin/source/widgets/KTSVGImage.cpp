#include "KTSVGImage.h"

#include "KTAppView.h"
#include "KTDrawContext.h"
#include "KTWidgetUtils.h"

namespace bl
{
SVGImage::~SVGImage() = default;

MessageList SVGImage::processGUIEvent(const GUICoordinates&, GUIEvent, DrawContext)
{
  return {};
}

void SVGImage::draw(DrawContext dc)
{
  static const Path kImageName("image_name");
  static const Path kTint("tint");
  if (!dc.resources) return;
  const auto* node = dc.resources->vectorImages.getNode(runtimePath(getTextProperty(kImageName)));
  const VectorImage* image = node ? node->getValue().get() : nullptr;
  if (!image) return;
  const Rect r = localPixelRect(dc, *this);
  const float W = image->width;
  const float H = image->height;
  // An empty image or rectangle has no scale that fits.
  if (!(W > 0.0f && H > 0.0f && r.width() > 0.0f && r.height() > 0.0f)) return;

  const float scale = r.width() / r.height() > W / H ? r.height() / H : r.width() / W;
  nvgSave(dc.vg);
  nvgTranslate(dc.vg, r.x() + r.width() * 0.5f - W * scale * 0.5f, r.y() + r.height() * 0.5f - H * scale * 0.5f);
  nvgScale(dc.vg, scale, scale);
  NVGcolor tint{};
  const bool tinted = resolveOptionalColorProperty(kTint, drawingTheme(dc), tint);
  nvgDrawSVG(dc.vg, image->image, image->windings, tinted ? &tint : nullptr, true);
  nvgRestore(dc.vg);
}
}  // namespace bl
