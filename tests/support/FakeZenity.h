#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TestProcesses.h"

namespace testsupport
{
// A zenity stand-in first on PATH, with a display name set, for as long as it
// lives. Each call logs its arguments and gives the next of the answers
// queued: an exit status with an optional line of output, given at once or
// once the test releases it (as a user answers a dialog left open), or a
// sleep that lasts until its process group is ended (the sleeper is a child
// of the script, so only a signal to the whole group ends both).
class FakeZenity
{
 public:
  FakeZenity()
  {
    writeScript(folder_.path() / "zenity",
                "#!/bin/sh\n"
                "here=${0%/*}\n"
                "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> \"$here/calls\"\n"
                "n=$(cat \"$here/count\" 2>/dev/null || echo 0)\n"
                "n=$((n + 1))\n"
                "echo $n > \"$here/count\"\n"
                "line=$(sed -n \"${n}p\" \"$here/answers\")\n"
                "case \"$line\" in =*)\n"
                "  line=${line#=}\n"
                "  while [ ! -e \"$here/released\" ]; do sleep 0.05; done\n"
                "  rm -f \"$here/released\"\n"
                "esac\n"
                "case \"$line\" in +*)\n"
                "  line=${line#+}\n"
                "  sleep 60 > /dev/null 2>&1 &\n"
                "  echo $! > \"$here/sleeper\"\n"
                "esac\n"
                "if [ \"$line\" = sleep ]; then\n"
                "  sleep 60 &\n"
                "  echo $! > \"$here/sleeper\"\n"
                "  wait\n"
                "  exit 0\n"
                "fi\n"
                "status=${line%% *}\n"
                "[ \"$status\" = \"$line\" ] || printf '%s\\n' \"${line#* }\"\n"
                "exit \"${status:-0}\"\n");
    const char* path = std::getenv("PATH");
    setenv("PATH", (folder_.path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    unsetenv("WAYLAND_DISPLAY");
  }

  // The next call exits with the status after printing the output, if any.
  // Leaving a sleeper, it first starts one in the background that stays in
  // its process group after it has exited.
  void answer(int status, const std::string& output = {}, bool leaveSleeper = false)
  {
    const std::string line = output.empty() ? std::to_string(status) : std::to_string(status) + " " + output;
    append(leaveSleeper ? "+" + line : line);
  }

  // The next call sleeps until its group is ended.
  void answerBySleeping() { append("sleep"); }

  // The next call answers as answer() does once release() is called.
  void answerWhenReleased(int status, const std::string& output = {})
  {
    append("=" + (output.empty() ? std::to_string(status) : std::to_string(status) + " " + output));
  }
  void release() const { writeFile(folder_.path() / "released", ""); }

  // The arguments of every call so far, the program's name left out.
  std::vector<std::vector<std::string>> calls() const
  {
    std::vector<std::vector<std::string>> out(1);
    std::istringstream in(readFile(folder_.path() / "calls"));
    for (std::string line; std::getline(in, line);)
      if (line == "--")
        out.emplace_back();
      else
        out.back().push_back(line);
    out.pop_back();
    return out;
  }

  // The last sleeper's process id once it has started (0 if it never does);
  // the next sleeper is awaited afresh.
  int takeSleeperPid() const
  {
    const int pid = readPid(folder_.path() / "sleeper");
    std::filesystem::remove(folder_.path() / "sleeper");
    return pid;
  }

  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  void append(const std::string& line)
  {
    answers_ += line + "\n";
    writeFile(folder_.path() / "answers", answers_);
  }

  SavedVariable path_{"PATH"};
  SavedVariable display_{"DISPLAY"};
  SavedVariable wayland_{"WAYLAND_DISPLAY"};
  TemporaryFolder folder_;
  std::string answers_;
};
}  // namespace testsupport
