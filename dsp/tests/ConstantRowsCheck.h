#pragma once

// A module that works out once what a constant row gives against the same
// module told that no row is constant, which works every sample out: the
// same bits, block after block.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "BLDSPDenormals.h"
#include "BLDSPRowFacts.h"
#include "OrvatModuleBits.h"
#include "RandomRows.h"

namespace testsupport
{
// Rows of a block that are mostly constant, as a voice's rows are while
// nothing moves: each row keeps its last block's bits for a while (so that
// smoothers and vactrols settle on it) and then takes new rows, constant or
// not.
template <std::size_t kRows>
class MostlyConstantRows
{
 public:
  // range(r) gives row r's lower and upper end.
  template <typename Inputs, typename Range>
  void fill(Inputs& in, RandomRows& rows, bool extreme, Range&& range)
  {
    for (std::size_t r = 0; r < kRows; ++r)
    {
      if (kept_[r] && rows.next() % 8 != 0) continue;
      const auto [lo, hi] = range(r);
      rows.fill(in.row(r), lo, hi, extreme);
      kept_[r] = true;
    }
  }

 private:
  std::array<bool, kRows> kept_{};
};

// Runs blocks through two modules set up alike: found finds the constant
// rows (its call operator), none is told that none are. fill(in, rows,
// extreme) forms the inputs; set(module, draw) sets a module before each
// block from a random draw, the same for both.
template <typename Module, typename Fill, typename Set>
::testing::AssertionResult constantRowsGiveEverySamplesBits(Module& found, Module& none, std::size_t blocks,
                                                            std::uint32_t seed, Fill&& fill, Set&& set)
{
  bl::DenormalGuard guard;
  RandomRows rows(seed);
  typename Module::Inputs in;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    const bool extreme = rows.next() % 8 == 0;
    fill(in, rows, extreme);
    const std::uint32_t draw = rows.next();
    set(found, draw);
    set(none, draw);
    const auto expected = none(in, bl::ConstantRows());
    const auto actual = found(in);
    if (std::memcmp(expected.data(), actual.data(), sizeof expected) != 0)
      return ::testing::AssertionFailure() << "output, block " << b;
    if (!orvat::sameModuleBits(found, none)) return ::testing::AssertionFailure() << "state, block " << b;
  }
  return ::testing::AssertionSuccess();
}
}  // namespace testsupport
