/*
 * Checks how parameter values cross between a store the main thread owns and one the audio thread
 * owns. A value set in the main store travels by publish() and then receive(); one set with
 * setFromAudioThread() is in the audio store at once and reaches the main store at
 * takeAudioChanges(). Each test builds its own Stores, which joins both stores through one
 * exchange. Most tests call both sides from a single thread, so the order of the calls is itself
 * what they check; the last one runs the two sides at once.
 */
#include "OrvatParamExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BLParameterStore.h"
#include "BLPatcherMatrix.h"
#include "BLPath.h"
#include "KTProcessorUtils.h"
#include "OrvatSynthParameters.h"

namespace
{
// The synth's parameters in a main store, with the audio store and the
// exchange between them.
struct Stores
{
  // The exchange is built last, from a main store that already has its descriptions and defaults.
  // Tests read defaults such as 220 for osc/pitch from the audio store before any receive(), so
  // building the exchange has to fill that store.
  Stores()
  {
    for (const auto& description : orvat::buildSynthParameters())
      bl::setParameterInfo(main, bl::pathFromName(*description), *description);
    bl::setDefaults(main);
    exchange = std::make_unique<orvat::ParamExchange>(main, audio, bl::runtimePath("patcher_matrix"));
  }

  int index(const char* path) const { return exchange->indexOf(bl::runtimePath(path)); }
  float audioReal(const char* path) const { return audio.getRealFloatValueAtPath(bl::runtimePath(path)); }
  float mainReal(const char* path) const { return main.getRealFloatValueAtPath(bl::runtimePath(path)); }
  void setMain(const char* path, float value) { main.setFromRealValue(bl::runtimePath(path), bl::Value(value)); }

  // Members are destroyed in reverse order, so the exchange goes before the two stores it works
  // on. Keep it declared after them.
  bl::ParameterStore main;
  bl::ParameterStore audio;
  std::unique_ptr<orvat::ParamExchange> exchange;
};

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 count as different.
std::uint32_t bits(float x)
{
  return std::bit_cast<std::uint32_t>(x);
}

bl::Value matrixWithRow0(std::uint64_t row0)
{
  bl::PatcherMatrixRows rows{};
  rows[0] = row0;
  return bl::patcherMatrixValue(rows);
}
}  // namespace

// A parameter that takes part has an index of 0 or more; any other path, an unknown one included,
// gives -1. pathAt() is the inverse of indexOf().
TEST(ParamExchange, TakesPartExactlyForTheParametersWhoseValueIsANumber)
{
  Stores s;
  for (const char* path : {"osc/pitch", "input/voices", "seq/value15", "osc/pitch/lfo/rate", "osc/pitch/learn/input",
                           "osc/pitch_lin/lfo/amount", "osc/pitch/lock", "gui/animation", "system/voice_sleep"})
    EXPECT_GE(s.index(path), 0) << path;
  for (const char* path : {"patcher_matrix", "scale_file", "current_patch", "view_size", "osc/pitch_lin", "no/such"})
    EXPECT_EQ(s.index(path), -1) << path;
  EXPECT_EQ(s.exchange->pathAt(s.index("osc/pitch")), bl::runtimePath("osc/pitch"));
}

// The audio thread cannot use the store's setter (it reads descriptions by
// text and may allocate); its own must give the same real and normalized
// values for every parameter, lists of numbers and zero thresholds included.
TEST(ParamExchange, AudioThreadSettingGivesWhatTheMainStoreGives)
{
  Stores s;
  // Set up like the main store but joined to no exchange, so it shows what the store's own setter
  // gives.
  bl::ParameterStore reference;
  for (const auto& description : orvat::buildSynthParameters())
    bl::setParameterInfo(reference, bl::pathFromName(*description), *description);
  bl::setDefaults(reference);

  // NaN is left out because setFromAudioThread() ignores it, as a later test checks.
  const float values[] = {-1.0e30f,
                          -48.0f,
                          -1.0f,
                          0.0f,
                          0.0001f,
                          0.5f,
                          1.0f,
                          3.0f,
                          5.0f,
                          7.5f,
                          220.0f,
                          1.0e6f,
                          std::numeric_limits<float>::infinity()};
  for (std::size_t i = 0; i < s.exchange->size(); ++i)
  {
    const bl::Path& path = s.exchange->pathAt(static_cast<int>(i));
    for (float v : values)
    {
      reference.setFromRealValue(path, bl::Value(v));
      s.exchange->setFromAudioThread(static_cast<int>(i), v);
      ASSERT_EQ(bits(s.audio.getRealFloatValueAtPath(path)), bits(reference.getRealFloatValueAtPath(path)))
          << path << " = " << v;
      ASSERT_EQ(bits(s.audio.getNormalizedFloatValueAtPath(path)), bits(reference.getNormalizedFloatValueAtPath(path)))
          << path << " = " << v;
      // The exchange's own reading by index must agree with the store's reading by path.
      ASSERT_EQ(bits(s.exchange->real(static_cast<int>(i))), bits(reference.getRealFloatValueAtPath(path)));
    }
  }
}

TEST(ParamExchange, APublishedPatchArrivesWholeAndOnlyTheNewestCounts)
{
  Stores s;
  EXPECT_FALSE(s.exchange->receive());

  s.setMain("osc/pitch", 330.0f);
  s.setMain("filter/q", 0.25f);
  s.main.setFromRealValue(bl::runtimePath("patcher_matrix"), matrixWithRow0(0b1010));
  // Nothing crosses before publish.
  EXPECT_FALSE(s.exchange->receive());
  EXPECT_EQ(s.audioReal("osc/pitch"), 220.0f);

  // Two publishes before one receive: osc/pitch goes straight to 440 and 330 is never seen.
  // filter/q still arrives, since the main store holds 0.25 at the second publish too.
  s.exchange->publish();
  s.setMain("osc/pitch", 440.0f);
  s.exchange->publish();
  EXPECT_TRUE(s.exchange->receive());
  EXPECT_EQ(s.audioReal("osc/pitch"), 440.0f);
  EXPECT_EQ(s.audioReal("filter/q"), 0.25f);
  EXPECT_EQ(s.exchange->real(s.index("filter/q")), 0.25f);
  EXPECT_EQ(s.audio.getNormalizedFloatValueAtPath(bl::runtimePath("osc/pitch")),
            s.main.getNormalizedFloatValueAtPath(bl::runtimePath("osc/pitch")));
  EXPECT_EQ(s.exchange->cordRows()[0], 0b1010u);
  // A copy with nothing new changes nothing.
  s.exchange->publish();
  EXPECT_FALSE(s.exchange->receive());
}

TEST(ParamExchange, ACordMatrixThatIsNotWholeKeepsTheLastWholeOne)
{
  Stores s;
  const std::uint64_t defaultRow0 = s.exchange->cordRows()[0];
  s.main.setFromRealValue(bl::runtimePath("patcher_matrix"), matrixWithRow0(0xF0));
  s.exchange->publish();
  // A list of two floats is no matrix. The whole matrix published before it has not been received
  // yet, and must still arrive.
  s.main.setFromRealValue(bl::runtimePath("patcher_matrix"), bl::Value(std::vector<float>{1.0f, 2.0f}));
  s.exchange->publish();
  s.exchange->receive();
  // Were 0xF0 the default row, the next check would pass even if no matrix had crossed.
  EXPECT_NE(defaultRow0, 0xF0u);
  EXPECT_EQ(s.exchange->cordRows()[0], 0xF0u);

  // Too short for a whole matrix. Its first byte is 0xFF and the rest are zero, so a row read from
  // it would not be 0xF0.
  const std::uint8_t shortBlob[100] = {0xFF};
  s.main.setFromRealValue(bl::runtimePath("patcher_matrix"), bl::Value(shortBlob, sizeof shortBlob));
  s.exchange->publish();
  s.exchange->receive();
  EXPECT_EQ(s.exchange->cordRows()[0], 0xF0u);
}

TEST(ParamExchange, AnAudioThreadChangeIsNeverUndoneByAnOlderMainValue)
{
  Stores s;
  const int pitch = s.index("osc/pitch");
  s.exchange->setFromAudioThread(pitch, 500.0f);
  // The main thread publishes something else before it has seen the change.
  s.setMain("filter/q", 0.5f);
  // This publish happens while the main store still holds 220 for osc/pitch. receive() must pass
  // over that older value yet take filter/q from the same publish.
  s.exchange->publish();
  s.exchange->receive();
  EXPECT_EQ(s.audioReal("osc/pitch"), 500.0f);
  EXPECT_EQ(s.audioReal("filter/q"), 0.5f);
  EXPECT_EQ(s.mainReal("osc/pitch"), 220.0f);

  std::vector<bl::Path> changed;
  // The callback gets the path of each change taken in. Taking the changes uses them up, so the
  // second call returns false.
  EXPECT_TRUE(s.exchange->takeAudioChanges([&](const bl::Path& p) { changed.push_back(p); }));
  EXPECT_EQ(changed, std::vector<bl::Path>{bl::runtimePath("osc/pitch")});
  EXPECT_EQ(s.mainReal("osc/pitch"), 500.0f);
  EXPECT_FALSE(s.exchange->takeAudioChanges([](const bl::Path&) {}));

  // Once the main thread has the change, its own later value counts.
  s.setMain("osc/pitch", 300.0f);
  s.exchange->publish();
  s.exchange->receive();
  EXPECT_EQ(s.audioReal("osc/pitch"), 300.0f);

  // NaN never reaches either store.
  s.exchange->setFromAudioThread(pitch, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(s.audioReal("osc/pitch"), 300.0f);
  // The ignored NaN must not be reported as a change either.
  EXPECT_FALSE(s.exchange->takeAudioChanges([](const bl::Path&) {}));
}

// Both threads change values, some of them the same ones, as fast as they
// can. Once both stop and the main thread has taken the audio thread's
// changes in, the two stores hold the same numbers.
TEST(ParamExchangeThreads, BothStoresEndEqual)
{
  Stores s;
  // Both threads write these; the next two lists have one writer each.
  const int shared[] = {s.index("osc/pitch"), s.index("filter/cutoff"), s.index("out/gain")};
  const int audioOnly[] = {s.index("osc/pitch/learn/input"), s.index("filter/q/learn/input")};
  const char* mainOnly[] = {"osc/timbre", "delay/feedback", "seq/value3"};
  constexpr int kRounds = 1000;
  std::atomic<bool> mainDone{false};

  std::thread audio([&] {
    std::minstd_rand random(7);
    int round = 0;
    // Runs at least kRounds rounds and for as long as the main loop does, so the main thread's
    // writes meet a running audio thread.
    while (!mainDone.load(std::memory_order_acquire) || round < kRounds)
    {
      s.exchange->receive();
      const float v = static_cast<float>(random() % 1000) / 1000.0f;
      // A draw of 250 gives v = 0.25 and the value 350. The main thread writes 200 to 201 to the
      // same parameters.
      s.exchange->setFromAudioThread(shared[round % 3], 100.0f + v * 1000.0f);
      s.exchange->setFromAudioThread(audioOnly[round % 2], v);
      ++round;
    }
  });

  std::minstd_rand random(11);
  for (int round = 0; round < kRounds; ++round)
  {
    const float v = static_cast<float>(random() % 1000) / 1000.0f;
    s.exchange->takeAudioChanges([](const bl::Path&) {});
    s.setMain(mainOnly[round % 3], v);
    // Rounds 0, 5 and 10 write shared parameters 0, 2 and 1, so each of the three gets competing
    // writes.
    if (round % 5 == 0) s.main.setFromRealValue(s.exchange->pathAt(shared[round % 3]), bl::Value(200.0f + v));
    s.exchange->publish();
  }
  mainDone.store(true, std::memory_order_release);
  // After the join this thread may call the audio side's receive() itself.
  audio.join();

  // The order matters: the last audio changes must be in the main store before it is published, or
  // receive() would keep the audio thread's values and the stores would differ.
  s.exchange->takeAudioChanges([](const bl::Path&) {});
  s.exchange->publish();
  s.exchange->receive();
  for (std::size_t i = 0; i < s.exchange->size(); ++i)
  {
    const bl::Path& path = s.exchange->pathAt(static_cast<int>(i));
    EXPECT_EQ(s.audio.getRealFloatValueAtPath(path), s.main.getRealFloatValueAtPath(path)) << path;
  }
}
