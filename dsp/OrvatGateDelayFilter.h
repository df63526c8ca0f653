#pragma once

#include <cstddef>
#include <type_traits>

#include "BLDSPLanes.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "OrvatDelay.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"

namespace orvat
{
// The filter's input as a voice chains the three modules: the delay's output
// times wet plus dry times the gate's output.
template <typename T>
BL_LANE_INLINE T chainFilterInput(T delayed, float wet, float dry, T gated)
{
  return delayed * wet + dry * gated;
}

// The gate, the delay and the filter as a voice chains them: the delay's
// audio is the gate's output, the filter's audio chainFilterInput of the
// delay's and the gate's outputs with wet and dry, rows every voice shares.
// The audio rows of the delay's and the filter's inputs are not read. Parts
// says how each module, its inputs and its output row are given (below).
template <typename Parts>
struct ChainOf
{
  typename Parts::template Module<OrvatGateT> gate;
  typename Parts::template In<OrvatGateT> gateIn;
  typename Parts::template Out<OrvatGateT> gateOut;
  typename Parts::template Module<OrvatDelayT> delay;
  typename Parts::template In<OrvatDelayT> delayIn;
  typename Parts::template Out<OrvatDelayT> delayOut;
  typename Parts::template Module<OrvatFilterT> filter;
  typename Parts::template In<OrvatFilterT> filterIn;
  typename Parts::template Out<OrvatFilterT> filterOut;
  const float* wet;
  const float* dry;
};

// The modules themselves: of one voice (T float) or in lanes (bl::Lanes).
template <typename T>
struct OwnModules
{
  template <template <typename> class M>
  using Module = M<T>&;
  template <template <typename> class M>
  using In = const typename M<T>::Inputs&;
  template <template <typename> class M>
  using Out = T*;
};

template <typename T>
using GateDelayFilterT = ChainOf<OwnModules<T>>;
using GateDelayFilter = GateDelayFilterT<float>;

// The three modules sample by sample, with the bits of the three calls one
// after the other: each sample takes the gate's, the delay's and the
// filter's steps in the order of the calls, and every row formed between
// them is formed per sample; the rest tests that come before a module's
// loop in its own call are made before this loop (the gate's) or after it
// (the filter's, whose input is made here). Where the delay reads ahead
// (Pass::readsAhead), its reads of the ring and its loop from them run for
// the whole block before the loop, and its writes into the ring after it:
// no sample of the block reads what another writes, and the gate's and the
// filter's steps read neither. The recursions of the three overlap. Each
// module's constant rows come with it. The delay must be ready().
template <typename T>
void runGateDelayFilter(const GateDelayFilterT<T>& chain, bl::ConstantRows gateConstant, bl::ConstantRows delayConstant,
                        bl::ConstantRows filterConstant)
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  using Gate = OrvatGateT<T>;
  using Delay = OrvatDelayT<T>;
  using Filter = OrvatFilterT<T>;
  const typename Gate::Pass gate(chain.gate, chain.gateIn, gateConstant);
  const typename Delay::Pass delay(chain.delay, chain.delayIn, delayConstant);
  const typename Filter::Pass filter(chain.filter, chain.filterIn, filterConstant);
  const bool gateRuns = !gate.allAtRest();
  typename Gate::Pass::Circuit circuit = chain.gate.filter;
  typename Delay::Pass::States delayStates = delay.states(chain.delay);
  typename Filter::Pass::States filterStates = filter.states(chain.filter);
  const float* wet = chain.wet;
  const float* dry = chain.dry;
  // Limited input is finite: it is 0 where its bits but the sign are.
  bl::IntOf<T> sounding = 0;
  const auto finishChain = [&]() BL_LANE_INLINE_LAMBDA {
    if (gateRuns) gate.finish(chain.gate, circuit);
    delay.finish(chain.delay, delayStates);
    const bl::MaskOf<T> atRest = Filter::Pass::atRest(chain.filter, sounding == bl::IntOf<T>(0));
    if (bl::anyOf(atRest))
      for (std::size_t i = 0; i < kN; ++i) chain.filterOut[i] = bl::select(atRest, T(0.0f), chain.filterOut[i]);
    Filter::Pass::finish(chain.filter, filterStates, atRest);
  };
  // delayAt(i, g): the delay's output at sample i for the gate's output g.
  const auto run = [&](auto&& delayAt) BL_LANE_INLINE_LAMBDA {
    for (std::size_t i = 0; i < kN; ++i)
    {
      const T g = gateRuns ? gate.step(i, circuit) : T(0.0f);
      const T d = delayAt(i, g);
      const T u = Filter::Pass::limitInput(chainFilterInput(d, wet[i], dry[i], g));
      sounding = sounding | (bl::floatBits(u) & 0x7FFFFFFF);
      chain.gateOut[i] = g;
      chain.delayOut[i] = d;
      chain.filterOut[i] = filter.step(i, u, filterStates);
    }
  };
  if constexpr (std::is_same_v<T, float>)
    if (delay.readsAhead())
    {
      // One voice: what does not wait for the recursions runs before and
      // after their loop, along time. The filter's input is still
      // chainFilterInput, its product of the delay's output taken first.
      bl::ScratchRow<float> fedBack, written, wetDelayed;
      delay.readAhead(delayStates, chain.delayOut, fedBack.data());
      for (std::size_t i = 0; i < kN; ++i) wetDelayed[i] = chain.delayOut[i] * wet[i];
      for (std::size_t i = 0; i < kN; ++i)
      {
        const float g = gateRuns ? gate.step(i, circuit) : 0.0f;
        const float u = Filter::Pass::limitInput(wetDelayed[i] + dry[i] * g);
        sounding = sounding | (bl::floatBits(u) & 0x7FFFFFFF);
        chain.gateOut[i] = g;
        chain.filterOut[i] = filter.step(i, u, filterStates);
      }
      delay.takeBlock(chain.gateOut, fedBack.data(), delayStates, written.data());
      delay.writeRing(delayStates, written.data());
      finishChain();
      return;
    }
  if (delay.readsAhead())
  {
    bl::ScratchRow<T> delayed, fedBack, written;
    delay.readAhead(delayStates, delayed.data(), fedBack.data());
    run([&](std::size_t i, T g) BL_LANE_INLINE_LAMBDA {
      written[i] = delay.take(i, g, fedBack[i], delayStates);
      return delayed[i];
    });
    delay.writeRing(delayStates, written.data());
  }
  else
  {
    run([&](std::size_t i, T g) BL_LANE_INLINE_LAMBDA { return delay.step(i, g, delayStates); });
  }
  finishChain();
}

extern template void runGateDelayFilter(const GateDelayFilter&, bl::ConstantRows, bl::ConstantRows, bl::ConstantRows);

// One voice's chain in one loop, with the constant rows found by comparing.
// The delay must be ready(). The AVX2 build runs only on processors that
// have it.
void runGateDelayFilter(const GateDelayFilter& chain);
void runGateDelayFilterAVX2(const GateDelayFilter& chain);
}  // namespace orvat
