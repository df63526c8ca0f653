/*
 * Loads tunings from scale text and an optional keyboard map, and checks the pitch of single
 * notes. Pitches are octaves relative to the reference key, so with the default tuning note 69 is
 * 0 and note 81 is 1. An empty map text puts degree 0 on note 69. A load that fails returns false
 * and leaves the default scale, not the one loaded before.
 */
#include "BLDSPScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ScaleText.h"

namespace
{
using testsupport::equalScale;

// Checks name, description and every note against the built-in tuning. The comparison is exact, so
// a table that is merely close, such as one computed from a 12-tone file, may not pass. A failed
// ASSERT leaves this helper only, not the test that called it.
void expectDefault(const bl::Scale& scale)
{
  EXPECT_EQ(scale.name, "12-equal");
  EXPECT_EQ(scale.description, "The chromatic equal-tempered scale.");
  for (int i = 0; i < bl::Scale::kNotes; ++i)
  {
    ASSERT_EQ(scale.pitches[i], (i - 69) / 12.0) << i;
    ASSERT_TRUE(scale.mapped[i]) << i;
  }
}

// Twelve keys share seven degrees, counted from middle key 60. Entry 9 is degree 5, so reference
// key 69 = 60 + 9 carries it; the octave degree 7 raises the scale by one octave every twelve
// keys.
const char* const kWhiteKeyMap =
    "! size, first, last, middle, reference key and frequency, octave degree\n"
    "12\n0\n127\n60\n69\n440.0\n7\n"
    "0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
}  // namespace

TEST(Scale, DefaultIsTwelveToneEqualAroundA440)
{
  const bl::Scale scale;
  const std::pair<int, double> expected[] = {{69, 0.0}, {81, 1.0}, {57, -1.0}, {0, -5.75}, {255, 15.5}};
  for (const auto& [note, octaves] : expected) EXPECT_EQ(scale.pitches[note], octaves) << note;
  expectDefault(scale);
}

TEST(Scale, EqualTemperedFilesWithoutKeyboardMap)
{
  bl::Scale twelve;
  ASSERT_TRUE(twelve.loadScaleFromString(equalScale(12, "12-equal.scl"), ""));
  EXPECT_EQ(twelve.name, "12-equal");
  EXPECT_EQ(twelve.description, "12-tone equal temperament");
  for (int i = 0; i < bl::Scale::kNotes; ++i)
  {
    // Here the pitches come from numbers in the text, so they are compared within a tolerance.
    ASSERT_NEAR(twelve.pitches[i], (i - 69) / 12.0, 1e-12) << i;
    ASSERT_TRUE(twelve.mapped[i]) << i;
  }

  bl::Scale nineteen;
  ASSERT_TRUE(nineteen.loadScaleFromString(equalScale(19, "19-equal.scl"), ""));
  EXPECT_EQ(nineteen.name, "19-equal");
  // Degree 0 on note 69 at 440 Hz; one octave every 19 keys.
  const std::pair<int, double> expected[] = {{69, 0.0}, {70, 1.0 / 19.0}, {88, 1.0}, {50, -1.0}, {0, -69.0 / 19.0}};
  for (const auto& [note, octaves] : expected) EXPECT_NEAR(nineteen.pitches[note], octaves, 1e-12) << note;
}

TEST(Scale, JustIntonationFromRatioLines)
{
  // The word after 3/2 must be ignored. The last tone, 2/1, is the interval at which the scale
  // repeats.
  const char* const text = "Ptolemy's intense diatonic\n7\n9/8\n5/4\n4/3\n3/2 fifth\n5/3\n15/8\n2/1\n";
  bl::Scale scale;
  ASSERT_TRUE(scale.loadScaleFromString(text, ""));
  EXPECT_EQ(scale.name, "");
  EXPECT_EQ(scale.description, "Ptolemy's intense diatonic");
  // Degree 0 on note 69; note 68 is the 15/8 of the octave below.
  const std::pair<int, double> ratios[] = {{69, 1.0}, {70, 9.0 / 8.0}, {71, 5.0 / 4.0},   {73, 3.0 / 2.0},
                                           {76, 2.0}, {83, 4.0},       {68, 15.0 / 16.0}, {62, 0.5}};
  // Seven notes make an octave: note 83 is 14 above 69, two octaves, ratio 4, and log2 turns that
  // into a pitch of 2.
  for (const auto& [note, ratio] : ratios) EXPECT_NEAR(scale.pitches[note], std::log2(ratio), 1e-12) << note;
}

TEST(Scale, KeyboardMapWithUnmappedKeys)
{
  bl::Scale scale;
  ASSERT_TRUE(scale.loadScaleFromString(equalScale(7, "7-equal.scl"), kWhiteKeyMap));
  // Key 69 carries degree 5 at 440 Hz; key 60 carries degree 0, 5/7 octave lower.
  EXPECT_NEAR(scale.pitches[69], 0.0, 1e-12);
  EXPECT_NEAR(scale.pitches[60], -5.0 / 7.0, 1e-12);
  // Key 72 begins the next round of the map at degree 7, two degrees above the reference: (7 - 5)
  // / 7.
  EXPECT_NEAR(scale.pitches[72], 2.0 / 7.0, 1e-12);
  // The "x" keys are unmapped, their pitches halfway between their neighbours.
  for (int key : {61, 63, 66, 68, 70, 73})
  {
    EXPECT_FALSE(scale.mapped[key]) << key;
    EXPECT_NEAR(scale.pitches[key], 0.5 * (scale.pitches[key - 1] + scale.pitches[key + 1]), 1e-12) << key;
  }
  for (int key : {60, 62, 64, 65, 67, 69, 71, 72}) EXPECT_TRUE(scale.mapped[key]) << key;
  // The map ends at key 127; past it keys are unmapped but still rise.
  EXPECT_TRUE(scale.mapped[127]);
  EXPECT_FALSE(scale.mapped[128]);
  EXPECT_GT(scale.pitches[200], scale.pitches[127]);
  // Unmapped keys count too: none may be left without a usable pitch.
  for (double p : scale.pitches) ASSERT_TRUE(std::isfinite(p));
}

TEST(Scale, MalformedTextFallsBackToTheDefault)
{
  const std::string twelve = equalScale(12, "12-equal.scl");
  // The map fields after the size: first, last, middle and reference key, frequency, octave
  // degree. Each case puts its own size in front, and size 0 needs no entries, which leaves the
  // reference key as the only fault in the last two cases.
  const std::string header = "0\n127\n60\n69\n440.0\n12\n";
  struct Case
  {
    const char* what;
    std::string scale;
    std::string map;
  };
  const Case cases[] = {
      {"empty scale text", "", ""},
      {"count not a whole number", "bad count\n12.5\n100.0\n", ""},
      {"fewer tones than the count", "short\n12\n100.0\n200.0\n1200.0\n", ""},
      {"ratio at zero", "zero\n2\n0/1\n2/1\n", ""},
      {"ratio below zero", "negative\n2\n-3/2\n2/1\n", ""},
      {"map with too few entries", twelve, "12\n" + header + "0\n1\n2\n"},
      {"map with too many entries", twelve, "2\n" + header + "0\n1\n2\n"},
      {"reference key unmapped", twelve, "12\n" + header + "0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n10\n11\n"},
      {"reference key out of range", twelve, "0\n0\n127\n60\n128000\n440.0\n12\n"},
      {"reference key outside the mapped range", twelve, "0\n0\n60\n60\n69\n440.0\n12\n"},
  };
  for (const Case& c : cases)
  {
    // Names the case in failures reported from inside expectDefault as well.
    SCOPED_TRACE(c.what);
    bl::Scale scale;
    // A good load first, so that the fallback is seen to replace it.
    ASSERT_TRUE(scale.loadScaleFromString(equalScale(19, "19-equal.scl"), ""));
    EXPECT_FALSE(scale.loadScaleFromString(c.scale, c.map));
    expectDefault(scale);
  }
}
