#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KTFiles.h"

namespace
{
namespace fs = std::filesystem;

// A preset folder as a large collection might look: 20 categories of 10
// subfolders, 25 presets in each (5,000 files in 200 folders), with a few
// files of other kinds beside them. Made once, removed at exit.
class PresetFolder
{
 public:
  PresetFolder()
  {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("orvat-bench-presets-" + std::to_string(random()));
    const char* words[] = {"warm", "Bright", "dark", "Glassy", "soft", "Metallic", "wide", "Pluck"};
    for (int category = 0; category < 20; ++category)
      for (int sub = 0; sub < 10; ++sub)
      {
        const fs::path folder = root_ / ("Category " + std::to_string(category)) / ("Set " + std::to_string(sub));
        fs::create_directories(folder);
        for (int n = 0; n < 25; ++n)
          std::ofstream(folder / (std::string(words[(n + sub) % 8]) + " " + std::to_string(n) + ".blpreset")) << "x";
        std::ofstream(folder / "notes.txt") << "x";
      }
  }
  ~PresetFolder()
  {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  bl::TextPath root() const { return bl::fsToBLPath(root_); }

 private:
  fs::path root_;
};
}  // namespace

// A rescan of the preset collection, as the browser asks for one each time
// it opens; the file system's caches are warm after the first iteration.
static void fileTreeScanOf5000Presets(benchmark::State& state)
{
  static const PresetFolder folder;
  bl::FileTree tree(folder.root(), "blpreset");
  for (auto _ : state)
  {
    tree.scan();
    benchmark::DoNotOptimize(tree.getLeafCount());
  }
  if (tree.getLeafCount() != 5000) state.SkipWithError("the scan did not find every preset");
}
BENCHMARK(fileTreeScanOf5000Presets)->Unit(benchmark::kMillisecond);
