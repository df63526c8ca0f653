/*
 * Tests the host's command line at three depths: parsing alone, whole runs inside this process
 * with their output captured in strings, and the built program run as a child. The in-process runs
 * drive the fake plug-in and pass events, state and WAV files through a temporary folder, so one
 * run can read what another wrote. Across all of them status 0 means success, 1 a run that failed
 * or noted a violation, and 2 a command line that could not be read.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "ChildProcess.h"
#include "FakePluginFixture.h"
#include "TestFiles.h"

namespace orvathost
{
namespace
{
struct HostRun
{
  int status;
  std::string out;
  std::string err;
};

// Parses and runs as main does, with both streams captured. A parse failure fails the test and
// returns status 2 at once, since the empty optional must not be dereferenced.
HostRun runWith(const std::vector<std::string>& args)
{
  std::string error;
  const auto commandLine = parseCommandLine(args, error);
  EXPECT_TRUE(commandLine) << error;
  if (!commandLine) return {2, "", error};
  std::ostringstream out, err;
  const int status = runHost(*commandLine, out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, ReadsEveryOption)
{
  std::string error;
  // One word an argument.
  std::istringstream words(
      "--list --plugin-id a.b --events e.txt --rate 44100.5 --block 333 --vary-blocks 9 --offline --length 2.5 "
      "--no-transport "
      "--out wavs --load-state in.state --save-state out.state --byte-streams --without log --without params --without "
      "state "
      "--late-extensions --host-name CLAP-As-VST3-Wrapper --quiet --editor-frames 5 --editor-png shot.png synth.clap");
  // The stream iterator splits at white space, so an argument that is empty or holds a space
  // cannot be written in the text above.
  const std::vector<std::string> args{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  const auto c = parseCommandLine(args, error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->plugin, "synth.clap");
  EXPECT_TRUE(c->list);
  EXPECT_EQ(c->pluginId, "a.b");
  EXPECT_EQ(c->eventsFile, "e.txt");
  EXPECT_EQ(c->sampleRate, 44100.5);
  EXPECT_EQ(c->maxBlock, 333u);
  EXPECT_EQ(c->varyBlocksSeed, 9u);
  EXPECT_EQ(c->mode, RenderMode::Offline);
  EXPECT_EQ(c->lengthSeconds, 2.5);
  EXPECT_FALSE(c->transport);
  EXPECT_EQ(c->outFolder, "wavs");
  EXPECT_EQ(c->loadState, "in.state");
  EXPECT_EQ(c->saveState, "out.state");
  EXPECT_TRUE(c->byteStreams);
  EXPECT_TRUE(c->habits.readsExtensionsAfterInit);
  EXPECT_FALSE(c->extensions.log);
  EXPECT_FALSE(c->extensions.params);
  EXPECT_FALSE(c->extensions.state);
  // No --without names the timers, so this one must stay on: the option may turn off just what it
  // names.
  EXPECT_TRUE(c->extensions.timerSupport);
  EXPECT_EQ(c->hostName, "CLAP-As-VST3-Wrapper");
  EXPECT_TRUE(c->quiet);
  ASSERT_TRUE(c->editorShot);
  EXPECT_EQ(c->editorShot->file, "shot.png");
  EXPECT_EQ(c->editorShot->frames, 5);
}

TEST(CommandLine, RefusesWhatItDoesNotUnderstand)
{
  struct Case
  {
    std::vector<std::string> args;
    const char* error;
  };
  // Each text is the whole message, compared for equality. Some values are well-formed numbers and
  // still refused: "inf" as a rate, 0 as a block size, -1 as a length. In the last row the value
  // is fine, but the option needs another one beside it.
  const Case cases[] = {
      {{}, "no plug-in file"},
      {{"a.clap", "b.clap"}, "more than one plug-in file: b.clap"},
      {{"a.clap", "--frobnicate"}, "unknown option --frobnicate"},
      {{"a.clap", "--rate"}, "missing value for --rate"},
      {{"a.clap", "--rate", "fast"}, "bad value for --rate: fast"},
      {{"a.clap", "--rate", "inf"}, "bad value for --rate: inf"},
      {{"a.clap", "--block", "0"}, "bad value for --block: 0"},
      {{"a.clap", "--length", "-1"}, "bad value for --length: -1"},
      {{"a.clap", "--without", "gui"}, "bad value for --without: gui"},
      {{"a.clap", "--out", ""}, "missing value for --out"},
      {{"a.clap", "--editor-png", "a.png", "--editor-frames", "0"}, "bad value for --editor-frames: 0"},
      {{"a.clap", "--editor-frames", "3"}, "--editor-frames without --editor-png"},
  };
  for (const Case& c : cases)
  {
    // A fresh string for each case, so a message left by the case before cannot pass for this
    // one's.
    std::string error;
    EXPECT_FALSE(parseCommandLine(c.args, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CommandLine, ListsThePlugin)
{
  const HostRun run = runWith({"--list", "--quiet", ORVAT_FAKE_PLUGIN});
  EXPECT_EQ(run.status, 0) << run.err;
  // Each text is searched for on its own, so their order is not checked. The "Rear" line includes
  // its line break to show that no ", main" follows it.
  for (const char* line :
       {"plugin \"Fake Synth\" (org.orvat.test.fake-synth) version 1.0.0 by Orvat tests, CLAP 1.2.10",
        "  features: instrument synthesizer stereo", "audio outputs: 2", "  0 \"Front\" id 0, 2 channels, stereo, main",
        "  1 \"Rear\" id 1, 2 channels, stereo\n", "  0 \"Notes\" id 0, dialects clap midi, prefers clap",
        "  7 \"gain\" in \"out\": 0 to 1, default 0.5 (\"0.500\"), automatable"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

TEST(CommandLine, ThreadsRenderToWavAndCarryStateBetweenRuns)
{
  testsupport::TemporaryFolder folder;
  const std::filesystem::path events = folder.path() / "events.txt", first = folder.path() / "first.state",
                              second = folder.path() / "second.state";
  // The end at 0.1 s and the rate of 32000 give the 3200 frames expected below. A gain of 0.125 is
  // exact in a 32-bit float, so it passes through the state and the samples unchanged and can be
  // compared with ==.
  testsupport::writeFile(events, "0 param gain 0.125\n0.01 on 60\n0.1 end\n");
  const HostRun rendered = runWith({ORVAT_FAKE_PLUGIN, "--events", events.string(), "--rate", "32000", "--out",
                                    (folder.path() / "wavs").string(), "--save-state", first.string()});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  // Without --quiet the plug-in's log reaches the error stream; the second run is quiet and must
  // leave that stream empty.
  EXPECT_NE(rendered.err.find("log [info] fake ready"), std::string::npos);
  for (const char* port : {"Front.wav", "Rear.wav"})
  {
    const auto wav = testsupport::readWav(folder.path() / "wavs" / port);
    ASSERT_TRUE(wav) << port;
    EXPECT_EQ(wav->sampleRate, 32000u);
    ASSERT_EQ(wav->channels.size(), 2u);
    EXPECT_EQ(wav->channels[0].size(), 3200u);
  }
  // The fake plug-in writes its gain to the second channel of "Rear", so the last sample shows
  // that the parameter event arrived and held to the end.
  EXPECT_EQ(testsupport::readWav(folder.path() / "wavs" / "Rear.wav")->channels[1].back(), 0.125f);

  // Loaded into a new instance, over one-byte streams, the state saves the same.
  const HostRun restored = runWith({ORVAT_FAKE_PLUGIN, "--quiet", "--byte-streams", "--length", "0.01", "--load-state",
                                    first.string(), "--save-state", second.string()});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.err, "");
  // A load that did nothing would save the default gain of 0.5 and so give different bytes.
  EXPECT_EQ(testsupport::readFile(second), testsupport::readFile(first));
}

TEST(CommandLine, ThreadsFailWithStatusOneAndSayWhy)
{
  testsupport::TemporaryFolder folder;
  // Two bytes that match neither the fake plug-in's "FK" start nor its state size of six, so its
  // load returns false.
  testsupport::writeFile(folder.path() / "bad.state", "XX");
  testkit::FakeLibrary fake;  // open, so that the runs below share its control
  struct Case
  {
    std::vector<std::string> args;
    std::function<void()> arrange;
    const char* message;
  };
  const Case cases[] = {
      {{(folder.path() / "none.clap").string()}, {}, "cannot load"},
      {{ORVAT_FAKE_PLUGIN, "--plugin-id", "org.other"}, {}, "the factory made no plug-in with the id \"org.other\""},
      {{ORVAT_FAKE_PLUGIN, "--load-state", (folder.path() / "bad.state").string()}, {}, "refused the state"},
      {{ORVAT_FAKE_PLUGIN, "--events", (folder.path() / "none.txt").string()}, {}, "cannot read"},
      {{ORVAT_FAKE_PLUGIN, "--editor-png", (folder.path() / "editor.png").string()},
       {},
       "the plug-in has no editor to embed in an X11 window"},
      {{ORVAT_FAKE_PLUGIN, "--length", "0.01"},
       [&] { fake.control->keepTimerAtDestroy = true; },
       "violation: 1 timer(s) still registered"},
      // The fake plug-in registers its timer in init.
      {{ORVAT_FAKE_PLUGIN, "--late-extensions", "--length", "0.01"},
       {},
       "violation: clap_host_timer_support.register_timer called before init returned"},
  };
  for (const Case& c : cases)
  {
    // The fake plug-in reads keepTimerAtDestroy without clearing it, so the flag also holds for
    // the row that follows; that row looks for its own message and does not mind another violation
    // beside it.
    if (c.arrange) c.arrange();
    const HostRun run = runWith(c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(CommandLine, ThreadsRunAsAProgram)
{
  // Runs the real executable, which covers what runWith goes around: main's handling of argv and
  // its exit status.
  childprocess::ToolRun listing;
  listing.arguments = {ORVAT_HOST_PROGRAM, "--list", "--quiet", ORVAT_FAKE_PLUGIN};
  listing.captureOutput = true;
  listing.timeout = std::chrono::seconds(60);
  const childprocess::ToolResult listed = childprocess::runTool(listing);
  EXPECT_TRUE(listed.succeeded());
  EXPECT_NE(listed.output.find("\"Fake Synth\""), std::string::npos) << listed.output;

  // The copy keeps the capture and the timeout. A --rate without its value fails in the parser, so
  // main returns 2 before a plug-in is loaded.
  childprocess::ToolRun wrong = listing;
  wrong.arguments = {ORVAT_HOST_PROGRAM, "--rate"};
  EXPECT_EQ(childprocess::runTool(wrong).exitStatus, 2);
}
}  // namespace
}  // namespace orvathost
