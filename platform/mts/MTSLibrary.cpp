/*
 * Binds a C tuning library by name at run time and forwards calls to it through stored function
 * pointers. The constructor either finds all seven functions and keeps the handle, or leaves the
 * object unconnected; the destructor closes what was kept. Each forwarding method tests handle_
 * first, so callers need no check of their own and get null, false or 0.0 when unconnected.
 * system() makes one shared instance from the first candidate that loads.
 */
#include "MTSLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

namespace mtsesp
{
namespace
{
// Function is deduced from the member that receives the address, so that member's declared
// signature must match the exported C function: dlsym knows names, not types.
template <typename Function>
bool resolve(void* handle, const char* name, Function& out)
{
  out = reinterpret_cast<Function>(dlsym(handle, name));
  return out != nullptr;
}
}  // namespace

Library::Library(const std::filesystem::path& file)
{
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return;
  // Collected in a local first, so calls_ stays all null unless the whole set resolves.
  Calls calls;
  const bool complete = resolve(handle, "MTS_RegisterClient", calls.registerClient) &&
                        resolve(handle, "MTS_DeregisterClient", calls.deregisterClient) &&
                        resolve(handle, "MTS_HasMaster", calls.hasMaster) &&
                        resolve(handle, "MTS_GetScaleName", calls.scaleName) &&
                        resolve(handle, "MTS_ShouldFilterNote", calls.shouldFilterNote) &&
                        resolve(handle, "MTS_RetuningInSemitones", calls.retuningInSemitones) &&
                        resolve(handle, "MTS_ParseMIDIData", calls.parseMIDIData);
  if (!complete)
  {
    dlclose(handle);
    return;
  }
  handle_ = handle;
  calls_ = calls;
}

Library::~Library()
{
  if (handle_) dlclose(handle_);
}

std::vector<std::filesystem::path> Library::systemLibraryCandidates()
{
  const char* chosen = std::getenv("ORVAT_MTS_LIBRARY");
  // A named file replaces the installed paths instead of preceding them: if it fails to load,
  // system() ends up unconnected.
  if (chosen && *chosen) return {std::filesystem::path(chosen)};
  return {"/usr/local/lib/libMTS.so", "/usr/lib/libMTS.so"};
}

const Library& Library::system()
{
  // Never unloaded: clients may still be registered while the process exits.
  static const Library* const instance = [] {
    for (const std::filesystem::path& candidate : systemLibraryCandidates())
    {
      auto* library = new Library(candidate);
      if (library->isLoaded()) return library;
      delete library;
    }
    return new Library();
  }();
  return *instance;
}

ClientHandle Library::registerClient() const
{
  return handle_ ? calls_.registerClient() : nullptr;
}

void Library::deregisterClient(ClientHandle client) const
{
  if (handle_ && client) calls_.deregisterClient(client);
}

bool Library::hasMaster(ClientHandle client) const
{
  return handle_ && client && calls_.hasMaster(client);
}

const char* Library::scaleName(ClientHandle client) const
{
  return handle_ && client ? calls_.scaleName(client) : nullptr;
}

bool Library::shouldFilterNote(ClientHandle client, char note, char channel) const
{
  return handle_ && client && calls_.shouldFilterNote(client, note, channel);
}

double Library::retuningInSemitones(ClientHandle client, char note, char channel) const
{
  return handle_ && client ? calls_.retuningInSemitones(client, note, channel) : 0.0;
}

void Library::parseMIDIData(ClientHandle client, const unsigned char* data, int length) const
{
  if (handle_ && client && data && length > 0) calls_.parseMIDIData(client, data, length);
}
}  // namespace mtsesp
