/*
 * Runs zenity to ask for a path and hands the answer back as a malloc'd string, or null.
 * osdialog_file checks for a display and the program, builds an argument vector and passes it to
 * runZenity, which turns exit status and output into an Outcome. A save can take several rounds: a
 * missing extension is added, a second dialog asks about replacing that file, and a refusal leads
 * back to the save dialog. Notices and failure texts go to a thread-local session, so that has to
 * be installed on the calling thread beforehand.
 */
#include "Dialogs.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "ChildProcess.h"

struct osdialog_filters
{
  std::vector<dialogs::Filter> filters;
};

namespace dialogs
{
namespace
{
// Borrowed, not owned: a session must stay alive while it is installed. Each thread starts with
// null, so one set on another thread is not seen here.
thread_local Session* tSession = nullptr;

// A chosen path is at most a few kilobytes; anything longer is no path.
constexpr std::size_t kMaxAnswerBytes = 1u << 16;

// The last dot decides: "a.tar.gz" gives "gz", while "name" and "name." give an empty view. The
// result points into the argument and must not outlive it.
std::string_view extensionOf(std::string_view name)
{
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text comes back.
std::string_view lastComponent(std::string_view path)
{
  return path.substr(path.rfind('/') + 1);
}

bool hasDisplay()
{
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(variable); value && *value) return true;
  return false;
}

char* copyForCaller(const std::string& text)
{
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

enum class Answer
{
  yes,    // exit status 0: a path chosen, or the question answered yes
  no,     // exit status 1: cancelled, or the question answered no
  ended,  // ended by a signal: the dialog was cancelled from outside
  failed  // no dialog was shown; the text says why
};

struct Outcome
{
  Answer answer;
  std::string text;  // the output without its final line break, or why it failed
};

Outcome runZenity(std::vector<std::string> arguments)
{
  // Captured by value below, so that both callbacks reach the session installed when the dialog
  // began.
  Session* session = tSession;
  childprocess::ToolRun run;
  run.arguments = std::move(arguments);
  if (session && session->parentWindow() != 0)
    run.arguments.push_back("--attach=" + std::to_string(session->parentWindow()));
  run.captureOutput = true;
  run.maxOutputBytes = kMaxAnswerBytes;
  run.timeout = std::nullopt;  // the user takes as long as they like
  run.onStarted = [session](int processGroup) {
    if (session) session->childStarted(processGroup);
  };
  run.onEnded = [session] {
    if (session) session->childEnded();
  };
  childprocess::ToolResult result = childprocess::runTool(run);
  // Failed starts and oversized output are ruled out before the status is read, so neither can
  // pass for a choice or a cancel.
  if (!result.started) return {Answer::failed, "The file dialog program zenity could not be started."};
  if (result.outputTooLarge) return {Answer::failed, "The file dialog answered with something that is no path."};
  switch (result.exitStatus)
  {
    case 0:
      // Just one line break goes, the one ending the output; a path that itself ends in a line
      // break keeps its own.
      if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
      return {Answer::yes, std::move(result.output)};
    case 1: return {Answer::no, {}};
    case -1: return {Answer::ended, {}};
    default:
      return {Answer::failed, "The file dialog could not be shown (zenity ended with status " +
                                  std::to_string(result.exitStatus) + ")."};
  }
}

std::vector<std::string> fileArguments(const std::string& zenity, osdialog_file_action action,
                                       const std::string& folder, const std::string& name,
                                       const std::vector<Filter>& filters)
{
  std::vector<std::string> arguments{zenity, "--file-selection"};
  switch (action)
  {
    case OSDIALOG_OPEN: arguments.push_back("--title=Open File"); break;
    case OSDIALOG_OPEN_DIR: arguments.insert(arguments.end(), {"--title=Choose Folder", "--directory"}); break;
    case OSDIALOG_SAVE:
      arguments.insert(arguments.end(), {"--title=Save File", "--save", "--confirm-overwrite"});
      break;
  }
  // A folder with a final "/" opens inside it, with the name proposed.
  std::string start = folder;
  if (!start.empty() && start.back() != '/') start += '/';
  // With an empty folder the name stands alone, as in "--filename=take.wav"; the open dialogs
  // ignore it.
  if (action == OSDIALOG_SAVE) start += name;
  if (!start.empty()) arguments.push_back("--filename=" + start);
  for (const Filter& filter : filters)
  {
    if (filter.patterns.empty()) continue;
    std::string argument = "--file-filter=" + filter.name + " |";
    for (const std::string& pattern : filter.patterns) argument += " *." + pattern;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// The two buttons end zenity with 0 and 1, which runZenity reports as yes and no. Without
// --no-markup, a "&" or "<" in the file name would be read as markup.
std::vector<std::string> replaceArguments(const std::string& zenity, std::string_view fileName)
{
  return {zenity,
          "--question",
          "--no-markup",
          "--title=Replace File?",
          "--text=A file named \"" + std::string(fileName) + "\" already exists. Do you want to replace it?",
          "--ok-label=Replace",
          "--cancel-label=Choose Another Name"};
}

char* reportUnavailable(std::string reason)
{
  if (tSession) tSession->unavailable(std::move(reason));
  return nullptr;
}
}  // namespace

std::vector<Filter> parseFilters(std::string_view text)
{
  std::vector<Filter> filters;
  while (!text.empty())
  {
    const std::size_t semicolon = text.find(';');
    const std::string_view entry = text.substr(0, semicolon);
    // Moves on before the entry is checked, so that skipping one without a colon cannot loop
    // forever.
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    Filter filter{std::string(entry.substr(0, colon)), {}};
    std::string_view patterns = entry.substr(colon + 1);
    // The end is tested after storing, so the piece behind the last comma is kept: "x,,y" is cut
    // into "x", "" and "y", and the empty one is dropped.
    for (;;)
    {
      const std::size_t comma = patterns.find(',');
      const std::string_view pattern = patterns.substr(0, comma);
      if (!pattern.empty()) filter.patterns.emplace_back(pattern);
      if (comma == std::string_view::npos) break;
      patterns.remove_prefix(comma + 1);
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

std::string extensionToAdd(std::string_view defaultName, const std::vector<Filter>& filters)
{
  const std::string_view own = extensionOf(defaultName);
  if (!own.empty()) return std::string(own);
  for (const Filter& filter : filters)
    if (!filter.patterns.empty()) return filter.patterns.front();
  return {};
}

Session* setThreadSession(Session* session)
{
  Session* previous = tSession;
  tSession = session;
  return previous;
}
}  // namespace dialogs

// Null gives null, which osdialog_file takes as no filters; an empty text gives an empty list that
// still has to be freed.
osdialog_filters* osdialog_filters_parse(const char* text)
{
  if (!text) return nullptr;
  return new osdialog_filters{dialogs::parseFilters(text)};
}

void osdialog_filters_free(osdialog_filters* filters)
{
  delete filters;
}

char* osdialog_file(osdialog_file_action action, const char* dir, const char* filename, const osdialog_filters* filters)
{
  using namespace dialogs;
  if (!hasDisplay()) return reportUnavailable("File dialogs need a graphical display.");
  const std::optional<std::string> zenity = childprocess::findOnPath("zenity");
  if (!zenity) return reportUnavailable("File dialogs need the program zenity, which is not installed.");

  const std::vector<Filter> noFilters;
  const std::vector<Filter>& offered = filters ? filters->filters : noFilters;
  std::string folder = dir ? dir : "";
  std::string name = filename ? filename : "";
  // Fixed before the loop, so later rounds add the same extension whatever name they propose.
  const std::string extension = action == OSDIALOG_SAVE ? extensionToAdd(name, offered) : std::string();
  if (!name.empty() && extensionOf(name).empty() && !extension.empty()) name += "." + extension;

  for (;;)
  {
    Outcome chosen = runZenity(fileArguments(*zenity, action, folder, name, offered));
    if (chosen.answer == Answer::failed) return reportUnavailable(std::move(chosen.text));
    if (chosen.answer != Answer::yes || chosen.text.empty()) return nullptr;
    std::string path = std::move(chosen.text);
    // Looks at the last component alone: in "/home/u/v1.2/New" the folder's dot is no extension.
    if (action != OSDIALOG_SAVE || extension.empty() || !extensionOf(lastComponent(path)).empty())
      return copyForCaller(path);

    // zenity asked about replacing the name as typed; the file written is
    // the one with the extension, so ask again when that one exists.
    path += "." + extension;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is asked
    // about too.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return copyForCaller(path);
    Outcome replace = runZenity(replaceArguments(*zenity, lastComponent(path)));
    if (replace.answer == Answer::failed) return reportUnavailable(std::move(replace.text));
    if (replace.answer == Answer::yes) return copyForCaller(path);
    if (replace.answer == Answer::ended) return nullptr;
    // The next round starts at the refused path: "/home/u/Bright.blpreset" gives folder "/home/u"
    // and name "Bright.blpreset", while "/a.x" keeps "/" as its folder.
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    name = lastComponent(path);
  }
}
