#pragma once

// bl::CLAPPlugin, creation, init, activation, reset and teardown, the
// guard around every callback, the extension lookup and the extension records.
// Included by the units that instantiate the glue.

#include "OrvatSynthPlugin.h"

namespace bl
{
template <typename P, typename V>
template <typename Result, typename Body>
Result CLAPPlugin<P, V>::guarded(const clap_plugin* p, const char* call, Result failure, Body&& body) noexcept
{
  CLAPPlugin* s = self(p);
  if (!s) return failure;
  try
  {
    return body(*s);
  }
  catch (const std::exception& e)
  {
    s->log(CLAP_LOG_ERROR, std::string(call) + " failed: " + e.what());
  }
  catch (...)
  {
    s->log(CLAP_LOG_ERROR, std::string(call) + " failed");
  }
  return failure;
}

template <typename P, typename V>
template <typename Body>
void CLAPPlugin<P, V>::guarded(const clap_plugin* p, const char* call, Body&& body) noexcept
{
  guarded(p, call, 0, [&](CLAPPlugin& s) {
    body(s);
    return 0;
  });
}

template <typename P, typename V>
CLAPPlugin<P, V>::CLAPPlugin(const clap_host* hostIn, const clap_plugin_descriptor* descriptorIn)
    : host(hostIn), descriptor(descriptorIn), pluginFormat(pluginFormatFromHostName(hostIn->name))
{
  plugin.desc = descriptor;
  plugin.plugin_data = this;
  plugin.init = [](const clap_plugin* p) { return guarded(p, "init", false, [](CLAPPlugin& s) { return s.init(); }); };
  plugin.destroy = [](const clap_plugin* p) { guarded(p, "destroy", [](CLAPPlugin& s) { s.destroy(); }); };
  plugin.activate = [](const clap_plugin* p, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames) {
    return guarded(p, "activate", false, [&](CLAPPlugin& s) { return s.activate(sampleRate, minFrames, maxFrames); });
  };
  plugin.deactivate = [](const clap_plugin* p) { guarded(p, "deactivate", [](CLAPPlugin& s) { s.deactivate(); }); };
  plugin.start_processing = [](const clap_plugin*) { return true; };
  plugin.stop_processing = [](const clap_plugin*) {};
  plugin.reset = [](const clap_plugin* p) { guarded(p, "reset", [](CLAPPlugin& s) { s.reset(); }); };
  plugin.process = [](const clap_plugin* p, const clap_process* process) {
    // For the whole call, early returns included.
    const DenormalGuard noDenormals;
    return guarded(p, "process", CLAP_PROCESS_ERROR,
                   [&](CLAPPlugin& s) { return process ? s.processAudio(*process) : CLAP_PROCESS_CONTINUE; });
  };
  plugin.get_extension = [](const clap_plugin* p, const char* id) {
    return guarded(p, "get_extension", static_cast<const void*>(nullptr),
                   [&](CLAPPlugin& s) { return s.getExtension(id); });
  };
  plugin.on_main_thread = [](const clap_plugin* p) {
    guarded(p, "on_main_thread", [](CLAPPlugin& s) { s.onMainThread(); });
  };
}

template <typename P, typename V>
CLAPPlugin<P, V>::~CLAPPlugin()
{
  // No drain of the processor's queue may reach a processor being destroyed.
  if (processor) processor->stop();
}

template <typename P, typename V>
void CLAPPlugin<P, V>::log(clap_log_severity severity, const std::string& text) const noexcept
{
  if (hostLog && hostLog->log) hostLog->log(host, severity, text.c_str());
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::init()
{
  if (mainThread == std::thread::id())
  {
    // Taken here and not in the constructor: a host may not be called while
    // its create call runs.
    hostLog = hostExtension<clap_host_log>(CLAP_EXT_LOG);
    hostParamsExtension = hostExtension<clap_host_params>(CLAP_EXT_PARAMS);
    hostState = hostExtension<clap_host_state>(CLAP_EXT_STATE);
    hostNotePorts = hostExtension<clap_host_note_ports>(CLAP_EXT_NOTE_PORTS);
  }
  mainThread = std::this_thread::get_id();
  if (processor) processor->stop();
  processor = std::make_unique<P>();
  buildHostParams();
  audioContext = std::make_unique<AudioContext>(0, 4, 1);
  droppedEventsSeen = 0;
  audioContext->getEventsToSignals(0).setPolyphony(kPolyphony);
  processor->sendToView = [this](Message message) { routeMessageToView(message); };
  processor->logToHost = [this](const std::string& text) { log(CLAP_LOG_WARNING, text); };
  processor->onUserEdit = [this] { markDirty(); };
  reportedNoteDialect = preferredNoteDialect();
  timers->start(true);
  processor->start(kTimerPeriodMs);
  // Hosts that read our extensions only once init has returned refuse a
  // timer registered before: ticking starts at the first main-thread
  // callback, or at activate or the editor's creation if those come first.
  if (host->request_callback) host->request_callback(host);
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::startTicking()
{
  if (!processor || hostTimerId != CLAP_INVALID_ID || callbackPump) return;
  hostTimerSupport = hostExtension<clap_host_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  if (hostTimerSupport && hostTimerSupport->register_timer && hostTimerSupport->unregister_timer &&
      hostTimerSupport->register_timer(host, kTimerPeriodMs, &hostTimerId))
    return;
  hostTimerId = CLAP_INVALID_ID;
  if (host->request_callback) callbackPump = std::make_unique<CallbackPump>(*host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::stopTicking()
{
  if (hostTimerId != CLAP_INVALID_ID) hostTimerSupport->unregister_timer(host, hostTimerId);
  hostTimerId = CLAP_INVALID_ID;
  callbackPump.reset();
}

template <typename P, typename V>
void CLAPPlugin<P, V>::destroy()
{
  // A host that forgot to close the editor: no window, timer or descriptor
  // outlives the instance.
  if constexpr (kHasEditor) guiDestroy();
  stopTicking();
  if (processor) processor->stop();
  delete this;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::activate(double sampleRate, std::uint32_t, std::uint32_t maxFrames)
{
  if (!processor || !audioContext) return false;
  // Elsewhere the engine would take the nearest rate it has and every pitch
  // would be off.
  if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate))
  {
    const auto hz = [](double x) {
      char text[32];
      return std::string(text, std::to_chars(text, text + sizeof text, x).ptr);
    };
    return refuse(CLAP_LOG_ERROR, "activate: " + hz(sampleRate) + " Hz is outside the " + hz(kMinSampleRate) + " to " +
                                      hz(kMaxSampleRate) + " Hz the plug-in plays in tune at");
  }
  startTicking();
  audioContext->setSampleRate(sampleRate);
  processor->setSampleRate(sampleRate);
  // A host may render with its main thread busy until the render ends: the
  // programs are read now, as they are.
  processor->refreshMIDIPrograms(true);
  // At least one vector, for the one run here; longer host blocks are
  // rendered in pieces, so that the rings never grow with the host's
  // maximum.
  audioContext->resizeBuffers(0, 4, std::clamp<std::uint64_t>(maxFrames, kFramesPerVector, kMaxPieceFrames), 1);
  if (!audioContext->hasBuffers()) return refuse(CLAP_LOG_ERROR, "activate: the audio buffers could not be allocated");
  // The processor takes its note settings (voices, MIDI or MPE) in a vector
  // and starts the notes over when they change, as they do in its very first
  // vector, and its modulated values glide up from 0 at first: run those
  // vectors here, on nothing, so that the host's first block keeps its notes
  // and finds every value, a synced sequencer's clock ratio among them, in
  // place.
  float* nowhere[4]{};
  audioContext->clear();
  for (int v = std::max(1, processor->startUpVectors()); v > 0; --v) render(nowhere, kFramesPerVector);
  // One vector of silence waits in each output, so that the output lags by
  // exactly 64 frames from the first call.
  audioContext->clear();
  active = true;
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::deactivate()
{
  active = false;
  // What the audio thread left for the main thread's tick to log, which may
  // not come before the host ends (an export that renders between two
  // ticks). Processing has stopped: the audio thread's count is the main
  // thread's to read now.
  logDroppedEvents();
  if (droppedEventsUnsent != 0) logDroppedEventCount(std::exchange(droppedEventsUnsent, 0));
  if (processor) processor->followMIDIProgram();
  // A rescan that waited for it: CLAP has it made here.
  followNoteDialect();
}

template <typename P, typename V>
std::uint32_t CLAPPlugin<P, V>::preferredNoteDialect() const
{
  static const Path protocolPath("input/protocol");
  const bool mpe = processor && processor->params.getRealFloatValueAtPath(protocolPath) > 0.5f;
  return mpe ? CLAP_NOTE_DIALECT_MIDI_MPE : CLAP_NOTE_DIALECT_CLAP;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::followNoteDialect()
{
  const std::uint32_t dialect = preferredNoteDialect();
  if (dialect != reportedNoteDialect)
  {
    reportedNoteDialect = dialect;
    notePortsRescanDue = hostNotePorts && hostNotePorts->rescan;
    if (notePortsRescanDue && active && host->request_restart) host->request_restart(host);
  }
  if (!notePortsRescanDue || active) return;
  notePortsRescanDue = false;
  hostNotePorts->rescan(host, CLAP_NOTE_PORTS_RESCAN_ALL);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::reset()
{
  if (audioContext) audioContext->clear();
  if (processor) processor->onHostReset();
}

template <typename P, typename V>
const void* CLAPPlugin<P, V>::getExtension(const char* id) const
{
  if (!id) return nullptr;
  const std::pair<const char*, const void*> extensions[] = {
      {CLAP_EXT_AUDIO_PORTS, &audioPortsExt},
      {CLAP_EXT_NOTE_PORTS, &notePortsExt},
      {CLAP_EXT_PARAMS, &paramsExt},
      {CLAP_EXT_AUV2_PARAM_ORDERING, &auv2ParamOrderingExt},
      {CLAP_EXT_STATE, &stateExt},
      {CLAP_EXT_VOICE_INFO, &voiceInfoExt},
      {CLAP_EXT_TIMER_SUPPORT, &timerSupportExt},
  };
  for (const auto& [name, record] : extensions)
    if (std::strcmp(id, name) == 0) return record;
  if constexpr (kHasEditor)
  {
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &guiExt;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &posixFdSupportExt;
  }
  return nullptr;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::onMainThread()
{
  startTicking();
  if (callbackPump)
  {
    timers->tick();
    logDroppedEvents();
    if constexpr (kHasEditor) runEditorFrame();
  }
  followNoteDialect();
  if (rescanRequested.exchange(false) && hostParamsExtension && hostParamsExtension->rescan)
    hostParamsExtension->rescan(host, CLAP_PARAM_RESCAN_VALUES);
  if (resizePending.exchange(false))
  {
    const std::uint32_t width = pendingResizeWidth.load();
    const std::uint32_t height = pendingResizeHeight.load();
    const bool byUser = pendingResizeByUser.exchange(false);
    if (width != 0 && height != 0) askHostForSize(width, height, byUser);
  }
  runParkedMainThreadTasks();
}

template <typename P, typename V>
const clap_plugin_audio_ports CLAPPlugin<P, V>::audioPortsExt{
    [](const clap_plugin*, bool isInput) -> std::uint32_t { return isInput ? 0 : 2; },
    [](const clap_plugin*, std::uint32_t index, bool isInput, clap_audio_port_info* info) {
      if (isInput || index >= P::kOutputPortNames.size() || !info) return false;
      *info = {};
      info->id = index;
      std::snprintf(info->name, sizeof info->name, "%s", P::kOutputPortNames[index]);
      info->flags = index == 0 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
      info->channel_count = 2;
      info->port_type = CLAP_PORT_STEREO;
      info->in_place_pair = CLAP_INVALID_ID;
      return true;
    }};

template <typename P, typename V>
const clap_plugin_note_ports CLAPPlugin<P, V>::notePortsExt{
    [](const clap_plugin*, bool isInput) -> std::uint32_t { return isInput ? 1 : 0; },
    [](const clap_plugin* p, std::uint32_t index, bool isInput, clap_note_port_info* info) {
      return guarded(p, "clap_plugin_note_ports.get", false, [&](CLAPPlugin& s) {
        if (!isInput || index != 0 || !info) return false;
        *info = {};
        info->id = 0;
        info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
        info->preferred_dialect = s.preferredNoteDialect();
        std::snprintf(info->name, sizeof info->name, "%s", "MIDI Input");
        return true;
      });
    }};

template <typename P, typename V>
const clap_plugin_params CLAPPlugin<P, V>::paramsExt{
    [](const clap_plugin* p) {
      return guarded(p, "clap_plugin_params.count", std::uint32_t{0}, [](CLAPPlugin& s) { return s.paramsCount(); });
    },
    [](const clap_plugin* p, std::uint32_t index, clap_param_info* info) {
      return guarded(p, "clap_plugin_params.get_info", false, [&](CLAPPlugin& s) { return s.paramsInfo(index, info); });
    },
    [](const clap_plugin* p, clap_id id, double* value) {
      return guarded(p, "clap_plugin_params.get_value", false, [&](CLAPPlugin& s) { return s.paramsValue(id, value); });
    },
    [](const clap_plugin* p, clap_id id, double value, char* buffer, std::uint32_t capacity) {
      return guarded(p, "clap_plugin_params.value_to_text", false,
                     [&](CLAPPlugin& s) { return s.paramsValueToText(id, value, buffer, capacity); });
    },
    [](const clap_plugin* p, clap_id id, const char* text, double* value) {
      return guarded(p, "clap_plugin_params.text_to_value", false,
                     [&](CLAPPlugin& s) { return s.paramsTextToValue(id, text, value); });
    },
    [](const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
      guarded(p, "clap_plugin_params.flush", [&](CLAPPlugin& s) { s.paramsFlush(in, out); });
    }};

template <typename P, typename V>
const clap_plugin_auv2_param_ordering CLAPPlugin<P, V>::auv2ParamOrderingExt{
    [](const clap_plugin* p, std::size_t* order, std::size_t count) {
      return guarded(p, "clap_plugin_auv2_param_ordering.get_param_order", false,
                     [&](CLAPPlugin& s) { return s.auv2GetParamOrder(order, count); });
    }};

template <typename P, typename V>
const clap_plugin_state CLAPPlugin<P, V>::stateExt{
    [](const clap_plugin* p, const clap_ostream* stream) {
      return guarded(p, "clap_plugin_state.save", false, [&](CLAPPlugin& s) { return s.stateSave(stream); });
    },
    [](const clap_plugin* p, const clap_istream* stream) {
      return guarded(p, "clap_plugin_state.load", false, [&](CLAPPlugin& s) { return s.stateLoad(stream); });
    }};

// The host plans for every voice, whatever "input/voices" says.
template <typename P, typename V>
const clap_plugin_voice_info CLAPPlugin<P, V>::voiceInfoExt{[](const clap_plugin*, clap_voice_info* info) {
  if (!info) return false;
  *info = {P::kMaxVoices, P::kMaxVoices, 0};
  return true;
}};

template <typename P, typename V>
const clap_plugin_timer_support CLAPPlugin<P, V>::timerSupportExt{[](const clap_plugin* p, clap_id id) {
  guarded(p, "clap_plugin_timer_support.on_timer", [&](CLAPPlugin& s) {
    if (id != s.hostTimerId) return;
    s.timers->tick();
    s.logDroppedEvents();
    s.followNoteDialect();
    if constexpr (kHasEditor) s.runEditorFrame();
  });
}};

template <typename P, typename V>
const clap_plugin_gui CLAPPlugin<P, V>::guiExt{
    [](const clap_plugin* p, const char* api, bool floating) {
      return guarded(p, "clap_plugin_gui.is_api_supported", false,
                     [&](CLAPPlugin& s) { return s.guiIsApiSupported(api, floating); });
    },
    [](const clap_plugin*, const char** api, bool* floating) {
      if (!api || !floating) return false;
      *api = CLAP_WINDOW_API_X11;
      *floating = false;
      return true;
    },
    [](const clap_plugin* p, const char* api, bool floating) {
      return guarded(p, "clap_plugin_gui.create", false, [&](CLAPPlugin& s) { return s.guiCreate(api, floating); });
    },
    [](const clap_plugin* p) { guarded(p, "clap_plugin_gui.destroy", [](CLAPPlugin& s) { s.guiDestroy(); }); },
    [](const clap_plugin* p, double scale) {
      return guarded(p, "clap_plugin_gui.set_scale", false, [&](CLAPPlugin& s) { return s.guiSetScale(scale); });
    },
    [](const clap_plugin* p, std::uint32_t* width, std::uint32_t* height) {
      return guarded(p, "clap_plugin_gui.get_size", false, [&](CLAPPlugin& s) { return s.guiGetSize(width, height); });
    },
    [](const clap_plugin*) { return false; },
    [](const clap_plugin* p, clap_gui_resize_hints* hints) {
      return guarded(p, "clap_plugin_gui.get_resize_hints", false,
                     [&](CLAPPlugin& s) { return s.guiGetResizeHints(hints); });
    },
    [](const clap_plugin* p, std::uint32_t* width, std::uint32_t* height) {
      return guarded(p, "clap_plugin_gui.adjust_size", false,
                     [&](CLAPPlugin& s) { return s.guiAdjustSize(width, height); });
    },
    [](const clap_plugin* p, std::uint32_t width, std::uint32_t height) {
      return guarded(p, "clap_plugin_gui.set_size", false, [&](CLAPPlugin& s) { return s.guiSetSize(width, height); });
    },
    [](const clap_plugin* p, const clap_window* window) {
      return guarded(p, "clap_plugin_gui.set_parent", false, [&](CLAPPlugin& s) { return s.guiSetParent(window); });
    },
    [](const clap_plugin* p, const clap_window* window) {
      const CLAPPlugin* s = self(p);
      return s && s->processor && window != nullptr;
    },
    [](const clap_plugin*, const char*) {},
    [](const clap_plugin* p) {
      return guarded(p, "clap_plugin_gui.show", true, [](CLAPPlugin& s) { return s.guiShow(); });
    },
    [](const clap_plugin* p) {
      return guarded(p, "clap_plugin_gui.hide", true, [](CLAPPlugin& s) { return s.guiHide(); });
    }};

template <typename P, typename V>
const clap_plugin_posix_fd_support CLAPPlugin<P, V>::posixFdSupportExt{
    [](const clap_plugin* p, int fd, clap_posix_fd_flags_t) {
      guarded(p, "clap_plugin_posix_fd_support.on_fd", [&](CLAPPlugin& s) { s.onFd(fd); });
    }};
}  // namespace bl
