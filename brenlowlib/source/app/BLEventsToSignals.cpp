// The converter of EventsToSignals: its list of events, and how each event
// reaches the voices, the keys and the controllers, vector by vector. One
// voice's signals are in BLEventsToSignalsVoice.cpp.

#include "BLEventsToSignals.h"

#include <algorithm>
#include <bitset>
#include <utility>

#include "BLDSPRowFacts.h"

namespace bl
{
namespace
{
constexpr int kVectorFrames = static_cast<int>(kFramesPerVector);

bool isAllNotesOrSoundOff(const Event& e)
{
  return e.type == Event::kController && e.value1 == 0.0f &&
         (e.key == EventsToSignals::kAllNotesOff || e.key == EventsToSignals::kAllSoundOff);
}

bool isEnding(const Event& e)
{
  return e.type == Event::kNoteOff || e.type == Event::kNoteChoke || isAllNotesOrSoundOff(e) ||
         (e.type == Event::kSustainPedal && e.value1 <= 0.5f);
}

// Bend, pressure, expressions and controllers: a later value takes over
// from an earlier one, and the voices smooth what they are given anyway.
bool isContinuous(const Event& e)
{
  switch (e.type)
  {
    case Event::kController: return !isAllNotesOrSoundOff(e);
    case Event::kPitchWheel:
    case Event::kNotePressure:
    case Event::kChannelPressure:
    case Event::kNotePitchExpression:
    case Event::kNotePressureExpression:
    case Event::kNoteYExpression: return true;
    default: return false;
  }
}

// One bit per continuous message kind: its type, channel and key (or
// controller number, 128 for the rest).
constexpr std::size_t kContinuousTypes = Event::kNoteYExpression + 1;
constexpr std::size_t kMessageKinds = kContinuousTypes * EventsToSignals::kChannels * EventsToSignals::kControllers;
std::size_t messageKind(const Event& e)
{
  const std::size_t key = std::min<std::size_t>(e.key, EventsToSignals::kControllers - 1);
  const std::size_t channel = std::min<std::size_t>(e.channel, EventsToSignals::kChannels - 1);
  return (static_cast<std::size_t>(e.type) * EventsToSignals::kChannels + channel) * EventsToSignals::kControllers +
         key;
}
}  // namespace

// ---------------------------------------------------------------------------
// EventList

void EventList::setCapacity(std::size_t capacity)
{
  std::vector<Event> storage(capacity);
  const std::size_t kept = std::min(count_, capacity);
  std::copy(storage_.begin() + static_cast<std::ptrdiff_t>(head_),
            storage_.begin() + static_cast<std::ptrdiff_t>(head_ + kept), storage.begin());
  storage_ = std::move(storage);
  head_ = 0;
  count_ = kept;
}

bool EventList::insert(const Event& event)
{
  if (count_ == storage_.size()) return false;
  if (head_ + count_ == storage_.size())
  {
    std::copy(storage_.begin() + static_cast<std::ptrdiff_t>(head_), storage_.end(), storage_.begin());
    head_ = 0;
  }
  const auto first = storage_.begin() + static_cast<std::ptrdiff_t>(head_);
  const auto last = first + static_cast<std::ptrdiff_t>(count_);
  const auto position = std::upper_bound(first, last, event, soonerThan);
  std::move_backward(position, last, last + 1);
  *position = event;
  ++count_;
  return true;
}

void EventList::erase(std::size_t i)
{
  const auto at = storage_.begin() + static_cast<std::ptrdiff_t>(head_ + i);
  std::move(at + 1, storage_.begin() + static_cast<std::ptrdiff_t>(head_ + count_), at);
  --count_;
  if (count_ == 0) head_ = 0;
}

void EventList::popFront(std::size_t count)
{
  count = std::min(count, count_);
  head_ += count;
  count_ -= count;
  if (count_ == 0) head_ = 0;
}

void EventList::clear()
{
  head_ = 0;
  count_ = 0;
}

// ---------------------------------------------------------------------------
// EventsToSignals

EventsToSignals::EventsToSignals(std::size_t eventCapacity) : protocol("MIDI")
{
  for (int v = 0; v < kVoices; ++v) voices_[v].setVoiceNumber(v);
  for (int n = 0; n < kControllers; ++n) markControllerMoving(n);
  events_.setCapacity(eventCapacity);
}

void EventsToSignals::setSampleRate(double rate)
{
  sampleRate_ = rate;
  for (Voice& v : voices_) v.setSampleRate(rate);
  for (SmoothedController& c : controllers_) c.setSampleRate(rate);
  for (int n = 0; n < kControllers; ++n) markControllerMoving(n);
}

void EventsToSignals::clear()
{
  // The voices start afresh, their glides jumping to 0.
  stillAllowed_ = false;
  events_.clear();
  for (Voice& v : voices_) v.reset();
  lastVoiceTaken_ = 0;
  channelStates_.fill(ChannelState{});
  keyStates_.fill(KeyState{});
  endNotesAtNextVector_ = false;
  unisonSwitched_ = false;
}

void EventsToSignals::setUnison(bool on)
{
  if (on == unison_) return;
  unison_ = on;
  unisonSwitched_ = !unisonSwitched_;
}

void EventsToSignals::setSkipUnchanged(bool skip)
{
  skipUnchanged_ = skip;
  stillAllowed_ = false;
  for (Voice& v : voices_) v.skipUnchanged_ = skip;
}

int EventsToSignals::setPolyphony(int n)
{
  clear();
  polyphony_ = std::clamp(n, 0, kMaxPolyphony);
  return polyphony_;
}

int EventsToSignals::changePolyphony(int n)
{
  polyphony_ = std::clamp(n, 0, kMaxPolyphony);
  resetSilentVoices(polyphony_ + 1);
  endNotesAtNextVector_ = true;
  return polyphony_;
}

void EventsToSignals::changeProtocol(Symbol p)
{
  protocol = p;
  // The controls mean something else in the other protocol.
  channelStates_.fill(ChannelState{});
  for (Voice& v : voices_) v.resetControls();
  resetSilentVoices(kVoices);
  endNotesAtNextVector_ = true;
}

void EventsToSignals::resetSilentVoices(int from)
{
  // A voice that never took a note or whose sound was ended; past `from`
  // every voice, since none of them runs.
  for (int v = 1; v < kVoices; ++v)
    if (v >= from || voices_[v].lastKey < 0) voices_[v].reset();
  lastVoiceTaken_ = 0;
}

void EventsToSignals::setPitchGlideInSeconds(float seconds)
{
  for (Voice& v : voices_) v.setPitchGlideInSeconds(seconds);
}

void EventsToSignals::setDriftAmount(float amount)
{
  // An amount other than 0 reads the drift into the pitch rows.
  stillAllowed_ = false;
  for (Voice& v : voices_) v.setDriftAmount(amount);
}

void EventsToSignals::addEvent(const Event& event)
{
  Event e = event;
  if (e.time < 0) e.time = 0;
  if (e.type == Event::kNoteOn) e.rank = rankAfterEndings(e);
  if (events_.insert(e)) return;
  droppedEvents_.fetch_add(1, std::memory_order_relaxed);
  if (!isEnding(e)) return;
  std::optional<std::size_t> replaced = replaceableMessage(e.time);
  if (!replaced) replaced = replaceableNoteOn(e.time);
  if (!replaced)
  {
    // Endings alone: of two alike the later ends nothing the earlier left,
    // as no note-on comes between them.
    const std::optional<std::size_t> alike = sameEnding(e);
    if (alike && events_[*alike].time <= e.time) return;
    replaced = alike ? alike : repeatedEnding();
  }
  if (replaced)
  {
    events_.erase(*replaced);
    events_.insert(e);
  }
}

std::optional<std::size_t> EventsToSignals::replaceableNoteOn(std::int32_t time) const
{
  // From the list's end: the last note-on of the ending's vector, else the
  // list's last one. Its note never starts, so no ending is missing for it.
  const std::int32_t vector = time / kVectorFrames;
  std::optional<std::size_t> lastOfList;
  for (std::size_t i = events_.size(); i-- > 0;)
  {
    const Event& e = events_[i];
    if (e.type != Event::kNoteOn) continue;
    if (e.time / kVectorFrames == vector) return i;
    if (!lastOfList) lastOfList = i;
  }
  return lastOfList;
}

namespace
{
bool alikeEndings(const Event& a, const Event& b)
{
  return a.type == b.type && a.channel == b.channel && a.key == b.key && a.noteId == b.noteId && isEnding(a) &&
         isEnding(b);
}

// One bit per ending's kind: note-off, choke, controller (All Notes or Sound
// Off) or pedal, its channel and its key (128 for any).
constexpr std::size_t kEndingKinds = 4 * EventsToSignals::kChannels * (EventsToSignals::kKeys + 1);
std::size_t endingKind(const Event& e)
{
  const std::size_t type = e.type == Event::kNoteOff      ? 0
                           : e.type == Event::kNoteChoke  ? 1
                           : e.type == Event::kController ? 2
                                                          : 3;
  const std::size_t key = std::min<std::size_t>(e.key, EventsToSignals::kKeys);
  const std::size_t channel = std::min<std::size_t>(e.channel, EventsToSignals::kChannels - 1);
  return (type * EventsToSignals::kChannels + channel) * (EventsToSignals::kKeys + 1) + key;
}
}  // namespace

std::optional<std::size_t> EventsToSignals::sameEnding(const Event& ending) const
{
  for (std::size_t i = 0; i < events_.size(); ++i)
    if (alikeEndings(events_[i], ending)) return i;
  return std::nullopt;
}

std::optional<std::size_t> EventsToSignals::repeatedEnding() const
{
  std::bitset<kEndingKinds> seen;
  for (std::size_t i = 0; i < events_.size(); ++i)
  {
    const Event& e = events_[i];
    if (!isEnding(e)) continue;
    const std::size_t kind = endingKind(e);
    // Endings of one kind differ in their note ids at most.
    if (seen.test(kind))
      for (std::size_t j = i; j-- > 0;)
        if (alikeEndings(events_[j], e)) return i;
    seen.set(kind);
  }
  return std::nullopt;
}

std::optional<std::size_t> EventsToSignals::replaceableMessage(std::int32_t time) const
{
  // From the list's end: the first continuous message of the ending's vector
  // whose kind came again later in it, else the vector's last continuous
  // message, else the list's last one.
  const std::int32_t vector = time / kVectorFrames;
  std::bitset<kMessageKinds> later;
  std::optional<std::size_t> lastOfVector, lastOfList;
  for (std::size_t i = events_.size(); i-- > 0;)
  {
    const Event& e = events_[i];
    if (!isContinuous(e)) continue;
    if (!lastOfList) lastOfList = i;
    if (e.time / kVectorFrames != vector) continue;
    if (!lastOfVector) lastOfVector = i;
    const std::size_t kind = messageKind(e);
    if (later.test(kind)) return i;
    later.set(kind);
  }
  return lastOfVector ? lastOfVector : lastOfList;
}

std::uint8_t EventsToSignals::rankAfterEndings(const Event& on) const
{
  int rank = 0;
  // The list is in time order: the frame's events are found from its end.
  for (std::size_t i = events_.size(); i-- > 0;)
  {
    const Event& e = events_[i];
    if (e.time < on.time) break;
    if (e.time == on.time && endsKeyOf(e, on)) rank = std::max(rank, frameRank(e));
  }
  return static_cast<std::uint8_t>(rank);
}

bool EventsToSignals::endsKeyOf(const Event& ending, const Event& on) const
{
  if (ending.type == Event::kNoteOff || ending.type == Event::kNoteChoke)
    return reachesNote(ending, getKeyIndex(on), on.channel, -1);
  if (!isAllNotesOrSoundOff(ending)) return false;
  return ending.channel == 0 || ending.channel == on.channel || (isMPE() && ending.channel == 1);
}

void EventsToSignals::adjustEventsInBuffer(int samples)
{
  for (std::size_t i = 0; i < events_.size(); ++i) events_[i].time -= samples;
}

void EventsToSignals::makeSignalBlock()
{
  if (sampleRate_ == 0.0) return;
  // Nothing is made before the vector that holds the first event, wherever
  // its host block began.
  if (!eventsReceived_)
  {
    if (events_.size() == 0 || events_[0].time >= kVectorFrames) return;
    eventsReceived_ = true;
  }

  for (Voice& v : voices_) v.beginProcess();

  if (standsStill())
  {
    // The rows stand, the counts stay and no controller moves.
    for (int v = 0; v <= polyphony_; ++v) voices_[v].standStill();
    return;
  }

  if (endNotesAtNextVector_)
  {
    Event allNotesOff;
    allNotesOff.type = Event::kController;
    allNotesOff.key = kAllNotesOff;
    endChannelNotes(allNotesOff, false);
    endNotesAtNextVector_ = false;
  }
  if (std::exchange(unisonSwitched_, false)) followUnisonSwitch();

  std::size_t due = 0;
  while (due < events_.size() && events_[due].time < kVectorFrames) processEvent(events_[due++]);
  events_.popFront(due);

  // The controllers first: MIDI's channel pressure joins the voices'
  // pressure rows as they are written.
  const std::uint32_t pressureChanges = controllerChanges_[kControllers - 1];
  processControllers();

  voices_[0].endProcess(pitchBendSemitones_);
  const float polyBendRange = isMPE() ? mpePitchBendSemitones_ : pitchBendSemitones_;
  const DSPVector* channelPressure = protocol == kMIDIProtocol ? &controllers_[kControllers - 1].getOutput() : nullptr;
  for (int v = 1; v <= polyphony_; ++v)
    voices_[v].endProcess(polyBendRange, channelPressure, controllerChanges_[kControllers - 1]);
  // What the rows add from elsewhere: in another protocol, other sums; in
  // MPE the main voice's rows, in MIDI the channel pressure.
  const bool sumsMoved =
      protocol != rowsProtocol_ ||
      (isMPE() ? voices_[0].controlsMoved_
               : protocol == kMIDIProtocol && controllerChanges_[kControllers - 1] != pressureChanges);
  rowsProtocol_ = protocol;
  // Every voice: an ending writes the rows of voices past the polyphony too.
  for (int v = 0; v < kVoices; ++v)
  {
    Voice& voice = voices_[v];
    if (voice.controlsMoved_ || (v != 0 && v <= polyphony_ && sumsMoved)) ++voice.controlChanges_;
  }

  if (isMPE())
  {
    // The main channel's bend, mod and pressure and the main voice's drift
    // reach every member voice: sums formed every vector.
    const Voice& main = voices_[0];
    for (int v = 1; v <= polyphony_; ++v)
    {
      voices_[v].rowsStand_ = false;
      voices_[v].zStands_ = false;
      voices_[v].standsStill_ = false;
      for (std::size_t row :
           {Voice::kPitchRow, Voice::kZRow, Voice::kXRow, Voice::kYRow, Voice::kModRow, Voice::kBendRow})
      {
        float* dest = voices_[v].outputs.row(row);
        const float* source = main.outputs.row(row);
        for (std::size_t i = 0; i < kFramesPerVector; ++i) dest[i] += source[i];
      }
    }
  }

  stillAllowed_ = skipUnchanged_;
  for (int v = 0; v <= polyphony_; ++v) stillAllowed_ = stillAllowed_ && voices_[v].standsStill_;
  stillBendRange_ = pitchBendSemitones_;
  stillMPEBendRange_ = mpePitchBendSemitones_;
}

bool EventsToSignals::standsStill() const
{
  if (!stillAllowed_ || endNotesAtNextVector_ || unisonSwitched_ || protocol != rowsProtocol_) return false;
  if (!events_.empty() && events_[0].time < kVectorFrames) return false;
  for (const std::uint64_t moving : movingControllers_)
    if (moving != 0) return false;
  return sameBits(pitchBendSemitones_, stillBendRange_) && sameBits(mpePitchBendSemitones_, stillMPEBendRange_);
}

void EventsToSignals::markControllerMoving(int n)
{
  movingControllers_[static_cast<std::size_t>(n) / 64] |= std::uint64_t{1} << (n % 64);
}

void EventsToSignals::setControllerInput(int n, float value)
{
  controllers_[static_cast<std::size_t>(n)].input = value;
  markControllerMoving(n);
}

void EventsToSignals::processControllers()
{
  for (std::size_t word = 0; word < kControllerWords; ++word)
  {
    std::uint64_t moving = movingControllers_[word];
    while (moving != 0)
    {
      const int bit = std::countr_zero(moving);
      moving &= moving - 1;
      const std::size_t n = word * 64 + static_cast<std::size_t>(bit);
      SmoothedController& c = controllers_[n];
      c.process();
      ++controllerChanges_[n];
      if (c.rests()) movingControllers_[word] &= ~(std::uint64_t{1} << bit);
    }
  }
}

void EventsToSignals::processEvent(const Event& event)
{
  switch (event.type)
  {
    case Event::kNoteOn: processNoteOn(event); break;
    case Event::kNoteOff: processNoteOff(event); break;
    case Event::kNoteChoke: processNoteChoke(event); break;
    case Event::kSustainPedal: processSustainPedal(event); break;
    case Event::kController: processControllerEvent(event); break;
    case Event::kPitchWheel: processPitchWheelEvent(event); break;
    case Event::kNotePressure: processNotePressureEvent(event); break;
    case Event::kChannelPressure: processChannelPressureEvent(event); break;
    case Event::kNotePitchExpression:
    case Event::kNotePressureExpression:
    case Event::kNoteYExpression: processNoteExpressionEvent(event); break;
    default: break;
  }
}

bool EventsToSignals::isMPEMemberChannel(int channel) const
{
  return isMPE() && channel >= 2 && channel <= 16;
}

int EventsToSignals::findFreeVoice()
{
  int v = lastVoiceTaken_;
  for (int i = 0; i < polyphony_; ++i)
  {
    ++v;
    if (v > polyphony_) v = 1;
    if (!voices_[v].busy)
    {
      lastVoiceTaken_ = v;
      return v;
    }
  }
  return 0;
}

int EventsToSignals::findPedalledVoice(int key) const
{
  for (int v = 1; v <= polyphony_; ++v)
    if (voices_[v].busy && voices_[v].sustained && voices_[v].key == key) return v;
  return 0;
}

int EventsToSignals::findNearestVoice(int key) const
{
  int best = 1;
  std::int64_t bestDistance = 1024;
  for (int v = 1; v <= polyphony_; ++v)
  {
    const std::int64_t distance = std::abs(key - voices_[v].key);
    if (distance < bestDistance)
    {
      bestDistance = distance;
      best = v;
    }
  }
  return best;
}

void EventsToSignals::processNoteOn(const Event& event)
{
  if (event.channel >= kChannels) return;
  const int k = getKeyIndex(event);
  keyStates_[k] = KeyState{KeyState::kHeld, event.value1, event.value2, noteCounter_++, event.channel, event.noteId};

  if (unison_)
  {
    // The first key of a phrase starts every voice fresh; a key pressed while
    // another is held glides them all to it.
    const int held = countHeldKeys();
    for (int v = 1; v <= polyphony_; ++v)
    {
      voices_[v].writeNoteEvent(event, k, held != 1, held == 1);
      startVoiceFromChannel(voices_[v], event.channel);
    }
    return;
  }

  Event note = event;
  // A key struck again while only the pedal holds its note starts that
  // voice again (its envelopes from the start, as a stolen voice's), so that
  // repeated pedalled notes do not pile up.
  int v = findPedalledVoice(k);
  if (v != 0) note.type = Event::kNoteOnStealing;
  if (v == 0) v = polyphony_ >= 1 ? findFreeVoice() : 0;
  if (v == 0)
  {
    v = polyphony_ >= 1 ? findNearestVoice(k) : 1;
    note.type = Event::kNoteOnStealing;
  }
  voices_[v].writeNoteEvent(note, k, true, true);
  startVoiceFromChannel(voices_[v], event.channel);
}

bool EventsToSignals::reachesNote(const Event& event, std::int64_t key, int channel, std::int32_t noteId) const
{
  const bool anyKey = event.key == Event::kAnyKey;
  if (!anyKey && key != getKeyIndex(event)) return false;
  const bool channelMatters = anyKey || isMPE();
  if (channelMatters && event.channel != 0 && channel != event.channel) return false;
  if (event.noteId < 0) return true;
  // A note whose id the host never gave is reached by an id only with its key.
  return noteId < 0 ? !anyKey : noteId == event.noteId;
}

void EventsToSignals::processNoteOff(const Event& event)
{
  if (event.channel >= kChannels) return;
  if (event.channel == 0)
    for (ChannelState& state : channelStates_) state.z = 0.0f;
  else
    channelStates_[event.channel].z = 0.0f;

  // The keys of the notes released; a wildcard key releases every held key it
  // matches.
  const std::uint8_t released = sustainPedal_ ? KeyState::kSustained : KeyState::kOff;
  if (event.key == Event::kAnyKey)
  {
    for (int k = 0; k < kKeys; ++k)
    {
      KeyState& state = keyStates_[k];
      if (state.state == KeyState::kHeld && reachesNote(event, k, state.channel, state.noteId)) state.state = released;
    }
  }
  else
  {
    keyStates_[getKeyIndex(event)].state = released;
  }

  if (unison_)
  {
    // In unison the pedal does not hold the voices.
    if (countHeldKeys() == 0)
    {
      for (int v = 1; v <= polyphony_; ++v) voices_[v].writeNoteEvent(event, 0, true, true);
    }
    else if (reachesUnisonNote(event))
    {
      returnToLatestHeldKey(event);
    }
    return;
  }

  Event off = event;
  off.type = sustainPedal_ ? Event::kNoteSustained : Event::kNoteOff;
  for (int v = 1; v <= polyphony_; ++v)
  {
    Voice& voice = voices_[v];
    if (voice.busy && reachesNote(event, voice.key, voice.channel, voice.noteId))
      voice.writeNoteEvent(off, static_cast<int>(voice.key), true, true);
  }
}

bool EventsToSignals::reachesUnisonNote(const Event& event) const
{
  for (int v = 1; v <= polyphony_; ++v)
  {
    const Voice& voice = voices_[v];
    if (voice.busy && reachesNote(event, voice.key, voice.channel, voice.noteId)) return true;
  }
  return false;
}

void EventsToSignals::returnToLatestHeldKey(const Event& event)
{
  // As it was played, with the gate it sounds at.
  std::array<int, kKeys> keys;
  if (heldKeysByRecency(keys) == 0) return;
  Event on = heldKeyNote(keys[0]);
  on.time = event.time;
  on.value2 = voices_[1].gate;
  for (int v = 1; v <= polyphony_; ++v) voices_[v].writeNoteEvent(on, keys[0], true, true);
}

int EventsToSignals::heldKeysByRecency(std::array<int, kKeys>& keys) const
{
  int count = 0;
  for (int k = 0; k < kKeys; ++k)
    if (keyStates_[k].state == KeyState::kHeld) keys[static_cast<std::size_t>(count++)] = k;
  std::sort(keys.begin(), keys.begin() + count,
            [&](int a, int b) { return keyStates_[a].order > keyStates_[b].order; });
  return count;
}

Event EventsToSignals::heldKeyNote(int k) const
{
  const KeyState& state = keyStates_[k];
  Event on;
  on.type = Event::kNoteOn;
  on.key = static_cast<std::uint16_t>(k);
  on.channel = state.channel;
  on.noteId = state.noteId;
  on.value1 = state.value;
  on.value2 = state.velocity;
  return on;
}

void EventsToSignals::followUnisonSwitch()
{
  std::array<int, kKeys> keys;
  const int held = heldKeysByRecency(keys);
  if (held == 0) return;
  // Voice v takes the v-th most recent key out of unison, the most recent
  // key in it; a voice that sounds its key already carries on as it is.
  int v = 1;
  for (; v <= polyphony_ && (unison_ || v <= held); ++v)
  {
    const int k = keys[static_cast<std::size_t>(unison_ ? 0 : v - 1)];
    const Event on = heldKeyNote(k);
    Voice& voice = voices_[v];
    if (voice.busy && voice.key == k && voice.channel == on.channel) continue;
    voice.writeNoteEvent(on, k, true, true);
    startVoiceFromChannel(voice, on.channel);
  }
  Event off;
  off.type = Event::kNoteOff;
  for (; v <= polyphony_; ++v)
    if (voices_[v].busy) voices_[v].writeNoteEvent(off, 0, true, true);
  lastVoiceTaken_ = std::min(held, polyphony_);
}

void EventsToSignals::processNoteChoke(const Event& event)
{
  if (event.channel >= kChannels) return;
  // In unison a choke of the sounding note while other keys are held goes
  // back to the most recent of them, as a note-off does.
  const bool choked = unison_ && reachesUnisonNote(event);
  for (int k = 0; k < kKeys; ++k)
  {
    KeyState& state = keyStates_[k];
    if (state.state != KeyState::kOff && reachesNote(event, k, state.channel, state.noteId))
      state.state = KeyState::kOff;
  }
  if (choked && countHeldKeys() > 0)
  {
    returnToLatestHeldKey(event);
    return;
  }
  // A voice still ringing after its release is choked as well.
  for (int v = 1; v <= polyphony_; ++v)
  {
    Voice& voice = voices_[v];
    if (voice.lastKey >= 0 && reachesNote(event, voice.lastKey, voice.channel, voice.noteId)) voice.choke(event);
  }
}

void EventsToSignals::endChannelNotes(const Event& event, bool silence)
{
  // The MPE main channel speaks for every channel of the zone.
  const bool everyChannel = event.channel == 0 || (isMPE() && event.channel == 1);
  const auto onChannel = [&](int channel) { return everyChannel || channel == event.channel; };

  // The keys go too, so that no held key brings a note back (a unison
  // voice returns to the most recent held key).
  for (KeyState& state : keyStates_)
    if (onChannel(state.channel)) state.state = KeyState::kOff;

  Event off = event;
  off.type = Event::kNoteOff;
  for (Voice& voice : voices_)
  {
    // A poly voice that holds no note may still sound (a patch that plays
    // on its own, an envelope started by a note the converter then dropped):
    // All Sound Off silences it whatever the channel.
    const bool noNote = voice.lastKey < 0 && voice.getVoiceNumber() != 0;
    if (!onChannel(voice.channel) && !(silence && noNote))
    {
      // In the MIDI protocol every voice shares one set of controls, which
      // All Sound Off returns to 0 whatever the channel.
      if (silence && !isMPE()) voice.resetControls();
      continue;
    }
    if (silence)
    {
      voice.choke(event);
      // Back to the cleared state from the event's sample on.
      const std::int32_t written = voice.writePosition;
      const std::int32_t choked = voice.chokeSample;
      voice.reset();
      voice.writePosition = written;
      voice.chokeSample = choked;
      continue;
    }
    const bool sounded = voice.lastKey >= 0;
    voice.writeNoteEvent(off, 0, false, true);
    if (sounded && voice.allNotesOffSample < 0) voice.allNotesOffSample = voice.writePosition;
  }
  if (silence) lastVoiceTaken_ = 0;
}

void EventsToSignals::processSustainPedal(const Event& event)
{
  sustainPedal_ = event.value1 > 0.5f;
  if (sustainPedal_) return;
  // The held notes end at the pedal's own sample.
  Event off;
  off.type = Event::kNoteOff;
  off.time = event.time;
  for (int v = 1; v <= polyphony_; ++v)
    if (voices_[v].sustained) voices_[v].writeNoteEvent(off, 0, true, true);
  for (KeyState& k : keyStates_)
    if (k.state == KeyState::kSustained) k.state = KeyState::kOff;
}

void EventsToSignals::processControllerEvent(const Event& event)
{
  const float v = event.value1;
  const int n = std::min<int>(event.key, kControllers - 1);
  setControllerInput(n, v);

  if (event.key == kAllNotesOff || event.key == kAllSoundOff)
  {
    if (v == 0.0f) endChannelNotes(event, event.key == kAllSoundOff);
    return;
  }

  if (protocol == kMIDIProtocol)
  {
    for (int i = 1; i <= polyphony_; ++i)
    {
      Voice& voice = voices_[i];
      if (n == modController) voice.mod = v;
      if (n == kYController)
        voice.y = v;
      else if (n == kXController)
        voice.x = v;
    }
    return;
  }

  if (!isMPE()) return;
  const int channel = event.channel;
  if (channel == 1)
  {
    if (n == modController) voices_[0].mod = v;
    return;
  }
  if (channel >= 2 && channel <= 16)
  {
    ChannelState& state = channelStates_[channel];
    if (n == modController) state.mod = v;
    if (n == kXController)
      state.x = v;
    else if (n == kYController)
      state.y = v;
  }
  for (int i = 1; i <= polyphony_; ++i)
  {
    Voice& voice = voices_[i];
    if (!voice.busy || voice.channel != channel) continue;
    if (n == modController) voice.setMod(v);
    if (n == kYController)
      voice.setY(v);
    else if (n == kXController)
      voice.setX(v);
  }
}

void EventsToSignals::processPitchWheelEvent(const Event& event)
{
  const float b = event.value1;
  if (protocol == kMIDIProtocol)
  {
    for (int i = 1; i <= polyphony_; ++i) voices_[i].pitchBend = b;
    return;
  }
  if (!isMPE() || event.channel == 0) return;
  if (event.channel == 1)
  {
    voices_[0].pitchBend = b;
    return;
  }
  if (event.channel <= 16) channelStates_[event.channel].bend = b;
  for (int i = 1; i <= polyphony_; ++i)
    if (voices_[i].busy && voices_[i].channel == event.channel) voices_[i].setPitchBend(b);
}

void EventsToSignals::processNotePressureEvent(const Event& event)
{
  if (protocol != kMIDIProtocol) return;
  for (int i = 1; i <= polyphony_; ++i)
    if (voices_[i].busy && voices_[i].key == event.key) voices_[i].z = event.value1;
}

void EventsToSignals::processChannelPressureEvent(const Event& event)
{
  const float p = event.value1;
  if (protocol == kMIDIProtocol)
  {
    setControllerInput(kControllers - 1, p);
    return;
  }
  if (!isMPE() || event.channel == 0) return;
  if (event.channel == 1)
  {
    voices_[0].z = p;
    return;
  }
  if (event.channel <= 16) channelStates_[event.channel].z = p;
  for (int i = 1; i <= polyphony_; ++i)
    if (voices_[i].busy && voices_[i].channel == event.channel) voices_[i].setZ(p);
}

void EventsToSignals::processNoteExpressionEvent(const Event& event)
{
  const int k = getKeyIndex(event);
  for (int i = 1; i <= polyphony_; ++i)
  {
    Voice& voice = voices_[i];
    if (!voice.busy || voice.key != k) continue;
    if (event.channel != 0 && voice.channel != event.channel) continue;
    if (event.type == Event::kNotePitchExpression)
      voice.setPitchOffset(event.value1);
    else if (event.type == Event::kNotePressureExpression)
      voice.setZ(event.value1);
    else
      voice.setY(event.value1);
  }
}

void EventsToSignals::startVoiceFromChannel(Voice& voice, int channel)
{
  if (!isMPEMemberChannel(channel)) return;
  const ChannelState& state = channelStates_[channel];
  voice.setPitchBend(state.bend);
  voice.setMod(state.mod);
  voice.setX(state.x);
  voice.setY(state.y);
  voice.setZ(state.z);
}

int EventsToSignals::countHeldKeys() const
{
  return static_cast<int>(std::count_if(keyStates_.begin(), keyStates_.end(),
                                        [](const KeyState& k) { return k.state == KeyState::kHeld; }));
}

int EventsToSignals::countActiveVoices() const
{
  int count = 0;
  for (int v = 1; v <= polyphony_; ++v) count += voices_[v].busy ? 1 : 0;
  return count;
}

void EventsToSignals::resetTimes()
{
  events_.clear();
  for (Voice& v : voices_) v.resetTime();
  lastVoiceTaken_ = 0;
}
}  // namespace bl
