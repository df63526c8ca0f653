// The glue itself, linked into the test so that a test can stand in for the
// editor: the host parameter list's rules, host names, and the hand-offs
// between the editor, the processor and the host, with the timer service on
// a clock the test moves.

#include "OrvatSynthPlugin.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "OrvatPatchBay.h"
#include "OrvatSynthPluginGUI.h"
#include "OrvatSynthPluginLifecycle.h"
#include "OrvatSynthPluginParams.h"
#include "OrvatSynthPluginProcess.h"
#include "OrvatSynthPluginState.h"
#include "OrvatSynthPluginThreads.h"
#include "PluginTestKit.h"
#include "TestFiles.h"

namespace plugintest
{
namespace
{
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the editor view: keeps what the glue hands it.
class RecordingView
{
 public:
  void enqueueMessage(const bl::Message& m) { messages.push_back(m); }
  void postMainThreadReply(const bl::Message& m) { replies.push_back(m); }

  bool received(const char* address) const
  {
    const bl::Path path(address);
    return std::any_of(messages.begin(), messages.end(), [&](const bl::Message& m) { return m.address == path; });
  }

  std::vector<bl::Message> messages;
  std::vector<bl::Message> replies;
};

using TestPlugin = bl::CLAPPlugin<orvat::OrvatSynth, RecordingView>;

const clap_plugin_factory kFactory{
    [](const clap_plugin_factory*) -> std::uint32_t { return 1; },
    [](const clap_plugin_factory*, std::uint32_t index) { return index == 0 ? &orvat::desc : nullptr; },
    [](const clap_plugin_factory*, const clap_host* host, const char*) -> const clap_plugin* {
      return &(new TestPlugin(host, &orvat::desc))->plugin;
    },
};

const clap_plugin_entry kEntry{
    CLAP_VERSION, [](const char*) { return true; }, [] {},
    [](const char* id) -> const void* { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr; }};

std::unique_ptr<PluginLibrary> openLinkedPlugin(std::string& error)
{
  return PluginLibrary::openLinked(kEntry, "Orvat 2 (linked)", error);
}

bl::Message setParam(const char* path, float value, std::uint32_t flags)
{
  return bl::Message(bl::Path(bl::Path("set_param"), bl::Path(path)), bl::Value(value), flags);
}

class OrvatSynthPluginGlue : public PluginTestBase
{
 protected:
  OrvatSynthPluginGlue() : PluginTestBase(openLinkedPlugin) {}

  // The host's timers and the timer service run on the test's clock.
  PluginInstance& startOnTestClock(HostExtensions extensions = {}, orvathost::HostHabits habits = {})
  {
    timers->setClock([this] { return now; });
    return start(
        extensions, "orvat-host", [this] { return now; }, habits);
  }

  void TearDown() override
  {
    PluginTestBase::TearDown();
    timers->setClock({});
  }

  TestPlugin& glue(const PluginInstance& plugin) const { return *TestPlugin::self(plugin.plugin()); }
  TestPlugin& glue() const { return glue(*instance); }

  // Moves the clock on and does the host's main-thread work until the
  // condition holds, waiting at most 100 ms a round for the plug-in's
  // callback requests; false when it never does.
  template <typename Condition>
  bool runMainThreadUntil(Condition condition)
  {
    return runMainThreadUntil(*host, condition);
  }
  template <typename Condition>
  bool runMainThreadUntil(Host& on, Condition condition)
  {
    for (int round = 0; round < 50; ++round)
    {
      now += 20ms;
      on.runMainThreadWork(round == 0 ? 0ms : 100ms);
      if (condition()) return true;
    }
    return false;
  }

  bl::SharedResourcePointer<bl::Timers> timers;
  bl::Timers::TimePoint now{};
};

TEST(OrvatSynthPluginHostNames, RevealTheWrapper)
{
  const std::pair<const char*, int> cases[] = {
      {"CLAP-As-VST3-Wrapper", 3}, {"Studio clap-AS-auv2 bridge", 1}, {"x CLAP-as-AUv3", 2}, {"clap-as-aax", 4},
      {"host clap-as-vst", 0},     {"CLAP-As-VST3 clap-as-auv2", 1},  {"Orvat Host", 0},     {"", 0},
  };
  for (const auto& [name, format] : cases) EXPECT_EQ(bl::pluginFormatFromHostName(name), format) << name;
  EXPECT_EQ(bl::pluginFormatFromHostName(nullptr), 0);
}

TEST_F(OrvatSynthPluginGlue, TheInstanceKnowsItsWrapperFromTheHostName)
{
  EXPECT_EQ(glue(start({}, "CLAP-As-VST3-Wrapper")).pluginFormat, 3);
  EXPECT_EQ(glue(start({}, "orvat-host")).pluginFormat, 0);
}

// Groups in their table's order, then the groups outside it by their text;
// one id for one parameter, the first in that order.
TEST(OrvatSynthPluginHostParams, OrderIdsAndKinds)
{
  bl::ParameterStore store;
  const auto describe = [&](const char* path, bl::PropertyTree d) {
    d.properties[bl::Path("name")] = bl::Value(path);
    bl::setParameterInfo(store, bl::Path(path), d);
  };
  describe("zz", {});
  describe("aaa/b", {{"range", {0.0f, 10.0f}}});
  describe("master/tune", {{"range", {430.0f, 450.0f}}});
  describe("osc/x622382", {});
  describe("osc/x439599", {});  // same id as osc/x622382
  describe("osc/pitch", {{"range", {27.5f, 3520.0f}}, {"log", 1}});
  describe("osc/pitch/lfo/shape",
           {{"units", "list"}, {"listitems", "sine/saw"}, {"log", 1}, {"host_group", "osc/lfos"}});
  describe("view_size", {{"view_param", 1}});
  describe("osc/hidden", {{"automatable", 0}});

  std::vector<std::string> collisions;
  const bl::HostParamList list = bl::buildHostParamList(
      store, orvat::OrvatSynth::hostGroupOrder(), [](const bl::Path&) { return -1; },
      [&](const std::string& text) { collisions.push_back(text); });
  std::vector<std::string> names;
  for (const bl::HostParam& p : list.params) names.push_back(bl::toStdString(p.path.toText(U'/')));
  EXPECT_THAT(names, ElementsAre("osc/pitch", "osc/x439599", "osc/pitch/lfo/shape", "master/tune", "zz", "aaa/b"));
  EXPECT_THAT(collisions, ElementsAre("host param ID collision: osc/x622382 and osc/x439599"));
  EXPECT_EQ(list.indexByPath.getNode(bl::Path("osc/x622382")), nullptr);
  EXPECT_EQ(list.indexByPath[bl::Path("master/tune")], 4u);
  EXPECT_EQ(list.indexById.at(bl::hostParamId("osc/x622382")), 1u);

  using Kind = bl::HostParam::Kind;
  const Kind kinds[] = {Kind::Normalized, Kind::Plain, Kind::List, Kind::Ranged, Kind::Plain, Kind::Ranged};
  for (std::size_t i = 0; i < list.params.size(); ++i) EXPECT_EQ(list.params[i].kind, kinds[i]) << names[i];
  EXPECT_FALSE(list.params[2].normalized);
  EXPECT_EQ(list.params[2].group, "osc/lfos");
  EXPECT_EQ(list.params[4].group, "");
}

// Names and modules are cut to their fields; a default outside the range is
// reported at its end.
TEST(OrvatSynthPluginHostParams, InfoFitsItsFields)
{
  bl::ParameterStore store;
  const std::string longName = "osc/" + std::string(296, 'n');
  const std::string longGroup(1100, 'g');
  bl::setParameterInfo(store, bl::Path(longName.c_str()),
                       bl::PropertyTree{{"name", longName.c_str()},
                                        {"range", {0.0f, 10.0f}},
                                        {"real_default", 12.0f},
                                        {"host_group", longGroup.c_str()}});
  const bl::HostParamList list = bl::buildHostParamList(
      store, {}, [](const bl::Path&) { return -1; }, [](const std::string&) {});
  ASSERT_EQ(list.params.size(), 1u);
  clap_param_info info;
  std::memset(&info, 'x', sizeof info);
  ASSERT_TRUE(bl::fillParamInfo(store, list.params[0], info));
  EXPECT_EQ(std::string(info.name), longName.substr(0, 255));
  EXPECT_EQ(std::string(info.module), longGroup.substr(0, 1023));
  EXPECT_EQ(info.cookie, nullptr);
  EXPECT_EQ(info.flags, CLAP_PARAM_IS_AUTOMATABLE);
  EXPECT_EQ(info.default_value, 10.0);
}

// A dial drag in the editor: every step reaches the processor, and the host
// records the drag as one gesture, begun at the press and ended at the
// release. Sent while the audio thread runs, so the host takes them in a
// process call or a flush, whichever comes first.
TEST_F(OrvatSynthPluginGlue, ThreadsEditorChangesReachTheHostAsOneGesture)
{
  startOnTestClock();
  const ParamInfo pitch = paramNamed(instance->params(), "osc/pitch");
  const double hz[] = {440.0, 500.0, 660.0};
  RenderSettings settings;
  bool sent = false;
  settings.mainThreadWork = [&] {
    if (sent) return;
    sent = true;
    glue().routeMessageFromView(setParam("osc/pitch", float(hz[0]), bl::kMsgGestureStart));
    glue().routeMessageFromView(setParam("osc/pitch", float(hz[1]), 0));
    glue().routeMessageFromView(setParam("view_size", 900.0f, bl::kMsgGestureStart | bl::kMsgGestureEnd));
    glue().routeMessageFromView(setParam("out/gain", -20.0f, bl::kMsgFromController));
    glue().routeMessageFromView(setParam("osc/pitch", float(hz[2]), bl::kMsgGestureEnd));
  };
  const RenderResult result = play(*instance, "0 on 60\n0.3 end", settings);
  ASSERT_TRUE(sent);
  std::vector<orvathost::RecordedEvent> events = result.outputEvents;
  events.insert(events.end(), host->flushEvents().begin(), host->flushEvents().end());
  const auto flushed = instance->flush({});
  events.insert(events.end(), flushed->begin(), flushed->end());

  const std::uint16_t types[] = {CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_VALUE,
                                 CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_GESTURE_END};
  ASSERT_EQ(events.size(), std::size(types));
  for (std::size_t i = 0; i < events.size(); ++i)
  {
    const clap_event_header& h = events[i].event.header;
    EXPECT_EQ(h.type, types[i]) << i;
    EXPECT_EQ(h.space_id, CLAP_CORE_EVENT_SPACE_ID);
    EXPECT_EQ(h.time, 0u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.type == CLAP_EVENT_PARAM_VALUE ? events[i].event.param.param_id : events[i].event.gesture.param_id,
              pitch.id);
  }
  for (std::size_t step = 0; step < 3; ++step)
  {
    const clap_event_param_value& value = events[step + 1].event.param;
    EXPECT_EQ(value.cookie, nullptr);
    EXPECT_EQ(value.note_id, -1);
    EXPECT_EQ(value.key, -1);
    EXPECT_THAT(instance->valueToText(pitch.id, value.value),
                ::testing::Optional(std::to_string(int(hz[step])) + ".0"));
  }
  EXPECT_EQ(host->requests().flushes, 3u);

  // The processor takes every message at its next 16 ms tick.
  ASSERT_TRUE(
      runMainThreadUntil([&] { return instance->valueToText(pitch.id, *instance->paramValue(pitch.id)) == "660.0"; }));
  EXPECT_THAT(instance->paramValue(paramNamed(instance->params(), "out/gain").id), ::testing::Optional(-20.0));
}

// Each editor gesture reaches the host as one begin and one end around its
// values, per parameter, whatever runs beside it: a drag or a wheel turn
// (start, moves, end), a typed value (one message that starts and ends), a
// value sent outside any gesture, and an end whose start never came.
TEST_F(OrvatSynthPluginGlue, EachEditorGestureIsOneHostGesture)
{
  constexpr std::uint32_t kStart = bl::kMsgGestureStart;
  constexpr std::uint32_t kEnd = bl::kMsgGestureEnd;
  struct Sent
  {
    const char* path;
    std::uint32_t flags;
  };
  struct Case
  {
    const char* what;
    std::vector<Sent> sent;
    // B begin, V value, E end; a lower-case letter is "out/gain"'s.
    const char* events;
  };
  const Case cases[] = {
      {"a drag", {{"osc/pitch", kStart}, {"osc/pitch", 0}, {"osc/pitch", 0}, {"osc/pitch", kEnd}}, "BVVVVE"},
      {"a typed value", {{"osc/pitch", kStart | kEnd}}, "BVE"},
      {"two typed values", {{"osc/pitch", kStart | kEnd}, {"osc/pitch", kStart | kEnd}}, "BVEBVE"},
      {"a value outside a gesture", {{"osc/pitch", 0}}, "BVE"},
      {"an end without its start", {{"osc/pitch", kEnd}}, "BVE"},
      {"two drags at once",
       {{"osc/pitch", kStart}, {"out/gain", kStart}, {"osc/pitch", 0}, {"out/gain", kEnd}, {"osc/pitch", kEnd}},
       "BVbvVveVE"},
  };
  start();
  const auto params = instance->params();
  const clap_id gain = paramNamed(params, "out/gain").id;
  for (const Case& c : cases)
  {
    for (const Sent& m : c.sent) glue().routeMessageFromView(setParam(m.path, -10.0f, m.flags));
    const auto events = instance->flush({});
    ASSERT_TRUE(events);
    std::string seen;
    for (const orvathost::RecordedEvent& e : *events)
    {
      const std::uint16_t type = e.event.header.type;
      const clap_id id = type == CLAP_EVENT_PARAM_VALUE ? e.event.param.param_id : e.event.gesture.param_id;
      const char letter = type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'B' : type == CLAP_EVENT_PARAM_VALUE ? 'V' : 'E';
      seen += id == gain ? static_cast<char>(letter - 'A' + 'a') : letter;
    }
    EXPECT_EQ(seen, c.events) << c.what;
  }
}

// The to-host queue holds 63 changes: more before the host takes them are
// lost, and the host hears only that the state changed.
TEST_F(OrvatSynthPluginGlue, ChangesBeyondTheQueueAreLost)
{
  start();
  for (int i = 0; i < 70; ++i)
    glue().routeMessageFromView(setParam("out/gain", -0.5f * float(i), bl::kMsgGestureStart | bl::kMsgGestureEnd));
  EXPECT_EQ(host->requests().dirtyMarks, 7u);
  const auto events = instance->flush({});
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 63u * 3);
  EXPECT_EQ(events->back().event.header.type, CLAP_EVENT_PARAM_GESTURE_END);
  EXPECT_EQ((*events)[events->size() - 2].event.param.value, -31.0);
}

// The processor's word of an edit reaches the host's "clap.state" on the
// main thread, when the host offers it; a host without it is not called.
TEST_F(OrvatSynthPluginGlue, EditsMarkTheHostsStateDirtyWhenItOffersIt)
{
  for (const bool offered : {true, false})
  {
    SCOPED_TRACE(offered ? "offered" : "not offered");
    HostExtensions extensions;
    extensions.state = offered;
    PluginInstance& plugin = startOnTestClock(extensions);
    Host& itsHost = plugin.host();
    const std::vector<std::uint8_t> noCords(512, 0);
    const bl::Value cords(noCords.data(), noCords.size());
    glue(plugin).routeMessageFromView(
        bl::Message(bl::Path("set_param/patcher_matrix"), cords, bl::kMsgGestureStart | bl::kMsgGestureEnd));
    const bl::Path matrix("patcher_matrix");
    ASSERT_TRUE(runMainThreadUntil(itsHost,
                                   [&] { return glue(plugin).processor->params.getRealValueAtPath(matrix) == cords; }));
    itsHost.runMainThreadWork(0ms);
    EXPECT_EQ(itsHost.requests().dirtyMarks, offered ? 1u : 0u);
  }
}

// Rescan requests, from the editor or from the processor after it changed
// many values, become one rescan of values at the next main-thread callback;
// the editor never sees them.
TEST_F(OrvatSynthPluginGlue, RescanRequestsBecomeOneRescanOnTheMainThread)
{
  startOnTestClock();
  glue().view = std::make_unique<RecordingView>();
  for (int i = 0; i < 3; ++i) glue().routeMessageFromView(bl::Message(bl::Path("do/update_host_params")));
  EXPECT_GE(host->requests().callbacks, 1u);
  host->runMainThreadWork(0ms);
  EXPECT_THAT(host->requests().rescans, ElementsAre(CLAP_PARAM_RESCAN_VALUES));

  glue().routeMessageFromView(bl::Message(bl::Path("do/seq_clear_lfos"), bl::Value(), 0));
  ASSERT_TRUE(runMainThreadUntil([&] { return host->requests().rescans.size() == 2; }));
  host->runMainThreadWork(0ms);
  EXPECT_EQ(host->requests().rescans.size(), 2u);
  EXPECT_FALSE(glue().view->received("do/update_host_params"));
}

// A MIDI program change loads a preset from the programs folder on the main
// thread; the host learns the new values. With host timers, and without them,
// when the service ticks in the callbacks the plug-in asks for.
TEST_F(OrvatSynthPluginGlue, AMIDIProgramChangeLoadsAPresetAndTheHostRescans)
{
  testsupport::writeFile(
      environment.home.path() / "Music" / "Brenlow Labs" / "Orvat 2" / "MIDI Programs" / "first.blpreset",
      R"({"osc/pitch": 440.0})");
  HostExtensions noTimers;
  noTimers.timerSupport = false;
  orvathost::HostHabits late;
  late.readsExtensionsAfterInit = true;
  for (const orvathost::HostHabits& habits : {orvathost::HostHabits{}, late})
    for (const HostExtensions& extensions : {HostExtensions{}, noTimers})
    {
      SCOPED_TRACE(std::string(extensions.timerSupport ? "host timers" : "callbacks") +
                   (habits.readsExtensionsAfterInit ? ", extensions read after init" : ""));
      PluginInstance& plugin = startOnTestClock(extensions, habits);
      Host& itsHost = plugin.host();
      const ParamInfo pitch = paramNamed(plugin.params(), "osc/pitch");
      processOnce(plugin, {midi(0xC0, 0, 0)});
      ASSERT_TRUE(runMainThreadUntil(itsHost, [&] { return !itsHost.requests().rescans.empty(); }));
      EXPECT_THAT(plugin.valueToText(pitch.id, *plugin.paramValue(pitch.id)),
                  ::testing::Optional(std::string("440.0")));
      EXPECT_EQ(itsHost.timerCount(), extensions.timerSupport ? 1u : 0u);
    }
}

// Init calls nothing that needs the host to know the plug-in's extensions,
// which some hosts read only once init has returned: it takes the host's log,
// parameter, state and note-port extensions and asks for a main-thread callback, at
// which the timer is registered; activate or the editor registers it if they
// come first.
TEST_F(OrvatSynthPluginGlue, InitLeavesTheTimerForTheFirstMainThreadCallback)
{
  orvathost::HostHabits late;
  late.readsExtensionsAfterInit = true;
  PluginInstance& plugin = startOnTestClock({}, late);
  EXPECT_THAT(host->extensionQueries(),
              ElementsAre(CLAP_EXT_LOG, CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_NOTE_PORTS));
  EXPECT_EQ(host->timerCount(), 0u);
  EXPECT_EQ(host->requests().callbacks, 1u);
  host->runMainThreadWork(0ms);
  EXPECT_EQ(host->timerCount(), 1u);
  EXPECT_TRUE(plugin.activate(48000.0, 1, 512));
  EXPECT_EQ(host->timerCount(), 1u);
  plugin.deactivate();

  PluginInstance& activatedFirst = startOnTestClock({}, late);
  EXPECT_TRUE(activatedFirst.activate(48000.0, 1, 512));
  EXPECT_EQ(activatedFirst.host().timerCount(), 1u);
  activatedFirst.host().runMainThreadWork(0ms);
  EXPECT_EQ(activatedFirst.host().timerCount(), 1u);
}

// A state or a preset may hold any finite number; every number parameter
// with a range takes the end the number passes, as a host value does; a
// learned controller's key, which has no range, is kept as it stands. A
// chord played after it sounds finite (an LFO rate of 1e30 once overflowed
// its cycle count on the audio thread).
TEST_F(OrvatSynthPluginGlue, ExtremeNumbersFromAStateOrAPresetAreBroughtIntoRange)
{
  PluginInstance& plugin = startOnTestClock();
  const bl::ParameterStore& store = glue(plugin).processor->params;
  const auto saved = plugin.saveState(orvathost::StreamMode::Whole);
  ASSERT_TRUE(saved);
  const bl::Tree<bl::Value> defaults =
      bl::binaryToValueTree(std::vector<std::uint8_t>(saved->begin() + 4, saved->end()));
  std::vector<bl::Path> numbers;
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    if (it->getType() == bl::Value::kFloatType || it->getType() == bl::Value::kIntType)
      numbers.push_back(it.getCurrentPath());
  ASSERT_GT(numbers.size(), 500u);
  const std::filesystem::path preset =
      environment.home.path() / "Music" / "Brenlow Labs" / "Orvat 2" / "MIDI Programs" / "extreme.blpreset";

  for (const float x : {1e6f, -1e6f, 1e30f, -1e30f, 3.4e38f, -3.4e38f})
  {
    for (const bool fromPreset : {false, true})
    {
      SCOPED_TRACE(std::to_string(x) + (fromPreset ? " from a preset" : " from a state"));
      if (fromPreset)
      {
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", static_cast<double>(x));
        std::string json = "{";
        for (const bl::Path& path : numbers)
          json += (json.size() > 1 ? ",\"" : "\"") + bl::toStdString(path.toText(U'/')) + "\": " + number;
        testsupport::writeFile(preset, json + "}");
        const std::size_t rescans = host->requests().rescans.size();
        processOnce(plugin, {midi(0xC0, 0, 0)}, 64);
        ASSERT_TRUE(runMainThreadUntil([&] { return host->requests().rescans.size() > rescans; }));
      }
      else
      {
        bl::Tree<bl::Value> extreme;
        for (const bl::Path& path : numbers) extreme.add(path, bl::Value(x));
        const std::vector<std::uint8_t> payload = bl::valueTreeToBinary(extreme);
        std::vector<std::uint8_t> state(4);
        const auto count = static_cast<std::uint32_t>(payload.size());
        std::memcpy(state.data(), &count, sizeof count);
        state.insert(state.end(), payload.begin(), payload.end());
        ASSERT_TRUE(plugin.loadState(state, orvathost::StreamMode::Whole));
      }
      int misplaced = 0;
      for (const bl::Path& path : numbers)
      {
        const float end0 = store.convertNormalizedToRealFloatValue(path, bl::Value(0.0f));
        const float end1 = store.convertNormalizedToRealFloatValue(path, bl::Value(1.0f));
        const bool keptAsItStands = bl::toStdString(path.toText(U'/')).ends_with("/learn/source");
        const float expected = keptAsItStands ? x : x > 0 ? std::max(end0, end1) : std::min(end0, end1);
        const float value = store.getRealFloatValueAtPath(path);
        if (value != expected && ++misplaced <= 5)
          ADD_FAILURE() << bl::toStdString(path.toText(U'/')) << " holds " << value << ", not " << expected;
      }
      EXPECT_EQ(misplaced, 0);
      const std::vector<float> out = processOnce(plugin, {noteOn(60, 0), noteOn(64, 0), noteOn(67, 0)}, 1024);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));
    }
  }
}

// What the user set beyond the patch numbers comes back from a state exactly:
// controllers learned on several channels (controller 0 on the first channel
// included), locks, texts and cords, with lists, switches and numbers. The
// state saves again as the same bytes, and each learned controller moves its
// parameter's learn input.
TEST_F(OrvatSynthPluginGlue, LearnedControllersLocksTextsAndCordsSurviveAStateByteForByte)
{
  PluginInstance& first = startOnTestClock();
  const auto defaults = first.saveState(orvathost::StreamMode::Whole);
  ASSERT_TRUE(defaults);
  bl::Tree<bl::Value> values = bl::binaryToValueTree(std::vector<std::uint8_t>(defaults->begin() + 4, defaults->end()));
  std::optional<bl::PatcherMatrixRows> cords = bl::decodePatcherMatrix(values["patcher_matrix"]);
  ASSERT_TRUE(cords);
  bl::setCord(*cords, orvat::kPressureSource, orvat::kEnv2ReleaseDest);
  const std::pair<const char*, bl::Value> changes[] = {
      {"osc/pitch/learn/source", bl::Value(orvat::learnSourceForKey(2 * 256 + 74))},
      {"osc/pitch/learn/amount", bl::Value(0.5f)},
      {"filter/cutoff/learn/source", bl::Value(orvat::learnSourceForKey(15 * 256 + 1))},
      {"filter/cutoff/learn/amount", bl::Value(-0.75f)},
      {"osc/index/learn/source", bl::Value(orvat::learnSourceForKey(0))},
      {"osc/index/learn/amount", bl::Value(1.0f)},
      {"osc/pitch/lock", bl::Value(1.0f)},
      {"filter/cutoff/lock", bl::Value(1.0f)},
      {"patcher_matrix", bl::patcherMatrixValue(*cords)},
      {"current_patch", bl::Value("Leads/Mine 3.blpreset")},
      {"filter/cutoff", bl::Value(1234.5f)},
      {"seq/rate", bl::Value(0.5f)},
      {"input/voices", bl::Value(6)},
      {"osc/pitch/lfo/shape", bl::Value(4.0f)},
      {"seq/pulse3", bl::Value(1.0f)},
  };
  for (const auto& [path, value] : changes)
  {
    ASSERT_TRUE(values.getNode(bl::Path(path))) << path;
    values[bl::Path(path)] = value;
  }
  const std::vector<std::uint8_t> state = stateWith(values);

  PluginInstance& second = startOnTestClock();
  ASSERT_TRUE(second.loadState(state, orvathost::StreamMode::Whole));
  EXPECT_EQ(second.saveState(orvathost::StreamMode::Whole), state);
  const bl::ParameterStore& store = glue(second).processor->params;
  for (const auto& [path, value] : changes) EXPECT_EQ(store.getRealValueAtPath(bl::Path(path)), value) << path;

  processOnce(second, {midi(0xB2, 74, 127), midi(0xBF, 1, 64), midi(0xB0, 0, 127), midi(0xB0, 1, 100)}, 256);
  glue(second).processor->takeInAudioThreadChanges();
  const std::pair<const char*, float> inputs[] = {
      {"osc/pitch/learn/input", 1.0f}, {"filter/cutoff/learn/input", 64.0f / 127.0f}, {"osc/index/learn/input", 1.0f}};
  for (const auto& [path, input] : inputs) EXPECT_EQ(store.getRealFloatValueAtPath(bl::Path(path)), input) << path;
}

// A number beyond its parameter's range, from a state or a preset, lands at
// the end it passes.
TEST_F(OrvatSynthPluginGlue, ANumberBeyondItsRangeLandsAtTheEndItPasses)
{
  struct Case
  {
    const char* path;
    float stored, restored;
  };
  const Case cases[] = {
      {"filter/cutoff", 40000.0f, 20000.0f}, {"filter/cutoff", 1.0f, 20.0f}, {"osc/index", -5.0f, 0.0f},
      {"osc/index", 12.0f, 11.0f},           {"seq/rate", -1.0f, 0.0f},      {"seq/rate", 100.0f, 8.0f},
      {"input/voices", 0.0f, 1.0f},          {"input/voices", 99.0f, 8.0f},  {"out/positions", 9.0f, 3.0f},
      {"env1/release", 100.0f, 60.01f},      {"out/gain", 5.0f, 0.0f},       {"osc/pitch/lfo/amount", -3.0f, -1.0f},
  };
  PluginInstance& plugin = startOnTestClock();
  const bl::ParameterStore& store = glue(plugin).processor->params;
  const std::filesystem::path preset =
      environment.home.path() / "Music" / "Brenlow Labs" / "Orvat 2" / "MIDI Programs" / "beyond.blpreset";
  for (const Case& c : cases)
  {
    bl::Tree<bl::Value> values;
    values.add(bl::Path(c.path), bl::Value(c.stored));
    ASSERT_TRUE(plugin.loadState(stateWith(values), orvathost::StreamMode::Whole));
    EXPECT_EQ(store.getRealFloatValueAtPath(bl::Path(c.path)), c.restored) << c.path << " " << c.stored;

    char number[32];
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(c.stored));
    testsupport::writeFile(preset, std::string("{\"") + c.path + "\": " + number + "}");
    const std::size_t rescans = host->requests().rescans.size();
    processOnce(plugin, {midi(0xC0, 0, 0)}, 64);
    ASSERT_TRUE(runMainThreadUntil([&] { return host->requests().rescans.size() > rescans; }));
    EXPECT_EQ(store.getRealFloatValueAtPath(bl::Path(c.path)), c.restored) << c.path << " " << c.stored << " preset";
  }
}

// Work the editor hands over runs on the main thread: at once there, else at
// the next main-thread callback; replies go to the editor, and a task that
// leads back into the loop does not start another one.
TEST_F(OrvatSynthPluginGlue, MainThreadTasksRunOnTheMainThreadAndReplyToTheEditor)
{
  start();
  TestPlugin& g = glue();
  g.view = std::make_unique<RecordingView>();
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::string> ran;
  const auto task = [&](std::string name, const char* reply) {
    return [&ran, &g, main, name, reply] {
      EXPECT_EQ(std::this_thread::get_id(), main) << name;
      ran.push_back(name + " begins");
      if (name == "nested") g.runParkedMainThreadTasks();
      ran.push_back(name + " ends");
      return bl::Message(bl::Path(reply));
    };
  };
  g.runMainThreadTask(task("now", "reply/now"));
  EXPECT_THAT(ran, ElementsAre("now begins", "now ends"));
  ran.clear();

  const std::uint32_t callbacks = host->requests().callbacks;
  std::thread([&] {
    g.runMainThreadTask(task("nested", "reply/nested"));
    g.runMainThreadTask(task("second", ""));
  }).join();
  EXPECT_THAT(ran, IsEmpty());
  EXPECT_GT(host->requests().callbacks, callbacks);
  host->runMainThreadWork(0ms);
  EXPECT_THAT(ran, ElementsAre("nested begins", "nested ends", "second begins", "second ends"));
  ASSERT_EQ(g.view->replies.size(), 2u);
  EXPECT_EQ(g.view->replies[1].address, bl::Path("reply/nested"));

  // Without an editor the work is done and its reply dropped.
  g.view.reset();
  ran.clear();
  std::thread([&] { g.runMainThreadTask(task("unseen", "reply/unseen")); }).join();
  host->runMainThreadWork(0ms);
  EXPECT_THAT(ran, ElementsAre("unseen begins", "unseen ends"));
}

// The processor's own messages reach the editor when there is one.
TEST_F(OrvatSynthPluginGlue, ProcessorMessagesReachTheEditor)
{
  startOnTestClock();
  glue().routeMessageFromView(bl::Message(bl::Path("do/request_history")));
  glue().view = std::make_unique<RecordingView>();
  ASSERT_TRUE(runMainThreadUntil([&] { return !glue().view->messages.empty(); }));
  EXPECT_TRUE(glue().view->received("do/history_state"));
}
}  // namespace
}  // namespace plugintest
