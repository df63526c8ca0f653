#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "EditorShot.h"
#include "Host.h"
#include "Renderer.h"

namespace orvathost
{
// What the orvat-host program was asked to do.
struct CommandLine
{
  std::filesystem::path plugin;
  bool help{false};
  bool list{false};
  std::string pluginId;              // empty: the library's first plug-in
  std::filesystem::path eventsFile;  // empty: the built-in demo
  double sampleRate{48000.0};
  std::uint32_t maxBlock{512};
  std::optional<std::uint32_t> varyBlocksSeed;
  RenderMode mode{RenderMode::RealTime};
  std::optional<double> lengthSeconds;
  bool transport{true};
  std::filesystem::path outFolder;  // empty: no WAV files
  std::filesystem::path loadState;
  std::filesystem::path saveState;
  bool byteStreams{false};
  HostExtensions extensions;
  HostHabits habits;
  std::string hostName{"orvat-host"};
  bool quiet{false};
  std::optional<EditorShot> editorShot;  // set: a picture of the editor instead of a render
};

// None, with the reason in error, for arguments it does not understand. The
// arguments exclude the program's name.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error);

std::string usageText();

// Does what the command line asks; what it did goes to out, the plug-in's log
// (unless quiet), failures and every violation of the CLAP rules to err.
// Returns 0 on success, 1 on any failure or violation. The calling thread is
// the host's main thread.
int runHost(const CommandLine& commandLine, std::ostream& out, std::ostream& err);
}  // namespace orvathost
