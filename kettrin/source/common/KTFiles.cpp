/*
 * Does the disk work behind text paths: converting them to system paths, reading and replacing
 * whole files, packing with zlib, and listing a folder tree by extension. File's loads all pass
 * through readRegularFile and its content writes through replaceWithBytes, so size limits and the
 * replacement rule each live in one place. The empty path doubles as the failure value of the path
 * functions, and the File operations that touch the disk refuse it. A FileTree has no leaves until
 * scan has run; each scan rebuilds the nodes and the index list together.
 */
#include "KTFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace bl
{
namespace fs = std::filesystem;

namespace
{
struct TypeInfo
{
  std::uint64_t type;
  const char* extension;
};

// An empty extension, as for samples, means that file names of that type are used as given. A type
// not in the table is treated the same way by extensionOfType.
constexpr TypeInfo kTypes[] = {
    {hash("presets"), "blpreset"}, {hash("scales"), "scl"},    {hash("mappings"), "kbm"},
    {hash("partials"), "varvi"},   {hash("defaults"), "json"}, {hash("samples"), ""},
};

const char* extensionOfType(Symbol type)
{
  for (const auto& t : kTypes)
    if (t.type == type.getHash()) return t.extension;
  return "";
}

bool elementIsSafe(const TextFragment& element)
{
  // These two names would lead to the same folder or out of it instead of naming something inside.
  if (element == "." || element == "..") return false;
  // System calls end a name at its first zero byte, so such an element would name another file
  // than its full text says.
  return std::memchr(element.getText(), 0, element.lengthInBytes()) == nullptr;
}

bool isValidUTF8(const TextFragment& text)
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.getText());
  // Plain ASCII is already valid UTF-8, which spares most names the copy; other text is valid when
  // sanitizing leaves it unchanged.
  const bool ascii = std::all_of(bytes, bytes + text.lengthInBytes(), [](unsigned char b) { return b < 0x80; });
  return ascii || sanitizeUTF8(text) == text;
}

// The folder followed by the relative path, or the empty path when the two
// hold more elements than a text path: cut short it would name another file.
TextPath joinWithin(const TextPath& folder, const TextPath& relative)
{
  if (folder.getSize() + relative.getSize() > TextPath::kMaxElements) return TextPath();
  return TextPath(folder, relative);
}

// Every element but the last, then the new last text split at "/" (so an
// empty one adds nothing).
TextPath replaceLastElement(const TextPath& path, const TextFragment& last)
{
  TextPath result;
  for (std::size_t i = 0; i + 1 < path.getSize(); ++i) result.push_back(path[i]);
  return TextPath(result, TextPath(last));
}

TextFragment lastElement(const TextPath& path)
{
  return path.empty() ? TextFragment() : path[path.getSize() - 1];
}

// Writes all bytes to an open descriptor; false on any short or failed write.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
  while (size > 0)
  {
    const ssize_t written = ::write(fd, data, size);
    // Interrupted by a signal before any byte was written: the same write is tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes a new file beside the target, flushes it to disk and renames it over the target, so a
// reader finds either the old content or the new, not half of one. The temporary lies in the same
// folder because rename cannot cross file systems. That folder must exist already. When the target
// is a link, the link itself is replaced, not the file it points to.
bool replaceWithBytes(const TextPath& path, const std::uint8_t* data, std::size_t size)
{
  if (path.empty()) return false;
  const fs::path target = blToFSPath(path);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt)
  {
    fs::path temporary = target;
    temporary += ".tmp" + std::to_string(random());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
      // O_EXCL refuses a name that is already taken, so another process's file is not overwritten;
      // a new random number is tried, up to 16 names in all. Any other error would meet the next
      // name too.
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
    // Kept out of the condition above so that the descriptor is closed even when writing failed; a
    // failing close also counts as a failed write.
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
  }
  return false;
}

enum class ReadResult
{
  read,
  unreadable,  // nothing there, not a regular file, or a read failed
  tooLarge
};

// Reads a whole regular file of at most maxBytes. The type and size are
// taken from the open file, so a file swapped meanwhile is judged by what is
// read; opening without blocking keeps a FIFO from stalling the caller.
template <typename Bytes>
ReadResult readRegularFile(const TextPath& path, std::size_t maxBytes, Bytes& out)
{
  if (path.empty()) return ReadResult::unreadable;
  const int fd = ::open(blToFSPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return ReadResult::unreadable;
  struct stat info;
  ReadResult result = ReadResult::unreadable;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
  {
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
    {
      result = ReadResult::tooLarge;
    }
    else
    {
      // One byte more than the file holds, to see the end (or a file that
      // has grown) in the same buffer.
      Bytes bytes;
      // A file of 10 bytes gets a buffer of 11: the first read can bring all 10, the next finds
      // the end, and the buffer is cut back to 10.
      bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
      std::size_t filled = 0;
      for (;;)
      {
        // Reached only when the file has grown since fstat. The cap leaves room for just the one
        // byte that proves the file too large, and the buffer always gains space here, so a read
        // of 0 bytes means the end of the file and not a full buffer.
        if (filled == bytes.size()) bytes.resize(std::min(maxBytes + 1, bytes.size() * 2));
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0)
        {
          bytes.resize(filled);
          // The caller's buffer is touched only once the whole file is in; after a failure it
          // keeps its old content.
          out = std::move(bytes);
          result = ReadResult::read;
          break;
        }
        filled += static_cast<std::size_t>(n);
        if (filled > maxBytes)
        {
          result = ReadResult::tooLarge;
          break;
        }
      }
    }
  }
  ::close(fd);
  return result;
}

void reportDecompressFailure()
{
  std::fputs("loadCompressed: decompress failed!\n", stdout);
}
}  // namespace

// Each element gets a separator in front: a, b with "/" gives "/a/b". The empty path gives empty
// text, not "/", which is why callers check for it before going to the disk.
TextFragment rootPathToText(const TextPath& path, char separator)
{
  std::string text;
  for (const TextFragment& element : path)
  {
    text += separator;
    text.append(element.getText(), element.lengthInBytes());
  }
  return TextFragment(text.data(), text.size());
}

TextFragment filePathToText(const TextPath& path)
{
  return rootPathToText(path, '/');
}

fs::path blToFSPath(const TextPath& path)
{
  return fs::path(toStdString(filePathToText(path)));
}

// Runs of "/" count as one and a trailing one adds nothing, so "//usr//lib/" gives usr, lib. A
// leading "/" is not recorded: "usr/lib" gives the same text path, and blToFSPath turns both into
// "/usr/lib".
TextPath fsToBLPath(const fs::path& path)
{
  const std::string_view text = path.native();
  TextPath result;
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size())
  {
    while (i < text.size() && text[i] == '/') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != '/') ++i;
    if (i == start) continue;
    // Too many elements give the empty path, since a shortened one would point at some folder
    // higher up.
    if (++count > TextPath::kMaxElements) return TextPath();
    result.push_back(TextFragment(text.data() + start, i - start));
  }
  return result;
}

bool isHidden(const fs::path& path)
{
  const fs::path name = path.filename();
  // A path that ends in "/" has an empty file name, which must not be indexed; it counts as not
  // hidden.
  return !name.empty() && name.native()[0] == '.';
}

TextPath getRelativePath(const TextPath& root, const TextPath& path)
{
  // A path outside the root comes back whole, and the root itself gives the empty path. With root
  // a/b, the path a/b/c/d gives c/d.
  if (!path.beginsWith(root)) return path;
  TextPath relative;
  for (std::size_t i = root.getSize(); i < path.getSize(); ++i) relative.push_back(path[i]);
  return relative;
}

bool isDirectory(const File& file)
{
  if (file.getPath().empty()) return false;
  std::error_code ec;
  return fs::is_directory(blToFSPath(file.getPath()), ec);
}

std::vector<std::uint8_t> compressBytes(const std::vector<std::uint8_t>& input)
{
  // compressBound is the largest size the packed data can take, so compress2 has enough room. It
  // reads length as the capacity and leaves the used size there, to which the output is cut.
  uLongf length = compressBound(static_cast<uLong>(input.size()));
  std::vector<std::uint8_t> output(length, 0);
  if (compress2(output.data(), &length, input.data(), static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return {};
  output.resize(length);
  return output;
}

// The stream does not tell its unpacked size beforehand, so each round unpacks from the start into
// a buffer twice as large. With a first capacity of 100 and a limit of 300 it tries 100, 200 and
// 400, then gives up: the limit is checked after a try, so the last buffer can be larger than it.
// The output is set only on success.
bool uncompressBytes(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                     std::size_t firstCapacity, std::size_t growthLimit)
{
  // Zero bytes are no zlib stream, and a capacity of zero would never grow.
  if (input.empty() || firstCapacity == 0) return false;
  for (std::size_t size = firstCapacity;; size *= 2)
  {
    std::vector<std::uint8_t> buffer(size, 0);
    uLongf length = static_cast<uLongf>(size);
    const int result = uncompress(buffer.data(), &length, input.data(), static_cast<uLong>(input.size()));
    if (result == Z_OK)
    {
      buffer.resize(length);
      output = std::move(buffer);
      return true;
    }
    if (result != Z_BUF_ERROR || size > growthLimit) return false;
  }
}

bool File::exists() const
{
  if (path_.empty()) return false;
  std::error_code ec;
  // Asks about the entry itself without following a link, so a link whose target is gone still
  // exists here. An error counts as not existing.
  return fs::exists(fs::symlink_status(blToFSPath(path_), ec));
}

bool File::create() const
{
  if (path_.empty()) return false;
  std::error_code ec;
  // A failure here is not checked, as the write below then fails too. An existing file at this
  // path is replaced by an empty one.
  fs::create_directories(blToFSPath(path_).parent_path(), ec);
  return replaceWithBytes(path_, nullptr, 0);
}

bool File::createDirectory() const
{
  if (path_.empty()) return false;
  const fs::path folder = blToFSPath(path_);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories returns false for a folder that was already there, so the answer comes from
  // looking at the result.
  return fs::is_directory(folder, ec);
}

bool File::replaceWithData(const std::vector<std::uint8_t>& data) const
{
  return replaceWithBytes(path_, data.data(), data.size());
}

bool File::replaceWithText(const TextFragment& text) const
{
  return replaceWithBytes(path_, reinterpret_cast<const std::uint8_t*>(text.getText()), text.lengthInBytes());
}

bool File::replaceWithDataCompressed(const std::vector<std::uint8_t>& data) const
{
  const std::vector<std::uint8_t> compressed = compressBytes(data);
  // Even empty input packs to a few bytes, so an empty result can only mean that packing failed;
  // the file on disk is then left as it was.
  return !compressed.empty() && replaceWithData(compressed);
}

bool File::load(std::vector<std::uint8_t>& data) const
{
  return readRegularFile(path_, kMaxLoadBytes, data) == ReadResult::read;
}

bool File::loadAsText(TextFragment& text) const
{
  std::string bytes;
  if (readRegularFile(path_, kMaxLoadBytes, bytes) != ReadResult::read) return false;
  text = TextFragment(bytes.data(), bytes.size());
  return true;
}

bool File::loadCompressed(std::vector<std::uint8_t>& data) const
{
  std::vector<std::uint8_t> compressed;
  switch (readRegularFile(path_, kMaxCompressedBytes, compressed))
  {
    case ReadResult::unreadable: return false;
    // An oversized file is reported like damaged data, while a missing or unreadable one fails
    // silently.
    case ReadResult::tooLarge: reportDecompressFailure(); return false;
    case ReadResult::read: break;
  }
  if (compressed.empty()) return false;
  // Starts at twice the packed size: 1000 packed bytes get 2000 bytes first, then 4000, and so on.
  if (uncompressBytes(compressed, data, 2 * compressed.size(), kMaxCompressedBytes)) return true;
  reportDecompressFailure();
  return false;
}

TextFragment File::getFullPathAsText() const
{
  return filePathToText(path_);
}

TextFragment File::getShortName() const
{
  return lastElement(path_);
}

FileTree::FileTree(const TextPath& root, const TextFragment& extension) : root_(root), extension_(extension) {}

bool FileTree::rootExists() const
{
  return File(root_).exists();
}

void FileTree::scan()
{
  // Cleared before the root is checked, so a root that has vanished leaves an empty tree. File
  // pointers from getLeafByIndex and indexes from earlier scans must not be used after this.
  nodes_ = Nodes();
  leaves_.clear();
  if (!rootExists()) return;
  const TextFragment& extensionText = extension_.getTextFragment();
  const std::string_view extension(extensionText.getText(), extensionText.lengthInBytes());

  // A folder still to read: its system path and its absolute and relative
  // text paths.
  struct Folder
  {
    fs::path system;
    TextPath full;
    TextPath relative;
  };

  // Depth first with a stack of folders still to read. Links are followed to
  // files but never into folders, so no walk can loop; a folder that cannot
  // be read, or stops being readable, ends only its own listing. A folder
  // whose files would need more than 15 elements, or whose name is not
  // UTF-8, is not read at all.
  std::vector<Folder> folders{{blToFSPath(root_), root_, TextPath()}};
  while (!folders.empty())
  {
    const Folder folder = std::move(folders.back());
    folders.pop_back();
    // A folder that passes has room for at least one more element, so the file names appended
    // below fit.
    if (folder.full.getSize() >= TextPath::kMaxElements) continue;
    Nodes* folderNode = nullptr;
    std::error_code ec;
    for (fs::directory_iterator it(folder.system, ec), end; !ec && it != end; it.increment(ec))
    {
      const fs::directory_entry& entry = *it;
      const std::string& system = entry.path().native();
      const std::string_view name = std::string_view(system).substr(system.rfind('/') + 1);
      const TextFragment element(name.data(), name.size());
      std::error_code typeError;
      // Links are asked about first because is_directory follows them: a link to a folder would
      // otherwise be walked like a folder.
      const bool isLink = entry.is_symlink(typeError);
      if (!isLink && entry.is_directory(typeError))
      {
        if (isValidUTF8(element))
          folders.push_back(
              {entry.path(), TextPath(folder.full, TextPath(element)), TextPath(folder.relative, TextPath(element))});
        continue;
      }
      // Names with a leading dot are skipped for files only; folders were handled above and are
      // read whatever their name starts with. An empty extension lets every name through, and
      // is_regular_file follows links, so a link to a file is listed.
      if (name.empty() || name[0] == '.' || !name.ends_with(extension) || !entry.is_regular_file(typeError) ||
          !isValidUTF8(element))
        continue;
      TextPath full = folder.full;
      full.push_back(element);
      // The folder's node is found once, by its first file; the others are
      // added to it directly.
      if (!folderNode)
      {
        TextPath relative = folder.relative;
        relative.push_back(element);
        // The leaf is stored under its relative path, but the File holds the full one, so it can
        // be opened without knowing the root.
        nodes_.add(relative, std::make_unique<File>(full));
        folderNode = nodes_.getNode(folder.relative);
      }
      else
      {
        TextPath single;
        single.push_back(element);
        folderNode->add(single, std::make_unique<File>(full));
      }
    }
  }
  // The order of this walk over the finished tree, not the order in which the disk gave the files,
  // decides which index a leaf has.
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) leaves_.push_back(it.getCurrentPath());
}

TextPath FileTree::getRelativePathByIndex(int n) const
{
  if (n < 0 || static_cast<std::size_t>(n) >= leaves_.size()) return TextPath();
  return leaves_[static_cast<std::size_t>(n)];
}

// The File belongs to the tree, so the pointer lasts only until the next scan or the end of the
// tree.
const File* FileTree::getLeafByIndex(int n) const
{
  if (n < 0 || static_cast<std::size_t>(n) >= leaves_.size()) return nullptr;
  const Nodes* node = nodes_.getNode(leaves_[static_cast<std::size_t>(n)]);
  return node ? node->getValue().get() : nullptr;
}

int FileTree::findIndexOfLeaf(const TextPath& relativePath) const
{
  for (std::size_t i = 0; i < leaves_.size(); ++i)
    if (leaves_[i] == relativePath) return static_cast<int>(i);
  return -1;
}

namespace FileUtils
{
TextPath getApplicationDataPath(const TextFragment& maker, const TextFragment& product, Symbol type)
{
  const TextPath root = getUserDataPath();
  // Without this check the maker's folder would become the first element, directly below the
  // system root.
  if (root.empty()) return TextPath();
  const TextPath makerFolder(root, TextPath(maker));
  const TextPath productFolder(makerFolder, TextPath(product));
  switch (type.getHash())
  {
    case hash("presets"): return productFolder;
    case hash("partials"): return TextPath(productFolder, TextPath("Partials"));
    case hash("samples"): return TextPath(productFolder, TextPath("Samples"));
    // Scales and mappings share one folder beside the product folders; only their extensions,
    // "scl" and "kbm", tell the files apart.
    case hash("scales"):
    case hash("mappings"): return TextPath(makerFolder, TextPath("Scales"));
    case hash("defaults"): return TextPath(makerFolder, TextPath("Defaults"));
    default: return TextPath();
  }
}

File getApplicationDataFile(const TextFragment& maker, const TextFragment& product, Symbol type,
                            const TextPath& relativePath)
{
  // Checked before joining, since one ".." in the relative path would lead out of the type's
  // folder. The File returned then has no path, and its disk operations fail.
  for (const TextFragment& element : relativePath)
    if (!elementIsSafe(element)) return File();
  const TextPath folder = getApplicationDataPath(maker, product, type);
  if (folder.empty()) return File();
  const TextFragment extension(extensionOfType(type));
  if (extension.lengthInBytes() == 0 || getExtensionFromPath(relativePath) == extension)
    return File(joinWithin(folder, relativePath));
  // Adds the extension to the text and splits it again at "/": for scales, just/ji12 becomes
  // just/ji12.scl. Another extension is kept, not replaced: a/b.txt becomes a/b.txt.scl.
  const TextFragment withExtension(relativePath.toText(U'/'), TextFragment("."), extension);
  return File(joinWithin(folder, TextPath(withExtension)));
}

TextFragment getExtensionFromPath(const TextPath& path)
{
  return textUtils::getExtension(lastElement(path));
}

TextPath removeExtensionFromPath(const TextPath& path)
{
  if (path.empty()) return path;
  return replaceLastElement(path, textUtils::stripExtension(lastElement(path)));
}

TextPath setExtensionOfPath(const TextPath& path, const TextFragment& extension)
{
  return replaceLastElement(path,
                            TextFragment(textUtils::stripExtension(lastElement(path)), TextFragment("."), extension));
}

bool setCurrentPath(const TextPath& path)
{
  std::error_code ec;
  // The current folder belongs to the whole process, so this changes how relative system paths
  // resolve on every thread.
  fs::current_path(blToFSPath(path), ec);
  if (!ec) return true;
  const std::string line = "could not set current path " + toStdString(path.toText(U'/')) + "\n";
  std::fputs(line.c_str(), stdout);
  return false;
}
}  // namespace FileUtils
}  // namespace bl
