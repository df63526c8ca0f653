// The popup layer against the synth's real parameter table (861
// descriptions) and a widget tree the size of the editor's: the parameter
// popup opened and closed, and moved across every parameter of the move
// order. A move costs the search for the next parameter and, when it
// lands, binding the popup's eight "*" widgets and the move eligibility of
// four categories; all of it runs on the main thread inside one frame.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BLPopupParamUtils.h"
#include "BLPopupTreePicker.h"
#include "BXPopupUtils.h"
#include "KTAppView.h"
#include "OrvatFrameShare.h"
#include "PopupFakes.h"

namespace
{
using bl::Path;
using bl::Rect;
using bl::Value;

class BenchEditor : public bl::AppView
{
 public:
  void initializeResources(NVGcontext*) override {}
  void clearResources() override {}
  void layoutView(bl::DrawContext) override {}
};

// The editor's widgets in the numbers it has them: its nine popups (the
// parameter popup with its pages), a control for every parameter of the
// move order (the sixteen step values as one row), the patch bay's 45 amount
// dials and 16 source jacks, ten module panels and some 150 labels.
struct EditorTree
{
  EditorTree()
  {
    synth.loadSynthTable();
    const bl::Collection& c = editor.getWidgets();
    popup = c.add_unique_with_collection<bl::PopupParamUtils>(Path("param_popup"), {{"z", -2}, {"visible", 1}});
    for (const char* name : {"preset_tree_popup", "scales_tree_popup"})
      c.add_unique_with_collection<bl::PopupTreePicker>(Path(name), {{"z", -2}, {"visible", 1}});
    for (const char* name :
         {"files_popup", "message_popup", "header_popup", "input_popup", "seq_popup", "output_popup"})
    {
      c.add_unique_with_collection<bl::View>(Path(name), {{"z", -2}, {"visible", 1}});
      for (int i = 0; i < 20; ++i)
        c.add_unique<bl::Widget>(Path(Path(name), bl::runtimePath(("menu/home/item" + std::to_string(i)).c_str())),
                                 {{"visible", 1}});
    }

    float x = 0;
    auto control = [&](const Path& param) {
      const std::string name = "controls/" + std::string(bl::toStdString(param.toText()));
      c.add_unique<bl::Widget>(bl::runtimePath(name.c_str()), {{"param", Value(param.toText())},
                                                               {"bounds", Rect(x, 5, 0.1f, 0.5f).toValue()},
                                                               {"trigger_popup", 1},
                                                               {"float_side", "top"},
                                                               {"indicator", Value({1, 0, 0, 1})},
                                                               {"visible", 1}});
      x += 0.05f;
    };
    for (const Path& p : popuptest::editorMoveOrder())
      if (!popuptest::isStepValue(p)) control(p);
    c.add_unique<popuptest::FakeStepRow>(
        Path("steps"),
        {{"param", "seq/value"}, {"bounds", Rect(1, 1, 4, 1).toValue()}, {"trigger_popup", 1}, {"visible", 1}});
    for (const orvat::PatcherAmountParam& row : orvat::kPatcherAmountParams) control(Path(row.path));
    for (int i = 1; i <= 16; ++i)
      c.add_unique<bl::Widget>(bl::runtimePath(("patch/in" + std::to_string(i)).c_str()),
                               {{"patcher_in", Value(("patcher" + std::to_string(i)).c_str())}, {"visible", 1}});
    for (int i = 0; i < 10; ++i)
    {
      const std::string panel = "panel" + std::to_string(i);
      c.add_unique<bl::Widget>(bl::runtimePath(panel.c_str()), {{"visible", 1}});
      for (int j = 0; j < 15; ++j)
        c.add_unique<bl::Widget>(bl::runtimePath((panel + "_labels/label" + std::to_string(j)).c_str()),
                                 {{"text", "label"}, {"visible", 1}});
    }

    layer.containerSize = bl::Vec2(10, 7);
    layer.appView = &editor;
    layer.moveOrder = popuptest::editorMoveOrder();
  }

  void open(const char* param)
  {
    layer.setPopupWidget(Path("param_popup"));
    layer.bufferPopupProp(bl::Symbol("modal_param"), Value(param));
    layer.bufferPopupProp(bl::Symbol("target_bounds"), Rect(2, 5, 1, 1).toValue());
    layer.bufferPopupProp(bl::Symbol("float_side"), Value("top"));
    layer.handleRequestForPopup(root(), synth, true);
    popup->handleMessage(bl::Message(Path("set_prop/state"), Value("open")), nullptr);
  }

  const bl::View& root() { return editor.getRootView(); }

  popuptest::FakeSynth synth;
  BenchEditor editor;
  bl::PopupsLayer layer;
  bl::PopupParamUtils* popup{nullptr};
};

// One move: its start (the next eligible parameter, where its control is
// and where the popup goes) and its end (the popup bound to the new target
// and told which moves it offers). The popup walks round the whole order.
void BM_PopupMove(benchmark::State& state)
{
  EditorTree e;
  e.open("scale_file");
  for (auto _ : state)
  {
    if (!e.layer.movePopup(e.root(), e.synth, 1, bl::Symbol("any"))) state.SkipWithError("no move");
    benchmark::DoNotOptimize(e.layer.handlePopupMoved(e.root(), e.synth));
  }
  reportFrameShare(state);
}
BENCHMARK(BM_PopupMove)->Unit(benchmark::kMicrosecond);

// Opening on a parameter and closing again: the binding, the eligibility
// and the placement, then the end of the turn.
void BM_PopupOpenAndClose(benchmark::State& state)
{
  EditorTree e;
  for (auto _ : state)
  {
    e.open("osc/pitch");
    e.popup->handleMessage(bl::Message(Path("set_prop/state"), Value("closed")), nullptr);
    e.layer.handlePopupClose(e.root(), e.synth);
  }
  reportFrameShare(state);
}
BENCHMARK(BM_PopupOpenAndClose)->Unit(benchmark::kMicrosecond);

// A description found by name, and a name that has none.
void BM_FindParamDesc(benchmark::State& state)
{
  EditorTree e;
  const bl::TextFragment name(state.range(0) ? "out/gain/lfo/rate" : "out/gain/no/such");
  for (auto _ : state) benchmark::DoNotOptimize(bl::findParamDesc(e.synth, name));
}
BENCHMARK(BM_FindParamDesc)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
}  // namespace
