#include "KTFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "BLTextUtils.h"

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
  if (element == "." || element == "..") return false;
  return std::memchr(element.getText(), 0, element.lengthInBytes()) == nullptr;
}

// Writes all bytes to an open descriptor; false on any short or failed write.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
  while (size > 0)
  {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}
}  // namespace

TextFragment filePathToText(const TextPath& path)
{
  std::string text;
  for (const TextFragment& element : path)
  {
    text += '/';
    text.append(element.getText(), element.lengthInBytes());
  }
  return TextFragment(text.data(), text.size());
}

fs::path toFileSystemPath(const TextPath& path)
{
  return fs::path(toStdString(filePathToText(path)));
}

bool File::exists() const
{
  if (path_.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(toFileSystemPath(path_), ec));
}

bool File::load(std::vector<std::uint8_t>& data) const
{
  if (path_.empty()) return false;
  const fs::path p = toFileSystemPath(path_);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  data = std::move(bytes);
  return true;
}

bool File::replaceWithData(const std::vector<std::uint8_t>& data) const
{
  if (path_.empty()) return false;
  const fs::path target = toFileSystemPath(path_);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt)
  {
    fs::path temporary = target;
    temporary += ".tmp" + std::to_string(random());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
  }
  return false;
}

TextFragment File::getFullPathAsText() const
{
  return filePathToText(path_);
}

namespace FileUtils
{
TextPath getApplicationDataPath(const TextFragment& maker, const TextFragment& product, Symbol type)
{
  const TextPath root = getUserDataPath();
  if (root.empty()) return TextPath();
  const TextPath makerFolder(root, TextPath(maker));
  const TextPath productFolder(makerFolder, TextPath(product));
  switch (type.getHash())
  {
    case hash("presets"): return productFolder;
    case hash("partials"): return TextPath(productFolder, TextPath("Partials"));
    case hash("samples"): return TextPath(productFolder, TextPath("Samples"));
    case hash("scales"):
    case hash("mappings"): return TextPath(makerFolder, TextPath("Scales"));
    case hash("defaults"): return TextPath(makerFolder, TextPath("Defaults"));
    default: return TextPath();
  }
}

File getApplicationDataFile(const TextFragment& maker, const TextFragment& product, Symbol type,
                            const TextPath& relativePath)
{
  for (const TextFragment& element : relativePath)
    if (!elementIsSafe(element)) return File();
  const TextPath folder = getApplicationDataPath(maker, product, type);
  if (folder.empty()) return File();
  const TextFragment extension(extensionOfType(type));
  if (extension.lengthInBytes() == 0 || getExtensionFromPath(relativePath) == extension)
    return File(TextPath(folder, relativePath));
  const TextFragment withExtension(relativePath.toText(U'/'), TextFragment("."), extension);
  return File(TextPath(folder, TextPath(withExtension)));
}

TextFragment getExtensionFromPath(const TextPath& path)
{
  if (path.empty()) return TextFragment();
  return textUtils::getExtension(path[path.getSize() - 1]);
}

TextPath removeExtensionFromPath(const TextPath& path)
{
  TextPath result;
  if (path.empty()) return result;
  for (std::size_t i = 0; i + 1 < path.getSize(); ++i) result.push_back(path[i]);
  return TextPath(result, TextPath(textUtils::stripExtension(path[path.getSize() - 1])));
}
}  // namespace FileUtils
}  // namespace bl
