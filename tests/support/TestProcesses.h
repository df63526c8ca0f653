#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TestFiles.h"

// Looking at child processes from tests: their state in /proc, and fake
// helper programs written as shell scripts.
namespace testsupport
{
// The state letter of a process in /proc ('R', 'S', 'Z' for a zombie ...);
// 0 when there is no such process.
inline char processState(int pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state) || state.empty()) return 0;
  return state[0];
}

// False once the process is gone or only a zombie waiting for its parent.
inline bool isRunning(int pid)
{
  const char state = processState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

// Waits (boundedly, up to 5 s) for a signalled process to disappear.
inline bool endsSoon(int pid)
{
  for (int i = 0; i < 500 && isRunning(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !isRunning(pid);
}

// Waits (boundedly, up to 5 s) for a child to write its process id into a
// file; 0 when it never does.
inline int readPid(const std::filesystem::path& file)
{
  for (int i = 0; i < 500; ++i)
  {
    std::ifstream in(file);
    int pid = 0;
    if (in >> pid) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Writes a shell script and makes it executable.
inline void writeScript(const std::filesystem::path& path, const std::string& script)
{
  writeFile(path, script);
  chmod(path.c_str(), 0755);
}
}  // namespace testsupport
