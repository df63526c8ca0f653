/*
 * Ties drawing objects to the lifetime of the record that holds them: the constructors take over a
 * parsed image or an image handle, or make a framebuffer, and the destructors release what is
 * held. A raster image is deleted only while its context is still registered.
 */
#include "KTDrawingResources.h"

#include <limits>

namespace bl
{
bool drawContextIsLive(const NVGcontext* vg)
{
  return vg && nvgIsLive(vg);
}

VectorImage::VectorImage(NSVGimage* parsed, NVGcontext* context) : image(parsed), vg(context), windings(parsed)
{
  if (image)
  {
    width = image->width;
    height = image->height;
  }
}

VectorImage::~VectorImage()
{
  nsvgDelete(image);
}

DrawableImage::DrawableImage(NVGcontext* context, std::uint64_t widthInPixels, std::uint64_t heightInPixels,
                             unsigned char* pixels, int stride)
    : vg(context), width(widthInPixels), height(heightInPixels)
{
  constexpr std::uint64_t kMaxSide = std::numeric_limits<int>::max();
  // A longer side would be cut by the casts below; framebuffer stays null while width and height
  // keep the size asked for.
  if (width > kMaxSide || height > kMaxSide) return;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  framebuffer = pixels ? mnvgCreateFramebufferOnMemory(vg, pixels, w, h, stride) : mnvgCreateFramebuffer(vg, w, h, 0);
}

DrawableImage::~DrawableImage()
{
  if (framebuffer) mnvgDeleteFramebuffer(framebuffer);
}

RasterImage::RasterImage(int imageHandle, NVGcontext* context) : handle(imageHandle), vg(context) {}

RasterImage::~RasterImage()
{
  if (handle > 0 && drawContextIsLive(vg)) nvgDeleteImage(vg, handle);
}
}  // namespace bl
