/*
 * Tests bl::MTSTuning both without a loadable library and against a fake one that the fixture
 * loads through mtsesp::Library. Tests using the fake set its state, call the tuning and compare
 * what comes back. The two table tests also compare the (note, channel) queries the fake recorded,
 * so an unneeded or wrongly clamped lookup fails even when the returned value is right.
 */
#include "BLMTSClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "FakeMTS.h"
#include "MTSLibrary.h"

namespace
{
using Queries = std::vector<std::pair<int, int>>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class MTSTuningWithSource : public ::testing::Test
{
 protected:
  // Declared before library, so it is constructed first and destroyed last.
  testsupport::FakeMTS fake;
  mtsesp::Library library{testsupport::FakeMTS::kLibrary};
};
}  // namespace

TEST(MTSTuning, WithoutTheLibraryItIsUnconnected)
{
  const mtsesp::Library missing("/nonexistent/libMTS.so");
  bl::MTSTuning tuning(missing);
  tuning.pollMaster();
  EXPECT_FALSE(tuning.hasMaster());
  EXPECT_STREQ(tuning.scaleName(), "");
  EXPECT_FALSE(tuning.shouldFilterNote(60, 0));
  EXPECT_EQ(tuning.retuneSemitones(60.5f, 0), 0.0f);
  const unsigned char sysex[] = {0xF0, 0xF7};
  // There is no library to receive the bytes, so the call only has to return.
  tuning.parseSysEx(sysex, 2);
}

TEST(MTSTuning, DefaultClientUsesTheInstalledLibrary)
{
  // An installed library could have a master or a scale name, which would break the expectations
  // below.
  if (mtsesp::Library::system().isLoaded()) GTEST_SKIP() << "an MTS-ESP library is installed on this machine";
  const bl::MTSTuning tuning;
  EXPECT_FALSE(tuning.hasMaster());
  EXPECT_STREQ(tuning.scaleName(), "");
  EXPECT_EQ(tuning.retuneSemitones(61.0f, 0), 0.0f);
}

TEST_F(MTSTuningWithSource, RegisteredForItsLifeAndConnectedOnlyWhenPolled)
{
  fake.setMaster(true);
  {
    bl::MTSTuning tuning(library);
    EXPECT_EQ(fake.clientCount(), 1);
    EXPECT_TRUE(tuning.hasMaster());
    fake.setMaster(false);
    // The answer found at construction is kept, so the master's departure goes unseen until
    // pollMaster() runs.
    EXPECT_TRUE(tuning.hasMaster());
    tuning.pollMaster();
    EXPECT_FALSE(tuning.hasMaster());
  }
  // Leaving the scope destroyed the tuning, which must give up its registration.
  EXPECT_EQ(fake.clientCount(), 0);
}

TEST_F(MTSTuningWithSource, RetuningInterpolatesAndClampsTheNote)
{
  fake.setRetuning(0, -0.1);
  fake.setRetuning(60, 0.5);
  fake.setRetuning(61, -0.5);
  fake.setRetuning(127, 0.75);
  const bl::MTSTuning tuning(library);
  struct Case
  {
    float note;
    int channel;
    float expected;
    // Exact queries in order: two for a fractional note, one for a whole or clamped note, none for
    // NaN.
    Queries asked;
  };
  // Notes are clamped to 0..127, so 130 asks about 127 and -3 about 0. Channels outside 0..15 are
  // passed on as -1, as 16 and -5 show.
  const Case cases[] = {
      // 0.5 + 0.25 * (-0.5 - 0.5) = 0.25
      {60.25f, 0, 0.25f, {{60, 0}, {61, 0}}},
      {60.0f, 3, 0.5f, {{60, 3}}},
      {130.0f, 0, 0.75f, {{127, 0}}},
      {127.0f, 0, 0.75f, {{127, 0}}},
      {-3.0f, 0, -0.1f, {{0, 0}}},
      {kInf, 0, 0.75f, {{127, 0}}},
      {-kInf, 0, -0.1f, {{0, 0}}},
      {kNaN, 0, 0.0f, {}},
      {61.0f, 16, -0.5f, {{61, -1}}},
      {61.0f, -5, -0.5f, {{61, -1}}},
      {61.0f, 15, -0.5f, {{61, 15}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "note " << c.note << " channel " << c.channel);
    fake.clearQueries();
    EXPECT_FLOAT_EQ(tuning.retuneSemitones(c.note, c.channel), c.expected);
    EXPECT_EQ(fake.queries(), c.asked);
  }
}

TEST_F(MTSTuningWithSource, RetuningsThatAreNotFiniteOrHugeAreTamed)
{
  fake.setRetuning(60, std::numeric_limits<double>::quiet_NaN());
  fake.setRetuning(61, std::numeric_limits<double>::infinity());
  fake.setRetuning(62, 1.0e6);
  fake.setRetuning(63, -1.0e300);
  const bl::MTSTuning tuning(library);
  EXPECT_EQ(tuning.retuneSemitones(60.0f, 0), 0.0f);
  // Blends the NaN at 60 with the infinity at 61. If the infinity counted as 128 and the NaN as 0,
  // this would give 64.
  EXPECT_EQ(tuning.retuneSemitones(60.5f, 0), 0.0f);
  EXPECT_EQ(tuning.retuneSemitones(62.0f, 0), 128.0f);
  // Finite retunings are limited to 128 either way before they are blended. At 62.5 that gives 128
  // + 0.5 * (-128 - 128) = 0, while limiting after the blend would give -128.
  EXPECT_EQ(tuning.retuneSemitones(63.0f, 0), -128.0f);
  // Halfway between the two limits.
  EXPECT_EQ(tuning.retuneSemitones(62.5f, 0), 0.0f);
}

TEST_F(MTSTuningWithSource, FilteringAsksOnlyAboutNotesInRange)
{
  fake.setFiltered(61, true);
  // Both end notes are filtered so that clamping would show: 128 and 200 would come back true
  // through 127, and -1 through 0. They must instead be false with no query.
  fake.setFiltered(0, true);
  fake.setFiltered(127, true);
  const bl::MTSTuning tuning(library);
  struct Case
  {
    int note;
    int channel;
    bool filtered;
    Queries asked;
  };
  const Case cases[] = {
      {61, 0, true, {{61, 0}}},   {60, 0, false, {{60, 0}}},  {0, 2, true, {{0, 2}}},
      {127, 9, true, {{127, 9}}}, {200, 0, false, {}},        {128, 0, false, {}},
      {-1, 0, false, {}},         {61, 16, true, {{61, -1}}}, {61, -5, true, {{61, -1}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "note " << c.note << " channel " << c.channel);
    fake.clearQueries();
    EXPECT_EQ(tuning.shouldFilterNote(c.note, c.channel), c.filtered);
    EXPECT_EQ(fake.queries(), c.asked);
  }
}

TEST_F(MTSTuningWithSource, ScaleNameAndTuningData)
{
  bl::MTSTuning tuning(library);
  fake.setScaleName("31-equal");
  EXPECT_STREQ(tuning.scaleName(), "31-equal");
  // A null name from the library must reach the caller as an empty string.
  fake.setScaleName(nullptr);
  EXPECT_STREQ(tuning.scaleName(), "");

  const unsigned char sysex[] = {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x00, 0xF7};
  tuning.parseSysEx(sysex, 8);
  // The count covers the whole message, including the framing bytes 0xF0 and 0xF7.
  EXPECT_EQ(fake.midiBytes(), 8);
}
