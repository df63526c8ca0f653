// The drawing layer on an editor-sized frame: about 60 dials and sliders
// (arcs, rounded rects, scissored fills), 150 short labels, panel gradients
// and a background image, drawn into a 1000 x 700 framebuffer at display
// scale 1 and 2, and the framebuffer composited to the screen whole or as
// one dial-sized dirty region.
//
// Goals: a full frame at scale 1 under 8 ms, one dirty region composited
// under 0.2 ms. The "frame_%" counter is the share of a 60 Hz display frame
// (16.67 ms) one iteration takes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "OrvatResources.h"
#include "VG.h"

namespace
{
constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr float kPi = 3.14159265f;
constexpr int kDials = 40;
constexpr int kSliders = 20;
constexpr int kLabels = 150;

void reportFrameShare(benchmark::State& state)
{
  constexpr double kFrameSeconds = 1.0 / 60.0;
  state.counters["frame_%"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Editor
{
  NVGcontext* ctx{nullptr};
  MNVGframebuffer* frame{nullptr};
  MNVGframebuffer* background{nullptr};
  int font{-1};
  float scale{1};

  explicit Editor(float displayScale) : scale(displayScale)
  {
    const int w = static_cast<int>(kWidth * scale), h = static_cast<int>(kHeight * scale);
    ctx = nvgCreateCairo(w, h, NVG_ANTIALIAS);
    font = nvgCreateFontMem(ctx, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_otf),
                            static_cast<int>(resources::D_DIN_otf_size), 0);
    frame = mnvgCreateFramebuffer(ctx, w, h, 0);
    // A background picture, as the editor's theme pictures are drawn.
    background = mnvgCreateFramebuffer(ctx, 500, 350, 0);
    mnvgBindFramebuffer(background);
    nvgBeginFrame(ctx, 500, 350, 1);
    nvgBeginPath(ctx);
    nvgRect(ctx, 0, 0, 500, 350);
    nvgFillPaint(
        ctx, nvgLinearGradient(ctx, 0, 0, 500, 350, nvgRGBAf(0.9f, 0.88f, 0.84f, 1), nvgRGBAf(0.75f, 0.72f, 0.7f, 1)));
    nvgFill(ctx);
    nvgEndFrame(ctx);
    mnvgBindFramebuffer(nullptr);
  }
  ~Editor()
  {
    mnvgDeleteFramebuffer(frame);
    mnvgDeleteFramebuffer(background);
    nvgDelete(ctx);
  }

  void label(float x, float y, const char* text)
  {
    nvgFontFaceId(ctx, font);
    nvgFontSize(ctx, 11);
    nvgTextLetterSpacing(ctx, 0.5f);
    nvgTextAlign(ctx, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgFillColor(ctx, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    nvgText(ctx, std::round(x), std::round(y), text, nullptr);
  }

  void dial(float cx, float cy, float r, float value)
  {
    nvgSave(ctx);
    nvgIntersectScissor(ctx, cx - r - 6, cy - r - 6, 2 * r + 12, 2 * r + 12);
    nvgTranslate(ctx, cx, cy);
    const float a0 = 0.75f * kPi, a1 = 2.25f * kPi;
    nvgBeginPath(ctx);
    nvgArc(ctx, 0, 0, r, a0, a1, NVG_CW);
    nvgStrokeWidth(ctx, 3);
    nvgStrokeColor(ctx, nvgRGBAf(0, 0, 0, 0.2f));
    nvgStroke(ctx);
    nvgBeginPath(ctx);
    nvgArc(ctx, 0, 0, r, a0, a0 + (a1 - a0) * value, NVG_CW);
    nvgStrokeColor(ctx, nvgRGBAf(0.85f, 0.35f, 0.1f, 1));
    nvgStroke(ctx);
    nvgBeginPath(ctx);
    nvgCircle(ctx, 0, 0, r * 0.7f);
    nvgFillColor(ctx, nvgRGBAf(0.95f, 0.95f, 0.93f, 1));
    nvgFill(ctx);
    nvgRotate(ctx, a0 + (a1 - a0) * value);
    nvgBeginPath(ctx);
    nvgMoveTo(ctx, r * 0.2f, 0);
    nvgLineTo(ctx, r * 0.65f, 0);
    nvgStrokeWidth(ctx, 2);
    nvgStrokeColor(ctx, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    nvgStroke(ctx);
    nvgRestore(ctx);
  }

  void slider(float x, float y, float w, float h, float value)
  {
    nvgSave(ctx);
    nvgBeginPath(ctx);
    nvgRoundedRect(ctx, x, y, w, h, h / 4);
    nvgFillColor(ctx, nvgRGBAf(0, 0, 0, 0.15f));
    nvgFill(ctx);
    nvgSave(ctx);
    nvgIntersectScissor(ctx, x, y, w * value, h);
    nvgFillColor(ctx, nvgRGBAf(0.1f, 0.5f, 0.8f, 1));
    nvgFill(ctx);
    nvgRestore(ctx);
    nvgStrokeWidth(ctx, 1);
    nvgStrokeColor(ctx, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    nvgStroke(ctx);
    nvgBeginPath(ctx);
    for (int i = 0; i <= 4; ++i)
    {
      nvgMoveTo(ctx, x + w * i / 4, y - 5);
      nvgLineTo(ctx, x + w * i / 4, y - 2);
    }
    nvgStroke(ctx);
    nvgRestore(ctx);
  }

  // Fills the region with an image drawn at (0, 0) in the given size, under
  // the region's scissor: the view's background and the screen composite.
  void fillWithImage(float x, float y, float w, float h, int image, float imageWidth, float imageHeight)
  {
    nvgSave(ctx);
    nvgIntersectScissor(ctx, x, y, w, h);
    nvgBeginPath(ctx);
    nvgRect(ctx, x, y, w, h);
    nvgFillPaint(ctx, nvgImagePattern(ctx, 0, 0, imageWidth, imageHeight, 0, image, 1));
    nvgFill(ctx);
    nvgRestore(ctx);
  }

  void drawBackground(float x, float y, float w, float h)
  {
    fillWithImage(x, y, w, h, background->image, kWidth, kHeight);
  }

  void drawFrame()
  {
    mnvgBindFramebuffer(frame);
    nvgBeginFrame(ctx, kWidth * scale, kHeight * scale, 1);
    nvgScale(ctx, scale, scale);
    drawBackground(0, 0, kWidth, kHeight);
    // Ten panels with a soft gradient each.
    for (int p = 0; p < 10; ++p)
    {
      const float px = 10 + (p % 5) * 198.0f, py = 10 + (p / 5) * 345.0f;
      nvgBeginPath(ctx);
      nvgRoundedRect(ctx, px, py, 188, 335, 8);
      nvgFillPaint(ctx,
                   nvgLinearGradient(ctx, px, py, px, py + 335, nvgRGBAf(1, 1, 1, 0.25f), nvgRGBAf(1, 1, 1, 0.05f)));
      nvgFill(ctx);
    }
    char text[16];
    int labels = 0;
    for (int i = 0; i < kDials; ++i)
    {
      const float cx = 50 + (i % 10) * 98.0f, cy = 70 + (i / 10) * 160.0f;
      dial(cx, cy, 26, (i % 7) / 6.0f);
      std::snprintf(text, sizeof text, "%.2f", (i % 7) / 6.0);
      label(cx, cy + 40, text);
      label(cx, cy - 40, "Rate");
      labels += 2;
    }
    for (int i = 0; i < kSliders; ++i)
    {
      const float x = 20 + (i % 5) * 198.0f, y = 630 + (i / 5) * 0.0f + (i / 5 % 2) * 20;
      slider(x + (i / 10) * 90, y, 80, 10, (i % 5) / 4.0f);
      label(x + (i / 10) * 90 + 40, y + 22, "Level");
      ++labels;
    }
    for (; labels < kLabels; ++labels) label(30 + (labels % 20) * 48.0f, 600, "Gate");
    nvgEndFrame(ctx);
  }

  void composite(float x, float y, float w, float h)
  {
    mnvgBindFramebuffer(nullptr);
    const float fw = kWidth * scale, fh = kHeight * scale;
    nvgBeginFrame(ctx, fw, fh, 1);
    fillWithImage(x, y, w, h, frame->image, fw, fh);
    nvgEndFrame(ctx);
  }
};

void BM_FullFrame(benchmark::State& state)
{
  Editor editor(static_cast<float>(state.range(0)));
  for (auto _ : state) editor.drawFrame();
  reportFrameShare(state);
}
BENCHMARK(BM_FullFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One dial repainted where it changed: background under it, the dial, its
// label, inside the region's scissor, as a dirty-region redraw does.
void BM_DirtyDialRedraw(benchmark::State& state)
{
  Editor editor(static_cast<float>(state.range(0)));
  editor.drawFrame();
  for (auto _ : state)
  {
    mnvgBindFramebuffer(editor.frame);
    nvgBeginFrame(editor.ctx, kWidth * editor.scale, kHeight * editor.scale, 1);
    nvgScale(editor.ctx, editor.scale, editor.scale);
    nvgSave(editor.ctx);
    nvgIntersectScissor(editor.ctx, 18, 24, 64, 100);
    editor.drawBackground(18, 24, 64, 100);
    editor.dial(50, 70, 26, 0.4f);
    editor.label(50, 110, "0.40");
    nvgRestore(editor.ctx);
    nvgEndFrame(editor.ctx);
  }
  reportFrameShare(state);
}
BENCHMARK(BM_DirtyDialRedraw)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_CompositeWhole(benchmark::State& state)
{
  Editor editor(static_cast<float>(state.range(0)));
  editor.drawFrame();
  const float w = kWidth * editor.scale, h = kHeight * editor.scale;
  for (auto _ : state) editor.composite(0, 0, w, h);
  reportFrameShare(state);
}
BENCHMARK(BM_CompositeWhole)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A dial-sized dirty region (64 x 100 at scale 1) composited to the screen.
void BM_CompositeDirtyRegion(benchmark::State& state)
{
  Editor editor(static_cast<float>(state.range(0)));
  editor.drawFrame();
  const float s = editor.scale;
  for (auto _ : state) editor.composite(18 * s, 24 * s, 64 * s, 100 * s);
  reportFrameShare(state);
}
BENCHMARK(BM_CompositeDirtyRegion)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// The shaded rim of one editor dial (80 pixels a grid unit, radius 60 at
// scale 1): a 1-pixel arc for each pixel of the shadow's depth, each fainter
// than the one outside it, then the outline, drawn as the dial draws them.
void BM_DialRim(benchmark::State& state)
{
  Editor editor(static_cast<float>(state.range(0)));
  editor.drawFrame();
  const float s = editor.scale;
  const float r = 60 * s, depth = 2.5f * s, a0 = 0.75f * kPi, a1 = 2 * kPi;
  for (auto _ : state)
  {
    mnvgBindFramebuffer(editor.frame);
    nvgBeginFrame(editor.ctx, kWidth * s, kHeight * s, 1);
    nvgTranslate(editor.ctx, 100.3f * s, 120.6f * s);
    nvgStrokeWidth(editor.ctx, 1);
    for (int pass = 0; pass < 2; ++pass)
      for (float k = 0; k < depth * (pass ? 0.5f : 1.0f); ++k)
      {
        const float fade = 1 - k / depth;
        nvgStrokeColor(editor.ctx, nvgRGBAf(0, 0, 0, 0.25f * fade * fade * fade));
        nvgBeginPath(editor.ctx);
        nvgArc(editor.ctx, 0, 0, r - k, a0, a1, NVG_CW);
        nvgStroke(editor.ctx);
      }
    nvgBeginPath(editor.ctx);
    nvgArc(editor.ctx, 0, 0, r + 0.625f * s, a0, a1, NVG_CW);
    nvgStrokeWidth(editor.ctx, 1.25f * s);
    nvgStrokeColor(editor.ctx, nvgRGBAf(0.2f, 0.2f, 0.2f, 1));
    nvgStroke(editor.ctx);
    nvgEndFrame(editor.ctx);
  }
  reportFrameShare(state);
}
BENCHMARK(BM_DialRim)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// A dial's moving trace drawn as the editor draws it (80 pixels a grid unit,
// radius 60 at scale 1): four voices of 32 points, each point an arc about
// the centre of at least the minimum length; three passes, each with every
// voice's arcs, wider and fainter than the one before (the editor puts each
// arc in one pass, so this strokes three times its arcs). The values move
// every frame, so no shape is drawn twice.
void BM_DialTrace(benchmark::State& state)
{
  Editor editor(static_cast<float>(state.range(0)));
  editor.drawFrame();
  const float s = editor.scale, g = 80 * s;
  const float r = 0.75f * g, a0 = 0.75f * kPi, a1 = 2 * kPi;
  constexpr int kVoices = 4, kPoints = 32;
  const float q = r / (kPoints - 1), minLength = g / 48;
  int frame = 0;
  for (auto _ : state)
  {
    ++frame;
    mnvgBindFramebuffer(editor.frame);
    nvgBeginFrame(editor.ctx, kWidth * s, kHeight * s, 1);
    nvgTranslate(editor.ctx, 100.3f * s, 120.6f * s);
    nvgStrokeWidth(editor.ctx, 2 * q);
    for (int pass = 0; pass < 3; ++pass)
    {
      nvgStrokeColor(editor.ctx, nvgRGBAf(0.1f, 0.1f, 0.6f, 1.0f / static_cast<float>(pass + 1)));
      nvgBeginPath(editor.ctx);
      for (int v = 0; v < kVoices; ++v)
        for (int j = 1; j < kPoints; ++j)
        {
          const float at = static_cast<float>(j) * q;
          const float phase = 0.05f * static_cast<float>(frame + j) + static_cast<float>(v);
          const float centre = 0.5f + 0.3f * std::sin(phase);
          const float spread = 0.01f * static_cast<float>(v + 1) * static_cast<float>(pass + 1);
          float lo = a0 + (centre - spread) * (a1 - a0), hi = a0 + (centre + spread) * (a1 - a0);
          const float m = minLength / at;
          if (hi - lo < m)
          {
            lo = 0.5f * (lo + hi) - 0.5f * m;
            hi = lo + m;
          }
          nvgMoveTo(editor.ctx, at * std::cos(lo), at * std::sin(lo));
          nvgArc(editor.ctx, 0, 0, at, lo, hi, NVG_CW);
        }
      nvgStroke(editor.ctx);
    }
    nvgEndFrame(editor.ctx);
  }
  reportFrameShare(state);
}
BENCHMARK(BM_DialTrace)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The output scope's four traces as the editor draws them: 256 points each
// across a cell of 38 x 11 pixels at scale 1, a 1-pixel stroke with bevel
// joins at scale 1. The samples move every frame.
void BM_OutputScopeTraces(benchmark::State& state)
{
  Editor editor(static_cast<float>(state.range(0)));
  editor.drawFrame();
  const float s = editor.scale, g = 80 * s;
  constexpr int kPoints = 256;
  const float cellWidth = 38.25f * s, cellHeight = 11.25f * s, gap = g / 16;
  int frame = 0;
  for (auto _ : state)
  {
    ++frame;
    mnvgBindFramebuffer(editor.frame);
    nvgBeginFrame(editor.ctx, kWidth * s, kHeight * s, 1);
    nvgStrokeWidth(editor.ctx, g / 96);
    nvgStrokeColor(editor.ctx, nvgRGBAf(0.2f, 0.2f, 0.2f, 0.8f));
    nvgLineJoin(editor.ctx, NVG_BEVEL);
    for (int trace = 0; trace < 4; ++trace)
    {
      const float left = 301.25f * s + static_cast<float>(trace % 2) * (cellWidth + gap);
      const float middle = 402.5f * s + static_cast<float>(trace / 2) * (cellHeight + gap) + 0.5f * cellHeight;
      const float step = 0.07f * static_cast<float>(trace + 1);
      nvgBeginPath(editor.ctx);
      for (int j = 0; j < kPoints; ++j)
      {
        const float sample = 0.8f * std::sin(step * static_cast<float>(j + 3 * frame));
        const float y = middle - std::round(sample * 0.45f * cellHeight * 64) / 64;
        const float x = left + static_cast<float>(j) * cellWidth / (kPoints - 1);
        if (j == 0)
          nvgMoveTo(editor.ctx, x, y);
        else
          nvgLineTo(editor.ctx, x, y);
      }
      nvgStroke(editor.ctx);
    }
    nvgEndFrame(editor.ctx);
  }
  reportFrameShare(state);
}
BENCHMARK(BM_OutputScopeTraces)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The background picture under a redrawn group: the whole-pixel rectangle
// filled under its own scissor.
void fillGroupBackground(NVGcontext* ctx, int picture, float x, float y, float cw, float ch, float w, float h, float g)
{
  nvgIntersectScissor(ctx, x, y, cw, ch);
  nvgBeginPath(ctx);
  nvgRect(ctx, x, y, cw, ch);
  nvgFillPaint(ctx, nvgImagePattern(ctx, -g, -g, w + g, h + g, 0, picture, 1));
  nvgFill(ctx);
}

// The background under one redrawn group as the editor draws it: the
// editor's picture scaled over the whole view (800 x 560 at scale 1, a grid
// unit of 80 pixels beyond each side), filling a dial's group (the same
// whole-pixel rectangle each frame) under its scissor.
void BM_GroupBackground(benchmark::State& state)
{
  const float s = static_cast<float>(state.range(0));
  const float w = 800 * s, h = 560 * s, g = 80 * s;
  NVGcontext* ctx = nvgCreateCairo(static_cast<int>(w), static_cast<int>(h), NVG_ANTIALIAS);
  const int picture = nvgCreateImageMem(ctx, 0, const_cast<unsigned char*>(resources::background_gif),
                                        static_cast<int>(resources::background_gif_size));
  const float x = std::floor(3.3f * g), y = std::floor(2.1f * g), cw = std::ceil(1.2f * g), ch = std::ceil(1.6f * g);
  for (auto _ : state)
  {
    nvgBeginFrame(ctx, w, h, 1);
    fillGroupBackground(ctx, picture, x, y, cw, ch, w, h, g);
    nvgEndFrame(ctx);
  }
  nvgDelete(ctx);
  reportFrameShare(state);
}
BENCHMARK(BM_GroupBackground)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Labels a redrawn group overlaps, drawn again each frame over the same kept
// background under the group's scissor.
void BM_GroupLabels(benchmark::State& state)
{
  const float s = static_cast<float>(state.range(0));
  const float w = 800 * s, h = 560 * s, g = 80 * s;
  NVGcontext* ctx = nvgCreateCairo(static_cast<int>(w), static_cast<int>(h), NVG_ANTIALIAS);
  const int picture = nvgCreateImageMem(ctx, 0, const_cast<unsigned char*>(resources::background_gif),
                                        static_cast<int>(resources::background_gif_size));
  const int font = nvgCreateFontMem(ctx, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_otf),
                                    static_cast<int>(resources::D_DIN_otf_size), 0);
  const float x = std::floor(3.3f * g), y = std::floor(2.1f * g), cw = std::ceil(1.2f * g), ch = std::ceil(1.6f * g);
  const char* const labels[] = {"Cutoff", "Resonance 12.5", "Env amount", "Key track"};
  for (auto _ : state)
  {
    nvgBeginFrame(ctx, w, h, 1);
    fillGroupBackground(ctx, picture, x, y, cw, ch, w, h, g);
    nvgFontFaceId(ctx, font);
    nvgFontSize(ctx, std::trunc(0.25f * g));
    nvgTextAlign(ctx, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgFillColor(ctx, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    for (int i = 0; i < 4; ++i)
      nvgText(ctx, std::round(x + 0.6f * g), std::round(y + (0.2f + 0.4f * static_cast<float>(i)) * g), labels[i],
              nullptr);
    nvgEndFrame(ctx);
  }
  nvgDelete(ctx);
  reportFrameShare(state);
}
BENCHMARK(BM_GroupLabels)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}  // namespace
