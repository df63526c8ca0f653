#pragma once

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
// addInputEvent and updateTime run on the audio thread, in the order events,
// time, process, once per host block, and never allocate, lock or wait.
// postInputEvent is for one producer on another thread.
class AudioContext
{
 public:
  // The host transport as seen by modulators. Written on the audio thread;
  // other units read phaseSignal, vectorStartPosition, quarterNotesPerSample
  // and isRunning.
  struct ProcessTime
  {
    // Beat phase of each frame of the current vector, 0 up to 1 per quarter
    // note, or -1 throughout while the transport is not running.
    DSPVector phaseSignal{-1.0f};
    double bpm{0.0};
    double sampleRate{0.0};
    // Quarter notes at the current vector's first frame.
    double vectorStartPosition{0.0};
    double quarterNotesPerSample{0.0};
    bool isRunning{false};
    float phase{-1.0f};
    bool wasPlaying{false};
    bool wasRunning{false};
    double phaseIncrement{0.0};
    double nominalIncrement{0.0};
    std::int64_t correctionSamplesLeft{0};
    std::uint64_t framesSinceUpdate{0};
    std::uint64_t hostFramesSinceUpdate{0};
    double lastHostPosition{-1.0};
    // Quarter notes at the next vector's first frame.
    double position{0.0};

    // hostPosition: quarter notes at the host block's first frame;
    // framesBuffered: host frames received before this block and not yet
    // turned into vectors. Non-finite positions or tempos are ignored.
    void setTimeAndRate(double hostPosition, double tempo, bool playing, std::uint64_t framesBuffered);
    void clear();
    void makeTimeSignals();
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

  // Audio thread, once per host block after its events and before process.
  void updateTime(double positionInQuarterNotes, double tempo, bool playing);

  // Audio thread. Calls processVector(this) for every complete 64-frame vector,
  // after this vector's inputs, time signals and voice rows are ready; the
  // processor writes its output into `outputs`. Any callable works, taken by
  // reference and called directly, so a lambda around a processor's block
  // function costs no allocation and no indirection beyond its own. A host
  // block longer than the prepared maximum produces silence; a null output
  // pointer array or a context without outputs does nothing. A null channel
  // pointer skips that channel (inputs give zeros, outputs are dropped).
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

  // Audio thread. Poly voice n (from 0) of an existing channel.
  EventsToSignals::Voice& getInputVoice(std::size_t n, std::size_t channel);
  // Smoothed controller n (0 to 128) of a channel; zeros when either does
  // not exist. Valid until the next vector.
  const DSPVector& getInputController(std::size_t n, std::size_t channel) const;

  // The converter of an existing channel, whose options the owner sets.
  EventsToSignals& getEventsToSignals(std::size_t channel) { return *eventsToSignals_[channel]; }
  const EventsToSignals& getEventsToSignals(std::size_t channel) const { return *eventsToSignals_[channel]; }
  std::size_t getEventChannels() const { return eventsToSignals_.size(); }

  std::uint64_t getMaxFrames() const { return maxFrames_; }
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
