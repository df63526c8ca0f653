/*
 * Shows blocking file dialogs and turns their answers into text paths, on a thread that
 * FileDialogRunner starts for each task. That thread installs a context with the host and a cancel
 * token, then calls the task; a dialog function reached from there goes through showDialog, whose
 * session object looks up the context for the parent window and records the child process in the
 * token. A reason for failure waits in a thread-local slot until the runner's thread turns it into
 * a reply. The main thread polls for that reply, or cancels and joins.
 */
#include "KTFileDialogHost.h"

#include <signal.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "BLTextUtils.h"
#include "KTFiles.h"

namespace bl
{
namespace
{
struct Context
{
  FileDialogHost host;
  std::shared_ptr<FileDialogCancel> cancel;
};

// One slot per thread, so a dialog never sees the host, token or failure reason of another
// thread's dialog.
thread_local std::unique_ptr<Context> tContext;
thread_local std::string tUnavailable;

// Offered by a save dialog without filters when the default name carries
// the extension after the ":".
constexpr const char* kBuiltInSaveFilters[] = {"WAV audio:wav", "Pilke partials:pil"};

// Passes what the dialog kit reports on a thread to that thread's context
// and unavailability slot. Holds no state, so one object serves all threads.
class ThreadSession final : public dialogs::Session
{
 public:
  unsigned long parentWindow() const override { return static_cast<unsigned long>(currentFileDialogHost().word); }

  void childStarted(int processGroup) override
  {
    if (FileDialogCancel* cancel = currentFileDialogCancel()) cancel->setChildPid(processGroup);
  }

  void childEnded() override
  {
    if (FileDialogCancel* cancel = currentFileDialogCancel()) cancel->setChildPid(0);
  }

  void unavailable(std::string reason) override { setFileDialogUnavailable(std::move(reason)); }
};

// The kit's answer as a text path; the kit's text is released. A path deeper
// than a text path holds is refused with a reason for the user.
TextPath takeChosenPath(char* chosen)
{
  if (!chosen) return TextPath();
  const std::string text(chosen);
  std::free(chosen);
  const TextPath path = fsToBLPath(text);
  // fsToBLPath gives the empty path for "/" as well as for a path that is too deep. A character
  // other than "/" tells the two apart, so choosing the root folder leaves no reason behind.
  if (path.empty() && text.find_first_not_of('/') != std::string::npos)
    setFileDialogUnavailable("The chosen location lies more than 15 folders deep. Please choose one higher up.");
  return path;
}

// Shows one dialog with the thread's session installed while it runs. An
// empty filter text offers no filters.
TextPath showDialog(osdialog_file_action action, const TextPath& startFolder, const char* defaultName,
                    const std::string& filterText)
{
  static ThreadSession session;
  dialogs::Session* previous = dialogs::setThreadSession(&session);
  osdialog_filters* filters = filterText.empty() ? nullptr : osdialog_filters_parse(filterText.c_str());
  // Held in a named string because the dialog call below gets a pointer into it.
  const std::string folder = toStdString(filePathToText(startFolder));
  char* chosen = osdialog_file(action, folder.c_str(), defaultName, filters);
  osdialog_filters_free(filters);
  dialogs::setThreadSession(previous);
  return takeChosenPath(chosen);
}
}  // namespace

namespace linuxdialog
{
std::vector<Filter> parseFilters(const std::string& text)
{
  return dialogs::parseFilters(text);
}
}  // namespace linuxdialog

void FileDialogCancel::cancel()
{
  // The flag is raised before the lock is taken. If the child is recorded later, setChildPid finds
  // the flag set and sends the signal itself; if it is recorded already, the code below sends it.
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> hold(lock_);
  // A negative id addresses the whole process group, so helpers started by the child end too.
  if (childPid_ > 0) ::kill(-childPid_, SIGTERM);
}

void FileDialogCancel::setChildPid(std::int32_t pid)
{
  std::lock_guard<std::mutex> hold(lock_);
  // Zero stands for no child and is never passed to kill, where it would mean the caller's own
  // process group.
  childPid_ = pid > 0 ? pid : 0;
  if (childPid_ > 0 && cancelled_.load(std::memory_order_acquire)) ::kill(-childPid_, SIGTERM);
}

ScopedFileDialogContext::ScopedFileDialogContext(FileDialogHost host, std::shared_ptr<FileDialogCancel> cancel)
{
  if (tContext) throw std::logic_error("a file dialog context is already active on this thread");
  tContext = std::make_unique<Context>(Context{std::move(host), std::move(cancel)});
}

ScopedFileDialogContext::~ScopedFileDialogContext()
{
  tContext.reset();
}

const FileDialogHost& currentFileDialogHost()
{
  return tContext ? tContext->host : kNoHost;
}

FileDialogCancel* currentFileDialogCancel()
{
  return tContext ? tContext->cancel.get() : nullptr;
}

void setFileDialogUnavailable(std::string text)
{
  tUnavailable = std::move(text);
}

std::string takeFileDialogUnavailable()
{
  // Taking the reason empties the slot, so one failure is not reported again for a later dialog on
  // this thread.
  return std::exchange(tUnavailable, std::string());
}

namespace FileDialog
{
TextPath getFilePathForLoad(const TextPath& startFolder, const TextFragment& filters)
{
  return showDialog(OSDIALOG_OPEN, startFolder, nullptr, toStdString(filters));
}

TextPath getFolderForLoad(const TextPath& startFolder, const TextFragment&)
{
  return showDialog(OSDIALOG_OPEN_DIR, startFolder, nullptr, std::string());
}

TextPath getFilePathForSave(const TextPath& startFolder, const TextFragment& defaultName, const TextFragment& filters)
{
  std::string filterText = toStdString(filters);
  if (filterText.empty())
  {
    const std::string extension = toStdString(textUtils::getExtension(defaultName));
    for (const char* builtIn : kBuiltInSaveFilters)
    {
      const std::string_view text(builtIn);
      // Compares the text after the last ":", so the extension "wav" picks "WAV audio:wav". When
      // nothing matches, the filter text stays empty and the dialog offers no filters.
      if (text.substr(text.rfind(':') + 1) != extension) continue;
      filterText = builtIn;
      break;
    }
  }
  const TextPath chosen = showDialog(OSDIALOG_SAVE, startFolder, toStdString(defaultName).c_str(), filterText);
  return addSaveExtension(chosen, defaultName, TextFragment(filterText.data(), filterText.size()));
}

TextPath addSaveExtension(const TextPath& path, const TextFragment& defaultName, const TextFragment& filters)
{
  // An empty path means that nothing was chosen and must stay empty, or a cancelled dialog would
  // come back as a file name.
  if (path.empty() || FileUtils::getExtensionFromPath(path).lengthInBytes() > 0) return path;
  const std::string extension =
      dialogs::extensionToAdd(toStdString(defaultName), linuxdialog::parseFilters(toStdString(filters)));
  if (extension.empty()) return path;
  TextPath result;
  // Elements cannot be edited in place here, so the path is rebuilt: with "wav" to add, a/b/take
  // copies a and b, then appends "take.wav".
  for (std::size_t i = 0; i + 1 < path.getSize(); ++i) result.push_back(path[i]);
  result.push_back(
      TextFragment(path[path.getSize() - 1], TextFragment("."), TextFragment(extension.data(), extension.size())));
  return result;
}
}  // namespace FileDialog

FileDialogRunner::FileDialogRunner(FileDialogHost host) : host_(std::move(host)) {}

// Destroying a std::thread that is still joinable ends the program, so the join inside cancel is
// needed even when the task finished long ago.
FileDialogRunner::~FileDialogRunner()
{
  cancel();
}

bool FileDialogRunner::start(Task task)
{
  if (!task || isRunning()) return false;
  // A thread that has finished its task only has to be joined.
  if (thread_.joinable()) thread_.join();
  token_ = std::make_shared<FileDialogCancel>();
  // Set before the thread exists: set afterwards, it could overwrite the false of a task that had
  // already finished, and the runner would seem busy from then on.
  running_.store(true, std::memory_order_release);
  // The task, host and token are held by the closure itself, but the reply, its lock and the
  // running flag are reached through this, so the runner must outlive the thread.
  thread_ = std::thread([this, task = std::move(task), host = host_, token = token_] {
    static const Path kUnavailable("do/file_dialog_unavailable");
    Message reply;
    std::string why;
    {
      ScopedFileDialogContext context(host, token);
      try
      {
        reply = task();
      }
      catch (const std::exception& failure)
      {
        setFileDialogUnavailable(failure.what());
      }
      catch (...)
      {
        setFileDialogUnavailable("The file dialog failed.");
      }
      // Read on this thread, since the slot is thread-local, and after the handlers, which store
      // their own reasons in it.
      why = takeFileDialogUnavailable();
    }
    std::optional<Message> out;
    // A reason wins over any message the task returned; with neither, there is no reply at all.
    if (!why.empty())
      out = Message(kUnavailable, Value(TextFragment(why.data(), why.size())));
    else if (!reply.address.empty())
      out = std::move(reply);
    if (out && !token->isCancelled())
    {
      std::lock_guard<std::mutex> hold(replyLock_);
      reply_ = std::move(out);
    }
    // Cleared last, so a main thread that sees isRunning turn false finds the reply already
    // stored.
    running_.store(false, std::memory_order_release);
  });
  return true;
}

std::optional<Message> FileDialogRunner::takeReply()
{
  std::lock_guard<std::mutex> hold(replyLock_);
  return std::exchange(reply_, std::nullopt);
}

void FileDialogRunner::cancel()
{
  if (token_) token_->cancel();
  // Joining before the reply is dropped matters: a task that had passed its cancel check could
  // otherwise still store one afterwards.
  if (thread_.joinable()) thread_.join();
  token_.reset();
  std::lock_guard<std::mutex> hold(replyLock_);
  reply_.reset();
}
}  // namespace bl
