#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "TestFiles.h"

namespace testsupport
{
// Puts an environment variable back as it was when the object goes away.
class SavedVariable
{
 public:
  explicit SavedVariable(const char* name) : name_(name)
  {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable()
  {
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// HOME pointed at a fresh empty folder, with XDG_CONFIG_HOME unset, for as
// long as the object lives; both are put back afterwards.
class TemporaryHome
{
 public:
  TemporaryHome()
  {
    setenv("HOME", folder_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  SavedVariable home_{"HOME"};
  SavedVariable config_{"XDG_CONFIG_HOME"};
  TemporaryFolder folder_;
};
// LC_NUMERIC set to a German locale, whose decimal mark is a comma, as hosts
// may set it, for as long as the object lives; compiled into a temporary
// folder when none is installed. active() is false when no such locale can
// be had (the test should then skip).
class CommaDecimalLocale
{
 public:
  CommaDecimalLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr))
  {
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (active_) return;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder_.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) setenv("LOCPATH", folder_.path().c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  bool active() const { return active_; }

 private:
  TemporaryFolder folder_;
  SavedVariable locPath_{"LOCPATH"};
  std::string saved_;
  bool active_{false};
};
}  // namespace testsupport
