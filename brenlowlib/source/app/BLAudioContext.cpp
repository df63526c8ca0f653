#include "BLAudioContext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bl
{
// ---------------------------------------------------------------------------
// ProcessTime

void AudioContext::ProcessTime::setTimeAndRate(double hostPosition, double tempo, bool playing,
                                               std::uint64_t framesBuffered)
{
  if (!std::isfinite(hostPosition) || !std::isfinite(tempo)) return;

  bpm = tempo;
  const std::uint64_t framesSinceLastUpdate = hostFramesSinceUpdate != 0 ? hostFramesSinceUpdate : framesSinceUpdate;
  if (framesSinceLastUpdate == 0 && hostPosition == lastHostPosition && playing == wasPlaying) return;

  // A transport whose position stopped moving counts as stopped; one that
  // has just started playing runs from where it stood.
  const bool running = playing && (hostPosition != lastHostPosition || !wasPlaying);
  if (!running)
  {
    phase = -1.0f;
    phaseIncrement = nominalIncrement = 0.0;
    correctionSamplesLeft = 0;
    position = hostPosition;
  }
  else
  {
    // Without a usable tempo, the rate comes from the movement.
    double quarterNotesPerFrame = 0.0;
    if (tempo > 0.0 && sampleRate > 0.0)
      quarterNotesPerFrame = tempo / (sampleRate * 60.0);
    else if (framesSinceLastUpdate > 0 && wasRunning && hostPosition > lastHostPosition)
      quarterNotesPerFrame =
          std::clamp((hostPosition - lastHostPosition) / static_cast<double>(framesSinceLastUpdate), 0.0, 1.0);

    // The next vector starts this many buffered frames before the block.
    const double nextVectorPosition = hostPosition - static_cast<double>(framesBuffered) * quarterNotesPerFrame;
    // Up to 0 (a pre-roll, or the buffered frames before a start at 0) the
    // position is the phase itself, so that it reaches 0 on the beat.
    const double hostBeatPhase =
        nextVectorPosition > 0.0 ? nextVectorPosition - std::floor(nextVectorPosition) : nextVectorPosition;
    if (!wasPlaying)
    {
      phase = static_cast<float>(hostBeatPhase);
      phaseIncrement = quarterNotesPerFrame;
      correctionSamplesLeft = 0;
    }
    else
    {
      // The host's phase minus ours, taken the short way round the beat.
      double phaseError = hostBeatPhase - static_cast<double>(phase);
      phaseError -= std::round(phaseError);
      if (!wasRunning || std::fabs(phaseError) > 0.05)
      {
        phase = static_cast<float>(hostBeatPhase);
        phaseIncrement = quarterNotesPerFrame;
        correctionSamplesLeft = 0;
      }
      else
      {
        // Small errors are steered out over a few thousand samples instead
        // of jumping, so that the phase stays continuous.
        // At most 2^40 samples, far beyond any real gap between updates.
        const double correctionFrames =
            std::clamp(2.0 * static_cast<double>(framesSinceLastUpdate), 2048.0, 1099511627776.0);
        phaseIncrement = std::clamp(quarterNotesPerFrame + phaseError / correctionFrames, 0.5 * quarterNotesPerFrame,
                                    2.0 * quarterNotesPerFrame);
        correctionSamplesLeft = static_cast<std::int64_t>(correctionFrames);
      }
    }
    nominalIncrement = quarterNotesPerFrame;
    position = nextVectorPosition;
  }

  isRunning = running;
  lastHostPosition = hostPosition;
  wasRunning = running;
  wasPlaying = playing;
  framesSinceUpdate = 0;
  hostFramesSinceUpdate = 0;
}

void AudioContext::ProcessTime::clear()
{
  isRunning = wasPlaying = wasRunning = false;
  quarterNotesPerSample = phaseIncrement = nominalIncrement = 0.0;
  correctionSamplesLeft = 0;
  framesSinceUpdate = hostFramesSinceUpdate = 0;
  // Stopped reads as -1 everywhere, also before the host first gives a
  // transport.
  phase = -1.0f;
  phaseSignal.fill(-1.0f);
}

void AudioContext::ProcessTime::makeTimeSignals()
{
  // A phase that does not move (the transport stopped, phase -1) stands for
  // the whole vector. A zero phase is left to the steps, in which -0 + 0
  // gives +0.
  if (phaseIncrement == 0.0 && (phase < 0.0f || (phase > 0.0f && phase <= 1.0f)))
  {
    phaseSignal.fill(phase);
  }
  else
  {
    for (std::size_t i = 0; i < kFramesPerVector; ++i)
    {
      phaseSignal[i] = phase;
      phase = static_cast<float>(static_cast<double>(phase) + phaseIncrement);
      if (phase > 1.0f) phase -= 1.0f;
    }
  }
  if (correctionSamplesLeft > 0)
  {
    if (correctionSamplesLeft <= static_cast<std::int64_t>(kFramesPerVector)) phaseIncrement = nominalIncrement;
    correctionSamplesLeft -= static_cast<std::int64_t>(kFramesPerVector);
  }
  vectorStartPosition = position;
  quarterNotesPerSample = isRunning && sampleRate > 0.0 ? bpm / (sampleRate * 60.0) : 0.0;
  position += quarterNotesPerSample * static_cast<double>(kFramesPerVector);
  framesSinceUpdate += kFramesPerVector;
}

// ---------------------------------------------------------------------------
// AudioContext

AudioContext::AudioContext(std::size_t inputCount, std::size_t outputCount, std::size_t eventChannels)
{
  resizeBuffers(inputCount, outputCount, kDefaultMaxFrames, eventChannels);
  clear();
}

void AudioContext::resizeBuffers(std::size_t inputCount, std::size_t outputCount, std::uint64_t maxFrames,
                                 std::size_t eventChannels, std::size_t eventCapacity)
{
  maxFrames_ = maxFrames;
  // A ring holds up to 63 frames left from the last block, or the one vector
  // of delay, on top of the largest block.
  const std::size_t ringFrames = static_cast<std::size_t>(maxFrames) + kFramesPerVector;

  inputBuffers_.resize(inputCount);
  outputBuffers_.resize(outputCount);
  // Both sides of these rings are the audio thread's.
  for (DSPBuffer& b : inputBuffers_)
  {
    b.resize(ringFrames);
    b.useOnOneThread();
  }
  for (DSPBuffer& b : outputBuffers_)
  {
    b.resize(ringFrames);
    b.useOnOneThread();
  }
  inputs.setRows(inputCount);
  outputs.setRows(outputCount);

  // Kept converters take the new capacity; new ones are made with it.
  eventsToSignals_.resize(std::min(eventsToSignals_.size(), eventChannels));
  for (auto& converter : eventsToSignals_) converter->setEventCapacity(eventCapacity);
  while (eventsToSignals_.size() < eventChannels)
  {
    auto converter = std::make_unique<EventsToSignals>(eventCapacity);
    converter->setSampleRate(processTime.sampleRate);
    eventsToSignals_.push_back(std::move(converter));
  }

  postedEvents_.clear();
  for (std::size_t c = 0; c < eventChannels; ++c)
    postedEvents_.push_back(std::make_unique<Queue<Event>>(kPostedEventSlots));
}

void AudioContext::clear()
{
  processTime.clear();
  for (auto& converter : eventsToSignals_) converter->clear();
  // Input frames left from before would stand between the new input and
  // its output, so the rings start empty to keep the delay at one vector.
  for (DSPBuffer& b : inputBuffers_) b.clear();
  for (DSPBuffer& b : outputBuffers_)
  {
    b.clear();
    b.writeZeros(kFramesPerVector);
  }
  framesBuffered_ = 0;
}

void AudioContext::setSampleRate(double rate)
{
  processTime.sampleRate = rate;
  for (auto& converter : eventsToSignals_) converter->setSampleRate(rate);
}

void AudioContext::updateTime(double positionInQuarterNotes, double tempo, bool playing)
{
  processTime.setTimeAndRate(positionInQuarterNotes, tempo, playing, framesBuffered_);
}

void AudioContext::addEventToChannel(Event event, std::size_t channel)
{
  if (event.type == Event::kNoteOn && noteFilter && noteFilter(noteFilterContext, event)) return;
  const std::int32_t buffered = static_cast<std::int32_t>(framesBuffered_);
  event.time = event.time > std::numeric_limits<std::int32_t>::max() - buffered
                   ? std::numeric_limits<std::int32_t>::max()
                   : event.time + buffered;
  eventsToSignals_[channel]->addEvent(event);
}

void AudioContext::addInputEvent(const Event& event, std::size_t channel)
{
  if (channel >= eventsToSignals_.size()) return;
  addEventToChannel(event, channel);
}

bool AudioContext::postInputEvent(const Event& event, std::size_t channel)
{
  if (channel >= postedEvents_.size()) return false;
  return postedEvents_[channel]->push(event);
}

EventsToSignals::Voice& AudioContext::getInputVoice(std::size_t n, std::size_t channel)
{
  return eventsToSignals_[channel]->getVoice(static_cast<int>(n) + 1);
}

const DSPVector& AudioContext::getInputController(std::size_t n, std::size_t channel) const
{
  if (channel >= eventsToSignals_.size() || n >= static_cast<std::size_t>(EventsToSignals::kControllers))
    return noController_;
  return eventsToSignals_[channel]->getControllerOutput(static_cast<int>(n));
}

bool AudioContext::beginProcess(const float* const* in, float* const* out, std::size_t frames)
{
  if (outputBuffers_.empty() || out == nullptr) return false;
  if (frames > maxFrames_)
  {
    for (std::size_t i = 0; i < outputBuffers_.size(); ++i)
      if (out[i]) std::fill(out[i], out[i] + frames, 0.0f);
    return false;
  }

  processTime.hostFramesSinceUpdate += frames;

  // Only what was queued when the drain began, and no more than the event
  // list has room for: a producer that keeps pushing cannot hold the audio
  // thread here, and events that do not fit wait in the queue instead of
  // being dropped.
  Event event;
  for (std::size_t c = 0; c < postedEvents_.size(); ++c)
  {
    const EventsToSignals& converter = *eventsToSignals_[c];
    std::size_t count =
        std::min(postedEvents_[c]->elementsAvailable(), converter.getEventCapacity() - converter.getPendingEvents());
    while (count-- > 0 && postedEvents_[c]->pop(event)) addEventToChannel(event, c);
  }

  if (in)
    for (std::size_t i = 0; i < inputBuffers_.size(); ++i)
      if (in[i]) inputBuffers_[i].write(in[i], frames);

  framesBuffered_ += static_cast<std::uint32_t>(frames);
  return true;
}

void AudioContext::beginVector()
{
  for (std::size_t i = 0; i < inputBuffers_.size(); ++i)
  {
    DSPBuffer& ring = inputBuffers_[i];
    if (ring.getReadAvailable() >= kFramesPerVector)
      ring.read(inputs.row(i), kFramesPerVector);
    else
      inputs[i].fill(0.0f);
  }
  processTime.makeTimeSignals();
}

void AudioContext::makeVoiceRows()
{
  for (auto& converter : eventsToSignals_) converter->makeSignalBlock();
}

void AudioContext::endVector()
{
  for (std::size_t i = 0; i < outputBuffers_.size(); ++i) outputBuffers_[i].write(outputs.row(i), kFramesPerVector);
  for (auto& converter : eventsToSignals_) converter->adjustEventsInBuffer(static_cast<int>(kFramesPerVector));
  framesBuffered_ -= static_cast<std::uint32_t>(kFramesPerVector);
}

void AudioContext::endProcess(float* const* out, std::size_t frames)
{
  for (std::size_t i = 0; i < outputBuffers_.size(); ++i)
  {
    DSPBuffer& ring = outputBuffers_[i];
    if (out[i])
    {
      const std::size_t count = ring.read(out[i], frames);
      // Only a ring that failed to allocate comes up short; never leave the
      // host's buffer as it was.
      std::fill(out[i] + count, out[i] + frames, 0.0f);
    }
    else
      ring.discard(frames);
  }
}
}  // namespace bl
