#pragma once

// Helpers for the tests of the simple controls: a recording bench and a
// headless editor whose drawing resources hold the editor's face under the
// names the controls ask for ("brenlowsans", "brenlowsansoblique",
// "brenlowsansexp"), an icon, pointer events in grid units, and text
// measured with that face, so that tests that pin a fitted size or a line
// count use the font's real advances.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "KTAppView.h"
#include "KTGUIEvent.h"
#include "KTWidgetTestView.h"
#include "VGRecorder.h"

namespace simpletest
{
// 128 × 60 pixels: a red bar with a hole and a green disc.
inline const char* const kIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='60'>"
    "<path d='M4 10 H64 V50 H4 Z M20 20 V40 H48 V20 Z' fill='#d00' fill-opacity='0.5'/>"
    "<circle cx='96' cy='30' r='24' fill='#0a0'/></svg>";

// The face loaded as "d_din" also under the three names the editor loads.
inline void nameEditorFonts(bl::DrawingResources& resources)
{
  const int face = resources.fonts[bl::Path("d_din")]->handle;
  for (const char* name : {"brenlowsans", "brenlowsansoblique", "brenlowsansexp"})
    resources.fonts[bl::Path(name)] = std::make_unique<bl::FontResource>(bl::FontResource{face});
}

// One widget drawn alone on a recording canvas (kttest::DrawBench) with the
// editor's font names and the icon "icon".
struct Bench : kttest::DrawBench
{
  explicit Bench(float grid = 100.0f, int width = 1000, int height = 700) : DrawBench(grid, width, height)
  {
    nameEditorFonts(resources);
    kttest::addVectorImage(resources, canvas.vg(), "icon", kIcon);
    nvgClearRecordedCalls(canvas.vg());
  }

  std::vector<std::string> calls() const { return canvas.calls(); }
  std::vector<std::vector<double>> argsOf(const std::string& name) const { return canvas.argsOf(name); }
  std::size_t count(const std::string& name) const { return argsOf(name).size(); }

  // The advance of the text at the size (pixels) in the editor's face, with
  // no letter spacing; records nothing.
  float advance(const char* text, float size)
  {
    NVGcontext* vg = canvas.vg();
    nvgSave(vg);
    nvgFontFaceId(vg, resources.fonts[bl::Path("d_din")]->handle);
    nvgFontSize(vg, size);
    nvgTextLetterSpacing(vg, 0.0f);
    const float a = nvgTextBounds(vg, 0, 0, text, nullptr, nullptr);
    nvgRestore(vg);
    nvgClearRecordedCalls(vg);
    return a;
  }

  // The face's line height at the size; records nothing.
  float lineHeight(float size)
  {
    NVGcontext* vg = canvas.vg();
    nvgSave(vg);
    nvgFontFaceId(vg, resources.fonts[bl::Path("d_din")]->handle);
    nvgFontSize(vg, size);
    float ascender = 0, descender = 0, line = 0;
    nvgTextMetrics(vg, &ascender, &descender, &line);
    nvgRestore(vg);
    nvgClearRecordedCalls(vg);
    return line;
  }
};

// The widget test editor with the editor's font names and the icon.
class EditorView : public kttest::WidgetTestView
{
 public:
  void initializeResources(NVGcontext* vg) override
  {
    kttest::WidgetTestView::initializeResources(vg);
    nameEditorFonts(drawingResources_);
    kttest::addVectorImage(drawingResources_, vg, "icon", kIcon);
  }
};

inline std::unique_ptr<kttest::WidgetHarness> makeEditor(bool record = false)
{
  return std::make_unique<kttest::WidgetHarness>([] { return std::make_unique<EditorView>(); }, record);
}

// A pointer event at a position in grid units, as a view hands it on.
inline bl::GUIEvent at(bl::Symbol type, float x, float y, std::uint32_t modifiers = 0)
{
  bl::GUIEvent e = bl::makePointerEvent(type, bl::Vec2(x, y), modifiers);
  return e;
}

// The summaries of what the widget answers to the event, handed straight to
// it (so events outside its bounds reach it too).
inline std::vector<std::string> answer(bl::Widget& widget, const bl::GUIEvent& event, float grid = 100.0f)
{
  bl::GUICoordinates coords;
  coords.gridSizeInPixels = grid;
  return controltest::summaries(
      widget.processGUIEvent(coords, event, bl::DrawContext{nullptr, nullptr, nullptr, coords}));
}

using Lines = std::vector<std::string>;
}  // namespace simpletest
