// The patch bay's costs on the editor's main thread: reading and writing the
// whole matrix, routing and drawing the cords of a busy patch, and finding
// the cord under a click. The editor has 16 source jacks and 48
// destinations; 64 cords is a dense patch. Drawing is cairo's, at a grid of
// 80 pixels (the strip 800 × 120 pixels).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BLPatcher.h"
#include "KTProcessorUtils.h"

namespace
{
constexpr float kGrid = 80.0f;
const bl::Rect kStrip(0.0f, 2.0f, 10.0f, 1.5f);

// A Patcher with its jacks: sources and destinations alternate above and
// below the strip.
struct PatchBay
{
  PatchBay(int sources, int destinations)
  {
    patcher.setBounds(kStrip);
    for (int k = 0; k < sources; ++k)
    {
      const float x = 0.1f + 4.5f * float(k) / float(sources);
      patcher.addInput(unsigned(k + 1), jack(x, k % 2 ? 3.5f : 1.7f, {0.2f + 0.05f * float(k % 16), 0.5f, 0.7f, 1}));
    }
    for (int o = 0; o < destinations; ++o)
      patcher.addOutput(unsigned(o + 1), jack(4.8f + 5.0f * float(o) / float(destinations), o % 2 ? 1.7f : 3.5f, {}));
  }

  bl::Widget* jack(float x, float y, const std::vector<float>& colour)
  {
    bl::WidgetProperties properties{{"bounds", bl::Rect(x, y, 0.08f, 0.3f).toValue()}};
    if (!colour.empty()) properties.push_back({"color", bl::Value(colour)});
    return jacks.emplace_back(std::make_unique<bl::Widget>(properties)).get();
  }

  void receive(const bl::PatcherMatrixRows& rows)
  {
    const bl::PatcherMatrixBytes bytes = bl::encodePatcherMatrix(rows);
    patcher.handleMessage(bl::Message(bl::Path("set_param/patcher_matrix"), bl::Value(bytes.data(), bytes.size()),
                                      bl::kMsgFromController),
                          nullptr);
  }

  bl::Patcher patcher;
  std::vector<std::unique_ptr<bl::Widget>> jacks;
};

// 64 cords: each of the 16 sources to four destinations.
bl::PatcherMatrixRows densePatch()
{
  bl::PatcherMatrixRows rows{};
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 4; ++j) rows[std::size_t(k)] |= std::uint64_t{1} << ((k * 3 + j * 11) % 48);
  return rows;
}

// A matrix of all 4096 bits received (every cord made and routed) and
// encoded again, as a preset load or an undo of a full patch does.
void decodeAndEncodeFullMatrix(benchmark::State& state)
{
  PatchBay bay(64, 64);
  bl::PatcherMatrixRows full;
  full.fill(~std::uint64_t{0});
  for (auto _ : state)
  {
    bay.receive(full);
    benchmark::DoNotOptimize(bay.patcher.getConnectionMatrix());
  }
}
BENCHMARK(decodeAndEncodeFullMatrix)->Unit(benchmark::kMicrosecond);

// The blob conversion alone, both ways.
void matrixBlobBothWays(benchmark::State& state)
{
  bl::PatcherMatrixRows full;
  full.fill(0x5555aaaa5555aaaaull);
  for (auto _ : state)
  {
    const bl::PatcherMatrixBytes bytes = bl::encodePatcherMatrix(full);
    benchmark::DoNotOptimize(bl::decodePatcherMatrix(bl::Value(bytes.data(), bytes.size())));
  }
}
BENCHMARK(matrixBlobBothWays)->Unit(benchmark::kMicrosecond);

// A patch of 64 cords received (each cord made and routed) and the strip
// drawn in full. Argument: how many cords are selected (shadows and
// handles).
void routeAndDraw64Cords(benchmark::State& state)
{
  PatchBay bay(16, 48);
  const int width = int(kStrip.width() * kGrid), height = int(kStrip.height() * kGrid);
  NVGcontext* vg = nvgCreateCairo(width, height, NVG_ANTIALIAS);
  bl::DrawingProperties theme;
  theme.properties[bl::Path("panel_bg")] = bl::Value({0.9f, 0.9f, 0.88f, 1.0f});
  theme.properties[bl::Path("shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 0.5f});
  bl::DrawContext dc;
  dc.vg = vg;
  dc.drawingProperties = &theme;
  dc.coords.gridSizeInPixels = kGrid;
  dc.coords.origin = bl::Vec2(0.0f, -kStrip.y() * kGrid);

  for (auto _ : state)
  {
    bay.receive(densePatch());
    int n = int(state.range(0));
    for (const bl::Patcher::PatchCord& c : bay.patcher.getCords())
      if (n-- > 0) bay.patcher.selectCord(&c, true);
    nvgBeginFrame(vg, float(width), float(height), 1);
    bay.patcher.draw(dc);
    nvgEndFrame(vg);
  }
  nvgDelete(vg);
}
BENCHMARK(routeAndDraw64Cords)->Arg(0)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

// Routing alone: 64 cords received, each made and routed.
void route64Cords(benchmark::State& state)
{
  PatchBay bay(16, 48);
  for (auto _ : state) bay.receive(densePatch());
}
BENCHMARK(route64Cords)->Unit(benchmark::kMicrosecond);

// A click on the cord at the back of 64: every cord's hit test, moving it to
// the front and selecting it, and the release.
void hitTestAClickAmong64Cords(benchmark::State& state)
{
  PatchBay bay(16, 48);
  bay.receive(densePatch());
  bl::GUIEvent down, up;
  down.type = bl::kDownEventType;
  up.type = bl::kUpEventType;
  for (auto _ : state)
  {
    const bl::Patcher::PatchCord& back = bay.patcher.getCords().back();
    // Halfway along its track.
    down.position = up.position = (back.points[1] + back.points[2]) * 0.5f + kStrip.topLeft();
    benchmark::DoNotOptimize(bay.patcher.processGUIEvent({}, down, {}));
    benchmark::DoNotOptimize(bay.patcher.processGUIEvent({}, up, {}));
  }
}
BENCHMARK(hitTestAClickAmong64Cords)->Unit(benchmark::kMicrosecond);
}  // namespace
