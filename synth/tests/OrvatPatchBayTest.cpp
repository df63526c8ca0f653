#include "OrvatPatchBay.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "BLPatcherMatrix.h"
#include "OrvatSynth.h"
#include "SynthTestRig.h"

namespace
{
using orvat::PatchDestination;
using orvat::PatchDestinationRow;
using testsupport::SynthRig;

struct Meters
{
  std::array<float, orvat::kNumModulatableParams> min, max;

  bool sameAt(const Meters& other, int row) const
  {
    const auto r = static_cast<std::size_t>(row);
    return min[r] == other.min[r] && max[r] == other.max[r];
  }
};

// One voice holding a note of velocity 1 (so the velocity source is 1) for
// 50 ms, long enough for the amounts to ramp in (25 ms), with the editor shown; its meters at the end. With a
// destination, the velocity is its only cord, its amount at the given position of the amount's range (0 to 1).
Meters metersAfterCord(const PatchDestinationRow* cord, float position)
{
  SynthRig rig(48000.0, testsupport::noMTSLibrary(), false);
  rig.synth.viewVisible = true;
  rig.set("input/voices", bl::Value(1));
  bl::PatcherMatrixRows matrix{};
  if (cord)
  {
    bl::setCord(matrix, orvat::kGateSource, cord->destination);
    const bl::Path amount = bl::runtimePath(cord->amountPath);
    rig.synth.setParameter(amount, bl::Value(rig.synth.params.convertNormalizedToRealFloatValue(amount, position)));
  }
  rig.set("patcher_matrix", bl::patcherMatrixValue(matrix));
  // The first block takes the voice count, which lets go of every note.
  rig.render(bl::kFramesPerVector);
  rig.noteOn(60, 1.0f);
  rig.render(rig.seconds(0.05));
  const auto& voice = rig.synth.engine().voices()[0];
  return {voice.meterMin, voice.meterMax};
}
}  // namespace

// Each destination with an amount reaches the input the patch bay says: a
// cord to it moves the meter of the row it modulates, with its amount at a
// quarter or at three quarters of its range (the other may be held at a
// limit).
TEST(OrvatPatchBay, EachCordMovesTheRowItModulates)
{
  const Meters without = metersAfterCord(nullptr, 0.0f);
  for (const PatchDestinationRow& row : orvat::kPatchDestinations)
  {
    if (!row.amountPath) continue;
    const auto moves = [&](float position) { return !metersAfterCord(&row, position).sameAt(without, row.modulates); };
    const auto r = static_cast<std::size_t>(row.modulates);
    EXPECT_TRUE(moves(0.75f) || moves(0.25f)) << row.amountPath << " leaves " << orvat::kModulatableParams[r].path
                                              << " at " << without.min[r] << ".." << without.max[r];
  }
}
