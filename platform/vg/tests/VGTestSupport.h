#pragma once

// Small helpers for the drawing tests: a context with its screen, pixels
// read back as straight RGBA bytes, and ink bounds of what was drawn.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "OrvatResources.h"
#include "VG.h"

namespace vgtest
{
struct Rgba
{
  int r, g, b, a;
};

// Straight (not premultiplied) RGBA bytes of one pixel; all zero outside.
inline Rgba pixelOf(const NVGimageData& d, int x, int y)
{
  if (!d.pixels || x < 0 || y < 0 || x >= d.width || y >= d.height) return {0, 0, 0, 0};
  const auto word =
      *reinterpret_cast<const std::uint32_t*>(d.pixels + static_cast<std::ptrdiff_t>(y) * d.stride + x * 4);
  const int a = static_cast<int>(word >> 24);
  auto straight = [a](std::uint32_t v) { return a == 0 ? 0 : static_cast<int>((v * 255 + a / 2) / a); };
  return {straight((word >> 16) & 0xFF), straight((word >> 8) & 0xFF), straight(word & 0xFF), a};
}

struct InkBox
{
  int left, top, right, bottom;  // inclusive pixel rows and columns with alpha above the threshold
  bool empty() const { return left > right; }
};

inline InkBox inkBounds(const NVGimageData& d, int threshold = 128)
{
  InkBox box{d.width, d.height, -1, -1};
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      if (pixelOf(d, x, y).a >= threshold)
      {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

// Loads the editor's three faces; returns the regular face's handle.
inline int loadEditorFonts(NVGcontext* ctx)
{
  const int regular = nvgCreateFontMem(ctx, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_otf),
                                       static_cast<int>(resources::D_DIN_otf_size), 0);
  nvgCreateFontMem(ctx, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_Italic_otf),
                   static_cast<int>(resources::D_DIN_Italic_otf_size), 0);
  nvgCreateFontMem(ctx, "KT_sans", const_cast<unsigned char*>(resources::D_DINExp_otf),
                   static_cast<int>(resources::D_DINExp_otf_size), 0);
  return regular;
}

// A context of the given screen size in a frame, deleted at the end.
class Canvas
{
 public:
  Canvas(int width, int height, bool record = false)
      : ctx_(record ? nvgCreateRecorder(width, height, NVG_ANTIALIAS) : nvgCreateCairo(width, height, NVG_ANTIALIAS))
  {
    nvgBeginFrame(ctx_, static_cast<float>(width), static_cast<float>(height), 1);
  }
  ~Canvas() { nvgDelete(ctx_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  NVGcontext* ctx() const { return ctx_; }
  Rgba at(int x, int y) const { return pixelOf(nvgScreenData(ctx_), x, y); }
  InkBox ink(int threshold = 128) const { return inkBounds(nvgScreenData(ctx_), threshold); }
  // Every byte of the screen, for comparing two drawings exactly.
  std::string bytes() const
  {
    const NVGimageData d = nvgScreenData(ctx_);
    return std::string(reinterpret_cast<const char*>(d.pixels), static_cast<std::size_t>(d.stride) * d.height);
  }
  void fillRect(float x, float y, float w, float h, NVGcolor c) const
  {
    nvgBeginPath(ctx_);
    nvgRect(ctx_, x, y, w, h);
    nvgFillColor(ctx_, c);
    nvgFill(ctx_);
  }
  void strokeLine(float x0, float y0, float x1, float y1, float width, NVGcolor c) const
  {
    nvgBeginPath(ctx_);
    nvgMoveTo(ctx_, x0, y0);
    nvgLineTo(ctx_, x1, y1);
    nvgStrokeWidth(ctx_, width);
    nvgStrokeColor(ctx_, c);
    nvgStroke(ctx_);
  }

 private:
  NVGcontext* ctx_;
};
}  // namespace vgtest
