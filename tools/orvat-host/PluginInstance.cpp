/*
 * Drives one CLAP plug-in from creation to destruction and turns its C answers into C++ values.
 * create makes and vets the record, a successful init opens access to extensions, activate and
 * deactivate switch the active state, and the destructor undoes what is left. Queries fetch their
 * extension on each call and copy the answers out; a missing extension or callback gives an empty
 * result, not a violation. initialized_ and active_ gate these calls. The state and flush calls
 * lend the plug-in streams and event lists that live on the stack and end with the call.
 */
#include "PluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace orvathost
{
namespace
{
// The text of a fixed-size field that the plug-in filled; a field with no
// terminator is a violation and is read up to its end.
std::string fieldText(const char* field, std::size_t size, const std::string& what, Violations& violations)
{
  // The search stops at the end of the field, so the string constructor, which looks for a
  // terminator itself, gets only text known to have one.
  if (std::memchr(field, 0, size)) return field;
  violations.add(what + " is not terminated within its " + std::to_string(size) + " bytes");
  return std::string(field, size);
}

// What the state streams of one save or load call share: they are for the
// main thread only.
struct StreamContext
{
  Host& host;
  StreamMode mode;

  // Checks one read or write call: on the main thread, with a buffer.
  bool usable(const char* call, const void* buffer, std::uint64_t size) const
  {
    // Only the first broken rule is reported. A null buffer passes when size is 0, since no byte
    // would move.
    if (!host.isMainThread())
      host.violations().add(std::string(call) + " called off the main thread");
    else if (!buffer && size)
      host.violations().add(std::string(call) + " given a null buffer");
    else
      return true;
    return false;
  }

  std::uint64_t chunk(std::uint64_t asked) const
  {
    // In OneByte mode a request for 300 bytes is cut to 1 and a request for 0 stays 0, so the
    // plug-in has to loop for the rest.
    return mode == StreamMode::OneByte ? std::min<std::uint64_t>(asked, 1) : asked;
  }
};

struct OutStream
{
  clap_ostream stream;
  StreamContext context;
  std::vector<std::uint8_t> bytes;

  static std::int64_t write(const clap_ostream* stream, const void* buffer, std::uint64_t size)
  {
    return guarded(std::int64_t(-1), [&]() -> std::int64_t {
      auto* self = static_cast<OutStream*>(stream->ctx);
      // -1 is the error result of a CLAP stream; usable has already recorded the reason.
      if (!self->context.usable("clap_ostream.write", buffer, size)) return -1;
      const std::uint64_t n = self->context.chunk(size);
      const auto* first = static_cast<const std::uint8_t*>(buffer);
      self->bytes.insert(self->bytes.end(), first, first + n);
      // The count may be below size, which tells the plug-in to offer the remaining bytes in
      // another call.
      return static_cast<std::int64_t>(n);
    });
  }
};

struct InStream
{
  clap_istream stream;
  StreamContext context;
  // A reference, not a copy: the vector has to outlive the stream.
  const std::vector<std::uint8_t>& bytes;
  std::size_t position{0};

  static std::int64_t read(const clap_istream* stream, void* buffer, std::uint64_t size)
  {
    return guarded(std::int64_t(-1), [&]() -> std::int64_t {
      auto* self = static_cast<InStream*>(stream->ctx);
      if (!self->context.usable("clap_istream.read", buffer, size)) return -1;
      // position never passes the end, so the subtraction cannot wrap. With 10 bytes and position
      // 8, a request for 4 gives 2 in Whole mode; the next gives 0, CLAP's end of stream.
      const std::uint64_t n = self->context.chunk(std::min<std::uint64_t>(size, self->bytes.size() - self->position));
      // The buffer may be null when nothing is asked for, and memcpy must not get a null pointer
      // even for 0 bytes.
      if (n) std::memcpy(buffer, self->bytes.data() + self->position, n);
      self->position += n;
      return static_cast<std::int64_t>(n);
    });
  }
};

bool isComplete(const clap_plugin& p, const std::string& id)
{
  // The order matters: desc and its id are tested for null before the id is compared, and the
  // comparison is by text, not by pointer.
  return p.desc && p.desc->id && p.desc->id == id && p.init && p.destroy && p.activate && p.deactivate &&
         p.start_processing && p.stop_processing && p.reset && p.process && p.get_extension && p.on_main_thread;
}
}  // namespace

PluginInstance::PluginInstance(Host& host, const clap_plugin* plugin) : host_(host), plugin_(plugin) {}

template <typename Info, typename Extension, typename Describe>
auto PluginInstance::describePorts(const Extension* ext, bool isInput, const std::string& side, Describe describe) const
    -> std::vector<decltype(describe(std::declval<Info>()))>
{
  std::vector<decltype(describe(std::declval<Info>()))> ports;
  if (!ext || !ext->count || !ext->get) return ports;
  const std::uint32_t count = ext->count(plugin_, isInput);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    // A fresh record for each port keeps values of the previous one from showing through where the
    // plug-in fills in only part.
    Info info{};
    // A name the plug-in leaves unterminated shows as such.
    std::memset(info.name, 'x', sizeof info.name);
    // A port that fails here adds a violation but no entry, so the result can be shorter than
    // count.
    if (ext->get(plugin_, i, isInput, &info))
      ports.push_back(describe(info));
    else
      host_.violations().add(side + std::to_string(i) + " of " + std::to_string(count) + " has no description");
  }
  return ports;
}

std::unique_ptr<PluginInstance> PluginInstance::create(const PluginLibrary& library, Host& host,
                                                       const std::string& pluginId, std::string& error)
{
  const clap_plugin_factory& factory = library.factory();
  host.beginCreate();
  const clap_plugin* plugin = factory.create_plugin(&factory, host.clapHost(), pluginId.c_str());
  host.attach(plugin);
  if (!plugin)
  {
    error = "the factory made no plug-in with the id \"" + pluginId + "\"";
    return nullptr;
  }
  if (!isComplete(*plugin, pluginId))
  {
    host.violations().add("the plug-in record lacks a callback or a descriptor with the id asked for");
    // destroy may itself be the callback that is missing. The host is detached only afterwards, as
    // in the destructor, so it stays attached while the plug-in's destroy runs.
    if (plugin->destroy) plugin->destroy(plugin);
    host.detach();
    error = "the plug-in \"" + pluginId + "\" is incomplete";
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<PluginInstance>(new PluginInstance(host, plugin));
}

PluginInstance::~PluginInstance()
{
  // CLAP wants a plug-in inactive before it is destroyed. destroy follows even when init failed or
  // was not called.
  if (active_) deactivate();
  plugin_->destroy(plugin_);
  host_.detach();
}

bool PluginInstance::init()
{
  // extension() reads this flag, so queries made while the plug-in's init is still running find no
  // extensions.
  initialized_ = plugin_->init(plugin_);
  if (initialized_) host_.initReturned();
  return initialized_;
}

bool PluginInstance::activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
  if (!initialized_ || active_) return false;
  // A refusal by the plug-in leaves active_ false, so activate can be tried again, perhaps with
  // other settings.
  active_ = plugin_->activate(plugin_, sampleRate, minFrames, maxFrames);
  host_.setActive(active_);
  return active_;
}

void PluginInstance::deactivate()
{
  if (!active_) return;
  // Inactive for the host from the call on: CLAP has a plug-in make the full
  // rescans that need it inactive from its deactivate call.
  host_.setActive(false);
  plugin_->deactivate(plugin_);
  // Cleared only after the plug-in returns, so a flush attempted from within its deactivate is
  // still refused, although the host already counts it as inactive.
  active_ = false;
}

std::vector<AudioPortInfo> PluginInstance::audioPorts(bool isInput) const
{
  // The trailing blank lets messages be built by appending, as in "audio input 1 of 2 has no
  // description".
  const std::string side = isInput ? "audio input " : "audio output ";
  return describePorts<clap_audio_port_info>(
      extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS), isInput, side, [&](const clap_audio_port_info& info) {
        // The names are copied into strings because info lasts for one round of the loop only. A
        // null port type becomes an empty string.
        return AudioPortInfo{info.id,
                             fieldText(info.name, sizeof info.name, side + "name", host_.violations()),
                             info.flags,
                             info.channel_count,
                             info.port_type ? info.port_type : "",
                             info.in_place_pair};
      });
}

std::vector<NotePortInfo> PluginInstance::notePorts(bool isInput) const
{
  const std::string side = isInput ? "note input " : "note output ";
  return describePorts<clap_note_port_info>(
      extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS), isInput, side, [&](const clap_note_port_info& info) {
        const std::string name = fieldText(info.name, sizeof info.name, side + "name", host_.violations());
        // Both fields are bit sets, so a preference of 4 with support for 3 shares no bit and is
        // reported. A preference of 0 states none and passes.
        if (info.preferred_dialect && !(info.preferred_dialect & info.supported_dialects))
          host_.violations().add(side + "\"" + name + "\" prefers a dialect it does not support");
        return NotePortInfo{info.id, name, info.supported_dialects, info.preferred_dialect};
      });
}

std::vector<ParamInfo> PluginInstance::params() const
{
  std::vector<ParamInfo> params;
  const auto* ext = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!ext || !ext->count || !ext->get_info) return params;
  const std::uint32_t count = ext->count(plugin_);
  std::set<clap_id> ids;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    clap_param_info info{};
    std::memset(info.name, 'x', sizeof info.name);
    std::memset(info.module, 'x', sizeof info.module);
    const std::string what = "parameter " + std::to_string(i);
    if (!ext->get_info(plugin_, i, &info))
    {
      host_.violations().add(what + " of " + std::to_string(count) + " has no info");
      continue;
    }
    // insert reports whether the id was new. A repeated one is a violation, but the parameter
    // stays in the list.
    if (!ids.insert(info.id).second) host_.violations().add(what + " repeats the id " + std::to_string(info.id));
    // The finite tests are needed because comparisons with NaN are false, so a NaN default would
    // pass the range tests. Infinite bounds are reported as well.
    if (!std::isfinite(info.min_value) || !std::isfinite(info.max_value) || !std::isfinite(info.default_value) ||
        info.min_value > info.max_value || info.default_value < info.min_value || info.default_value > info.max_value)
      host_.violations().add(what + " has a default outside its range");
    params.push_back({info.id, info.flags, info.cookie,
                      fieldText(info.name, sizeof info.name, what + " name", host_.violations()),
                      fieldText(info.module, sizeof info.module, what + " module", host_.violations()), info.min_value,
                      info.max_value, info.default_value});
  }
  return params;
}

std::optional<clap_voice_info> PluginInstance::voiceInfo() const
{
  const auto* ext = extension<clap_plugin_voice_info>(CLAP_EXT_VOICE_INFO);
  clap_voice_info info{};
  if (!ext || !ext->get || !ext->get(plugin_, &info)) return std::nullopt;
  return info;
}

std::optional<double> PluginInstance::paramValue(clap_id id) const
{
  const auto* ext = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  double value = 0.0;
  // The value counts only when the plug-in returns true, so the initial 0.0 is not passed off as
  // an answer after a failure.
  if (!ext || !ext->get_value || !ext->get_value(plugin_, id, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> PluginInstance::valueToText(clap_id id, double value, std::uint32_t capacity) const
{
  const auto* ext = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!ext || !ext->value_to_text) return std::nullopt;
  // Guard bytes behind the offered capacity show a write past it.
  constexpr std::size_t kGuard = 16;
  constexpr char kUnwritten = 0x7F;
  // With a capacity of 256 the buffer has 272 bytes, of which the last 16 are the guard. The fill
  // covers the offered part too, so a plug-in that reports success but writes nothing is caught as
  // unterminated.
  std::vector<char> buffer(capacity + kGuard, kUnwritten);
  if (!ext->value_to_text(plugin_, id, value, buffer.data(), capacity)) return std::nullopt;
  const std::string what = "value_to_text of parameter " + std::to_string(id);
  if (std::any_of(buffer.begin() + capacity, buffer.end(), [](char c) { return c != kUnwritten; }))
    host_.violations().add(what + " wrote past a buffer of " + std::to_string(capacity) + " bytes");
  // No terminator fits in 0 bytes, so fieldText would report a violation that the plug-in could
  // not avoid. The guard has been checked by now.
  if (capacity == 0) return std::string();
  return fieldText(buffer.data(), capacity, what, host_.violations());
}

std::optional<double> PluginInstance::textToValue(clap_id id, const std::string& text) const
{
  const auto* ext = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  double value = 0.0;
  if (!ext || !ext->text_to_value || !ext->text_to_value(plugin_, id, text.c_str(), &value)) return std::nullopt;
  return value;
}

std::optional<std::vector<RecordedEvent>> PluginInstance::flush(const std::vector<ParamChange>& changes)
{
  const auto* ext = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (active_ || !ext || !ext->flush) return std::nullopt;
  std::vector<AnyEvent> events(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
  {
    clap_event_param_value& e = events[i].param;
    e.header = {sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = changes[i].id;
    e.cookie = changes[i].cookie;
    // -1 is CLAP's wildcard: the change addresses the parameter as a whole, not one note, port,
    // channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = changes[i].value;
  }
  InputEventList in(host_.violations());
  OutputEventList out(host_.violations(), 4096);
  // The list is given a pointer into events, which therefore stays in scope and unchanged until
  // the flush is over. Both lists are open only around the plug-in's call.
  in.open(events.data(), static_cast<std::uint32_t>(events.size()));
  out.open(0, 0);
  ext->flush(plugin_, in.clap(), out.clap());
  out.close();
  in.close();
  return out.events();
}

std::optional<std::vector<std::uint8_t>> PluginInstance::saveState(StreamMode mode) const
{
  const auto* ext = extension<clap_plugin_state>(CLAP_EXT_STATE);
  if (!ext || !ext->save) return std::nullopt;
  OutStream out{{nullptr, &OutStream::write}, {host_, mode}, {}};
  // The callback finds its object through ctx, which can be set only once out exists. out must not
  // be moved or copied after this.
  out.stream.ctx = &out;
  if (!ext->save(plugin_, &out.stream)) return std::nullopt;
  // A member is not moved implicitly on return, so without std::move the whole state would be
  // copied.
  return std::move(out.bytes);
}

bool PluginInstance::loadState(const std::vector<std::uint8_t>& bytes, StreamMode mode)
{
  const auto* ext = extension<clap_plugin_state>(CLAP_EXT_STATE);
  if (!ext || !ext->load) return false;
  InStream in{{nullptr, &InStream::read}, {host_, mode}, bytes};
  in.stream.ctx = &in;
  // The result is the plug-in's own verdict; bytes it leaves unread do not count as a failure.
  return ext->load(plugin_, &in.stream);
}
}  // namespace orvathost
