/*
 * Renders short text sequences against an instrumented fake plug-in and checks what the plug-in
 * saw, on which thread and at which frame. Each test starts an instance, may set switches in the
 * control block it shares with the plug-in, plays a sequence, and then compares the result, the
 * recorded calls and events or the host's list of violations. The second output is a probe: its
 * first channel counts the frames since activation and its second carries the gain, so a misplaced
 * block or event shows as a wrong number at a known sample. Loops that render several cases drop
 * the instance and start another for each one.
 */
#include "Renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "AllocationCounter.h"
#include "FakePluginFixture.h"
#include "SignalMeasure.h"
#include "TestFiles.h"

namespace orvathost
{
namespace
{
using fakeplugin::Call;
using fakeplugin::ReceivedEvent;
using testkit::anyContains;

class RendererTest : public testkit::FakePluginTest
{
 protected:
  // Parses the text and renders it on the fixture's instance. EXPECT_TRUE reports a parse error
  // but does not leave the function, so the conditional is what keeps an unparsed sequence from
  // being dereferenced; the caller then gets a default RenderResult.
  RenderResult play(const std::string& text, RenderSettings settings = {})
  {
    std::string error;
    const auto sequence = parseSequence(text, error);
    EXPECT_TRUE(sequence) << error;
    return sequence ? render(*instance, *sequence, settings) : RenderResult{};
  }

  // Copies out the recorded events of one CLAP type, in the order in which they were recorded. The
  // count is not cleared here, so a test that renders twice and wants only the later events sets
  // eventCount to zero itself.
  std::vector<ReceivedEvent> received(std::uint16_t type) const
  {
    std::vector<ReceivedEvent> events;
    for (int i = 0; i < fake.control->eventCount.load(); ++i)
      if (fake.control->events[i].type == type) events.push_back(fake.control->events[i]);
    return events;
  }
};

TEST_F(RendererTest, ThreadsCallThePluginWhereCLAPAllows)
{
  start();
  const RenderResult result = play("0.01 on 60\n0.2 end");
  ASSERT_TRUE(result.ok) << result.error;
  // CLAP ties its functions to threads: start_processing, process and stop_processing belong to
  // the audio thread; init, activate and deactivate to the main thread. The thread that runs the
  // test acts as the main thread here.
  const std::thread::id main = std::this_thread::get_id();
  const std::thread::id audio = threadOf(Call::kProcess);
  EXPECT_NE(audio, main);
  EXPECT_EQ(threadOf(Call::kStartProcessing), audio);
  EXPECT_EQ(threadOf(Call::kStopProcessing), audio);
  for (const Call c : {Call::kInit, Call::kActivate, Call::kDeactivate}) EXPECT_EQ(threadOf(c), main) << c;
  EXPECT_EQ(callsOf(Call::kStartProcessing), 1);
  EXPECT_EQ(callsOf(Call::kStopProcessing), 1);
  EXPECT_FALSE(host->isActive());
  EXPECT_TRUE(finish().empty());
}

TEST_F(RendererTest, ThreadsDeliverEveryFrameOnceAtAnyRateAndBlockSize)
{
  struct Case
  {
    double rate;
    std::uint32_t block;
    // Empty for blocks of the full size; a value makes the renderer vary the block sizes from that
    // seed.
    std::optional<std::uint32_t> seed;
  };
  const Case cases[] = {
      {22050, 17, {}}, {44100, 1, {}}, {48000, 512, {}}, {96000, 4096, {}}, {192000, 333, 7u}, {48000, 64, 1u},
  };
  for (const Case& c : cases)
  {
    instance.reset();
    start();
    RenderSettings settings;
    settings.sampleRate = c.rate;
    settings.maxBlock = c.block;
    settings.varyBlocksSeed = c.seed;
    const RenderResult result = play("0 on 69\n0.05 end", settings);
    ASSERT_TRUE(result.ok) << result.error;
    // Rounded, not truncated: at 22050 Hz, 0.05 s is 1102.5 frames, which llround takes to 1103.
    const auto frames = static_cast<std::size_t>(std::llround(0.05 * c.rate));
    ASSERT_EQ(result.frames, frames);
    const std::vector<float>& counter = result.outputs[1].channels[0];
    ASSERT_EQ(counter.size(), frames);
    std::size_t wrong = 0;
    // The exact comparison holds because a float represents whole numbers exactly up to 2^24, and
    // the longest case here has 0.05 × 192000 = 9600 frames. Mismatches are counted so that a
    // shifted render gives one failure instead of thousands.
    for (std::size_t i = 0; i < frames; ++i) wrong += counter[i] != float(i);
    EXPECT_EQ(wrong, 0u) << c.rate << " Hz, blocks of " << c.block;
    if (!c.seed)
    {
      // Rounds the division up: 2400 frames at 48 kHz in blocks of 512 take (2400 + 511) / 512 = 5
      // calls, the last of 352 frames. With a seed the sizes vary, so the number of calls is not
      // checked.
      EXPECT_EQ(result.processCalls, (frames + c.block - 1) / c.block);
    }
    EXPECT_TRUE(testsupport::allFinite(result.outputs[0].channels[0]));
    EXPECT_TRUE(host->violations().empty());
  }
}

TEST_F(RendererTest, ThreadsBringEventsToThePluginAtTheirFrames)
{
  start();
  RenderSettings settings;
  settings.sampleRate = 44100;
  settings.maxBlock = 100;
  // None of the event times falls on a multiple of the block size of 100: 0.01 s is frame 441 and
  // 0.07 s is frame 3087. An event moved to the start of its block would therefore show.
  const RenderResult result = play(R"(0.01 on 69 0.5 0 42
0.02 param gain 0.25
0.03 midi 90 3C 64
0.04 sysex F0 01 02 F7
0.05 expr 69 tuning 1.5
0.07 off 69
0.08 end
)",
                                   settings);
  ASSERT_TRUE(result.ok) << result.error;
  auto frame = [](double seconds) { return std::llround(seconds * 44100); };

  const auto notes = received(CLAP_EVENT_NOTE_ON), offs = received(CLAP_EVENT_NOTE_OFF);
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_EQ(offs.size(), 1u);
  // The fake plug-in reuses the same few fields for each kind of event. For a note, flags holds
  // the note id; for a parameter, 1 if the cookie came back; for MIDI, value, key and flags are
  // the three bytes in order; for sysex, key is the length and value the last byte; for an
  // expression, flags is its id.
  EXPECT_EQ(notes[0].frame, frame(0.01));
  EXPECT_EQ(notes[0].value, 0.5);
  EXPECT_EQ(notes[0].flags, 42u);
  EXPECT_EQ(offs[0].frame, frame(0.07));
  // CLAP uses -1 for a note id that is not specified; the cast matches the unsigned field that
  // records it.
  EXPECT_EQ(offs[0].flags, std::uint32_t(-1)) << "a note id where none was given";
  const auto params = received(CLAP_EVENT_PARAM_VALUE);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].frame, frame(0.02));
  EXPECT_EQ(params[0].flags, 1u) << "the parameter's cookie was not given back";
  const auto midi = received(CLAP_EVENT_MIDI);
  ASSERT_EQ(midi.size(), 1u);
  EXPECT_EQ(midi[0].frame, frame(0.03));
  EXPECT_EQ(midi[0].value, 0x90);
  EXPECT_EQ(midi[0].key, 0x3C);
  EXPECT_EQ(midi[0].flags, 0x64u);
  const auto sysex = received(CLAP_EVENT_MIDI_SYSEX);
  ASSERT_EQ(sysex.size(), 1u);
  EXPECT_EQ(sysex[0].key, 4);
  EXPECT_EQ(sysex[0].value, 0xF7);
  const auto expressions = received(CLAP_EVENT_NOTE_EXPRESSION);
  ASSERT_EQ(expressions.size(), 1u);
  EXPECT_EQ(expressions[0].flags, std::uint32_t(CLAP_NOTE_EXPRESSION_TUNING));
  EXPECT_EQ(expressions[0].value, 1.5);

  // The gain steps at its frame; the note sounds between its on and off.
  const std::vector<float>& gain = result.outputs[1].channels[1];
  // 0.02 s is frame 882, so sample 881 must still have the initial gain of 0.5 and sample 882 the
  // new one.
  EXPECT_EQ(gain[frame(0.02) - 1], 0.5f);
  EXPECT_EQ(gain[frame(0.02)], 0.25f);
  const std::vector<float>& front = result.outputs[0].channels[0];
  EXPECT_EQ(testsupport::peakAbs(front, 0, frame(0.01)), 0.0);
  EXPECT_EQ(testsupport::peakAbs(front, frame(0.07)), 0.0);
  const std::vector<float> held(front.begin() + frame(0.01), front.begin() + frame(0.07));
  // The measured frequency is in cycles per sample, hence the factor 44100. The stretch runs
  // across the tuning expression at 0.05 s and is still expected at key 69's 440 Hz, so the fake
  // plug-in records the expression without retuning the note.
  EXPECT_NEAR(testsupport::zeroCrossingFrequency(held) * 44100, 440.0, 2.0);
  testsupport::keepSignalIfFailed(front, 44100, "front");
}

TEST_F(RendererTest, ThreadsCarryTheTransport)
{
  start();
  RenderSettings settings;
  settings.maxBlock = 480;  // 10 ms
  ASSERT_TRUE(play("0 tempo 90\n0.1 stop\n0.2 play\n0.2 tempo 150\n0.3 end", settings).ok);
  const auto transport = received(CLAP_EVENT_TRANSPORT);
  // The 30 blocks of this render leave only three transport events, one where something changes;
  // the play and the tempo at 0.2 s share one.
  ASSERT_EQ(transport.size(), 3u);
  // 0.1 s at 90 beats per minute is 0.15 beats; stopped, the song stays there.
  const std::int64_t at015 = std::llround(0.15 * double(CLAP_BEATTIME_FACTOR));
  struct Expected
  {
    std::int64_t frame;
    double tempo;
    bool playing;
    std::int64_t beats;
  };
  const Expected expected[] = {{0, 90, true, 0}, {4800, 90, false, at015}, {9600, 150, true, at015}};
  for (std::size_t i = 0; i < std::size(expected); ++i)
  {
    EXPECT_EQ(transport[i].frame, expected[i].frame) << i;
    EXPECT_EQ(transport[i].value, expected[i].tempo) << i;
    EXPECT_EQ((transport[i].flags & CLAP_TRANSPORT_IS_PLAYING) != 0, expected[i].playing) << i;
    EXPECT_NEAR(double(transport[i].beats), double(expected[i].beats), 2.0) << i;
  }

  instance.reset();
  start();
  // The events of the first render would otherwise be counted again below.
  fake.control->eventCount = 0;
  settings.transport = false;
  ASSERT_TRUE(play("0.05 end", settings).ok);
  // Without a transport the fake plug-in still records one entry, with -1 in place of the tempo.
  ASSERT_EQ(received(CLAP_EVENT_TRANSPORT).size(), 1u);
  EXPECT_EQ(received(CLAP_EVENT_TRANSPORT)[0].value, -1.0) << "a transport was given";
}

// A seek moves the song position from the next block on, backwards or
// forwards, playing or stopped; the song goes on from there.
TEST_F(RendererTest, ThreadsCarryASeekOfTheSongPosition)
{
  start();
  RenderSettings settings;
  settings.maxBlock = 480;  // 10 ms
  ASSERT_TRUE(play("0 tempo 120\n0.1 seek 16.5\n0.2 seek 2\n0.3 stop\n0.35 seek -1\n0.4 play\n0.5 end", settings).ok);
  const auto transport = received(CLAP_EVENT_TRANSPORT);
  struct Expected
  {
    std::int64_t frame;
    bool playing;
    double beats;
  };
  // 0.1 s at 120 beats per minute is 0.2 beats.
  const Expected expected[] = {{0, true, 0.0},      {4800, true, 16.5},   {9600, true, 2.0},
                               {14400, false, 2.2}, {16800, false, -1.0}, {19200, true, -1.0}};
  ASSERT_EQ(transport.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i)
  {
    EXPECT_EQ(transport[i].frame, expected[i].frame) << i;
    EXPECT_EQ((transport[i].flags & CLAP_TRANSPORT_IS_PLAYING) != 0, expected[i].playing) << i;
    EXPECT_NEAR(double(transport[i].beats), expected[i].beats * double(CLAP_BEATTIME_FACTOR), 2.0) << i;
  }
}

TEST_F(RendererTest, ThreadsFlushAndResetBetweenBlocksOnTheAudioThread)
{
  start();
  RenderSettings settings;
  settings.maxBlock = 100;
  fake.control->pushGestureInFlush = true;
  // Flushed before the block at 0.0125 s (600 frames): the block starting at 600.
  const RenderResult result = play("0.0125 flush gain 0.75\n0.02 reset\n0.03 end", settings);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(callsOf(Call::kFlush), 1);
  EXPECT_EQ(callsOf(Call::kReset), 1);
  EXPECT_EQ(threadOf(Call::kFlush), threadOf(Call::kProcess));
  EXPECT_EQ(threadOf(Call::kReset), threadOf(Call::kProcess));
  const std::vector<float>& gain = result.outputs[1].channels[1];
  EXPECT_EQ(gain[599], 0.5f);
  EXPECT_EQ(gain[600], 0.75f);
  ASSERT_EQ(result.outputEvents.size(), 3u);
  // An event pushed during a flush has no block of its own, so it gets the frame at which the next
  // block starts.
  EXPECT_EQ(result.outputEvents[0].frame, 600u);
  EXPECT_TRUE(host->violations().empty());
}

// Between two blocks, as a DAW makes them: a reactivation at another rate
// and a state load on the main thread while the audio thread waits, in every
// mode; a call without audio outputs, whose frames read as silence. Frames
// run at the new rate from the reactivation on. The fake plug-in writes the
// frames since its activation to Rear left and its gain to Rear right.
TEST_F(RendererTest, ThreadsReactivateLoadStatesAndCallWithoutOutputsBetweenBlocks)
{
  testsupport::TemporaryFolder folder;
  // The fake plug-in's state: "FK" and its gain as a 32-bit float.
  const float gain = 0.75f;
  std::string state = "FK";
  state.append(reinterpret_cast<const char*>(&gain), sizeof gain);
  const std::filesystem::path stateFile = folder.path() / "state.bin";
  testsupport::writeFile(stateFile, state);
  for (const RenderMode mode : {RenderMode::RealTime, RenderMode::Offline, RenderMode::OfflineMainBlocked})
  {
    SCOPED_TRACE(static_cast<int>(mode));
    instance.reset();
    start();
    // The checks below compare against these starting counts, so calls counted for the modes
    // before do not matter.
    const int activations = callsOf(Call::kActivate);
    const int loads = callsOf(Call::kStateLoad);
    const int starts = callsOf(Call::kStartProcessing);
    RenderSettings settings;
    settings.mode = mode;
    settings.maxBlock = 480;
    // 480 frames at 48 kHz, then 96 kHz: the state before the block at
    // 480 + 960, no outputs in the block at 480 + 1920, the end at 480 + 2880.
    const RenderResult result =
        play("0.01 reactivate 96000\n0.02 state " + stateFile.string() + "\n0.03 no-outputs\n0.04 end", settings);
    ASSERT_TRUE(result.ok) << result.error;
    // 480 frames at 48 kHz, then 0.03 s at 96 kHz, which is 2880 frames.
    EXPECT_EQ(result.frames, 3360u);
    EXPECT_EQ(callsOf(Call::kActivate), activations + 2);
    EXPECT_EQ(callsOf(Call::kStateLoad), loads + 1);
    for (const Call c : {Call::kActivate, Call::kDeactivate, Call::kStateLoad})
      EXPECT_EQ(threadOf(c), std::this_thread::get_id()) << c;
    // CLAP allows deactivate only once processing has stopped, so the reactivation brings a second
    // start_processing, which again has to come from the audio thread.
    EXPECT_EQ(callsOf(Call::kStartProcessing), starts + 2);
    EXPECT_EQ(threadOf(Call::kStartProcessing), threadOf(Call::kProcess));
    const std::vector<float>& frames = result.outputs[1].channels[0];
    const std::vector<float>& gains = result.outputs[1].channels[1];
    EXPECT_EQ(frames[479], 479.0f);
    EXPECT_EQ(frames[480], 0.0f);
    // The reactivation leaves the gain alone; it changes only at 480 + 960 = 1440, where the state
    // is loaded.
    EXPECT_EQ(gains[1439], 0.5f);
    EXPECT_EQ(gains[1440], 0.75f);
    EXPECT_EQ(testsupport::peakAbs(frames, 2400, 2880), 0.0);
    // The counter restarted at frame 480, so 2880 - 480 = 2400 shows that the plug-in also
    // processed the 480 frames for which it had no outputs.
    EXPECT_EQ(frames[2880], 2400.0f);
    EXPECT_TRUE(host->violations().empty());
  }
}

TEST_F(RendererTest, AStateThatCannotBeReadOrLoadedEndsTheRender)
{
  start();
  const int activations = callsOf(Call::kActivate);
  RenderResult result = play("0.01 state /nonexistent/state.bin\n0.02 end");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "line 1: cannot read the state file \"/nonexistent/state.bin\"");
  // A file that cannot be read is refused before the plug-in is activated, and the error names the
  // line of the sequence.
  EXPECT_EQ(callsOf(Call::kActivate), activations);

  testsupport::TemporaryFolder folder;
  const std::filesystem::path stateFile = folder.path() / "state.bin";
  testsupport::writeFile(stateFile, "not a state");
  // This file can be read, so it is the plug-in's own load that fails, in the middle of the
  // render. The renderer must then still leave the plug-in deactivated and keep to the thread
  // rules.
  result = play("0.01 state " + stateFile.string() + "\n0.02 end");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the state load failed");
  EXPECT_FALSE(host->isActive());
  EXPECT_TRUE(host->violations().empty()) << ::testing::PrintToString(host->violations().list());
}

TEST_F(RendererTest, ThreadsKeepThePluginsOutputEventsWithTheirFrames)
{
  start();
  fake.control->pushGestureInProcess = true;
  const RenderResult result = play("0.05 end");
  // One gesture is three events, and their order matters: begin, the value, end.
  ASSERT_EQ(result.outputEvents.size(), 3u);
  EXPECT_EQ(result.outputEvents[0].event.header.type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(result.outputEvents[1].event.param.param_id, fakeplugin::kGainId);
  EXPECT_EQ(result.outputEvents[2].event.header.type, CLAP_EVENT_PARAM_GESTURE_END);
  EXPECT_EQ(result.outputEvents[2].frame, 0u);
}

TEST_F(RendererTest, ThreadsCatchWhatThePluginDoesWrongWhileProcessing)
{
  struct Case
  {
    // A pointer to the member flag, so that one loop can switch on a different misbehaviour in
    // each case.
    std::atomic<bool> fakeplugin::Control::*misbehaviour;
    const char* violation;
  };
  const Case cases[] = {
      {&fakeplugin::Control::rescanFromAudioThread,
       "clap_host_params.rescan called off the main thread (on the audio thread)"},
      {&fakeplugin::Control::registerTimerFromAudioThread, "register_timer called off the main thread"},
      {&fakeplugin::Control::requestFlushFromAudioThread, "request_flush called on the audio thread"},
      {&fakeplugin::Control::pushMalformedEvent, "has size 8, not 56"},
      {&fakeplugin::Control::leaveRearUnwritten, "output samples are not finite (or were not written)"},
  };
  for (const Case& c : cases)
  {
    instance.reset();
    start();
    (fake.control->*c.misbehaviour).store(true);
    // The result is not looked at: what counts is that the violation was noted, whether or not the
    // render succeeds.
    play("0.02 end");
    (fake.control->*c.misbehaviour).store(false);
    EXPECT_TRUE(anyContains(host->violations().list(), c.violation)) << c.violation;
  }
}

TEST_F(RendererTest, ThreadsRunCallbacksAskedForOnTheAudioThreadOnTheMainThread)
{
  start();
  fake.control->requestCallbackFromAudioThread = true;
  ASSERT_TRUE(play("0.02 end").ok);
  EXPECT_EQ(callsOf(Call::kOnMainThread), 1);
  EXPECT_EQ(threadOf(Call::kOnMainThread), std::this_thread::get_id());
  EXPECT_TRUE(host->violations().empty());
}

// Real time hands each block over once the frames before it have played;
// offline renders serve the plug-in's main-thread requests while they run,
// unless the main thread is blocked, which serves them only afterwards.
TEST_F(RendererTest, ThreadsPaceAndServeTheMainThreadAsTheModeSays)
{
  using Clock = std::chrono::steady_clock;
  struct Case
  {
    RenderMode mode;
    bool servedWhileRendering;
  };
  for (const Case c :
       {Case{RenderMode::RealTime, true}, Case{RenderMode::Offline, true}, Case{RenderMode::OfflineMainBlocked, false}})
  {
    SCOPED_TRACE(static_cast<int>(c.mode));
    instance.reset();
    start();
    fake.control->requestCallbackFromAudioThread = true;
    const int before = callsOf(Call::kOnMainThread);
    const auto served = [&] { return callsOf(Call::kOnMainThread) > before; };
    RenderSettings settings;
    settings.mode = c.mode;
    settings.maxBlock = 480;
    // The number of the first call before which the request had been served; -1 if there was none.
    int servedBeforeCall = -1;
    // Runs on the audio thread, and its result is read only after play() has returned. Call 0 does
    // not wait, since no block has been processed by then and the plug-in may not have asked yet.
    settings.beforeProcess = [&](std::uint64_t call) {
      // Waits for the main thread where it serves the request, so that a
      // loaded machine cannot make it look late.
      const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
      while (c.servedWhileRendering && call > 0 && !served() && Clock::now() < giveUp) std::this_thread::yield();
      if (served() && servedBeforeCall < 0) servedBeforeCall = static_cast<int>(call);
    };
    const Clock::time_point begin = Clock::now();
    ASSERT_TRUE(play("0.25 end", settings).ok);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // 25 blocks of 10 ms; the last is due after 240 ms.
    if (c.mode == RenderMode::RealTime)
    {
      EXPECT_GE(seconds, 0.24);
    }
    // With the main thread blocked, the hook must never see the request served, yet it is still
    // served exactly once by the time play() returns.
    EXPECT_EQ(servedBeforeCall >= 0, c.servedWhileRendering) << servedBeforeCall;
    EXPECT_EQ(callsOf(Call::kOnMainThread), before + 1);
    EXPECT_TRUE(host->violations().empty());
  }
}

TEST_F(RendererTest, ThreadsBracketEveryProcessCallWithTheAudioThreadHooks)
{
  start();
  std::vector<std::uint64_t> before, after;
  std::thread::id hookThread;
  RenderSettings settings;
  settings.maxBlock = 256;
  settings.beforeProcess = [&](std::uint64_t call) {
    before.push_back(call);
    hookThread = std::this_thread::get_id();
  };
  settings.afterProcess = [&](std::uint64_t call) { after.push_back(call); };
  const RenderResult result = play("0.05 end", settings);
  ASSERT_EQ(before.size(), result.processCalls);
  EXPECT_EQ(before, after);
  // The hooks are given call numbers that start at 0.
  EXPECT_EQ(before.back(), result.processCalls - 1);
  EXPECT_EQ(hookThread, threadOf(Call::kProcess));
}

TEST_F(RendererTest, ThreadsOfTheHostAllocateNothingBetweenProcessCalls)
{
  start();
  fake.control->pushGestureInProcess = true;
  // Made by the hook before call 1 and destroyed by the hook after call 74, so that only the
  // stretch between them is counted.
  std::optional<testsupport::AllocationCounter> counter;
  // Starts at 1 so that the test fails if call 74 is never reached and the count never taken.
  std::size_t allocations = 1;
  RenderSettings settings;
  settings.maxBlock = 64;  // 0.1 s at 48 kHz: 75 calls
  // From the second call on: the first may make what is made once.
  settings.beforeProcess = [&](std::uint64_t call) {
    if (call == 1) counter.emplace();
  };
  settings.afterProcess = [&](std::uint64_t call) {
    if (call != 74) return;
    allocations = counter->allocations();
    counter.reset();
  };
  // Brings notes, a parameter, MIDI, sysex, an expression and a tempo change into the counted
  // stretch. The first event, at frame 480, falls in call 7, well after counting has begun.
  const RenderResult result = play(R"(0.01 on 60
0.02 param gain 0.3
0.03 midi 90 40 40
0.04 sysex F0 01 F7
0.05 expr 60 pressure 0.5
0.06 off 60
0.08 tempo 100
0.1 end
)",
                                   settings);
  ASSERT_EQ(result.processCalls, 75u);
  EXPECT_EQ(allocations, 0u);
}

TEST_F(RendererTest, RefusesEventsThePluginCannotTakeBeforeActivating)
{
  start();
  // The text itself parses, or play() would fail the test; that there is no such parameter shows
  // only when the sequence is checked against the plug-in.
  const RenderResult result = play("0 param volume 1");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "line 1: the plug-in has no parameter named \"volume\"");
  EXPECT_EQ(callsOf(Call::kActivate), 0);
}
}  // namespace
}  // namespace orvathost
