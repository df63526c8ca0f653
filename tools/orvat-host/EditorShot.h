#pragma once

#include <filesystem>
#include <ostream>

#include "Host.h"
#include "PluginInstance.h"

namespace orvathost
{
// What --editor-png asks for: the plug-in's editor shown in a window of the
// host's own on the X display named by DISPLAY, served for `frames` of the
// host's 16 ms timer ticks, then the host's window written to `file`.
struct EditorShot
{
  std::filesystem::path file;
  int frames{60};
};

// Main thread. The host's window is the editor's default size with a margin
// around it in the host's own grey. Returns false, with the reason in err,
// when there is no display, the plug-in has no embedded X11 editor, or the
// file cannot be written.
bool shootEditor(PluginInstance& instance, Host& host, const EditorShot& shot, std::ostream& out, std::ostream& err);
}  // namespace orvathost
