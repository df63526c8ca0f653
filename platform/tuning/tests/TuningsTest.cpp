#include "Tunings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
// A 7-tone just major scale with a label, a bare whole number and Windows
// line ends.
const char* const kJustMajor =
    "! just-major.scl\r\n"
    "!\r\n"
    "  Just major scale  \r\n"
    " 7\r\n"
    "!\r\n"
    " 9/8   major whole tone\r\n"
    " 5/4\r\n"
    " 4/3\r\n"
    " 3/2\r\n"
    " 5/3\r\n"
    " 15/8\r\n"
    " 2\r\n";

// Twelve keys per repetition carrying the seven degrees on the white keys,
// scale start on 60, key 69 (degree 5) at 440 Hz.
const char* const kWhiteKeys =
    "! white keys\n"
    "12\n0\n127\n60\n69\n440.0\n7\n"
    "! mapping\n"
    "0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

std::string sevenEqual()
{
  std::string text = "7 equal\n7\n";
  for (int i = 1; i <= 7; ++i)
  {
    char line[40];
    std::snprintf(line, sizeof line, "%.15f\n", 1200.0 * i / 7.0);
    text += line;
  }
  return text;
}
}  // namespace

TEST(TuningsScale, ReadsCommentsDescriptionRatiosAndCents)
{
  const Tunings::Scale scale = Tunings::parseSCLData(kJustMajor);
  EXPECT_EQ(scale.name, "just-major");
  EXPECT_EQ(scale.description, "Just major scale");
  ASSERT_EQ(scale.count(), 7);
  EXPECT_EQ(scale.tones[0].type, Tunings::Tone::Type::ratio);
  EXPECT_EQ(scale.tones[0].text, "9/8");
  // 1200 * log2(9/8) = 203.910 cents.
  EXPECT_NEAR(scale.tones[0].cents, 203.91000173, 1e-6);
  EXPECT_EQ(scale.tones[6].ratioNumerator, 2.0);
  EXPECT_EQ(scale.tones[6].ratioDenominator, 1.0);
  EXPECT_DOUBLE_EQ(scale.tones[6].cents, 1200.0);

  const Tunings::Scale cents = Tunings::parseSCLData("no name\n\n2\n-50.0 a negative step\n+1200. octave\n");
  EXPECT_EQ(cents.name, "");
  ASSERT_EQ(cents.count(), 2);
  EXPECT_EQ(cents.tones[0].type, Tunings::Tone::Type::cents);
  EXPECT_DOUBLE_EQ(cents.tones[0].cents, -50.0);
  EXPECT_DOUBLE_EQ(cents.tones[1].cents, 1200.0);
}

TEST(TuningsScale, MalformedTextRaises)
{
  const std::string cases[] = {
      "",
      "! only comments\n",
      "description only\n",
      "count not whole\n12.5\n",
      "count is a word\ntwelve\n",
      "count is zero\n0\n",
      "count is negative\n-3\n1200.0\n",
      "fewer tones than the count\n3\n100.0\n200.0\n",
      "count far beyond the lines\n99999999999\n100.0\n",
      "zero ratio\n1\n0/1\n",
      "negative ratio\n1\n-3/2\n",
      "zero denominator\n1\n3/0\n",
      "neither cents nor ratio\n1\nabc\n",
      "broken ratio\n1\n3/\n",
      "cents out of range\n1\n" + std::string(400, '9') + ".0\n",
  };
  for (const std::string& text : cases)
  {
    EXPECT_THROW(Tunings::parseSCLData(text), Tunings::TuningError) << text;
  }
}

TEST(TuningsKeyboardMapping, ReadsHeaderAndEntries)
{
  const Tunings::KeyboardMapping mapping = Tunings::parseKBMData(kWhiteKeys);
  EXPECT_EQ(mapping.count, 12);
  EXPECT_EQ(mapping.firstMidi, 0);
  EXPECT_EQ(mapping.lastMidi, 127);
  EXPECT_EQ(mapping.middleNote, 60);
  EXPECT_EQ(mapping.tuningConstantNote, 69);
  EXPECT_DOUBLE_EQ(mapping.tuningFrequency, 440.0);
  EXPECT_EQ(mapping.octaveDegrees, 7);
  const std::vector<int> expected = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
  EXPECT_EQ(mapping.keys, expected);
}

TEST(TuningsKeyboardMapping, MalformedTextRaises)
{
  const std::string header = "0\n127\n60\n69\n440.0\n12\n";
  const std::string cases[] = {
      "",
      "0\n0\n127\n60\n69\n440.0\n",       // six header lines
      "12.5\n" + header,                  // map size not whole
      "-1\n" + header,                    // negative map size
      "3\n" + header + "0\n1\n",          // fewer entries than the size
      "2\n" + header + "0\n1\n2\n",       // more entries than the size
      "1\n" + header + "y\n",             // entry neither x nor a degree
      "1\n" + header + "-2\n",            // negative degree
      "0\n0\n127\n60\n300\n440.0\n12\n",  // reference key out of range
      "0\n0\n127\n60\n69\n0.0\n12\n",     // zero frequency
      "0\n0\n127\n60\n69\n-440\n12\n",    // negative frequency
      "0\n0\n127\n60\n69\nfast\n12\n",    // frequency not a number
      "0\n100\n20\n60\n69\n440.0\n12\n",  // first key above the last
      "0\n0\n256\n60\n69\n440.0\n12\n",   // last key out of range
  };
  for (const std::string& text : cases)
  {
    EXPECT_THROW(Tunings::parseKBMData(text), Tunings::TuningError) << text;
  }
}

TEST(TuningsTuning, DefaultIsTwelveEqualAtA440)
{
  const Tunings::Tuning tuning;
  EXPECT_DOUBLE_EQ(tuning.frequencyForMidiNote(69), 440.0);
  // 440 * 2^(-9/12) = 261.6256 Hz.
  EXPECT_NEAR(tuning.frequencyForMidiNote(60), 261.6255653, 1e-6);
  EXPECT_NEAR(tuning.logScaledFrequencyForMidiNote(0), 0.0, 1e-12);
  EXPECT_NEAR(tuning.logScaledFrequencyForMidiNote(255), 255.0 / 12.0, 1e-12);
  EXPECT_EQ(tuning.scalePositionForMidiNote(69), 0);
  EXPECT_EQ(tuning.scalePositionForMidiNote(68), 11);
  // Out-of-range notes read the nearest end instead of past the table.
  EXPECT_EQ(tuning.logScaledFrequencyForMidiNote(-40), tuning.logScaledFrequencyForMidiNote(0));
  EXPECT_EQ(tuning.logScaledFrequencyForMidiNote(1000), tuning.logScaledFrequencyForMidiNote(255));
}

TEST(TuningsTuning, RatiosGiveJustFrequenciesAroundTheReference)
{
  const Tunings::Tuning tuning(Tunings::parseSCLData(kJustMajor), Tunings::startScaleOnAndTuneNoteTo(60, 60, 264.0));
  // 264 Hz times 9/8, 5/4, 4/3, 3/2, 5/3, 15/8, 2; below the start 15/8 / 2.
  const std::pair<int, double> expected[] = {{60, 264.0}, {61, 297.0}, {62, 330.0}, {63, 352.0}, {64, 396.0},
                                             {65, 440.0}, {66, 495.0}, {67, 528.0}, {59, 247.5}, {53, 132.0}};
  for (const auto& [note, hz] : expected)
  {
    EXPECT_NEAR(tuning.frequencyForMidiNote(note), hz, 1e-9) << note;
  }
}

TEST(TuningsTuning, UnmappedKeysHoldUntilInterpolated)
{
  const Tunings::Tuning plain(Tunings::parseSCLData(sevenEqual()), Tunings::parseKBMData(kWhiteKeys));
  const Tunings::Tuning filled = plain.withSkippedNotesInterpolated();
  // Key 69 carries degree 5 at 440 Hz, so key 60 (degree 0) is 5/7 octave lower.
  EXPECT_NEAR(filled.frequencyForMidiNote(69), 440.0, 1e-9);
  EXPECT_NEAR(filled.logScaledFrequencyForMidiNote(60), 5.75 - 5.0 / 7.0, 1e-12);
  EXPECT_NEAR(filled.logScaledFrequencyForMidiNote(72), 6.75 - 5.0 / 7.0, 1e-12);
  // Key 61 lies halfway between degrees 0 and 1: 1/14 octave above key 60.
  EXPECT_NEAR(filled.logScaledFrequencyForMidiNote(61), filled.logScaledFrequencyForMidiNote(60) + 1.0 / 14.0, 1e-12);
  EXPECT_EQ(plain.logScaledFrequencyForMidiNote(61), plain.logScaledFrequencyForMidiNote(60));
  for (const Tunings::Tuning* t : {&plain, &filled})
  {
    EXPECT_EQ(t->scalePositionForMidiNote(61), -1);
    EXPECT_EQ(t->scalePositionForMidiNote(62), 1);
    EXPECT_EQ(t->scalePositionForMidiNote(71), 6);
    EXPECT_EQ(t->scalePositionForMidiNote(72), 0);
    // Keys past the map's last key are unmapped.
    EXPECT_EQ(t->scalePositionForMidiNote(128), -1);
  }
}

TEST(TuningsTuning, KeysOutsideTheRangeContinueAtTheMeanStep)
{
  // Twelve-tone equal temperament retuned only on keys 12 to 100: the keys
  // outside are unmapped, and extending at the mean step gives back the
  // equal-tempered pitches there.
  const Tunings::KeyboardMapping mapping = Tunings::parseKBMData("0\n12\n100\n60\n69\n440\n0\n");
  const Tunings::Tuning tuning =
      Tunings::Tuning(Tunings::evenTemperament12NoteScale(), mapping).withSkippedNotesInterpolated();
  for (int note : {0, 5, 11, 12, 100, 101, 255})
  {
    EXPECT_NEAR(tuning.logScaledFrequencyForMidiNote(note), note / 12.0, 1e-12) << note;
  }
  EXPECT_FALSE(tuning.isMidiNoteMapped(11));
  EXPECT_TRUE(tuning.isMidiNoteMapped(12));
  EXPECT_FALSE(tuning.isMidiNoteMapped(101));
}

TEST(TuningsTuning, ReferenceOnAnUnmappedKey)
{
  // Key 70 falls on an "x" entry of the white-key map.
  Tunings::KeyboardMapping mapping = Tunings::parseKBMData(kWhiteKeys);
  mapping.tuningConstantNote = 70;
  const Tunings::Scale scale = Tunings::parseSCLData(sevenEqual());
  EXPECT_THROW(Tunings::Tuning(scale, mapping, false), Tunings::TuningError);

  // Allowed, the key's interpolated pitch (halfway between degrees 5 and 6)
  // is the one tuned to 440 Hz.
  const Tunings::Tuning allowed = Tunings::Tuning(scale, mapping, true).withSkippedNotesInterpolated();
  EXPECT_NEAR(allowed.frequencyForMidiNote(70), 440.0, 1e-9);
  EXPECT_NEAR(allowed.logScaledFrequencyForMidiNote(71) - allowed.logScaledFrequencyForMidiNote(69), 1.0 / 7.0, 1e-12);

  // A reference outside the retuned range is unmapped too.
  Tunings::KeyboardMapping outside = Tunings::parseKBMData("0\n0\n60\n60\n69\n440\n0\n");
  EXPECT_THROW(Tunings::Tuning(Tunings::evenTemperament12NoteScale(), outside), Tunings::TuningError);
}

TEST(TuningsTuning, PitchesThatOverflowRaise)
{
  // One tone of 10^6 cents per key: about 833 octaves per key.
  const Tunings::Scale huge = Tunings::parseSCLData("huge\n1\n1000000.0\n");
  EXPECT_THROW(Tunings::Tuning(huge, Tunings::startScaleOnAndTuneNoteTo(69, 69, 440.0)), Tunings::TuningError);
}
