// Both headers are included here so that every layout static_assert is
// compiled even where no other unit uses an extension.
#include "CLAP.h"
#include "CLAPExtensions.h"

#include <gtest/gtest.h>

namespace
{
TEST(CLAPVersion, OnlyReleasedVersionsAreCompatible)
{
  struct Case
  {
    clap_version version;
    bool compatible;
  };
  const Case cases[] = {
      {{0, 0, 0}, false}, {{0, 9, 42}, false}, {{1, 0, 0}, true}, {CLAP_VERSION, true}, {{2, 0, 0}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clap_version_is_compatible(c.version), c.compatible)
        << c.version.major << "." << c.version.minor << "." << c.version.revision;
}
}  // namespace
