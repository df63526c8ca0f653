#pragma once

// Test access to the fake MTS-ESP library: loads the same file the client
// loads (so both see one copy of its state) and drives its tables.

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{
class FakeMTS
{
 public:
  static constexpr const char* kLibrary = ORVAT_FAKE_MTS_LIBRARY;
  static constexpr const char* kLibraryWithoutRetuning = ORVAT_FAKE_MTS_PARTIAL_LIBRARY;

  FakeMTS() : handle_(dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL))
  {
    if (!handle_) throw std::runtime_error(std::string("cannot load the fake MTS-ESP library: ") + dlerror());
    call<void (*)()>("fakeMTS_reset")();
  }
  ~FakeMTS() { dlclose(handle_); }
  FakeMTS(const FakeMTS&) = delete;
  FakeMTS& operator=(const FakeMTS&) = delete;

  void setMaster(bool master) { call<void (*)(bool)>("fakeMTS_setMaster")(master); }
  void setScaleName(const char* name) { call<void (*)(const char*)>("fakeMTS_setScaleName")(name); }
  void setRetuning(int note, double semitones) { call<void (*)(int, double)>("fakeMTS_setRetuning")(note, semitones); }
  void setFiltered(int note, bool filtered) { call<void (*)(int, bool)>("fakeMTS_setFiltered")(note, filtered); }
  int clientCount() { return call<int (*)()>("fakeMTS_clientCount")(); }
  int midiBytes() { return call<int (*)()>("fakeMTS_midiBytes")(); }

  // Every (note, channel) asked about, in order, since the last reset.
  std::vector<std::pair<int, int>> queries()
  {
    std::vector<std::pair<int, int>> result;
    const int n = call<int (*)()>("fakeMTS_queryCount")();
    for (int i = 0; i < n; ++i)
    {
      result.emplace_back(call<int (*)(int)>("fakeMTS_queryNote")(i), call<int (*)(int)>("fakeMTS_queryChannel")(i));
    }
    return result;
  }
  void clearQueries() { call<void (*)()>("fakeMTS_clearQueries")(); }

 private:
  template <typename Function>
  Function call(const char* name)
  {
    auto f = reinterpret_cast<Function>(dlsym(handle_, name));
    if (!f) throw std::runtime_error(std::string("fake MTS-ESP library lacks ") + name);
    return f;
  }

  void* handle_;
};
}  // namespace testsupport
