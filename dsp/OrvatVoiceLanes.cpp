/*
 * Chooses between the two lane builds by what the processor supports, and runs one voice's gate,
 * delay and filter on their own modules.
 */
#include "OrvatVoiceLanes.h"

namespace orvat
{
bool VoiceLanes::processorHasAVX2()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

std::unique_ptr<VoiceLanes> VoiceLanes::make(InstructionSet set)
{
  return set == InstructionSet::avx2 ? makeVoiceLanesAVX2() : makeVoiceLanesSSE2();
}

// The parked delay gets the smallest ring there is.
VoiceLanes::ParkedVoice::ParkedVoice()
{
  delay.setSampleRate(bl::kMinSampleRate);
}

VoiceLanes::ParkedVoice::~ParkedVoice() = default;

void VoiceLanes::gateDelayFilterAlone(const GateDelayFilter& chain)
{
  // A lane may hold newer state than these modules, so it is written back before the loop reads
  // and changes them.
  putBack(chain.gate);
  putBack(chain.delay);
  putBack(chain.filter);
  if (instructionSet() == InstructionSet::avx2)
    runGateDelayFilterAVX2(chain);
  else
    runGateDelayFilter(chain);
}

std::unique_ptr<VoiceLanes> VoiceLanes::make()
{
  return make(processorHasAVX2() ? InstructionSet::avx2 : InstructionSet::sse2);
}
}  // namespace orvat
