#pragma once

// The CLAP plug-in: the glue object of one instance (bl::CLAPPlugin), the
// host's view of the synth's parameters, and the descriptor, factories and
// entry functions of the library. The exported entry record itself is in
// OrvatSynthPluginEntry.cpp, the only unit of the "Orvat 2.clap" module.
//
// Threads, as CLAP assigns them. The host's main thread makes every
// main-thread call; it is the thread that calls init. The audio thread calls
// process, start and stop processing and reset, and the parameter flush while
// the plug-in is active (the main thread calls the flush otherwise). Every
// timer of the process-wide timer service, among them the processor's message
// and MIDI-program timers, runs on the host's main thread: the service is
// ticked from a 16 ms "clap.timer-support" timer when the host offers one,
// otherwise from on_main_thread, which a small thread of the instance asks the
// host for every 16 ms.
//
// The editor ("clap.gui", offered when View is an application view) lives on
// the main thread: an X11 child window in the host's window, whose frames run
// on the same tick as the timer service, and whose X connection is drained
// when the host reports its file descriptor readable ("clap.posix-fd-support")
// and at every frame. The audio thread never touches the editor.
//
// No exception leaves a CLAP callback: each one catches, logs the failure
// through the host's log when it has one, and returns its failure value.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BLAudioContext.h"
#include "BLDSPDenormals.h"
#include "BLMessage.h"
#include "BLNumbers.h"
#include "BLParameterProjection.h"
#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLQueue.h"
#include "BLSerialization.h"
#include "BLTimer.h"
#include "BLTree.h"
#include "CLAP.h"
#include "CLAPExtensions.h"
#include "KTAppView.h"
#include "KTProcessorUtils.h"
#include "KTX11PlatformView.h"
#include "OrvatSynth.h"
#include "OrvatSynthView.h"

namespace bl
{
// The wrapper a host name reveals, ignoring letter case: 1 for a name that
// holds "clap-as-auv2", else 2 for "clap-as-auv3", 3 for "clap-as-vst3", 4
// for "clap-as-aax"; 0 (plain CLAP) for none of them, an empty or a null name.
int pluginFormatFromHostName(const char* hostName);

// A host parameter's id: the FNV-1a 32-bit hash of its path text with the top
// bit cleared, so that it depends on nothing but the path.
std::uint32_t hostParamId(std::string_view pathText);

// Whether the host sees a parameter's value normalized to 0..1: not for a
// list (the host sees the item index), else when "log" or "bisquare" is set.
bool hostValueIsNormalized(const PropertyTree& description);

// The smallest whole-number ratio of a grid's width to its height: each side
// times 1, 10, 100 or 1000, the first factor that makes both whole (within
// 0.0001), else rounded at 1000. 10 x 7 gives 10 : 7, 2.5 x 1.5 gives 5 : 3.
std::pair<std::uint32_t, std::uint32_t> gridAspectRatio(float width, float height);

// One parameter as the host sees it. Made on the main thread at init and
// read-only afterwards, so that any thread may convert values with it: the
// conversions need neither the description nor the store, and never
// allocate, lock or wait.
struct HostParam
{
  // The host's range, in the order the kinds are tested: a list ("units"
  // "list" with "listitems") shows its item index, 0 to items - 1, stepped;
  // a normalized parameter 0 to 1; one with a "range" its real value within
  // it; any other 0 to 1.
  enum class Kind : std::uint8_t
  {
    List,
    Normalized,
    Ranged,
    Plain
  };

  Path path;
  std::uint32_t id{0};
  // Reported to the host as the parameter's module.
  std::string group;
  bool normalized{false};
  Kind kind{Kind::Plain};
  double minimum{0.0};
  double maximum{1.0};
  // The processor's index for host values (OrvatSynth::parameterIndex); -1
  // when the host cannot set it.
  int processorIndex{-1};
  // Normalized kind: the parameter's projections.
  ParameterProjection projection;
  // List kind: the item texts and, for "use_list_values_as_int", the number
  // each item spells, which is the parameter's real value ("input/voices"
  // item index 3 is 4 voices).
  std::vector<std::string> items;
  std::vector<float> itemNumbers;

  // The host value of a real value, always within [minimum, maximum].
  double realToHost(float real) const;
  // The real value of a host value, clamped into the host range first (a
  // list value to its nearest item); NaN, refused, for a NaN host value.
  float hostToReal(double host) const;
  // The item index nearest to a host value, halves away from zero; none
  // outside the items or for a parameter that is no list.
  std::optional<std::size_t> itemIndex(double host) const;
};

// The host parameter list of a store: every parameter of the group
// "automatable", ordered by the position of its group in groupOrder (groups
// not in it after all of them, among themselves by their text), then by group
// text, then by the natural order of the path text; with the two indexes into
// it. A parameter whose id is already taken by one that sorts earlier is
// left out, and collision(text) tells why.
struct HostParamList
{
  std::vector<HostParam> params;
  std::unordered_map<std::uint32_t, std::uint32_t> indexById;
  // Index + 1 at each parameter's path; 0 for a path that is no host parameter.
  Tree<unsigned int> indexByPath;
};
HostParamList buildHostParamList(const ParameterStore& store, const std::vector<std::string>& groupOrder,
                                 const std::function<int(const Path&)>& processorIndex,
                                 const std::function<void(const std::string&)>& collision);

// Fills a clap_param_info for a host parameter from its description in the
// store; false when the store does not describe it.
bool fillParamInfo(const ParameterStore& store, const HostParam& param, clap_param_info& info);

// The display text of a host value: a list's item, a normalized parameter's
// real value with 0 to 6 decimals by the size of the number shown (440 gives
// "440.0", 12345 "12345", 0.99999 "1.000"), any other value with 3 decimals;
// always with a point as the decimal mark. Every text reads back to a value
// that shows the same text. Cut to the buffer's capacity and terminated;
// false for a capacity of 0, a NaN value or a null buffer.
bool hostValueToText(const HostParam& param, double hostValue, char* buffer, std::uint32_t capacity);

// The host value a typed text stands for: a list's item text, exactly; for
// any other parameter a number in its real units (blanks before it allowed,
// nothing after it), given back as its host value, clamped into the host
// range. None for any other text.
std::optional<double> hostTextToValue(const HostParam& param, const char* text);

// A number written with a point as the decimal mark, whatever the locale.
std::string fixedPointText(double value, int decimals);
// The whole text as a number (blanks before it and a leading "+" allowed);
// none for NaN or anything else.
std::optional<double> parseNumberText(const char* text);

// Writes all the bytes, in as many calls as the stream needs; false when a
// call writes nothing or fails.
bool writeToStream(const clap_ostream& stream, const std::uint8_t* bytes, std::size_t size);
// Reads exactly size bytes, in as many calls as the stream needs; false when
// a call reads nothing or fails first.
bool readFromStream(const clap_istream& stream, std::uint8_t* bytes, std::size_t size);

// Asks a host for a main-thread callback every 16 ms from a thread of its own,
// for as long as it lives: the tick of the timer service for a host without
// "clap.timer-support". Made and destroyed on the main thread.
class CallbackPump
{
 public:
  explicit CallbackPump(const clap_host& host);
  ~CallbackPump();
  CallbackPump(const CallbackPump&) = delete;
  CallbackPump& operator=(const CallbackPump&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_{false};
  std::thread thread_;
};

// The glue of one plug-in instance: the clap_plugin record the host holds and
// everything behind it, for one processor type and one editor view type.
//
// Threads: see the top of this file. Members are the main thread's unless
// said otherwise; the audio thread owns audioContext while the plug-in is
// active, and reads the host parameter list, which does not change after init.
template <typename Processor, typename View>
class CLAPPlugin
{
 public:
  using HostParam = bl::HostParam;
  // Work for the main thread; its reply goes to the editor unless its address
  // is empty.
  using MainThreadTask = std::function<Message()>;

  // An editor change for the host to record: the host parameter's index and
  // the new real value.
  struct HostParamChange
  {
    std::uint32_t index{0};
    float realValue{0.0f};
  };

  static constexpr std::size_t kToHostQueueSlots = 64;
  // A state's byte count above this is taken for a damaged state.
  static constexpr std::uint32_t kMaxStateBytes = 16u << 20;
  static constexpr std::size_t kStateReadChunk = 65536;
  static constexpr std::uint32_t kTimerPeriodMs = 16;
  static constexpr int kPolyphony = 8;

  // The host must not be called until init.
  CLAPPlugin(const clap_host* hostIn, const clap_plugin_descriptor* descriptorIn);
  ~CLAPPlugin();
  CLAPPlugin(const CLAPPlugin&) = delete;
  CLAPPlugin& operator=(const CLAPPlugin&) = delete;

  static CLAPPlugin* self(const clap_plugin* p) { return p ? static_cast<CLAPPlugin*>(p->plugin_data) : nullptr; }

  // ---- Plug-in callbacks

  bool init();
  void destroy();
  bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
  void reset();
  const void* getExtension(const char* id) const;
  void onMainThread();

  // ---- Audio thread: process and the events it is made of

  clap_process_status processAudio(const clap_process& process);
  void convertCLAPEventsToAudioContext(const clap_input_events& events);
  void applyHostParamValue(const clap_event_param_value& event);
  // Reports each queued editor change as gesture begin, value and end; a null
  // list leaves the queue for the next call. Audio thread, or the main thread
  // when the plug-in is inactive.
  void sendPendingParamChangesToHost(const clap_output_events* out);

  // ---- Parameters extension

  void buildHostParams();
  std::uint32_t paramsCount() const;
  bool paramsInfo(std::uint32_t index, clap_param_info* info) const;
  bool paramsValue(clap_id id, double* value);
  bool paramsValueToText(clap_id id, double value, char* buffer, std::uint32_t capacity) const;
  bool paramsTextToValue(clap_id id, const char* text, double* value) const;
  void paramsFlush(const clap_input_events* in, const clap_output_events* out);
  bool auv2GetParamOrder(std::size_t* order, std::size_t count) const;
  const HostParam* hostParamById(clap_id id) const;

  // ---- State extension

  bool stateSave(const clap_ostream* stream);
  bool stateLoad(const clap_istream* stream);
  // Replaces bytes with exactly count bytes of the stream, growing it a chunk
  // at a time, so that a stream that claims more than it holds never makes it
  // grow by more than one chunk beyond what came. False when the stream ends
  // early; std::bad_alloc when memory runs out.
  static bool readIntoVector(const clap_istream& stream, std::vector<std::uint8_t>& bytes, std::size_t count);

  // ---- Hand-offs between the editor, the processor and the host (main
  // thread unless said otherwise)

  // The editor's messages: to the processor's queue and, for a change of an
  // automatable parameter not flagged kMsgFromController, to the host.
  void routeMessageFromView(const Message& message);
  // The processor's messages: to the editor, when there is one, except the
  // request for a host rescan, which no editor sees.
  void routeMessageToView(const Message& message);
  // Any thread: runs the task now on the main thread, or parks it for the
  // next on_main_thread.
  void runMainThreadTask(MainThreadTask task);
  void runParkedMainThreadTasks();
  MainThreadTask popMainThreadTask();

  // ---- GUI extension (main thread; requestHostResize from any thread)

  // Only an embedded "x11" editor can be shown here.
  bool guiIsApiSupported(const char* api, bool floating) const;
  bool guiCreate(const char* api, bool floating);
  void guiDestroy();
  bool guiSetScale(double scale);
  bool guiGetSize(std::uint32_t* width, std::uint32_t* height);
  bool guiGetResizeHints(clap_gui_resize_hints* hints) const;
  bool guiAdjustSize(std::uint32_t* width, std::uint32_t* height) const;
  bool guiSetSize(std::uint32_t width, std::uint32_t height);
  bool guiSetParent(const clap_window* window);
  bool guiShow();
  bool guiHide();
  // The editor's size in logical units: what the host set last, "view_size",
  // or the view's default.
  Vec2 currentLogicalSize() const;
  void initializeViewIfNeeded();
  // Asks the host for the host size of a logical size; from another thread,
  // at the next on_main_thread.
  void requestHostResize(Vec2 logicalSize, bool force);
  // Main thread: the request itself; a size the host accepts is taken.
  void askHostForSize(std::uint32_t width, std::uint32_t height);
  // A host size the host settled, by set_size or by accepting a request.
  void takeHostSize(std::uint32_t width, std::uint32_t height);
  // The editor's part of it: the window's size and "view_size", kept for a
  // window still to come when there is none.
  void takeEditorSize(std::uint32_t width, std::uint32_t height);
  // The editor's part of every tick: host automation echoed to the editor,
  // the X connection drained and, while the editor is visible, one frame.
  void runEditorFrame();
  void onFd(int fd);

  void log(clap_log_severity severity, const std::string& text) const noexcept;
  // Logs why a call fails; false, for the call to return.
  bool refuse(clap_log_severity severity, const std::string& text) const noexcept
  {
    log(severity, text);
    return false;
  }

  // ---- Members

  // The record the host holds; its plug-in data is this object.
  clap_plugin plugin;
  const clap_host* host;
  const clap_host_log* hostLog{nullptr};
  const clap_host_params* hostParamsExtension{nullptr};
  std::unique_ptr<Processor> processor;
  std::unique_ptr<AudioContext> audioContext;
  const clap_plugin_descriptor* descriptor;
  // The wrapper the host name reveals (pluginFormatFromHostName), for the
  // editor's version text.
  int pluginFormat{0};
  SharedResourcePointer<Timers> timers;
  // The host parameter list, rebuilt by every init.
  std::vector<HostParam> hostParams;
  std::unordered_map<std::uint32_t, std::uint32_t> hostParamIndexById;
  Tree<unsigned int> hostParamIndexByPath;
  // Made by the editor's create call; none until the editor exists.
  std::unique_ptr<View> view;
  // One producer (routeMessageFromView, main thread), one consumer (process,
  // or the flush).
  Queue<HostParamChange> toHostQueue{kToHostQueueSlots};
  // The host block process is rendering (audio thread): its output channels,
  // its frames and how many of them the audio context has been given, so
  // that a parameter change renders the vectors before its own first.
  // Without splits the block is rendered whole (no buffers, or too long).
  struct BlockInProgress
  {
    float* outputs[4]{};
    std::uint32_t frames{0};
    std::uint32_t done{0};
    bool splits{false};
  };
  BlockInProgress renderingBlock;
  // Any thread sets it; on_main_thread clears it and has the host rescan.
  std::atomic<bool> rescanRequested{false};
  // The thread that called init: the host's main thread.
  std::thread::id mainThread;
  std::mutex mainThreadTasksMutex;
  std::deque<MainThreadTask> mainThreadTasks;  // guarded by mainThreadTasksMutex
  bool runningMainThreadTasks{false};

  // What ticks the timer service: the host's timer, or the callback pump.
  const clap_host_timer_support* hostTimerSupport{nullptr};
  clap_id hostTimerId{CLAP_INVALID_ID};
  std::unique_ptr<CallbackPump> callbackPump;

  // The editor's window and sizes. A host size is the logical size times
  // displayScale, each side truncated.
  std::unique_ptr<PlatformView> platformView;
  unsigned long parentWindow{0};
  std::uint32_t lastHostWidth{400};
  std::uint32_t lastHostHeight{300};
  bool viewInitialized{false};
  std::string guiApi;
  float displayScale{1.0f};
  bool hostScaleSet{false};
  // A size the host set before there was a window to give it to.
  Vec2 pendingLogicalSize;
  bool hasPendingLogicalSize{false};
  // A resize asked for off the main thread, made at the next on_main_thread:
  // the sizes are stored before the flag is set.
  std::atomic<bool> resizePending{false};
  std::atomic<std::uint32_t> pendingResizeWidth{0};
  std::atomic<std::uint32_t> pendingResizeHeight{0};
  // The X connection's descriptor while the host watches it; -1 otherwise.
  const clap_host_posix_fd_support* hostFdSupport{nullptr};
  int watchedFd{-1};

  static constexpr bool kHasEditor = std::is_base_of_v<AppView, View>;

 private:
  template <typename Result, typename Body>
  static Result guarded(const clap_plugin* p, const char* call, Result failure, Body&& body) noexcept;
  template <typename Body>
  static void guarded(const clap_plugin* p, const char* call, Body&& body) noexcept;

  template <typename Extension>
  const Extension* hostExtension(const char* id) const
  {
    return host->get_extension ? static_cast<const Extension*>(host->get_extension(host, id)) : nullptr;
  }
  // The processor's vectors for a host block: outputs "Front" left and right,
  // "Rear" left and right (null ones are dropped).
  void render(float* const* outputs, std::uint32_t frames);
  // The rest of renderingBlock, or its part up to the vector that holds the
  // frame `time` of the block.
  void renderRest();
  void renderBefore(std::uint32_t time);
  void requestRescan();
  void startTicking();
  void stopTicking();
  bool isUpdateHostParams(const Path& address) const;

  static const clap_plugin_audio_ports audioPortsExt;
  static const clap_plugin_note_ports notePortsExt;
  static const clap_plugin_params paramsExt;
  static const clap_plugin_auv2_param_ordering auv2ParamOrderingExt;
  static const clap_plugin_state stateExt;
  static const clap_plugin_voice_info voiceInfoExt;
  static const clap_plugin_timer_support timerSupportExt;
  static const clap_plugin_gui guiExt;
  static const clap_plugin_posix_fd_support posixFdSupportExt;
};

// ---- CLAPPlugin: definitions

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
  plugin.deactivate = [](const clap_plugin*) {};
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
  }
  mainThread = std::this_thread::get_id();
  if (processor) processor->stop();
  processor = std::make_unique<P>();
  buildHostParams();
  audioContext = std::make_unique<AudioContext>(0, 4, 1);
  audioContext->getEventsToSignals(0).setPolyphony(kPolyphony);
  processor->sendToView = [this](Message message) { routeMessageToView(message); };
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
  if (!processor || !audioContext || !(sampleRate > 0.0) || !std::isfinite(sampleRate)) return false;
  startTicking();
  audioContext->setSampleRate(sampleRate);
  processor->setSampleRate(sampleRate);
  // At least one vector, for the one run here.
  audioContext->resizeBuffers(0, 4, std::max<std::uint32_t>(maxFrames, kFramesPerVector), 1);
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
  return true;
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
    if constexpr (kHasEditor) runEditorFrame();
  }
  if (rescanRequested.exchange(false) && hostParamsExtension && hostParamsExtension->rescan)
    hostParamsExtension->rescan(host, CLAP_PARAM_RESCAN_VALUES);
  if (resizePending.exchange(false))
  {
    const std::uint32_t width = pendingResizeWidth.load();
    const std::uint32_t height = pendingResizeHeight.load();
    if (width != 0 && height != 0) askHostForSize(width, height);
  }
  runParkedMainThreadTasks();
}

// ---- Process

template <typename P, typename V>
clap_process_status CLAPPlugin<P, V>::processAudio(const clap_process& process)
{
  if (!audioContext || !processor || process.audio_outputs_count == 0) return CLAP_PROCESS_CONTINUE;
  // The transport holds for the whole block, whatever parts the events
  // split it into.
  if (const clap_event_transport* t = process.transport)
  {
    const double tempo = (t->flags & CLAP_TRANSPORT_HAS_TEMPO) ? t->tempo : 120.0;
    const double beats = (t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE)
                             ? static_cast<double>(t->song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR)
                             : 0.0;
    audioContext->updateTime(beats, tempo, (t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
  }
  const bool renders = process.audio_outputs && process.audio_outputs[0].data32;

  // "Front" left and right, "Rear" left and right; null where the host gives
  // no such channel.
  renderingBlock = {};
  if (renders)
  {
    const auto take = [](const clap_audio_buffer& port, float** pair) {
      if (!port.data32 || port.channel_count < 1) return;
      pair[0] = port.data32[0];
      if (port.channel_count > 1) pair[1] = port.data32[1];
    };
    take(process.audio_outputs[0], renderingBlock.outputs);
    if (process.audio_outputs_count > 1) take(process.audio_outputs[1], renderingBlock.outputs + 2);
    renderingBlock.frames = process.frames_count;
    renderingBlock.splits = process.frames_count <= audioContext->getMaxFrames();
  }
  if (process.in_events) convertCLAPEventsToAudioContext(*process.in_events);
  if (!renders) return CLAP_PROCESS_CONTINUE;

  renderRest();
  sendPendingParamChangesToHost(process.out_events);
  return CLAP_PROCESS_CONTINUE;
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
  if (!block.splits || time <= block.done) return;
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
  audioContext->process(nullptr, outputs, frames,
                        [&synth](AudioContext* c) { synth.processBlock(c->inputs, c->outputs, c); });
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
      case CLAP_EVENT_MIDI:
      {
        if (h->size < sizeof(clap_event_midi)) continue;
        const auto& midi = *reinterpret_cast<const clap_event_midi*>(h);
        const std::uint8_t status = midi.data[0];
        if (status < 0x80 || status >= 0xF0) continue;
        const std::uint8_t data1 = midi.data[1] & 0x7F;
        const std::uint8_t data2 = midi.data[2] & 0x7F;
        // Program changes and learned controllers first, learned values from
        // the vector that holds the event on; a control change also becomes a
        // controller event below.
        if ((status >> 4) == 0xB) renderBefore(h->time);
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
    // Counted from the first frame the audio context has not been given yet.
    const std::uint32_t time = h->time > renderingBlock.done ? h->time - renderingBlock.done : 0;
    e.time = static_cast<std::int32_t>(std::min<std::uint32_t>(time, INT32_MAX));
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
    out->try_push(out, &begin.header);
    out->try_push(out, &value.header);
    out->try_push(out, &end.header);
  }
}

// ---- Parameters

template <typename P, typename V>
void CLAPPlugin<P, V>::buildHostParams()
{
  HostParamList list = buildHostParamList(
      processor->params, P::hostGroupOrder(), [this](const Path& path) { return processor->parameterIndex(path); },
      [this](const std::string& text) { log(CLAP_LOG_ERROR, text); });
  hostParams = std::move(list.params);
  hostParamIndexById = std::move(list.indexById);
  hostParamIndexByPath = std::move(list.indexByPath);
}

template <typename P, typename V>
const HostParam* CLAPPlugin<P, V>::hostParamById(clap_id id) const
{
  const auto found = hostParamIndexById.find(id);
  return found == hostParamIndexById.end() ? nullptr : &hostParams[found->second];
}

template <typename P, typename V>
std::uint32_t CLAPPlugin<P, V>::paramsCount() const
{
  return processor ? static_cast<std::uint32_t>(hostParams.size()) : 0;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsInfo(std::uint32_t index, clap_param_info* info) const
{
  if (!processor || !info || index >= hostParams.size()) return false;
  return fillParamInfo(processor->params, hostParams[index], *info);
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsValue(clap_id id, double* value)
{
  const HostParam* param = processor && value ? hostParamById(id) : nullptr;
  if (!param) return false;
  // The host's own latest automation first.
  processor->takeInAudioThreadChanges();
  *value = param->realToHost(processor->params.getRealFloatValueAtPath(param->path));
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsValueToText(clap_id id, double value, char* buffer, std::uint32_t capacity) const
{
  if (!buffer || capacity == 0) return false;
  if (!processor) return hostValueToText(HostParam{}, value, buffer, capacity);
  const HostParam* param = hostParamById(id);
  return param && hostValueToText(*param, value, buffer, capacity);
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsTextToValue(clap_id id, const char* text, double* value) const
{
  if (!text || !value) return false;
  std::optional<double> result;
  if (!processor)
  {
    result = parseNumberText(text);
  }
  else
  {
    const HostParam* param = hostParamById(id);
    if (!param) return false;
    result = hostTextToValue(*param, text);
  }
  // Hosts ask whether a text is a value; a no is not a fault to log.
  if (!result) return false;
  *value = *result;
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::paramsFlush(const clap_input_events* in, const clap_output_events* out)
{
  if (!in || !processor || !in->size || !in->get)
  {
    log(CLAP_LOG_WARNING, "paramsFlush called with null components");
    return;
  }
  const std::uint32_t count = in->size(in);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const clap_event_header* h = in->get(in, i);
    if (h && h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type == CLAP_EVENT_PARAM_VALUE &&
        h->size >= sizeof(clap_event_param_value))
      applyHostParamValue(*reinterpret_cast<const clap_event_param_value*>(h));
  }
  sendPendingParamChangesToHost(out);
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::auv2GetParamOrder(std::size_t* order, std::size_t count) const
{
  if (!order || count != hostParams.size()) return false;
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  return true;
}

// ---- State

template <typename P, typename V>
bool CLAPPlugin<P, V>::stateSave(const clap_ostream* stream)
{
  if (!processor || !stream || !stream->write) return refuse(CLAP_LOG_ERROR, "stateSave: Missing required components");
  const std::vector<std::uint8_t> payload = valueTreeToBinary(processor->getStateValues());
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::uint8_t prefix[sizeof size];
  std::memcpy(prefix, &size, sizeof size);
  if (!writeToStream(*stream, prefix, sizeof prefix))
    return refuse(CLAP_LOG_ERROR, "stateSave: Failed to write data size");
  if (!writeToStream(*stream, payload.data(), payload.size()))
    return refuse(CLAP_LOG_ERROR, "stateSave: Failed to write parameter data");
  log(CLAP_LOG_DEBUG, "stateSave: wrote " + std::to_string(size) + " bytes");
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::readIntoVector(const clap_istream& stream, std::vector<std::uint8_t>& bytes, std::size_t count)
{
  bytes.clear();
  while (bytes.size() < count)
  {
    const std::size_t start = bytes.size();
    const std::size_t chunk = std::min(kStateReadChunk, count - start);
    bytes.resize(start + chunk);
    if (!readFromStream(stream, bytes.data() + start, chunk)) return false;
  }
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::stateLoad(const clap_istream* stream)
{
  if (!processor || !stream || !stream->read) return refuse(CLAP_LOG_ERROR, "stateLoad: Missing required components");
  std::uint8_t prefix[sizeof(std::uint32_t)];
  if (!readFromStream(*stream, prefix, sizeof prefix)) return refuse(CLAP_LOG_DEBUG, "stateLoad: no data size to read");
  std::uint32_t size = 0;
  std::memcpy(&size, prefix, sizeof size);
  if (size > kMaxStateBytes)
    return refuse(CLAP_LOG_WARNING,
                  "stateLoad: implausible data size " + std::to_string(size) + ", ignoring this state");
  std::vector<std::uint8_t> bytes;
  try
  {
    if (!readIntoVector(*stream, bytes, size))
      return refuse(CLAP_LOG_WARNING, "stateLoad: state ended early, ignoring it");
  }
  catch (const std::bad_alloc&)
  {
    return refuse(CLAP_LOG_ERROR, "stateLoad: Out of memory reading parameter data");
  }
  // Nothing changes before this point, nor for a state that holds no value
  // (damaged bytes read as no value at all).
  const Tree<Value> values = binaryToValueTree(bytes);
  bool holdsValues = false;
  for (auto it = values.begin(); it != values.end() && !holdsValues; ++it)
    holdsValues = it->getType() != Value::kUndefinedType;
  if (!holdsValues) return refuse(CLAP_LOG_WARNING, "stateLoad: state holds no values, ignoring it");
  processor->restoreState(values);
  if (view) sendAllParamsToView(*processor);
  if (hostParamsExtension && hostParamsExtension->rescan) hostParamsExtension->rescan(host, CLAP_PARAM_RESCAN_VALUES);
  log(CLAP_LOG_DEBUG, "stateLoad: restored " + std::to_string(size) + " bytes");
  return true;
}

// ---- Hand-offs

template <typename P, typename V>
bool CLAPPlugin<P, V>::isUpdateHostParams(const Path& address) const
{
  static const Path updateHostParams("do/update_host_params");
  return address == updateHostParams;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::requestRescan()
{
  rescanRequested.exchange(true);
  if (host->request_callback) host->request_callback(host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::routeMessageFromView(const Message& message)
{
  if (!processor) return;
  if (isUpdateHostParams(message.address))
  {
    requestRescan();
    return;
  }
  // The editor's size is the host's to settle: takeHostSize keeps it once
  // the host sets it or accepts the request, so a refused request leaves
  // "view_size" as it was.
  static const Path setViewSize("set_param/view_size");
  if (message.address == setViewSize) return;
  processor->enqueueMessage(message);
  static constexpr Symbol setParam = Symbol::fromHash(hash("set_param"));
  const Path& address = message.address;
  if ((message.flags & kMsgFromController) || address.getSize() < 2 || address[0] != setParam) return;
  const auto type = message.value.getType();
  if (type != Value::kFloatType && type != Value::kIntType) return;
  Path path;
  for (std::size_t i = 1; i < address.getSize(); ++i) path.push_back(address[i]);
  const Tree<unsigned int>* node = hostParamIndexByPath.getNode(path);
  if (!node || node->getValue() == 0) return;
  toHostQueue.push({node->getValue() - 1, message.value.getFloatValue()});
  if (hostParamsExtension && hostParamsExtension->request_flush) hostParamsExtension->request_flush(host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::routeMessageToView(const Message& message)
{
  if (isUpdateHostParams(message.address))
    requestRescan();
  else if (view)
    view->enqueueMessage(message);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::runMainThreadTask(MainThreadTask task)
{
  if (std::this_thread::get_id() == mainThread)
  {
    const Message reply = task();
    if (view && !reply.address.empty()) view->postMainThreadReply(reply);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mainThreadTasksMutex);
    mainThreadTasks.push_back(std::move(task));
  }
  if (host->request_callback) host->request_callback(host);
}

template <typename P, typename V>
typename CLAPPlugin<P, V>::MainThreadTask CLAPPlugin<P, V>::popMainThreadTask()
{
  std::lock_guard<std::mutex> lock(mainThreadTasksMutex);
  if (mainThreadTasks.empty()) return {};
  MainThreadTask task = std::move(mainThreadTasks.front());
  mainThreadTasks.pop_front();
  return task;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::runParkedMainThreadTasks()
{
  // A task that leads back here does not start a second loop.
  if (runningMainThreadTasks) return;
  runningMainThreadTasks = true;
  struct Done
  {
    bool& running;
    ~Done() { running = false; }
  } done{runningMainThreadTasks};
  while (MainThreadTask task = popMainThreadTask())
  {
    const Message reply = task();
    if (view && !reply.address.empty()) view->postMainThreadReply(reply);
  }
}

// ---- GUI

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiIsApiSupported(const char* api, bool floating) const
{
  // Answering yes to "cocoa", "win32" or a floating window would promise an
  // editor that can never be shown here.
  return api && !floating && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiCreate(const char* api, bool floating)
{
  if (!processor) return false;
  if (!guiIsApiSupported(api, floating)) return refuse(CLAP_LOG_ERROR, "guiCreate: only an embedded x11 editor");
  if (view) guiDestroy();
  startTicking();
  view = std::make_unique<V>(processor.get());
  view->pluginFormat = pluginFormat;
  guiApi = api;
  displayScale = PlatformView::getDefaultDeviceScale();
  view->setControllerFunction([this](Message message) { routeMessageFromView(message); });
  processor->sendToView = [this](Message message) { routeMessageToView(message); };
  view->resizeHook = [this](unsigned width, unsigned height, bool force) {
    if (!view) return;
    requestHostResize(view->constrainSize(Vec2(static_cast<float>(width), static_cast<float>(height))), force);
  };
  view->setMainThreadTaskFunction([this](MainThreadTask task) { runMainThreadTask(std::move(task)); });
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::guiDestroy()
{
  if (!processor) return;
  if (platformView) platformView->stopDrawing();
  if (view) view->cancelDialogTask();
  {
    std::lock_guard<std::mutex> lock(mainThreadTasksMutex);
    mainThreadTasks.clear();
  }
  // Before the connection closes.
  if (watchedFd >= 0 && hostFdSupport && hostFdSupport->unregister_fd) hostFdSupport->unregister_fd(host, watchedFd);
  watchedFd = -1;
  if (view)
  {
    view->stopTimers();
    view->clearResources();
    view.reset();
  }
  platformView.reset();
  parentWindow = 0;
  viewInitialized = false;
  hasPendingLogicalSize = false;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiSetScale(double scale)
{
  if (!processor || !(scale > 0.0) || !std::isfinite(scale)) return false;
  if (hostScaleSet && static_cast<float>(scale) == displayScale) return true;
  hostScaleSet = true;
  displayScale = static_cast<float>(scale);
  if (platformView) platformView->setPlatformViewScale(displayScale);
  requestHostResize(currentLogicalSize(), false);
  return true;
}

template <typename P, typename V>
Vec2 CLAPPlugin<P, V>::currentLogicalSize() const
{
  if (!view) return Vec2(static_cast<float>(lastHostWidth), static_cast<float>(lastHostHeight));
  if (hasPendingLogicalSize) return pendingLogicalSize;
  static const Path viewSize("view_size");
  const Value stored = processor->params.getRealValueAtPath(viewSize);
  if (stored.getType() == Value::kFloatArrayType && stored.getFloatArraySize() >= 2)
  {
    const float* xy = stored.getFloatArrayPtr();
    if (xy[0] > 0.0f && xy[1] > 0.0f) return view->constrainSize(Vec2(xy[0], xy[1]));
  }
  return view->getDefaultSize();
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiGetSize(std::uint32_t* width, std::uint32_t* height)
{
  if (!width || !height || !processor) return false;
  if (view)
  {
    const Vec2 size = currentLogicalSize() * displayScale;
    lastHostWidth = static_cast<std::uint32_t>(size.x());
    lastHostHeight = static_cast<std::uint32_t>(size.y());
  }
  *width = lastHostWidth;
  *height = lastHostHeight;
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiGetResizeHints(clap_gui_resize_hints* hints) const
{
  if (!hints) return false;
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = true;
  if (!processor || !view) return true;
  const Vec2 grid = view->getGridDims();
  const auto ratio = gridAspectRatio(grid.x(), grid.y());
  hints->aspect_ratio_width = ratio.first;
  hints->aspect_ratio_height = ratio.second;
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiAdjustSize(std::uint32_t* width, std::uint32_t* height) const
{
  if (!width || !height || !processor) return false;
  if (!view) return true;
  const Vec2 fitted = view->fitSizeInside(Vec2(static_cast<float>(*width), static_cast<float>(*height)), displayScale);
  *width = static_cast<std::uint32_t>(fitted.x());
  *height = static_cast<std::uint32_t>(fitted.y());
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiSetSize(std::uint32_t width, std::uint32_t height)
{
  if (!processor) return false;
  if (width != lastHostWidth || height != lastHostHeight) takeHostSize(width, height);
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::takeHostSize(std::uint32_t width, std::uint32_t height)
{
  if constexpr (kHasEditor)
  {
    if (view) takeEditorSize(width, height);
  }
  lastHostWidth = width;
  lastHostHeight = height;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::takeEditorSize(std::uint32_t width, std::uint32_t height)
{
  const float scale = displayScale > 0.0f ? displayScale : 1.0f;
  const Vec2 logical(static_cast<float>(width) / scale, static_cast<float>(height) / scale);
  if (platformView)
  {
    platformView->setPlatformViewSize(static_cast<int>(logical.x()), static_cast<int>(logical.y()));
    view->onResize(logical);
  }
  else
  {
    pendingLogicalSize = logical;
    hasPendingLogicalSize = true;
  }
  // Remembered with the state; no message, no undo record.
  static const Path viewSize("view_size");
  processor->params.setFromRealValue(viewSize, Value(std::vector<float>{logical.x(), logical.y()}));
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiSetParent(const clap_window* window)
{
  if (!processor || !window || !view) return false;
  if (!window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0)
    return refuse(CLAP_LOG_ERROR, "guiSetParent: only an x11 window can hold the editor");
  if (!window->x11) return false;
  if (platformView && window->x11 == parentWindow) return true;
  parentWindow = window->x11;
  if (!hostScaleSet)
  {
    const float scale = PlatformView::getDeviceScaleForWindow(parentWindow);
    if (scale > 0.0f) displayScale = scale;
  }
  if (watchedFd >= 0 && hostFdSupport && hostFdSupport->unregister_fd) hostFdSupport->unregister_fd(host, watchedFd);
  watchedFd = -1;
  platformView.reset();
  auto made = std::make_unique<PlatformView>(descriptor->name, parentWindow, view.get(), 60);
  if (!made->isValid())
  {
    parentWindow = 0;
    return refuse(CLAP_LOG_ERROR, "guiSetParent: the editor's window could not be made");
  }
  platformView = std::move(made);
  platformView->setPlatformViewScale(displayScale);
  NVGcontext* vg = platformView->getNativeDrawContext();
  view->initializeResources(vg);
  const Vec2 size = currentLogicalSize();
  platformView->setPlatformViewSize(static_cast<int>(size.x()), static_cast<int>(size.y()));
  view->viewResized(vg, size * displayScale, displayScale);
  // A second parent for an initialized view: the new window is shown at once.
  if (viewInitialized) platformView->attachViewToParent();
  initializeViewIfNeeded();
  hostFdSupport = hostExtension<clap_host_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
  const int fd = platformView->getFileDescriptor();
  if (fd >= 0 && hostFdSupport && hostFdSupport->register_fd && hostFdSupport->unregister_fd &&
      hostFdSupport->register_fd(host, fd, CLAP_POSIX_FD_READ))
    watchedFd = fd;
  processor->viewVisible = true;
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::initializeViewIfNeeded()
{
  if (!platformView || !view || viewInitialized) return;
  view->makeWidgets();
  view->connectWidgetsToParameters(processor->params);
  view->prepareToDraw();
  platformView->attachViewToParent();
  if (hasPendingLogicalSize)
  {
    platformView->setPlatformViewSize(static_cast<int>(pendingLogicalSize.x()),
                                      static_cast<int>(pendingLogicalSize.y()));
    requestHostResize(pendingLogicalSize, false);
    hasPendingLogicalSize = false;
  }
  view->startTimers();
  sendAllParamsToView(*processor);
  viewInitialized = true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiShow()
{
  if (!processor) return true;
  initializeViewIfNeeded();
  processor->viewVisible = true;
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiHide()
{
  if (processor) processor->viewVisible = false;
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::requestHostResize(Vec2 logicalSize, bool force)
{
  if (!host) return;
  const Vec2 hostSize = logicalSize * displayScale;
  const auto width = static_cast<std::uint32_t>(std::max(0, truncateToInt32(hostSize.x())));
  const auto height = static_cast<std::uint32_t>(std::max(0, truncateToInt32(hostSize.y())));
  if (width == 0 || height == 0) return;
  if (!force && width == lastHostWidth && height == lastHostHeight) return;
  if (std::this_thread::get_id() == mainThread)
  {
    askHostForSize(width, height);
    return;
  }
  pendingResizeWidth.exchange(width);
  pendingResizeHeight.exchange(height);
  resizePending.exchange(true);
  if (host->request_callback) host->request_callback(host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::askHostForSize(std::uint32_t width, std::uint32_t height)
{
  // A host that accepts need not call set_size: the size is ours from now
  // on, and set_size with it later changes nothing. A host that calls
  // set_size while it answers has settled the size itself.
  const auto* hostGui = hostExtension<clap_host_gui>(CLAP_EXT_GUI);
  if (!hostGui || !hostGui->request_resize) return;
  const std::uint32_t settledWidth = lastHostWidth;
  const std::uint32_t settledHeight = lastHostHeight;
  if (hostGui->request_resize(host, width, height) && lastHostWidth == settledWidth &&
      lastHostHeight == settledHeight && (width != settledWidth || height != settledHeight))
    takeHostSize(width, height);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::runEditorFrame()
{
  if (!platformView) return;
  processor->takeInAudioThreadChanges();
  if (processor->viewVisible)
    platformView->runFrame();
  else
    platformView->processEvents();
}

template <typename P, typename V>
void CLAPPlugin<P, V>::onFd(int fd)
{
  if (platformView && fd == watchedFd) platformView->processEvents();
}

// ---- Extension records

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
    [](const clap_plugin*, std::uint32_t index, bool isInput, clap_note_port_info* info) {
      if (!isInput || index != 0 || !info) return false;
      *info = {};
      info->id = 0;
      info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
      info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI_MPE;
      std::snprintf(info->name, sizeof info->name, "%s", "MIDI Input");
      return true;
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

namespace orvat
{
using OrvatSynthPlugin = bl::CLAPPlugin<OrvatSynth, OrvatSynthView>;

// The library's one plug-in and its records; constant data for the life of
// the process.
extern const char* const features[];
extern const clap_plugin_descriptor desc;
extern const clap_plugin_factory plugin_factory;
extern const clap_plugin_factory_as_auv2 auv2_factory;

// The entry's functions: init keeps nothing, so it may be called any number
// of times; get_factory knows "clap.plugin-factory" and the AUv2 information
// factory.
bool kt_clap_init(const char* pluginPath);
void kt_clap_deinit();
const void* kt_clap_get_factory(const char* factoryId);

// The factory's create call: null for a null host or id, a host of a CLAP
// version before 1.0, or any id but "Orvat 2-id".
const clap_plugin* plugin_create(const clap_plugin_factory* factory, const clap_host* host, const char* pluginId);
}  // namespace orvat

extern template class bl::CLAPPlugin<orvat::OrvatSynth, orvat::OrvatSynthView>;
