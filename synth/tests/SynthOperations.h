#pragma once

// The operations that reach a synth's voice state, as the tests draw them at
// random to render one sequence two ways and compare (the lanes against the
// voices on their own, sleep on against off): what each operation is, how a
// rig plays it, how a failure prints it, and the search for the shortest
// sequence that still fails.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "BLText.h"
#include "OrvatPatchBay.h"
#include "OrvatSynthParameters.h"
#include "SeedRun.h"
#include "SynthTestRig.h"
#include "TestFiles.h"

namespace testsupport
{
// The operations:
// - notes on (key, velocity, channel, note id, frame), notes off by key, by
//   note id and with a wildcard key, chokes of one key and of all, All Notes
//   Off, All Sound Off, the sustain pedal;
// - the pitch wheel, the mod wheel and the controllers after it, MPE's X and
//   Y controllers, channel
//   and note pressure, MPE note expressions (pitch, pressure, Y), learned
//   controllers;
// - any modulated or plain value and list item, step values and switches,
//   per-parameter LFOs, cord amounts, cords joined and taken away;
// - tunings, the voice count, unison, the MIDI/MPE protocol;
// - new sample rates, activations at the same rate, host resets;
// - the editor shown and hidden;
// - the host transport started, stopped, moved and its tempo changed;
// - host states and presets loaded, MIDI programs switched to;
// - the voices taken back from the lanes, new lanes in place of the old;
// - renders of 1 to 60 vectors.
enum class Op
{
  kNoteOn,
  kNoteOff,
  kNoteOffAnyKey,
  kNoteOffById,
  kChoke,
  kChokeAll,
  kAllNotesOff,
  kAllSoundOff,
  kPedal,
  kPitchWheel,
  kController,
  kChannelPressure,
  kNotePressure,
  kNoteExpression,
  kLearnedController,
  kValue,
  kStepSwitch,
  kParameterLFO,
  kAmount,
  kJoinCord,
  kRemoveCord,
  kTuning,
  kVoices,
  kUnison,
  kProtocol,
  kSampleRate,
  kActivation,
  kReset,
  kEditor,
  kTransport,
  kStateLoad,
  kPresetLoad,
  kProgram,
  kTakeBack,
  kNewLanes,
  kRender,
};

// One operation with everything it does drawn: it reads nothing of the
// sequence around it, so that any part of a sequence can run alone.
struct Action
{
  Op op{Op::kRender};
  int key{0};
  int channel{1};
  int noteId{-1};
  int time{0};
  int number{0};  // vectors, controller, event type, cord source, voices, steps
  int other{0};   // cord destination, transport change
  float value{0.0f};
  double rate{48000.0};
  std::string path{};
  std::vector<std::pair<std::string, float>> values{};
};

// The parameters a value may be drawn for: their range (low to high, on a
// log scale when log is set) or, for lists, their item values.
struct Drawable
{
  std::string path{};
  float low{0.0f};
  float high{0.0f};
  bool log{false};
  std::vector<float> items;
};

struct Drawables
{
  std::vector<Drawable> values;    // every number parameter of the patch
  std::vector<Drawable> lfos;      // per-parameter LFO settings
  std::vector<Drawable> switches;  // the values among them that are lists or on/off
  // The values of each module (the part of the path before its "/").
  std::vector<std::vector<std::size_t>> modules;
  bl::PatcherMatrixRows defaultCords{};  // what a preset load leaves joined
};

inline const Drawables& drawables()
{
  static const Drawables all = [] {
    Drawables d;
    for (const auto& description : orvat::buildSynthParameters())
    {
      const bl::PropertyTree& keys = *description;
      Drawable p;
      p.path = bl::toStdString(keys.getTextProperty(bl::runtimePath("name")));
      if (p.path == "patcher_matrix")
      {
        if (const std::optional<bl::Value> blob = bl::textToBlob(keys.getTextProperty(bl::runtimePath("default"))))
          d.defaultCords = bl::decodePatcherMatrix(*blob).value_or(bl::PatcherMatrixRows{});
        continue;
      }
      // Settings of their own operation, or of the editor and the files.
      if (p.path == "input/voices" || p.path == "input/unison" || p.path == "input/protocol" ||
          p.path == "input/mts_esp" || p.path.starts_with("gui/") || p.path.find("/learn/") != std::string::npos ||
          p.path.find("pulse") != std::string::npos)
        continue;
      const std::vector<float> range = keys.getFloatVectorProperty(bl::runtimePath("range"));
      if (keys.hasProperty(bl::runtimePath("listitems")))
      {
        const std::string text = bl::toStdString(keys.getTextProperty(bl::runtimePath("listitems")));
        const bool asNumbers = keys.getBoolPropertyWithDefault(bl::runtimePath("use_list_values_as_int"), false);
        std::size_t start = 0;
        for (int i = 0;; ++i)
        {
          const std::size_t end = text.find('/', start);
          p.items.push_back(asNumbers ? std::stof(text.substr(start, end - start)) : static_cast<float>(i));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
      else if (range.size() == 2)
      {
        p.low = range[0];
        p.high = range[1];
        p.log = keys.getBoolPropertyWithDefault(bl::runtimePath("log"), false) && p.low > 0.0f;
      }
      else
      {
        continue;
      }
      if (p.path.find("/lfo/") != std::string::npos)
      {
        d.lfos.push_back(std::move(p));
        continue;
      }
      if (!p.items.empty() || (p.low == 0.0f && p.high == 1.0f && !p.path.ends_with("_p"))) d.switches.push_back(p);
      d.values.push_back(std::move(p));
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < d.values.size(); ++i)
    {
      const std::string module = d.values[i].path.substr(0, d.values[i].path.find('/'));
      const auto at = std::find(names.begin(), names.end(), module);
      if (at == names.end())
      {
        names.push_back(module);
        d.modules.push_back({i});
      }
      else
      {
        d.modules[static_cast<std::size_t>(at - names.begin())].push_back(i);
      }
    }
    return d;
  }();
  return all;
}

// The drawable value of a parameter by its path.
inline const Drawable& drawable(const std::string& path)
{
  for (const Drawable& d : drawables().values)
    if (d.path == path) return d;
  throw std::invalid_argument("nothing to draw for " + path);
}

// Numbers and values drawn for a seed.
class Draws
{
 public:
  explicit Draws(std::uint32_t seed) : rng_(seed) {}

 protected:
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  float uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(rng_() % 100001) / 100000.0f; }
  bool chance(int percent) { return below(100) < percent; }

  // A value of a module drawn first, so that the few values of a small
  // module come up as often as those of a large one.
  std::size_t anyValue()
  {
    const auto& modules = drawables().modules;
    const auto& module = modules[static_cast<std::size_t>(below(static_cast<int>(modules.size())))];
    return module[static_cast<std::size_t>(below(static_cast<int>(module.size())))];
  }

  float drawValue(const Drawable& p)
  {
    if (!p.items.empty()) return p.items[static_cast<std::size_t>(below(static_cast<int>(p.items.size())))];
    // The ends and zero come up often: they are where rows stand still.
    if (chance(15)) return chance(50) ? p.low : p.high;
    if (chance(10) && p.low <= 0.0f && p.high >= 0.0f) return 0.0f;
    if (p.log) return std::exp(uniform(std::log(p.low), std::log(p.high)));
    return uniform(p.low, p.high);
  }

  std::mt19937 rng_;
};

// The host's transport as a host would report it block by block.
struct Transport
{
  bool playing{false};
  double position{0.0};
  double tempo{120.0};
};

inline bl::Event eventOf(const Action& a, std::uint8_t type)
{
  bl::Event e = SynthRig::note(type, a.key, a.value, a.time, a.channel);
  e.noteId = a.noteId;
  return e;
}

// The event for every key of every channel, whatever its note id.
inline bl::Event everyNote(bl::Event e)
{
  e.key = bl::Event::kAnyKey;
  e.channel = 0;
  e.noteId = -1;
  return e;
}

// The cords the rig's "patcher_matrix" holds now.
inline bl::PatcherMatrixRows cordsOf(const SynthRig& rig)
{
  return bl::decodePatcherMatrix(rig.synth.params.getRealValueAtPath(bl::runtimePath("patcher_matrix")))
      .value_or(bl::PatcherMatrixRows{});
}

// Plays one operation on the rig; a render is left to the caller, vector by
// vector.
inline void apply(const Action& a, SynthRig& rig, Transport& transport)
{
  orvat::OrvatSynth& synth = rig.synth;
  const auto controllerEvent = [&](int number, float value) {
    bl::Event e;
    e.type = bl::Event::kController;
    e.key = static_cast<std::uint16_t>(number);
    e.channel = static_cast<std::uint8_t>(a.channel);
    e.time = a.time;
    e.value1 = value;
    rig.event(e);
  };
  switch (a.op)
  {
    case Op::kNoteOn: rig.event(eventOf(a, bl::Event::kNoteOn)); break;
    case Op::kNoteOff: rig.event(eventOf(a, bl::Event::kNoteOff)); break;
    case Op::kNoteOffAnyKey: rig.event(everyNote(eventOf(a, bl::Event::kNoteOff))); break;
    case Op::kNoteOffById:
    {
      bl::Event e = eventOf(a, bl::Event::kNoteOff);
      e.key = bl::Event::kAnyKey;
      rig.event(e);
      break;
    }
    case Op::kChoke: rig.event(eventOf(a, bl::Event::kNoteChoke)); break;
    case Op::kChokeAll: rig.event(everyNote(eventOf(a, bl::Event::kNoteChoke))); break;
    case Op::kAllNotesOff: controllerEvent(123, 0.0f); break;
    case Op::kAllSoundOff: controllerEvent(120, 0.0f); break;
    case Op::kPedal:
    {
      bl::Event e = eventOf(a, bl::Event::kSustainPedal);
      e.value1 = a.value;
      rig.event(e);
      break;
    }
    case Op::kPitchWheel:
    case Op::kChannelPressure:
    case Op::kNotePressure:
    {
      const auto type = a.op == Op::kPitchWheel        ? bl::Event::kPitchWheel
                        : a.op == Op::kChannelPressure ? bl::Event::kChannelPressure
                                                       : bl::Event::kNotePressure;
      bl::Event e = eventOf(a, type);
      e.value1 = a.op == Op::kPitchWheel ? 2.0f * a.value - 1.0f : a.value;
      rig.event(e);
      break;
    }
    case Op::kController: controllerEvent(a.number, a.value); break;
    case Op::kNoteExpression:
    {
      constexpr std::uint8_t kTypes[] = {bl::Event::kNotePitchExpression, bl::Event::kNotePressureExpression,
                                         bl::Event::kNoteYExpression};
      bl::Event e = eventOf(a, kTypes[a.number]);
      e.value1 = a.number == 0 ? 2.0f * a.value : std::fabs(a.value);
      rig.event(e);
      break;
    }
    case Op::kLearnedController:
      rig.set((a.path + "/learn/source").c_str(), bl::Value(orvat::learnSourceForKey(a.number)));
      rig.set((a.path + "/learn/amount").c_str(), bl::Value(0.5f));
      synth.handleMIDIMessage(0xB0, static_cast<std::uint8_t>(a.number),
                              static_cast<std::uint8_t>(std::lround(a.value * 127.0f)));
      break;
    case Op::kValue:
    case Op::kStepSwitch:
    case Op::kParameterLFO:
    case Op::kAmount: rig.set(a.path.c_str(), bl::Value(a.value)); break;
    case Op::kJoinCord:
    case Op::kRemoveCord:
    {
      bl::PatcherMatrixRows rows = cordsOf(rig);
      bl::setCord(rows, a.number, a.other, a.op == Op::kJoinCord);
      rig.set("patcher_matrix", bl::patcherMatrixValue(rows));
      break;
    }
    case Op::kTuning:
    {
      std::string text = "! drawn\ndrawn\n" + std::to_string(a.number) + "\n";
      for (int i = 1; i <= a.number; ++i) text += std::to_string(a.value * static_cast<float>(i)) + "\n";
      bl::Scale s;
      s.loadScaleFromString(text, "");
      synth.setTuning(s);
      break;
    }
    case Op::kVoices: rig.set("input/voices", bl::Value(a.number)); break;
    case Op::kUnison: rig.set("input/unison", bl::Value(a.value)); break;
    case Op::kProtocol: rig.set("input/protocol", bl::Value(a.value)); break;
    case Op::kSampleRate:
    case Op::kActivation:
    {
      if (a.op == Op::kSampleRate) rig.sampleRate = a.rate;
      rig.context.setSampleRate(rig.sampleRate);
      synth.setSampleRate(rig.sampleRate);
      rig.context.clear();
      break;
    }
    case Op::kReset:
      rig.context.clear();
      synth.onHostReset();
      break;
    case Op::kEditor: synth.viewVisible = a.value > 0.5f; break;
    case Op::kTransport:
      if (a.other == 0) transport.playing = true;
      if (a.other == 1) transport.playing = false;
      if (a.other == 2) transport.position = a.value;
      if (a.other == 3) transport.tempo = 40.0 + 5.0 * static_cast<double>(a.value);
      break;
    case Op::kStateLoad:
    case Op::kPresetLoad:
    case Op::kProgram:
    {
      bl::Tree<bl::Value> values;
      for (const auto& [p, v] : a.values) values.add(bl::runtimePath(p.c_str()), bl::Value(v));
      const bl::TextFragment text = bl::JSONToText(bl::valueTreeToJSON(values));
      const std::vector<std::uint8_t> bytes(text.getText(), text.getText() + text.lengthInBytes());
      if (a.op == Op::kStateLoad)
      {
        synth.restoreState(values);
      }
      else if (a.op == Op::kPresetLoad)
      {
        synth.loadPatchData("drawn", bytes, false);
      }
      else
      {
        // Program 0, read again (under a temporary home); a switch that
        // changes values takes them without a glide.
        testsupport::writeFile(std::filesystem::path(std::getenv("HOME")) / "Music" / "Brenlow Labs" / "Orvat 2" /
                                   "MIDI Programs" / "drawn.blpreset",
                               std::string(bytes.begin(), bytes.end()));
        synth.refreshMIDIPrograms(true);
        synth.handleMIDIMessage(0xC0, 0, 0);
      }
      break;
    }
    case Op::kNewLanes:
      if (const orvat::VoiceLanes* lanes = synth.engine().lanes())
        synth.engine().useLanes(orvat::VoiceLanes::make(lanes->instructionSet()));
      break;
    case Op::kTakeBack:
    case Op::kRender: break;
  }
}

// One vector: the transport as the host gives it with each block.
inline void renderVector(SynthRig& rig, Transport& t)
{
  rig.context.updateTime(t.position, t.tempo, t.playing);
  rig.clearOutput();
  rig.render(bl::kFramesPerVector);
  if (t.playing) t.position += static_cast<double>(bl::kFramesPerVector) * t.tempo / 60.0 / rig.sampleRate;
}

// A source by its jack's name, a destination by its amount's path (its
// module's trigger for one without), each with its number.
inline std::string sourceName(std::size_t source)
{
  return std::string(orvat::kPatchSources[source].jackName) + " (" + std::to_string(source) + ")";
}

inline std::string destinationName(std::size_t destination)
{
  const orvat::PatchDestinationRow& row = orvat::patchbay::rowOf(static_cast<orvat::PatchDestination>(destination));
  const std::string name =
      row.amountPath ? row.amountPath : std::string(orvat::modulePathPrefix(row.module)) + " trigger";
  return name + " (" + std::to_string(destination) + ")";
}

// An operation as a failure prints it.
inline std::string describe(const Action& a)
{
  char text[160];
  const auto note = [&](const char* what) {
    std::snprintf(text, sizeof text, "%s key %d channel %d id %d at %d value %g", what, a.key, a.channel, a.noteId,
                  a.time, static_cast<double>(a.value));
    return std::string(text);
  };
  const auto named = [&](const char* what) {
    std::snprintf(text, sizeof text, "%s %s = %g", what, a.path.c_str(), static_cast<double>(a.value));
    return std::string(text);
  };
  const auto numbered = [&](const char* what, int n) { return std::string(what) + " " + std::to_string(n); };
  switch (a.op)
  {
    case Op::kNoteOn: return note("note on");
    case Op::kNoteOff: return note("note off");
    case Op::kNoteOffAnyKey: return note("note off, any key");
    case Op::kNoteOffById: return note("note off by id, any key");
    case Op::kChoke: return note("choke");
    case Op::kChokeAll: return note("choke, any key");
    case Op::kAllNotesOff: return note("All Notes Off");
    case Op::kAllSoundOff: return note("All Sound Off");
    case Op::kPedal: return note("sustain pedal");
    case Op::kPitchWheel: return note("pitch wheel");
    case Op::kController: return note(("controller " + std::to_string(a.number)).c_str());
    case Op::kChannelPressure: return note("channel pressure");
    case Op::kNotePressure: return note("note pressure");
    case Op::kNoteExpression: return note(("note expression " + std::to_string(a.number)).c_str());
    case Op::kLearnedController: return named(("learned controller " + std::to_string(a.number)).c_str());
    case Op::kValue: return named("value");
    case Op::kStepSwitch: return named("step switch");
    case Op::kParameterLFO: return named("parameter LFO");
    case Op::kAmount: return named("cord amount");
    case Op::kJoinCord:
    case Op::kRemoveCord:
      return (a.op == Op::kJoinCord ? "join cord " : "remove cord ") + sourceName(static_cast<std::size_t>(a.number)) +
             " -> " + destinationName(static_cast<std::size_t>(a.other));
    case Op::kTuning: return numbered("tuning, steps of", static_cast<int>(a.value)) + " cents";
    case Op::kVoices: return numbered("voices", a.number);
    case Op::kUnison: return numbered("unison", static_cast<int>(a.value));
    case Op::kProtocol: return numbered("protocol", static_cast<int>(a.value));
    case Op::kSampleRate: return numbered("sample rate", static_cast<int>(a.rate));
    case Op::kActivation: return "activation at the same rate";
    case Op::kReset: return "host reset";
    case Op::kEditor: return a.value > 0.5f ? "editor shown" : "editor hidden";
    case Op::kTransport:
    {
      constexpr const char* kChanges[] = {"transport plays", "transport stops", "transport jumps to",
                                          "transport tempo"};
      std::snprintf(text, sizeof text, "%s %g", kChanges[a.other], static_cast<double>(a.value));
      return text;
    }
    case Op::kStateLoad:
    case Op::kPresetLoad:
    case Op::kProgram:
    {
      std::string s = a.op == Op::kStateLoad ? "state load:" : a.op == Op::kPresetLoad ? "preset load:" : "program:";
      for (const auto& [path, value] : a.values) s += " " + path + " = " + std::to_string(value);
      return s;
    }
    case Op::kTakeBack: return "voices taken back from the lanes";
    case Op::kNewLanes: return "new lanes replace the old";
    case Op::kRender: return numbered("render vectors:", a.number);
  }
  return {};
}

// The shortest sequence found that still fails, by dropping ever smaller
// runs of actions and halving renders, within a time budget. firstFailure
// runs a sequence and answers the index of the action after which it
// failed, or nothing.
using FirstFailure = std::function<std::optional<std::size_t>(const std::vector<Action>&)>;

inline std::vector<Action> shrinkActions(std::vector<Action> failing, const FirstFailure& firstFailure)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (std::size_t chunk = failing.size() / 2; chunk >= 1; chunk /= 2)
  {
    for (std::size_t start = 0; start + 1 < failing.size();)
    {
      if (std::chrono::steady_clock::now() > deadline) return failing;
      std::vector<Action> candidate(failing.begin(), failing.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(),
                       failing.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, failing.size() - 1)),
                       failing.end());
      const std::optional<std::size_t> failed =
          candidate.size() < failing.size() ? firstFailure(candidate) : std::nullopt;
      if (failed)
        failing.assign(candidate.begin(), candidate.begin() + static_cast<std::ptrdiff_t>(*failed + 1));
      else
        start += chunk;
    }
    if (chunk == 1) break;
  }
  // Then each render as short as it can be.
  for (std::size_t i = 0; i < failing.size(); ++i)
  {
    while (failing[i].op == Op::kRender && failing[i].number > 1 && std::chrono::steady_clock::now() < deadline)
    {
      std::vector<Action> candidate = failing;
      candidate[i].number /= 2;
      if (!firstFailure(candidate)) break;
      failing = candidate;
    }
  }
  return failing;
}

// The shortest sequence found, from the start of actions to the action
// after which they failed, that still fails: one action a line.
inline std::string shortestFailing(const std::vector<Action>& actions, std::size_t failedAfter,
                                   const FirstFailure& firstFailure)
{
  const std::vector<Action> failing(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(failedAfter + 1));
  std::string text;
  for (const Action& a : shrinkActions(failing, firstFailure)) text += "  " + describe(a) + "\n";
  return text;
}

}  // namespace testsupport
