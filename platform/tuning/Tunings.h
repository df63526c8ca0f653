#pragma once

// Scala scale (".scl") and keyboard-mapping (".kbm") text, and the tuning of
// note numbers 0-255 that a scale under a mapping gives.
//
// Malformed text raises TuningError. What counts as malformed:
// - scale: no count line; a count that is not a whole number from 1 up; fewer
//   tone lines than the count; a tone that is neither cents (a number with a
//   ".") nor a ratio ("a/b" or a whole number "a"); a ratio at or below zero,
//   or with a zero denominator; a cents value that is not finite.
// - keyboard map: fewer than the seven header lines; a header value that is
//   not a whole number (the frequency: not a positive finite number); map size
//   or octave degree below zero; first, last, middle or reference key outside
//   0-255, or a first key above the last; a number of mapping entries other
//   than the map size; an entry that is neither "x" nor a whole number >= 0.
// - tuning: the reference key unmapped (unless allowed), or any pitch, before
//   or after interpolation, more than 1000 octaves from note 0's frequency.
//
// Plain values; nothing here is shared between threads.

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tunings
{
// The standard frequency of note 0 in Hz: 440 * 2^(-69/12).
inline constexpr double kMidi0Frequency = 8.1757989156437073336;

inline constexpr int kNoteCount = 256;

class TuningError : public std::runtime_error
{
 public:
  using std::runtime_error::runtime_error;
};

struct Tone
{
  enum class Type
  {
    cents,
    ratio
  };
  Type type{Type::cents};
  double cents{0.0};  // the tone above the scale's 1/1, for both types
  double ratioNumerator{1.0};
  double ratioDenominator{1.0};
  std::string text;  // the value as written, without its label
};

struct Scale
{
  // Scala text carries no name; by convention its first comment line is the
  // file name ("! 19-equal.scl"). That name without its extension, else empty.
  std::string name;
  std::string description;
  // The tones above the implied 1/1; the last one is the period.
  std::vector<Tone> tones;

  int count() const { return static_cast<int>(tones.size()); }
};

struct KeyboardMapping
{
  static constexpr int kUnmapped = -1;

  int count{0};  // 0: every key is the next scale degree
  int firstMidi{0};
  int lastMidi{kNoteCount - 1};
  int middleNote{69};  // the key on which mapping entry 0 (or degree 0) sits
  int tuningConstantNote{69};
  double tuningFrequency{440.0};
  int octaveDegrees{0};   // the degree one repetition of the map moves by; 0: the scale's period
  std::vector<int> keys;  // count entries: a scale degree, or kUnmapped
};

Scale parseSCLData(const std::string& text);
KeyboardMapping parseKBMData(const std::string& text);

// Twelve-tone equal temperament: 100, 200, ... 1200 cents.
Scale evenTemperament12NoteScale();

// A linear mapping over every key, with scale degree 0 on scaleStart and
// midiNote sounding at frequency Hz.
KeyboardMapping startScaleOnAndTuneNoteTo(int scaleStart, int midiNote, double frequency);

class Tuning
{
 public:
  // Twelve-tone equal temperament with note 69 at 440 Hz.
  Tuning();
  // allowTuningCenterOnUnmapped: when the reference key is unmapped, take its
  // interpolated pitch as the reference instead of raising TuningError.
  Tuning(const Scale& scale, const KeyboardMapping& mapping, bool allowTuningCenterOnUnmapped = false);

  // A copy in which every unmapped key lies on a straight line (in octaves)
  // between its mapped neighbours, or, beyond the first or last mapped key,
  // continues at the mean step of the mapped keys. Scale positions are kept.
  Tuning withSkippedNotesInterpolated() const;

  // Notes outside 0-255 are clamped to that range.
  double frequencyForMidiNote(int note) const;
  // log2(frequency / kMidi0Frequency): octaves above the standard note 0.
  double logScaledFrequencyForMidiNote(int note) const;
  // The scale degree of the note within one period (0 is the 1/1), or -1 when
  // the keyboard map leaves the key out.
  int scalePositionForMidiNote(int note) const;
  bool isMidiNoteMapped(int note) const { return scalePositionForMidiNote(note) >= 0; }

  const Scale& scale() const { return scale_; }
  const KeyboardMapping& keyboardMapping() const { return mapping_; }

 private:
  Scale scale_;
  KeyboardMapping mapping_;
  // An unmapped key holds the pitch of the nearest mapped key below it (above
  // it below the first mapped key) until interpolated.
  std::array<double, kNoteCount> logPitch_{};
  std::array<int, kNoteCount> scalePosition_{};
};
}  // namespace Tunings
