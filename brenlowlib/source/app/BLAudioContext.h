#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "BLDSPBuffer.h"
#include "BLDSPVectors.h"
#include "BLEventsToSignals.h"
#include "BLQueue.h"

namespace bl
{
// The bridge between host blocks of any length up to a maximum and a processor
// that works in whole 64-frame vectors. Host audio is buffered in rings, host
// events become per-voice control rows, the host transport becomes a
// per-vector beat phase, the processor is called once per complete vector,
// and its output reaches the host exactly one vector (64 frames) later.
//
// Threads: construction, resizeBuffers, clear and setSampleRate run on the
// main thread while no block is processed; they allocate. process,
// addInputEvent and updateTime run on the audio thread, before the process
// of the block they belong to, and never allocate, lock or wait.
// postInputEvent is for one producer on another thread.
class AudioContext
{
 public:
  // The host transport as seen by modulators, kept as the song's timeline:
  // between changes each frame's position is worked out from the frame
  // where the host last said something new, so that where host blocks start
  // changes no bit. Written on the audio thread; other units read
  // phaseSignal(), vectorStartPosition, quarterNotesPerSample and isRunning.
  struct ProcessTime
  {
    // What the host says of its transport at one frame.
    struct HostTransport
    {
      double position{0.0};        // quarter notes
      double tempo{120.0};         // beats per minute; 0 or less: from the movement
      double tempoIncrement{0.0};  // beats per minute per sample from then on
      bool playing{false};
    };

    // A stretch of the song from one frame on: the position at an anchor
    // frame, the rate there and its change per sample (a tempo ramp), both
    // in quarter notes. Frames count from the context's last clear.
    struct Segment
    {
      std::int64_t from{0};
      std::int64_t anchor{0};
      double position{0.0};
      double rate{0.0};
      double rateStep{0.0};
      bool running{false};

      // A ramp ends where its rate reaches 0 or kMaxRate; the rate then
      // stays there.
      double positionAt(std::int64_t frame) const;
      double rateAt(double frame) const;
    };

    // Quarter notes per sample: beyond it a rate is taken as this.
    static constexpr double kMaxRate = 1.0;
    // A host position within this many frames' advance of the timeline's
    // is taken as the timeline's own (the rounding of the host's clock).
    static constexpr double kToleranceFrames = 1.0;
    // Beyond this a difference of position is a jump, not drift to steer.
    static constexpr double kJumpThreshold = 0.05;
    static constexpr std::size_t kPendingSegments = 8;
    static constexpr std::int64_t kSteeringFrames = 2048;

    // Beat phase of each frame of the current vector, 0 up to 1 per quarter
    // note (the position itself up to 0, in a pre-roll, which passes through
    // -1); while the transport stands, where the song stands. Whether it runs
    // is isRunning's to say. Formed at its first read in a vector, from the
    // segments in force in it: a vector nobody reads costs no row. Valid
    // until the next vector.
    const DSPVector& phaseSignal() const;
    double sampleRate{0.0};
    // Quarter notes at the current vector's first frame.
    double vectorStartPosition{0.0};
    // The mean over the current vector, so that the next vector starts
    // 64 times it later.
    double quarterNotesPerSample{0.0};
    // Whether the transport runs throughout the current vector.
    bool isRunning{false};

    // In force at the next vector's first frame, then the changes due after
    // it, in frame order.
    Segment current;
    std::array<Segment, kPendingSegments> pending{};
    std::size_t pendingCount{0};
    // Frames turned into vectors since the last clear.
    std::int64_t nextVectorFrame{0};
    // The last update: its frame and its position, which only an update
    // that finds the song running reads.
    std::int64_t lastUpdateFrame{0};
    double lastHostPosition{0.0};
    // The song as the host last told it anew, which its later updates are
    // held to (steering aside, the timeline follows it).
    Segment told;
    // The current vector's first frame and the segments in force in it, in
    // frame order, the first from that frame on.
    std::int64_t vectorStartFrame{0};
    std::array<Segment, kPendingSegments + 1> vectorSegments{};
    std::size_t vectorSegmentCount{1};

    // The host's transport at `offset` frames from the next vector's first
    // frame. A change of tempo (the position going on where the timeline
    // has it) takes effect at its frame; a start, a stop or a jump at the
    // first frame of the vector that holds it, as parameter changes do. A
    // difference of position up to kJumpThreshold is steered out over
    // kSteeringFrames. Non-finite positions or tempos are ignored.
    void update(const HostTransport& host, std::uint64_t offset);
    void clear();
    void makeTimeSignals();

   private:
    static double tolerance(double rate);
    // Whether a host update at `frame` (its segment `now` and its position)
    // goes on as `said` had it.
    static bool sameCourse(const Segment& said, const Segment& now, std::int64_t frame, double position);
    const Segment& inForceAt(std::int64_t frame) const;
    // Drops the pending changes from the segment's first frame on, then adds
    // it.
    void change(const Segment& segment);
    // The pending changes due by `frame`: the last becomes current, and
    // those due after `from` are noted among the vector's segments.
    void takeDue(std::int64_t frame, std::int64_t from);
    static float phaseOf(double position);

    // The row phaseSignal() last formed and whether it is this vector's.
    mutable DSPVector phase_{0.0f};
    mutable bool phaseFormed_{true};
  };

  // Returns true to drop a note-on.
  using NoteFilter = bool (*)(void* context, const Event& event);

  static constexpr std::uint64_t kDefaultMaxFrames = 4096;
  static constexpr std::size_t kPostedEventSlots = 2048;

  AudioContext(std::size_t inputs, std::size_t outputs, std::size_t eventChannels);
  AudioContext(const AudioContext&) = delete;
  AudioContext& operator=(const AudioContext&) = delete;

  // Main thread. The rings hold the largest block plus the one vector of
  // delay; every converter's event list gets room for eventCapacity pending
  // events, and events beyond that are dropped and counted, never grown.
  // Existing converters keep their state; posted-event queues start empty.
  void resizeBuffers(std::size_t inputs, std::size_t outputs, std::uint64_t maxFrames, std::size_t eventChannels,
                     std::size_t eventCapacity = EventsToSignals::kDefaultEventCapacity);
  void clear();
  void setSampleRate(double rate);

  // Audio thread: the host's transport at `time` frames into the host block
  // about to be processed (as event times are), before that block's process.
  void updateTime(const ProcessTime::HostTransport& transport, std::uint32_t time = 0);
  void updateTime(double positionInQuarterNotes, double tempo, bool playing)
  {
    updateTime({positionInQuarterNotes, tempo, 0.0, playing});
  }

  // Audio thread. Calls processVector(this) for every complete 64-frame vector,
  // after this vector's inputs, time signals and voice rows are ready; the
  // processor writes its output into `outputs`. Any callable works, taken by
  // reference and called directly, so a lambda around a processor's block
  // function costs no allocation and no indirection beyond its own. A host
  // block longer than the prepared maximum produces silence (callers split
  // longer ones); a null output pointer array or a context without outputs
  // does nothing. A null channel pointer skips that channel (inputs give
  // zeros, outputs are dropped).
  template <typename ProcessVector>
  void process(const float* const* inputs, float* const* outputs, std::size_t frames, ProcessVector&& processVector)
  {
    process(
        inputs, outputs, frames, [](AudioContext*) {}, processVector);
  }

  // The same, calling beforeNotes(this) in every vector before the event
  // channels write its voice rows: where the processor changes the
  // converters' voices or protocol, so that a change comes before the
  // vector's notes.
  template <typename BeforeNotes, typename ProcessVector>
  void process(const float* const* inputs, float* const* outputs, std::size_t frames, BeforeNotes&& beforeNotes,
               ProcessVector&& processVector)
  {
    if (!beginProcess(inputs, outputs, frames)) return;
    while (framesBuffered_ >= kFramesPerVector)
    {
      beginVector();
      beforeNotes(this);
      makeVoiceRows();
      if constexpr (std::is_pointer_v<std::remove_reference_t<ProcessVector>>)
      {
        if (processVector) processVector(this);
      }
      else
      {
        processVector(this);
      }
      endVector();
    }
    endProcess(outputs, frames);
  }

  // Audio thread: the same without a processor, so outputs are whatever the
  // rows hold.
  void process(const float* const* inputs, float* const* outputs, std::size_t frames)
  {
    process(inputs, outputs, frames, [](AudioContext*) {});
  }

  // Audio thread. A note-on first passes noteFilter. The time is an offset
  // into the host block about to be processed. Channels that do not exist are
  // ignored.
  void addInputEvent(const Event& event, std::size_t channel);

  // Any one other thread. False for a channel that does not exist or a full
  // queue; the events are taken at the start of the next process.
  bool postInputEvent(const Event& event, std::size_t channel);

  // Audio thread. Poly voice n (from 0) of an existing channel. Inline: the
  // engine asks for every voice in every vector.
  EventsToSignals::Voice& getInputVoice(std::size_t n, std::size_t channel)
  {
    return eventsToSignals_[channel]->getVoice(static_cast<int>(n) + 1);
  }
  // Smoothed controller n (0 to 128) of a channel; zeros when either does
  // not exist. Valid until the next vector.
  const DSPVector& getInputController(std::size_t n, std::size_t channel) const;

  // The converter of an existing channel, whose options the owner sets.
  EventsToSignals& getEventsToSignals(std::size_t channel) { return *eventsToSignals_[channel]; }
  const EventsToSignals& getEventsToSignals(std::size_t channel) const { return *eventsToSignals_[channel]; }
  std::size_t getEventChannels() const { return eventsToSignals_.size(); }

  std::uint64_t getMaxFrames() const { return maxFrames_; }
  // Whether every ring got the room resizeBuffers asked for.
  bool hasBuffers() const;
  std::uint32_t getFramesBuffered() const { return framesBuffered_; }

  // The current vector: the processor reads inputs and writes outputs, one
  // row per audio channel.
  SignalBlockDynamic inputs;
  SignalBlockDynamic outputs;
  ProcessTime processTime;

  // Installed by the owner on the audio thread; called there only.
  NoteFilter noteFilter{nullptr};
  void* noteFilterContext{nullptr};

 private:
  bool beginProcess(const float* const* in, float* const* out, std::size_t frames);
  void beginVector();
  void makeVoiceRows();
  void endVector();
  void endProcess(float* const* out, std::size_t frames);
  void addEventToChannel(Event event, std::size_t channel);

  std::vector<std::unique_ptr<EventsToSignals>> eventsToSignals_;
  const DSPVector noController_;
  std::vector<std::unique_ptr<Queue<Event>>> postedEvents_;
  std::vector<DSPBuffer> inputBuffers_;
  std::vector<DSPBuffer> outputBuffers_;
  std::uint64_t maxFrames_{kDefaultMaxFrames};
  std::uint32_t framesBuffered_{0};
};
}  // namespace bl
