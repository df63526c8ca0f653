#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CLAP.h"

namespace orvathost
{
// A plug-in descriptor copied out of the library; absent texts are empty.
struct Descriptor
{
  clap_version version{};
  std::string id;
  std::string name;
  std::string vendor;
  std::string url;
  std::string manualUrl;
  std::string supportUrl;
  std::string versionText;
  std::string description;
  std::vector<std::string> features;
};

// A CLAP plug-in library (a ".clap" file), loaded by path and reached only
// through its exported clap_entry: the first open() of a file checks the
// entry's version, calls its init with the path and takes the plug-in
// factory; the last PluginLibrary of the file to go calls deinit and unloads
// it, so every plug-in made from it must be destroyed first. Opening a file
// that is open already shares it, so that init runs once per load. Main
// thread.
class PluginLibrary
{
 public:
  // Null, with the reason in error, when the file cannot be loaded, has no
  // clap_entry, reports an incompatible CLAP version, fails its init or offers
  // no plug-in factory.
  static std::unique_ptr<PluginLibrary> open(const std::filesystem::path& path, std::string& error);
  // The same for a plug-in linked into the program, reached through its entry
  // record; the name stands for the file in path() and in messages.
  static std::unique_ptr<PluginLibrary> openLinked(const clap_plugin_entry& entry, const std::string& name,
                                                   std::string& error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::filesystem::path& path() const;
  const clap_plugin_entry& entry() const;
  const clap_plugin_factory& factory() const;
  // Every descriptor the factory lists, in its order; those the factory does
  // not give, that lack an id or that report an incompatible CLAP version are
  // left out.
  std::vector<Descriptor> descriptors() const;

  // The loaded file, shared by every PluginLibrary of it.
  struct Loaded;

 private:
  explicit PluginLibrary(std::shared_ptr<Loaded> loaded) : loaded_(std::move(loaded)) {}
  // Checks the entry, calls its init and takes its factory; handle (null for
  // a linked plug-in) is closed on failure. The registry's lock is held.
  static std::unique_ptr<PluginLibrary> start(const std::filesystem::path& file, void* handle,
                                              const clap_plugin_entry& entry, std::string& error);

  std::shared_ptr<Loaded> loaded_;
};
}  // namespace orvathost
