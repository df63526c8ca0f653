/*
 * Reads Scala scale and keyboard-map text into plain structs and combines a scale with a mapping
 * into a table of 256 pitches, kept in octaves above the standard note 0. The parsers work on
 * views into the caller's text and copy out what they keep. The Tuning constructor first places
 * the mapped keys relative to scale degree 0, then shifts the table by one anchor so that the
 * reference key meets its frequency. The table of scale positions, with -1 for an unmapped key,
 * tells the fill steps which pitches they may read and which they must write. After that, lookups
 * are clamped table reads.
 */
#include "Tunings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace Tunings
{
namespace
{
// Independent of the locale, and well defined for the negative char values that UTF-8 bytes can
// have, unlike std::isspace. Line ends are not listed because splitLines has already taken them
// out.
bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s)
{
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Text after the first blank counts as a label, so " 9/8   major whole tone" gives "9/8". A blank
// line gives an empty view, which the number parsers refuse.
std::string_view firstWord(std::string_view line)
{
  line = trim(line);
  std::size_t end = 0;
  while (end < line.size() && !isSpace(line[end])) ++end;
  return line.substr(0, end);
}

// Lines split at "\n", "\r\n" or a lone "\r"; a leading UTF-8 byte order mark
// is dropped.
std::vector<std::string_view> splitLines(const std::string& text)
{
  // The views returned point into text, so the caller's string must outlive them.
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  std::vector<std::string_view> lines;
  // Text that ends with a line end yields no extra empty line, but blank lines inside it are kept:
  // "a\r\n\nb\n" gives "a", "" and "b".
  while (!rest.empty())
  {
    const std::size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos)
    {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, end));
    // Only "\r\n" is one break of two characters. A "\n\r" pair counts as two breaks with an empty
    // line between them.
    const std::size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
    rest.remove_prefix(end + skip);
  }
  return lines;
}

bool isComment(std::string_view line)
{
  line = trim(line);
  return !line.empty() && line.front() == '!';
}

// A whole number written as the entire token, with an optional sign.
bool parseWhole(std::string_view token, long long& out)
{
  // std::from_chars accepts a minus sign but not a plus, so the plus is dropped by hand.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  // The token has to be used up to its end: "12.5" stops at the point and is refused. A number too
  // large for long long fails through ec.
  return ec == std::errc() && end == token.data() + token.size();
}

bool parseReal(std::string_view token, double& out)
{
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  // std::from_chars also reads "inf" and "nan" as valid numbers, hence the test for a finite
  // value.
  return ec == std::errc() && end == token.data() + token.size() && std::isfinite(out);
}

// Keeps signs, points and exponents out of the two halves of a ratio; parseReal alone would take
// "1e3".
bool allDigits(std::string_view s)
{
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A point anywhere in the token decides the type: "100.0" and "1200." are cents, "5/4" and "2" are
// ratios. The cents field is filled for both, so the rest of the code need not look at the type:
// 9/8 gives 1200 * log2(1.125) = 203.91.
Tone parseTone(std::string_view line)
{
  const std::string_view token = firstWord(line);
  Tone tone;
  tone.text = std::string(token);
  if (token.find('.') != std::string_view::npos)
  {
    tone.type = Tone::Type::cents;
    if (!parseReal(token, tone.cents)) throw TuningError("invalid cents value \"" + tone.text + "\"");
    return tone;
  }
  tone.type = Tone::Type::ratio;
  const std::size_t slash = token.find('/');
  // Without a slash, substr runs to the end of the token, so "2" is read as 2/1. With "3/" the
  // denominator is empty and fails the digit test.
  const std::string_view numerator = token.substr(0, slash);
  const std::string_view denominator =
      slash == std::string_view::npos ? std::string_view("1") : token.substr(slash + 1);
  // Comes before the digit test, which would otherwise report "-3/2" as an invalid tone instead of
  // a ratio below zero.
  if (!numerator.empty() && numerator.front() == '-')
    throw TuningError("ratio at or below zero: \"" + tone.text + "\"");
  if (!allDigits(numerator) || !allDigits(denominator)) throw TuningError("invalid tone \"" + tone.text + "\"");
  // Digits alone can still overflow a double, for example a run of 400 nines.
  if (!parseReal(numerator, tone.ratioNumerator) || !parseReal(denominator, tone.ratioDenominator))
  {
    throw TuningError("ratio out of range: \"" + tone.text + "\"");
  }
  if (tone.ratioDenominator == 0.0) throw TuningError("ratio with a zero denominator: \"" + tone.text + "\"");
  if (tone.ratioNumerator == 0.0) throw TuningError("ratio at or below zero: \"" + tone.text + "\"");
  tone.cents = 1200.0 * std::log2(tone.ratioNumerator / tone.ratioDenominator);
  if (!std::isfinite(tone.cents)) throw TuningError("ratio out of range: \"" + tone.text + "\"");
  return tone;
}

// The line must be a comment: the "!" left in front after trimming is what remove_prefix takes
// off. "! just-major.scl" gives "just-major"; a bare ".scl" or another extension gives an empty
// name.
std::string nameFromFirstComment(std::string_view line)
{
  line = trim(line);
  line.remove_prefix(1);
  line = trim(line);
  if (line.size() <= 4) return {};
  std::string extension(line.substr(line.size() - 4));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (extension != ".scl") return {};
  return std::string(line.substr(0, line.size() - 4));
}

// Rounds down where C++ division rounds toward zero: floorDiv(-1, 7) is -1, not 0. For a positive
// b, a - floorDiv(a, b) * b therefore lies in 0 to b - 1, which keys and degrees below the start
// rely on for indexing. b must not be zero.
long long floorDiv(long long a, long long b)
{
  const long long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Fills every unmapped key (position < 0) of pitches from the mapped ones.
void interpolate(std::array<double, kNoteCount>& pitches, const std::array<int, kNoteCount>& positions)
{
  int first = -1;
  int last = -1;
  for (int k = 0; k < kNoteCount; ++k)
  {
    if (positions[k] < 0) continue;
    if (first < 0) first = k;
    last = k;
  }
  if (first < 0) return;
  // The average slope across the mapped span, in octaves per key. A single mapped key has no
  // slope, so an equal-tempered semitone stands in.
  const double meanStep = last > first ? (pitches[last] - pitches[first]) / (last - first) : 1.0 / 12.0;
  for (int k = 0; k < first; ++k) pitches[k] = pitches[first] - (first - k) * meanStep;
  for (int k = last + 1; k < kNoteCount; ++k) pitches[k] = pitches[last] + (k - last) * meanStep;
  int below = first;
  // Goes from one mapped key to the next, with below as the previous one. Mapped pitches are read
  // and not changed, so filling one gap cannot shift another. With keys 60 and 62 mapped, key 61
  // gets f = 1/2, the midpoint.
  for (int k = first + 1; k <= last; ++k)
  {
    if (positions[k] < 0) continue;
    const int gap = k - below;
    for (int j = below + 1; j < k; ++j)
    {
      const double f = static_cast<double>(j - below) / gap;
      pitches[j] = pitches[below] + f * (pitches[k] - pitches[below]);
    }
    below = k;
  }
}

// Unmapped keys hold the pitch of the nearest mapped key below (above, before
// the first mapped key).
void holdNeighbours(std::array<double, kNoteCount>& pitches, const std::array<int, kNoteCount>& positions)
{
  int held = -1;
  for (int k = 0; k < kNoteCount; ++k)
  {
    if (positions[k] >= 0)
    {
      if (held < 0)
      {
        // Keys before the first mapped one can be filled only once that key is found. This happens
        // once, since held is set right after.
        for (int j = 0; j < k; ++j) pitches[j] = pitches[k];
      }
      held = k;
    }
    else if (held >= 0)
    {
      pitches[k] = pitches[held];
    }
  }
}

// Pitches within +-1000 octaves of note 0 keep every frequency a finite double.
void checkRange(const std::array<double, kNoteCount>& pitches)
{
  for (double p : pitches)
  {
    // NaN needs its own test because a comparison with it is false.
    if (!std::isfinite(p) || std::abs(p) > 1000.0) throw TuningError("tuning: a pitch is out of range");
  }
}

// The limits must fit in an int, or the final cast would change the value.
int kbmHeaderValue(std::string_view line, const char* what, long long low, long long high)
{
  long long value = 0;
  if (!parseWhole(firstWord(line), value))
    throw TuningError(std::string("keyboard map: ") + what + " is not a whole number");
  if (value < low || value > high) throw TuningError(std::string("keyboard map: ") + what + " out of range");
  return static_cast<int>(value);
}
}  // namespace

Scale parseSCLData(const std::string& text)
{
  Scale scale;
  const std::vector<std::string_view> lines = splitLines(text);
  std::size_t i = 0;
  bool firstComment = true;
  for (; i < lines.size() && isComment(lines[i]); ++i)
  {
    // Only the first comment line is tried; a later one holding a file name does not set the name.
    if (firstComment) scale.name = nameFromFirstComment(lines[i]);
    firstComment = false;
  }
  if (i == lines.size()) throw TuningError("scale: no description line");
  // Taken before nextValueLine is used, because a blank description is valid and that helper would
  // skip it.
  scale.description = std::string(trim(lines[i++]));

  // Moves the shared index i past comments and blank lines and returns null at the end of the
  // text. The pointers stay valid because lines no longer changes.
  auto nextValueLine = [&]() -> const std::string_view* {
    while (i < lines.size() && (isComment(lines[i]) || trim(lines[i]).empty())) ++i;
    return i < lines.size() ? &lines[i++] : nullptr;
  };

  const std::string_view* countLine = nextValueLine();
  if (!countLine) throw TuningError("scale: no count line");
  long long count = 0;
  if (!parseWhole(firstWord(*countLine), count)) throw TuningError("scale: the count is not a whole number");
  if (count < 1) throw TuningError("scale: the count must be at least 1");

  // The count is trusted only as far as there are lines to back it.
  for (long long n = 0; n < count; ++n)
  {
    const std::string_view* toneLine = nextValueLine();
    if (!toneLine) throw TuningError("scale: fewer tones than the count");
    scale.tones.push_back(parseTone(*toneLine));
  }
  // Lines beyond the counted tones are ignored.
  return scale;
}

KeyboardMapping parseKBMData(const std::string& text)
{
  // Collecting the value lines first lets the header be read by position and the entries be
  // counted before they are parsed.
  std::vector<std::string_view> values;
  for (std::string_view line : splitLines(text))
  {
    if (!isComment(line) && !trim(line).empty()) values.push_back(line);
  }
  if (values.size() < 7) throw TuningError("keyboard map: fewer than seven header lines");

  KeyboardMapping mapping;
  constexpr long long kLastKey = kNoteCount - 1;
  mapping.count = kbmHeaderValue(values[0], "map size", 0, std::numeric_limits<int>::max());
  mapping.firstMidi = kbmHeaderValue(values[1], "first key", 0, kLastKey);
  mapping.lastMidi = kbmHeaderValue(values[2], "last key", 0, kLastKey);
  mapping.middleNote = kbmHeaderValue(values[3], "middle key", 0, kLastKey);
  mapping.tuningConstantNote = kbmHeaderValue(values[4], "reference key", 0, kLastKey);
  if (!parseReal(firstWord(values[5]), mapping.tuningFrequency) || mapping.tuningFrequency <= 0.0)
  {
    throw TuningError("keyboard map: the reference frequency is not a positive number");
  }
  mapping.octaveDegrees = kbmHeaderValue(values[6], "octave degree", 0, std::numeric_limits<int>::max());
  if (mapping.firstMidi > mapping.lastMidi) throw TuningError("keyboard map: first key above the last key");

  // The size test above keeps this subtraction from wrapping. A map size of 0 requires that no
  // entries follow.
  if (values.size() - 7 != static_cast<std::size_t>(mapping.count))
  {
    throw TuningError("keyboard map: " + std::to_string(values.size() - 7) + " entries for a map size of " +
                      std::to_string(mapping.count));
  }
  mapping.keys.reserve(values.size() - 7);
  for (std::size_t k = 7; k < values.size(); ++k)
  {
    const std::string_view entry = firstWord(values[k]);
    if (entry == "x" || entry == "X")
    {
      mapping.keys.push_back(KeyboardMapping::kUnmapped);
      continue;
    }
    long long degree = 0;
    // Negative degrees are refused because -1 would be taken for kUnmapped, and larger ones would
    // not fit the int they are stored in.
    if (!parseWhole(entry, degree) || degree < 0 || degree > std::numeric_limits<int>::max())
    {
      throw TuningError("keyboard map: invalid entry \"" + std::string(entry) + "\"");
    }
    mapping.keys.push_back(static_cast<int>(degree));
  }
  return mapping;
}

Scale evenTemperament12NoteScale()
{
  Scale scale;
  scale.name = "12-equal";
  scale.description = "12 tone equal temperament";
  for (int i = 1; i <= 12; ++i)
  {
    Tone tone;
    tone.type = Tone::Type::cents;
    tone.cents = 100.0 * i;
    // Written with a point, the form that parseTone reads as cents.
    tone.text = std::to_string(100 * i) + ".0";
    scale.tones.push_back(tone);
  }
  return scale;
}

KeyboardMapping startScaleOnAndTuneNoteTo(int scaleStart, int midiNote, double frequency)
{
  if (scaleStart < 0 || scaleStart >= kNoteCount || midiNote < 0 || midiNote >= kNoteCount)
  {
    throw TuningError("mapping: key out of range");
  }
  if (!std::isfinite(frequency) || frequency <= 0.0) throw TuningError("mapping: frequency must be positive");
  // The untouched defaults give a map size of 0 and the range 0-255, which leaves no key unmapped.
  KeyboardMapping mapping;
  mapping.middleNote = scaleStart;
  mapping.tuningConstantNote = midiNote;
  mapping.tuningFrequency = frequency;
  return mapping;
}

Tuning::Tuning() : Tuning(evenTemperament12NoteScale(), startScaleOnAndTuneNoteTo(69, 69, 440.0)) {}

Tuning::Tuning(const Scale& scale, const KeyboardMapping& mapping, bool allowTuningCenterOnUnmapped)
    : scale_(scale), mapping_(mapping)
{
  const long long n = scale.count();
  if (n < 1) throw TuningError("tuning: the scale has no tones");
  // A mapping can be built or edited in code without the parser, and the key lookup below indexes
  // keys by a remainder of count.
  if (mapping.count < 0 || mapping.keys.size() != static_cast<std::size_t>(mapping.count))
  {
    throw TuningError("tuning: the mapping's entries do not match its size");
  }
  const int reference = mapping.tuningConstantNote;
  if (reference < 0 || reference >= kNoteCount) throw TuningError("tuning: reference key out of range");

  const double period = scale.tones.back().cents;
  // Degree 0 is the implied 1/1 and is not stored, so step s reads tones[s - 1]. With seven tones,
  // degree -1 becomes octaves -1 and step 6: one period down, then up by tones[5].
  auto centsOfDegree = [&](long long degree) {
    const long long octaves = floorDiv(degree, n);
    const long long step = degree - octaves * n;
    return static_cast<double>(octaves) * period + (step == 0 ? 0.0 : scale.tones[step - 1].cents);
  };
  const long long octaveDegrees = mapping.octaveDegrees > 0 ? mapping.octaveDegrees : n;

  std::array<double, kNoteCount> relative{};
  for (int key = 0; key < kNoteCount; ++key)
  {
    // Set first, so that both continue statements below leave the key unmapped.
    scalePosition_[key] = KeyboardMapping::kUnmapped;
    if (key < mapping.firstMidi || key > mapping.lastMidi) continue;
    const long long offset = static_cast<long long>(key) - mapping.middleNote;
    long long degree = offset;
    if (mapping.count > 0)
    {
      // With a 12-entry map starting on key 60 and an octave degree of 7, key 59 has offset -1:
      // repeats is -1, the index is 11, and an entry of 6 there gives degree 6 - 7 = -1.
      const long long repeats = floorDiv(offset, mapping.count);
      const int entry = mapping.keys[static_cast<std::size_t>(offset - repeats * mapping.count)];
      if (entry < 0) continue;
      degree = entry + repeats * octaveDegrees;
    }
    relative[key] = centsOfDegree(degree) / 1200.0;
    scalePosition_[key] = static_cast<int>(degree - floorDiv(degree, n) * n);
  }

  double referencePitch = relative[reference];
  if (scalePosition_[reference] < 0)
  {
    const bool anyMapped = std::any_of(scalePosition_.begin(), scalePosition_.end(), [](int p) { return p >= 0; });
    if (!allowTuningCenterOnUnmapped || !anyMapped) throw TuningError("tuning: the reference key is unmapped");
    // Interpolates a copy, as only the reference pitch is wanted. The reference key itself still
    // holds a neighbour's pitch in the finished table and sounds at the tuning frequency only
    // after withSkippedNotesInterpolated.
    std::array<double, kNoteCount> filled = relative;
    interpolate(filled, scalePosition_);
    referencePitch = filled[reference];
  }

  // For 440 Hz the logarithm is 5.75; if the reference key lies 5/7 octave above degree 0, degree
  // 0 lands at 5.75 - 5/7. A frequency at or below zero gives a non-finite anchor, which
  // checkRange refuses.
  const double anchor = std::log2(mapping.tuningFrequency / kMidi0Frequency) - referencePitch;
  for (int key = 0; key < kNoteCount; ++key) logPitch_[key] = relative[key] + anchor;
  holdNeighbours(logPitch_, scalePosition_);
  checkRange(logPitch_);
}

Tuning Tuning::withSkippedNotesInterpolated() const
{
  Tuning result(*this);
  // Reads only mapped keys, so the held pitches are replaced and a repeated call gives the same
  // table.
  interpolate(result.logPitch_, result.scalePosition_);
  // Checked again because extending a steep mean step past the outer mapped keys can leave the
  // range even when the mapped keys are within it.
  checkRange(result.logPitch_);
  return result;
}

double Tuning::frequencyForMidiNote(int note) const
{
  // Undoes the logarithm: 5.75 octaves gives 8.1758 * 2^5.75 = 440 Hz.
  return kMidi0Frequency * std::exp2(logScaledFrequencyForMidiNote(note));
}

double Tuning::logScaledFrequencyForMidiNote(int note) const
{
  return logPitch_[static_cast<std::size_t>(std::clamp(note, 0, kNoteCount - 1))];
}

int Tuning::scalePositionForMidiNote(int note) const
{
  return scalePosition_[static_cast<std::size_t>(std::clamp(note, 0, kNoteCount - 1))];
}
}  // namespace Tunings
