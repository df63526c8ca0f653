#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "BLPath.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLTextUtils.h"
#include "BLTree.h"

// Files named by text paths, the sorted file trees of the browsers, and the
// layout of the user's data folders. Nothing here keeps state between calls;
// in this system files and trees are used on the main thread, and a file
// dialog's thread only splits the path it was given.
namespace bl
{
// A file named by a text path: the components of an absolute path, without
// separators. Holds nothing open; each operation opens, uses and closes the
// file itself.
class File
{
 public:
  // Whole-file reads refuse larger files before reading a byte.
  static constexpr std::size_t kMaxLoadBytes = std::size_t(256) << 20;
  // The largest compressed file loadCompressed reads (20 MiB less one byte);
  // its output buffer doubles from twice the file's length while it is at
  // most this large.
  static constexpr std::size_t kMaxCompressedBytes = 20971519;

  File() = default;
  explicit File(const TextPath& path) : path_(path) {}

  const TextPath& getPath() const { return path_; }

  // True when anything (file, folder, link, even a broken one) is at the path.
  bool exists() const;

  // Makes every missing folder above the file, then makes the file empty
  // (an existing one loses its content). False on any failure.
  bool create() const;

  // Makes the folder and every missing folder above it; true when the folder
  // exists afterwards.
  bool createDirectory() const;

  // Write the whole content through a temporary file in the same folder and
  // a rename, so a failed write leaves the old file intact. The folder must
  // exist. False on any failure.
  bool replaceWithData(const std::vector<std::uint8_t>& data) const;
  bool replaceWithText(const TextFragment& text) const;
  // One zlib stream of the bytes and nothing else.
  bool replaceWithDataCompressed(const std::vector<std::uint8_t>& data) const;

  // Read the whole file. False, with the output left as it was, when there is
  // no regular file at the path, it cannot be read or it is larger than
  // kMaxLoadBytes.
  bool load(std::vector<std::uint8_t>& data) const;
  bool loadAsText(TextFragment& text) const;

  // Reads a file written by replaceWithDataCompressed. False for a missing or
  // empty file, and, with a line on standard output, for a file larger than
  // kMaxCompressedBytes (refused unread), damaged or truncated data, or data
  // that expands beyond the largest output buffer.
  bool loadCompressed(std::vector<std::uint8_t>& data) const;

  // The path with a "/" before every element; empty for the empty path.
  TextFragment getFullPathAsText() const;

  // The last element; empty for the empty path.
  TextFragment getShortName() const;

 private:
  TextPath path_;
};

// The separator before every element; the empty path gives the empty text.
TextFragment rootPathToText(const TextPath& path, char separator);
TextFragment filePathToText(const TextPath& path);

// The same split as runtimeTextPath: elements beyond the fifteenth dropped.
inline TextPath filePathFromText(const char* text)
{
  return runtimeTextPath(text);
}

// The operating system's path of a text path: its rooted text.
std::filesystem::path blToFSPath(const TextPath& path);

// An operating-system path split at "/" (empty segments skipped). A path of
// more than 15 components gives the empty path: cut short it would name
// another file or folder.
TextPath fsToBLPath(const std::filesystem::path& path);

// True when the final component begins with ".".
bool isHidden(const std::filesystem::path& path);

// The elements of path after those of root when path begins with root (the
// empty path when they are equal); otherwise path itself.
TextPath getRelativePath(const TextPath& root, const TextPath& path);

bool isDirectory(const File& file);

// One-shot zlib streams at the default level. compressBytes gives an empty
// vector when compression fails.
std::vector<std::uint8_t> compressBytes(const std::vector<std::uint8_t>& input);

// Decompresses one zlib stream into an output buffer of firstCapacity bytes,
// doubled and tried again while it is too small and the size just tried is at
// most growthLimit. False, with the output left as it was, for empty,
// damaged or truncated input and for data that fits no buffer tried.
bool uncompressBytes(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                     std::size_t firstCapacity, std::size_t growthLimit);

// The sorted catalogue of every file with one extension below a root folder,
// filled only by scan. Holds each file twice: in a tree keyed by path element
// in collation order, for browsing, and as a flat list of relative paths in
// the same order, for lookups by index. Scanned and read on the main thread;
// a scan invalidates every File pointer and iterator taken before it.
class FileTree
{
 public:
  // A node with a File is a file (its absolute path); one without is a folder.
  using Nodes = Tree<std::unique_ptr<File>, TextFragment, textUtils::Collator>;

  // Stores both; the extension (without the dot, "blpreset") is registered
  // as a symbol. Reads nothing from disk.
  FileTree(const TextPath& root, const TextFragment& extension);

  // Rebuilds both structures from the disk: every regular file below the root
  // (links followed to files, never into folders) whose name is not hidden
  // and ends in the extension's bytes ("scl" takes "a.scl" and "ascl", not
  // "a.SCL"). Files inside hidden folders are listed. Left out: files whose
  // absolute path has more than 15 elements, and files whose relative path is
  // not valid UTF-8, which no collation can place. Folders that cannot be
  // read are skipped.
  void scan();

  // True when anything is at the root path, so that a missing root can be
  // told from an empty one.
  bool rootExists() const;

  std::size_t getLeafCount() const { return leaves_.size(); }

  // The relative path of leaf n; the empty path when n is out of range.
  TextPath getRelativePathByIndex(int n) const;

  // The file of leaf n; null when n is out of range.
  const File* getLeafByIndex(int n) const;

  // The index of the first leaf equal to the relative path, or -1.
  int findIndexOfLeaf(const TextPath& relativePath) const;

  const Nodes& getNodes() const { return nodes_; }
  const TextPath& getRootPath() const { return root_; }
  Symbol getExtension() const { return extension_; }

 private:
  Nodes nodes_;
  TextPath root_;
  Symbol extension_;
  std::vector<TextPath> leaves_;
};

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
// empty file, as do a missing folder and a result too deep for a text path.
File getApplicationDataFile(const TextFragment& maker, const TextFragment& product, Symbol type,
                            const TextPath& relativePath);

// The text after the last "." of the last element; empty without one.
TextFragment getExtensionFromPath(const TextPath& path);

// The last element cut before its last "." (kept whole without one); an
// element that becomes empty is dropped.
TextPath removeExtensionFromPath(const TextPath& path);

// The last element cut before its last "." and given "." and the extension.
TextPath setExtensionOfPath(const TextPath& path, const TextFragment& extension);

// Makes the path the process's working folder; false, with a line on
// standard output, when it cannot.
bool setCurrentPath(const TextPath& path);
}  // namespace FileUtils
}  // namespace bl
