#pragma once

// The CLAP plug-in: the glue object of one instance (bl::CLAPPlugin), the
// host's view of the synth's parameters, and the descriptor, factories and
// entry functions of the library. The exported entry record itself is in
// OrvatSynthPluginEntry.cpp, the only unit of the "Orvat 2.clap" module.
// This header declares; the members of bl::CLAPPlugin are defined in the
// headers beside it, one a topic (OrvatSynthPluginLifecycle.h, ...Process.h,
// ...Params.h, ...State.h, ...Threads.h, ...GUI.h), which only the units
// that instantiate the glue include.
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
#include <charconv>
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
#include "BLDSPMath.h"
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

  // An editor change for the host to record: the host parameter's index, the
  // new real value and the message's gesture flags (kMsgGestureStart,
  // kMsgGestureEnd).
  struct HostParamChange
  {
    std::uint32_t index{0};
    float realValue{0.0f};
    std::uint32_t gestureFlags{0};
  };

  static constexpr std::size_t kToHostQueueSlots = 64;
  static constexpr std::size_t kDroppedEventCountSlots = 64;
  // A state's byte count above this is taken for a damaged state.
  static constexpr std::uint32_t kMaxStateBytes = 16u << 20;
  static constexpr std::size_t kStateReadChunk = 65536;
  static constexpr std::uint32_t kTimerPeriodMs = 16;
  static constexpr int kPolyphony = 8;
  // The most frames the audio context takes in one call; longer host blocks
  // go in pieces.
  static constexpr std::uint32_t kMaxPieceFrames = 4096;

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
  void deactivate();
  void reset();
  const void* getExtension(const char* id) const;
  void onMainThread();

  // ---- Audio thread: process and the events it is made of

  clap_process_status processAudio(const clap_process& process);
  void convertCLAPEventsToAudioContext(const clap_input_events& events);
  void applyHostParamValue(const clap_event_param_value& event);
  // Reports each queued editor change as a value, within one gesture begin
  // and end from the editor's gesture start to its end; a change outside an
  // editor gesture is a gesture of its own. A null list leaves the queue for
  // the next call. Audio thread, or the main thread when the plug-in is
  // inactive.
  void sendPendingParamChangesToHost(const clap_output_events* out);

  // ---- Note ports (main thread)

  // The note dialect the port prefers: MIDI-MPE while "input/protocol" is
  // MPE, else CLAP's own, which the MIDI 1.0 protocol reads in full.
  std::uint32_t preferredNoteDialect() const;
  // Tells the host when the preferred dialect changed: at once while
  // inactive, else by a restart request and a rescan once deactivated.
  void followNoteDialect();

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
  // The host's "clap.state" hears that the user changed what a save would
  // write, so that it asks to save the project. Main thread.
  void markDirty();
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
  // at the next on_main_thread. byUser: the user resized the editor, an
  // edit of "view_size" once the host settles the size.
  void requestHostResize(Vec2 logicalSize, bool force, bool byUser = false);
  // Main thread: the request itself; a size the host accepts is taken.
  void askHostForSize(std::uint32_t width, std::uint32_t height, bool byUser);
  // A host size the host settled, by set_size or by accepting a request;
  // usersChoice: the size the user chose, which the state keeps.
  void takeHostSize(std::uint32_t width, std::uint32_t height, bool usersChoice);
  // The editor's part of it: the window's size (kept for a window still to
  // come when there is none), and "view_size" for the user's choice.
  void takeEditorSize(std::uint32_t width, std::uint32_t height, bool usersChoice);
  // The editor's part of every tick: a file dialog's answer handed on, host
  // automation echoed to the editor, the X connection drained and, while the
  // editor is visible, one frame.
  void runEditorFrame();
  void takeDialogAnswer();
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
  const clap_host_state* hostState{nullptr};
  const clap_host_note_ports* hostNotePorts{nullptr};
  // Between activate and deactivate.
  bool active{false};
  // The dialect the host was last told of, and whether it still has to
  // rescan the note ports once the plug-in is inactive.
  std::uint32_t reportedNoteDialect{0};
  bool notePortsRescanDue{false};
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
  // The editor's file dialogs, kept by the instance so that a dialog left
  // open when the host closes the editor still answers: its answer goes to
  // the editor of the time, or straight to the processor when there is none
  // (the processor saves without an editor). Polled every tick.
  FileDialogRunner dialogs;
  // One producer (routeMessageFromView, main thread), one consumer (process,
  // or the flush).
  Queue<HostParamChange> toHostQueue{kToHostQueueSlots};
  // Per host parameter, whether the host was told of a gesture begin whose
  // end is still to come. The queue's consumer's; sized with the list.
  std::vector<std::uint8_t> hostGestureOpen;
  // The host block process is rendering (audio thread): its output channels,
  // its frames and how many of them the audio context has been given, so
  // that a parameter or transport change renders the vectors before its own
  // first.
  struct BlockInProgress
  {
    float* outputs[4]{};
    std::uint32_t frames{0};
    std::uint32_t done{0};
  };
  BlockInProgress renderingBlock;
  // The events a full event list dropped (continuous messages, note-ons and
  // endings alike to earlier ones, which give way to endings), counted per
  // process call that dropped any, for the main thread's tick, and
  // deactivate, to log: the audio thread never logs. A count the ring refuses
  // joins the next one.
  Queue<std::uint64_t> droppedEventCounts{kDroppedEventCountSlots};
  std::uint64_t droppedEventsSeen{0};  // audio thread
  // Audio thread; deactivate's once processing has stopped.
  std::uint64_t droppedEventsUnsent{0};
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
  // The editor's logical size when it is not the one the user chose, which
  // "view_size" keeps: a size the host set while the editor opened (before
  // it had a window, or as it got one), or gave in answer to a request of
  // the editor's own. Its window's for as long as the editor lives, unless
  // the user chooses another: opening the editor is no edit of the state.
  Vec2 windowLogicalSize;
  bool hasWindowLogicalSize{false};
  // A resize asked for off the main thread, made at the next on_main_thread:
  // the sizes are stored before the flag is set.
  std::atomic<bool> resizePending{false};
  std::atomic<std::uint32_t> pendingResizeWidth{0};
  std::atomic<std::uint32_t> pendingResizeHeight{0};
  std::atomic<bool> pendingResizeByUser{false};
  // The editor's resizer asked for the size the resize request that follows
  // asks the host for (set by routeMessageFromView, taken by the request).
  bool resizeByUser{false};
  // Within the host's request_resize, which may call set_size, and whether
  // the user's resize made the request.
  bool askingHostForSize{false};
  bool askingForTheUser{false};
  // The X connection's descriptor while the host watches it; -1 otherwise.
  const clap_host_posix_fd_support* hostFdSupport{nullptr};
  int watchedFd{-1};

  static constexpr bool kHasEditor = std::is_base_of_v<AppView, View>;
  // "view_size": the editor's logical size, kept with the state.
  static const Path& viewSizePath()
  {
    static const Path path("view_size");
    return path;
  }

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
  // A frame of renderingBlock counted from the first frame the audio context
  // has not been given.
  std::uint32_t timeInRest(std::uint32_t time) const;
  void requestRescan();
  // Audio thread, after a process call: what the event list dropped in it.
  void countDroppedEvents();
  // Main thread, every tick and at deactivate.
  void logDroppedEvents();
  void logDroppedEventCount(std::uint64_t count);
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
