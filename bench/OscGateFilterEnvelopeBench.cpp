#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BLDSPDenormals.h"
#include "BLDSPMath.h"
#include "OrvatBudgetShare.h"
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatOscillator.h"

// One voice's source and shaping modules at 48 kHz, with rows like those of a
// played note (made before timing starts). Each benchmark reports the time per
// 64-frame vector and its share of the vector's budget.
namespace
{
constexpr float kSampleRate = 48000.0f;
// Rows repeat after this many vectors (3.2 s): a few notes' worth.
constexpr std::size_t kVectors = 2400;

// A slow sine between lo and hi over a period of vectors.
float sweep(std::size_t n, float period, float lo, float hi)
{
  const float t = 0.5f + 0.5f * std::sin(bl::kTwoPi * static_cast<float>(n) / period);
  return lo + (hi - lo) * t;
}

// A note held for 200 vectors (0.27 s) and released for 100, velocity 0.8.
float gateAt(std::size_t n)
{
  return (n % 300) < 200 ? 0.8f : 0.0f;
}

// A saw-like tone at about 220 Hz, continuous across vectors.
float toneAt(std::size_t k)
{
  return 0.8f * (static_cast<float>(k % 218) / 109.0f - 1.0f);
}

std::vector<orvat::OrvatOscillator::Inputs> makeOscillatorRows()
{
  using Osc = orvat::OrvatOscillator;
  std::vector<Osc::Inputs> rows(kVectors);
  for (std::size_t n = 0; n < kVectors; ++n)
  {
    const float index = sweep(n, 400.0f, 0.5f, 4.0f);
    for (std::size_t i = 0; i < 64; ++i)
    {
      // 220 Hz with a little vibrato, timbre and square.
      const float vibrato = 1.0f + 0.003f * std::sin(0.01f * static_cast<float>(n * 64 + i));
      rows[n].row(Osc::kNoiseRow)[i] = 0.1f;
      rows[n].row(Osc::kRatioRow)[i] = 1.5f;
      rows[n].row(Osc::kOffsetRow)[i] = 0.0f;
      rows[n].row(Osc::kIndexRow)[i] = index;
      rows[n].row(Osc::kTimbreRow)[i] = 0.4f;
      rows[n].row(Osc::kCarrierRow)[i] = 220.0f / kSampleRate * vibrato;
      rows[n].row(Osc::kLinearFMRow)[i] = 0.0f;
      rows[n].row(Osc::kWaveshapeRow)[i] = -0.3f;
    }
  }
  return rows;
}

std::vector<orvat::OrvatEnvelope::Inputs> makeEnvelopeRows()
{
  using Env = orvat::OrvatEnvelope;
  std::vector<Env::Inputs> rows(kVectors);
  for (std::size_t n = 0; n < kVectors; ++n)
    for (std::size_t i = 0; i < 64; ++i)
    {
      rows[n].row(Env::kGateRow)[i] = gateAt(n);
      rows[n].row(Env::kDelayRow)[i] = 0.0f;
      rows[n].row(Env::kAttackRow)[i] = 0.01f;
      rows[n].row(Env::kDecayRow)[i] = 0.3f;
      rows[n].row(Env::kSustainRow)[i] = 0.5f;
      rows[n].row(Env::kReleaseRow)[i] = 0.5f;
      rows[n].row(Env::kRepeatRow)[i] = 0.0f;
      rows[n].row(Env::kVelocityRow)[i] = gateAt(n);
    }
  return rows;
}

std::vector<orvat::OrvatGate::Inputs> makeGateRows()
{
  using Gate = orvat::OrvatGate;
  std::vector<Gate::Inputs> rows(kVectors);
  for (std::size_t n = 0; n < kVectors; ++n)
    for (std::size_t i = 0; i < 64; ++i)
    {
      rows[n].row(Gate::kAudioRow)[i] = toneAt(n * 64 + i);
      rows[n].row(Gate::kControl1Row)[i] = 0.0f;
      rows[n].row(Gate::kControl2Row)[i] = gateAt(n) > 0.0f ? 1.0f : 0.0f;
      rows[n].row(Gate::kResonanceRow)[i] = 0.5f;
    }
  return rows;
}

std::vector<orvat::OrvatFilter::Inputs> makeFilterRows()
{
  using Filter = orvat::OrvatFilter;
  std::vector<Filter::Inputs> rows(kVectors);
  for (std::size_t n = 0; n < kVectors; ++n)
    for (std::size_t i = 0; i < 64; ++i)
    {
      rows[n].row(Filter::kAudioRow)[i] = toneAt(n * 64 + i);
      rows[n].row(Filter::kCutoffRow)[i] = sweep(n, 500.0f, 200.0f, 8000.0f) / kSampleRate;
      rows[n].row(Filter::kResonanceRow)[i] = 0.5f;
      rows[n].row(Filter::kMixRow)[i] = -1.0f;
    }
  return rows;
}

void oscillator(benchmark::State& state)
{
  const auto rows = makeOscillatorRows();
  bl::DenormalGuard guard;
  orvat::OrvatOscillator osc;
  osc.setSampleRate(kSampleRate);
  osc.clear();
  std::size_t n = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(osc(rows[n]));
    n = (n + 1) % kVectors;
  }
  reportBudgetShare(state);
}

void gate(benchmark::State& state)
{
  const auto rows = makeGateRows();
  bl::DenormalGuard guard;
  orvat::OrvatGate gate;
  gate.setFilterMode(static_cast<orvat::GateFilterMode>(state.range(0)));
  gate.setSampleRate(kSampleRate);
  std::size_t n = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(gate(rows[n]));
    n = (n + 1) % kVectors;
  }
  reportBudgetShare(state);
}

void filter(benchmark::State& state)
{
  const auto rows = makeFilterRows();
  bl::DenormalGuard guard;
  orvat::OrvatFilter filter;
  std::size_t n = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(filter(rows[n]));
    n = (n + 1) % kVectors;
  }
  reportBudgetShare(state);
}

void envelope(benchmark::State& state)
{
  const auto rows = makeEnvelopeRows();
  bl::DenormalGuard guard;
  orvat::OrvatEnvelope env;
  env.setSampleRate(kSampleRate);
  std::size_t n = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(env(rows[n]));
    n = (n + 1) % kVectors;
  }
  reportBudgetShare(state);
}

// The six modules of one voice in the order the voice runs them: two
// envelopes (the first opening the gate, the second moving the cutoff), the
// oscillator with its two vactrols, the gate with its vactrol, and the filter.
void voiceChain(benchmark::State& state)
{
  const auto oscRows = makeOscillatorRows();
  const auto envRows = makeEnvelopeRows();
  const auto filterRows = makeFilterRows();
  bl::DenormalGuard guard;
  orvat::OrvatEnvelope env1, env2;
  orvat::OrvatOscillator osc;
  orvat::OrvatGate gate;
  orvat::OrvatFilter filter;
  env1.setSampleRate(kSampleRate);
  env2.setSampleRate(kSampleRate);
  osc.setSampleRate(kSampleRate);
  osc.clear();
  gate.setFilterMode(orvat::GateFilterMode::lopass);
  gate.setSampleRate(kSampleRate);
  std::size_t n = 0;
  for (auto _ : state)
  {
    const bl::DSPVector e1 = env1(envRows[n]);
    const bl::DSPVector e2 = env2(envRows[n]);
    const orvat::OrvatOscillator::Outputs o = osc(oscRows[n]);
    orvat::OrvatGate::Inputs gateIn;
    orvat::OrvatFilter::Inputs filterIn = filterRows[n];
    for (std::size_t i = 0; i < 64; ++i)
    {
      gateIn.row(orvat::OrvatGate::kAudioRow)[i] = 0.5f * o.row(orvat::OrvatOscillator::kAudioOut)[i];
      gateIn.row(orvat::OrvatGate::kControl1Row)[i] = 2.0f * e1[i];
      gateIn.row(orvat::OrvatGate::kResonanceRow)[i] = 0.5f;
      filterIn.row(orvat::OrvatFilter::kCutoffRow)[i] *= 1.0f + e2[i];
    }
    const bl::DSPVector g = gate(gateIn);
    for (std::size_t i = 0; i < 64; ++i) filterIn.row(orvat::OrvatFilter::kAudioRow)[i] = g[i];
    benchmark::DoNotOptimize(filter(filterIn));
    n = (n + 1) % kVectors;
  }
  reportBudgetShare(state);
}

}  // namespace

BENCHMARK(oscillator)->Unit(benchmark::kMicrosecond);
BENCHMARK(gate)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMicrosecond);
BENCHMARK(filter)->Unit(benchmark::kMicrosecond);
BENCHMARK(envelope)->Unit(benchmark::kMicrosecond);
BENCHMARK(voiceChain)->Unit(benchmark::kMicrosecond);
