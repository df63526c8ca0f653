#include "OrvatGateDelayFilter.h"

namespace orvat
{
template void runGateDelayFilter(const GateDelayFilter&, bl::ConstantRows, bl::ConstantRows, bl::ConstantRows);

namespace
{
// Inline, so that the AVX2 build takes it in whole.
[[gnu::always_inline]] inline void runWithRowsFound(const GateDelayFilter& chain)
{
  runGateDelayFilter(chain, bl::ConstantRows::of(chain.gateIn, OrvatGate::kControlRows),
                     bl::ConstantRows::of(chain.delayIn, OrvatDelay::kControlRows),
                     bl::ConstantRows::of(chain.filterIn, OrvatFilter::kControlRows));
}
}  // namespace

void runGateDelayFilter(const GateDelayFilter& chain)
{
  runWithRowsFound(chain);
}

// Everything it calls built into one body for AVX2 (flatten); what stays a
// call runs its baseline build, so that no shared inline function is ever
// built for AVX2. AVX2 brings no FMA: each operation gives the baseline
// bits, with fewer instructions (three operands, no register copies).
[[gnu::target("avx2"), gnu::flatten]] void runGateDelayFilterAVX2(const GateDelayFilter& chain)
{
  runWithRowsFound(chain);
}
}  // namespace orvat
