/*
 * Fills the 256-note table by formula or from Scala text through the Tunings library, whose
 * pitches count octaves from note 0 and are shifted here to count from 440 Hz. Parse errors arrive
 * as exceptions and end in the default table.
 */
#include "BLDSPScale.h"

#include <exception>
#include <utility>

#include "Tunings.h"

namespace bl
{
namespace
{
// log2(440 / the standard frequency of note 0) = 69 / 12.
constexpr double kA440InOctavesAboveNote0 = 5.75;
}  // namespace

void Scale::setDefault()
{
  name = "12-equal";
  description = "The chromatic equal-tempered scale.";
  for (int i = 0; i < kNotes; ++i)
  {
    // Note 81 gives (81 - 69) / 12 = 1, one octave above 440 Hz.
    pitches[i] = (i - 69) / 12.0;
    mapped[i] = true;
  }
}

bool Scale::loadScaleFromString(const std::string& scaleText, const std::string& keyboardMapText) noexcept
{
  try
  {
    const Tunings::Scale scale = Tunings::parseSCLData(scaleText);
    const Tunings::KeyboardMapping mapping = keyboardMapText.empty() ? Tunings::startScaleOnAndTuneNoteTo(69, 69, 440.0)
                                                                     : Tunings::parseKBMData(keyboardMapText);
    const Tunings::Tuning tuning(scale, mapping, false);
    const Tunings::Tuning interpolated = tuning.withSkippedNotesInterpolated();

    Scale loaded;
    loaded.name = scale.name;
    loaded.description = scale.description;
    for (int i = 0; i < kNotes; ++i)
    {
      loaded.pitches[i] = interpolated.logScaledFrequencyForMidiNote(i) - kA440InOctavesAboveNote0;
      // Asked of the tuning before interpolation, where a key the map skips has a negative
      // position.
      loaded.mapped[i] = tuning.scalePositionForMidiNote(i) >= 0;
    }
    *this = std::move(loaded);
    return true;
  }
  catch (const std::exception&)
  {
    setDefault();
    return false;
  }
}
}  // namespace bl
