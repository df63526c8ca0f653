/*
 * Turns the preset files on disk into numbered program sets for the audio thread, comparing in
 * stages so that little is redone. A refresh lists the folder, stops if names, sizes and times
 * match the last listing, then compares bytes, and decodes only what is new. Files whose bytes
 * match keep their program object, so a differing pointer at a number is what calls for a new set.
 * Sets are freed only inside a refresh, after a new one has been stored as newest.
 */
#include "OrvatMIDIPrograms.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "KTFiles.h"

namespace orvat
{
std::vector<MIDIProgramBank::File> MIDIProgramBank::list(const bl::TextPath& presetsFolder)
{
  std::vector<File> files;
  if (presetsFolder.empty()) return files;
  constexpr std::string_view kExtension = "blpreset";
  bl::FileTree tree(bl::TextPath(presetsFolder, bl::TextPath(kFolder)),
                    bl::TextFragment(kExtension.data(), kExtension.size()));
  tree.scan();
  // With 130 files, the last two in the tree's order get no number.
  const std::size_t count = std::min(tree.getLeafCount(), kMaxPrograms);
  for (std::size_t n = 0; n < count; ++n)
  {
    const int index = static_cast<int>(n);
    File file;
    file.name = bl::toStdString(bl::TextPath(bl::TextPath(kFolder), tree.getRelativePathByIndex(index)).toText(U'/'));
    file.path = bl::blToFSPath(tree.getLeafByIndex(index)->getPath());
    // The error codes keep a file that vanishes after the scan from throwing; it stays listed as
    // unread, so later programs keep their numbers.
    std::error_code sizeError, timeError;
    file.size = std::filesystem::file_size(file.path, sizeError);
    file.time = std::filesystem::last_write_time(file.path, timeError);
    file.read = !sizeError && !timeError;
    files.push_back(std::move(file));
  }
  return files;
}

bool MIDIProgramBank::refresh(const bl::TextPath& presetsFolder, bool reread, const Decoder& decode)
{
  std::vector<File> files = list(presetsFolder);
  const auto sameListing = [&] {
    return std::equal(files.begin(), files.end(), files_.begin(), files_.end(), [](const File& a, const File& b) {
      return a.name == b.name && a.read == b.read && a.size == b.size && a.time == b.time;
    });
  };
  if (!reread && sameListing())
  {
    freeUnused();
    return false;
  }

  bool changed = files.size() != files_.size();
  for (std::size_t n = 0; n < files.size(); ++n)
  {
    File& file = files[n];
    file.read = file.read && file.size <= kMaxPresetFileBytes && bl::File(bl::fsToBLPath(file.path)).load(file.bytes);
    if (!file.read) file.bytes.clear();
    // Matched by name, not position: a file inserted at 0 moves the old program 0 to 1 without
    // decoding it again, though the moved pointer still counts as a change.
    const auto same = std::find_if(files_.begin(), files_.end(), [&](const File& old) {
      return old.name == file.name && old.read == file.read && old.bytes == file.bytes;
    });
    if (same != files_.end())
    {
      file.program = same->program;
    }
    else
    {
      auto program = std::make_shared<MIDIProgram>();
      program->name = file.name;
      program->readable = file.read && decode(file.bytes, *program);
      file.program = std::move(program);
    }
    changed = changed || n >= files_.size() || file.program != files_[n].program;
  }
  // Stored even when nothing changed, so that a file with a new time but the same bytes is not
  // read again next time.
  files_ = std::move(files);

  if (changed)
  {
    auto set = std::make_unique<Set>();
    set->generation = nextGeneration_++;
    for (const File& file : files_) set->programs.push_back(file.program);
    newest_.store(set.get(), std::memory_order_seq_cst);
    sets_.push_back(std::move(set));
  }
  freeUnused();
  return changed;
}

void MIDIProgramBank::freeUnused()
{
  if (sets_.size() < 2) return;
  // In this order: the audio thread marks its switch's set before it stops
  // marking the set it reads.
  const Set* reading = reading_.load(std::memory_order_seq_cst);
  // Loaded first, this could miss a switch that ends before reading_ is loaded as null, and the
  // set just switched to would be freed.
  const std::uint32_t switched = switched_.load(std::memory_order_seq_cst);
  const Set* newest = sets_.back().get();
  const auto unused = [&](const std::unique_ptr<Set>& set) {
    return set.get() != newest && set.get() != reading && set->generation != switched;
  };
  sets_.erase(std::remove_if(sets_.begin(), sets_.end(), unused), sets_.end());
}

// The pointer holds until a later refresh frees the set.
const MIDIProgramBank::Set* MIDIProgramBank::setOf(std::uint32_t generation) const
{
  for (const std::unique_ptr<Set>& set : sets_)
    if (set->generation == generation) return set.get();
  return nullptr;
}

bool MIDIProgramBank::takeNews(MIDIProgramNews& news)
{
  if (!news_.take()) return false;
  news = news_.readSlot();
  return true;
}
}  // namespace orvat
