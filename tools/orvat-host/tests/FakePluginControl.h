#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// What tests and the fake plug-in share: switches that make the plug-in
// misbehave, and what it saw. Tests reach it through the plug-in library's
// factory "orvat.test.fake-control"; it lives as long as the library stays
// loaded. Switches are set before the call that reads them.
namespace fakeplugin
{
inline constexpr char kControlFactoryId[] = "orvat.test.fake-control";
inline constexpr char kPluginId[] = "org.orvat.test.fake-synth";
inline constexpr std::uint32_t kGainId = 7;

// The calls whose thread the plug-in records.
enum Call
{
  kInit,
  kActivate,
  kDeactivate,
  kStartProcessing,
  kProcess,
  kStopProcessing,
  kReset,
  kOnMainThread,
  kOnTimer,
  kOnFd,
  kFlush,
  kStateSave,
  kStateLoad,
  kCallCount
};

struct ReceivedEvent
{
  std::int64_t frame;  // steady time of the block plus the event's time
  std::uint16_t type;
  std::int16_t key;
  double value;          // velocity, expression or parameter value, tempo, MIDI status
  std::uint32_t flags;   // transport flags, note id, expression id, last MIDI byte, cookie given back
  std::int64_t beats{};  // transport song position in CLAP beat time
};

struct Control
{
  // Misbehaviours, each done once.
  std::atomic<bool> touchHostInCreate{false};
  std::atomic<bool> rescanFromAudioThread{false};
  std::atomic<bool> registerTimerFromAudioThread{false};
  std::atomic<bool> requestFlushFromAudioThread{false};
  std::atomic<bool> pushMalformedEvent{false};
  std::atomic<bool> keepTimerAtDestroy{false};
  std::atomic<bool> ignoreTextCapacity{false};
  std::atomic<bool> leaveRearUnwritten{false};
  // Allowed requests, each done once.
  std::atomic<bool> requestCallbackFromAudioThread{false};
  std::atomic<bool> requestFlushInInit{false};
  std::atomic<bool> pushGestureInProcess{false};
  std::atomic<bool> pushGestureInFlush{false};

  // What the plug-in saw.
  std::atomic<std::thread::id> lastThread[kCallCount];
  std::atomic<int> calls[kCallCount];
  std::atomic<int> timerTicks{0};
  std::atomic<int> fdReadBytes{0};
  char initPath[1024]{};
  int fdWriteEnd{-1};  // bytes written here reach on_fd
  static constexpr int kMaxEvents = 512;
  ReceivedEvent events[kMaxEvents]{};
  std::atomic<int> eventCount{0};
};
}  // namespace fakeplugin
