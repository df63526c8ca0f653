#pragma once

// A host of a few lines for the tests that cut one song into blocks of their
// own choosing: the transport's changes come as transport events at their
// frames inside a block (tempo ramps through tempo_inc), and each block's
// transport is where the song is at its first frame, positions in CLAP's
// fixed point as hosts send them. Every call runs on the calling thread, with
// no main-thread work between them.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CLAP.h"
#include "EventLists.h"
#include "PluginInstance.h"

namespace plugintest
{
// The transport from one frame on.
struct TransportChange
{
  std::uint64_t frame;
  // Quarter notes at the frame; NaN: where the song has got to.
  double position;
  double tempo;           // beats per minute at the frame
  double tempoIncrement;  // beats per minute per sample from the frame on
  bool playing;
};

class Song
{
 public:
  static constexpr double kOnward = std::numeric_limits<double>::quiet_NaN();

  // The first change is at frame 0; later ones in frame order.
  Song(double sampleRate, std::vector<TransportChange> changes) : rate_(sampleRate)
  {
    for (TransportChange change : changes)
    {
      if (std::isnan(change.position)) change.position = positionAt(change.frame);
      changes_.push_back(change);
    }
  }

  const std::vector<TransportChange>& changes() const { return changes_; }

  // Quarter notes: each sample moves the position by its tempo, which a ramp
  // moves by the increment every sample.
  double positionAt(std::uint64_t frame) const
  {
    const TransportChange& c = latest(frame);
    if (!c.playing) return c.position;
    const auto n = static_cast<double>(frame - c.frame);
    return c.position + (n * c.tempo + 0.5 * c.tempoIncrement * n * (n - 1.0)) / (rate_ * 60.0);
  }

  // The first frame at or after `from` where the song reaches `position`
  // while playing on from `from`; NaN when it does not within an hour at
  // 48 kHz (a stopped song, a tempo of 0).
  double frameOf(double position, std::uint64_t from) const
  {
    if (positionAt(from) >= position) return static_cast<double>(from);
    constexpr std::uint64_t kLongest = 3600ull * 48000ull;
    std::uint64_t frame = from;
    while (positionAt(frame + 4096) < position)
    {
      frame += 4096;
      if (frame - from > kLongest) return std::numeric_limits<double>::quiet_NaN();
    }
    while (positionAt(frame) < position) ++frame;
    // Between the two samples around it.
    const double before = positionAt(frame - 1);
    return static_cast<double>(frame - 1) + (position - before) / (positionAt(frame) - before);
  }

  clap_event_transport at(std::uint64_t frame) const
  {
    const TransportChange& c = latest(frame);
    clap_event_transport t{};
    t.header = {sizeof(clap_event_transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    t.flags =
        CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | (c.playing ? CLAP_TRANSPORT_IS_PLAYING : 0);
    t.song_pos_beats = std::llround(positionAt(frame) * static_cast<double>(CLAP_BEATTIME_FACTOR));
    const double elapsed = c.playing ? static_cast<double>(frame - c.frame) : 0.0;
    t.tempo = c.tempo + c.tempoIncrement * elapsed;
    t.tempo_inc = c.playing ? c.tempoIncrement : 0.0;
    t.tsig_num = 4;
    t.tsig_denom = 4;
    return t;
  }

 private:
  const TransportChange& latest(std::uint64_t frame) const
  {
    std::size_t c = 0;
    while (c + 1 < changes_.size() && changes_[c + 1].frame <= frame) ++c;
    return changes_[c];
  }

  double rate_;
  std::vector<TransportChange> changes_;
};

struct TimedEvent
{
  std::uint64_t frame;
  orvathost::AnyEvent event;
};

struct BlockPlay
{
  double sampleRate{48000.0};
  std::uint32_t maxFrames{4096};
  // Frames a call; every call may be longer than maxFrames.
  std::vector<std::uint32_t> blocks;
  // None: the plug-in is given no transport.
  const Song* song{nullptr};
  // Called just before and after every process call with the call's index;
  // between the two only the plug-in runs.
  std::function<void(std::size_t call)> beforeProcess;
  std::function<void(std::size_t call)> afterProcess;
};

// Plays the events (in frame order) through an initialized, inactive
// instance: activates it, runs the calls, deactivates it; the four output
// channels come back, Front then Rear. A transport change inside a block
// comes before the other events at its frame. Empty when activation fails.
inline std::vector<std::vector<float>> playInBlocks(orvathost::PluginInstance& plugin,
                                                    const std::vector<TimedEvent>& events, const BlockPlay& how)
{
  std::uint64_t total = 0;
  for (const std::uint32_t n : how.blocks) total += n;
  if (!plugin.activate(how.sampleRate, 1, how.maxFrames)) return {};
  std::vector<std::vector<float>> channels(4, std::vector<float>(total, std::numeric_limits<float>::quiet_NaN()));
  const clap_plugin* p = plugin.plugin();
  orvathost::InputEventList in(plugin.host().violations());
  std::vector<orvathost::AnyEvent> blockEvents;
  blockEvents.reserve(events.size() + (how.song ? how.song->changes().size() : 0));
  clap_event_transport transport{};
  std::size_t nextEvent = 0;
  std::size_t nextChange = 1;
  p->start_processing(p);
  std::uint64_t frame = 0;
  std::size_t call = 0;
  for (const std::uint32_t n : how.blocks)
  {
    const std::uint64_t end = frame + n;
    blockEvents.clear();
    const auto timed = [&](orvathost::AnyEvent e, std::uint64_t at) {
      e.header.time = static_cast<std::uint32_t>(at - frame);
      blockEvents.push_back(e);
    };
    if (how.song)
    {
      transport = how.song->at(frame);
      const auto& changes = how.song->changes();
      for (; nextChange < changes.size() && changes[nextChange].frame < end; ++nextChange)
        if (changes[nextChange].frame > frame)
        {
          orvathost::AnyEvent e{};
          e.transport = how.song->at(changes[nextChange].frame);
          // Events of the block before it come first.
          for (; nextEvent < events.size() && events[nextEvent].frame < changes[nextChange].frame; ++nextEvent)
            timed(events[nextEvent].event, events[nextEvent].frame);
          timed(e, changes[nextChange].frame);
        }
    }
    for (; nextEvent < events.size() && events[nextEvent].frame < end; ++nextEvent)
      timed(events[nextEvent].event, events[nextEvent].frame);

    float* front[2] = {channels[0].data() + frame, channels[1].data() + frame};
    float* rear[2] = {channels[2].data() + frame, channels[3].data() + frame};
    clap_audio_buffer ports[2] = {{front, nullptr, 2, 0, 0}, {rear, nullptr, 2, 0, 0}};
    in.open(blockEvents.data(), static_cast<std::uint32_t>(blockEvents.size()));
    const clap_process process{
        static_cast<std::int64_t>(frame), n, how.song ? &transport : nullptr, nullptr, ports, 0, 2, in.clap(), nullptr};
    if (how.beforeProcess) how.beforeProcess(call);
    p->process(p, &process);
    if (how.afterProcess) how.afterProcess(call);
    ++call;
    in.close();
    frame = end;
  }
  p->stop_processing(p);
  plugin.deactivate();
  return channels;
}

// Block sizes that add up to `frames`: from the seed's generator, 1 to `most`
// frames each.
template <typename Random>
std::vector<std::uint32_t> randomBlocks(Random& random, std::uint64_t frames, std::uint32_t most)
{
  std::vector<std::uint32_t> blocks;
  for (std::uint64_t done = 0; done < frames;)
  {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(1 + random() % most, frames - done));
    blocks.push_back(n);
    done += n;
  }
  return blocks;
}

inline std::vector<std::uint32_t> evenBlocks(std::uint64_t frames, std::uint32_t size)
{
  std::vector<std::uint32_t> blocks(frames / size, size);
  if (frames % size) blocks.push_back(static_cast<std::uint32_t>(frames % size));
  return blocks;
}
}  // namespace plugintest
