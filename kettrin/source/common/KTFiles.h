#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "BLPath.h"
#include "BLSymbol.h"
#include "BLText.h"

namespace bl
{
// A file named by a text path: the components of an absolute path, without
// separators. Holds nothing open; each operation opens, uses and closes the
// file itself. Files are read and written on the main thread.
class File
{
 public:
  File() = default;
  explicit File(const TextPath& path) : path_(path) {}

  const TextPath& getPath() const { return path_; }

  // True when anything (file, folder, link) is at the path.
  bool exists() const;

  // Reads the whole file. False, with the vector left as it was, when there is
  // no regular file at the path or it cannot be read.
  bool load(std::vector<std::uint8_t>& data) const;

  // Writes the bytes as the file's whole content through a temporary file in
  // the same folder and a rename, so a failed write leaves the old file
  // intact. The folder must exist. False on any failure.
  bool replaceWithData(const std::vector<std::uint8_t>& data) const;

  // The path with a "/" before every element; empty for the empty path.
  TextFragment getFullPathAsText() const;

 private:
  TextPath path_;
};

TextFragment filePathToText(const TextPath& path);

// The path in the form the standard library's file functions take: the
// text of filePathToText.
std::filesystem::path toFileSystemPath(const TextPath& path);

namespace FileUtils
{
// The user's Music folder; the empty path when there is none.
TextPath getUserDataPath();

// The folder of a kind of data below the maker's folder, or the empty path
// for an unknown type or when there is no Music folder.
TextPath getApplicationDataPath(const TextFragment& maker, const TextFragment& product, Symbol type);

// The file of a relative path inside the type's folder, with the type's
// extension added when the last element lacks it. A relative path that could
// leave the folder (an element ".", ".." or holding a NUL byte) gives the
// empty file, as does a missing folder.
File getApplicationDataFile(const TextFragment& maker, const TextFragment& product, Symbol type,
                            const TextPath& relativePath);

TextFragment getExtensionFromPath(const TextPath& path);
TextPath removeExtensionFromPath(const TextPath& path);
}  // namespace FileUtils
}  // namespace bl
