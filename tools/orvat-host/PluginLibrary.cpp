/*
 * Keeps one record per loaded library and hands out PluginLibrary objects that share it. open()
 * and openLinked() both take the registry's lock and look for a live record under their key;
 * failing that, they pass the entry to start(), which runs the CLAP start-up and stores a weak
 * reference. The registry thus never keeps a library loaded: when the last shared pointer goes,
 * ~Loaded takes the same lock, calls deinit and closes the handle.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace orvathost
{
namespace
{
// CLAP texts may be null, and building a std::string from null is undefined.
std::string text(const char* s)
{
  return s ? s : "";
}

std::string versionText(clap_version v)
{
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

// The files open now, by absolute path; the mutex also covers loading and
// unloading, so that init and deinit of one file never overlap.
struct Registry
{
  std::mutex mutex;
  std::map<std::filesystem::path, std::weak_ptr<PluginLibrary::Loaded>> open;
};

Registry& registry()
{
  static Registry r;
  return r;
}
}  // namespace

// The entry and factory point into the library's own memory, so they are good only while this
// record lives. The handle is null for a linked plug-in, which has nothing to close.
struct PluginLibrary::Loaded
{
  std::filesystem::path path;
  void* handle;
  const clap_plugin_entry* entry;
  const clap_plugin_factory* factory;

  ~Loaded()
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    // deinit is code inside the library, so it has to run before dlclose.
    entry->deinit();
    if (handle) dlclose(handle);
  }
};

const std::filesystem::path& PluginLibrary::path() const
{
  return loaded_->path;
}

const clap_plugin_entry& PluginLibrary::entry() const
{
  return *loaded_->entry;
}

const clap_plugin_factory& PluginLibrary::factory() const
{
  return *loaded_->factory;
}

std::unique_ptr<PluginLibrary> PluginLibrary::open(const std::filesystem::path& path, std::string& error)
{
  // A bare name would make dlopen search the library path instead of the file.
  const std::filesystem::path file = std::filesystem::absolute(path).lexically_normal();
  std::lock_guard<std::mutex> lock(registry().mutex);
  // An entry just made by operator[], or one whose owners are gone, locks to null, and the load
  // goes on.
  if (std::shared_ptr<Loaded> shared = registry().open[file].lock())
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(std::move(shared)));

  // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps one
  // library's symbols from resolving another's.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
  {
    const char* reason = dlerror();
    error = "cannot load " + path.string() + ": " + text(reason);
    return nullptr;
  }
  const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
  if (!entry)
  {
    error = path.string() + ": no clap_entry symbol";
    dlclose(handle);
    return nullptr;
  }
  return start(file, handle, *entry, error);
}

std::unique_ptr<PluginLibrary> PluginLibrary::openLinked(const clap_plugin_entry& entry, const std::string& name,
                                                         std::string& error)
{
  std::lock_guard<std::mutex> lock(registry().mutex);
  // Keys from open() are absolute paths, so the prefix keeps a linked name apart from them. For a
  // name already open, the first entry is shared and the one passed is not looked at.
  const std::filesystem::path key = "linked:" + name;
  if (std::shared_ptr<Loaded> shared = registry().open[key].lock())
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(std::move(shared)));
  return start(key, nullptr, entry, error);
}

std::unique_ptr<PluginLibrary> PluginLibrary::start(const std::filesystem::path& file, void* handle,
                                                    const clap_plugin_entry& entry, std::string& error)
{
  auto refuse = [&](std::string reason) {
    error = file.string() + ": " + reason;
    if (handle) dlclose(handle);
    return nullptr;
  };
  // The version comes first, since the other members can be relied on only when it is compatible.
  if (!clap_version_is_compatible(entry.clap_version))
    return refuse("CLAP version " + versionText(entry.clap_version) + " is not compatible");
  if (!entry.init || !entry.deinit || !entry.get_factory) return refuse("clap_entry lacks a function");
  if (!entry.init(file.c_str())) return refuse("clap_entry.init failed");
  const auto* factory = static_cast<const clap_plugin_factory*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!factory || !factory->get_plugin_count || !factory->get_plugin_descriptor || !factory->create_plugin)
  {
    // Only a successful init is paired with deinit, so the refusals above leave it out.
    entry.deinit();
    return refuse("no usable plug-in factory");
  }
  // Made in place: a moved-from copy would unload the library as it went.
  std::shared_ptr<Loaded> loaded(new Loaded{file, handle, &entry, factory});
  registry().open[file] = loaded;
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(std::move(loaded)));
}

PluginLibrary::~PluginLibrary() = default;

std::vector<Descriptor> PluginLibrary::descriptors() const
{
  std::vector<Descriptor> result;
  const clap_plugin_factory* factory = loaded_->factory;
  const std::uint32_t count = factory->get_plugin_count(factory);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, i);
    if (!d || !d->id || !*d->id || !clap_version_is_compatible(d->clap_version)) continue;
    Descriptor copy{d->clap_version,      d->id,
                    text(d->name),        text(d->vendor),
                    text(d->url),         text(d->manual_url),
                    text(d->support_url), text(d->version),
                    text(d->description), {}};
    // The feature list ends with a null pointer, and the list itself may be null.
    for (const char* const* f = d->features; f && *f; ++f) copy.features.emplace_back(*f);
    result.push_back(std::move(copy));
  }
  return result;
}
}  // namespace orvathost
