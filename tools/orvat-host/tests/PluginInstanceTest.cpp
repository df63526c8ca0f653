/*
 * Checks the wrapper that turns the plug-in's C interface into C++ values: port and parameter
 * lists, optional values, event lists and state bytes. Each test starts the fake plug-in, calls
 * the wrapper and compares the result with what the fake is known to offer. An empty optional or
 * false stands for a refusal, while breaches by the plug-in itself go to the host's violation
 * list. State is also carried from one instance to another with its own host.
 */
#include "PluginInstance.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FakePluginFixture.h"

namespace orvathost
{
namespace
{
using fakeplugin::kGainId;
using testkit::anyContains;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class PluginInstanceTest : public testkit::FakePluginTest
{};

TEST_F(PluginInstanceTest, DescribesPortsAndParameters)
{
  start();
  const std::vector<AudioPortInfo> outputs = instance->audioPorts(false);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].name, "Front");
  EXPECT_EQ(outputs[0].flags, CLAP_AUDIO_PORT_IS_MAIN);
  EXPECT_EQ(outputs[1].name, "Rear");
  EXPECT_EQ(outputs[1].channelCount, 2u);
  EXPECT_EQ(outputs[1].portType, "stereo");
  EXPECT_EQ(outputs[1].inPlacePair, CLAP_INVALID_ID);
  EXPECT_TRUE(instance->audioPorts(true).empty());

  const std::vector<NotePortInfo> notes = instance->notePorts(true);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, "Notes");
  EXPECT_EQ(notes[0].supportedDialects, CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
  EXPECT_TRUE(instance->notePorts(false).empty());
  EXPECT_FALSE(instance->voiceInfo());

  const std::vector<ParamInfo> params = instance->params();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].id, kGainId);
  EXPECT_EQ(params[0].name, "gain");
  EXPECT_EQ(params[0].module, "out");
  // The cookie is the plug-in's own pointer, which the host passes through untouched so that it
  // can be given back with parameter events.
  EXPECT_EQ(params[0].cookie, fake.control);
  EXPECT_EQ(params[0].defaultValue, 0.5);
  EXPECT_TRUE(finish().empty());
}

TEST_F(PluginInstanceTest, ConvertsValuesAndTextsAndChecksTheTextBuffer)
{
  start();
  EXPECT_EQ(instance->paramValue(kGainId), 0.5);
  EXPECT_FALSE(instance->paramValue(8));
  EXPECT_EQ(instance->valueToText(kGainId, 0.25), "0.250");
  // Three bytes hold two characters and the terminator, so "0.250" is cut to "0.".
  EXPECT_EQ(instance->valueToText(kGainId, 0.25, 3), "0.");
  EXPECT_EQ(instance->textToValue(kGainId, "0.75"), 0.75);
  EXPECT_FALSE(instance->textToValue(kGainId, "loud"));
  EXPECT_TRUE(host->violations().empty());

  fake.control->ignoreTextCapacity = true;
  // The plug-in now ignores the capacity and leaves no terminator in the first three bytes. The
  // wrapper still returns just those three characters, and reports the overrun and the missing
  // terminator as separate violations.
  EXPECT_EQ(instance->valueToText(kGainId, 0.25, 3), "0.2");
  const std::vector<std::string> violations = host->violations().list();
  EXPECT_TRUE(anyContains(violations, "wrote past a buffer of 3 bytes"));
  EXPECT_TRUE(anyContains(violations, "is not terminated within its 3 bytes"));
}

TEST_F(PluginInstanceTest, FlushesOnlyWhileInactive)
{
  start();
  fake.control->pushGestureInFlush = true;
  const auto events = instance->flush({{kGainId, fake.control, 0.125}});
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 3u);
  EXPECT_EQ(instance->paramValue(kGainId), 0.125);
  ASSERT_TRUE(instance->activate(44100, 1, 256));
  // While the plug-in is active the wrapper refuses with an empty optional, and the host records
  // no violation for the attempt.
  EXPECT_FALSE(instance->flush({}));
  EXPECT_TRUE(finish().empty());
}

TEST_F(PluginInstanceTest, StateRoundTripsThroughWholeAndOneByteStreams)
{
  start();
  // A null cookie is allowed: the plug-in must then find the parameter by its id. The value
  // differs from the default 0.5, so a restore that did nothing would show.
  ASSERT_TRUE(instance->flush({{kGainId, nullptr, 0.375}}));
  const auto whole = instance->saveState(StreamMode::Whole);
  const auto bytewise = instance->saveState(StreamMode::OneByte);
  ASSERT_TRUE(whole && bytewise);
  EXPECT_EQ(*whole, *bytewise);
  ASSERT_EQ(whole->size(), 6u);
  EXPECT_EQ(std::memcmp(whole->data(), "FK", 2), 0);

  for (const StreamMode mode : {StreamMode::Whole, StreamMode::OneByte})
  {
    // A new host and instance for each mode, so 0.375 can only come from the loaded state. The
    // host is declared first and therefore outlives the instance.
    Host other;
    std::string error;
    auto restored = PluginInstance::create(*fake.library, other, fakeplugin::kPluginId, error);
    ASSERT_TRUE(restored && restored->init()) << error;
    EXPECT_TRUE(restored->loadState(*whole, mode));
    EXPECT_EQ(restored->paramValue(kGainId), 0.375);
    // A state one byte short is refused and changes nothing.
    EXPECT_FALSE(restored->loadState({whole->begin(), whole->end() - 1}, mode));
    EXPECT_EQ(restored->paramValue(kGainId), 0.375);
  }
}

TEST_F(PluginInstanceTest, CreateRefusesAnIdTheFactoryDoesNotKnow)
{
  Host other;
  std::string error;
  EXPECT_FALSE(PluginInstance::create(*fake.library, other, "org.orvat.test.other", error));
  EXPECT_EQ(error, "the factory made no plug-in with the id \"org.orvat.test.other\"");
}
}  // namespace
}  // namespace orvathost
