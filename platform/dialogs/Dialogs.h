#pragma once

// Open, folder and save dialogs shown by the zenity program as a child
// process: started from an argument vector (never a shell), as the leader of
// its own process group, so that cancelling can end it with everything it
// started. Filters are written as a name, a colon and extensions without
// dots separated by commas, filters separated by semicolons:
// "Preset files:blpreset;Scales:scl,kbm".
//
// osdialog_file blocks its caller until the user answers: call it from a
// thread of its own, never from the host's main thread. Without zenity or a
// display no dialog is shown; the thread's session hears why.

#include <string>
#include <string_view>
#include <vector>

namespace dialogs
{
struct Filter
{
  std::string name;                   // the text before the first ":"
  std::vector<std::string> patterns;  // extensions, in order, empty ones left out
};

// Cuts the text at ";" into entries; an entry without ":" is skipped, every
// other one becomes a filter, even one without patterns. "A:x,,y;B;C:" gives
// A [x, y] and C []. The empty text gives no filters.
std::vector<Filter> parseFilters(std::string_view text);

// The extension a save path without one gets: the default name's (the text
// after its last "."), else the first pattern of the first filter that has
// one, else none.
std::string extensionToAdd(std::string_view defaultName, const std::vector<Filter>& filters);

// What the dialogs shown on one thread tell the code that runs them, and the
// window they belong to. The calls come on the dialog's thread while
// osdialog_file runs.
class Session
{
 public:
  virtual ~Session() = default;

  // The X11 window the dialog is kept above; 0 for none.
  virtual unsigned long parentWindow() const = 0;

  // The dialog's child process runs and leads a process group of this id.
  virtual void childStarted(int processGroup) = 0;

  // That child has ended and is about to be reaped: from now on its id may
  // name another process and must not be signalled.
  virtual void childEnded() = 0;

  // No dialog could be shown; the text says why, for the user.
  virtual void unavailable(std::string reason) = 0;
};

// Installs the calling thread's session (null for none) and returns the one
// it replaces. Without a session dialogs still run but report nothing.
Session* setThreadSession(Session* session);
}  // namespace dialogs

// The filter list of a filter text; never null for a text. Opaque.
struct osdialog_filters;

enum osdialog_file_action
{
  OSDIALOG_OPEN = 0,
  OSDIALOG_OPEN_DIR = 1,
  OSDIALOG_SAVE = 2
};

osdialog_filters* osdialog_filters_parse(const char* text);
void osdialog_filters_free(osdialog_filters* filters);

// Shows the dialog starting in the folder dir (null or empty: zenity's
// choice), proposing the file name (save only; null for none), offering the
// filters (null for none). Returns the chosen absolute path, allocated with
// malloc for the caller to free, or null when the user cancels, the dialog is
// cancelled or no dialog could be shown.
//
// A save without an extension gets one (extensionToAdd of the proposed name
// and the filters), and the user is asked before that amended file is
// replaced; the proposed name is shown with it already.
char* osdialog_file(osdialog_file_action action, const char* dir, const char* filename,
                    const osdialog_filters* filters);
