/*
 * Starts a program with posix_spawn, feeds it input and collects its output in one poll loop, then
 * waits for it and reaps it. runTool creates the channels, calls spawn, closes the child's ends
 * and moves bytes until both of its own ends are closed. waitUntilEnded then observes the exit
 * without reaping, so that the group can still be killed and onEnded called while the id is
 * reserved; waitpid comes last. One deadline covers both the transfer and the wait. findOnPath
 * stands apart and looks up a program's path.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace childprocess
{
namespace
{
using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction, so that runTool's early returns leave none
// open. A value of -1 means empty, and close may be repeated.
class FileDescriptor
{
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void close()
  {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void reset(int fd)
  {
    close();
    fd_ = fd;
  }

 private:
  int fd_{-1};
};

// Rounds down, so less than a millisecond left counts as passed. The result is never negative,
// since poll takes a negative timeout as no limit.
int millisecondsLeft(Clock::time_point deadline)
{
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

enum class Ending
{
  ended,          // the child has ended and waits to be reaped
  alreadyReaped,  // the host ignores SIGCHLD, so the system reaped it
  timedOut,
  failed
};

// Waits until the child has ended, without reaping it, so that its id stays
// reserved. With a deadline, checks every millisecond until it passes.
Ending waitUntilEnded(pid_t pid, std::optional<Clock::time_point> deadline)
{
  for (;;)
  {
    // Zeroed because with WNOHANG waitid also returns 0 while the child is still running, and
    // si_pid must then read 0, not leftover data.
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (deadline ? WNOHANG : 0);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0)
    {
      if (info.si_pid == pid) return Ending::ended;
    }
    else if (errno == ECHILD)
    {
      return Ending::alreadyReaped;
    }
    else if (errno != EINTR)
    {
      return Ending::failed;
    }
    if (!deadline) continue;
    if (millisecondsLeft(*deadline) == 0) return Ending::timedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The child's exit status, or -1 when it ended by a signal.
int statusOf(int status)
{
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// inputFd and outputFd are the child's ends, or negative for /dev/null. The copies dup2 makes are
// not close-on-exec, so they survive into the program while the descriptors they came from do not.
bool spawn(const ToolRun& run, int inputFd, int outputFd, pid_t& pid)
{
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  if (inputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The host's other descriptors (sockets, audio devices) stay out of the
  // child, which may outlive this call (a clipboard tool stays as the owner).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // A signal mask and ignored signals survive exec, so both are reset; otherwise the child of a
  // host that ignores SIGPIPE would ignore it too. Group 0 makes the child the leader of a new
  // group, which the kill with -pid in runTool relies on.
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaultSignals;
  sigfillset(&defaultSignals);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const std::string& a : run.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // The array has to end with a null pointer. argv[0] is used as a path as it stands: posix_spawn
  // does not search PATH.
  argv.push_back(nullptr);
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);

  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0;
}
}  // namespace

ToolResult runTool(const ToolRun& run)
{
  ToolResult result;
  if (run.arguments.empty()) return result;

  // The input goes through a socket so that a child that exits without
  // reading cannot raise SIGPIPE in the host (send with MSG_NOSIGNAL).
  FileDescriptor inputParent, inputChild, outputParent, outputChild;
  if (run.sendInput)
  {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return result;
    inputParent.reset(pair[0]);
    inputChild.reset(pair[1]);
  }
  if (run.captureOutput)
  {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    outputParent.reset(pipeFds[0]);
    outputChild.reset(pipeFds[1]);
  }

  pid_t pid = -1;
  if (!spawn(run, inputChild.get(), outputChild.get(), pid)) return result;
  result.started = true;
  // The child's ends must be closed here: a write end kept open would hide the end of the output,
  // and a socket end kept open would hide from send that the child has gone.
  inputChild.close();
  outputChild.close();
  if (run.onStarted) run.onStarted(pid);

  std::optional<Clock::time_point> deadline;
  if (run.timeout) deadline = Clock::now() + *run.timeout;
  std::size_t written = 0;
  // With nothing to send, closing at once is what gives the child its end of input.
  if (run.sendInput && run.input.empty()) inputParent.close();

  bool killed = false;
  // Runs until both ends are closed, not until the child exits: a background process that
  // inherited the output can keep this loop going up to the deadline.
  while (inputParent.isOpen() || outputParent.isOpen())
  {
    pollfd fds[2];
    nfds_t count = 0;
    if (inputParent.isOpen()) fds[count++] = {inputParent.get(), POLLOUT, 0};
    if (outputParent.isOpen()) fds[count++] = {outputParent.get(), POLLIN, 0};
    const int left = deadline ? millisecondsLeft(*deadline) : -1;
    if (left == 0)
    {
      result.timedOut = true;
      killed = true;
      break;
    }
    const int ready = poll(fds, count, left);
    if (ready < 0 && errno != EINTR)
    {
      killed = true;
      break;
    }
    if (ready <= 0) continue;

    for (nfds_t i = 0; i < count; ++i)
    {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inputParent.get())
      {
        // MSG_DONTWAIT sends what fits and returns; a blocking send of a large input could stall
        // here while the child waits for its output to be read.
        const ssize_t n = send(inputParent.get(), run.input.data() + written, run.input.size() - written,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) inputParent.close();
      }
      else
      {
        char buffer[16384];
        const ssize_t n = read(outputParent.get(), buffer, sizeof buffer);
        if (n > 0)
        {
          // Output of exactly maxOutputBytes is still accepted.
          if (result.output.size() + static_cast<std::size_t>(n) > run.maxOutputBytes)
          {
            result.outputTooLarge = true;
            result.output.clear();
            killed = true;
            break;
          }
          result.output.append(buffer, static_cast<std::size_t>(n));
        }
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        {
          outputParent.close();
        }
      }
    }
    if (killed) break;
  }

  // Wait for the exit, still within the deadline. The child is not reaped
  // before it is signalled, nor before onEnded, so its group id cannot belong
  // to anyone else meanwhile.
  if (!killed)
  {
    switch (waitUntilEnded(pid, deadline))
    {
      case Ending::ended: break;
      case Ending::alreadyReaped:
        // Its status is lost; that counts as success.
        if (run.onEnded) run.onEnded();
        result.exitStatus = 0;
        return result;
      case Ending::timedOut:
        result.timedOut = true;
        killed = true;
        break;
      case Ending::failed: killed = true; break;
    }
  }
  if (killed)
  {
    // The negative id signals the whole group, including processes the child started and left in
    // it.
    kill(-pid, SIGKILL);
    waitUntilEnded(pid, std::nullopt);
  }
  if (run.onEnded) run.onEnded();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
  {}
  if (!result.timedOut && !result.outputTooLarge) result.exitStatus = statusOf(status);
  return result;
}

std::optional<std::string> findOnPath(std::string_view name)
{
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true)
  {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // Empty entries, as in "/bin::/usr/bin", are skipped, not read as the current folder.
    if (!folder.empty())
    {
      const std::string candidate = (std::filesystem::path(folder) / name).string();
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}
}  // namespace childprocess
