// Frames of the framework's two animated widgets through the headless host
// view at 1000 x 700 pixels: the tree view scrolled one wheel line a frame
// through a folder of 5,000 presets, and the undo scrubber gliding through a
// history of 200 gestures. Each figure is a whole frame (events, frame step,
// drawing what changed, presenting it), also given as a share of one 60 Hz
// frame (16.7 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KTTreeView.h"
#include "KTUndoWidget.h"
#include "OrvatBenchEditor.h"
#include "OrvatFrameShare.h"

namespace
{
namespace fs = std::filesystem;
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;

// One folder of 5,000 presets, made once and removed at exit.
class BigFolder
{
 public:
  BigFolder()
  {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("orvat-bench-big-folder-" + std::to_string(random()));
    fs::create_directories(root_ / "All");
    const char* words[] = {"warm", "Bright", "dark", "Glassy", "soft", "Metallic", "wide", "Pluck"};
    for (int n = 0; n < 5000; ++n)
      std::ofstream(root_ / "All" / (std::string(words[n % 8]) + " " + std::to_string(n) + ".blpreset")) << "x";
    tree = std::make_unique<bl::FileTree>(bl::fsToBLPath(root_), "blpreset");
    tree->scan();
  }
  ~BigFolder()
  {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::unique_ptr<bl::FileTree> tree;

 private:
  fs::path root_;
};

void BM_TreeViewWheelFrame(benchmark::State& state)
{
  static const BigFolder folder;
  orvatbench::Editor editor;
  auto* tree = editor.view->getWidgets().add_unique<bl::TreeView>(
      Path("tree"), {{"bounds", Rect(0.5f, 0.5f, 9, 6).toValue()}, {"text_size", 0.2f}, {"visible", 1}});
  tree->receiveFileTree(folder.tree.get());
  tree->setupParams();
  tree->setCurrentDir(bl::TextPath("All"));
  editor.frame();
  if (tree->getItems().size() != 5000) state.SkipWithError("the folder does not hold 5,000 presets");

  const float maxScroll = tree->getScrollLayout().maxScroll;
  float lines = -1;  // downwards
  for (auto _ : state)
  {
    if (tree->getScrollPosition() >= maxScroll) lines = 1;
    if (tree->getScrollPosition() <= 0) lines = -1;
    editor.host->scroll(Vec2(500, 350), Vec2(0, lines));
    editor.frame();
  }
  reportFrameShare(state);
}
BENCHMARK(BM_TreeViewWheelFrame)->Unit(benchmark::kMicrosecond);

void BM_UndoScrubberFrame(benchmark::State& state)
{
  orvatbench::Editor editor;
  auto* undo = editor.view->getWidgets().add_unique<bl::UndoWidget>(
      Path("undo"), {{"bounds", Rect(1, 1, 4, 1).toValue()}, {"stroke_width", 0.025f}, {"visible", 1}});
  std::vector<float> history{200, 0};
  for (int i = 0; i < 200; ++i) history.push_back(i % 17 == 0 ? 1.0f : 0.0f);
  undo->handleMessage(Message(Path("do/history_state"), Value(history), 4), nullptr);
  editor.frame();

  // Whenever the head rests, the processor reports an undo or a redo, so a
  // glide is always under way.
  int position = 200;
  int direction = -1;
  for (auto _ : state)
  {
    if (undo->getPendingOps().empty() && undo->getOpPhase() == 0)
    {
      if (position == 150) direction = 1;
      if (position == 200) direction = -1;
      position += direction;
      const float redo = static_cast<float>(200 - position);
      if (direction < 0)
        undo->handleMessage(Message(Path("do/history_pop"), Value({static_cast<float>(position), redo}), 4), nullptr);
      else
        undo->handleMessage(Message(Path("do/history_redo"), Value({0.0f, static_cast<float>(position), redo}), 4),
                            nullptr);
    }
    editor.frame();
  }
  reportFrameShare(state);
}
BENCHMARK(BM_UndoScrubberFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
