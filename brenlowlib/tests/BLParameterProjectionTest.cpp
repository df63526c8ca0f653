/*
 * Turns property-tree descriptions into projections with bl::createParameterProjection and
 * compares both directions, normalizedToReal and realToNormalized, with numbers worked out by
 * hand. A table pairs each description with inputs and expected outputs, and one loop builds the
 * projection and runs both lists against it. A second test covers the default-constructed pair and
 * checks that building twice from one description gives equal results.
 */
#include "BLParameterProjection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using bl::ParameterProjection;
using bl::PropertyTree;
using bl::Value;

namespace
{
// The units depend on the list that holds the pair: in toReal, in is normalized and out is real;
// in toNormalized it is the other way round.
struct Mapping
{
  float in;
  float out;
};

struct ProjectionCase
{
  std::string name;
  PropertyTree description;
  std::vector<Mapping> toReal;
  // An empty list skips this direction, as the case with both bisquare and log does.
  std::vector<Mapping> toNormalized;
};

std::vector<ProjectionCase> projectionCases()
{
  const Value logRange{20.0f, 20000.0f};
  // Lists project through the item index: four items make three steps, so index 2 normalizes to 2
  // / 3 = 0.6666667, and "a//b/" counts as two items, so 1.0 gives index 1. With the range (0, 2)
  // and bisquare, 1.0 first becomes 2 and then 2 * 2 = 4. A log flag of 0.5 leaves the range
  // linear: 20 + 0.5 * 19980 = 10010.
  return {
      {"empty description is the identity", {}, {{0.3f, 0.3f}, {-2.0f, -2.0f}}, {{0.3f, 0.3f}, {7.0f, 7.0f}}},
      // 20 * (20000 / 20)^0.5 = 20 * sqrt(1000) = 632.4555
      {"log",
       {{"range", logRange}, {"log", 1}},
       {{0.5f, 632.4555f}, {0.0f, 20.0f}, {1.0f, 20000.0f}},
       {{632.4555f, 0.5f}, {20.0f, 0.0f}, {20000.0f, 1.0f}}},
      {"log with offset",
       {{"range", logRange}, {"log", 1}, {"offset", 10.0f}},
       {{0.5f, 642.4555f}},
       {{642.4555f, 0.5f}}},
      // 0.001 * 10000^0.5 = 0.1; both reals are below 1.001 * 0.001.
      {"log with zero threshold",
       {{"range", {0.001f, 10.0f}}, {"log", 1}, {"zero_thresh", 1}},
       {{0.0f, 0.0f}, {0.5f, 0.1f}, {1.0f, 10.0f}},
       {{0.0005f, 0.0f}, {0.001f, 0.0f}, {0.1f, 0.5f}}},
      // u = -1 + 0.75 * 2 = 0.5, u|u| = 0.25; sqrt(0.25) = 0.5 -> (0.5 + 1) / 2 = 0.75
      {"bisquare",
       {{"range", {-1.0f, 1.0f}}, {"bisquare", 1}},
       {{0.75f, 0.25f}, {0.25f, -0.25f}},
       {{0.25f, 0.75f}, {-0.25f, 0.25f}}},
      {"bisquare squares after the range", {{"range", {0.0f, 2.0f}}, {"bisquare", 1}}, {{1.0f, 4.0f}}, {{4.0f, 1.0f}}},
      {"list", {{"units", "list"}, {"listitems", "off/LFOs/signals/all"}}, {{1.0f, 3.0f}}, {{2.0f, 0.6666667f}}},
      {"list ignores range and log",
       {{"units", "list"}, {"listitems", "a/b/c"}, {"range", {0.0f, 10.0f}}, {"log", 1}, {"offset", 5.0f}},
       {{0.5f, 1.0f}},
       {{2.0f, 1.0f}}},
      {"list with one item", {{"units", "list"}, {"listitems", "only"}}, {{0.7f, 0.0f}}, {{3.0f, 0.0f}}},
      {"list without items", {{"units", "list"}}, {{0.7f, 0.0f}}, {{3.0f, 0.0f}}},
      {"list skips empty items", {{"units", "list"}, {"listitems", "a//b/"}}, {{1.0f, 1.0f}}, {{1.0f, 1.0f}}},
      {"zero threshold without log is linear",
       {{"range", {0.0f, 10.0f}}, {"zero_thresh", 1}},
       {{0.5f, 5.0f}, {0.0f, 0.0f}},
       {{0.001f, 0.0001f}}},
      {"offset without log is ignored", {{"range", {0.0f, 10.0f}}, {"offset", 3.0f}}, {{0.5f, 5.0f}}, {{5.0f, 0.5f}}},
      {"bisquare is ignored with log", {{"range", logRange}, {"log", 1}, {"bisquare", 1}}, {{0.5f, 632.4555f}}, {}},
      {"a flag of float 0.5 reads false", {{"range", logRange}, {"log", 0.5f}}, {{0.5f, 10010.0f}}, {}},
      {"a flag of int 2 reads true", {{"range", logRange}, {"log", 2}}, {{0.5f, 632.4555f}}, {}},
      {"no projection clamps", {{"range", {0.0f, 10.0f}}}, {{1.5f, 15.0f}, {-0.5f, -5.0f}}, {{20.0f, 2.0f}}},
      {"equal ends are degenerate",
       {{"range", {3.0f, 3.0f}}},
       {{0.2f, 3.0f}, {0.9f, 3.0f}},
       {{3.0f, 0.0f}, {8.0f, 0.0f}}},
      {"a range that is not a float array reads (0, 0)", {{"range", "wide"}}, {{0.7f, 0.0f}}, {{0.7f, 0.0f}}},
      {"log from 0 gives the offset",
       {{"range", {0.0f, 10.0f}}, {"log", 1}, {"offset", 2.0f}},
       {{0.5f, 2.0f}},
       {{5.0f, 0.0f}}},
      {"zero threshold from 0 gives low end plus offset",
       {{"range", {0.0f, 10.0f}}, {"log", 1}, {"zero_thresh", 1}, {"offset", 2.0f}},
       {{0.5f, 2.0f}},
       {{5.0f, 0.0f}}},
  };
}
}  // namespace

TEST(ParameterProjection, DescriptionKeysChooseTheFunctions)
{
  for (const ProjectionCase& c : projectionCases())
  {
    // The cases share the same assertion lines, so the name in the trace is what tells a failing
    // case apart.
    SCOPED_TRACE(c.name);
    const ParameterProjection p = bl::createParameterProjection(c.description);
    // The tolerance grows with the expected value: 2e-6 near zero, about 0.04 at 20000, where
    // float rounding is much coarser.
    for (const Mapping& m : c.toReal)
      EXPECT_NEAR(p.normalizedToReal(m.in), m.out, 2e-6f * (1.0f + std::abs(m.out))) << m.in;
    for (const Mapping& m : c.toNormalized)
      EXPECT_NEAR(p.realToNormalized(m.in), m.out, 2e-6f * (1.0f + std::abs(m.out))) << m.in;
  }
}

TEST(ParameterProjection, DefaultPairIsTheIdentityAndRebuildingGivesTheSameResults)
{
  const ParameterProjection identity;
  // Compared exactly, and with -3 outside 0 to 1, so the default pair may neither round nor clamp.
  EXPECT_EQ(identity.normalizedToReal(0.42f), 0.42f);
  EXPECT_EQ(identity.realToNormalized(-3.0f), -3.0f);

  const PropertyTree d{{"range", {20.0f, 20000.0f}}, {"log", 1}};
  const ParameterProjection a = bl::createParameterProjection(d);
  const ParameterProjection b = bl::createParameterProjection(d);
  for (float x : {0.0f, 0.1f, 0.37f, 0.9f, 1.0f})
  {
    // Exact equality holds because both projections do the same arithmetic on the same
    // description. The line below compares the two round trips with each other, not with x, so
    // rounding in the log does not matter.
    EXPECT_EQ(a.normalizedToReal(x), b.normalizedToReal(x));
    EXPECT_EQ(a.realToNormalized(a.normalizedToReal(x)), b.realToNormalized(b.normalizedToReal(x)));
  }
}
