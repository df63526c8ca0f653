#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLText.h"
#include "Dialogs.h"

// File dialogs: open, folder and save, chosen paths as text paths, and what a
// dialog running on a thread of its own needs: the host it belongs to, a
// cancel token that ends its child process, and a slot through which it says
// that no dialog could be shown.
namespace bl
{
namespace linuxdialog
{
// A parsed filter: the display name and the extensions without dots.
using Filter = dialogs::Filter;

// "A:x,,y;B;C:" gives A [x, y] and C []: entries without ":" are skipped,
// empty extensions left out, the empty text gives no filters.
std::vector<Filter> parseFilters(const std::string& text);
}  // namespace linuxdialog

// What the embedding code lends the dialogs of one thread. The word is the
// X11 window a dialog is kept above (0 for none); the function belongs to the
// embedding code and no dialog here calls it.
struct FileDialogHost
{
  std::uintptr_t word{0};
  std::function<void()> function;
};

inline const FileDialogHost kNoHost{};

// Shared between the thread that runs a dialog and the thread that may
// cancel it. The lock orders recording the child against signalling it; the
// flag is atomic so that a cancel is never lost between the two.
class FileDialogCancel
{
 public:
  // Marks the token cancelled and ends the recorded child's process group.
  void cancel();

  // Records the running child (the leader of its process group), or none
  // for an id of 0 or less; a child recorded after a cancel is ended at once.
  // The dialog's thread records none once the child has ended, before it is
  // reaped, so no other process is ever signalled.
  void setChildPid(std::int32_t pid);

  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;
  std::int32_t childPid_{0};  // guarded by lock_
};

// Installs a dialog context (a host and a cancel token) on the calling thread
// for as long as it lives. At most one per thread: a second one throws
// std::logic_error.
class ScopedFileDialogContext
{
 public:
  ScopedFileDialogContext(FileDialogHost host, std::shared_ptr<FileDialogCancel> cancel);
  ~ScopedFileDialogContext();
  ScopedFileDialogContext(const ScopedFileDialogContext&) = delete;
  ScopedFileDialogContext& operator=(const ScopedFileDialogContext&) = delete;
};

// The calling thread's context: its host, or kNoHost; its cancel token (not
// a share), or null.
const FileDialogHost& currentFileDialogHost();
FileDialogCancel* currentFileDialogCancel();

// The calling thread's slot for why no dialog could be shown.
void setFileDialogUnavailable(std::string text);
std::string takeFileDialogUnavailable();

// Blocking dialogs: each returns when the user has answered. Never call them
// on the host's main thread; run them through a FileDialogRunner. A cancelled
// dialog gives the empty path, as does one that could not be shown (which
// leaves its reason in the thread's slot) and a chosen path deeper than a
// text path holds (with a reason too: cut short it would name another file).
namespace FileDialog
{
// Filters are written "Name:ext1,ext2;Name2:ext".
TextPath getFilePathForLoad(const TextPath& startFolder, const TextFragment& filters);
TextPath getFolderForLoad(const TextPath& startFolder, const TextFragment& unused);

// With no filter text, a default name ending in ".wav" or ".pil" offers the
// matching built-in filter. A chosen path without an extension gets one.
TextPath getFilePathForSave(const TextPath& startFolder, const TextFragment& defaultName, const TextFragment& filters);

// The path with an extension added to its last element when it has none:
// the default name's, else the first one of the filters.
TextPath addSaveExtension(const TextPath& path, const TextFragment& defaultName, const TextFragment& filters);
}  // namespace FileDialog

// Runs one file-dialog task at a time on a thread of its own, so the main
// thread never waits for the user. Every call comes from the main thread,
// which polls for the reply (once per frame). The task runs on the runner's
// thread inside a dialog context with the runner's host and a fresh cancel
// token; it must touch only what it holds by value.
class FileDialogRunner
{
 public:
  using Task = std::function<Message()>;

  explicit FileDialogRunner(FileDialogHost host = kNoHost);
  ~FileDialogRunner();  // cancels a running dialog
  FileDialogRunner(const FileDialogRunner&) = delete;
  FileDialogRunner& operator=(const FileDialogRunner&) = delete;

  // Starts the task; false, and the task dropped, for an empty task or while
  // another one runs (one dialog at a time).
  bool start(Task task);

  bool isRunning() const { return running_.load(std::memory_order_acquire); }

  // The finished task's reply, taken once: its message when the address is
  // not empty, or "do/file_dialog_unavailable" with the reason as text when
  // no dialog could be shown. None while the task runs or when it had
  // nothing to say (a cancelled dialog).
  std::optional<Message> takeReply();

  // Ends the running dialog's child process group and waits for the task to
  // return, which is prompt once its child has gone. A reply not yet taken is
  // dropped. Nothing happens when no task runs.
  void cancel();

 private:
  const FileDialogHost host_;
  std::thread thread_;                       // main thread: start, join
  std::shared_ptr<FileDialogCancel> token_;  // main thread; shared with the task
  std::atomic<bool> running_{false};         // set by start, cleared by the task's thread
  std::mutex replyLock_;
  std::optional<Message> reply_;  // guarded by replyLock_
};
}  // namespace bl
