/*
 * Prepares the one-voice LFO between blocks: the sample rate sets the noise cutoff's floor, clear
 * the starting state.
 */
#include "OrvatLFO.h"

namespace orvat
{
namespace
{
constexpr std::uint32_t kSecondSeed = 0x9E3779B9u;

// One-pole output smoothing, 1 - e^-pi and e^-pi.
constexpr float kOutputInputGain = 0.956786096f;
constexpr float kOutputFeedbackGain = 0.0432139151f;
}  // namespace

template <typename T>
void OrvatLFOT<T>::setSampleRate(float rate)
{
  minNoiseCutoff = 20.0f / bl::limitSampleRate(rate);
}

template <typename T>
void OrvatLFOT<T>::clear()
{
  phase = 0;
  noiseState1 = 0;
  // Differs from the first seed; equal seeds would give both outputs the same noise.
  noiseState2 = kSecondSeed;
  noiseSmoother1.clear();
  noiseSmoother2.clear();
  for (OutputSmoother* s : {&outputSmoother1, &outputSmoother2})
  {
    // Both gains are 0 until clear runs, which holds the outputs at 0.
    s->inputGain = kOutputInputGain;
    s->feedbackGain = kOutputFeedbackGain;
  }
}

template class OrvatLFOT<float>;
}  // namespace orvat
