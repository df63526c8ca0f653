#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "BLDSPGlide.h"
#include "BLDSPVectors.h"
#include "BLSymbol.h"

namespace bl
{
// One time-stamped event of an event channel, copied by value.
struct Event
{
  enum Type : std::uint8_t
  {
    kNoteOn = 1,
    kNoteOnStealing = 2,  // made by the allocator only
    kNoteSustained = 3,   // a note released while the pedal is down
    kNoteOff = 4,
    kSustainPedal = 5,          // value1 0 to 1, down above 0.5
    kController = 6,            // key: controller number, value1 0 to 1
    kPitchWheel = 7,            // value1 -1 to 1
    kNotePressure = 8,          // key, value1 0 to 1
    kChannelPressure = 9,       // value1 0 to 1
    kNotePitchExpression = 11,  // value1: offset in key numbers
    kNotePressureExpression = 12,
    kNoteYExpression = 13,
    kNoteChoke = 14,  // ends the matching voices' sound at once, whatever their release
  };

  // A note-off or a choke with this key matches every key; with channel 0 or
  // note id -1 it matches every channel or note.
  static constexpr std::uint16_t kAnyKey = 0xFFFF;

  std::uint8_t type{0};
  // 1 to 16 for MIDI channels 1 to 16; 0 for none (in note expressions,
  // note-offs and chokes: any).
  std::uint8_t channel{0};
  // The note's key, or the controller number of a controller event.
  std::uint16_t key{0};
  // Samples: from the host block's first frame on entry to the audio context,
  // from the current vector's first frame inside the converter.
  std::int32_t time{0};
  // Note events: value1 the pitch in key numbers, value2 the velocity 0 to 1.
  float value1{0.0f};
  float value2{0.0f};
  // The host's id of a note event, -1 when it gave none.
  std::int32_t noteId{-1};
  // Where the event stands among the events of its frame; 0 for its type.
  std::uint8_t rank{0};
};

inline int frameRank(const Event& e)
{
  return e.rank != 0 ? e.rank : e.type;
}

// Event order: the earlier time first, equal times by the smaller rank.
inline bool soonerThan(const Event& a, const Event& b)
{
  return a.time < b.time || (a.time == b.time && frameRank(a) < frameRank(b));
}

inline float samplesToSeconds(std::uint64_t samples, double rate)
{
  return static_cast<float>(static_cast<double>(samples) / rate);
}

// Pending events in event order, in storage sized once on the main thread.
// Inserting into a full list refuses the event, so the audio thread never
// allocates.
class EventList
{
 public:
  // Main thread. Keeps the earliest pending events that fit.
  void setCapacity(std::size_t capacity);
  std::size_t capacity() const { return storage_.size(); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // After every pending event that is not later than it. False when full.
  bool insert(const Event& event);
  Event& operator[](std::size_t i) { return storage_[head_ + i]; }
  const Event& operator[](std::size_t i) const { return storage_[head_ + i]; }
  void erase(std::size_t i);
  void popFront(std::size_t count);
  void clear();

 private:
  std::vector<Event> storage_;
  std::size_t head_{0};
  std::size_t count_{0};
};

// Turns the events of one event channel into control-signal rows for 16 poly
// voices and the MPE main voice, one 64-frame vector at a time.
//
// Threads: construction, setSampleRate and setEventCapacity run on the main
// thread while no vector is made; everything else runs on the audio thread
// (the audio context adds events and makes vectors, the synth sets options
// and reads voices in its block function). getDroppedEvents may be read from
// any thread.
class EventsToSignals
{
 public:
  static constexpr int kVoices = 17;  // voice 0 is the MPE main voice
  static constexpr int kMaxPolyphony = 16;
  static constexpr int kControllers = 129;  // 0 to 127, 128 for the rest
  static constexpr int kChannels = 17;      // channel 0 (none) and 1 to 16
  static constexpr int kKeys = 128;
  static constexpr std::size_t kDefaultEventCapacity = 4096;

  // Precomputed so that the audio thread compares hashes and never registers
  // text.
  static constexpr Symbol kMIDIProtocol = Symbol::fromHash(hash("MIDI"));
  static constexpr Symbol kMPEProtocol = Symbol::fromHash(hash("MPE"));

  // Fixed controller numbers.
  static constexpr int kXController = 73;
  static constexpr int kYController = 74;
  static constexpr int kAllSoundOff = 120;
  static constexpr int kAllNotesOff = 123;

  // A per-sample linear glide of the pitch row: a new target is reached in a
  // straight line exactly `length` samples after the sample that set it.
  struct PitchGlide
  {
    float current{0.0f};
    float step{0.0f};
    float target{0.0f};
    std::int32_t length{1};
    float inverseLength{1.0f};
    std::int32_t counter{0};

    void setLength(std::int32_t samples);
    // One sample toward p.
    float next(float p);
    // n samples toward p, as n calls of next() give them.
    void write(float p, float* out, int n);
  };

  // One voice's note state, its eight control rows for the current vector
  // and its age row.
  class Voice
  {
   public:
    enum Row : std::size_t
    {
      kPitchRow = 0,       // key numbers: glided pitch + bend row + drift
      kGateRow = 1,        // velocity while the note sounds, else 0
      kVoiceIndexRow = 2,  // voice number - 1, constant
      kZRow = 3,           // pressure 0 to 1
      kXRow = 4,
      kYRow = 5,
      kModRow = 6,
      kBendRow = 7,  // key numbers
    };

    Voice();

    // Main thread, before use: the voice's number 0 to 16 and its sample rate.
    void setVoiceNumber(int number);
    void setSampleRate(double rate);

    void setPitchGlideInSeconds(float seconds);
    void setDriftAmount(float amount) { driftAmount = amount; }

    void beginProcess();
    // bendRange: a stored range of 12 moves the pitch by one key number at
    // full bend. The pressure row is the pressure glide's output, plus
    // `added` where it is given (MIDI's channel pressure), whose bits
    // `addedCount` counts as getControllerChanges does.
    void endProcess(float bendRange, const DSPVector* added = nullptr, std::uint32_t addedCount = 0);
    void writeOutputSignals(int sample);
    void writeNoteEvent(const Event& event, int noteKey, bool glide, bool resetAge);
    // Releases the voice at the event's sample and marks its sound to be
    // ended there at once.
    void choke(const Event& event);

    void reset();
    // The inputs and their smoothers to 0, so that their rows jump there.
    void resetControls();
    void resetTime() { age = 0; }

    // Input setters. While a note begins in this vector the row also jumps to
    // the value instead of ramping from the previous note's value.
    void setPitchOffset(float v);
    void setPitchBend(float v);
    void setMod(float v);
    void setX(float v);
    void setY(float v);
    void setZ(float v);

    int getVoiceNumber() const { return voiceNumber_; }
    // Counts the vectors whose gate, pressure, mod, x or y row may have
    // other bits than the vector's before (every vector in which one does,
    // perhaps more): a reader that sees the count it saw before sees those
    // rows with the bits it saw then.
    std::uint32_t getControlChanges() const { return controlChanges_; }

    // Seconds since the age was last restarted, at each sample of the
    // current vector: formed at its first read, as nothing reads most ages.
    // Valid until the next vector.
    const DSPVector& ageRow() const;

    SignalBlockArrayBase<float, 8> outputs;
    std::int32_t writePosition{0};
    float gate{0.0f};
    float pitch{0.0f};
    float pitchBend{0.0f};
    float pitchOffset{0.0f};
    float mod{0.0f};
    float x{0.0f};
    float y{0.0f};
    float z{0.0f};
    // The key of the note the voice holds; meaningful only while busy. Key 0
    // is a real note, so a voice is free because it holds no note, not
    // because its key is 0.
    std::int64_t key{0};
    bool busy{false};
    bool sustained{false};
    bool newNote{false};
    std::uint8_t channel{0};
    // The key and host note id of the last note the voice took, kept after its
    // release so that a choke still finds a voice that rings on; -1 after a
    // reset.
    std::int32_t lastKey{-1};
    std::int32_t noteId{-1};
    // The sample of this vector at which a choke or All Sound Off ended the
    // voice's sound, and at which All Notes Off released its note; -1 when
    // none did. The synth fades a choked voice out at once, and ends a voice
    // that All Notes Off released but whose release never ends.
    std::int32_t chokeSample{-1};
    std::int32_t allNotesOffSample{-1};
    std::uint32_t age{0};
    std::int32_t ageIncrement{0};
    PitchGlide pitchGlide;
    LinearGlide bendGlide;
    LinearGlide pitchOffsetGlide;
    LinearGlide modGlide;
    LinearGlide xGlide;
    LinearGlide yGlide;
    LinearGlide zGlide;
    float glideSeconds{0.0f};
    std::int32_t glideSamples{0};
    bool glideOff{false};
    std::uint32_t randomSeed{0};
    LinearGlide driftGlide;
    std::int32_t driftCounter{0};
    float driftTarget{0.0f};
    float driftAmount{0.0f};
    std::int32_t driftPeriod{0};
    double sampleRate{0.0};

   private:
    friend class EventsToSignals;

    int voiceNumber_{0};
    bool recomputeTiming_{true};
    // A run of the age row as written: its samples, the count at its start
    // and its increment.
    struct AgeRun
    {
      std::int32_t start;
      std::int32_t end;
      std::uint32_t first;
      std::uint32_t increment;
    };
    void formAgeRow() const;
    // Notes the age's run up to sample `end` of the vector and moves the
    // write position there.
    void writeAge(int end);

    // The runs of the last vector that wrote any, this one's once it does.
    std::array<AgeRun, kFramesPerVector> ageRuns_{};
    std::size_t ageRunCount_{0};
    bool ageRunsCurrent_{false};
    mutable DSPVector ageRow_;
    mutable bool ageFormed_{true};
    std::uint32_t controlChanges_{0};
    // Whether this vector's gate, pressure, mod, x or y row may differ from
    // the last vector's.
    bool controlsMoved_{true};
    // While set, the gate row holds standingGate_ at every sample.
    bool gateStands_{false};
    float standingGate_{0.0f};
    // While set, the gate, pitch and bend rows hold standingGate_,
    // standingPitch_ and standingBend_ at every sample, and the mod, x and y
    // rows their glides' outputs: a vector that would write them so again
    // leaves them.
    bool rowsStand_{false};
    float standingPitch_{0.0f};
    float standingBend_{0.0f};
    // While set, the pressure row holds the pressure glide's output plus the
    // row zAdded_ named with count zAddedCount_ (none when null): a vector
    // whose glide rests and whose addend kept its count leaves it.
    // Off, the shortcuts that leave rows or glides as they are take the
    // plain path, as the reference of a comparison does.
    bool skipUnchanged_{true};
    bool zStands_{false};
    const DSPVector* zAdded_{nullptr};
    std::uint32_t zAddedCount_{0};
    void writePressureRow(const DSPVector* added, std::uint32_t addedCount);
    // Set when this vector left every row as it stood, read nothing from
    // the drift (its amount 0) and left its pressure glide at rest: a vector
    // in which no input changes leaves them again.
    bool standsStill_{false};
    // Such a vector: the age and the drift move on.
    void standStill();
  };

  // One MIDI controller's value, smoothed over about 20 ms.
  class SmoothedController
  {
   public:
    void setSampleRate(double rate);
    void process();
    // Whether process() would change nothing until input or the sample rate
    // changes.
    bool rests() const { return !recomputeTiming_ && glide_.restsAt(input); }
    const DSPVector& getOutput() const { return glide_.getOutput(); }

    float input{0.0f};

   private:
    LinearGlide glide_;
    double sampleRate_{0.0};
    bool recomputeTiming_{true};
  };

  struct KeyState
  {
    enum : std::uint8_t
    {
      kOff = 0,
      kHeld = 1,
      kSustained = 2,  // released while the pedal is down
    };
    std::uint8_t state{kOff};
    float value{0.0f};        // value1 of the key's last note-on
    float velocity{0.0f};     // and its value2
    std::uint32_t order{0};   // noteCounter at that note-on
    std::uint8_t channel{0};  // the channel and host note id of that note-on
    std::int32_t noteId{-1};
  };

  // The last values received on a channel in the MPE protocol.
  struct ChannelState
  {
    float bend{0.0f};
    float mod{0.0f};
    float x{0.0f};
    float y{0.0f};
    float z{0.0f};
  };

  explicit EventsToSignals(std::size_t eventCapacity = kDefaultEventCapacity);
  EventsToSignals(const EventsToSignals&) = delete;
  EventsToSignals& operator=(const EventsToSignals&) = delete;

  // Main thread, not while vectors are made.
  void setSampleRate(double rate);
  void setEventCapacity(std::size_t capacity) { events_.setCapacity(capacity); }
  std::size_t getEventCapacity() const { return events_.capacity(); }

  // Every voice, key and pending event, at once.
  void clear();
  int setPolyphony(int n);
  // Off, every voice writes its rows in every vector, as a reference for
  // the shortcuts that leave them.
  void setSkipUnchanged(bool skip);
  int getPolyphony() const { return polyphony_; }
  // Audio thread, between vectors: n voices, or the protocol p, from the next
  // vector on. Every note ends at that vector's first sample as All Notes Off
  // ends it, so that no key stays held and no voice rings on that no ending
  // reaches; voices that no longer sound start afresh. Pending events stay.
  int changePolyphony(int n);
  void changeProtocol(Symbol p);
  void setPitchBendInSemitones(float r) { pitchBendSemitones_ = r; }
  void setMPEPitchBendInSemitones(float r) { mpePitchBendSemitones_ = r; }
  void setPitchGlideInSeconds(float seconds);
  void setDriftAmount(float amount);
  // Audio thread, between vectors. A switch with keys held brings the voices
  // onto the new layout at the next vector's first sample: in unison every
  // voice to the most recent held key, out of it one voice a held key, the
  // most recent first, so that each held key ends with its own note-off.
  void setUnison(bool on);

  // Negative times count as the start of the next vector. An event that finds
  // the list full is dropped and counted, except an ending (a note-off, a
  // choke, All Notes Off or All Sound Off, the pedal let up), which takes the
  // place of a continuous message (bend, pressure, expression, controller):
  // of its vector, one that a later message of the same kind there overrides
  // if it can; that message is dropped and counted instead. Where the list
  // holds none, a note-on gives way (of the ending's vector if it can), whose
  // note then never starts; where it holds endings alone, the later of two
  // alike, which ends nothing the earlier left. Events at one
  // frame are taken by type, note-ons before note-offs (which keeps legato
  // between keys), except that a note-on added after an ending of its key at
  // its frame is taken after that ending, as the host ordered them.
  void addEvent(const Event& event);
  bool isEventListFull() const { return events_.size() == events_.capacity(); }
  void clearEvents() { events_.clear(); }
  void adjustEventsInBuffer(int samples);
  std::size_t getPendingEvents() const { return events_.size(); }
  std::uint64_t getDroppedEvents() const { return droppedEvents_.load(std::memory_order_relaxed); }

  // One vector; none until the vector that holds the first event.
  void makeSignalBlock();
  void processEvent(const Event& event);

  Voice& getVoice(int v) { return voices_[v]; }
  const Voice& getVoice(int v) const { return voices_[v]; }
  const DSPVector& getControllerOutput(int n) const { return controllers_[n].getOutput(); }
  // Counts the vectors in which controller n's output may have moved, as
  // Voice::getControlChanges counts a voice's.
  std::uint32_t getControllerChanges(int n) const { return controllerChanges_[static_cast<std::size_t>(n)]; }
  const KeyState& getKeyState(int key) const { return keyStates_[key]; }
  const ChannelState& getChannelState(int channel) const { return channelStates_[channel]; }
  int getLastVoiceTaken() const { return lastVoiceTaken_; }
  bool getSustainPedal() const { return sustainPedal_; }
  bool isMPEMemberChannel(int channel) const;

  int countHeldKeys() const;
  int countActiveVoices() const;
  void resetTimes();

  // Written directly by the owner every block.
  Symbol protocol;
  int modController{16};

 private:
  void processNoteOn(const Event& event);
  // The rank that puts a note-on after the endings of its key at its frame.
  std::uint8_t rankAfterEndings(const Event& on) const;
  // The pending continuous message an ending at this time may replace; none
  // when the list holds no continuous message.
  std::optional<std::size_t> replaceableMessage(std::int32_t time) const;
  // Where the list holds no continuous message: the pending note-on an
  // ending at this time may replace; none when there is none.
  std::optional<std::size_t> replaceableNoteOn(std::int32_t time) const;
  // The first pending ending alike to this one (the same kind, channel, key
  // and note id); none when there is none.
  std::optional<std::size_t> sameEnding(const Event& ending) const;
  // The first pending ending alike to one before it; none when there is none.
  std::optional<std::size_t> repeatedEnding() const;
  bool endsKeyOf(const Event& ending, const Event& on) const;
  void resetSilentVoices(int from);
  void processNoteOff(const Event& event);
  void processNoteChoke(const Event& event);
  // Unison: whether the event reaches the note the voices sound, and every
  // voice moved to the most recent held key at the event's sample.
  bool reachesUnisonNote(const Event& event) const;
  void returnToLatestHeldKey(const Event& event);
  // The held keys, the most recent first; returns how many.
  int heldKeysByRecency(std::array<int, kKeys>& keys) const;
  // The note-on that key k's last note-on was, at sample 0.
  Event heldKeyNote(int k) const;
  void followUnisonSwitch();
  // All Notes Off and All Sound Off: the voices and keys of the event's
  // channel.
  void endChannelNotes(const Event& event, bool silence);
  void processSustainPedal(const Event& event);
  void processControllerEvent(const Event& event);
  void processPitchWheelEvent(const Event& event);
  void processNotePressureEvent(const Event& event);
  void processChannelPressureEvent(const Event& event);
  void processNoteExpressionEvent(const Event& event);
  void startVoiceFromChannel(Voice& voice, int channel);
  void markControllerMoving(int n);
  void setControllerInput(int n, float value);
  void processControllers();
  // Whether a note-off or a choke reaches a voice whose note has this key:
  // the event's key, channel and note id each match or are the wildcard. An
  // exact key ignores the channel in the MIDI protocol, as MIDI note-offs
  // always have.
  bool reachesNote(const Event& event, std::int64_t key, int channel, std::int32_t noteId) const;
  int findFreeVoice();
  // The voice whose note of this key only the pedal holds; 0 for none.
  int findPedalledVoice(int key) const;
  int findNearestVoice(int key) const;
  static int getKeyIndex(const Event& event) { return event.key > 127 ? 127 : event.key; }
  bool isMPE() const { return protocol == kMPEProtocol; }

  std::array<Voice, kVoices> voices_;
  std::array<SmoothedController, kControllers> controllers_;
  // Bit n % 64 of word n / 64 is set while controller n may still move; the
  // others rest and are not processed.
  static constexpr std::size_t kControllerWords = (kControllers + 63) / 64;
  std::array<std::uint64_t, kControllerWords> movingControllers_{};
  std::array<std::uint32_t, kControllers> controllerChanges_{};
  // The protocol the last vector's rows were formed in.
  Symbol rowsProtocol_;
  std::array<KeyState, kKeys> keyStates_;
  std::array<ChannelState, kChannels> channelStates_;
  EventList events_;
  int polyphony_{0};
  int lastVoiceTaken_{-1};
  bool sustainPedal_{false};
  double sampleRate_{0.0};
  float pitchBendSemitones_{7.0f};
  float mpePitchBendSemitones_{24.0f};
  bool unison_{false};
  std::uint32_t noteCounter_{1};
  bool eventsReceived_{false};  // since the first vector that held an event
  bool endNotesAtNextVector_{false};
  bool unisonSwitched_{false};
  std::atomic<std::uint64_t> droppedEvents_{0};
  // Whether the next vector may leave every voice as it stands: set by a
  // vector after which each running voice standsStill_, cleared by a clear
  // and a new drift amount. Such a vector checks what else it may receive
  // (events, endings, switches, moving controllers, another protocol or
  // bend range); a new rate moves every controller, a new glide time
  // leaves resting glides at rest.
  bool stillAllowed_{false};
  bool skipUnchanged_{true};
  float stillBendRange_{0.0f};
  float stillMPEBendRange_{0.0f};
  bool standsStill() const;
};
}  // namespace bl
