#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace orvathost
{
// What a plug-in did against the CLAP rules, as the host noticed it: a call
// on the wrong thread, a malformed event, a broken record. Any thread may add.
class Violations
{
 public:
  void add(std::string text);
  std::vector<std::string> list() const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
};

// Runs the body of a callback that a plug-in calls through a C record: no
// exception may cross back into the plug-in, so one becomes the fallback.
template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) noexcept
{
  try
  {
    return body();
  }
  catch (...)
  {
    return fallback;
  }
}

template <typename Body>
void guarded(Body&& body) noexcept
{
  try
  {
    body();
  }
  catch (...)
  {}
}
}  // namespace orvathost
