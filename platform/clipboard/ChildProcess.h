#pragma once

// Runs a helper program as a child process: no shell, an argument vector, its
// own process group, only the three standard streams inherited. Blocks the
// calling thread for at most the timeout; a child still running then is
// killed with its group.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace clipboard
{
struct ToolRun
{
  std::vector<std::string> arguments;  // arguments[0] is the program's path
  bool sendInput{false};               // else the child's input is /dev/null
  std::string input;
  bool captureOutput{false};  // else the child's output goes to /dev/null
  std::size_t maxOutputBytes{16u << 20};
  std::chrono::milliseconds timeout{2000};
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
}  // namespace clipboard
