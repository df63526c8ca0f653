#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BLTree.h"
#include "KTDrawContext.h"
#include "SVG.h"
#include "VG.h"

namespace bl
{
// Whether the drawing context exists now. Contexts are registered by the
// drawing layer from their creation until just before their deletion; false
// for null. Any thread.
bool drawContextIsLive(const NVGcontext* vg);

// One parsed SVG image; deleted with its record. Its hole windings are found
// once here, so that drawing it (nvgDrawSVG with windings) does not run the
// hole test on every frame; they belong to the image it was made with.
struct VectorImage
{
  VectorImage(NSVGimage* parsed, NVGcontext* context);
  ~VectorImage();
  VectorImage(const VectorImage&) = delete;
  VectorImage& operator=(const VectorImage&) = delete;

  NSVGimage* image{nullptr};
  NVGcontext* vg{nullptr};
  float width{0};
  float height{0};
  SVGPathWindings windings;
};

// An offscreen framebuffer of a drawing context, with its size in pixels.
// Its release is safe after the context is gone: the drawing layer then
// frees only the record. Given pixels, it draws into them (memory the caller
// owns, laid out as mnvgCreateFramebufferOnMemory takes it).
struct DrawableImage
{
  DrawableImage(NVGcontext* context, std::uint64_t widthInPixels, std::uint64_t heightInPixels,
                unsigned char* pixels = nullptr, int stride = 0);
  ~DrawableImage();
  DrawableImage(const DrawableImage&) = delete;
  DrawableImage& operator=(const DrawableImage&) = delete;

  MNVGframebuffer* framebuffer{nullptr};  // null when it could not be made
  NVGcontext* vg{nullptr};
  std::uint64_t width{0};
  std::uint64_t height{0};
};

// An image of a drawing context; deleted with its record while the context
// is live.
struct RasterImage
{
  RasterImage(int imageHandle, NVGcontext* context);
  ~RasterImage();
  RasterImage(const RasterImage&) = delete;
  RasterImage& operator=(const RasterImage&) = delete;

  int handle{-1};  // -1 (or 0, the drawing layer's failure) for none
  int width{-1};   // -1 until read from the image
  int height{-1};
  NVGcontext* vg{nullptr};
};

// A font handle; fonts live as long as their context.
struct FontResource
{
  int handle{-1};  // -1 when creation failed
};

// What widgets draw with, by name, owned by the application view. Filled by
// the derived view's initializeResources and emptied in clearResources; the
// release rules of the records apply however an entry goes. Main thread.
class DrawingResources
{
 public:
  Tree<std::unique_ptr<std::vector<std::uint8_t>>> data;
  Tree<std::unique_ptr<VectorImage>> vectorImages;
  Tree<std::unique_ptr<DrawableImage>> drawableImages;
  Tree<std::unique_ptr<RasterImage>> rasterImages;
  Tree<std::unique_ptr<FontResource>> fonts;
};
}  // namespace bl
