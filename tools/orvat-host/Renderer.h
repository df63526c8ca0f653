#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EventLists.h"
#include "EventSequence.h"
#include "PluginInstance.h"

namespace orvathost
{
// How a render meets the clock and the host's main thread.
enum class RenderMode
{
  // Each block goes to the plug-in when its time comes, as a DAW plays; the
  // main thread serves the plug-in meanwhile.
  RealTime,
  // As fast as the plug-in renders, as a DAW exports; the main thread serves
  // the plug-in's timers and callbacks meanwhile.
  Offline,
  // As fast as the plug-in renders, with the main thread blocked until the
  // render ends, as a DAW that exports on its main thread: nothing the
  // plug-in asks of the main thread is served before then.
  OfflineMainBlocked,
};

struct RenderSettings
{
  RenderMode mode{RenderMode::Offline};
  double sampleRate{48000.0};
  // The largest block; activation allows 1 to this many frames a call.
  std::uint32_t maxBlock{512};
  // When set, each process call takes a pseudo-random 1..maxBlock frames
  // drawn from this seed; otherwise every call but the last takes maxBlock.
  std::optional<std::uint32_t> varyBlocksSeed;
  // Without a transport the plug-in gets none at all.
  bool transport{true};
  // When the sequence has no end, the render lasts until its last event plus
  // this many seconds.
  double tailSeconds{1.0};
  std::size_t outputEventCapacity{16384};
  // Called on the audio thread just before and after every process call with
  // the call's index. The host's own audio loop neither allocates nor locks,
  // so between the two only the plug-in runs.
  std::function<void(std::uint64_t call)> beforeProcess;
  std::function<void(std::uint64_t call)> afterProcess;
  // Called on the main thread after each round of the host's main-thread
  // work while the audio thread runs; host().wake() from it starts the next
  // round at once.
  std::function<void()> mainThreadWork;
};

struct PortAudio
{
  std::string name;
  std::vector<std::vector<float>> channels;
};

struct RenderResult
{
  bool ok{false};
  std::string error;
  std::vector<PortAudio> outputs;  // one per audio output port, in port order
  std::vector<RecordedEvent> outputEvents;
  std::uint64_t frames{0};
  std::uint64_t processCalls{0};
};

// Plays a sequence through an initialized, inactive instance. Activates it
// at the settings' rate; on an audio thread of its own runs start processing,
// the process calls (with the flushes and resets the sequence asks for
// between them) and stop processing, while the calling (main) thread does the
// host's main-thread work or, in RenderMode::OfflineMainBlocked, waits; then
// deactivates it and does the main-thread work that is due. The sequence's
// reactivations and state loads are made at their frames, on the main thread
// between two blocks, in every mode, while the audio thread waits for them. Output
// samples start as NaN, so samples the plug-in leaves unwritten show;
// non-finite output is a violation.
//
// Not ok, with the reason in error, when a parameter name is unknown, a state
// file cannot be read, the plug-in has no note port for the sequence's notes
// or MIDI or no flush for its flushes, activation, a reactivation, a state
// load or start processing fails, or a process call returns an error.
RenderResult render(PluginInstance& instance, const Sequence& sequence, const RenderSettings& settings);
}  // namespace orvathost
