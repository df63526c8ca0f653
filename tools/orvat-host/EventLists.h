#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "CLAP.h"
#include "Violations.h"

namespace orvathost
{
// One event of any core type, stored by value. Every member begins with the
// header, so the header can be read whichever member was written.
union AnyEvent
{
  clap_event_header header;
  clap_event_note note;
  clap_event_note_expression expression;
  clap_event_param_value param;
  clap_event_param_mod mod;
  clap_event_param_gesture gesture;
  clap_event_transport transport;
  clap_event_midi midi;
  clap_event_midi_sysex sysex;
  clap_event_midi2 midi2;
};

// The size of a core event type's record, 0 for a type CLAP does not define.
std::uint32_t coreEventSize(std::uint16_t type);

// An event a plug-in sent. frame counts from the start of the render: the
// block's first frame plus the event's time (0 for events sent by a flush
// outside processing). Only the first sizeof(AnyEvent) bytes of a larger event
// of another space are kept, and a SysEx buffer is not: its pointer is null.
struct RecordedEvent
{
  std::uint64_t frame;
  AnyEvent event;
};

// The host's events for one process or flush call: a window into events the
// caller owns, already in time order. Open only during the call, and only for
// the thread that makes it; any other use is a violation.
class InputEventList
{
 public:
  explicit InputEventList(Violations& violations);
  InputEventList(const InputEventList&) = delete;
  InputEventList& operator=(const InputEventList&) = delete;

  void open(const AnyEvent* events, std::uint32_t count);
  void close();
  const clap_input_events* clap() const { return &list_; }

 private:
  bool usable(const char* call) const;
  static std::uint32_t size(const clap_input_events* list);
  static const clap_event_header* get(const clap_input_events* list, std::uint32_t index);

  clap_input_events list_;
  Violations& violations_;
  const AnyEvent* events_{nullptr};
  std::uint32_t count_{0};
  std::atomic<bool> open_{false};
  std::atomic<std::thread::id> caller_{};
};

// Collects the events a plug-in pushes in process or flush calls, into
// storage reserved up front so that a push never allocates. Checks each event:
// a known core type with its exact size, a time within the block (when the
// block has frames) and no earlier than the event before it. A full list
// refuses the event, as CLAP allows a host to.
class OutputEventList
{
 public:
  OutputEventList(Violations& violations, std::size_t capacity);
  OutputEventList(const OutputEventList&) = delete;
  OutputEventList& operator=(const OutputEventList&) = delete;

  // blockFrame: the block's first frame; frames 0 for a flush.
  void open(std::uint64_t blockFrame, std::uint32_t frames);
  void close();
  const clap_output_events* clap() const { return &list_; }

  const std::vector<RecordedEvent>& events() const { return events_; }
  std::size_t refused() const { return refused_; }

 private:
  bool push(const clap_event_header* event);
  static bool tryPush(const clap_output_events* list, const clap_event_header* event);

  clap_output_events list_;
  Violations& violations_;
  std::vector<RecordedEvent> events_;
  std::size_t capacity_;
  std::size_t refused_{0};
  std::uint64_t blockFrame_{0};
  std::uint32_t frames_{0};
  std::uint32_t lastTime_{0};
  std::atomic<bool> open_{false};
  std::atomic<std::thread::id> caller_{};
};
}  // namespace orvathost
