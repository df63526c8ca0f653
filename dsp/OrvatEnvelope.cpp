/*
 * Stores the limited sample rate, then restarts the envelope; float only.
 */
#include "OrvatEnvelope.h"

namespace orvat
{
template <typename T>
void OrvatEnvelopeT<T>::setSampleRate(float sr)
{
  sampleRate = bl::limitSampleRate(sr);
  clear();
}

template class OrvatEnvelopeT<float>;
}  // namespace orvat
