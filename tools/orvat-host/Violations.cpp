/*
 * Gathers violation texts from several threads under one mutex and hands readers a copy, which
 * later adds cannot change.
 */
#include "Violations.h"

namespace orvathost
{
void Violations::add(std::string text)
{
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back(std::move(text));
}

std::vector<std::string> Violations::list() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

bool Violations::empty() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.empty();
}
}  // namespace orvathost
