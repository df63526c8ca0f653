#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BLDSPScale.h"
#include "BLPatcherMatrix.h"
#include "BLPath.h"
#include "KTProcessorUtils.h"
#include "MTSLibrary.h"
#include "OrvatSynth.h"

// Loading a preset on the main thread, as the preset browser, a MIDI program
// or a revert does: decode the file's bytes, reset the unlocked patch
// parameters, apply the preset as one undo step, hand the values to the
// audio thread, read the scale file the preset names and, with the editor
// open, send every value to it. The goal is well under one 16 ms frame.

namespace
{
namespace fs = std::filesystem;

// A HOME of its own with a 19-tone scale in the scales folder; removed at
// exit, and HOME put back.
class BenchHome
{
 public:
  BenchHome()
  {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("orvat-bench-home-" + std::to_string(random()));
    const fs::path scales = root_ / "Music" / "Brenlow Labs" / "Scales";
    fs::create_directories(scales);
    std::ofstream scale(scales / "19-equal.scl");
    scale << "! 19-equal.scl\n!\n19-tone equal temperament\n 19\n!\n";
    for (int i = 1; i <= 19; ++i) scale << " " << 1200.0 * i / 19 << "\n";
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    setenv("HOME", root_.c_str(), 1);
  }
  ~BenchHome()
  {
    if (savedHome_)
      setenv("HOME", savedHome_->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
  std::optional<std::string> savedHome_;
};

void useBenchHome()
{
  static const BenchHome home;
}

// Two typical presets: every patch parameter written, about sixty of them
// away from their defaults (times, levels, amounts, sequencer steps, cords),
// one naming the 19-tone scale. Loading them in turn changes the patch each
// time.
std::vector<std::uint8_t> typicalPreset(orvat::OrvatSynth& synth, float amount, const char* scale)
{
  const auto set = [&](const std::string& path, const bl::Value& value) {
    synth.params.setFromRealValue(bl::runtimePath(path.c_str()), value);
  };
  for (int i = 0; i < 16; ++i)
  {
    set("seq/value" + std::to_string(i), bl::Value(amount * static_cast<float>(i % 5)));
    set("seq/pulse" + std::to_string(i), bl::Value(i % 3 == 0 ? 1.0f : 0.0f));
  }
  for (const char* path : {"osc/timbre", "osc/index", "osc/noise", "gate/q", "delay/input", "delay/feedback",
                           "filter/q", "out/reverb", "lfo/level", "osc/pitch/lfo/amount", "filter/cutoff/lfo/amount"})
    set(path, bl::Value(amount));
  for (const char* path : {"env1/attack", "env1/decay", "env2/release", "seq/glide"})
    set(path, bl::Value(0.05f + amount));
  set("osc/pitch", bl::Value(110.0f + 200.0f * amount));
  set("filter/cutoff", bl::Value(500.0f + 4000.0f * amount));
  for (const orvat::PatcherAmountParam& row : orvat::kPatcherAmountParams)
    if (row.destination % 4 == 0) set(row.path, bl::Value(amount - 0.5f));
  bl::PatcherMatrixRows cords{};
  for (int source = 0; source < orvat::kNumPatcherSources; ++source)
    for (const int destination : {1, 4}) bl::setCord(cords, source, destination);
  set("patcher_matrix", bl::patcherMatrixValue(cords));
  set("scale_file", bl::Value(scale));
  return bl::getPatchAsBinary(synth);
}

void BM_PresetLoad(benchmark::State& state)
{
  useBenchHome();
  const bool editorOpen = state.range(0) != 0;
  const mtsesp::Library noMTS;
  orvat::OrvatSynth synth(noMTS);
  synth.setSampleRate(48000.0);
  const std::vector<std::uint8_t> presets[2] = {typicalPreset(synth, 0.3f, "19-equal.scl"),
                                                typicalPreset(synth, 0.7f, "12-equal.scl")};
  std::size_t sent = 0;
  if (editorOpen) synth.sendToView = [&sent](bl::Message) { ++sent; };

  std::size_t loads = 0;
  for (auto _ : state)
  {
    if (!synth.loadPatchData("Bench/Typical", presets[loads % 2], true)) state.SkipWithError("the preset did not load");
    ++loads;
  }
  benchmark::DoNotOptimize(sent);
  state.counters["preset_bytes"] = static_cast<double>(presets[0].size());
  // The share of one 16 ms editor frame a load takes, in percent (printed
  // as an inverted rate, with a trailing "s").
  state.counters["frame_%"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.016 / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PresetLoad)->ArgName("editor")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The parts of a load on their own: decoding the patch binary, and reading
// and parsing the scale file.
void BM_PresetDecode(benchmark::State& state)
{
  const mtsesp::Library noMTS;
  orvat::OrvatSynth synth(noMTS);
  const std::vector<std::uint8_t> preset = typicalPreset(synth, 0.3f, "19-equal.scl");
  bl::Tree<bl::Value> values;
  for (auto _ : state) benchmark::DoNotOptimize(synth.decodePatch(preset, values));
}
BENCHMARK(BM_PresetDecode)->Unit(benchmark::kMicrosecond);

void BM_ScaleFileLoad(benchmark::State& state)
{
  useBenchHome();
  const mtsesp::Library noMTS;
  orvat::OrvatSynth synth(noMTS);
  synth.params.setFromRealValue(bl::runtimePath("scale_file"), bl::Value("19-equal.scl"));
  for (auto _ : state) synth.updateScaleFromFileParam();
}
BENCHMARK(BM_ScaleFileLoad)->Unit(benchmark::kMicrosecond);
}  // namespace
