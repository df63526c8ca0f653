#pragma once

// Runs a helper program as a child process: no shell, an argument vector, its
// own process group (whose id is the child's process id), only the three
// standard streams inherited. Blocks the calling thread until the child has
// ended, or for at most the timeout when there is one; a child still running
// then is killed with its group.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace childprocess
{
struct ToolRun
{
  std::vector<std::string> arguments;  // arguments[0] is the program's path
  bool sendInput{false};               // else the child's input is /dev/null
  std::string input;
  bool captureOutput{false};  // else the child's output goes to /dev/null
  std::size_t maxOutputBytes{16u << 20};
  // No timeout: wait for as long as the child runs (a dialog the user answers).
  std::optional<std::chrono::milliseconds> timeout{std::chrono::milliseconds(2000)};

  // Called on the calling thread as soon as the child runs, with its process
  // id, which is also the id of its process group.
  std::function<void(int processId)> onStarted;
  // Called on the calling thread once the child has ended, before it is
  // reaped: until this returns, its id cannot name any other process, so
  // whoever signals the group must forget the id here.
  std::function<void()> onEnded;
};

struct ToolResult
{
  bool started{false};
  bool timedOut{false};
  bool outputTooLarge{false};  // the child was killed and the output dropped
  int exitStatus{-1};          // -1 when the child did not exit normally
  std::string output;

  bool succeeded() const { return started && !timedOut && !outputTooLarge && exitStatus == 0; }
};

ToolResult runTool(const ToolRun& run);

// The first executable file of that name in a folder of PATH; none when PATH
// is unset or no folder has it.
std::optional<std::string> findOnPath(std::string_view name);
}  // namespace childprocess
