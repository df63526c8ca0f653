/*
 * Builds a text report on one plug-in by appending lines to a string stream. describePlugin writes
 * the descriptor, passes the stream to the port helpers and ends with voices and parameters. All
 * but the descriptor is asked of the live plug-in through PluginInstance, so making a listing can
 * also add to the host's violations. Bit sets become words through flagWords, and parameter values
 * go through number.
 */
#include "Listing.h"

#include <charconv>
#include <sstream>

namespace orvathost
{
namespace
{
// The shortest text that reads back as the same number, whatever the locale.
std::string number(double v)
{
  // The longest shortest form of a double, such as -2.2250738585072014e-308, has 24 characters, so
  // the conversion fits. to_chars writes no terminator, so the string is cut at end. It picks the
  // shorter notation: 1000 stays "1000", but 100000 becomes "1e+05".
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

// Words come in the order of the table, not of the bits. Bits without an entry are left out, and
// no match gives an empty string.
std::string flagWords(std::uint32_t flags, const std::initializer_list<std::pair<std::uint32_t, const char*>>& names)
{
  std::string words;
  for (const auto& [bit, name] : names)
    if (flags & bit) words += std::string(words.empty() ? "" : " ") + name;
  return words;
}

std::string dialects(std::uint32_t flags)
{
  // Serves both a set of dialects and a single preferred one. Flags of 5, the bits for CLAP and
  // MPE, give "clap midi-mpe".
  return flagWords(flags, {{CLAP_NOTE_DIALECT_CLAP, "clap"},
                           {CLAP_NOTE_DIALECT_MIDI, "midi"},
                           {CLAP_NOTE_DIALECT_MIDI_MPE, "midi-mpe"},
                           {CLAP_NOTE_DIALECT_MIDI2, "midi2"}});
}

void listAudioPorts(std::ostream& out, const PluginInstance& instance, bool isInput)
{
  const std::vector<AudioPortInfo> ports = instance.audioPorts(isInput);
  out << (isInput ? "audio inputs: " : "audio outputs: ") << ports.size() << "\n";
  // The index printed is the position among the ports that could be described. If the plug-in
  // fails to describe one, the later ones move up, so the id is the reliable key.
  for (std::size_t i = 0; i < ports.size(); ++i)
  {
    const AudioPortInfo& p = ports[i];
    out << "  " << i << " \"" << p.name << "\" id " << p.id << ", " << p.channelCount << " channels";
    if (!p.portType.empty()) out << ", " << p.portType;
    if (p.flags & CLAP_AUDIO_PORT_IS_MAIN) out << ", main";
    // The pair is the id of a port on the opposite side that may share its buffer with this one;
    // the invalid id means there is none.
    if (p.inPlacePair != CLAP_INVALID_ID) out << ", in place with " << p.inPlacePair;
    out << "\n";
  }
}

void listNotePorts(std::ostream& out, const PluginInstance& instance, bool isInput)
{
  const std::vector<NotePortInfo> ports = instance.notePorts(isInput);
  out << (isInput ? "note inputs: " : "note outputs: ") << ports.size() << "\n";
  for (std::size_t i = 0; i < ports.size(); ++i)
  {
    const NotePortInfo& p = ports[i];
    out << "  " << i << " \"" << p.name << "\" id " << p.id << ", dialects " << dialects(p.supportedDialects)
        << ", prefers " << dialects(p.preferredDialect) << "\n";
  }
}
}  // namespace

std::string describePlugin(const Descriptor& d, const PluginInstance& instance)
{
  std::ostringstream out;
  out << "plugin \"" << d.name << "\" (" << d.id << ") version " << d.versionText << " by " << d.vendor << ", CLAP "
      << d.version.major << "." << d.version.minor << "." << d.version.revision << "\n";
  if (!d.description.empty()) out << "  description: " << d.description << "\n";
  if (!d.url.empty()) out << "  url: " << d.url << "\n";
  out << "  features:";
  for (const std::string& f : d.features) out << " " << f;
  out << "\n";

  listAudioPorts(out, instance, false);
  listAudioPorts(out, instance, true);
  listNotePorts(out, instance, true);
  listNotePorts(out, instance, false);
  // voice_count is what the current patch can use and voice_capacity what is allocated, neither
  // being the number of sounding voices. Without the extension the line is left out.
  if (const auto voices = instance.voiceInfo())
    out << "voices: " << voices->voice_count << " of " << voices->voice_capacity << "\n";

  const std::vector<ParamInfo> params = instance.params();
  out << "parameters: " << params.size() << "\n";
  for (const ParamInfo& p : params)
  {
    out << "  " << p.id << " \"" << p.name << "\"";
    if (!p.module.empty()) out << " in \"" << p.module << "\"";
    out << ": " << number(p.minValue) << " to " << number(p.maxValue) << ", default " << number(p.defaultValue);
    // The plug-in's own wording of the default follows the plain number and is left out when it
    // has none. A full line may read: 7 "Cutoff" in "Filter": 20 to 20000, default 1000 ("1 kHz"),
    // automatable.
    if (const auto text = instance.valueToText(p.id, p.defaultValue)) out << " (\"" << *text << "\")";
    const std::string flags = flagWords(p.flags, {{CLAP_PARAM_IS_AUTOMATABLE, "automatable"},
                                                  {CLAP_PARAM_IS_STEPPED, "stepped"},
                                                  {CLAP_PARAM_IS_PERIODIC, "periodic"},
                                                  {CLAP_PARAM_IS_HIDDEN, "hidden"},
                                                  {CLAP_PARAM_IS_READONLY, "read-only"},
                                                  {CLAP_PARAM_IS_BYPASS, "bypass"},
                                                  {CLAP_PARAM_IS_MODULATABLE, "modulatable"},
                                                  {CLAP_PARAM_IS_ENUM, "enum"}});
    if (!flags.empty()) out << ", " << flags;
    out << "\n";
  }
  return out.str();
}
}  // namespace orvathost
