#include "BLAudioContext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bl
{
// ---------------------------------------------------------------------------
// ProcessTime

double AudioContext::ProcessTime::Segment::positionAt(std::int64_t frame) const
{
  const double n = static_cast<double>(frame - anchor);
  if (rateStep == 0.0) return position + n * rate;
  // Sample i after the anchor moves by the rate of sample i: rate + i step.
  const double bound = rateStep > 0.0 ? kMaxRate : 0.0;
  const double ramped = std::floor((bound - rate) / rateStep) + 1.0;
  if (n <= ramped) return position + n * rate + 0.5 * rateStep * n * (n - 1.0);
  return position + ramped * rate + 0.5 * rateStep * ramped * (ramped - 1.0) + (n - ramped) * bound;
}

double AudioContext::ProcessTime::Segment::rateAt(double frame) const
{
  return std::clamp(rate + rateStep * (frame - static_cast<double>(anchor)), 0.0, kMaxRate);
}

const AudioContext::ProcessTime::Segment& AudioContext::ProcessTime::inForceAt(std::int64_t frame) const
{
  for (std::size_t i = pendingCount; i-- > 0;)
    if (pending[i].from <= frame) return pending[i];
  return current;
}

void AudioContext::ProcessTime::change(const Segment& segment)
{
  // What the host said before about the frames from here on is superseded.
  while (pendingCount > 0 && pending[pendingCount - 1].from >= segment.from) --pendingCount;
  if (pendingCount == 0 && segment.from <= nextVectorFrame)
  {
    current = segment;
    return;
  }
  // More changes inside one vector than there is room for: the latest wins.
  if (pendingCount == kPendingSegments) --pendingCount;
  pending[pendingCount++] = segment;
}

void AudioContext::ProcessTime::update(const HostTransport& host, std::uint64_t offset)
{
  if (!std::isfinite(host.position) || !std::isfinite(host.tempo)) return;

  // Far beyond any host block; keeps the frame count from overflowing.
  constexpr std::uint64_t kLatest = std::uint64_t{1} << 40;
  const auto ahead = static_cast<std::int64_t>(std::min(offset, kLatest));
  const std::int64_t frame = nextVectorFrame + ahead;
  const std::int64_t vectorStart = frame - ahead % static_cast<std::int64_t>(kFramesPerVector);
  const std::int64_t elapsed = frame - lastUpdateFrame;
  const Segment& before = inForceAt(frame);

  // Playing is what the host says: a position told twice (a loop one host
  // block long, a host that repeats a block's start) is a position, not a
  // stop.
  const bool running = host.playing;

  Segment next;
  next.anchor = frame;
  next.running = running;
  if (running)
  {
    if (host.tempo > 0.0 && sampleRate > 0.0)
    {
      next.rate = std::min(host.tempo / (sampleRate * 60.0), kMaxRate);
      next.rateStep = std::isfinite(host.tempoIncrement) ? host.tempoIncrement / (sampleRate * 60.0) : 0.0;
    }
    else if (elapsed > 0 && before.running && host.position > lastHostPosition)
    {
      // Without a usable tempo, the rate comes from the movement.
      next.rate = std::min((host.position - lastHostPosition) / static_cast<double>(elapsed), kMaxRate);
    }
  }
  lastUpdateFrame = frame;
  lastHostPosition = host.position;

  // A host that goes on as it said changes nothing, wherever its blocks
  // begin.
  if (running == told.running && sameCourse(told, next, frame, host.position)) return;
  told = next;
  told.position = host.position;

  if (running && before.running)
  {
    const double ours = before.positionAt(frame);
    const double error = host.position - ours;
    if (std::fabs(error) <= kJumpThreshold)
    {
      // The song goes on from where the timeline has it, at the host's rate
      // from this frame on.
      next.from = frame;
      next.position = ours;
      if (std::fabs(error) <= tolerance(next.rate))
      {
        change(next);
        return;
      }
      // A small difference is steered out over kSteeringFrames, at half to
      // twice the host's rate, so that the phase stays continuous; then the
      // host's rate again.
      const double steering = static_cast<double>(kSteeringFrames);
      const double rate = next.rate;
      next.rate = std::clamp(rate + error / steering, 0.5 * rate, 2.0 * rate);
      change(next);
      Segment after = next;
      after.from = after.anchor = frame + kSteeringFrames;
      after.position = next.positionAt(after.anchor);
      after.rate = told.rateAt(static_cast<double>(after.anchor));
      change(after);
      return;
    }
  }

  // A start, a stop or a jump: from the first frame of the vector that holds
  // it, where the host's position puts that frame.
  next.from = vectorStart;
  next.position = host.position;
  change(next);
}

double AudioContext::ProcessTime::tolerance(double rate)
{
  // A trillionth of a quarter note while the song stands.
  return std::max(kToleranceFrames * rate, 1e-12);
}

bool AudioContext::ProcessTime::sameCourse(const Segment& said, const Segment& now, std::int64_t frame, double position)
{
  if (!said.running) return said.position == position;
  return std::fabs(said.positionAt(frame) - position) <= tolerance(now.rate) &&
         std::fabs(said.rateAt(static_cast<double>(frame)) - now.rate) <= 1e-9 * now.rate &&
         std::fabs(said.rateStep - now.rateStep) <= 1e-9 * std::fabs(now.rateStep);
}

void AudioContext::ProcessTime::clear()
{
  current = told = Segment();
  pendingCount = 0;
  nextVectorFrame = lastUpdateFrame = 0;
  lastHostPosition = 0.0;
  isRunning = false;
  quarterNotesPerSample = 0.0;
  vectorStartFrame = 0;
  vectorSegments[0] = current;
  vectorSegmentCount = 1;
  phaseFormed_ = false;
}

void AudioContext::ProcessTime::takeDue(std::int64_t frame, std::int64_t from)
{
  std::size_t due = 0;
  while (due < pendingCount && pending[due].from <= frame)
  {
    if (pending[due].from > from) vectorSegments[vectorSegmentCount++] = pending[due];
    ++due;
  }
  if (due == 0) return;
  current = pending[due - 1];
  std::copy(pending.begin() + static_cast<std::ptrdiff_t>(due),
            pending.begin() + static_cast<std::ptrdiff_t>(pendingCount), pending.begin());
  pendingCount -= due;
}

void AudioContext::ProcessTime::makeTimeSignals()
{
  const std::int64_t start = nextVectorFrame;
  takeDue(start, start);
  vectorStartFrame = start;
  vectorSegments[0] = current;
  vectorSegmentCount = 1;
  phaseFormed_ = false;
  isRunning = current.running;
  vectorStartPosition = current.positionAt(start);
  // Starts and stops come at a vector's first frame: a vector either stands
  // or runs throughout.
  if (!isRunning)
  {
    quarterNotesPerSample = 0.0;
  }
  else
  {
    const std::int64_t end = start + static_cast<std::int64_t>(kFramesPerVector);
    takeDue(end - 1, start);
    const bool oneSegment = vectorSegmentCount == 1;
    quarterNotesPerSample = oneSegment && current.rateStep == 0.0 ? current.rate
                                                                  : (current.positionAt(end) - vectorStartPosition) /
                                                                        static_cast<double>(kFramesPerVector);
  }
  nextVectorFrame += static_cast<std::int64_t>(kFramesPerVector);
}

float AudioContext::ProcessTime::phaseOf(double position)
{
  // Up to 0 (a pre-roll) the position is the phase itself, so that it
  // reaches 0 on the beat.
  return static_cast<float>(position > 0.0 ? position - std::floor(position) : position);
}

const DSPVector& AudioContext::ProcessTime::phaseSignal() const
{
  if (phaseFormed_) return phase_;
  phaseFormed_ = true;
  if (!isRunning)
  {
    phase_.fill(phaseOf(vectorStartPosition));
    return phase_;
  }
  std::size_t s = 0;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const std::int64_t frame = vectorStartFrame + static_cast<std::int64_t>(i);
    while (s + 1 < vectorSegmentCount && vectorSegments[s + 1].from <= frame) ++s;
    phase_[i] = phaseOf(vectorSegments[s].positionAt(frame));
  }
  return phase_;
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

bool AudioContext::hasBuffers() const
{
  const std::size_t ringFrames = static_cast<std::size_t>(maxFrames_) + kFramesPerVector;
  const auto roomy = [ringFrames](const DSPBuffer& b) { return b.size() >= ringFrames; };
  return std::all_of(inputBuffers_.begin(), inputBuffers_.end(), roomy) &&
         std::all_of(outputBuffers_.begin(), outputBuffers_.end(), roomy);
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

void AudioContext::updateTime(const ProcessTime::HostTransport& transport, std::uint32_t time)
{
  processTime.update(transport, std::uint64_t{framesBuffered_} + time);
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
