#pragma once

// The CLAP plug-in ABI, version 1.2.10: the records a host and a plug-in
// exchange through the exported entry, the plug-in factory, the plug-in and
// host records, process calls, events and state streams. Extensions are in
// CLAPExtensions.h.
//
// Every record here crosses a shared-library boundary between programs built
// by different compilers: field order, types and alignment are the published
// ABI and must not change. The static_asserts pin the x86-64 layout.
//
// Threads, as CLAP assigns them: [main] is the host's main thread, [audio] the
// thread the host processes on, [any] every thread.

#include <cstddef>
#include <cstdint>

// Gives the entry record default visibility in a plug-in built with hidden
// visibility, so that it is the only symbol a host can find.
#define CLAP_EXPORT __attribute__((visibility("default")))

extern "C"
{
  // ---- Version -----------------------------------------------------------

  struct clap_version
  {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
  };
  // The records below name their version member clap_version, which C++ allows
  // only when the type is spelt otherwise inside them.
  using clap_version_t = clap_version;

  inline constexpr std::uint32_t CLAP_VERSION_MAJOR = 1;
  inline constexpr std::uint32_t CLAP_VERSION_MINOR = 2;
  inline constexpr std::uint32_t CLAP_VERSION_REVISION = 10;
  inline constexpr clap_version CLAP_VERSION = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION};

  // Versions 0.x.y were pre-releases whose records differ: a host or plug-in
  // that reports one cannot be used.
  constexpr bool clap_version_is_compatible(clap_version v)
  {
    return v.major >= 1;
  }

  // ---- Basic types and sizes -------------------------------------------------

  using clap_id = std::uint32_t;
  inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

  // Fixed-size text fields (names, module paths) include their terminating zero.
  inline constexpr std::size_t CLAP_NAME_SIZE = 256;
  inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

  // Beat and second positions in fixed point: value × 2^31.
  using clap_beattime = std::int64_t;
  using clap_sectime = std::int64_t;
  inline constexpr std::int64_t CLAP_BEATTIME_FACTOR = std::int64_t(1) << 31;
  inline constexpr std::int64_t CLAP_SECTIME_FACTOR = std::int64_t(1) << 31;

  // ---- Events -------------------------------------------------------------

  // Every event starts with this header; size is the whole event's size in
  // bytes, time the frame offset within the process call's block.
  struct clap_event_header
  {
    std::uint32_t size;
    std::uint32_t time;
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
  };

  // Types below belong to the core space; other spaces reuse type numbers.
  inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

  // clap_event_header.flags
  inline constexpr std::uint32_t CLAP_EVENT_IS_LIVE = 1u << 0;
  inline constexpr std::uint32_t CLAP_EVENT_DONT_RECORD = 1u << 1;

  // clap_event_header.type in the core space
  inline constexpr std::uint16_t CLAP_EVENT_NOTE_ON = 0;
  inline constexpr std::uint16_t CLAP_EVENT_NOTE_OFF = 1;
  inline constexpr std::uint16_t CLAP_EVENT_NOTE_CHOKE = 2;
  inline constexpr std::uint16_t CLAP_EVENT_NOTE_END = 3;
  inline constexpr std::uint16_t CLAP_EVENT_NOTE_EXPRESSION = 4;
  inline constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;
  inline constexpr std::uint16_t CLAP_EVENT_PARAM_MOD = 6;
  inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
  inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;
  inline constexpr std::uint16_t CLAP_EVENT_TRANSPORT = 9;
  inline constexpr std::uint16_t CLAP_EVENT_MIDI = 10;
  inline constexpr std::uint16_t CLAP_EVENT_MIDI_SYSEX = 11;
  inline constexpr std::uint16_t CLAP_EVENT_MIDI2 = 12;

  // Note on, off, choke and end. -1 in note_id, port_index, channel or key is a
  // wildcard; keys are 0..127, channels 0..15, velocity 0..1.
  struct clap_event_note
  {
    clap_event_header header;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double velocity;
  };

  // clap_event_note_expression.expression_id
  using clap_note_expression = std::int32_t;
  inline constexpr clap_note_expression CLAP_NOTE_EXPRESSION_VOLUME = 0;      // 0..4, x ≥ 0, linear gain
  inline constexpr clap_note_expression CLAP_NOTE_EXPRESSION_PAN = 1;         // 0 left .. 0.5 center .. 1 right
  inline constexpr clap_note_expression CLAP_NOTE_EXPRESSION_TUNING = 2;      // semitones, -120..120
  inline constexpr clap_note_expression CLAP_NOTE_EXPRESSION_VIBRATO = 3;     // 0..1
  inline constexpr clap_note_expression CLAP_NOTE_EXPRESSION_EXPRESSION = 4;  // 0..1
  inline constexpr clap_note_expression CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5;  // 0..1
  inline constexpr clap_note_expression CLAP_NOTE_EXPRESSION_PRESSURE = 6;    // 0..1

  struct clap_event_note_expression
  {
    clap_event_header header;
    clap_note_expression expression_id;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
  };

  // A parameter's new value; cookie is the one the plug-in gave in the
  // parameter's info (or null).
  struct clap_event_param_value
  {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
  };

  struct clap_event_param_mod
  {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double amount;
  };

  // Parameter gesture begin and end.
  struct clap_event_param_gesture
  {
    clap_event_header header;
    clap_id param_id;
  };

  // clap_event_transport.flags
  inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TEMPO = 1u << 0;
  inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1;
  inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2;
  inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3;
  inline constexpr std::uint32_t CLAP_TRANSPORT_IS_PLAYING = 1u << 4;
  inline constexpr std::uint32_t CLAP_TRANSPORT_IS_RECORDING = 1u << 5;
  inline constexpr std::uint32_t CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6;
  inline constexpr std::uint32_t CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7;

  struct clap_event_transport
  {
    clap_event_header header;
    std::uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;      // beats per minute
    double tempo_inc;  // tempo change per frame
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    std::int32_t bar_number;
    std::uint16_t tsig_num;
    std::uint16_t tsig_denom;
  };

  struct clap_event_midi
  {
    clap_event_header header;
    std::uint16_t port_index;
    std::uint8_t data[3];
  };

  // The buffer belongs to the sender and lives only for the call.
  struct clap_event_midi_sysex
  {
    clap_event_header header;
    std::uint16_t port_index;
    const std::uint8_t* buffer;
    std::uint32_t size;
  };

  struct clap_event_midi2
  {
    clap_event_header header;
    std::uint16_t port_index;
    std::uint32_t data[4];
  };

  // The host's events for one process or flush call, sorted by time. The events
  // live until the call returns.
  struct clap_input_events
  {
    void* ctx;
    std::uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
  };

  // Events the plug-in sends to the host, in time order. The host copies each
  // pushed event; false means it was refused.
  struct clap_output_events
  {
    void* ctx;
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
  };

  // ---- Audio and process -----------------------------------------------------

  // One port's channels: data32 or data64 holds channel_count channel pointers.
  // Bit n of constant_mask says channel n holds one value throughout the block.
  struct clap_audio_buffer
  {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;
  };

  using clap_process_status = std::int32_t;
  inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
  inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;
  inline constexpr clap_process_status CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2;
  inline constexpr clap_process_status CLAP_PROCESS_TAIL = 3;
  inline constexpr clap_process_status CLAP_PROCESS_SLEEP = 4;

  struct clap_process
  {
    // Frames since an arbitrary start, counting every processed frame; -1 when
    // the host has no steady clock.
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const clap_event_transport* transport;  // null when the host has none
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
  };

  // ---- Streams ---------------------------------------------------------------

  // Both return the number of bytes moved, which may be fewer than asked; 0 at
  // the end of an input stream, negative on error.
  struct clap_istream
  {
    void* ctx;
    std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
  };

  struct clap_ostream
  {
    void* ctx;
    std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
  };

  // ---- Host ------------------------------------------------------------------

  // The host as a plug-in sees it. A plug-in must not call it from its create
  // call; everything may be used from init on.
  struct clap_host
  {
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // [any] An extension record by id, or null.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    // [any] Asks for deactivate and activate again.
    void (*request_restart)(const clap_host* host);
    // [any] Asks for processing to start (a sleeping plug-in that has work).
    void (*request_process)(const clap_host* host);
    // [any] Asks for one call of clap_plugin.on_main_thread.
    void (*request_callback)(const clap_host* host);
  };

  // ---- Plug-in ---------------------------------------------------------------

  // Feature words for clap_plugin_descriptor.features.
  inline constexpr char CLAP_PLUGIN_FEATURE_INSTRUMENT[] = "instrument";
  inline constexpr char CLAP_PLUGIN_FEATURE_SYNTHESIZER[] = "synthesizer";
  inline constexpr char CLAP_PLUGIN_FEATURE_STEREO[] = "stereo";

  struct clap_plugin_descriptor
  {
    clap_version_t clap_version;
    const char* id;  // mandatory, unique, such as "com.maker.product"
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // null-terminated list
  };

  struct clap_plugin
  {
    const clap_plugin_descriptor* desc;
    void* plugin_data;
    // [main] Once, after create; false: the host destroys the plug-in.
    bool (*init)(const clap_plugin* plugin);
    // [main] Deactivated first when active.
    void (*destroy)(const clap_plugin* plugin);
    // [main] May allocate; block sizes lie within [min, max].
    bool (*activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);
    // [main]
    void (*deactivate)(const clap_plugin* plugin);
    // [audio] Before the first process call of a run.
    bool (*start_processing)(const clap_plugin* plugin);
    // [audio] After the last process call of a run.
    void (*stop_processing)(const clap_plugin* plugin);
    // [audio] Clears buffers and voices.
    void (*reset)(const clap_plugin* plugin);
    // [audio] Between start and stop processing.
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    // [any] An extension record by id, or null.
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    // [main] The answer to clap_host.request_callback.
    void (*on_main_thread)(const clap_plugin* plugin);
  };

  // ---- Factory and entry -----------------------------------------------------

  inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

  struct clap_plugin_factory
  {
    std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    // Null for an index at or beyond the count.
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, std::uint32_t index);
    // Null when the id is unknown or the host cannot be served; the result is
    // released by its destroy call.
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
  };

  // The one symbol a plug-in library exports, named clap_entry.
  struct clap_plugin_entry
  {
    clap_version_t clap_version;
    // Called once after loading, with the library's path, before anything else.
    bool (*init)(const char* plugin_path);
    // Called once before unloading, after every plug-in was destroyed.
    void (*deinit)();
    // A factory by id, or null.
    const void* (*get_factory)(const char* factory_id);
  };

  CLAP_EXPORT extern const clap_plugin_entry clap_entry;
}  // extern "C"

#if defined(__x86_64__)
static_assert(sizeof(clap_version) == 12 && alignof(clap_version) == 4);

static_assert(sizeof(clap_event_header) == 16 && alignof(clap_event_header) == 4);
static_assert(offsetof(clap_event_header, time) == 4 && offsetof(clap_event_header, space_id) == 8 &&
              offsetof(clap_event_header, type) == 10 && offsetof(clap_event_header, flags) == 12);

static_assert(sizeof(clap_event_note) == 40);
static_assert(offsetof(clap_event_note, note_id) == 16 && offsetof(clap_event_note, port_index) == 20 &&
              offsetof(clap_event_note, channel) == 22 && offsetof(clap_event_note, key) == 24 &&
              offsetof(clap_event_note, velocity) == 32);

static_assert(sizeof(clap_event_note_expression) == 40);
static_assert(offsetof(clap_event_note_expression, expression_id) == 16 &&
              offsetof(clap_event_note_expression, note_id) == 20 &&
              offsetof(clap_event_note_expression, port_index) == 24 &&
              offsetof(clap_event_note_expression, channel) == 26 && offsetof(clap_event_note_expression, key) == 28 &&
              offsetof(clap_event_note_expression, value) == 32);

static_assert(sizeof(clap_event_param_value) == 56);
static_assert(offsetof(clap_event_param_value, param_id) == 16 && offsetof(clap_event_param_value, cookie) == 24 &&
              offsetof(clap_event_param_value, note_id) == 32 && offsetof(clap_event_param_value, port_index) == 36 &&
              offsetof(clap_event_param_value, channel) == 38 && offsetof(clap_event_param_value, key) == 40 &&
              offsetof(clap_event_param_value, value) == 48);

static_assert(sizeof(clap_event_param_mod) == 56 && offsetof(clap_event_param_mod, amount) == 48);

static_assert(sizeof(clap_event_param_gesture) == 20 && alignof(clap_event_param_gesture) == 4);
static_assert(offsetof(clap_event_param_gesture, param_id) == 16);

static_assert(sizeof(clap_event_transport) == 104);
static_assert(offsetof(clap_event_transport, flags) == 16 && offsetof(clap_event_transport, song_pos_beats) == 24 &&
              offsetof(clap_event_transport, song_pos_seconds) == 32 && offsetof(clap_event_transport, tempo) == 40 &&
              offsetof(clap_event_transport, tempo_inc) == 48 &&
              offsetof(clap_event_transport, loop_start_beats) == 56 &&
              offsetof(clap_event_transport, loop_end_beats) == 64 &&
              offsetof(clap_event_transport, loop_start_seconds) == 72 &&
              offsetof(clap_event_transport, loop_end_seconds) == 80 &&
              offsetof(clap_event_transport, bar_start) == 88 && offsetof(clap_event_transport, bar_number) == 96 &&
              offsetof(clap_event_transport, tsig_num) == 100 && offsetof(clap_event_transport, tsig_denom) == 102);

static_assert(sizeof(clap_event_midi) == 24 && alignof(clap_event_midi) == 4);
static_assert(offsetof(clap_event_midi, port_index) == 16 && offsetof(clap_event_midi, data) == 18);

static_assert(sizeof(clap_event_midi_sysex) == 40);
static_assert(offsetof(clap_event_midi_sysex, port_index) == 16 && offsetof(clap_event_midi_sysex, buffer) == 24 &&
              offsetof(clap_event_midi_sysex, size) == 32);

static_assert(sizeof(clap_event_midi2) == 36 && offsetof(clap_event_midi2, data) == 20);

static_assert(sizeof(clap_input_events) == 24 && offsetof(clap_input_events, size) == 8 &&
              offsetof(clap_input_events, get) == 16);
static_assert(sizeof(clap_output_events) == 16 && offsetof(clap_output_events, try_push) == 8);

static_assert(sizeof(clap_audio_buffer) == 32);
static_assert(offsetof(clap_audio_buffer, data64) == 8 && offsetof(clap_audio_buffer, channel_count) == 16 &&
              offsetof(clap_audio_buffer, latency) == 20 && offsetof(clap_audio_buffer, constant_mask) == 24);

static_assert(sizeof(clap_process) == 64);
static_assert(offsetof(clap_process, frames_count) == 8 && offsetof(clap_process, transport) == 16 &&
              offsetof(clap_process, audio_inputs) == 24 && offsetof(clap_process, audio_outputs) == 32 &&
              offsetof(clap_process, audio_inputs_count) == 40 && offsetof(clap_process, audio_outputs_count) == 44 &&
              offsetof(clap_process, in_events) == 48 && offsetof(clap_process, out_events) == 56);

static_assert(sizeof(clap_istream) == 16 && offsetof(clap_istream, read) == 8);
static_assert(sizeof(clap_ostream) == 16 && offsetof(clap_ostream, write) == 8);

static_assert(sizeof(clap_host) == 88);
static_assert(offsetof(clap_host, host_data) == 16 && offsetof(clap_host, name) == 24 &&
              offsetof(clap_host, vendor) == 32 && offsetof(clap_host, url) == 40 &&
              offsetof(clap_host, version) == 48 && offsetof(clap_host, get_extension) == 56 &&
              offsetof(clap_host, request_restart) == 64 && offsetof(clap_host, request_process) == 72 &&
              offsetof(clap_host, request_callback) == 80);

static_assert(sizeof(clap_plugin_descriptor) == 88);
static_assert(offsetof(clap_plugin_descriptor, id) == 16 && offsetof(clap_plugin_descriptor, name) == 24 &&
              offsetof(clap_plugin_descriptor, vendor) == 32 && offsetof(clap_plugin_descriptor, url) == 40 &&
              offsetof(clap_plugin_descriptor, manual_url) == 48 &&
              offsetof(clap_plugin_descriptor, support_url) == 56 && offsetof(clap_plugin_descriptor, version) == 64 &&
              offsetof(clap_plugin_descriptor, description) == 72 && offsetof(clap_plugin_descriptor, features) == 80);

static_assert(sizeof(clap_plugin) == 96);
static_assert(offsetof(clap_plugin, plugin_data) == 8 && offsetof(clap_plugin, init) == 16 &&
              offsetof(clap_plugin, destroy) == 24 && offsetof(clap_plugin, activate) == 32 &&
              offsetof(clap_plugin, deactivate) == 40 && offsetof(clap_plugin, start_processing) == 48 &&
              offsetof(clap_plugin, stop_processing) == 56 && offsetof(clap_plugin, reset) == 64 &&
              offsetof(clap_plugin, process) == 72 && offsetof(clap_plugin, get_extension) == 80 &&
              offsetof(clap_plugin, on_main_thread) == 88);

static_assert(sizeof(clap_plugin_factory) == 24 && offsetof(clap_plugin_factory, get_plugin_descriptor) == 8 &&
              offsetof(clap_plugin_factory, create_plugin) == 16);

static_assert(sizeof(clap_plugin_entry) == 40);
static_assert(offsetof(clap_plugin_entry, init) == 16 && offsetof(clap_plugin_entry, deinit) == 24 &&
              offsetof(clap_plugin_entry, get_factory) == 32);
#endif
