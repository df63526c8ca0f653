#include "BLKeptPath.h"

#include <gtest/gtest.h>

namespace
{
// The path follows every change of the value, and only texts make one.
TEST(KeptPath, FollowsEveryChangeOfTheValue)
{
  struct Step
  {
    bl::Value value;
    const char* path;
  };
  const Step steps[] = {
      {bl::Value("osc/voices"), "osc/voices"},
      {bl::Value("osc/voices"), "osc/voices"},
      {bl::Value("lfo/voices"), "lfo/voices"},
      {bl::Value(3), ""},
      {bl::Value(), ""},
      {bl::Value("lfo/voices"), "lfo/voices"},
      {bl::Value(""), ""},
  };
  bl::KeptPath kept;
  for (const Step& step : steps) EXPECT_EQ(kept.from(step.value), bl::Path(step.path)) << step.path;
}
}  // namespace
