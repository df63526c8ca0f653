// Frames of an editor face built of the simple controls at 1000 x 700
// pixels, as the module panels use them: 150 text labels (titles in the
// expanded face, control labels in the oblique one, a few wrapped and a few
// fitted), 30 separators, 10 lines with arrowheads, 16 toggle buttons, 8 text
// buttons and 8 SVG buttons. Two figures, each a whole frame (frame step,
// drawing, presenting) and its share of one 60 Hz frame (16.7 ms): all of
// them redrawn (the first frame, a theme change, a resize), and the frame
// after one toggle is clicked (only its region redrawn).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BLLine.h"
#include "BLSVGButton.h"
#include "BLSeparator.h"
#include "BLTextButton.h"
#include "BLTextLabel.h"
#include "BLToggleButton.h"
#include "KTAppView.h"
#include "OrvatBenchEditor.h"
#include "OrvatFrameShare.h"

namespace
{
using bl::Path;
using bl::Value;

Value box(float x, float y, float w, float h)
{
  return Value({x, y, w, h});
}

struct SimpleEditor
{
  SimpleEditor()
  {
    auto& theme = editor.view->getDrawingProperties().properties;
    theme[Path("track")] = Value({0.8f, 0.8f, 0.8f, 1.0f});
    theme[Path("inset_shadow")] = Value({0.0f, 0.0f, 0.0f, 0.6f});
    theme[Path("section_color")] = Value({0.6f, 0.2f, 0.1f, 1.0f});
    bl::DrawingResources& resources = editor.view->getDrawingResources();
    const int face = resources.fonts[Path("d_din")]->handle;
    for (const char* name : {"brenlowsans", "brenlowsansoblique", "brenlowsansexp"})
      resources.fonts[Path(name)] = std::make_unique<bl::FontResource>(bl::FontResource{face});

    const bl::Collection& w = editor.view->getWidgets();
    int n = 0;
    auto name = [&n] { return Path(("w" + std::to_string(n++)).c_str()); };
    for (int i = 0; i < 150; ++i)
    {
      const float x = 0.05f + static_cast<float>(i % 10);
      const float y = 0.02f + 0.28f * static_cast<float>(i / 10);
      bl::WidgetProperties p{
          {"bounds", box(x, y, 0.9f, 0.25f)}, {"visible", 1}, {"h_align", "center"}, {"v_align", "middle"}};
      if (i % 15 == 0)
        p.insert(p.end(), {{"text", "OSCILLATOR"}, {"font", "brenlowsansexp"}, {"text_color", "section_color"}});
      else
        p.insert(p.end(), {{"text", "resonance"}, {"font", "brenlowsansoblique"}, {"text_size", 0.2f}});
      if (i % 25 == 1) p.push_back({"multi_line", 1});
      if (i % 25 == 2) p.push_back({"scale_to_fit", 1});
      w.add_unique<bl::TextLabel>(name(), p);
    }
    for (int i = 0; i < 30; ++i)
      w.add_unique<bl::Separator>(
          name(),
          {{"bounds", box(0.05f + static_cast<float>(i % 10), 4.3f + 0.1f * static_cast<float>(i / 10), 0.9f, 0.05f)},
           {"visible", 1}});
    for (int i = 0; i < 10; ++i)
    {
      const float x = static_cast<float>(i);
      w.add_unique<bl::Line>(
          name(), {{"visible", 1}, {"arrowhead_end", 1}, {"arrowhead_size", 0.1f}},
          std::vector<bl::Vec2>{{x + 0.1f, 6.2f}, {x + 0.5f, 6.2f}, {x + 0.5f, 6.8f}, {x + 0.9f, 6.8f}});
    }
    for (int i = 0; i < 16; ++i)
    {
      const std::string param = "t" + std::to_string(i);
      bl::PropertyTree description;
      description.properties[Path("name")] = Value(param.c_str());
      bl::setParameterInfo(store, bl::runtimePath(param.c_str()), description);
      toggles.push_back(w.add_unique<bl::ToggleButton>(
          name(), {{"param", param.c_str()},
                   {"bounds", box(0.25f + 0.6f * static_cast<float>(i), 4.65f, 0.5f, 0.5f)},
                   {"visible", 1},
                   {"trigger_popup", 1},
                   {"locked", i % 8 == 0 ? 1 : 0},
                   {"color", Value({0.9f, 0.4f, 0.1f, 1.0f})},
                   {"indicator", Value({1.0f, 0.8f, 0.3f, 1.0f})}}));
    }
    for (int i = 0; i < 8; ++i)
    {
      w.add_unique<bl::TextButton>(name(), {{"bounds", box(0.1f + 1.2f * static_cast<float>(i), 5.8f, 1, 0.3f)},
                                            {"visible", 1},
                                            {"text", "save"},
                                            {"text_size", 0.255f}});
      w.add_unique<bl::SVGButton>(name(), {{"bounds", box(0.1f + 1.2f * static_cast<float>(i), 5.3f, 0.4f, 0.4f)},
                                           {"visible", 1},
                                           {"glyph", i % 2 ? "close" : "back"}});
    }
    editor.view->connectWidgetsToParameters(store);
    for (int warm = 0; warm < 4; ++warm) editor.frame();
  }

  orvatbench::Editor editor;
  bl::ParameterStore store;
  std::vector<bl::ToggleButton*> toggles;
};

void BM_SimpleControlsFullRedraw(benchmark::State& state)
{
  SimpleEditor e;
  for (auto _ : state)
  {
    e.editor.view->getRootView().setDirty(true);
    e.editor.frame();
  }
  reportFrameShare(state);
}
BENCHMARK(BM_SimpleControlsFullRedraw)->Unit(benchmark::kMicrosecond);

// A click on a toggle: its press and release arrive in one frame, which
// sends the toggled value and redraws the toggle's region.
void BM_SimpleControlsToggleClickFrame(benchmark::State& state)
{
  SimpleEditor e;
  // The second toggle, which is not locked, at its centre.
  const bl::Vec2 centre(1.1f * 100.0f, 4.9f * 100.0f);
  for (auto _ : state)
  {
    e.editor.host->mouseDown(centre);
    e.editor.host->mouseUp(centre);
    e.editor.frame();
    e.editor.now += std::chrono::milliseconds(600);  // no double clicks
  }
  reportFrameShare(state);
}
BENCHMARK(BM_SimpleControlsToggleClickFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
