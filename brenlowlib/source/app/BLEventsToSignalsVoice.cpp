// The signals of one voice of EventsToSignals: its note state and control
// rows, their glides and its age; and a smoothed controller. The events
// that reach them are in BLEventsToSignals.cpp.

#include <algorithm>
#include <bit>
#include <cmath>

#include "BLDSPRandom.h"
#include "BLDSPRowFacts.h"
#include "BLEventsToSignals.h"
#include "BLNumbers.h"

namespace bl
{
namespace
{
constexpr int kFrames = static_cast<int>(kFramesPerVector);
constexpr float kOneTwelfth = 0.083333336f;

// Whole vectors in about 20 ms: 15 at 48 kHz, 13 at 44.1 kHz.
std::int32_t smoothingVectors(double rate)
{
  return std::max(1, truncateToInt32(rate * 0.02) / kFrames);
}
}  // namespace

// ---------------------------------------------------------------------------
// PitchGlide

void EventsToSignals::PitchGlide::setLength(std::int32_t samples)
{
  length = std::max<std::int32_t>(1, samples);
  inverseLength = 1.0f / static_cast<float>(length);
}

float EventsToSignals::PitchGlide::next(float p)
{
  if (p != target)
  {
    target = p;
    counter = length;
  }
  if (counter < 0) return current;
  if (counter == 0)
  {
    current = target;
    step = 0.0f;
    counter = -1;
    return current;
  }
  if (counter == length)
  {
    step = (target - current) * inverseLength;
    --counter;
    return current;
  }
  current += step;
  --counter;
  return current;
}

void EventsToSignals::PitchGlide::write(float p, float* out, int n)
{
  int i = 0;
  while (i < n)
  {
    if (p == target && counter < 0)
    {
      std::fill(out + i, out + n, current);
      return;
    }
    if (p != target || counter == 0 || counter == length)
    {
      out[i++] = next(p);
      continue;
    }
    // Inside the straight line: the same steps next() takes, up to the next
    // sample at which it would do something else.
    const int steps = std::min(n - i, counter > length ? counter - length : counter);
    for (int k = 0; k < steps; ++k)
    {
      current += step;
      out[i++] = current;
    }
    counter -= steps;
  }
}

// ---------------------------------------------------------------------------
// Voice

EventsToSignals::Voice::Voice()
{
  setVoiceNumber(0);
}

void EventsToSignals::Voice::setVoiceNumber(int number)
{
  voiceNumber_ = number;
  float* indexRow = outputs.row(kVoiceIndexRow);
  std::fill(indexRow, indexRow + kFramesPerVector, static_cast<float>(number - 1));
  reset();
}

void EventsToSignals::Voice::setSampleRate(double rate)
{
  // The age written so far is in samples of the old rate.
  if (!ageFormed_) formAgeRow();
  sampleRate = rate;
  recomputeTiming_ = true;
}

void EventsToSignals::Voice::setPitchGlideInSeconds(float seconds)
{
  glideSeconds = seconds;
  recomputeTiming_ = true;
}

void EventsToSignals::Voice::beginProcess()
{
  if (recomputeTiming_)
  {
    glideSamples = truncateToInt32(static_cast<double>(glideSeconds) * sampleRate);
    if (!glideOff) pitchGlide.setLength(glideSamples);
    const std::int32_t n = smoothingVectors(sampleRate);
    for (LinearGlide* g : {&bendGlide, &pitchOffsetGlide, &modGlide, &xGlide, &yGlide, &zGlide})
      g->setGlideTimeInVectors(n);
    driftGlide.setGlideTimeInVectors(std::max(1, truncateToInt32(sampleRate * 8.0) / kFrames));
    recomputeTiming_ = false;
  }

  ageRunsCurrent_ = false;
  writePosition = 0;
  controlsMoved_ = false;
  newNote = false;
  chokeSample = -1;
  allNotesOffSample = -1;

  // A new drift target every 8 to 16 seconds, drawn from the voice's own
  // generator so that the drift repeats exactly from its seed.
  driftCounter += kFrames;
  if (driftCounter >= driftPeriod)
  {
    driftTarget = nextBipolar(randomSeed);
    driftPeriod = truncateToInt32((std::fabs(static_cast<double>(nextBipolar(randomSeed))) + 1.0) * sampleRate * 8.0);
    driftCounter = 0;
  }
}

void EventsToSignals::Voice::writeOutputSignals(int sample)
{
  const int end = std::min(sample, kFrames);
  if (writePosition >= end) return;
  const int start = writePosition;
  writeAge(end);
  rowsStand_ = false;

  float* gateRow = outputs.row(kGateRow);
  float* pitchRow = outputs.row(kPitchRow);
  // The whole vector at once, as every vector without events is written,
  // in loops of a fixed length the compiler runs a vector at a time.
  if (start == 0 && end == kFrames)
  {
    for (std::size_t i = 0; i < kFramesPerVector; ++i) gateRow[i] = gate;
    if (!gateStands_ || std::bit_cast<std::uint32_t>(gate) != std::bit_cast<std::uint32_t>(standingGate_))
      controlsMoved_ = true;
    gateStands_ = true;
    standingGate_ = gate;
    if (pitch == pitchGlide.target && pitchGlide.counter < 0)
    {
      const float standing = pitchGlide.current;
      for (std::size_t i = 0; i < kFramesPerVector; ++i) pitchRow[i] = standing;
    }
    else
      pitchGlide.write(pitch, pitchRow, kFrames);
    return;
  }

  std::fill(gateRow + start, gateRow + end, gate);
  gateStands_ = false;
  controlsMoved_ = true;
  pitchGlide.write(pitch, pitchRow + start, end - start);
}

void EventsToSignals::Voice::writeAge(int end)
{
  const int start = writePosition;
  writePosition = end;
  if (!ageRunsCurrent_)
  {
    // The last vector's runs: formed first unless this vector writes the
    // whole row over them (a voice past the polyphony may write only its
    // start).
    if (!ageFormed_ && !(start == 0 && end == kFrames)) formAgeRow();
    ageRunCount_ = 0;
    ageRunsCurrent_ = true;
  }
  ageRuns_[ageRunCount_++] = {start, end, age, static_cast<std::uint32_t>(ageIncrement)};
  ageFormed_ = false;
  age += static_cast<std::uint32_t>(ageIncrement) * static_cast<std::uint32_t>(end - start);
}

const DSPVector& EventsToSignals::Voice::ageRow() const
{
  if (!ageFormed_) formAgeRow();
  return ageRow_;
}

void EventsToSignals::Voice::formAgeRow() const
{
  ageFormed_ = true;
  // The age counts up by its increment each sample; written as a closed form
  // so that the row is computed a vector at a time. The age wraps as the
  // 32-bit count does. Through a signed conversion and back by 2^31 the
  // count reaches the double exactly, as a direct one would.
  const double secondsPerSample = sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;
  const auto ageSeconds = [&](std::uint32_t samples) {
    const double count = static_cast<double>(static_cast<std::int32_t>(samples ^ 0x80000000u)) + 2147483648.0;
    return static_cast<float>(count * secondsPerSample);
  };
  for (std::size_t r = 0; r < ageRunCount_; ++r)
  {
    const AgeRun& run = ageRuns_[r];
    if (run.start == 0 && run.end == kFrames)
    {
      // In loops of a fixed length the compiler runs a vector at a time.
      if (run.increment == 0)
      {
        const float standing = ageSeconds(run.first);
        for (std::size_t i = 0; i < kFramesPerVector; ++i) ageRow_[i] = standing;
      }
      else
      {
        for (std::size_t i = 0; i < kFramesPerVector; ++i)
          ageRow_[i] = ageSeconds(run.first + run.increment * static_cast<std::uint32_t>(i + 1));
      }
      continue;
    }
    for (std::int32_t i = run.start; i < run.end; ++i)
      ageRow_[static_cast<std::size_t>(i)] =
          ageSeconds(run.first + run.increment * static_cast<std::uint32_t>(i - run.start + 1));
  }
}

void EventsToSignals::Voice::writeNoteEvent(const Event& event, int noteKey, bool glide, bool resetAge)
{
  const std::uint32_t time = static_cast<std::uint32_t>(event.time);
  const int e = time > 64u ? kFrames : static_cast<int>(time);

  // The age restarts at the note's own sample; the samples before it still
  // belong to the previous note.
  const auto startNote = [&]() {
    if (resetAge) age = 0;
    ageIncrement = 1;
    key = noteKey;
    busy = true;
    channel = event.channel;
    lastKey = noteKey;
    noteId = event.noteId;
    // A note that follows All Notes Off in the same vector is not ended by it.
    allNotesOffSample = -1;
    sustained = false;
    gate = event.value2;
    pitch = event.value1;
    newNote = true;
    pitchOffset = 0.0f;
    pitchOffsetGlide.setValue(0.0f);
  };

  switch (event.type)
  {
    case Event::kNoteOn:
      glideOff = !glide;
      pitchGlide.setLength(glide ? glideSamples : 1);
      writeOutputSignals(e);
      startNote();
      break;

    case Event::kNoteOnStealing:
    {
      // One sample of gate 0 just before the new note, so that envelopes
      // retrigger; at time 0 the note itself starts at sample 1.
      const int start = event.time == 0 ? 1 : e;
      writeOutputSignals(start - 1);
      gate = 0.0f;
      writeOutputSignals(start);
      startNote();
      break;
    }

    case Event::kNoteSustained:
      sustained = true;
      writeOutputSignals(e);
      break;

    case Event::kNoteOff:
      key = 0;
      busy = false;
      sustained = false;
      writeOutputSignals(e);
      gate = 0.0f;
      break;

    default: break;
  }
}

void EventsToSignals::Voice::choke(const Event& event)
{
  Event off = event;
  off.type = Event::kNoteOff;
  writeNoteEvent(off, 0, true, true);
  if (chokeSample < 0) chokeSample = writePosition;
  lastKey = -1;
  noteId = -1;
}

void EventsToSignals::Voice::endProcess(float bendRange, const DSPVector* added, std::uint32_t addedCount)
{
  // No event wrote part of the vector and the pitch glide stood: the same
  // pitch throughout.
  const bool pitchStands = writePosition == 0 && pitch == pitchGlide.target && pitchGlide.counter < 0;

  // A released note lets go of its pressure. The main voice never holds a
  // note, so its pressure (the MPE main channel's) is never cut this way.
  if (gate == 0.0f && voiceNumber_ != 0) z = 0.0f;
  // Glides at rest give the rows they gave.
  const bool controlsRest = modGlide.restsAt(mod) && xGlide.restsAt(x) && yGlide.restsAt(y);
  if (!controlsRest || !zGlide.restsAt(z)) controlsMoved_ = true;
  const bool bendStands = bendGlide.restsAt(pitchBend) && pitchOffsetGlide.restsAt(pitchOffset);
  const bool driftStands = driftGlide.restsAt(driftTarget);
  const DSPVector& drift = driftGlide.advance(driftTarget);
  const float driftScale = driftAmount * 0.02f;

  // Whether every sample's sum has the first's bits: the pitch glide stands
  // and the glides at rest give constant rows, and a drift scaled by zero
  // adds a zero, whose sign matters only to a bend of -0.
  bool sumsStand = false, driftUnread = false;
  float bendValue = 0.0f, pitchValue = 0.0f;
  if (pitchStands && bendStands)
  {
    bendValue = bendGlide.getOutput()[0] * bendRange * kOneTwelfth + pitchOffsetGlide.getOutput()[0];
    const bool negativeZero = std::bit_cast<std::uint32_t>(bendValue) == 0x80000000u;
    driftUnread = driftScale == 0.0f && !negativeZero;
    sumsStand = driftStands || driftUnread;
    pitchValue = pitchGlide.current + (bendValue + drift[0] * driftScale);
  }
  if (sumsStand && controlsRest && rowsStand_ && sameBits(gate, standingGate_) && sameBits(bendValue, standingBend_) &&
      sameBits(pitchValue, standingPitch_))
  {
    // The gate, pitch, bend, mod, x and y rows hold what this vector would
    // write again.
    writeAge(kFrames);
    writePressureRow(added, addedCount);
    standsStill_ = driftUnread && zStands_ && zGlide.restsAt(z);
    return;
  }
  standsStill_ = false;

  if (writePosition < kFrames) writeOutputSignals(kFrames);
  const DSPVector& bend = bendGlide.advance(pitchBend);
  outputs.rowView(kModRow) = modGlide.advance(mod);
  outputs.rowView(kXRow) = xGlide.advance(x);
  outputs.rowView(kYRow) = yGlide.advance(y);
  writePressureRow(added, addedCount);
  const DSPVector& offset = pitchOffsetGlide.advance(pitchOffset);
  float* bendRow = outputs.row(kBendRow);
  float* pitchRow = outputs.row(kPitchRow);
  if (sumsStand)
  {
    for (std::size_t i = 0; i < kFramesPerVector; ++i) bendRow[i] = bendValue;
    for (std::size_t i = 0; i < kFramesPerVector; ++i) pitchRow[i] = pitchValue;
    rowsStand_ = true;
    standingBend_ = bendValue;
    standingPitch_ = pitchValue;
    return;
  }
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    bendRow[i] = bend[i] * bendRange * kOneTwelfth + offset[i];
    pitchRow[i] += bendRow[i] + drift[i] * driftScale;
  }
}

void EventsToSignals::Voice::standStill()
{
  writeAge(kFrames);
  driftGlide.advance(driftTarget);
}

void EventsToSignals::Voice::writePressureRow(const DSPVector* added, std::uint32_t addedCount)
{
  // A resting glide's output keeps its bits, and so does an addend whose
  // count stayed: the row would be written with the bits it holds.
  if (skipUnchanged_ && zStands_ && zGlide.restsAt(z) && added == zAdded_ &&
      (added == nullptr || addedCount == zAddedCount_))
    return;
  const DSPVector& pressure = zGlide.advance(z);
  if (added == nullptr)
    outputs.rowView(kZRow) = pressure;
  else
  {
    // A copy the compiler knows apart from the rows, so that the sum runs a
    // vector at a time.
    const DSPVector addend = *added;
    float* row = outputs.row(kZRow);
    for (std::size_t i = 0; i < kFramesPerVector; ++i) row[i] = pressure[i] + addend[i];
  }
  zStands_ = true;
  zAdded_ = added;
  zAddedCount_ = addedCount;
}

void EventsToSignals::Voice::reset()
{
  randomSeed = static_cast<std::uint32_t>(voiceNumber_) * 232u;
  writePosition = 0;
  age = 0;
  ageIncrement = 0;
  gate = 0.0f;
  channel = 0;
  resetControls();
  key = 0;
  busy = false;
  sustained = false;
  lastKey = -1;
  noteId = -1;
}

void EventsToSignals::Voice::resetControls()
{
  for (LinearGlide* g : {&bendGlide, &pitchOffsetGlide, &modGlide, &xGlide, &yGlide, &zGlide}) g->setValue(0.0f);
  pitchBend = pitchOffset = mod = x = y = z = 0.0f;
}

void EventsToSignals::Voice::setPitchOffset(float v)
{
  pitchOffset = v;
  if (newNote) pitchOffsetGlide.setValue(v);
}

void EventsToSignals::Voice::setPitchBend(float v)
{
  pitchBend = v;
  if (newNote) bendGlide.setValue(v);
}

void EventsToSignals::Voice::setMod(float v)
{
  mod = v;
  if (newNote) modGlide.setValue(v);
}

void EventsToSignals::Voice::setX(float v)
{
  x = v;
  if (newNote) xGlide.setValue(v);
}

void EventsToSignals::Voice::setY(float v)
{
  y = v;
  if (newNote) yGlide.setValue(v);
}

void EventsToSignals::Voice::setZ(float v)
{
  z = v;
  if (newNote) zGlide.setValue(v);
}

// ---------------------------------------------------------------------------
// SmoothedController

void EventsToSignals::SmoothedController::setSampleRate(double rate)
{
  sampleRate_ = rate;
  recomputeTiming_ = true;
}

void EventsToSignals::SmoothedController::process()
{
  if (recomputeTiming_)
  {
    glide_.setGlideTimeInVectors(smoothingVectors(sampleRate_));
    recomputeTiming_ = false;
  }
  glide_.advance(input);
}
}  // namespace bl
