// The x86-64 baseline build of the voice lanes: two halves of four lanes.
#include "OrvatVoiceLanesBank.h"

namespace orvat
{
std::unique_ptr<VoiceLanes> makeVoiceLanesSSE2()
{
  return std::make_unique<VoiceLanesBank<bl::Lanes>>(VoiceLanes::InstructionSet::sse2);
}
}  // namespace orvat
