#pragma once

// CLAP 1.2.10 extensions: the plug-in's records, which a host finds through
// clap_plugin.get_extension, and the host's, which a plug-in finds through
// clap_host.get_extension, each under its id text. Also the two drafts of the
// AUv2 wrapper layer: its factory information and its parameter order.
//
// Thread tags as in CLAP.h: [main], [audio], [any]; [!audio] is any thread
// but the audio thread.

#include "CLAP.h"

extern "C"
{
  // ---- Audio ports -----------------------------------------------------------

  inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";

  inline constexpr char CLAP_PORT_MONO[] = "mono";
  inline constexpr char CLAP_PORT_STEREO[] = "stereo";

  // clap_audio_port_info.flags
  inline constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;
  inline constexpr std::uint32_t CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1;
  inline constexpr std::uint32_t CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2;
  inline constexpr std::uint32_t CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3;

  struct clap_audio_port_info
  {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;  // CLAP_PORT_MONO, CLAP_PORT_STEREO, another type or null
    clap_id in_place_pair;  // CLAP_INVALID_ID: no in-place processing
  };

  // [main] both
  struct clap_plugin_audio_ports
  {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_audio_port_info* info);
  };

  // ---- Note ports ------------------------------------------------------------

  inline constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

  // Bits of clap_note_port_info.supported_dialects and .preferred_dialect.
  inline constexpr std::uint32_t CLAP_NOTE_DIALECT_CLAP = 1u << 0;
  inline constexpr std::uint32_t CLAP_NOTE_DIALECT_MIDI = 1u << 1;
  inline constexpr std::uint32_t CLAP_NOTE_DIALECT_MIDI_MPE = 1u << 2;
  inline constexpr std::uint32_t CLAP_NOTE_DIALECT_MIDI2 = 1u << 3;

  struct clap_note_port_info
  {
    clap_id id;
    std::uint32_t supported_dialects;
    std::uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
  };

  // [main] both
  struct clap_plugin_note_ports
  {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_note_port_info* info);
  };

  // clap_host_note_ports.rescan flags
  // Only while the plug-in is deactivated: while active it asks for a
  // restart and rescans when the host deactivates it.
  inline constexpr std::uint32_t CLAP_NOTE_PORTS_RESCAN_ALL = 1u << 0;
  inline constexpr std::uint32_t CLAP_NOTE_PORTS_RESCAN_NAMES = 1u << 1;

  // [main] both
  struct clap_host_note_ports
  {
    std::uint32_t (*supported_dialects)(const clap_host* host);
    void (*rescan)(const clap_host* host, std::uint32_t flags);
  };

  // ---- Parameters ------------------------------------------------------------

  inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";

  // clap_param_info.flags
  using clap_param_info_flags = std::uint32_t;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_STEPPED = 1u << 0;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_PERIODIC = 1u << 1;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_HIDDEN = 1u << 2;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_READONLY = 1u << 3;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_BYPASS = 1u << 4;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE = 1u << 5;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE = 1u << 10;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14;
  inline constexpr clap_param_info_flags CLAP_PARAM_REQUIRES_PROCESS = 1u << 15;
  inline constexpr clap_param_info_flags CLAP_PARAM_IS_ENUM = 1u << 16;

  struct clap_param_info
  {
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;  // given back in every event for this parameter
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];  // a path such as "osc/lfos", shown as folders
    double min_value;
    double max_value;
    double default_value;
  };

  struct clap_plugin_params
  {
    // [main]
    std::uint32_t (*count)(const clap_plugin* plugin);
    // [main]
    bool (*get_info)(const clap_plugin* plugin, std::uint32_t param_index, clap_param_info* param_info);
    // [main]
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
    // [main] Writes a terminated text of at most out_buffer_capacity bytes.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                          std::uint32_t out_buffer_capacity);
    // [main]
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    // [audio while active, else main] Takes parameter events and sends the
    // plug-in's own changes; never at the same time as process.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
  };

  // clap_host_params.rescan flags
  using clap_param_rescan_flags = std::uint32_t;
  inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_VALUES = 1u << 0;
  inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_TEXT = 1u << 1;
  inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_INFO = 1u << 2;
  // Only while the plug-in is deactivated.
  inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_ALL = 1u << 3;

  // clap_host_params.clear flags
  using clap_param_clear_flags = std::uint32_t;
  inline constexpr clap_param_clear_flags CLAP_PARAM_CLEAR_ALL = 1u << 0;
  inline constexpr clap_param_clear_flags CLAP_PARAM_CLEAR_AUTOMATIONS = 1u << 1;
  inline constexpr clap_param_clear_flags CLAP_PARAM_CLEAR_MODULATIONS = 1u << 2;

  struct clap_host_params
  {
    // [main]
    void (*rescan)(const clap_host* host, clap_param_rescan_flags flags);
    // [main]
    void (*clear)(const clap_host* host, clap_id param_id, clap_param_clear_flags flags);
    // [any, !audio] The host answers with a process or a flush call.
    void (*request_flush)(const clap_host* host);
  };

  // ---- State -----------------------------------------------------------------

  inline constexpr char CLAP_EXT_STATE[] = "clap.state";

  // [main] both
  struct clap_plugin_state
  {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
  };

  struct clap_host_state
  {
    // [main] What save would write has changed: the host asks the user to
    // save before the project is closed.
    void (*mark_dirty)(const clap_host* host);
  };

  // ---- GUI -------------------------------------------------------------------

  inline constexpr char CLAP_EXT_GUI[] = "clap.gui";

  inline constexpr char CLAP_WINDOW_API_WIN32[] = "win32";
  inline constexpr char CLAP_WINDOW_API_COCOA[] = "cocoa";
  inline constexpr char CLAP_WINDOW_API_X11[] = "x11";
  inline constexpr char CLAP_WINDOW_API_WAYLAND[] = "wayland";

  using clap_hwnd = void*;
  using clap_nsview = void*;
  using clap_xwnd = unsigned long;

  // The handle is the member that api names: an X11 window id for "x11".
  struct clap_window
  {
    const char* api;
    union
    {
      clap_nsview cocoa;
      clap_xwnd x11;
      clap_hwnd win32;
      void* ptr;
    };
  };

  struct clap_gui_resize_hints
  {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    std::uint32_t aspect_ratio_width;
    std::uint32_t aspect_ratio_height;
  };

  // [main] all; sizes are in the host's pixels except with "cocoa" (points).
  struct clap_plugin_gui
  {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    bool (*adjust_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
  };

  // [any] all
  struct clap_host_gui
  {
    void (*resize_hints_changed)(const clap_host* host);
    // The host answers later with clap_plugin_gui.set_size.
    bool (*request_resize)(const clap_host* host, std::uint32_t width, std::uint32_t height);
    bool (*request_show)(const clap_host* host);
    bool (*request_hide)(const clap_host* host);
    void (*closed)(const clap_host* host, bool was_destroyed);
  };

  // ---- Voice info ------------------------------------------------------------

  inline constexpr char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";

  // clap_voice_info.flags
  inline constexpr std::uint64_t CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1u << 0;

  struct clap_voice_info
  {
    std::uint32_t voice_count;
    std::uint32_t voice_capacity;
    std::uint64_t flags;
  };

  // [main]
  struct clap_plugin_voice_info
  {
    bool (*get)(const clap_plugin* plugin, clap_voice_info* info);
  };

  // ---- Log -------------------------------------------------------------------

  inline constexpr char CLAP_EXT_LOG[] = "clap.log";

  using clap_log_severity = std::int32_t;
  inline constexpr clap_log_severity CLAP_LOG_DEBUG = 0;
  inline constexpr clap_log_severity CLAP_LOG_INFO = 1;
  inline constexpr clap_log_severity CLAP_LOG_WARNING = 2;
  inline constexpr clap_log_severity CLAP_LOG_ERROR = 3;
  inline constexpr clap_log_severity CLAP_LOG_FATAL = 4;
  inline constexpr clap_log_severity CLAP_LOG_HOST_MISBEHAVING = 5;
  inline constexpr clap_log_severity CLAP_LOG_PLUGIN_MISBEHAVING = 6;

  // [any]
  struct clap_host_log
  {
    void (*log)(const clap_host* host, clap_log_severity severity, const char* msg);
  };

  // ---- Timer support ---------------------------------------------------------

  inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

  // [main]
  struct clap_plugin_timer_support
  {
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
  };

  // [main] both; the host may lengthen a very short period.
  struct clap_host_timer_support
  {
    bool (*register_timer)(const clap_host* host, std::uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
  };

  // ---- POSIX file descriptors ------------------------------------------------

  inline constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

  using clap_posix_fd_flags_t = std::uint32_t;
  inline constexpr clap_posix_fd_flags_t CLAP_POSIX_FD_READ = 1u << 0;
  inline constexpr clap_posix_fd_flags_t CLAP_POSIX_FD_WRITE = 1u << 1;
  inline constexpr clap_posix_fd_flags_t CLAP_POSIX_FD_ERROR = 1u << 2;

  // [main]
  struct clap_plugin_posix_fd_support
  {
    void (*on_fd)(const clap_plugin* plugin, int fd, clap_posix_fd_flags_t flags);
  };

  // [main] all
  struct clap_host_posix_fd_support
  {
    bool (*register_fd)(const clap_host* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd)(const clap_host* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd)(const clap_host* host, int fd);
  };

  // ---- Thread check ----------------------------------------------------------

  inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

  // [any]
  struct clap_host_thread_check
  {
    bool (*is_main_thread)(const clap_host* host);
    bool (*is_audio_thread)(const clap_host* host);
  };

  // ---- AUv2 wrapper drafts ---------------------------------------------------

  // A factory id: the AUv2 codes under which a wrapper presents each plug-in.
  inline constexpr char CLAP_PLUGIN_FACTORY_INFO_AUV2[] = "clap.plugin-factory-info-as-auv2.draft0";

  // Four characters and a terminating zero each, such as "aumu".
  struct clap_plugin_info_as_auv2
  {
    char au_type[5];
    char au_subt[5];
  };

  struct clap_plugin_factory_as_auv2
  {
    const char* manufacturer_code;  // four characters
    const char* manufacturer_name;
    bool (*get_auv2_info)(const clap_plugin_factory_as_auv2* factory, std::uint32_t index,
                          clap_plugin_info_as_auv2* info);
  };

  // A plug-in extension: the order in which an AUv2 wrapper lists parameters,
  // as host parameter indexes.
  inline constexpr char CLAP_EXT_AUV2_PARAM_ORDERING[] = "clap.plugin-auv2-param-ordering/0";

  // [main]
  struct clap_plugin_auv2_param_ordering
  {
    bool (*get_param_order)(const clap_plugin* plugin, std::size_t* order, std::size_t param_count);
  };
}  // extern "C"

#if defined(__x86_64__)
static_assert(sizeof(clap_audio_port_info) == 288);
static_assert(offsetof(clap_audio_port_info, name) == 4 && offsetof(clap_audio_port_info, flags) == 260 &&
              offsetof(clap_audio_port_info, channel_count) == 264 &&
              offsetof(clap_audio_port_info, port_type) == 272 && offsetof(clap_audio_port_info, in_place_pair) == 280);
static_assert(sizeof(clap_plugin_audio_ports) == 16);

static_assert(sizeof(clap_note_port_info) == 268 && alignof(clap_note_port_info) == 4);
static_assert(offsetof(clap_note_port_info, supported_dialects) == 4 &&
              offsetof(clap_note_port_info, preferred_dialect) == 8 && offsetof(clap_note_port_info, name) == 12);
static_assert(sizeof(clap_plugin_note_ports) == 16);
static_assert(sizeof(clap_host_note_ports) == 16 && offsetof(clap_host_note_ports, rescan) == 8);

static_assert(sizeof(clap_param_info) == 1320);
static_assert(offsetof(clap_param_info, flags) == 4 && offsetof(clap_param_info, cookie) == 8 &&
              offsetof(clap_param_info, name) == 16 && offsetof(clap_param_info, module) == 272 &&
              offsetof(clap_param_info, min_value) == 1296 && offsetof(clap_param_info, max_value) == 1304 &&
              offsetof(clap_param_info, default_value) == 1312);
static_assert(sizeof(clap_plugin_params) == 48 && offsetof(clap_plugin_params, flush) == 40);
static_assert(sizeof(clap_host_params) == 24 && offsetof(clap_host_params, request_flush) == 16);

static_assert(sizeof(clap_plugin_state) == 16);
static_assert(sizeof(clap_host_state) == 8);

static_assert(sizeof(clap_window) == 16 && offsetof(clap_window, x11) == 8);
static_assert(sizeof(clap_gui_resize_hints) == 12);
static_assert(offsetof(clap_gui_resize_hints, can_resize_vertically) == 1 &&
              offsetof(clap_gui_resize_hints, preserve_aspect_ratio) == 2 &&
              offsetof(clap_gui_resize_hints, aspect_ratio_width) == 4 &&
              offsetof(clap_gui_resize_hints, aspect_ratio_height) == 8);
static_assert(sizeof(clap_plugin_gui) == 120 && offsetof(clap_plugin_gui, hide) == 112);
static_assert(sizeof(clap_host_gui) == 40 && offsetof(clap_host_gui, request_resize) == 8);

static_assert(sizeof(clap_voice_info) == 16 && offsetof(clap_voice_info, flags) == 8);
static_assert(sizeof(clap_plugin_voice_info) == 8);

static_assert(sizeof(clap_host_log) == 8);
static_assert(sizeof(clap_plugin_timer_support) == 8 && sizeof(clap_host_timer_support) == 16);
static_assert(sizeof(clap_plugin_posix_fd_support) == 8 && sizeof(clap_host_posix_fd_support) == 24);
static_assert(sizeof(clap_host_thread_check) == 16);

static_assert(sizeof(clap_plugin_info_as_auv2) == 10 && offsetof(clap_plugin_info_as_auv2, au_subt) == 5);
static_assert(sizeof(clap_plugin_factory_as_auv2) == 24 && offsetof(clap_plugin_factory_as_auv2, get_auv2_info) == 16);
static_assert(sizeof(clap_plugin_auv2_param_ordering) == 8);
#endif
