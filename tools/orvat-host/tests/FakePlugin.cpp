// A small CLAP instrument for testing the host: one plug-in with a sine on
// "Front" while a note is held, the frame count and the gain on "Rear", one
// parameter ("gain", id 7), a six-byte state, a 16 ms timer and a pipe whose
// bytes arrive through on_fd. It records what it receives, and misbehaves on
// request (FakePluginControl.h).
//
// Built three times: as it is; with FAKE_ENTRY_MAJOR=0 (an entry of a
// pre-release CLAP version); with FAKE_WITHOUT_ENTRY (no clap_entry at all).

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "CLAP.h"
#include "CLAPExtensions.h"
#include "FakePluginControl.h"

namespace
{
using namespace fakeplugin;

// One object for the whole library, shared by all instances, so its counts run on from one
// instance to the next. The entry hands out its address, and that address also serves as the
// gain's cookie.
Control control;

// The state of one instance, made in create and deleted in destroy. The host holds a pointer to
// the plugin member, whose plugin_data leads back to the whole struct.
struct Fake
{
  clap_plugin plugin;
  const clap_host* host;
  double sampleRate{48000.0};
  std::int64_t frames{0};
  double phase{0.0};
  double frequency{0.0};
  // -1 while no note is held; the plug-in plays one note at a time.
  int heldKey{-1};
  // Atomic because the audio thread sets and reads it in process while the main thread may ask for
  // the value or save and load the state.
  std::atomic<double> gain{0.5};
  clap_id timer{CLAP_INVALID_ID};
  // -1 marks an end that was never opened, which destroy then does not close.
  int pipe[2]{-1, -1};
  bool fdRegistered{false};
  bool hadTransport{false};
  double lastTempo{-1.0};
  std::uint32_t lastTransportFlags{0};
  std::int64_t nextSongPosition{0};  // where the last block's transport leads, in beat time
};

Fake& self(const clap_plugin* p)
{
  return *static_cast<Fake*>(p->plugin_data);
}

// Counts the call and keeps the thread of the latest one, so a test can tell whether the host
// called from the right thread.
void noteCall(Call c)
{
  ++control.calls[c];
  control.lastThread[c] = std::this_thread::get_id();
}

// Asks the host anew each time and keeps nothing. The result is null when the host does not offer
// the extension, so callers check it before use.
template <typename T>
const T* hostExtension(const Fake& f, const char* id)
{
  return static_cast<const T*>(f.host->get_extension(f.host, id));
}

// Fills the entry first and raises the count after, so a reader that loads the count finds
// finished entries below it. Loading and storing the count are two steps, so there must be one
// writer at a time. Events beyond kMaxEvents are dropped.
void record(std::int64_t frame, std::uint16_t type, std::int16_t key, double value, std::uint32_t flags = 0,
            std::int64_t beats = 0)
{
  const int i = control.eventCount.load();
  if (i >= Control::kMaxEvents) return;
  control.events[i] = {frame, type, key, value, flags, beats};
  control.eventCount.store(i + 1);
}

// Takes one host event: notes and the gain act, everything is recorded.
void apply(Fake& f, const clap_event_header* e, std::int64_t frame)
{
  // Type numbers have meaning only within their space: the same number in another space is a
  // different event.
  if (e->space_id != CLAP_CORE_EVENT_SPACE_ID) return;
  switch (e->type)
  {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
    {
      const auto* n = reinterpret_cast<const clap_event_note*>(e);
      // The note id goes into the unsigned flags field, so an id of -1 is recorded as 4294967295.
      record(frame, e->type, n->key, n->velocity, static_cast<std::uint32_t>(n->note_id));
      if (e->type == CLAP_EVENT_NOTE_ON)
      {
        // A new note replaces the held one, and only the held key's release silences it: after on
        // 60, on 64, off 60 the note 64 still sounds.
        f.heldKey = n->key;
        // Equal temperament around key 69 at 440 Hz: key 81 gives 880 and key 57 gives 220.
        f.frequency = 440.0 * std::exp2((n->key - 69) / 12.0);
      }
      else if (n->key == f.heldKey)
        f.heldKey = -1;
      break;
    }
    case CLAP_EVENT_NOTE_EXPRESSION:
    {
      const auto* x = reinterpret_cast<const clap_event_note_expression*>(e);
      record(frame, e->type, x->key, x->value, static_cast<std::uint32_t>(x->expression_id));
      break;
    }
    case CLAP_EVENT_PARAM_VALUE:
    {
      const auto* p = reinterpret_cast<const clap_event_param_value*>(e);
      // flags: whether the host gave back the parameter's cookie.
      record(frame, e->type, 0, p->value, p->cookie == &control ? 1 : 0);
      if (p->param_id == kGainId) f.gain = p->value;
      break;
    }
    case CLAP_EVENT_MIDI:
    {
      const auto* m = reinterpret_cast<const clap_event_midi*>(e);
      // The three bytes are spread over the record's fields: 90 3C 7F becomes key 60, value 144
      // and flags 127.
      record(frame, e->type, m->data[1], m->data[0], m->data[2]);
      break;
    }
    case CLAP_EVENT_MIDI_SYSEX:
    {
      const auto* s = reinterpret_cast<const clap_event_midi_sysex*>(e);
      // Records the size as the key and the last byte as the value, enough to show that the data
      // arrived whole: F0 7E 01 F7 gives 4 and 247. The test of the size keeps an empty message
      // from reading before the buffer.
      record(frame, e->type, static_cast<std::int16_t>(s->size), s->size ? s->buffer[s->size - 1] : 0);
      break;
    }
    default: break;
  }
}

// Pushes begin, value and end at one time and in that order, as a user's edit would look. The
// value of 0.25 is only reported; the plug-in's own gain stays as it was. Refusals by the host are
// ignored.
void pushGesture(const clap_output_events* out, std::uint32_t time)
{
  const clap_event_param_gesture begin{{sizeof(clap_event_param_gesture), time, 0, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0},
                                       kGainId};
  const clap_event_param_value value{
      {sizeof(clap_event_param_value), time, 0, CLAP_EVENT_PARAM_VALUE, 0}, kGainId, nullptr, -1, -1, -1, -1, 0.25};
  clap_event_param_gesture end = begin;
  end.header.type = CLAP_EVENT_PARAM_GESTURE_END;
  out->try_push(out, &begin.header);
  out->try_push(out, &value.header);
  out->try_push(out, &end.header);
}

// Records the transport of the first block and of every block where its tempo
// or flags change or its song position is not where the last block led.
void recordTransport(Fake& f, const clap_event_transport* t, std::int64_t frame, std::uint32_t frames)
{
  // A block without a transport is recorded with tempo -1, which no real tempo equals.
  const double tempo = t ? t->tempo : -1.0;
  const std::uint32_t flags = t ? t->flags : 0;
  const std::int64_t position = t ? t->song_pos_beats : 0;
  const std::int64_t expected = f.nextSongPosition;
  f.nextSongPosition = position;
  // The position moves on only while playing. At 120 beats a minute and 48000 Hz, 512 frames are
  // 512 * 120 / (60 * 48000), about 0.0213 beats, which in fixed-point beat time is 45812984.
  if (t && (flags & CLAP_TRANSPORT_IS_PLAYING))
    f.nextSongPosition += std::llround(frames * tempo / (60.0 * f.sampleRate) * double(CLAP_BEATTIME_FACTOR));
  // Rounding of the host's position is a few units of beat time.
  const bool jumped = std::llabs(position - expected) > 4;
  // Right after activation hadTransport is false, so the first block is recorded whatever it
  // holds.
  if (f.hadTransport && tempo == f.lastTempo && flags == f.lastTransportFlags && !jumped) return;
  f.hadTransport = true;
  f.lastTempo = tempo;
  f.lastTransportFlags = flags;
  record(frame, CLAP_EVENT_TRANSPORT, 0, tempo, flags, t ? t->song_pos_beats : 0);
}

clap_process_status process(const clap_plugin* p, const clap_process* process)
{
  noteCall(kProcess);
  Fake& f = self(p);
  const auto* params = hostExtension<clap_host_params>(f, CLAP_EXT_PARAMS);
  // Each exchange takes a test's request and clears it, so it acts in one block. It comes first in
  // the condition, so the request is used up even when the host lacks the extension. A rescan
  // belongs on the main thread; this call breaks that rule on purpose.
  if (control.rescanFromAudioThread.exchange(false) && params) params->rescan(f.host, CLAP_PARAM_RESCAN_VALUES);
  if (control.requestFlushFromAudioThread.exchange(false) && params) params->request_flush(f.host);
  if (control.requestCallbackFromAudioThread.exchange(false)) f.host->request_callback(f.host);
  // Registering a timer is also a main-thread call, made here so that the host has something to
  // notice.
  if (control.registerTimerFromAudioThread.exchange(false))
  {
    clap_id id = 0;
    if (const auto* timers = hostExtension<clap_host_timer_support>(f, CLAP_EXT_TIMER_SUPPORT))
      timers->register_timer(f.host, 100, &id);
  }
  // Comes before the event loop, so a transport record precedes those of the block's own events.
  recordTransport(f, process->transport, process->steady_time, process->frames_count);

  const clap_input_events* in = process->in_events;
  const std::uint32_t eventCount = in->size(in);
  // Runs on across the frames and never goes back, which relies on the host's events being sorted
  // by time.
  std::uint32_t next = 0;
  float** front = process->audio_outputs_count > 0 ? process->audio_outputs[0].data32 : nullptr;
  float** rear =
      process->audio_outputs_count > 1 && !control.leaveRearUnwritten ? process->audio_outputs[1].data32 : nullptr;
  for (std::uint32_t i = 0; i < process->frames_count; ++i)
  {
    // Takes the events due at or before this frame before rendering it, so a note at time 9 sounds
    // from frame 9 on. With a steady time of 1000 it is recorded at frame 1009.
    for (; next < eventCount && in->get(in, next)->time <= i; ++next)
      apply(f, in->get(in, next), process->steady_time + in->get(in, next)->time);
    // Read again for each frame, so a gain event acts from its own frame and not from the start of
    // the block.
    const double g = f.gain;
    const float sine = f.heldKey >= 0 ? static_cast<float>(g * std::sin(f.phase)) : 0.0f;
    // The phase moves only while a note is held. Keeping it below a full turn stops it from
    // growing, and losing precision, over a long note.
    if (f.heldKey >= 0)
      f.phase = std::fmod(f.phase + 2.0 * std::numbers::pi * f.frequency / f.sampleRate, 2.0 * std::numbers::pi);
    if (front) front[0][i] = front[1][i] = sine;
    if (rear)
    {
      // The frame count since activation, which shows a lost or repeated block as a jump between
      // samples. A float holds these whole numbers exactly up to 16777216.
      rear[0][i] = static_cast<float>(f.frames + i);
      rear[1][i] = static_cast<float>(g);
    }
  }
  // Must follow the loop, which adds i to the count from before the block.
  f.frames += process->frames_count;
  if (control.pushGestureInProcess.exchange(false)) pushGesture(process->out_events, 0);
  if (control.pushMalformedEvent.exchange(false))
  {
    // A claimed size of 8 is less than the 16 bytes of the header itself, so a host has to refuse
    // the event without reading past it.
    const clap_event_header shortEvent{8, 0, 0, CLAP_EVENT_PARAM_VALUE, 0};
    process->out_events->try_push(process->out_events, &shortEvent);
  }
  return CLAP_PROCESS_CONTINUE;
}

// ---- Extensions ------------------------------------------------------------

std::uint32_t audioPortCount(const clap_plugin*, bool isInput)
{
  return isInput ? 0 : 2;
}

bool audioPortGet(const clap_plugin*, std::uint32_t index, bool isInput, clap_audio_port_info* info)
{
  // No input ports exist, and the two outputs have indices 0 and 1. The index doubles as the
  // port's id.
  if (isInput || index > 1) return false;
  info->id = index;
  std::snprintf(info->name, sizeof info->name, "%s", index == 0 ? "Front" : "Rear");
  info->flags = index == 0 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  // Without inputs there is no port that an output could share its buffer with.
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}

const clap_plugin_audio_ports audioPorts{audioPortCount, audioPortGet};

std::uint32_t notePortCount(const clap_plugin*, bool isInput)
{
  return isInput ? 1 : 0;
}

bool notePortGet(const clap_plugin*, std::uint32_t index, bool isInput, clap_note_port_info* info)
{
  if (!isInput || index != 0) return false;
  info->id = 0;
  // Taking both dialects lets a test send notes as CLAP events and as raw MIDI bytes through the
  // same port.
  info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
  info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
  std::snprintf(info->name, sizeof info->name, "Notes");
  return true;
}

const clap_plugin_note_ports notePorts{notePortCount, notePortGet};

// Uses the same apply as process, so a gain change takes effect without audio being rendered.
// There is no block to count from, so events are recorded at frame 0.
void flush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out)
{
  noteCall(kFlush);
  for (std::uint32_t i = 0; i < in->size(in); ++i) apply(self(p), in->get(in, i), 0);
  if (control.pushGestureInFlush.exchange(false)) pushGesture(out, 0);
}

// The one parameter's callbacks, in CLAP's order: count, info, value, value to text, text to value
// and flush. The info carries the address of control as its cookie, which apply looks for in the
// events that come back.
const clap_plugin_params params{[](const clap_plugin*) -> std::uint32_t { return 1; },
                                [](const clap_plugin*, std::uint32_t index, clap_param_info* info) {
                                  if (index != 0) return false;
                                  *info = {kGainId, CLAP_PARAM_IS_AUTOMATABLE, &control, "gain", "out", 0.0, 1.0, 0.5};
                                  return true;
                                },
                                [](const clap_plugin* p, clap_id id, double* value) {
                                  if (id != kGainId) return false;
                                  *value = self(p).gain;
                                  return true;
                                },
                                [](const clap_plugin*, clap_id id, double value, char* text, std::uint32_t capacity) {
                                  // On request, acts as if the buffer held 64 bytes whatever the
                                  // host said, to test a host against a plug-in that ignores the
                                  // capacity.
                                  if (control.ignoreTextCapacity) capacity = 64;
                                  // snprintf returns the full length even when it cuts the text,
                                  // so a shortened text still counts as a success.
                                  return id == kGainId && std::snprintf(text, capacity, "%.3f", value) >= 0;
                                },
                                [](const clap_plugin*, clap_id id, const char* text, double* value) {
                                  char* end = nullptr;
                                  *value = std::strtod(text, &end);
                                  // The number must have at least one character and reach the end
                                  // of the text, so both an empty text and "0.5x" are refused.
                                  return id == kGainId && end != text && *end == 0;
                                },
                                flush};

// The state: "FK" and the gain as a 32-bit float.
constexpr std::size_t kStateSize = 6;

// The stream may take fewer bytes than it is offered, so the loop goes on from where the last
// write stopped; a one-byte stream needs six rounds. A result of 0 fails too, as the loop would
// otherwise never end.
bool stateSave(const clap_plugin* p, const clap_ostream* stream)
{
  noteCall(kStateSave);
  unsigned char bytes[kStateSize] = {'F', 'K'};
  // The state holds 32 bits, so a gain that a float cannot hold exactly comes back rounded.
  const float gain = static_cast<float>(self(p).gain);
  std::memcpy(bytes + 2, &gain, 4);
  for (std::size_t done = 0; done < kStateSize;)
  {
    const std::int64_t n = stream->write(stream, bytes + done, kStateSize - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the stream ends or a seventh byte arrives, in pieces of whatever size the stream
// gives. The gain is set only after the checks, so a refused state leaves the plug-in as it was.
bool stateLoad(const clap_plugin* p, const clap_istream* stream)
{
  noteCall(kStateLoad);
  // One byte more than the state, to tell a longer stream.
  unsigned char bytes[kStateSize + 1];
  std::size_t done = 0;
  while (done <= kStateSize)
  {
    const std::int64_t n = stream->read(stream, bytes + done, kStateSize + 1 - done);
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Six bytes exactly: fewer means a cut state, and seven means that the stream held more than
  // one.
  if (done != kStateSize || bytes[0] != 'F' || bytes[1] != 'K') return false;
  float gain = 0.0f;
  std::memcpy(&gain, bytes + 2, 4);
  self(p).gain = gain;
  return true;
}

const clap_plugin_state state{stateSave, stateLoad};

const clap_plugin_timer_support timerSupport{[](const clap_plugin*, clap_id) {
  noteCall(kOnTimer);
  ++control.timerTicks;
}};

const clap_plugin_posix_fd_support fdSupport{[](const clap_plugin* p, int fd, clap_posix_fd_flags_t) {
  noteCall(kOnFd);
  char buffer[64];
  // Empties the pipe, since bytes left behind would make the host call again at once. The read end
  // does not block, so read returns -1 when nothing is left and the loop ends; a blocking one
  // would hold the main thread here. Another descriptor is not read at all.
  for (ssize_t n; fd == self(p).pipe[0] && (n = read(fd, buffer, sizeof buffer)) > 0;) control.fdReadBytes += int(n);
}};

// Compares the text of the ids, because the host's strings have other addresses than the plug-in's
// own.
const void* getExtension(const clap_plugin*, const char* id)
{
  if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &audioPorts;
  if (!std::strcmp(id, CLAP_EXT_NOTE_PORTS)) return &notePorts;
  if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &params;
  if (!std::strcmp(id, CLAP_EXT_STATE)) return &state;
  if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &timerSupport;
  if (!std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT)) return &fdSupport;
  return nullptr;
}

// ---- Life ------------------------------------------------------------------

bool init(const clap_plugin* p)
{
  // Makes the first use of the host, which CLAP does not allow during create. An extension that is
  // absent is passed over and init still succeeds, so the plug-in also runs in a host that offers
  // none.
  noteCall(kInit);
  Fake& f = self(p);
  if (const auto* log = hostExtension<clap_host_log>(f, CLAP_EXT_LOG)) log->log(f.host, CLAP_LOG_INFO, "fake ready");
  if (const auto* timers = hostExtension<clap_host_timer_support>(f, CLAP_EXT_TIMER_SUPPORT))
    timers->register_timer(f.host, 16, &f.timer);
  const auto* fds = hostExtension<clap_host_posix_fd_support>(f, CLAP_EXT_POSIX_FD_SUPPORT);
  // Non-blocking for the read loop in on_fd, and close-on-exec so that child processes do not
  // inherit the ends.
  if (fds && pipe2(f.pipe, O_NONBLOCK | O_CLOEXEC) == 0)
  {
    f.fdRegistered = fds->register_fd(f.host, f.pipe[0], CLAP_POSIX_FD_READ);
    // Lets a test write into the pipe and so cause an on_fd call; destroy sets it back to -1.
    control.fdWriteEnd = f.pipe[1];
  }
  const auto* params = hostExtension<clap_host_params>(f, CLAP_EXT_PARAMS);
  if (control.requestFlushInInit.exchange(false) && params) params->request_flush(f.host);
  return true;
}

// Timer and descriptor are unregistered before the pipe is closed, or the host could go on polling
// a number that now belongs to another file. The struct is deleted last, as the steps before it
// read from it.
void destroy(const clap_plugin* p)
{
  Fake* f = &self(p);
  const auto* timers = hostExtension<clap_host_timer_support>(*f, CLAP_EXT_TIMER_SUPPORT);
  // keepTimerAtDestroy leaves the timer registered on purpose, so that a host can notice it.
  if (timers && f->timer != CLAP_INVALID_ID && !control.keepTimerAtDestroy) timers->unregister_timer(f->host, f->timer);
  const auto* fds = hostExtension<clap_host_posix_fd_support>(*f, CLAP_EXT_POSIX_FD_SUPPORT);
  if (fds && f->fdRegistered) fds->unregister_fd(f->host, f->pipe[0]);
  for (int end : f->pipe)
    if (end >= 0) close(end);
  control.fdWriteEnd = -1;
  delete f;
}

// Starts the frame count, phase and note afresh but keeps the gain, because a parameter has to
// outlive a change of sample rate. Clearing hadTransport makes the next block record its
// transport.
bool activate(const clap_plugin* p, double sampleRate, std::uint32_t, std::uint32_t)
{
  noteCall(kActivate);
  Fake& f = self(p);
  f.sampleRate = sampleRate;
  f.frames = 0;
  f.phase = 0.0;
  f.heldKey = -1;
  f.hadTransport = false;
  return true;
}

const clap_plugin_descriptor descriptor{CLAP_VERSION,
                                        kPluginId,
                                        "Fake Synth",
                                        "Orvat tests",
                                        "https://example.org/fake",
                                        "",
                                        "",
                                        "1.0.0",
                                        "A sine for testing hosts",
                                        [] {
                                          // Static, so the array outlives the lambda that returns
                                          // its address; the null at the end is how a host finds
                                          // its length.
                                          static const char* const features[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT,
                                                                                 CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                                                                                 CLAP_PLUGIN_FEATURE_STEREO, nullptr};
                                          return features;
                                        }()};

const clap_plugin* create(const clap_plugin_factory*, const clap_host* host, const char* id)
{
  // Uses the host before init on request, which CLAP forbids, so that a test can see the host
  // notice it.
  if (host && control.touchHostInCreate.exchange(false)) host->get_extension(host, CLAP_EXT_LOG);
  // The host sees a null pointer when the id is not this plug-in's or its CLAP version does not
  // fit.
  if (!host || !id || std::strcmp(id, kPluginId) != 0 || !clap_version_is_compatible(host->clap_version))
    return nullptr;
  // Nothing is asked of the host yet; timers and the pipe wait for init. From here the host owns
  // the instance and gives it back through destroy.
  auto* f = new Fake{};
  f->host = host;
  f->plugin = {&descriptor,
               f,
               init,
               destroy,
               activate,
               [](const clap_plugin*) { noteCall(kDeactivate); },
               [](const clap_plugin*) {
                 noteCall(kStartProcessing);
                 return true;
               },
               [](const clap_plugin*) { noteCall(kStopProcessing); },
               [](const clap_plugin* p) {
                 noteCall(kReset);
                 // Drops the held note but keeps the gain, the phase and the frame count, so
                 // "Rear" counts on across a reset.
                 self(p).heldKey = -1;
               },
               process,
               getExtension,
               [](const clap_plugin*) { noteCall(kOnMainThread); }};
  return &f->plugin;
}

const clap_plugin_factory factory{
    [](const clap_plugin_factory*) -> std::uint32_t { return 1; },
    [](const clap_plugin_factory*, std::uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    create,
};
}  // namespace

#ifndef FAKE_WITHOUT_ENTRY
#ifndef FAKE_ENTRY_MAJOR
// The usual build takes major version 1; a build that defines 0 gives an entry that CLAP's own
// version check calls incompatible.
#define FAKE_ENTRY_MAJOR 1
#endif

const clap_plugin_entry clap_entry{
    {FAKE_ENTRY_MAJOR, 2, 10},
    [](const char* path) {
      // Keeps the path the host passed, cut to the buffer if it is longer, so that a test can
      // compare it.
      std::snprintf(control.initPath, sizeof control.initPath, "%s", path);
      return true;
    },
    [] {},
    [](const char* id) -> const void* {
      if (!std::strcmp(id, CLAP_PLUGIN_FACTORY_ID)) return &factory;
      // Not a CLAP factory: a test asks for this id to reach the control object inside the loaded
      // library.
      if (!std::strcmp(id, kControlFactoryId)) return &control;
      return nullptr;
    },
};
#endif
