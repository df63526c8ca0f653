/*
 * Creates a plug-in from its factory, takes it through init, activation and start, then renders
 * one block per call into buffers it owns. Events gather in plain vectors, which the plug-in reads
 * in place through two callbacks. Parameters are found by name and sent as events, either flushed
 * outside processing or passed along with a block. Sample time and song position carry over from
 * block to block, and teardown runs the setup backwards.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "OrvatSynthPlugin.h"

// A host for the plug-in benchmarks: one instance driven through its CLAP
// entry at 48 kHz, stereo front and rear outputs, events at frame 0.

namespace orvatbench
{
constexpr double kPluginRate = 48000.0;

// The events of one call: notes, then the parameter values.
struct EventList
{
  std::vector<clap_event_note> notes;
  std::vector<clap_event_param_value> values;
  // The context points at this very object, so a copied or moved list would still read the vectors
  // of its source. Build it where it will be used.
  clap_input_events list{this,
                         [](const clap_input_events* l) {
                           const auto* self = static_cast<const EventList*>(l->ctx);
                           return static_cast<std::uint32_t>(self->notes.size() + self->values.size());
                         },
                         [](const clap_input_events* l, std::uint32_t i) {
                           const auto* self = static_cast<const EventList*>(l->ctx);
                           // Indices run through the notes first: with 2 notes, index 3 is
                           // values[1]. Every event made by the helpers here has time 0, so this
                           // order still meets CLAP's rule that events are sorted by time.
                           return i < self->notes.size() ? &self->notes[i].header
                                                         : &self->values[i - self->notes.size()].header;
                         }};
};

// A host that offers the plug-in nothing.
inline clap_host plainHost()
{
  clap_host host{};
  host.clap_version = CLAP_VERSION;
  host.name = "bench";
  host.vendor = host.url = host.version = "";
  host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
  host.request_restart = host.request_process = host.request_callback = [](const clap_host*) {};
  return host;
}

inline clap_event_note noteAtStart(std::uint16_t type, int key)
{
  return {
      {sizeof(clap_event_note), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0}, -1, 0, 0, static_cast<std::int16_t>(key), 0.8};
}
inline clap_event_note noteOnAtStart(int key)
{
  return noteAtStart(CLAP_EVENT_NOTE_ON, key);
}
inline clap_event_note noteOffAtStart(int key)
{
  return noteAtStart(CLAP_EVENT_NOTE_OFF, key);
}

// The parameter of that name at a host value.
inline clap_event_param_value paramValue(const clap_plugin* plugin, const std::string& name, double value)
{
  const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  // Stays invalid when no parameter has the name, so a misspelt name raises no error here. The
  // scan asks for every parameter's info, so build values outside a timed loop.
  clap_id id = CLAP_INVALID_ID;
  for (std::uint32_t i = 0; i < params->count(plugin); ++i)
  {
    clap_param_info info{};
    params->get_info(plugin, i, &info);
    if (std::string(info.name) == name) id = info.id;
  }
  // The four -1 fields are wildcards for note, port, channel and key, which makes the change apply
  // to the whole plug-in.
  return {{sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
          id,
          nullptr,
          -1,
          -1,
          -1,
          -1,
          value};
}

// "input/voices" is a list: the host value is the item index, voices - 1.
inline clap_event_param_value voicesValue(const clap_plugin* plugin, int voices)
{
  return paramValue(plugin, "input/voices", double(voices - 1));
}

struct PluginBench
{
  PluginBench(bool withTransport, int notes, std::uint32_t block, int voices = 8)
      : withTransport(withTransport), block(block)
  {
    // The host is a member because the plug-in may use its address until it is destroyed.
    host = plainHost();
    plugin = orvat::plugin_factory.create_plugin(&orvat::plugin_factory, &host, orvat::desc.id);
    plugin->init(plugin);
    // Sent between init and activate, so the voice count is already in place when the plug-in
    // activates.
    setVoices(voices);
    plugin->activate(plugin, kPluginRate, 1, block);
    plugin->start_processing(plugin);
    for (std::size_t c = 0; c < 4; ++c) channels[c].resize(block);
    // Taken only after the resize above, which would otherwise leave these pointers stale.
    front = {channels[0].data(), channels[1].data()};
    rear = {channels[2].data(), channels[3].data()};
    ports = {clap_audio_buffer{front.data(), nullptr, 2, 0, 0}, clap_audio_buffer{rear.data(), nullptr, 2, 0, 0}};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 120.0;
    // Keys are stacked in minor thirds from 48, so 8 notes reach key 69.
    for (int n = 0; n < notes; ++n) held.notes.push_back(noteOnAtStart(48 + 3 * n));
    if (notes > 0) processBlock(held);
  }
  PluginBench(const PluginBench&) = delete;
  PluginBench& operator=(const PluginBench&) = delete;

  ~PluginBench()
  {
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  }

  void setVoices(int voices)
  {
    const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    EventList values;
    values.values.push_back(voicesValue(plugin, voices));
    params->flush(plugin, &values.list, nullptr);
  }

  // Deactivates and activates again at the same block, as a host does when
  // its settings change.
  void reactivate()
  {
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->activate(plugin, kPluginRate, 1, block);
    plugin->start_processing(plugin);
  }

  void processBlock(const EventList& events)
  {
    const clap_process process{steadyTime,   block,  withTransport ? &transport : nullptr, nullptr, ports.data(), 0, 2,
                               &events.list, nullptr};
    plugin->process(plugin, &process);
    steadyTime += block;
    // The 2.0 is beats per second at the tempo of 120, so the two must change together. A block of
    // 480 frames lasts 0.01 s and adds 0.02 beats in fixed point.
    transport.song_pos_beats += static_cast<clap_beattime>(block / kPluginRate * 2.0 * double(CLAP_BEATTIME_FACTOR));
  }

  bool withTransport;
  std::uint32_t block;
  clap_host host{};
  const clap_plugin* plugin{nullptr};
  std::array<std::vector<float>, 4> channels;
  std::array<float*, 2> front{}, rear{};
  std::array<clap_audio_buffer, 2> ports{};
  clap_event_transport transport{};
  // After construction the held notes are already sounding: passing the first list again strikes
  // them anew, while the empty one lets them ring on.
  EventList held, none;
  std::int64_t steadyTime{0};
};
}  // namespace orvatbench
