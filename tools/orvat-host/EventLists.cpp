/*
 * Implements the two event lists that a plug-in sees during a process or flush call, and checks
 * how it uses them. The caller brackets the call with open and close; in between, the static
 * callbacks find their object through ctx and accept only the thread that called open. Input
 * events are handed out in place, while output events are validated and copied into storage that
 * keeps growing from block to block. Misuse is recorded in the shared Violations and answered with
 * 0, null or false.
 */
#include "EventLists.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace orvathost
{
// The result is compared with the size a plug-in declares, so 0 can stand for "unknown": no real
// record is empty.
std::uint32_t coreEventSize(std::uint16_t type)
{
  switch (type)
  {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
    case CLAP_EVENT_NOTE_END: return sizeof(clap_event_note);
    case CLAP_EVENT_NOTE_EXPRESSION: return sizeof(clap_event_note_expression);
    case CLAP_EVENT_PARAM_VALUE: return sizeof(clap_event_param_value);
    case CLAP_EVENT_PARAM_MOD: return sizeof(clap_event_param_mod);
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
    case CLAP_EVENT_PARAM_GESTURE_END: return sizeof(clap_event_param_gesture);
    case CLAP_EVENT_TRANSPORT: return sizeof(clap_event_transport);
    case CLAP_EVENT_MIDI: return sizeof(clap_event_midi);
    case CLAP_EVENT_MIDI_SYSEX: return sizeof(clap_event_midi_sysex);
    case CLAP_EVENT_MIDI2: return sizeof(clap_event_midi2);
    default: return 0;
  }
}

// The C struct carries this object's address, which a copy would leave pointing at the original;
// hence the deleted copy operations.
InputEventList::InputEventList(Violations& violations) : list_{this, &size, &get}, violations_(violations) {}

void InputEventList::open(const AnyEvent* events, std::uint32_t count)
{
  events_ = events;
  count_ = count;
  caller_.store(std::this_thread::get_id());
  // Set last, so that a thread which sees the list open also sees the events, count and caller
  // stored above.
  open_.store(true);
}

void InputEventList::close()
{
  open_.store(false);
}

bool InputEventList::usable(const char* call) const
{
  // Tested before the thread, because caller_ keeps its value after close: a late call from the
  // same thread would pass the second test.
  if (!open_.load())
  {
    violations_.add(std::string(call) + " called after the call that gave the list had returned");
    return false;
  }
  if (caller_.load() != std::this_thread::get_id())
  {
    violations_.add(std::string(call) + " called from another thread than the call that gave the list");
    return false;
  }
  return true;
}

std::uint32_t InputEventList::size(const clap_input_events* list)
{
  return guarded(0u, [&] {
    const auto* self = static_cast<const InputEventList*>(list->ctx);
    return self->usable("clap_input_events.size") ? self->count_ : 0u;
  });
}

const clap_event_header* InputEventList::get(const clap_input_events* list, std::uint32_t index)
{
  return guarded(static_cast<const clap_event_header*>(nullptr), [&]() -> const clap_event_header* {
    const auto* self = static_cast<const InputEventList*>(list->ctx);
    if (!self->usable("clap_input_events.get")) return nullptr;
    // With 3 events the valid indexes are 0 to 2, and asking for 3 is recorded as "event 3 of 3".
    if (index >= self->count_)
    {
      self->violations_.add("clap_input_events.get asked for event " + std::to_string(index) + " of " +
                            std::to_string(self->count_));
      return nullptr;
    }
    // Points into the caller's array. The header lies at the start of the union, so the plug-in
    // can cast it to the full event type.
    return &self->events_[index].header;
  });
}

OutputEventList::OutputEventList(Violations& violations, std::size_t capacity)
    : list_{this, &tryPush}, violations_(violations), capacity_(capacity)
{
  // push stops at capacity_, so the vector does not reallocate on the audio thread.
  events_.reserve(capacity);
}

void OutputEventList::open(std::uint64_t blockFrame, std::uint32_t frames)
{
  blockFrame_ = blockFrame;
  frames_ = frames;
  // Event times restart at 0 with each block. The collected events and the refused count are left
  // as they are.
  lastTime_ = 0;
  caller_.store(std::this_thread::get_id());
  open_.store(true);
}

void OutputEventList::close()
{
  open_.store(false);
}

bool OutputEventList::push(const clap_event_header* event)
{
  if (!open_.load())
  {
    violations_.add("clap_output_events.try_push called after the call that gave the list had returned");
    return false;
  }
  if (caller_.load() != std::this_thread::get_id())
  {
    violations_.add("clap_output_events.try_push called from another thread than the call that gave the list");
    return false;
  }
  if (!event)
  {
    violations_.add("clap_output_events.try_push given a null event");
    return false;
  }
  // The size is settled before the copy below, which reads that many bytes from the plug-in's
  // memory.
  if (event->space_id == CLAP_CORE_EVENT_SPACE_ID)
  {
    const std::uint32_t expected = coreEventSize(event->type);
    if (expected == 0 || event->size != expected)
    {
      violations_.add("output event of core type " + std::to_string(event->type) + " has size " +
                      std::to_string(event->size) +
                      (expected ? ", not " + std::to_string(expected) : std::string(", an unknown type")));
      return false;
    }
  }
  else if (event->size < sizeof(clap_event_header))
  {
    violations_.add("output event of space " + std::to_string(event->space_id) + " is shorter than its header");
    return false;
  }
  // A block of 512 frames accepts times 0 to 511. With 0 frames, as in a flush, the limit does not
  // apply.
  if (frames_ > 0 && event->time >= frames_)
  {
    violations_.add("output event at time " + std::to_string(event->time) + " in a block of " +
                    std::to_string(frames_) + " frames");
    return false;
  }
  // Equal times are accepted; only a step backwards is a violation.
  if (event->time < lastTime_)
  {
    violations_.add("output event at time " + std::to_string(event->time) + " pushed after one at " +
                    std::to_string(lastTime_));
    return false;
  }
  // Updated before the capacity test, so the order is still checked among events that a full list
  // refuses.
  lastTime_ = event->time;
  if (events_.size() >= capacity_)
  {
    // Counted but not recorded as a violation, since the plug-in did nothing wrong.
    ++refused_;
    return false;
  }
  RecordedEvent recorded{};
  // Time 100 in a block that starts at frame 1024 is stored as frame 1124.
  recorded.frame = blockFrame_ + event->time;
  // The bound matters for events of other spaces, which may be larger than the union. A shortened
  // copy keeps the original size in its header.
  std::memcpy(&recorded.event, event, std::min<std::size_t>(event->size, sizeof(AnyEvent)));
  // The buffer belongs to the plug-in and may be gone after the call. The space is tested too,
  // because the same type number means something else in another space.
  if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_MIDI_SYSEX)
    recorded.event.sysex.buffer = nullptr;
  events_.push_back(recorded);
  return true;
}

bool OutputEventList::tryPush(const clap_output_events* list, const clap_event_header* event)
{
  return guarded(false, [&] { return static_cast<OutputEventList*>(list->ctx)->push(event); });
}
}  // namespace orvathost
