/*
 * Times a parameter tree in four ways: a lookup by hash, a walk over its values, writing it to
 * bytes and reading it back. The benchmarks get the same tree from makeParameterTree before their
 * loops start, so building it stays out of the figures.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "BLSerialization.h"
#include "BLTree.h"

namespace
{
// About the size of the synth's parameter trees: 40 modules of 8 values.
bl::Tree<bl::Value> makeParameterTree()
{
  bl::Tree<bl::Value> tree;
  for (int m = 0; m < 40; ++m)
    for (int p = 0; p < 8; ++p)
      tree[("module" + std::to_string(m) + "/param" + std::to_string(p)).c_str()] = static_cast<float>(m * p);
  return tree;
}
}  // namespace

// What the audio thread does for each parameter it reads.
static void treeLookupByHash(benchmark::State& state)
{
  const bl::Tree<bl::Value> tree = makeParameterTree();
  // Hashed before the loop, so only the lookup and float read are timed; the entry exists and
  // holds 23 * 5 = 115.
  const bl::HashPath path = bl::hashOnlyPath("module23/param5");
  for (auto _ : state) benchmark::DoNotOptimize(tree.getValueFromHash(path).getFloatValue());
}
BENCHMARK(treeLookupByHash);

static void treeIteration(benchmark::State& state)
{
  const bl::Tree<bl::Value> tree = makeParameterTree();
  for (auto _ : state)
  {
    float sum = 0.0f;
    for (const bl::Value& v : tree) sum += v.getFloatValue();
    // Handing over the sum keeps the compiler from dropping the walk as unused work.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(treeIteration);

// Saving and restoring plug-in state.
static void binaryTreeWrite(benchmark::State& state)
{
  const bl::Tree<bl::Value> tree = makeParameterTree();
  for (auto _ : state) benchmark::DoNotOptimize(bl::valueTreeToBinary(tree));
}
BENCHMARK(binaryTreeWrite);

static void binaryTreeRead(benchmark::State& state)
{
  const std::vector<std::uint8_t> bytes = bl::valueTreeToBinary(makeParameterTree());
  for (auto _ : state) benchmark::DoNotOptimize(bl::binaryToValueTree(bytes));
}
BENCHMARK(binaryTreeRead);
