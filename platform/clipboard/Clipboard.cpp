/*
 * Reads and writes clipboard text through xclip or xsel run as a child process, or through a
 * mutex-guarded string in this process when no display or tool is found. Each call chooses its
 * route afresh, and nothing copies text between the two stores.
 */
#include "Clipboard.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "ChildProcess.h"

namespace clipboard
{
using childprocess::findOnPath;
using childprocess::runTool;
using childprocess::ToolResult;
using childprocess::ToolRun;

namespace
{
struct LocalClipboard
{
  std::mutex mutex;
  std::string text;
};

LocalClipboard& localClipboard()
{
  static LocalClipboard clipboard;
  return clipboard;
}

enum class ToolKind
{
  xclip,
  xsel
};

struct Tool
{
  ToolKind kind;
  std::string path;
};

// An empty DISPLAY counts as unset, and xclip wins when both tools are installed.
std::optional<Tool> x11Tool()
{
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  if (auto path = findOnPath("xclip")) return Tool{ToolKind::xclip, *path};
  if (auto path = findOnPath("xsel")) return Tool{ToolKind::xsel, *path};
  return std::nullopt;
}
}  // namespace

std::string readText()
{
  if (const std::optional<Tool> tool = x11Tool())
  {
    ToolRun run;
    if (tool->kind == ToolKind::xclip)
      run.arguments = {tool->path, "-selection", "clipboard", "-o"};
    else
      run.arguments = {tool->path, "--clipboard", "--output"};
    run.captureOutput = true;
    ToolResult result = runTool(run);
    // A failed or timed-out run gives an empty string, just like an empty clipboard; the local
    // text is not tried.
    return result.succeeded() ? std::move(result.output) : std::string();
  }
  LocalClipboard& local = localClipboard();
  std::lock_guard<std::mutex> lock(local.mutex);
  return local.text;
}

void writeText(const std::string& text)
{
  if (const std::optional<Tool> tool = x11Tool())
  {
    ToolRun run;
    // The tool stays behind in the background as the clipboard's owner until
    // another program takes the clipboard.
    if (tool->kind == ToolKind::xclip)
      run.arguments = {tool->path, "-selection", "clipboard", "-i"};
    else
      run.arguments = {tool->path, "--clipboard", "--input"};
    // Without this flag the child would read /dev/null instead of the text.
    run.sendInput = true;
    run.input = text;
    runTool(run);
    return;
  }
  LocalClipboard& local = localClipboard();
  // Held while assigning, so a concurrent readText copies either the old or the new text whole.
  std::lock_guard<std::mutex> lock(local.mutex);
  local.text = text;
}
}  // namespace clipboard
