#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakePluginControl.h"
#include "Host.h"
#include "PluginInstance.h"
#include "PluginLibrary.h"

namespace orvathost::testkit
{
// The fake plug-in's library, loaded afresh (its control zeroed) for each test.
struct FakeLibrary
{
  FakeLibrary()
  {
    std::string error;
    library = PluginLibrary::open(ORVAT_FAKE_PLUGIN, error);
    if (!library) throw std::runtime_error(error);
    control = static_cast<fakeplugin::Control*>(
        const_cast<void*>(library->entry().get_factory(fakeplugin::kControlFactoryId)));
  }

  std::unique_ptr<PluginLibrary> library;
  fakeplugin::Control* control;
};

// A host and the fake plug-in made and initialized for it.
class FakePluginTest : public ::testing::Test
{
 protected:
  void start(HostExtensions extensions = {}, Host::Clock clock = {}, HostHabits habits = {})
  {
    host = std::make_unique<Host>(extensions);
    host->setHabits(habits);
    if (clock) host->setClock(clock);
    std::string error;
    instance = PluginInstance::create(*fake.library, *host, fakeplugin::kPluginId, error);
    ASSERT_TRUE(instance) << error;
    ASSERT_TRUE(instance->init());
  }

  // The instance destroyed: what the host found wrong, destroy included.
  std::vector<std::string> finish()
  {
    instance.reset();
    return host->violations().list();
  }

  std::thread::id threadOf(fakeplugin::Call call) const { return fake.control->lastThread[call].load(); }
  int callsOf(fakeplugin::Call call) const { return fake.control->calls[call].load(); }

  FakeLibrary fake;
  std::unique_ptr<Host> host;
  std::unique_ptr<PluginInstance> instance;
};

// True when some text contains the fragment.
inline bool anyContains(const std::vector<std::string>& texts, const std::string& fragment)
{
  for (const std::string& t : texts)
    if (t.find(fragment) != std::string::npos) return true;
  return false;
}
}  // namespace orvathost::testkit
