#pragma once

#include "BLPath.h"
#include "BLValue.h"

namespace bl
{
// A path made from a property's text, made again only when the property's
// value changes, so that drawing registers no symbols. Any value that is not
// a text gives the empty path. Main thread.
class KeptPath
{
 public:
  const Path& from(const Value& text)
  {
    if (!made_ || text != value_)
    {
      path_ = runtimePath(text.getTextValue());
      value_ = text;
      made_ = true;
    }
    return path_;
  }

 private:
  Value value_;
  Path path_;
  bool made_{false};
};
}  // namespace bl
