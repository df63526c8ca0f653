#pragma once

// What the plug-in's tests share: the built "Orvat 2.clap" loaded through its
// clap_entry and driven by the project's strict test host, in a home folder of
// its own, and helpers to play sequences and to find parameters by name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BLPath.h"
#include "BLSerialization.h"
#include "BLTree.h"
#include "BLValue.h"
#include "EventSequence.h"
#include "Host.h"
#include "PluginInstance.h"
#include "PluginLibrary.h"
#include "Renderer.h"
#include "TestEnvironment.h"
#include "zlib.h"

namespace plugintest
{
using orvathost::Host;
using orvathost::HostExtensions;
using orvathost::ParamInfo;
using orvathost::PluginInstance;
using orvathost::PluginLibrary;
using orvathost::RenderResult;
using orvathost::RenderSettings;

inline constexpr const char* kPluginId = "Orvat 2-id";

inline orvathost::Sequence sequence(const std::string& text)
{
  std::string error;
  const auto parsed = orvathost::parseSequence(text, error);
  if (!parsed) throw std::invalid_argument(error);
  return *parsed;
}

// A file of the test data, gunzipped when its name ends in ".gz" (the long
// recordings); empty when it cannot be read.
inline std::string readDataFile(const std::string& name)
{
  const std::filesystem::path path = std::filesystem::path(ORVAT_PLUGIN_TEST_DATA) / name;
  if (!name.ends_with(".gz"))
  {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string text;
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return text;
  char buffer[1 << 16];
  for (int got; (got = gzread(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  gzclose(in);
  return text;
}

inline ParamInfo paramNamed(const std::vector<ParamInfo>& params, const std::string& name)
{
  const auto found = std::find_if(params.begin(), params.end(), [&](const ParamInfo& p) { return p.name == name; });
  if (found == params.end()) throw std::invalid_argument("no parameter " + name);
  return *found;
}

inline bool anyLogContains(const Host& host, clap_log_severity severity, const std::string& fragment)
{
  for (const orvathost::LogEntry& e : host.logEntries())
    if (e.severity == severity && e.message.find(fragment) != std::string::npos) return true;
  return false;
}

// A state that sets only the values given.
inline std::vector<std::uint8_t> stateWith(const bl::Tree<bl::Value>& values)
{
  const std::vector<std::uint8_t> payload = bl::valueTreeToBinary(values);
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> state(sizeof size);
  std::memcpy(state.data(), &size, sizeof size);
  state.insert(state.end(), payload.begin(), payload.end());
  return state;
}

// A state that sets only the note protocol: 1 is MPE.
inline std::vector<std::uint8_t> protocolState(float protocol)
{
  bl::Tree<bl::Value> values;
  values.add(bl::Path("input/protocol"), bl::Value(protocol));
  return stateWith(values);
}

inline orvathost::AnyEvent noteOn(int key, int channel, std::uint16_t space = CLAP_CORE_EVENT_SPACE_ID,
                                  std::uint32_t size = sizeof(clap_event_note))
{
  orvathost::AnyEvent e{};
  e.note = {{size, 0, space, CLAP_EVENT_NOTE_ON, 0}, -1, 0, static_cast<std::int16_t>(channel),
            static_cast<std::int16_t>(key),          0.8};
  return e;
}

inline orvathost::AnyEvent midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                std::uint32_t size = sizeof(clap_event_midi))
{
  orvathost::AnyEvent e{};
  e.midi = {{size, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0}, 0, {status, data1, data2}};
  return e;
}

// One process call of the frames on the calling thread, with the events at
// frame 0; Front left comes back.
inline std::vector<float> processOnce(PluginInstance& plugin, std::vector<orvathost::AnyEvent> events,
                                      std::uint32_t frames = 2048)
{
  EXPECT_TRUE(plugin.activate(48000.0, 1, frames));
  const clap_plugin* p = plugin.plugin();
  std::vector<std::vector<float>> channels(4, std::vector<float>(frames));
  float* front[2] = {channels[0].data(), channels[1].data()};
  float* rear[2] = {channels[2].data(), channels[3].data()};
  clap_audio_buffer ports[2] = {{front, nullptr, 2, 0, 0}, {rear, nullptr, 2, 0, 0}};
  orvathost::InputEventList in(plugin.host().violations());
  in.open(events.data(), static_cast<std::uint32_t>(events.size()));
  const clap_process process{0, frames, nullptr, nullptr, ports, 0, 2, in.clap(), nullptr};
  EXPECT_TRUE(p->start_processing(p));
  EXPECT_EQ(p->process(p, &process), CLAP_PROCESS_CONTINUE);
  p->stop_processing(p);
  in.close();
  plugin.deactivate();
  return channels[0];
}

// A fresh Music folder (no GUI defaults, no presets) and no MTS-ESP library,
// whatever the machine has.
class PluginEnvironment
{
 public:
  PluginEnvironment() { setenv("ORVAT_MTS_LIBRARY", "/nonexistent/libMTS.so", 1); }

  testsupport::TemporaryHome home;

 private:
  testsupport::SavedVariable mts_{"ORVAT_MTS_LIBRARY"};
};

// A library of the plug-in, and instances made for hosts of their own. Every
// test ends by destroying its instances, and fails when any host saw a CLAP
// rule broken.
class PluginTestBase : public ::testing::Test
{
 protected:
  struct Session
  {
    std::unique_ptr<Host> host;
    std::unique_ptr<PluginInstance> instance;
  };

  explicit PluginTestBase(std::unique_ptr<PluginLibrary> (*open)(std::string& error))
  {
    std::string error;
    library = open(error);
    if (!library) throw std::runtime_error(error);
  }

  void TearDown() override
  {
    for (Session& s : sessions)
    {
      s.instance.reset();
      EXPECT_THAT(s.host->violations().list(), ::testing::IsEmpty());
    }
    sessions.clear();
  }

  // A host and an initialized instance for it; the first one is also
  // `host` and `instance`.
  PluginInstance& start(HostExtensions extensions = {}, const std::string& hostName = "orvat-host",
                        Host::Clock clock = {}, orvathost::HostHabits habits = {})
  {
    Session s{std::make_unique<Host>(extensions, hostName), nullptr};
    if (clock) s.host->setClock(clock);
    s.host->setHabits(habits);
    std::string error;
    s.instance = PluginInstance::create(*library, *s.host, kPluginId, error);
    if (!s.instance) throw std::runtime_error(error);
    if (!s.instance->init()) throw std::runtime_error("init failed");
    sessions.push_back(std::move(s));
    host = sessions.front().host.get();
    instance = sessions.front().instance.get();
    return *sessions.back().instance;
  }

  RenderResult play(PluginInstance& on, const std::string& text, const RenderSettings& settings = {})
  {
    const RenderResult result = orvathost::render(on, sequence(text), settings);
    EXPECT_TRUE(result.ok) << result.error;
    return result;
  }

  PluginEnvironment environment;
  std::unique_ptr<PluginLibrary> library;
  std::vector<Session> sessions;
  Host* host{nullptr};
  PluginInstance* instance{nullptr};
};

// The built module, reached through its clap_entry only. Loaded once for the
// whole run, as hosts keep a plug-in's library loaded: what the library keeps
// for the life of the process (its symbols, the MTS-ESP library) stays
// reachable, so that the leak checker does not take it for lost.
inline std::unique_ptr<PluginLibrary> openBuiltPlugin(std::string& error)
{
  static const PluginLibrary* const kept = PluginLibrary::open(ORVAT_PLUGIN_FILE, error).release();
  return kept ? PluginLibrary::open(ORVAT_PLUGIN_FILE, error) : nullptr;
}

class BuiltPluginTest : public PluginTestBase
{
 protected:
  BuiltPluginTest() : PluginTestBase(openBuiltPlugin) {}
};
}  // namespace plugintest
