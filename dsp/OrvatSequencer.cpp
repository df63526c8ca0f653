#include "OrvatSequencer.h"

namespace orvat
{
namespace
{
// 1 / (1 - e^-6), so that the slide reaches exactly 1. Initialised before
// main, so the audio thread reads a plain constant.
const float kTieSlideNorm = 1.0f / (1.0f - std::exp(-6.0f));
}  // namespace

float tieSlide(float x)
{
  // std::min(x, 1).
  return kTieSlideNorm * (1.0f - std::exp(-6.0f * (1.0f < x ? 1.0f : x)));
}

template class StepLoop<float>;
template class StepSequence<float>;
template class StepSequencer<float>;
template class OrvatSequencerT<float>;
}  // namespace orvat
