/*
 * Opens real plug-in binaries built for the tests and checks both outcomes of loading: a library
 * whose descriptors can be listed, or null with a reason in the error text. FakeLibrary covers the
 * successful path and throws if it fails.
 */
#include "PluginLibrary.h"

#include <gtest/gtest.h>

#include "FakePluginFixture.h"
#include "TestFiles.h"

namespace orvathost
{
namespace
{
TEST(PluginLibrary, LoadsThroughClapEntryAndListsTheDescriptor)
{
  testkit::FakeLibrary fake;
  // The plug-in noted the path its entry's init was given; it must be absolute even if the build
  // names the file by a relative one.
  EXPECT_EQ(std::string(fake.control->initPath), std::filesystem::absolute(ORVAT_FAKE_PLUGIN).string());

  const std::vector<Descriptor> descriptors = fake.library->descriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  const Descriptor& d = descriptors[0];
  EXPECT_EQ(d.id, fakeplugin::kPluginId);
  EXPECT_EQ(d.name, "Fake Synth");
  EXPECT_EQ(d.vendor, "Orvat tests");
  EXPECT_EQ(d.versionText, "1.0.0");
  EXPECT_EQ(d.manualUrl, "");
  EXPECT_EQ(d.features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));
  EXPECT_EQ(d.version.major, 1u);
}

TEST(PluginLibrary, RefusesFilesItCannotUse)
{
  testsupport::TemporaryFolder folder;
  testsupport::writeFile(folder.path() / "text.clap", "not a shared library");
  struct Case
  {
    std::filesystem::path file;
    std::string reason;
  };
  // The first two fail in loading itself. The other two are refused for what they hold: one lacks
  // the entry symbol, the other declares a version with major number 0, which CLAP treats as
  // incompatible.
  const Case cases[] = {
      {folder.path() / "missing.clap", "cannot load"},
      {folder.path() / "text.clap", "cannot load"},
      {ORVAT_FAKE_PLUGIN_NO_ENTRY, "no clap_entry symbol"},
      {ORVAT_FAKE_PLUGIN_V0, "CLAP version 0.2.10 is not compatible"},
  };
  for (const Case& c : cases)
  {
    std::string error;
    EXPECT_EQ(PluginLibrary::open(c.file, error), nullptr) << c.file;
    // Only a fragment is compared, since the rest of the message may vary with the file and the
    // system's loader.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}
}  // namespace
}  // namespace orvathost
