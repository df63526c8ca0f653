/*
 * Plays a sequence through a plug-in and returns the audio, the output events and the call counts.
 * render() turns seconds into frames with a Timeline, and prepare() splits the sequence into
 * events that go inside blocks and actions that run between them. An AudioRun works through both
 * on its own thread while render() stays on the main thread, serving the state loads and
 * reactivations asked for through MainThreadCalls. The sequence must be in time order and, like
 * the settings and the prepared events, outlive the audio thread, which keeps references to them.
 */
#include "Renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

namespace orvathost
{
namespace
{
using Kind = SequenceEvent::Kind;

// What happens before a block: a transport change, a flush, a reset, a
// reactivation, a state load, or a call without outputs.
struct BlockAction
{
  std::uint64_t frame;
  Kind kind;
  double value;            // tempo, song position or sample rate
  std::size_t firstValue;  // a flush's parameter events in PreparedEvents::flushValues; a state's index
  std::uint32_t valueCount;
};

// The sequence's events as CLAP events at their frames, in time order, and
// the actions between blocks.
struct PreparedEvents
{
  std::vector<std::uint64_t> frames;
  std::vector<AnyEvent> events;
  std::vector<BlockAction> actions;
  std::vector<AnyEvent> flushValues;
  std::vector<std::vector<std::uint8_t>> states;
};

// Seconds to frames, where reactivations change the rate: each stretch runs
// at its own rate from the frame where it begins.
class Timeline
{
 public:
  // Starts with one span at the render's rate and adds one per reactivation. The new span's frame
  // is worked out with the spans so far, so the reactivations have to come in time order.
  Timeline(const Sequence& sequence, double sampleRate)
  {
    spans_.push_back({0.0, 0, sampleRate});
    for (const SequenceEvent& e : sequence.events)
    {
      if (e.kind != Kind::Reactivate) continue;
      const std::uint64_t frame = frameAt(e.seconds);
      // A rate of 0 or less means a reactivation that keeps the rate in force.
      spans_.push_back({e.seconds, frame, e.value > 0.0 ? e.value : spans_.back().rate});
    }
  }

  // Counts from the start of the span that holds the time. With 48000 Hz at first and a
  // reactivation to 96000 Hz at 2 s, that span begins at frame 96000, and 3 s gives 96000 + 1 *
  // 96000 = 192000.
  std::uint64_t frameAt(double seconds) const
  {
    const Span& s = spanAt(seconds);
    return s.frame + static_cast<std::uint64_t>(std::llround((seconds - s.seconds) * s.rate));
  }
  double rateAt(double seconds) const { return spanAt(seconds).rate; }

 private:
  struct Span
  {
    double seconds;
    std::uint64_t frame;
    double rate;
  };

  // The last span that has begun by then. A time equal to a span's start belongs to that span,
  // which is how rateAt() at a reactivation's own time gives the new rate.
  const Span& spanAt(double seconds) const
  {
    std::size_t i = 0;
    while (i + 1 < spans_.size() && spans_[i + 1].seconds <= seconds) ++i;
    return spans_[i];
  }

  std::vector<Span> spans_;
};

// Nothing when the file cannot be opened; an empty file gives an empty vector, which is not an
// error here.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

clap_event_header header(std::uint32_t size, std::uint16_t type)
{
  return {size, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

// Answers whether the kind goes to a note port and, if so, sets the dialects that will do; any one
// of them is enough. For other kinds dialects is left as it was.
bool needsDialect(Kind kind, std::uint32_t& dialects)
{
  switch (kind)
  {
    case Kind::NoteOn:
    case Kind::NoteOff:
    case Kind::NoteChoke:
    case Kind::NoteExpression: dialects = CLAP_NOTE_DIALECT_CLAP; return true;
    case Kind::Midi:
    case Kind::Sysex: dialects = CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE; return true;
    default: return false;
  }
}

// Stops at the first event the plug-in cannot take and gives its sequence line in error; out may
// then be partly filled. A case that breaks out of the switch becomes an event inside a block,
// while one that continues has stored an action instead.
bool prepare(const Sequence& sequence, const PluginInstance& instance, const Timeline& timeline,
             std::uint64_t totalFrames, PreparedEvents& out, std::string& error)
{
  const std::vector<NotePortInfo> notePorts = instance.notePorts(true);
  const std::vector<ParamInfo> params = instance.params();
  const auto* paramsExtension = instance.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  std::string where;
  // A parameter value event by name, or by id when there is no name; false
  // for a name the plug-in does not have.
  auto paramEvent = [&](const std::string* name, clap_id id, double value, AnyEvent& e) {
    const auto found = std::find_if(params.begin(), params.end(),
                                    [&](const ParamInfo& p) { return name ? p.name == *name : p.id == id; });
    if (name && found == params.end())
    {
      error = where + "the plug-in has no parameter named \"" + *name + "\"";
      return false;
    }
    // An unknown name was refused above, but an unknown id is sent as it stands, with a null
    // cookie. The four -1 that follow are CLAP's wildcards for note id, port, channel and key, so
    // the value applies to the whole plug-in.
    const bool known = found != params.end();
    e.param = {header(sizeof(clap_event_param_value), CLAP_EVENT_PARAM_VALUE),
               known ? found->id : id,
               known ? found->cookie : nullptr,
               -1,
               -1,
               -1,
               -1,
               value};
    return true;
  };

  for (const SequenceEvent& s : sequence.events)
  {
    const std::uint64_t frame = timeline.frameAt(s.seconds);
    // The frame at totalFrames is already outside the render: with 48000 frames the last one that
    // can hold an event is 47999. Events past the end are dropped before any check, so they cannot
    // fail the render.
    if (frame >= totalFrames) continue;
    where = "line " + std::to_string(s.line) + ": ";
    std::uint32_t dialects = 0;
    // Only the first note port counts, because the note and MIDI events below are sent to port 0.
    if (needsDialect(s.kind, dialects) && (notePorts.empty() || !(notePorts[0].supportedDialects & dialects)))
    {
      error = where + "the plug-in has no note input that takes " +
              (dialects == CLAP_NOTE_DIALECT_CLAP ? "CLAP notes" : "MIDI");
      return false;
    }
    AnyEvent e{};
    switch (s.kind)
    {
      case Kind::NoteOn:
      case Kind::NoteOff:
      case Kind::NoteChoke:
      {
        const std::uint16_t type = s.kind == Kind::NoteOn    ? CLAP_EVENT_NOTE_ON
                                   : s.kind == Kind::NoteOff ? CLAP_EVENT_NOTE_OFF
                                                             : CLAP_EVENT_NOTE_CHOKE;
        e.note = {header(sizeof(clap_event_note), type), s.noteId, 0, static_cast<std::int16_t>(s.channel),
                  static_cast<std::int16_t>(s.key),      s.value};
        break;
      }
      // Note id -1 addresses the notes by channel and key alone.
      case Kind::NoteExpression:
        e.expression = {header(sizeof(clap_event_note_expression), CLAP_EVENT_NOTE_EXPRESSION),
                        s.expression,
                        -1,
                        0,
                        static_cast<std::int16_t>(s.channel),
                        static_cast<std::int16_t>(s.key),
                        s.value};
        break;
      case Kind::Param:
      case Kind::ParamById:
        if (!paramEvent(s.kind == Kind::Param ? &s.paramName : nullptr, s.paramId, s.value, e)) return false;
        break;
      case Kind::Midi:
        e.midi = {header(sizeof(clap_event_midi), CLAP_EVENT_MIDI), 0, {s.bytes[0], s.bytes[1], s.bytes[2]}};
        break;
      // The event points to the sequence's own bytes and does not copy them, so the sequence has
      // to stay unchanged until the render is over.
      case Kind::Sysex:
        e.sysex = {header(sizeof(clap_event_midi_sysex), CLAP_EVENT_MIDI_SYSEX), 0, s.bytes.data(),
                   static_cast<std::uint32_t>(s.bytes.size())};
        break;
      case Kind::Flush:
        // Checked here so that runActions() can call flush without a test for null.
        if (!paramsExtension || !paramsExtension->flush)
        {
          error = where + "the plug-in has no clap.params flush";
          return false;
        }
        for (const auto& [name, value] : s.flushValues)
          if (!paramEvent(&name, 0, value, out.flushValues.emplace_back())) return false;
        [[fallthrough]];
      case Kind::Tempo:
      case Kind::Play:
      case Kind::Stop:
      case Kind::Seek:
      case Kind::Reset:
      case Kind::NoOutputs:
      {
        // The values of a flush were appended just above, so they are the last ones in
        // flushValues. After a first flush of 2 values, a second of 3 brings the size to 5 and
        // starts at 5 - 3 = 2. An index is kept and not a pointer, as the vector may still move
        // while it grows.
        const std::size_t values = s.flushValues.size();
        out.actions.push_back(
            {frame, s.kind, s.value, out.flushValues.size() - values, static_cast<std::uint32_t>(values)});
        continue;
      }
      // The action carries the rate that the timeline settled on, so activation, transport and
      // pacing agree with the frames computed here.
      case Kind::Reactivate: out.actions.push_back({frame, s.kind, timeline.rateAt(s.seconds), 0, 0}); continue;
      case Kind::LoadState:
      {
        // Read now, so that no file access happens during the render and a missing file stops it
        // before activation.
        std::optional<std::vector<std::uint8_t>> bytes = readFile(s.file);
        if (!bytes)
        {
          error = where + "cannot read the state file \"" + s.file + "\"";
          return false;
        }
        // firstValue is the index the bytes are about to get, so this has to come before the
        // push_back.
        out.actions.push_back({frame, s.kind, 0.0, out.states.size(), 0});
        out.states.push_back(std::move(*bytes));
        continue;
      }
    }
    out.frames.push_back(frame);
    out.events.push_back(e);
  }
  return true;
}

// Where the song is: advanced block by block while playing.
class TransportState
{
 public:
  explicit TransportState(double sampleRate) : sampleRate_(sampleRate) {}

  void apply(const BlockAction& change)
  {
    if (change.kind == Kind::Tempo) tempo_ = change.value;
    if (change.kind == Kind::Play) playing_ = true;
    if (change.kind == Kind::Stop) playing_ = false;
    if (change.kind == Kind::Seek)
    {
      beats_ = change.value;
      // The seconds assume the present tempo for the whole song: a seek to beat 8 at 120 BPM gives
      // 4 s. A tempo change on its own moves neither position, so a tempo due at the same frame
      // counts only if it comes before the seek.
      seconds_ = change.value * 60.0 / tempo_;
    }
  }

  // Rebuilds the whole record from the state. Positions are CLAP fixed-point numbers, hence the
  // factors and the rounding.
  void fill(clap_event_transport& t) const
  {
    t = {};
    t.header = header(sizeof(clap_event_transport), CLAP_EVENT_TRANSPORT);
    t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE |
              CLAP_TRANSPORT_HAS_TIME_SIGNATURE | (playing_ ? CLAP_TRANSPORT_IS_PLAYING : 0);
    t.song_pos_beats = std::llround(beats_ * double(CLAP_BEATTIME_FACTOR));
    t.song_pos_seconds = std::llround(seconds_ * double(CLAP_SECTIME_FACTOR));
    t.tempo = tempo_;
    // The meter is fixed at 4/4, so a bar is four beats: beat 9.5 lies in bar 2, which starts at
    // beat 8.
    const double bar = std::floor(beats_ / 4.0);
    t.bar_start = std::llround(bar * 4.0 * double(CLAP_BEATTIME_FACTOR));
    t.bar_number = static_cast<std::int32_t>(bar);
    t.tsig_num = 4;
    t.tsig_denom = 4;
  }

  // Called after a block with its length, so that fill() gives the position of the next block's
  // first frame. At 120 BPM and 48000 Hz, 24000 frames add 0.5 s and 1 beat. A stopped transport
  // stays where it is.
  void advance(std::uint32_t frames)
  {
    if (!playing_) return;
    const double elapsed = frames / sampleRate_;
    seconds_ += elapsed;
    beats_ += elapsed * tempo_ / 60.0;
  }

  void setSampleRate(double rate) { sampleRate_ = rate; }

 private:
  double sampleRate_;
  double tempo_{120.0};
  bool playing_{true};
  double beats_{0.0};
  double seconds_{0.0};
};

// Block sizes from a 32-bit xorshift generator: the same seed, the same blocks.
class BlockSizes
{
 public:
  // Without a seed the blocks all have the full size. A seed of 0 is replaced by 1, since xorshift
  // never leaves the state 0.
  BlockSizes(std::uint32_t maxBlock, std::optional<std::uint32_t> seed)
      : maxBlock_(maxBlock), vary_(seed.has_value()), state_(seed && *seed ? *seed : 1u)
  {}

  // Gives 1 to maxBlock, so maxBlock must not be 0; render() refuses that. Seed 1 makes the first
  // state 270369, and with a maxBlock of 512 the first size is 1 + 270369 % 512 = 34.
  std::uint32_t next()
  {
    if (!vary_) return maxBlock_;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % maxBlock_;
  }

 private:
  std::uint32_t maxBlock_;
  bool vary_;
  std::uint32_t state_;
};

// Channels a port may have here: more is taken for a broken port record.
constexpr std::uint32_t kMaxChannels = 64;

struct PortBuffers
{
  std::vector<std::vector<float>> channels;
  std::vector<float*> pointers;
};

// Audio buffers for every port: outputs hold the whole render, inputs one
// block of silence.
void makePorts(const std::vector<AudioPortInfo>& ports, std::size_t frames, float fill,
               std::vector<PortBuffers>& buffers, std::vector<clap_audio_buffer>& records)
{
  // Sized once before any address is taken, because the records point into these vectors.
  buffers.resize(ports.size());
  records.resize(ports.size());
  for (std::size_t p = 0; p < ports.size(); ++p)
  {
    buffers[p].channels.assign(ports[p].channelCount, std::vector<float>(frames, fill));
    buffers[p].pointers.resize(ports[p].channelCount);
    for (std::uint32_t c = 0; c < ports[p].channelCount; ++c) buffers[p].pointers[c] = buffers[p].channels[c].data();
    // The record points to the pointer array and not to the samples, so processBlock() can move
    // the channel pointers along without touching the record.
    records[p] = {buffers[p].pointers.data(), nullptr, ports[p].channelCount, 0, 0};
  }
}
// What the audio thread asks of the main thread between two blocks (a state
// load, a reactivation), and waits for: the main thread does it at its next
// round, whatever the render mode, since a DAW makes these calls on its main
// thread.
class MainThreadCalls
{
 public:
  explicit MainThreadCalls(Host& host) : host_(host) {}

  // Audio thread: asks for the action and waits until it is done; answers
  // whether it succeeded.
  bool call(const BlockAction& action)
  {
    std::unique_lock lock(mutex_);
    asked_ = &action;
    // The main thread may be in the host's work loop or in wait(), depending on the render mode,
    // so both are signalled.
    host_.wake();
    changed_.notify_all();
    // Both threads wait on the same condition variable, so the predicate decides whose turn it is.
    // Waiting gives up the mutex, without which serve() could not read the request.
    changed_.wait(lock, [&] { return asked_ == nullptr; });
    return succeeded_;
  }

  // Audio thread: no more calls come.
  void finish()
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    host_.wake();
    changed_.notify_all();
  }

  // Main thread: waits until a call is asked for or no more come.
  void wait()
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_ != nullptr || finished_; });
  }

  bool finished() const
  {
    const std::lock_guard lock(mutex_);
    return finished_;
  }

  // Main thread: does the call asked for, if any.
  template <typename Do>
  void serve(Do&& work)
  {
    std::unique_lock lock(mutex_);
    if (!asked_) return;
    const BlockAction& action = *asked_;
    // The work runs without the lock, so that a long load or activation does not hold the mutex.
    // The action stays valid because its owner is still waiting in call().
    lock.unlock();
    const bool ok = work(action);
    lock.lock();
    // The result has to be stored before asked_ is cleared, since a null asked_ is what lets
    // call() read it.
    succeeded_ = ok;
    asked_ = nullptr;
    changed_.notify_all();
  }

 private:
  Host& host_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const BlockAction* asked_{nullptr};
  bool succeeded_{false};
  bool finished_{false};
};

// One render's audio thread: everything it touches is made before it starts,
// so that its loop neither allocates nor locks, but where it waits between two
// blocks for a call on the main thread.
class AudioRun
{
 public:
  AudioRun(PluginInstance& instance, const RenderSettings& settings, PreparedEvents& prepared,
           const std::vector<AudioPortInfo>& outputPorts, const std::vector<AudioPortInfo>& inputPorts,
           std::uint64_t totalFrames, MainThreadCalls& mainThread)
      : host_(instance.host()),
        plugin_(instance.plugin()),
        params_(instance.extension<clap_plugin_params>(CLAP_EXT_PARAMS)),
        settings_(settings),
        prepared_(prepared),
        totalFrames_(totalFrames),
        mainThread_(mainThread),
        sampleRate_(settings.sampleRate),
        transport_(settings.sampleRate),
        blockSizes_(settings.maxBlock, settings.varyBlocksSeed),
        inEvents_(host_.violations()),
        flushEvents_(host_.violations()),
        outEvents_(host_.violations(), settings.outputEventCapacity)
  {
    // Outputs begin as NaN, so samples the plug-in never writes show up in render()'s count of
    // values that are not finite.
    makePorts(outputPorts, totalFrames, std::numeric_limits<float>::quiet_NaN(), outputs_, outputRecords_);
    makePorts(inputPorts, settings.maxBlock, 0.0f, inputs_, inputRecords_);
  }

  // The audio thread's whole life: start processing, the blocks, stop.
  void run()
  {
    host_.enterAudioThread();
    started_ = plugin_->start_processing(plugin_);
    if (started_)
    {
      paceFrom(0);
      // Blocks follow one another without gaps. A failed main-thread call ends the loop early, and
      // framesDone_ then tells how much of the outputs was rendered.
      for (std::uint64_t frame = 0; frame < totalFrames_ && started_;)
      {
        // The smallest of the chosen size, the frames left and the distance to the next cut. With
        // a size of 512 at frame 1000 and a state load at 1200, this block gets 200 frames and the
        // load runs before the next one.
        const auto frames = static_cast<std::uint32_t>(
            std::min({std::uint64_t{blockSizes_.next()}, totalFrames_ - frame, framesToNextCut(frame)}));
        // A block is due once the frames before it have played; a plug-in
        // that falls behind gets the next one at once.
        if (settings_.mode == RenderMode::RealTime)
          std::this_thread::sleep_until(
              paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(frame - paceFrame_) / sampleRate_)));
        // Comes after the wait above, so that the frames before an action are paced at the rate
        // they were rendered with.
        if (!runActions(frame)) break;
        processBlock(frame, frames);
        transport_.advance(frames);
        frame += frames;
        framesDone_ = frame;
      }
      // After a failed reactivation started_ is false, as processing was stopped before the call.
      // After a failed state load it is still true, and the stop happens here.
      if (started_) plugin_->stop_processing(plugin_);
    }
    host_.leaveAudioThread();
    // Has to be last and to run on every path, a failed start included: render() leaves its loop
    // only when this is set, and then deactivates the plug-in.
    mainThread_.finish();
  }

  bool started() const { return started_; }
  // The main-thread call that failed, if one did: the render stopped there,
  // after framesDone() frames.
  const std::string& failedCall() const { return failedCall_; }
  std::uint64_t framesDone() const { return framesDone_; }
  std::uint64_t calls() const { return calls_; }
  std::uint64_t processErrors() const { return processErrors_; }
  std::vector<PortBuffers>& outputs() { return outputs_; }
  const std::vector<RecordedEvent>& outputEvents() const { return outEvents_.events(); }

 private:
  // Reactivations, state loads and calls without outputs come at their
  // frames: a block that would hold one ends there.
  static bool cutsBlock(Kind kind)
  {
    return kind == Kind::Reactivate || kind == Kind::LoadState || kind == Kind::NoOutputs;
  }

  // Called before runActions(), so actions due at this very frame may still be waiting. The strict
  // comparison passes over them; a distance of 0 would give an empty block, and the render would
  // not move on.
  std::uint64_t framesToNextCut(std::uint64_t frame) const
  {
    for (std::size_t a = nextAction_; a < prepared_.actions.size(); ++a)
      if (prepared_.actions[a].frame > frame && cutsBlock(prepared_.actions[a].kind))
        return prepared_.actions[a].frame - frame;
    return std::numeric_limits<std::uint64_t>::max();
  }

  // Makes now the moment at which frame is due. From frame 0 at 48000 Hz, the block at frame 24000
  // is due 0.5 s later.
  void paceFrom(std::uint64_t frame)
  {
    paceStart_ = std::chrono::steady_clock::now();
    paceFrame_ = frame;
  }

  // The actions due before the block at frame; false when a call on the main
  // thread failed.
  bool runActions(std::uint64_t frame)
  {
    // The mark holds for one block only. As cutsBlock() also ends the block before it, just the
    // block that starts at the action's frame goes without outputs.
    withoutOutputs_ = false;
    // Takes actions up to and including this frame, in sequence order. One that does not cut
    // blocks waits for the next block start: a tempo at frame 1200 inside a block from 1000 to
    // 1512 is applied at 1512.
    for (; nextAction_ < prepared_.actions.size() && prepared_.actions[nextAction_].frame <= frame; ++nextAction_)
    {
      const BlockAction& action = prepared_.actions[nextAction_];
      if (action.kind == Kind::Reset)
      {
        plugin_->reset(plugin_);
      }
      else if (action.kind == Kind::NoOutputs)
      {
        withoutOutputs_ = true;
      }
      else if (action.kind == Kind::Reactivate)
      {
        // CLAP wants processing stopped on the audio thread before the main thread deactivates,
        // and started again here once it has activated. If activation fails, start_processing is
        // not called.
        plugin_->stop_processing(plugin_);
        const bool active = mainThread_.call(action);
        started_ = active && plugin_->start_processing(plugin_);
        if (!started_)
        {
          failedCall_ = active ? "start_processing after the reactivation failed" : "the reactivation failed";
          return false;
        }
        // From this frame on, time runs at the new rate. The pacing starts afresh as well, so that
        // the time spent in the call is not made up by a burst of blocks.
        sampleRate_ = action.value;
        transport_.setSampleRate(action.value);
        paceFrom(frame);
      }
      else if (action.kind == Kind::LoadState)
      {
        // The plug-in stays active and processing during the load; no block runs meanwhile,
        // because this thread waits.
        if (!mainThread_.call(action))
        {
          failedCall_ = "the state load failed";
          return false;
        }
        paceFrom(frame);
      }
      else if (action.kind == Kind::Flush)
      {
        // The plug-in is active, so its flush belongs on the audio thread, between two process
        // calls. The lists are open only for the duration of the call.
        flushEvents_.open(prepared_.flushValues.data() + action.firstValue, action.valueCount);
        outEvents_.open(frame, 0);
        params_->flush(plugin_, flushEvents_.clap(), outEvents_.clap());
        outEvents_.close();
        flushEvents_.close();
      }
      else
      {
        transport_.apply(action);
      }
    }
    // Filled after the loop, so that the record shows the combined effect of the actions due here.
    transport_.fill(transportRecord_);
    return true;
  }

  void processBlock(std::uint64_t frame, std::uint32_t frames)
  {
    const std::size_t firstEvent = nextEvent_;
    // Takes the events before the block's end and turns their frames into offsets in the block:
    // frame 1300 in a block from 1000 becomes 300. nextEvent_ only moves forward, which is why the
    // events must be in time order.
    for (; nextEvent_ < prepared_.events.size() && prepared_.frames[nextEvent_] < frame + frames; ++nextEvent_)
      prepared_.events[nextEvent_].header.time = static_cast<std::uint32_t>(prepared_.frames[nextEvent_] - frame);
    // The output channels hold the whole render, so the plug-in writes straight to its final place
    // and nothing is copied afterwards.
    for (PortBuffers& port : outputs_)
      for (std::size_t c = 0; c < port.pointers.size(); ++c) port.pointers[c] = port.channels[c].data() + frame;
    // Silenced again for each call, so that anything written into the inputs does not reach the
    // next block.
    for (PortBuffers& port : inputs_)
      for (std::vector<float>& channel : port.channels) std::fill(channel.begin(), channel.end(), 0.0f);
    // The host hears nothing of a call it gave no outputs.
    if (withoutOutputs_)
      for (PortBuffers& port : outputs_)
        for (float* channel : port.pointers) std::fill(channel, channel + frames, 0.0f);

    // A call without outputs gets a null array and a count of 0, while its inputs and events stay
    // as usual. The steady time is the render's frame, which goes on counting through
    // reactivations and stopped transport.
    const clap_process process{static_cast<std::int64_t>(frame),
                               frames,
                               settings_.transport ? &transportRecord_ : nullptr,
                               inputRecords_.data(),
                               withoutOutputs_ ? nullptr : outputRecords_.data(),
                               static_cast<std::uint32_t>(inputRecords_.size()),
                               withoutOutputs_ ? 0u : static_cast<std::uint32_t>(outputRecords_.size()),
                               inEvents_.clap(),
                               outEvents_.clap()};
    // The lists are opened for this call alone and closed right after it, the reverse of the order
    // here.
    inEvents_.open(prepared_.events.data() + firstEvent, static_cast<std::uint32_t>(nextEvent_ - firstEvent));
    outEvents_.open(frame, frames);
    // This call serves any flush the plug-in asked for.
    host_.takeFlushRequest();
    if (settings_.beforeProcess) settings_.beforeProcess(calls_);
    const clap_process_status status = plugin_->process(plugin_, &process);
    if (settings_.afterProcess) settings_.afterProcess(calls_);
    outEvents_.close();
    inEvents_.close();
    // An error is counted and the render goes on; render() reports the total at the end. A status
    // outside CLAP's range is noted as a violation and does not fail the render.
    if (status == CLAP_PROCESS_ERROR) ++processErrors_;
    if (status < CLAP_PROCESS_ERROR || status > CLAP_PROCESS_SLEEP)
      host_.violations().add("process returned the unknown status " + std::to_string(status));
    ++calls_;
  }

  Host& host_;
  const clap_plugin* plugin_;
  const clap_plugin_params* params_;
  const RenderSettings& settings_;
  PreparedEvents& prepared_;
  const std::uint64_t totalFrames_;
  MainThreadCalls& mainThread_;
  double sampleRate_;
  std::chrono::steady_clock::time_point paceStart_;
  std::uint64_t paceFrame_{0};
  TransportState transport_;
  clap_event_transport transportRecord_{};
  BlockSizes blockSizes_;
  std::vector<PortBuffers> outputs_, inputs_;
  std::vector<clap_audio_buffer> outputRecords_, inputRecords_;
  InputEventList inEvents_;
  InputEventList flushEvents_;
  OutputEventList outEvents_;
  // Positions in the prepared events and actions. They never go back, so an AudioRun can play its
  // sequence once only.
  std::size_t nextEvent_{0};
  std::size_t nextAction_{0};
  bool started_{false};
  bool withoutOutputs_{false};
  std::string failedCall_;
  std::uint64_t framesDone_{0};
  std::uint64_t calls_{0};
  std::uint64_t processErrors_{0};
};
}  // namespace

RenderResult render(PluginInstance& instance, const Sequence& sequence, const RenderSettings& settings)
{
  RenderResult result;
  Host& host = instance.host();
  // Written as a negation so that a NaN rate is refused too.
  if (settings.maxBlock == 0 || !(settings.sampleRate > 0.0))
  {
    result.error = "the block size and the sample rate must be above 0";
    return result;
  }
  double lastEvent = 0.0;
  for (const SequenceEvent& e : sequence.events) lastEvent = std::max(lastEvent, e.seconds);
  // An end given by the sequence wins, even when events lie after it; prepare() drops those.
  // Otherwise the tail follows the last event: with that at 3 s and a tail of 2 s, the render is 5
  // s long.
  const double seconds = sequence.endSeconds.value_or(lastEvent + settings.tailSeconds);
  const Timeline timeline(sequence, settings.sampleRate);
  const std::uint64_t totalFrames = timeline.frameAt(seconds);

  PreparedEvents prepared;
  if (!prepare(sequence, instance, timeline, totalFrames, prepared, result.error)) return result;
  const std::vector<AudioPortInfo> outputPorts = instance.audioPorts(false);
  const std::vector<AudioPortInfo> inputPorts = instance.audioPorts(true);
  // Checked before AudioRun allocates, as it makes a buffer of the whole render's length for each
  // output channel.
  for (const std::vector<AudioPortInfo>* ports : {&outputPorts, &inputPorts})
    for (const AudioPortInfo& port : *ports)
      if (port.channelCount > kMaxChannels)
      {
        result.error = "audio port \"" + port.name + "\" has " + std::to_string(port.channelCount) +
                       " channels, more than the " + std::to_string(kMaxChannels) + " this host takes";
        return result;
      }

  MainThreadCalls mainThread(host);
  AudioRun run(instance, settings, prepared, outputPorts, inputPorts, totalFrames, mainThread);
  // The minimum is 1 because cuts, varied sizes and the end of the render can make a block that
  // short; none is longer than maxBlock.
  if (!instance.activate(settings.sampleRate, 1, settings.maxBlock))
  {
    result.error = "activate failed";
    return result;
  }
  // Runs on the main thread, from serve(), while the audio thread waits. For a state load
  // firstValue is the index in prepared.states; any other call is a reactivation, whose value is
  // the new rate.
  const auto call = [&](const BlockAction& action) {
    if (action.kind == Kind::LoadState)
      return instance.loadState(prepared.states[action.firstValue], StreamMode::Whole);
    instance.deactivate();
    return instance.activate(action.value, 1, settings.maxBlock);
  };
  std::thread audio([&] { run.run(); });
  // At least one turn, even when an offline render ends before the main
  // thread first looks (a busy machine may not run it until then).
  do
  {
    // Blocked, the main thread makes only the calls the render asks of it.
    if (settings.mode == RenderMode::OfflineMainBlocked)
    {
      mainThread.wait();
    }
    else
    {
      // The time limit makes the loop come round even when nothing wakes the host, so that
      // mainThreadWork keeps being called.
      host.runMainThreadWork(std::chrono::milliseconds(100));
      if (settings.mainThreadWork) settings.mainThreadWork();
    }
    // Served before finished() is tested. The audio thread cannot finish while a call is pending,
    // so none is left behind when the loop ends.
    mainThread.serve(call);
  } while (!mainThread.finished());
  // The join comes first: only after it may this thread deactivate the plug-in and read the run's
  // results without a lock.
  audio.join();
  instance.deactivate();
  // One more round for main-thread work asked for late in the render or during deactivation.
  host.runMainThreadWork(std::chrono::milliseconds(0));

  // Counts only up to framesDone(): after a failed call the rest of the buffers still holds the
  // NaN fill, which is not the plug-in's doing.
  std::uint64_t notFinite = 0;
  for (std::size_t p = 0; p < run.outputs().size(); ++p)
  {
    for (const std::vector<float>& channel : run.outputs()[p].channels)
      notFinite += static_cast<std::uint64_t>(
          std::count_if(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(run.framesDone()),
                        [](float v) { return !std::isfinite(v); }));
    // Buffers and outputPorts share their order, so p gives the name. The samples are moved out,
    // so the count above has to come first.
    result.outputs.push_back({outputPorts[p].name, std::move(run.outputs()[p].channels)});
  }
  if (notFinite)
    host.violations().add(std::to_string(notFinite) + " output samples are not finite (or were not written)");
  result.outputEvents = run.outputEvents();
  result.frames = totalFrames;
  result.processCalls = run.calls();
  // The failed call is tested first, since a failed reactivation also leaves started() false and
  // would otherwise pass for a failed first start. Violations do not set an error, so a render
  // with some can still be ok.
  if (!run.failedCall().empty())
    result.error = run.failedCall();
  else if (!run.started())
    result.error = "start_processing failed";
  else if (run.processErrors())
    result.error = std::to_string(run.processErrors()) + " process call(s) returned CLAP_PROCESS_ERROR";
  result.ok = result.error.empty();
  return result;
}
}  // namespace orvathost
