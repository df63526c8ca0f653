#pragma once

#include <array>
#include <string>

namespace bl
{
// A tuning table for note numbers 0-255, loaded from the text of a Scala scale
// (".scl") and, optionally, keyboard map (".kbm"). An ordinary value: loaded
// on the main thread, its tables copied to the audio thread by the owner.
class Scale
{
 public:
  static constexpr int kNotes = 256;

  Scale() { setDefault(); }

  // Twelve-tone equal temperament, note 69 at 440 Hz, every note mapped.
  void setDefault();

  // Parses both texts in full. An empty keyboard map puts degree 0 on note 69
  // and tunes note 69 to 440 Hz. True when loaded; on any error the scale is
  // the default (not the previous scale) and the result is false. Never throws.
  bool loadScaleFromString(const std::string& scaleText, const std::string& keyboardMapText) noexcept;

  std::string name;
  std::string description;
  // Octaves relative to 440 Hz: log2(frequency / 440).
  std::array<double, kNotes> pitches{};
  // False for the keys the keyboard map leaves out; their pitches are
  // interpolated between their mapped neighbours.
  std::array<bool, kNotes> mapped{};
};
}  // namespace bl
