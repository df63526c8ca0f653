// What a host's scanner sees of "Orvat 2.clap": its one exported symbol, the
// factories, the descriptor, the instances it makes, and the plug-in's fixed
// shape (ports, note dialects, voices, extensions).

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CLAPExtensions.h"
#include "PluginTestKit.h"

namespace plugintest
{
namespace
{
using ::testing::ElementsAre;

class OrvatSynthPluginScan : public BuiltPluginTest
{
 protected:
  const clap_plugin_factory& factory() const { return library->factory(); }

  const clap_plugin* create(const clap_host* h, const char* id) const
  {
    return factory().create_plugin(&factory(), h, id);
  }

  template <typename T>
  const T* extension(const char* id) const
  {
    return instance->extension<T>(id);
  }
};

TEST_F(OrvatSynthPluginScan, TheModuleExportsOnlyClapEntry)
{
  const std::string command = std::string("nm -D --defined-only '") + ORVAT_PLUGIN_FILE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe))
  {
    std::string text(line);
    text.erase(text.find_last_not_of("\n") + 1);
    symbols.push_back(text.substr(text.find_last_of(' ') + 1));
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_THAT(symbols, ElementsAre("clap_entry"));
}

// The module runs on every x86-64 processor: AVX instructions (VEX or EVEX
// encoded, mnemonics starting with "v") appear only in the builds for AVX2,
// which run after the processor was asked. An inline function that such a
// build emitted out of line would show here under its shared name, and the
// linker may have picked it for baseline callers. Unoptimized builds emit
// every inline function of the AVX2 unit out of line, so only optimized ones
// are checked.
TEST_F(OrvatSynthPluginScan, OnlyTheAVX2BuildsHoldAVXCode)
{
#ifndef __OPTIMIZE__
  GTEST_SKIP() << "unoptimized build";
#endif
  const std::string command = std::string("objdump -d -C --no-show-raw-insn '") + ORVAT_PLUGIN_FILE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string function;
  std::set<std::string> offenders;
  int avx2Instructions = 0;
  std::string pending;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe))
  {
    pending += chunk;
    if (!pending.ends_with('\n')) continue;
    const std::string text = std::exchange(pending, {});
    // "0000000000012340 <name>:" starts a function, "  12345:\tmnemonic ..."
    // is an instruction.
    if (std::isxdigit(static_cast<unsigned char>(text[0])) && text.ends_with(">:\n"))
    {
      const std::size_t name = text.find('<');
      function = text.substr(name, text.size() - name - 2);
      continue;
    }
    const std::size_t tab = text.find('\t');
    if (tab == std::string::npos || tab + 1 >= text.size() || text[tab + 1] != 'v') continue;
    // The AVX2 builds carry the name in their namespace or function name.
    const bool avx2Build = function.find("avx2") != std::string::npos || function.find("AVX2") != std::string::npos;
    if (avx2Build)
      ++avx2Instructions;
    else
      offenders.insert(function);
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_GT(avx2Instructions, 0) << "the AVX2 builds are missing: the check sees no code";
  EXPECT_THAT(offenders, ::testing::IsEmpty());
}

TEST_F(OrvatSynthPluginScan, TheLibraryOffersOneInstrumentAndItsAUv2Codes)
{
  const auto descriptors = library->descriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  const orvathost::Descriptor& d = descriptors[0];
  EXPECT_EQ(d.version.major, 1u);
  EXPECT_EQ(d.version.minor, 2u);
  EXPECT_EQ(d.version.revision, 10u);
  EXPECT_EQ(d.id, "Orvat 2-id");
  EXPECT_EQ(d.name, "Orvat 2");
  EXPECT_EQ(d.vendor, "Brenlow Labs");
  EXPECT_EQ(d.versionText, "2.0.3");
  EXPECT_EQ(d.description, "Polyphonic synthesizer");
  EXPECT_THAT(d.features, ElementsAre("instrument", "synthesizer", "stereo"));
  EXPECT_EQ(factory().get_plugin_count(&factory()), 1u);
  EXPECT_EQ(factory().get_plugin_descriptor(&factory(), 1), nullptr);

  const clap_plugin_entry& entry = library->entry();
  for (const char* id : {"clap.plugin-factory", "clap.plugin-factory-info-as-auv2.draft0"})
    EXPECT_NE(entry.get_factory(id), nullptr) << id;
  for (const char* id : {"Clap.plugin-factory", "clap.plugin-factory2", "clap.plugin-factory-info-as-auv2", ""})
    EXPECT_EQ(entry.get_factory(id), nullptr) << id;

  const auto* auv2 =
      static_cast<const clap_plugin_factory_as_auv2*>(entry.get_factory("clap.plugin-factory-info-as-auv2.draft0"));
  EXPECT_STREQ(auv2->manufacturer_code, "BLbs");
  EXPECT_STREQ(auv2->manufacturer_name, "Brenlow Labs");
  clap_plugin_info_as_auv2 info;
  std::memset(&info, 'x', sizeof info);
  ASSERT_TRUE(auv2->get_auv2_info(auv2, 0, &info));
  EXPECT_EQ(std::string(info.au_type, 5), std::string("aumu\0", 5));
  EXPECT_EQ(std::string(info.au_subt, 5), std::string("Or2s\0", 5));
  std::memset(&info, 'x', sizeof info);
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 1, &info));
  EXPECT_EQ(std::string(info.au_type, 5), "xxxxx");
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 0, nullptr));
}

// Refusals make nothing, so the host sees no instance at all.
TEST_F(OrvatSynthPluginScan, CreateRefusesOtherIdsAndPreReleaseHosts)
{
  Host h;
  clap_host preRelease = *h.clapHost();
  preRelease.clap_version = {0, 9, 0};
  EXPECT_EQ(create(&preRelease, kPluginId), nullptr);
  EXPECT_EQ(create(nullptr, kPluginId), nullptr);
  for (const char* id : {"orvat 2-id", "Orvat 2-id ", "Orvat 2", ""})
    EXPECT_EQ(create(h.clapHost(), id), nullptr) << id;
  EXPECT_EQ(create(h.clapHost(), nullptr), nullptr);

  // Two instances live side by side and play on their own.
  PluginInstance& first = start();
  PluginInstance& second = start();
  EXPECT_NE(first.plugin(), second.plugin());
  const RenderResult a = play(first, "0 on 69\n0.2 end");
  const RenderResult b = play(second, "0 on 69\n0.2 end");
  EXPECT_EQ(a.outputs[0].channels, b.outputs[0].channels);
}

// The note port prefers MPE only while the protocol is MPE, and the host
// hears of each change: a rescan at once while the plug-in is inactive; while
// it is active a restart request first, and the rescan when it is
// deactivated (the host reports a full rescan while active as a violation).
TEST_F(OrvatSynthPluginScan, TheNotePortPrefersMPEOnlyWhileTheProtocolIsMPE)
{
  start();
  const auto preferred = [&] { return instance->notePorts(true).at(0).preferredDialect; };
  const auto rescans = [&] { return host->requests().notePortRescans; };
  ASSERT_EQ(preferred(), CLAP_NOTE_DIALECT_CLAP);

  ASSERT_TRUE(instance->loadState(protocolState(1.0f), orvathost::StreamMode::Whole));
  EXPECT_EQ(preferred(), CLAP_NOTE_DIALECT_MIDI_MPE);
  EXPECT_EQ(rescans(), std::vector<std::uint32_t>{CLAP_NOTE_PORTS_RESCAN_ALL});
  // The same protocol again tells the host nothing.
  ASSERT_TRUE(instance->loadState(protocolState(1.0f), orvathost::StreamMode::Whole));
  EXPECT_EQ(rescans().size(), 1u);

  ASSERT_TRUE(instance->activate(48000.0, 1, 512));
  ASSERT_TRUE(instance->loadState(protocolState(0.0f), orvathost::StreamMode::Whole));
  EXPECT_EQ(host->requests().restarts, 1u);
  host->runMainThreadWork(std::chrono::milliseconds(20));
  EXPECT_EQ(rescans().size(), 1u);
  instance->deactivate();
  EXPECT_EQ(rescans(), (std::vector<std::uint32_t>{CLAP_NOTE_PORTS_RESCAN_ALL, CLAP_NOTE_PORTS_RESCAN_ALL}));
  EXPECT_EQ(preferred(), CLAP_NOTE_DIALECT_CLAP);
}

TEST_F(OrvatSynthPluginScan, PortsNoteDialectsAndVoices)
{
  start();
  const auto outputs = instance->audioPorts(false);
  ASSERT_EQ(outputs.size(), 2u);
  const std::pair<const char*, std::uint32_t> expected[] = {{"Front", CLAP_AUDIO_PORT_IS_MAIN}, {"Rear", 0}};
  for (std::size_t i = 0; i < 2; ++i)
  {
    EXPECT_EQ(outputs[i].id, i);
    EXPECT_EQ(outputs[i].name, expected[i].first);
    EXPECT_EQ(outputs[i].flags, expected[i].second);
    EXPECT_EQ(outputs[i].channelCount, 2u);
    EXPECT_EQ(outputs[i].portType, "stereo");
    EXPECT_EQ(outputs[i].inPlacePair, CLAP_INVALID_ID);
  }
  EXPECT_TRUE(instance->audioPorts(true).empty());

  const auto notes = instance->notePorts(true);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, "MIDI Input");
  EXPECT_EQ(notes[0].supportedDialects, CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE);
  // The protocol starts as MIDI 1.0, which reads CLAP's own notes in full.
  EXPECT_EQ(notes[0].preferredDialect, CLAP_NOTE_DIALECT_CLAP);
  EXPECT_TRUE(instance->notePorts(false).empty());

  const clap_plugin* p = instance->plugin();
  const auto* audioPorts = extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  const auto* notePorts = extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
  clap_audio_port_info audioInfo{};
  clap_note_port_info noteInfo{};
  EXPECT_FALSE(audioPorts->get(p, 0, true, &audioInfo));
  EXPECT_FALSE(audioPorts->get(p, 2, false, &audioInfo));
  EXPECT_FALSE(notePorts->get(p, 1, true, &noteInfo));
  EXPECT_FALSE(notePorts->get(p, 0, false, &noteInfo));

  // Whatever "input/voices" says, the host plans for eight.
  const ParamInfo& voices = paramNamed(instance->params(), "input/voices");
  ASSERT_TRUE(instance->flush({{voices.id, nullptr, 0.0}}));
  const auto voiceInfo = instance->voiceInfo();
  ASSERT_TRUE(voiceInfo);
  EXPECT_EQ(voiceInfo->voice_count, 8u);
  EXPECT_EQ(voiceInfo->voice_capacity, 8u);
  EXPECT_EQ(voiceInfo->flags, 0u);
}

TEST_F(OrvatSynthPluginScan, ExtensionsAreAnsweredByIdAndBeforeInit)
{
  Host h;
  h.beginCreate();
  const clap_plugin* p = create(h.clapHost(), kPluginId);
  h.attach(p);
  ASSERT_NE(p, nullptr);
  for (const char* id : {"clap.audio-ports", "clap.note-ports", "clap.params", "clap.plugin-auv2-param-ordering/0",
                         "clap.state", "clap.voice-info", "clap.timer-support", "clap.gui", "clap.posix-fd-support"})
    EXPECT_NE(p->get_extension(p, id), nullptr) << id;
  for (const char* id : {"clap.latency", "clap.tail", "clap.note-name", "clap.params ", ""})
    EXPECT_EQ(p->get_extension(p, id), nullptr) << id;

  // Before init: nothing to list or save, but the fixed shape is there.
  const auto* params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
  const auto* state = static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE));
  const auto* ports = static_cast<const clap_plugin_audio_ports*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
  EXPECT_EQ(params->count(p), 0u);
  EXPECT_EQ(ports->count(p, false), 2u);
  const clap_ostream nowhere{
      nullptr, [](const clap_ostream*, const void*, std::uint64_t size) { return static_cast<std::int64_t>(size); }};
  EXPECT_FALSE(state->save(p, &nowhere));
  EXPECT_FALSE(p->activate(p, 48000.0, 1, 512));
  EXPECT_TRUE(p->init(p));
  EXPECT_EQ(params->count(p), 551u);
  p->destroy(p);
  h.detach();
  EXPECT_THAT(h.violations().list(), ::testing::IsEmpty());
}

// The plainest host: no log, thread check, timers, file descriptors or
// parameter extension. Everything still works.
TEST_F(OrvatSynthPluginScan, AHostWithNoOptionalExtensionGetsTheWholePlugin)
{
  start(HostExtensions::none());
  EXPECT_EQ(instance->params().size(), 551u);
  const ParamInfo& pitch = paramNamed(instance->params(), "osc/pitch");
  const RenderResult result = play(*instance, "0 on 69\n0 param osc/pitch 1\n0.1 flush osc/pitch 0.5\n0.3 end");
  float peak = 0.0f;
  for (const float v : result.outputs[0].channels[0]) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
  EXPECT_NEAR(*instance->paramValue(pitch.id), 0.5, 1e-6);
  const auto saved = instance->saveState(orvathost::StreamMode::OneByte);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(start(HostExtensions::none()).loadState(*saved, orvathost::StreamMode::OneByte));
  EXPECT_NEAR(*sessions[1].instance->paramValue(pitch.id), 0.5, 1e-6);
}
}  // namespace
}  // namespace plugintest
