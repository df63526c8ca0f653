#pragma once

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
}  // namespace testsupport
