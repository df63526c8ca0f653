// Drawing a row of ten SVG icons, as an animated popup of icons does on every
// frame: each icon of about 40 paths (rings with holes, and curved marks),
// drawn by cairo at 24 and 48 pixels.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "KTDrawContext.h"

namespace
{
constexpr int kIcons = 10;

// A plate with 24 round holes (one shape of 25 paths, where the hole test
// has the most to do) and 15 stroked waves (one path each): 40 paths in 16
// shapes on a 24-unit square.
std::string iconText(int variant)
{
  auto number = [](float v) { return std::to_string(v); };
  auto circle = [&](float x, float y, float r) {
    return "M" + number(x - r) + " " + number(y) + " a" + number(r) + " " + number(r) + " 0 1 0 " + number(2 * r) +
           " 0 a" + number(r) + " " + number(r) + " 0 1 0 " + number(-2 * r) + " 0 Z ";
  };
  std::string plate = "M1 1 H23 V15 H1 Z ";
  for (int i = 0; i < 24; ++i)
  {
    const float r = 0.8f + 0.02f * static_cast<float>(variant);
    plate += circle(2.5f + 2.7f * static_cast<float>(i % 8), 3.5f + 4.5f * static_cast<float>(i / 8), r);
  }
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>";
  svg += "<path fill='#204060' d='" + plate + "'/>";
  for (int i = 0; i < 15; ++i)
  {
    svg += "<path fill='none' stroke='#d08020' stroke-width='0.4' d='M" + number(1.0f + 1.4f * static_cast<float>(i)) +
           " 19 q0.5 -1.5 1 0 t1 0 l-0.5 1.5 z'/>";
  }
  return svg + "</svg>";
}

struct IconRow
{
  std::vector<NSVGimage*> images;
  std::vector<bl::SVGPathWindings> windings;

  IconRow()
  {
    for (int i = 0; i < kIcons; ++i)
    {
      std::string text = iconText(i);
      images.push_back(nsvgParse(text.data(), "px", 96));
      windings.emplace_back(images.back());
    }
  }
  ~IconRow()
  {
    for (NSVGimage* image : images) nsvgDelete(image);
  }
  IconRow(const IconRow&) = delete;
  IconRow& operator=(const IconRow&) = delete;
};

// One frame: the ten icons side by side at size × 24 pixels each, tinted.
template <bool kCached>
void drawIconRow(benchmark::State& state)
{
  const float scale = static_cast<float>(state.range(0));
  const IconRow row;
  const int width = static_cast<int>(kIcons * 24 * scale);
  const int height = static_cast<int>(24 * scale);
  NVGcontext* vg = nvgCreateCairo(width, height, NVG_ANTIALIAS);
  const NVGcolor tint = nvgRGBAf(0.9f, 0.9f, 0.9f, 0.8f);
  for (auto _ : state)
  {
    nvgBeginFrame(vg, static_cast<float>(width), static_cast<float>(height), 1);
    nvgScale(vg, scale, scale);
    for (int i = 0; i < kIcons; ++i)
    {
      nvgSave(vg);
      nvgTranslate(vg, 24.0f * static_cast<float>(i), 0);
      if constexpr (kCached)
        bl::nvgDrawSVG(vg, row.images[i], row.windings[i], &tint, true);
      else
        bl::nvgDrawSVG(vg, row.images[i], &tint, true);
      nvgRestore(vg);
    }
    nvgEndFrame(vg);
  }
  nvgDelete(vg);
}

// The hole test of one icon, which the windings keep from running per draw.
void findWindings(benchmark::State& state)
{
  const IconRow row;
  for (auto _ : state) benchmark::DoNotOptimize(bl::SVGPathWindings(row.images[0]));
}
}  // namespace

BENCHMARK(drawIconRow<true>)->Name("IconRow/windingsKept")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(drawIconRow<false>)->Name("IconRow/holeTestPerDraw")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(findWindings)->Name("IconWindings")->Unit(benchmark::kMicrosecond);
