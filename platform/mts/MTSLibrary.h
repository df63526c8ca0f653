#pragma once

// The MTS-ESP shared library, loaded at run time. A tuning source (the master)
// runs elsewhere on the machine and publishes its tuning through that library;
// each client registers with it and asks per note. Without the library, or
// when it lacks one of the calls below, every call answers as if no master
// were connected.
//
// Loading and unloading happen on the main thread. The per-note calls may run
// on the audio thread: they only call through pointers resolved at load time.

#include <filesystem>
#include <vector>

namespace mtsesp
{
// A registered client, owned by the shared library; null when unconnected.
using ClientHandle = void*;

class Library
{
 public:
  // No library: unconnected.
  Library() = default;
  // Loads exactly this file. Unconnected when it cannot be loaded or lacks one
  // of the calls.
  explicit Library(const std::filesystem::path& file);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The process-wide library, loaded on first use from the first of
  // systemLibraryCandidates() that loads, and kept for the life of the process.
  static const Library& system();

  // The file named by the environment variable ORVAT_MTS_LIBRARY when it is set
  // and not empty (so that tests can put a fake source in place); otherwise
  // libMTS.so in /usr/local/lib, then in /usr/lib.
  static std::vector<std::filesystem::path> systemLibraryCandidates();

  bool isLoaded() const { return handle_ != nullptr; }

  ClientHandle registerClient() const;
  void deregisterClient(ClientHandle client) const;
  bool hasMaster(ClientHandle client) const;
  // Owned by the library; may be null.
  const char* scaleName(ClientHandle client) const;
  // A channel of -1 asks about all channels.
  bool shouldFilterNote(ClientHandle client, char note, char channel) const;
  double retuningInSemitones(ClientHandle client, char note, char channel) const;
  void parseMIDIData(ClientHandle client, const unsigned char* data, int length) const;

 private:
  struct Calls
  {
    ClientHandle (*registerClient)() = nullptr;
    void (*deregisterClient)(ClientHandle) = nullptr;
    bool (*hasMaster)(ClientHandle) = nullptr;
    const char* (*scaleName)(ClientHandle) = nullptr;
    bool (*shouldFilterNote)(ClientHandle, char, char) = nullptr;
    double (*retuningInSemitones)(ClientHandle, char, char) = nullptr;
    void (*parseMIDIData)(ClientHandle, const unsigned char*, int) = nullptr;
  };

  void* handle_{nullptr};
  Calls calls_{};
};
}  // namespace mtsesp
