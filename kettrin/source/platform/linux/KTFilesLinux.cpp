#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "KTFiles.h"

namespace bl
{
namespace
{
// The home folder: $HOME when it is an absolute path, else the password
// database's entry.
std::string homeFolder()
{
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  struct passwd entry;
  struct passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] == '/')
    return result->pw_dir;
  return {};
}

std::string withoutTrailingSlashes(std::string path)
{
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The XDG_MUSIC_DIR line of the user's user-dirs.dirs: a quoted absolute path
// or one starting with "$HOME/". Anything else is ignored, and so is the home
// folder itself, which is how that file says the user has no Music folder.
std::string xdgMusicFolder(const std::string& home)
{
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/')
    config = c;
  else if (!home.empty())
    config = home + "/.config";
  if (config.empty()) return {};
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string key = "XDG_MUSIC_DIR=\"";
  for (std::string line; std::getline(in, line);)
  {
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t end = line.find('"', key.size());
    if (end == std::string::npos) return {};
    std::string value = line.substr(key.size(), end - key.size());
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
    {
      if (home.empty()) return {};
      value = home + value.substr(5);
    }
    value = withoutTrailingSlashes(value);
    if (value.size() < 2 || value[0] != '/' || value == withoutTrailingSlashes(home)) return {};
    return value;
  }
  return {};
}
}  // namespace

namespace FileUtils
{
TextPath getUserDataPath()
{
  const std::string home = homeFolder();
  std::string music = xdgMusicFolder(home);
  if (music.empty() && !home.empty()) music = home + "/Music";
  if (music.empty()) return TextPath();
  return fsToBLPath(music);
}
}  // namespace FileUtils
}  // namespace bl
