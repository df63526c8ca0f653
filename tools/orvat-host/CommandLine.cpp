/*
 * Turns the argument list into a CommandLine and then carries it out against one plug-in file.
 * parseCommandLine checks syntax and ranges before anything is loaded, so the code behind runHost
 * can rely on the limits set there. runHost opens the library and either describes its plug-ins or
 * picks one, which it renders or pictures. Library, Host and PluginInstance are made in that order
 * and go away in reverse. The Host gathers the violations, which are read once the instance is
 * gone and which turn an otherwise good run into exit status 1.
 */
#include "CommandLine.h"

#include <charconv>
#include <cmath>
#include <memory>

#include "EventSequence.h"
#include "HostFiles.h"
#include "Listing.h"
#include "PluginInstance.h"
#include "PluginLibrary.h"
#include "Renderer.h"

namespace orvathost
{
namespace
{
// 256 * 2^20 = 268,435,456 bytes, the limit given to readWholeFile for --load-state.
constexpr std::size_t kMaxStateFile = std::size_t(256) << 20;
constexpr std::size_t kMaxEventsFile = std::size_t(16) << 20;

// Accepts the text only when from_chars reads it to its last character: "512" passes, while "512x"
// stops at the x and fails. Empty text, a leading space or plus sign, a minus sign for an unsigned
// type and a number too large for the type fail as well. The decimal point is a dot whatever the
// locale.
template <typename Number>
bool parseNumber(const std::string& text, Number& value)
{
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Clears the flag that the word names and returns false for an unknown word, which the parser then
// reports as a bad value. Calls add up, so --without log --without state drops both.
bool switchOff(const std::string& name, HostExtensions& e)
{
  // Pairs the words of --without with the members they clear. A new member of HostExtensions needs
  // a row here, and a word in usageText, before it can be switched off by name.
  static constexpr std::pair<const char*, bool HostExtensions::*> kSwitches[] = {
      {"log", &HostExtensions::log},
      {"thread-check", &HostExtensions::threadCheck},
      {"timer-support", &HostExtensions::timerSupport},
      {"posix-fd-support", &HostExtensions::posixFdSupport},
      {"params", &HostExtensions::params},
      {"state", &HostExtensions::state},
      {"note-ports", &HostExtensions::notePorts},
  };
  if (name == "all")
  {
    e = HostExtensions::none();
    return true;
  }
  for (const auto& [word, flag] : kSwitches)
    if (name == word)
    {
      e.*flag = false;
      return true;
    }
  return false;
}

// The severity is a plain integer that comes from the plug-in, so a number outside CLAP's list can
// arrive and needs the default.
const char* severityName(clap_log_severity s)
{
  switch (s)
  {
    case CLAP_LOG_DEBUG: return "debug";
    case CLAP_LOG_INFO: return "info";
    case CLAP_LOG_WARNING: return "warning";
    case CLAP_LOG_ERROR: return "error";
    case CLAP_LOG_FATAL: return "fatal";
    case CLAP_LOG_HOST_MISBEHAVING: return "host misbehaving";
    case CLAP_LOG_PLUGIN_MISBEHAVING: return "plug-in misbehaving";
    default: return "unknown severity";
  }
}

// Prints the host's violations; true when there were none.
bool reportViolations(Host& host, std::ostream& err)
{
  const std::vector<std::string> violations = host.violations().list();
  for (const std::string& v : violations) err << "violation: " << v << "\n";
  return violations.empty();
}

// Returns an instance whose init has succeeded, or null after printing the reason. Callers
// therefore test the pointer alone and print nothing more.
std::unique_ptr<PluginInstance> makeInstance(const PluginLibrary& library, Host& host, const std::string& id,
                                             std::ostream& err)
{
  std::string error;
  std::unique_ptr<PluginInstance> instance = PluginInstance::create(library, host, id, error);
  if (!instance)
    err << error << "\n";
  else if (!instance->init())
  {
    err << "init of \"" << id << "\" failed\n";
    // A plug-in whose init failed must not be used further, so the instance is dropped here and
    // the caller gets null.
    instance.reset();
  }
  return instance;
}

// Called before makeInstance, so that messages logged during creation and init are printed too.
// The callback holds err by reference: the stream has to outlive the host's use of it.
void echoLog(const CommandLine& c, Host& host, std::ostream& err)
{
  if (!c.quiet)
    host.setLogEcho(
        [&err](const LogEntry& e) { err << "log [" << severityName(e.severity) << "] " << e.message << "\n"; });
}

// Returns false in every case, so that a failing step can print its reason and leave in one
// statement.
bool fail(std::ostream& err, const std::string& message)
{
  err << message << "\n";
  return false;
}

// Goes on to the next port after a failure, so one bad file does not cost the others; the result
// is false if at least one was not written.
bool writeOutputs(const CommandLine& c, const RenderResult& result, std::ostream& out, std::ostream& err)
{
  std::error_code ec;
  std::filesystem::create_directories(c.outFolder, ec);
  std::vector<std::string> used;
  bool written = true;
  for (std::size_t p = 0; p < result.outputs.size(); ++p)
  {
    const std::filesystem::path file = c.outFolder / portFileName(result.outputs[p].name, p, used);
    // A WAV header holds a whole number of hertz, so a rate of 44100.5 is written as 44101. The
    // range check of --rate keeps the result well inside 32 bits.
    const auto wav = encodeWav(result.outputs[p].channels, static_cast<std::uint32_t>(std::lround(c.sampleRate)));
    // Set in advance for the case where encodeWav gives nothing: the && below then skips
    // writeFileReplacing, and this text is what gets printed.
    std::string error = "the render of " + file.string() + " is too long for a WAV file";
    if (wav && writeFileReplacing(file, *wav, error))
      out << "wrote " << file.string() << "\n";
    else
    {
      err << error << "\n";
      written = false;
    }
  }
  return written;
}

// Gives each plug-in a Host of its own, so that violations and log settings do not carry over from
// one to the next. A failure is remembered in ok and the listing continues.
int listPlugins(const CommandLine& c, const PluginLibrary& library, std::ostream& out, std::ostream& err)
{
  bool ok = true;
  for (const Descriptor& d : library.descriptors())
  {
    if (!c.pluginId.empty() && d.id != c.pluginId) continue;
    Host host(c.extensions, c.hostName);
    host.setHabits(c.habits);
    echoLog(c, host, err);
    std::unique_ptr<PluginInstance> instance = makeInstance(library, host, d.id, err);
    if (instance) out << describePlugin(d, *instance);
    ok = instance != nullptr && ok;
    // Destroyed before the report, so that rules broken during destruction are counted, and before
    // the host it was created with.
    instance.reset();
    // The call stands left of && on purpose: the other way round, a plug-in that had already
    // failed would have its violations left unprinted.
    ok = reportViolations(host, err) && ok;
  }
  return ok ? 0 : 1;
}

// Renders with one instance: state loaded first, saved last.
bool renderPlugin(const CommandLine& c, PluginInstance& instance, std::ostream& out, std::ostream& err)
{
  // One mode serves both directions: --byte-streams applies to the loading and to the saving of
  // state.
  const StreamMode mode = c.byteStreams ? StreamMode::OneByte : StreamMode::Whole;
  std::string error;
  if (!c.loadState.empty())
  {
    const auto bytes = readWholeFile(c.loadState, kMaxStateFile, error);
    if (!bytes) return fail(err, error);
    if (!instance.loadState(*bytes, mode)) return fail(err, "the plug-in refused the state in " + c.loadState.string());
  }

  // The demo stands until --events replaces it, so the optional holds a sequence wherever it is
  // dereferenced below.
  std::optional<Sequence> sequence = demoSequence();
  if (!c.eventsFile.empty())
  {
    const auto text = readWholeFile(c.eventsFile, kMaxEventsFile, error);
    if (text) sequence = parseSequence(std::string(text->begin(), text->end()), error);
    // Both tests are needed. When the file could not be read, sequence still holds the demo and
    // would pass for a good result.
    if (!text || !sequence) return fail(err, c.eventsFile.string() + ": " + error);
  }
  // Overrides the end for the demo and for an events file alike, including one that states its own
  // "end".
  if (c.lengthSeconds) sequence->endSeconds = *c.lengthSeconds;

  RenderSettings settings;
  settings.sampleRate = c.sampleRate;
  settings.maxBlock = c.maxBlock;
  settings.varyBlocksSeed = c.varyBlocksSeed;
  settings.mode = c.mode;
  settings.transport = c.transport;
  const RenderResult result = render(instance, *sequence, settings);
  if (!result.ok) return fail(err, "render failed: " + result.error);
  out << "rendered " << result.frames << " frames at " << c.sampleRate << " Hz in " << result.processCalls
      << " process calls\n";
  // Comes before the state is saved: when a WAV file cannot be written, the function leaves and no
  // state file is made.
  if (!c.outFolder.empty() && !writeOutputs(c, result, out, err)) return false;

  if (!c.saveState.empty())
  {
    // Taken after the render, so changes that the played events made to the plug-in's state can
    // show up in it.
    const auto state = instance.saveState(mode);
    if (!state) return fail(err, "the plug-in saved no state");
    if (!writeFileReplacing(c.saveState, *state, error)) return fail(err, error);
    out << "saved " << state->size() << " bytes of state to " << c.saveState.string() << "\n";
  }
  return true;
}
}  // namespace

// Walks the arguments once, with options and the plug-in file in any order. When an option is
// repeated, the later value replaces the earlier one, except that --without accumulates. A partly
// filled c is discarded on error, which is why some branches below store a value before ok is
// examined.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error)
{
  CommandLine c;
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an
    // option. It may begin with a dash: --host-name -x gives the name "-x". The reference a stays
    // on the option itself, and messages still name it.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string v;
    // Goes through v rather than straight into the path, so that an empty argument is refused.
    // Empty paths mean "not asked for" in CommandLine, and the option would otherwise be silently
    // ignored.
    auto pathValue = [&](std::filesystem::path& into) {
      if (!value(v) || v.empty()) return false;
      into = v;
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h")
      c.help = true;
    else if (a == "--list")
      c.list = true;
    else if (a == "--no-transport")
      c.transport = false;
    else if (a == "--offline")
      c.mode = RenderMode::Offline;
    else if (a == "--offline-blocked")
      c.mode = RenderMode::OfflineMainBlocked;
    else if (a == "--byte-streams")
      c.byteStreams = true;
    else if (a == "--late-extensions")
      c.habits.readsExtensionsAfterInit = true;
    else if (a == "--quiet")
      c.quiet = true;
    else if (a == "--plugin-id")
      ok = value(c.pluginId);
    else if (a == "--host-name")
      ok = value(c.hostName);
    else if (a == "--events")
      ok = pathValue(c.eventsFile);
    else if (a == "--out")
      ok = pathValue(c.outFolder);
    else if (a == "--load-state")
      ok = pathValue(c.loadState);
    else if (a == "--save-state")
      ok = pathValue(c.saveState);
    else if (a == "--rate")
      ok = value(v) && parseNumber(v, c.sampleRate) && std::isfinite(c.sampleRate) && c.sampleRate >= 1000.0 &&
           c.sampleRate <= 1536000.0;
    else if (a == "--block")
      ok = value(v) && parseNumber(v, c.maxBlock) && c.maxBlock >= 1 && c.maxBlock <= 1048576;
    else if (a == "--vary-blocks")
    {
      // Zero is a valid seed, hence the optional in CommandLine: its presence, not its value,
      // turns varying blocks on.
      std::uint32_t seed = 0;
      ok = value(v) && parseNumber(v, seed);
      c.varyBlocksSeed = seed;
    }
    else if (a == "--length")
    {
      double seconds = 0.0;
      // from_chars also reads "inf" and "nan", which isfinite rejects. Zero is refused and 3600,
      // one hour, is still accepted.
      ok = value(v) && parseNumber(v, seconds) && std::isfinite(seconds) && seconds > 0.0 && seconds <= 3600.0;
      c.lengthSeconds = seconds;
    }
    else if (a == "--without")
      ok = value(v) && switchOff(v, c.extensions);
    else if (a == "--editor-png")
    {
      // Either editor option may come first, so whichever does creates the EditorShot and the
      // other fills in its part.
      if (!c.editorShot) c.editorShot.emplace();
      ok = pathValue(c.editorShot->file);
    }
    else if (a == "--editor-frames")
    {
      int frames = 0;
      ok = value(v) && parseNumber(v, frames) && frames >= 1 && frames <= 100000;
      if (!c.editorShot) c.editorShot.emplace();
      c.editorShot->frames = frames;
    }
    else if (!a.empty() && a[0] == '-')
    {
      // Catches whatever else starts with a dash, so a plug-in file with such a name has to be
      // given as ./-name.
      error = "unknown option " + a;
      return std::nullopt;
    }
    else if (c.plugin.empty())
      c.plugin = a;
    else
    {
      error = "more than one plug-in file: " + a;
      return std::nullopt;
    }
    if (!ok)
    {
      // v tells the two cases apart. "--block 0" leaves "0" in v and reports a bad value;
      // "--block" at the end leaves it empty and reports a missing one. --plugin-id and
      // --host-name bypass v, but they can fail only for want of a value.
      error = v.empty() ? "missing value for " + a : "bad value for " + a + ": " + v;
      return std::nullopt;
    }
  }
  // Checked after the loop because --help needs no plug-in. It does not excuse other mistakes: an
  // unknown option beside it is still an error.
  if (c.plugin.empty() && !c.help)
  {
    error = "no plug-in file";
    return std::nullopt;
  }
  // An empty file here can only mean that --editor-png was absent, since pathValue refuses an
  // empty path.
  if (c.editorShot && c.editorShot->file.empty())
  {
    error = "--editor-frames without --editor-png";
    return std::nullopt;
  }
  return c;
}

// The defaults quoted in the text are written by hand. They have to be changed together with the
// initialisers in CommandLine and EditorShot, and the --without words together with kSwitches.
std::string usageText()
{
  return R"(usage: orvat-host [options] PLUGIN.clap

Loads a CLAP plug-in through its clap_entry and plays events through it on an
audio thread of its own, checking that the plug-in keeps the CLAP rules.

  --list                  describe each plug-in of the file (ports, parameters)
  --plugin-id ID          the plug-in to use (default: the file's first)
  --events FILE           events to play (default: a built-in demo); one a line:
                          "<seconds> on|off KEY [VELOCITY [CHANNEL [ID]]]",
                          "choke KEY [CHANNEL [ID]]", "expr KEY NAME VALUE [CHANNEL]",
                          "param NAME VALUE", "param-id ID VALUE",
                          "midi B0 B1 B2", "sysex B...", "tempo BPM", "play",
                          "stop", "seek BEATS", "flush [NAME VALUE]...",
                          "reset", "reactivate [RATE]", "state FILE",
                          "no-outputs", "end";
                          "#" starts a comment
  --rate HZ               sample rate (default 48000)
  --block FRAMES          largest block (default 512)
  --vary-blocks SEED      pseudo-random block sizes from 1 to the largest
  --offline               render as fast as the plug-in can, as a DAW exports,
                          serving its main-thread timers and callbacks meanwhile
                          (default: each block when its time comes, as a DAW
                          plays)
  --offline-blocked       render as fast as the plug-in can with the main thread
                          blocked until the render ends, as a DAW that exports
                          on its main thread
  --length SECONDS        how long to render (default: to "end", else the last
                          event and 1 s)
  --no-transport          give the plug-in no transport
  --out FOLDER            write each audio output to FOLDER/<port name>.wav
  --load-state FILE       load the plug-in's state from FILE before playing
  --save-state FILE       save the plug-in's state to FILE after playing
  --byte-streams          state streams move one byte per call
  --late-extensions       read the plug-in's extensions only after its init,
                          refusing timers and descriptors registered before
  --without EXTENSION     do not offer a host extension: log, thread-check,
                          timer-support, posix-fd-support, params, state,
                          note-ports or all
  --host-name NAME        the host name the plug-in sees (default orvat-host)
  --editor-png FILE       instead of playing, open the plug-in's editor in a
                          window on the X display named by DISPLAY and write
                          that window to FILE as PNG
  --editor-frames N       16 ms timer ticks to serve the editor before the
                          picture (default 60)
  --quiet                 do not print the plug-in's log
  --help                  this text

Exit status: 0 on success, 1 when anything failed or the plug-in broke a CLAP
rule (each is printed as "violation: ..."), 2 for a bad command line.
)";
}

int runHost(const CommandLine& c, std::ostream& out, std::ostream& err)
{
  std::string error;
  // Declared before the host and the instance, so that it is destroyed last: the plug-in's code
  // has to stay loaded while an instance exists.
  const std::unique_ptr<PluginLibrary> library = PluginLibrary::open(c.plugin, error);
  if (!library)
  {
    err << error << "\n";
    return 1;
  }
  if (c.list) return listPlugins(c, *library, out, err);

  const std::vector<Descriptor> descriptors = library->descriptors();
  // Has to come before front(), which is undefined on an empty vector.
  if (descriptors.empty())
  {
    err << c.plugin.string() << ": the factory lists no plug-in\n";
    return 1;
  }
  const std::string id = c.pluginId.empty() ? descriptors.front().id : c.pluginId;
  Host host(c.extensions, c.hostName);
  host.setHabits(c.habits);
  echoLog(c, host, err);
  std::unique_ptr<PluginInstance> instance = makeInstance(*library, host, id, err);
  // A null instance makes this false without calling either function; makeInstance has already
  // printed why.
  const bool rendered = instance && (c.editorShot ? shootEditor(*instance, host, *c.editorShot, out, err)
                                                  : renderPlugin(c, *instance, out, err));
  instance.reset();
  const bool clean = reportViolations(host, err);
  // Both must hold: a complete render with a single violation still returns 1.
  return rendered && clean ? 0 : 1;
}
}  // namespace orvathost
