#include "BLVactrol.h"

#include <cmath>

namespace bl
{
namespace
{
// The step coefficient of a time constant tau (s): the sine of 2π times its
// corner frequency 0.16 / tau, per sample.
float coefficientFor(float sampleInterval, float tau)
{
  return std::sin(kTwoPi * sampleInterval * 0.16f / tau);
}
}  // namespace

template <typename T>
void VactrolT<T>::calcCoeffs()
{
  attackCoeff = coefficientFor(sampleInterval, 0.0001f * timeScale + 0.0001f);
  fastDecayCoeff = coefficientFor(sampleInterval, 0.01f * timeScale + 0.0005f);
  slowDecayCoeff = coefficientFor(sampleInterval, timeScale + 0.05f);
  levelThreshold = 0.5f;
  levelScale = 2.0f;
}

template class VactrolT<float>;
}  // namespace bl
