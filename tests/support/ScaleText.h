#pragma once

#include <cstdio>
#include <string>

namespace testsupport
{
// The text of a Scala scale file of `tones` equal steps to the octave, named
// by its first comment.
inline std::string equalScale(int tones, const char* fileName)
{
  std::string text = std::string("! ") + fileName + "\n!\n" + std::to_string(tones) + "-tone equal temperament\n " +
                     std::to_string(tones) + "\n!\n";
  for (int i = 1; i <= tones; ++i)
  {
    char line[40];
    std::snprintf(line, sizeof line, " %.15f\n", 1200.0 * i / tones);
    text += line;
  }
  return text;
}
}  // namespace testsupport
