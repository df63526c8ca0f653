/*
 * Checks the library wrapper when it is unconnected, when it is loaded with the fake, and when it
 * chooses candidate paths. Fake and wrapper open the same file, so the tables a test fills through
 * one are those the other answers from. The fake resets that shared state when constructed, so it
 * has to exist before a client registers.
 */
#include "MTSLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeMTS.h"
#include "TestEnvironment.h"

TEST(MTSLibrary, WithoutALibraryEveryCallIsUnconnected)
{
  const mtsesp::Library none;
  const mtsesp::Library missing("/nonexistent/libMTS.so");
  // Loads, but lacks MTS_RetuningInSemitones: treated as no library at all.
  const mtsesp::Library partial(testsupport::FakeMTS::kLibraryWithoutRetuning);
  // The ways of being unconnected must behave alike: default construction, a file that does not
  // exist and a file that lacks one function.
  for (const mtsesp::Library* library : {&none, &missing, &partial})
  {
    EXPECT_FALSE(library->isLoaded());
    const mtsesp::ClientHandle client = library->registerClient();
    EXPECT_EQ(client, nullptr);
    EXPECT_FALSE(library->hasMaster(client));
    EXPECT_EQ(library->scaleName(client), nullptr);
    EXPECT_FALSE(library->shouldFilterNote(client, 60, 0));
    EXPECT_EQ(library->retuningInSemitones(client, 60, 0), 0.0);
    const unsigned char sysex[] = {0xF0, 0x7E, 0xF7};
    library->parseMIDIData(client, sysex, 3);
    library->deregisterClient(client);
  }
}

TEST(MTSLibrary, CallsReachTheLoadedLibrary)
{
  testsupport::FakeMTS fake;
  fake.setMaster(true);
  fake.setScaleName("Bohlen-Pierce");
  fake.setRetuning(60, 0.25);
  fake.setFiltered(61, true);

  const mtsesp::Library library(testsupport::FakeMTS::kLibrary);
  ASSERT_TRUE(library.isLoaded());
  const mtsesp::ClientHandle client = library.registerClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(fake.clientCount(), 1);

  EXPECT_TRUE(library.hasMaster(client));
  EXPECT_STREQ(library.scaleName(client), "Bohlen-Pierce");
  EXPECT_EQ(library.retuningInSemitones(client, 60, 3), 0.25);
  EXPECT_TRUE(library.shouldFilterNote(client, 61, -1));
  EXPECT_FALSE(library.shouldFilterNote(client, 62, 15));
  // Queries are recorded by the retuning and filter calls, not by hasMaster or scaleName, hence
  // three entries; the channel -1 must arrive unchanged.
  const std::vector<std::pair<int, int>> asked = {{60, 3}, {61, -1}, {62, 15}};
  EXPECT_EQ(fake.queries(), asked);

  const unsigned char sysex[] = {0xF0, 0x7E, 0x7F, 0x08, 0x02, 0xF7};
  library.parseMIDIData(client, sysex, 6);
  library.parseMIDIData(client, nullptr, 6);
  library.parseMIDIData(client, sysex, -1);
  // One of the three calls is forwarded: null data and a length of -1 are dropped before they
  // reach the library, so 6 bytes are counted, not 11.
  EXPECT_EQ(fake.midiBytes(), 6);

  fake.setMaster(false);
  EXPECT_FALSE(library.hasMaster(client));
  library.deregisterClient(client);
  EXPECT_EQ(fake.clientCount(), 0);
}

TEST(MTSLibrary, SystemLibraryIsFoundWhereItIsInstalledOrWhereTheVariableSays)
{
  const testsupport::SavedVariable saved("ORVAT_MTS_LIBRARY");
  unsetenv("ORVAT_MTS_LIBRARY");
  const std::vector<std::filesystem::path> installed = {"/usr/local/lib/libMTS.so", "/usr/lib/libMTS.so"};
  EXPECT_EQ(mtsesp::Library::systemLibraryCandidates(), installed);
  setenv("ORVAT_MTS_LIBRARY", "", 1);
  EXPECT_EQ(mtsesp::Library::systemLibraryCandidates(), installed);
  setenv("ORVAT_MTS_LIBRARY", "/opt/test/libFakeMTS.so", 1);
  const std::vector<std::filesystem::path> chosen = {"/opt/test/libFakeMTS.so"};
  EXPECT_EQ(mtsesp::Library::systemLibraryCandidates(), chosen);
}
