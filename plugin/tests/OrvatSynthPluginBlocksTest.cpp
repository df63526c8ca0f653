// The same bits at every host block size, through the built module: the cases
// found by ear (pitch drift, the host-synced sequencer, a synced parameter
// LFO), seeded random event streams on the host's transport cut into random
// blocks, and calls longer than the activated maximum.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BlockPlayer.h"
#include "PluginTestKit.h"
#include "SeedRun.h"
#include "TestFiles.h"

namespace plugintest
{
namespace
{
constexpr double kBlocksRate = 48000.0;

using Channels = std::vector<std::vector<float>>;

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The first frame at which two renders differ in any channel; none when
// every bit is the same.
std::optional<std::size_t> firstDifference(const Channels& a, const Channels& b)
{
  if (a.size() != b.size()) return 0;
  std::optional<std::size_t> first;
  for (std::size_t c = 0; c < a.size(); ++c)
  {
    if (a[c].size() != b[c].size()) return 0;
    for (std::size_t i = 0; i < a[c].size() && (!first || i < *first); ++i)
      if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0) first = i;
  }
  return first;
}

float peakOf(const Channels& channels)
{
  float p = 0.0f;
  for (const std::vector<float>& c : channels)
    for (const float x : c) p = std::max(p, std::fabs(x));
  return p;
}

std::vector<std::uint8_t> keptState(const char* name)
{
  const std::string bytes = testsupport::readFile(std::filesystem::path(ORVAT_PLUGIN_TEST_DATA) / "transport" / name);
  return {bytes.begin(), bytes.end()};
}

// A synced LFO on the filter's cutoff, two cycles a quarter note.
std::vector<std::uint8_t> syncedCutoffLFO()
{
  bl::Tree<bl::Value> values;
  for (const auto& [path, value] : {std::pair{"filter/cutoff/lfo/sync", 1.0f},
                                    {"filter/cutoff/lfo/ratio", 2.0f},
                                    {"filter/cutoff/lfo/amount", 0.4f}})
    values.add(bl::Path(path), bl::Value(value));
  return stateWith(values);
}

class OrvatSynthPluginBlocks : public BuiltPluginTest
{};

// The cases found by ear, each once heard to differ between host blocks of 64
// and 4096 frames: pitch drift on, which moved the first note from its first
// vector on; the kept sequencer state synced at 97.3 beats per minute (steps
// 0 and 1), whose steps sounded samples apart. Played by the project's host,
// whose transport carries its own rounding, at blocks of 64, 512, 4096 and of
// any size up to 1500.
TEST_F(OrvatSynthPluginBlocks, TheCasesFoundByEarGiveTheSameBitsAtEveryBlockSize)
{
  struct Case
  {
    const char* what;
    std::vector<std::vector<std::uint8_t>> states;
    std::string events;
  };
  const Case cases[] = {
      {"drift", {}, "0 param input/drift 1\n0.5 on 60 0.8\n1.5 end"},
      {"the kept sequencer state",
       {keptState("seq-state.bin")},
       "0 tempo 97.3\n0 param seq/host 1\n0 param input/voices 0\n0 param env1/sustain 0\n0 param env1/decay 0.1\n"
       "0 param osc/pitch 1\n0 param seq/pulse0 1\n0 param seq/pulse1 1\n3 end"},
  };
  struct Blocks
  {
    std::uint32_t maxBlock;
    std::optional<std::uint32_t> varySeed;
  };
  for (const Case& c : cases)
  {
    std::vector<RenderResult> renders;
    for (const Blocks b : {Blocks{64, {}}, Blocks{512, {}}, Blocks{4096, {}}, Blocks{1500, 7u}})
    {
      PluginInstance& plugin = start();
      for (const std::vector<std::uint8_t>& state : c.states)
        ASSERT_TRUE(plugin.loadState(state, orvathost::StreamMode::Whole));
      RenderSettings settings;
      settings.maxBlock = b.maxBlock;
      settings.varyBlocksSeed = b.varySeed;
      renders.push_back(play(plugin, c.events, settings));
    }
    EXPECT_GT(peakOf(renders[0].outputs[0].channels), 0.01f) << c.what;
    for (std::size_t r = 1; r < renders.size(); ++r)
      for (std::size_t port = 0; port < 2; ++port)
        for (std::size_t channel = 0; channel < 2; ++channel)
          EXPECT_TRUE(sameBits(renders[r].outputs[port].channels[channel], renders[0].outputs[port].channels[channel]))
              << c.what << ": render " << r << ", port " << port << ", channel " << channel;
  }
}

// The kept file of a loop one host block long (4096 frames) while playing:
// the song jumps to quarter note 100 and is told 100 again a block later.
// With the kept sequencer state synced to the host (pulses on steps 0 to 3),
// and with a synced LFO on the cutoff besides: the same bits at host blocks
// of 64, 512 and 4096 (at 4096 two blocks in a row tell 100). Once at blocks
// of 4096 a playing transport whose position did not move read as a stopped
// one: from 1.2257 s the renders parted by up to -46 dBFS.
TEST_F(OrvatSynthPluginBlocks, ALoopOneHostBlockLongGivesTheSameBitsAtEveryBlockSize)
{
  const std::string events =
      testsupport::readFile(std::filesystem::path(ORVAT_PLUGIN_TEST_DATA) / "daw-3" / "loop-same-position.txt");
  ASSERT_FALSE(events.empty());
  for (const bool lfo : {false, true})
  {
    SCOPED_TRACE(lfo ? "with a synced LFO on the cutoff" : "the sequencer");
    std::vector<RenderResult> renders;
    for (const std::uint32_t block : {64u, 512u, 4096u})
    {
      PluginInstance& plugin = start();
      ASSERT_TRUE(plugin.loadState(keptState("seq-state.bin"), orvathost::StreamMode::Whole));
      if (lfo)
      {
        ASSERT_TRUE(plugin.loadState(syncedCutoffLFO(), orvathost::StreamMode::Whole));
      }
      RenderSettings settings;
      settings.maxBlock = block;
      renders.push_back(play(plugin, events, settings));
    }
    EXPECT_GT(peakOf(renders[0].outputs[0].channels), 0.01f);
    for (std::size_t r = 1; r < renders.size(); ++r)
      for (std::size_t port = 0; port < 2; ++port)
        for (std::size_t channel = 0; channel < 2; ++channel)
          EXPECT_TRUE(sameBits(renders[r].outputs[port].channels[channel], renders[0].outputs[port].channels[channel]))
              << "render " << r << ", port " << port << ", channel " << channel;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Random event streams

namespace
{
// A stream to play: events at frames (in frame order), the transport's
// changes (the first at frame 0), the frames to render.
struct Stream
{
  std::vector<TimedEvent> events;
  std::vector<TransportChange> changes;
  std::uint64_t frames{0};
  bool sequenced{false};  // the patch: the kept sequencer state, or the default
};

orvathost::AnyEvent clapNote(std::uint16_t type, int key, int channel, int id, double velocity)
{
  orvathost::AnyEvent e{};
  e.note = {{sizeof(clap_event_note), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0},
            id,
            0,
            static_cast<std::int16_t>(channel),
            static_cast<std::int16_t>(key),
            velocity};
  return e;
}

orvathost::AnyEvent paramValue(const ParamInfo& param, double value)
{
  orvathost::AnyEvent e{};
  e.param = {{sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
             param.id,
             param.cookie,
             -1,
             -1,
             -1,
             -1,
             value};
  return e;
}

// The parameters the streams move: drift, the voice count and unison among
// notes, and some that the synced clocks and the sound follow.
constexpr const char* kStreamParams[] = {"input/drift",   "input/voices", "input/unison", "input/glide",
                                         "filter/cutoff", "osc/pitch",    "seq/host",     "seq/ratio",
                                         "seq/steps",     "env1/decay",   "out/reverb",   "lfo/freq"};

// Random streams from a seed: notes with and without ids, their endings
// (note-offs by key or id, wildcards, chokes), MIDI notes, the sustain pedal,
// bends and controllers, parameter values, and the transport playing,
// stopping, jumping and changing its tempo (at once or in a ramp).
class StreamDrawer
{
 public:
  StreamDrawer(std::uint32_t seed, const std::vector<ParamInfo>& params) : random_(seed)
  {
    for (const char* name : kStreamParams) params_.push_back(paramNamed(params, name));
  }

  Stream draw()
  {
    Stream s;
    s.sequenced = below(2);
    s.frames = 48000 + below(48000);
    drawTransport(s);
    const int count = 20 + below(60);
    std::vector<std::uint64_t> frames;
    for (int i = 0; i < count; ++i) frames.push_back(below(s.frames));
    std::sort(frames.begin(), frames.end());
    for (const std::uint64_t frame : frames) s.events.push_back({frame, drawEvent()});
    return s;
  }

 private:
  std::uint64_t below(std::uint64_t n) { return random_() % n; }
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(random_() % 100000) / 1e5; }

  void drawTransport(Stream& s)
  {
    s.changes.push_back({0, uniform(0.0, 8.0), uniform(60.0, 180.0), 0.0, below(4) != 0});
    const int count = below(6);
    std::vector<std::uint64_t> frames;
    for (int i = 0; i < count; ++i) frames.push_back(1 + below(s.frames - 1));
    std::sort(frames.begin(), frames.end());
    for (const std::uint64_t frame : frames)
    {
      if (frame == s.changes.back().frame) continue;
      const clap_event_transport now = Song(kBlocksRate, s.changes).at(frame);
      const bool playing = (now.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
      TransportChange c{frame, Song::kOnward, now.tempo, 0.0, playing};
      switch (below(4))
      {
        case 0: c.playing = !playing; break;
        case 1: c.position = static_cast<double>(below(512)) / 16.0; break;
        case 2: c.tempo = uniform(60.0, 180.0); break;
        default:
          // A ramp of at most 40 beats per minute up or down by the end.
          c.tempoIncrement = uniform(-40.0, 40.0) / static_cast<double>(s.frames - frame);
          break;
      }
      s.changes.push_back(c);
    }
  }

  orvathost::AnyEvent drawEvent()
  {
    const int channel = below(2);
    switch (below(10))
    {
      case 0:
      case 1:
      {
        const int key = 36 + below(60);
        const int id = below(2) ? -1 : below(100);
        held_.push_back({key, channel, id});
        return clapNote(CLAP_EVENT_NOTE_ON, key, channel, id, uniform(0.1, 1.0));
      }
      case 2:
      case 3:
      {
        // A held note by its key, by its id with wildcards, or any key.
        if (held_.empty()) return clapNote(CLAP_EVENT_NOTE_OFF, -1, -1, -1, 0.0);
        const std::size_t i = below(held_.size());
        const Held h = held_[i];
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
        const bool byId = h.id >= 0 && below(2);
        const std::uint16_t type = below(5) == 0 ? CLAP_EVENT_NOTE_CHOKE : CLAP_EVENT_NOTE_OFF;
        return clapNote(type, byId ? -1 : h.key, byId ? -1 : h.channel, byId ? h.id : -1, uniform(0.0, 1.0));
      }
      case 4:
      {
        const auto key = static_cast<std::uint8_t>(36 + below(60));
        const bool on = below(2);
        return midi(static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel), key,
                    static_cast<std::uint8_t>(on ? 1 + below(127) : 0));
      }
      case 5: return midi(static_cast<std::uint8_t>(0xB0 | channel), 64, below(2) ? 127 : 0);
      case 6:
        return midi(static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(below(128)),
                    static_cast<std::uint8_t>(below(128)));
      case 7:
        return midi(static_cast<std::uint8_t>(0xB0 | channel), below(2) ? 1 : 74,
                    static_cast<std::uint8_t>(below(128)));
      default:
      {
        const ParamInfo& p = params_[below(params_.size())];
        const bool stepped = (p.flags & CLAP_PARAM_IS_STEPPED) != 0;
        const double v = uniform(p.minValue, p.maxValue);
        return paramValue(p, stepped ? std::round(v) : v);
      }
    }
  }

  struct Held
  {
    int key;
    int channel;
    int id;
  };

  std::mt19937 random_;
  std::vector<ParamInfo> params_;
  std::vector<Held> held_;
};

std::string describe(const orvathost::AnyEvent& e, const std::vector<ParamInfo>& params)
{
  std::ostringstream text;
  switch (e.header.type)
  {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
      text << (e.header.type == CLAP_EVENT_NOTE_ON    ? "note on"
               : e.header.type == CLAP_EVENT_NOTE_OFF ? "note off"
                                                      : "choke")
           << " key " << e.note.key << " channel " << e.note.channel << " id " << e.note.note_id << " velocity "
           << e.note.velocity;
      break;
    case CLAP_EVENT_MIDI:
      text << "midi " << std::hex << int{e.midi.data[0]} << " " << int{e.midi.data[1]} << " " << int{e.midi.data[2]};
      break;
    case CLAP_EVENT_PARAM_VALUE:
    {
      const auto p =
          std::find_if(params.begin(), params.end(), [&](const ParamInfo& i) { return i.id == e.param.param_id; });
      text << "param " << (p == params.end() ? std::to_string(e.param.param_id) : p->name) << " " << e.param.value;
      break;
    }
    default: text << "event of type " << e.header.type;
  }
  return text.str();
}

std::string describe(const Stream& s, const std::vector<ParamInfo>& params)
{
  std::ostringstream text;
  text.precision(10);
  text << "  " << s.frames << " frames on the " << (s.sequenced ? "kept sequencer state" : "default patch") << "\n";
  for (const TransportChange& c : s.changes)
    text << "  frame " << c.frame << ": transport " << (c.playing ? "playing" : "stopped") << " at "
         << (std::isnan(c.position) ? std::string("where the song is") : std::to_string(c.position)) << " qn, "
         << c.tempo << " BPM, " << c.tempoIncrement << " BPM per sample\n";
  for (const TimedEvent& e : s.events) text << "  frame " << e.frame << ": " << describe(e.event, params) << "\n";
  return text.str();
}

// The fixed seeds of the suite; under the sanitizers fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kStreamSeeds = 1;
#else
constexpr std::uint32_t kStreamSeeds = 6;
#endif

// Renders streams in a fresh instance each time, with a synced LFO on the
// cutoff, on the default patch (the notes sound) or on the kept sequencer
// state (the sequencer's first pulse triggers envelope 1) synced to the host.
class StreamPlayer
{
 public:
  explicit StreamPlayer(const PluginLibrary& library) : library_(library) {}

  Channels play(const Stream& s, std::uint32_t blockSeed)
  {
    Host host;
    std::string error;
    std::unique_ptr<PluginInstance> plugin = PluginInstance::create(library_, host, kPluginId, error);
    EXPECT_TRUE(plugin && plugin->init()) << error;
    if (!plugin) return {};
    std::vector<std::vector<std::uint8_t>> states{syncedCutoffLFO()};
    if (s.sequenced) states = {keptState("seq-state.bin"), syncedCutoffLFO(), hostSync()};
    for (const std::vector<std::uint8_t>& state : states)
      EXPECT_TRUE(plugin->loadState(state, orvathost::StreamMode::Whole));
    const Song song(kBlocksRate, s.changes);
    std::mt19937 random(blockSeed);
    BlockPlay how;
    how.blocks = randomBlocks(random, s.frames, 4096);
    how.song = &song;
    Channels out = playInBlocks(*plugin, s.events, how);
    plugin.reset();
    EXPECT_THAT(host.violations().list(), ::testing::IsEmpty());
    return out;
  }

 private:
  static std::vector<std::uint8_t> hostSync()
  {
    bl::Tree<bl::Value> values;
    values.add(bl::Path("seq/host"), bl::Value(1.0f));
    for (const int step : {0, 1, 3, 6, 9})
      values.add(bl::Path(("seq/pulse" + std::to_string(step)).c_str()), bl::Value(1.0f));
    return stateWith(values);
  }

  const PluginLibrary& library_;
};

// Where two block partitions of a seed part (none when they do not), and
// whether the stream sounds.
struct Parting
{
  std::optional<std::size_t> at;
  bool sounds;
};

Parting partition(StreamPlayer& player, const Stream& s, std::uint32_t seed)
{
  const Channels a = player.play(s, seed * 2 + 1);
  return {firstDifference(a, player.play(s, seed * 2 + 2)), peakOf(a) > 0.001f};
}

// The stream cut short while it still parts where it did: the length, then
// the transport's changes and the events, in halves, quarters, ... and one
// by one.
Stream shrink(StreamPlayer& player, Stream s, std::uint32_t seed, std::size_t from)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto stillParts = [&](const Stream& candidate) {
    return std::chrono::steady_clock::now() < deadline && partition(player, candidate, seed).at.has_value();
  };
  Stream shorter = s;
  shorter.frames = std::min<std::uint64_t>(s.frames, from + 64);
  while (!shorter.events.empty() && shorter.events.back().frame >= shorter.frames) shorter.events.pop_back();
  while (shorter.changes.size() > 1 && shorter.changes.back().frame >= shorter.frames) shorter.changes.pop_back();
  if (stillParts(shorter)) s = shorter;
  for (std::size_t i = s.changes.size(); i-- > 1;)
  {
    Stream candidate = s;
    candidate.changes.erase(candidate.changes.begin() + static_cast<std::ptrdiff_t>(i));
    if (stillParts(candidate)) s = candidate;
  }
  for (std::size_t chunk = std::max<std::size_t>(1, s.events.size() / 2); chunk > 0; chunk /= 2)
    for (std::size_t i = 0; i < s.events.size();)
    {
      Stream candidate = s;
      const auto first = candidate.events.begin() + static_cast<std::ptrdiff_t>(i);
      candidate.events.erase(first, first + static_cast<std::ptrdiff_t>(std::min(chunk, s.events.size() - i)));
      if (stillParts(candidate))
        s = candidate;
      else
        i += chunk;
    }
  return s;
}
}  // namespace

// Seeded random event streams on the host's transport, each rendered at two
// random block partitions of 1 to 4096 frames a call: the same bits.
// Run as
//   ORVAT_BLOCKS_SECONDS=N orvat_synth_plugin_tests --gtest_filter='*RandomStreams*'
// it draws fresh seeds for N seconds; ORVAT_BLOCKS_SEED=S starts from seed S
// (the seed a failure prints replays it).
TEST_F(OrvatSynthPluginBlocks, RandomStreamsGiveTheSameBitsAtAnyTwoBlockPartitions)
{
  const testsupport::SeedRun run("ORVAT_BLOCKS", kStreamSeeds);
  const std::vector<ParamInfo> params = start().params();
  StreamPlayer player(*library);
  std::uint32_t seeds = 0;
  std::uint32_t sounded = 0;
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    ++seeds;
    const Stream s = StreamDrawer(seed, params).draw();
    const Parting parts = partition(player, s, seed);
    sounded += parts.sounds ? 1 : 0;
    if (!parts.at) continue;
    ADD_FAILURE() << run.replay(seed) << ": two block partitions part at frame " << *parts.at
                  << "; the shortest stream found:\n"
                  << describe(shrink(player, s, seed, *parts.at), params);
    break;
  }
  std::printf("%u seeds from %u, %u of them sounding\n", seeds, run.first, sounded);
  // Streams of silence would prove nothing.
  EXPECT_GE(2 * sounded, seeds);
}
// A call longer than the activated maximum (which CLAP forbids, but hosts get
// wrong) is rendered in pieces no longer than the maximum, its events at
// their frames: calls of three times the maximum, with notes, parameter
// values, MIDI and tempo and position changes spread over them, give the bits
// of calls of the maximum. Once such a call rendered silence and its events a
// whole call late.
TEST_F(OrvatSynthPluginBlocks, ACallLongerThanTheMaximumGivesTheBitsOfShorterCalls)
{
  const std::vector<ParamInfo> params = start().params();
  const ParamInfo cutoff = paramNamed(params, "filter/cutoff");
  for (const std::uint32_t maximum : {512u, 4096u})
  {
    SCOPED_TRACE(testing::Message() << "maximum " << maximum);
    const std::uint64_t call = 3 * maximum;
    const auto at = [call](double part) { return static_cast<std::uint64_t>(part * static_cast<double>(call)); };
    const std::vector<TimedEvent> events{
        {at(0.05), noteOn(57, 0)},
        {at(0.3), paramValue(cutoff, 0.2)},
        {at(0.45), midi(0x90, 64, 100)},
        {at(0.6), midi(0xE0, 0, 0x50)},
        {at(0.8), clapNote(CLAP_EVENT_NOTE_OFF, 57, 0, -1, 0.0)},
        {call + at(0.2), paramValue(cutoff, 0.7)},
        {call + at(0.7), midi(0x80, 64, 0)},
        {2 * call + at(0.1), noteOn(60, 0)},
    };
    const Song song(kBlocksRate, {{0, 0.0, 120.0, 0.0, true},
                                  {at(0.5), Song::kOnward, 97.0, 0.0, true},
                                  {call + at(0.4), 6.5, 97.0, 0.0, true}});
    const auto render = [&](std::uint32_t block) {
      PluginInstance& plugin = start();
      EXPECT_TRUE(plugin.loadState(syncedCutoffLFO(), orvathost::StreamMode::Whole));
      BlockPlay how;
      how.maxFrames = maximum;
      how.blocks = evenBlocks(4 * call, block);
      how.song = &song;
      return playInBlocks(plugin, events, how);
    };
    const Channels pieces = render(maximum);
    const Channels long_ = render(static_cast<std::uint32_t>(call));
    EXPECT_GT(peakOf(long_), 0.01f);
    const std::optional<std::size_t> parts = firstDifference(long_, pieces);
    EXPECT_FALSE(parts.has_value()) << "from frame " << parts.value_or(0);
  }
}
}  // namespace plugintest
