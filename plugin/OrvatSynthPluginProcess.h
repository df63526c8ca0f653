#pragma once

// bl::CLAPPlugin, the audio thread's process call, the host's events turned
// into the audio context's, and changes sent back to the host.
// Included by the units that instantiate the glue.

#include "OrvatSynthPlugin.h"

namespace bl
{
// 120 beats per minute without a tempo, the song's start without a position.
inline AudioContext::ProcessTime::HostTransport hostTransport(const clap_event_transport& t)
{
  const bool hasTempo = (t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0;
  const double beats = (t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE)
                           ? static_cast<double>(t.song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR)
                           : 0.0;
  return {beats, hasTempo ? t.tempo : 120.0, hasTempo ? t.tempo_inc : 0.0, (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0};
}

template <typename P, typename V>
clap_process_status CLAPPlugin<P, V>::processAudio(const clap_process& process)
{
  if (!audioContext || !processor) return CLAP_PROCESS_CONTINUE;
  // The transport at the block's first frame; transport events among the
  // input events change it at their own.
  if (process.transport) audioContext->updateTime(hostTransport(*process.transport));

  // "Front" left and right, "Rear" left and right; null where the host gives
  // no such channel. A call without them (a host's error: CLAP has hosts pass
  // a buffer for every port) is rendered into nowhere all the same, so that
  // its events come at their frames and time goes on.
  renderingBlock = {};
  const auto take = [](const clap_audio_buffer& port, float** pair) {
    if (!port.data32 || port.channel_count < 1) return;
    pair[0] = port.data32[0];
    if (port.channel_count > 1) pair[1] = port.data32[1];
  };
  if (process.audio_outputs && process.audio_outputs_count > 0) take(process.audio_outputs[0], renderingBlock.outputs);
  if (process.audio_outputs && process.audio_outputs_count > 1)
    take(process.audio_outputs[1], renderingBlock.outputs + 2);
  renderingBlock.frames = process.frames_count;
  if (process.in_events) convertCLAPEventsToAudioContext(*process.in_events);

  renderRest();
  countDroppedEvents();
  sendPendingParamChangesToHost(process.out_events);
  return CLAP_PROCESS_CONTINUE;
}

template <typename P, typename V>
std::uint32_t CLAPPlugin<P, V>::timeInRest(std::uint32_t time) const
{
  // Counted from the first frame the audio context has not been given yet.
  return time > renderingBlock.done ? time - renderingBlock.done : 0;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::countDroppedEvents()
{
  const std::uint64_t dropped = audioContext->getEventsToSignals(0).getDroppedEvents();
  droppedEventsUnsent += dropped - droppedEventsSeen;
  droppedEventsSeen = dropped;
  if (droppedEventsUnsent != 0 && droppedEventCounts.push(droppedEventsUnsent)) droppedEventsUnsent = 0;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::logDroppedEvents()
{
  std::uint64_t count = 0;
  while (droppedEventCounts.pop(count)) logDroppedEventCount(count);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::logDroppedEventCount(std::uint64_t count)
{
  log(CLAP_LOG_WARNING, "process: the event list was full; events dropped in one call: " + std::to_string(count));
}

template <typename P, typename V>
void CLAPPlugin<P, V>::renderRest()
{
  BlockInProgress& block = renderingBlock;
  float* outputs[4]{};
  for (int c = 0; c < 4; ++c) outputs[c] = block.outputs[c] ? block.outputs[c] + block.done : nullptr;
  render(outputs, block.frames - block.done);
  block.done = block.frames;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::renderBefore(std::uint32_t time)
{
  BlockInProgress& block = renderingBlock;
  if (time <= block.done) return;
  // The frames from the current vector's first one to the event; the vectors
  // before the event's are rendered, so that its change starts with its own,
  // as a note does.
  const std::uint32_t buffered = audioContext->getFramesBuffered();
  const std::uint32_t ahead = buffered + std::min(time, block.frames) - block.done;
  const std::uint32_t before = ahead / kFramesPerVector * kFramesPerVector;
  if (before <= buffered) return;
  const std::uint32_t end = block.done + before - buffered;
  const std::uint32_t frames = block.frames;
  block.frames = end;
  renderRest();
  block.frames = frames;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::render(float* const* outputs, std::uint32_t frames)
{
  P& synth = *processor;
  // A call longer than the audio context buffers (the activated maximum, or
  // more than CLAP allows) goes in pieces; the events wait for their frames.
  const auto piece = static_cast<std::uint32_t>(audioContext->getMaxFrames());
  for (std::uint32_t done = 0; done < frames;)
  {
    const std::uint32_t n = std::min(piece, frames - done);
    float* part[4]{};
    for (int c = 0; c < 4; ++c) part[c] = outputs[c] ? outputs[c] + done : nullptr;
    audioContext->process(
        nullptr, part, n, [&synth](AudioContext* c) { synth.beginVectorNotes(*c); },
        [&synth](AudioContext* c) { synth.processBlock(c->inputs, c->outputs, c); });
    done += n;
  }
}

template <typename P, typename V>
void CLAPPlugin<P, V>::convertCLAPEventsToAudioContext(const clap_input_events& events)
{
  if (!events.size || !events.get) return;
  const std::uint32_t count = events.size(&events);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const clap_event_header* h = events.get(&events, i);
    // Other spaces number their own types; a record shorter than its type's
    // would be read past its end.
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
    Event e;
    switch (h->type)
    {
      case CLAP_EVENT_NOTE_ON:
      case CLAP_EVENT_NOTE_OFF:
      case CLAP_EVENT_NOTE_CHOKE:
      {
        if (h->size < sizeof(clap_event_note)) continue;
        const auto& note = *reinterpret_cast<const clap_event_note*>(h);
        // A note-on needs its key and channel; a note-off or a choke with -1
        // in either ends every note it matches.
        const bool on = h->type == CLAP_EVENT_NOTE_ON;
        const int lowest = on ? 0 : -1;
        if (note.key < lowest || note.key > 127 || note.channel < lowest || note.channel > 15) continue;
        e.type = on ? Event::kNoteOn : h->type == CLAP_EVENT_NOTE_OFF ? Event::kNoteOff : Event::kNoteChoke;
        e.channel = static_cast<std::uint8_t>(note.channel + 1);
        e.key = note.key < 0 ? Event::kAnyKey : static_cast<std::uint16_t>(note.key);
        e.value1 = static_cast<float>(std::max<std::int16_t>(note.key, 0));
        e.value2 = note.velocity > 0.0 ? static_cast<float>(std::min(note.velocity, 1.0)) : 0.0f;
        e.noteId = note.note_id < 0 ? -1 : note.note_id;
        break;
      }
      case CLAP_EVENT_NOTE_EXPRESSION:
      {
        if (h->size < sizeof(clap_event_note_expression)) continue;
        const auto& x = *reinterpret_cast<const clap_event_note_expression*>(h);
        if (x.key < 0 || x.key > 127 || x.channel > 15 || !std::isfinite(x.value)) continue;
        switch (x.expression_id)
        {
          case CLAP_NOTE_EXPRESSION_TUNING: e.type = Event::kNotePitchExpression; break;
          case CLAP_NOTE_EXPRESSION_BRIGHTNESS: e.type = Event::kNoteYExpression; break;
          case CLAP_NOTE_EXPRESSION_PRESSURE: e.type = Event::kNotePressureExpression; break;
          default: continue;
        }
        // A negative (wildcard) channel reaches the key on every channel.
        e.channel = x.channel < 0 ? 0 : static_cast<std::uint8_t>(x.channel + 1);
        e.key = static_cast<std::uint16_t>(x.key);
        e.value1 = static_cast<float>(x.value);
        break;
      }
      case CLAP_EVENT_PARAM_VALUE:
        if (h->size < sizeof(clap_event_param_value)) continue;
        renderBefore(h->time);
        applyHostParamValue(*reinterpret_cast<const clap_event_param_value*>(h));
        continue;
      case CLAP_EVENT_TRANSPORT:
        if (h->size < sizeof(clap_event_transport)) continue;
        renderBefore(h->time);
        audioContext->updateTime(hostTransport(*reinterpret_cast<const clap_event_transport*>(h)), timeInRest(h->time));
        continue;
      case CLAP_EVENT_MIDI:
      {
        if (h->size < sizeof(clap_event_midi)) continue;
        const auto& midi = *reinterpret_cast<const clap_event_midi*>(h);
        const std::uint8_t status = midi.data[0];
        if (status < 0x80 || status >= 0xF0) continue;
        const std::uint8_t data1 = midi.data[1] & 0x7F;
        const std::uint8_t data2 = midi.data[2] & 0x7F;
        // Program changes and learned controllers first, a program's values
        // and learned values from the vector that holds the event on; a
        // control change also becomes a controller event below.
        if ((status >> 4) == 0xB || (status >> 4) == 0xC) renderBefore(h->time);
        processor->handleMIDIMessage(status, data1, data2);
        e.channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
        switch (status >> 4)
        {
          case 0x8:
          case 0x9:
            e.type = (status >> 4) == 0x9 && data2 != 0 ? Event::kNoteOn : Event::kNoteOff;
            e.key = data1;
            e.value1 = static_cast<float>(data1);
            e.value2 = static_cast<float>(data2) / 127.0f;
            break;
          case 0xA:
            e.type = Event::kNotePressure;
            e.key = data1;
            e.value1 = static_cast<float>(data2) / 127.0f;
            break;
          case 0xB:
            e.type = data1 == 64 ? Event::kSustainPedal : Event::kController;
            e.key = data1 == 64 ? 0 : data1;
            e.value1 = static_cast<float>(data2) / 127.0f;
            break;
          case 0xD:
            e.type = Event::kChannelPressure;
            e.value1 = static_cast<float>(data1) / 127.0f;
            break;
          case 0xE:
            e.type = Event::kPitchWheel;
            e.value1 = static_cast<float>(data2 * 128 + data1 - 8192) / 8192.0f;
            break;
          default: continue;  // program change
        }
        break;
      }
      default: continue;
    }
    // A full event list takes more once the vectors before the event have
    // used what they hold.
    if (audioContext->getEventsToSignals(0).isEventListFull()) renderBefore(h->time);
    e.time = static_cast<std::int32_t>(std::min<std::uint32_t>(timeInRest(h->time), INT32_MAX));
    audioContext->addInputEvent(e, 0);
  }
}

template <typename P, typename V>
void CLAPPlugin<P, V>::applyHostParamValue(const clap_event_param_value& event)
{
  const HostParam* param = hostParamById(event.param_id);
  if (!param || param->processorIndex < 0) return;
  const float real = param->hostToReal(event.value);
  if (!std::isnan(real)) processor->applyHostParameterValue(param->processorIndex, real);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::sendPendingParamChangesToHost(const clap_output_events* out)
{
  if (!out || !out->try_push) return;
  HostParamChange change;
  while (toHostQueue.pop(change))
  {
    const HostParam& param = hostParams[change.index];
    std::uint8_t& open = hostGestureOpen[change.index];
    const bool begins = !open;
    const bool ends = (change.gestureFlags & kMsgGestureEnd) || (!open && !(change.gestureFlags & kMsgGestureStart));
    const clap_event_param_gesture begin{
        {sizeof(clap_event_param_gesture), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0}, param.id};
    const clap_event_param_value value{
        {sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
        param.id,
        nullptr,
        -1,
        -1,
        -1,
        -1,
        param.realToHost(change.realValue)};
    const clap_event_param_gesture end{
        {sizeof(clap_event_param_gesture), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_END, 0}, param.id};
    // A refused event is not retried and keeps no other from the host.
    if (begins) out->try_push(out, &begin.header);
    out->try_push(out, &value.header);
    if (ends) out->try_push(out, &end.header);
    open = !ends;
  }
}
}  // namespace bl
