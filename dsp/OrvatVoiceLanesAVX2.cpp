// The AVX2 build of the voice lanes (compiled with -mavx2, without FMA): one
// register of eight lanes. Run only on processors that have AVX2.
#include "OrvatVoiceLanesBank.h"

namespace orvat
{
std::unique_ptr<VoiceLanes> makeVoiceLanesAVX2()
{
  return std::make_unique<VoiceLanesBank<bl::Lanes>>(VoiceLanes::InstructionSet::avx2);
}
}  // namespace orvat
