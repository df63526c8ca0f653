#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CLAP.h"
#include "CLAPExtensions.h"
#include "EventLists.h"
#include "Host.h"
#include "PluginLibrary.h"

namespace orvathost
{
struct AudioPortInfo
{
  clap_id id;
  std::string name;
  std::uint32_t flags;
  std::uint32_t channelCount;
  std::string portType;  // empty when the plug-in gives none
  clap_id inPlacePair;
};

struct NotePortInfo
{
  clap_id id;
  std::string name;
  std::uint32_t supportedDialects;
  std::uint32_t preferredDialect;
};

struct ParamInfo
{
  clap_id id;
  clap_param_info_flags flags;
  void* cookie;
  std::string name;
  std::string module;
  double minValue;
  double maxValue;
  double defaultValue;
};

struct ParamChange
{
  clap_id id;
  void* cookie;
  double value;
};

// How the host's state streams move bytes: all that is asked at once, or one
// byte per call (the shortest reads and writes CLAP allows).
enum class StreamMode
{
  Whole,
  OneByte
};

// One plug-in instance made through a library's factory for a Host, and the
// host's calls into it. Every call here is made on the host's main thread and
// must be made there; the renderer makes the audio thread's calls.
//
// What the plug-in answers is checked as CLAP asks: every callback present,
// texts terminated within their fields, parameter ids unique and defaults
// within their ranges, value texts within the buffer. What is wrong goes to
// the host's violations.
class PluginInstance
{
 public:
  // Null, with the reason in error, when the factory makes nothing for the id
  // or makes a plug-in record that lacks a callback or has another id.
  static std::unique_ptr<PluginInstance> create(const PluginLibrary& library, Host& host, const std::string& pluginId,
                                                std::string& error);
  // Deactivates an active plug-in, then destroys it.
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  bool init();
  bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
  void deactivate();
  bool isActive() const { return active_; }

  const clap_plugin* plugin() const { return plugin_; }
  Host& host() const { return host_; }

  // None before a successful init: CLAP lets a host call nothing else first.
  template <typename Extension>
  const Extension* extension(const char* id) const
  {
    return initialized_ ? static_cast<const Extension*>(plugin_->get_extension(plugin_, id)) : nullptr;
  }

  // Empty when the plug-in offers no such extension.
  std::vector<AudioPortInfo> audioPorts(bool isInput) const;
  std::vector<NotePortInfo> notePorts(bool isInput) const;
  std::vector<ParamInfo> params() const;
  std::optional<clap_voice_info> voiceInfo() const;

  std::optional<double> paramValue(clap_id id) const;
  // capacity: the buffer size the host offers, terminator included.
  std::optional<std::string> valueToText(clap_id id, double value, std::uint32_t capacity = CLAP_NAME_SIZE) const;
  std::optional<double> textToValue(clap_id id, const std::string& text) const;

  // A parameter flush while inactive: the changes go in as parameter value
  // events at time 0; what the plug-in sends comes back. None while active,
  // when only the audio thread may flush.
  std::optional<std::vector<RecordedEvent>> flush(const std::vector<ParamChange>& changes);

  // None when the plug-in has no state extension or its save fails.
  std::optional<std::vector<std::uint8_t>> saveState(StreamMode mode) const;
  bool loadState(const std::vector<std::uint8_t>& bytes, StreamMode mode);

 private:
  PluginInstance(Host& host, const clap_plugin* plugin);
  // Every port the extension describes, each as describe makes it.
  template <typename Info, typename Extension, typename Describe>
  auto describePorts(const Extension* ext, bool isInput, const std::string& side, Describe describe) const
      -> std::vector<decltype(describe(std::declval<Info>()))>;

  Host& host_;
  const clap_plugin* plugin_;
  bool initialized_{false};
  bool active_{false};
};
}  // namespace orvathost
