#pragma once

#include <string>
#include <vector>

#include "BLPath.h"

namespace testsupport
{
// Paths as "/"-joined texts, for readable comparisons in tests.
inline std::vector<std::string> pathTexts(const std::vector<bl::Path>& paths)
{
  std::vector<std::string> out;
  for (const bl::Path& p : paths) out.push_back(p.toText().getText());
  return out;
}

// The paths a tree's iteration visits, in order.
template <typename Tree>
std::vector<std::string> visitedPaths(const Tree& tree)
{
  std::vector<std::string> out;
  for (auto it = tree.begin(); it != tree.end(); ++it) out.push_back(it.getCurrentPath().toText().getText());
  return out;
}
}  // namespace testsupport
