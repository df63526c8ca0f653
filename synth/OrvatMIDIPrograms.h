#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BLPath.h"
#include "BLTripleBuffer.h"
#include "BLValue.h"
#include "OrvatParamExchange.h"
#include "OrvatSynthSupport.h"

namespace orvat
{
// One MIDI program, read and decoded on the main thread before anyone asks
// for it.
struct MIDIProgram
{
  // "MIDI Programs/" followed by the file's path below that folder: what
  // "current_patch" becomes when the program is loaded.
  std::string name;
  // False when the file could not be read or holds no patch: the program
  // changes nothing. What follows is set only when it is true.
  bool readable{false};
  // The patch as a load gives it with no parameter locked: its numbers and
  // cord rows, its whole cord matrix, its scale file and that file's tuning.
  PatchImage image;
  bl::Value cordMatrix;
  std::string scaleFile;
  TuningTables tuning;
};

// What the audio thread did with program changes, for the main thread: the
// latest program it switched to and the latest one it could not switch to
// because its file could not be read, each with a count that grows by one
// at every such change. switchStamp is what the audio thread's use of the
// program answered.
struct MIDIProgramNews
{
  std::uint32_t switches{0};
  std::uint32_t switchSet{0};
  std::int32_t switchProgram{-1};
  std::uint32_t switchStamp{0};
  std::uint32_t unreadables{0};
  std::uint32_t unreadableSet{0};
  std::int32_t unreadableProgram{-1};
};

// The programs of the "MIDI Programs" folder of the presets folder: program
// n is file n, counting from 0, of every file below that folder whose name
// ends in "blpreset", in collation order, folder by folder; MIDI reaches the
// first 128.
//
// The main thread reads and decodes every file ahead of time into a set
// (refresh), and again whenever what the folder holds changes, and hands each
// new set over whole. At a program change the audio thread uses the newest
// set (select) without a lock, a wait, an allocation or a free, and leaves
// news of what it did (takeNews). The main thread frees a set once it is
// neither the newest, nor being read by the audio thread, nor the set of the
// audio thread's latest switch; so the main thread follows a switch with the
// very program the audio thread used.
//
// Threads: construction, destruction, refresh, setOf and takeNews on the main
// thread, while select may run on the audio thread; destruction while it
// does not.
class MIDIProgramBank
{
 public:
  static constexpr const char* kFolder = "MIDI Programs";
  static constexpr std::size_t kMaxPrograms = 128;

  struct Set
  {
    std::uint32_t generation{0};
    // By program number. Sets share the programs of files that did not
    // change; only the main thread copies the pointers.
    std::vector<std::shared_ptr<const MIDIProgram>> programs;
  };

  // Fills a program, whose name is set, from its file's bytes; false when
  // they hold no patch.
  using Decoder = std::function<bool(const std::vector<std::uint8_t>& bytes, MIDIProgram& program)>;

  MIDIProgramBank() = default;
  MIDIProgramBank(const MIDIProgramBank&) = delete;
  MIDIProgramBank& operator=(const MIDIProgramBank&) = delete;

  // Main thread. Lists the programs folder below presetsFolder (the empty
  // path when there is none) and, when a file's name, size or modification
  // time differs from the last listing, or always with reread, reads every
  // file again, decodes those whose bytes changed and hands a new set over
  // when any program changed. Then frees the sets no longer needed. Answers
  // whether a new set was handed over.
  bool refresh(const bl::TextPath& presetsFolder, bool reread, const Decoder& decode);

  // Main thread: the set of a generation while it is kept; null once freed.
  const Set* setOf(std::uint32_t generation) const;
  // Main thread: how many sets are kept.
  std::size_t setsKept() const { return sets_.size(); }

  // Main thread: the audio thread's latest news; false when none came since
  // the last call.
  bool takeNews(MIDIProgramNews& news);
  // Any thread: the switches the audio thread has begun. A switch leaves its
  // values for the main thread before its news, so that while this equals
  // the latest news' switches, every switch begun has left all of its values.
  std::uint32_t switchesBegun() const { return switchesBegun_.load(std::memory_order_acquire); }

  // Audio thread: program n of the newest set. A readable program is passed
  // to use, a function of the program that answers a stamp for the news,
  // and counts as a switch; an unreadable one counts as such; a number
  // without a file, or no set, changes nothing. Answers whether use ran.
  template <typename Use>
  bool select(int n, Use&& use);

 private:
  // One file of the last listing, with its bytes (empty when it could not be
  // read) and its program.
  struct File
  {
    std::string name;
    std::filesystem::path path;
    std::uintmax_t size{0};
    std::filesystem::file_time_type time{};
    bool read{false};
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const MIDIProgram> program;
  };

  static std::vector<File> list(const bl::TextPath& presetsFolder);
  void freeUnused();

  // Main thread.
  std::vector<File> files_;
  std::vector<std::unique_ptr<Set>> sets_;  // oldest first; the last is the newest
  std::uint32_t nextGeneration_{1};

  // Shared. The newest set; the set the audio thread is reading (null for
  // none), by address so that it is published before it is touched; and the
  // generation of its latest switch.
  std::atomic<const Set*> newest_{nullptr};
  std::atomic<const Set*> reading_{nullptr};
  std::atomic<std::uint32_t> switched_{0};
  std::atomic<std::uint32_t> switchesBegun_{0};
  bl::TripleBuffer<MIDIProgramNews> news_;

  // Audio thread.
  MIDIProgramNews audioNews_;
};

template <typename Use>
bool MIDIProgramBank::select(int n, Use&& use)
{
  // The set is published as being read before anything in it is touched,
  // then confirmed as still the newest: the main thread, which frees only
  // sets that are not the newest and that no reader publishes, either saw
  // the publication or had handed a newer set over, which the confirmation
  // finds and takes instead.
  const Set* set = newest_.load(std::memory_order_seq_cst);
  for (;;)
  {
    if (!set) return false;
    reading_.store(set, std::memory_order_seq_cst);
    const Set* newest = newest_.load(std::memory_order_seq_cst);
    if (newest == set) break;
    set = newest;
  }
  const MIDIProgram* program = n >= 0 && static_cast<std::size_t>(n) < set->programs.size()
                                   ? set->programs[static_cast<std::size_t>(n)].get()
                                   : nullptr;
  const bool used = program && program->readable;
  if (used)
  {
    switchesBegun_.fetch_add(1, std::memory_order_acq_rel);
    audioNews_.switchStamp = use(*program);
    ++audioNews_.switches;
    audioNews_.switchSet = set->generation;
    audioNews_.switchProgram = n;
  }
  else if (program)
  {
    ++audioNews_.unreadables;
    audioNews_.unreadableSet = set->generation;
    audioNews_.unreadableProgram = n;
  }
  if (program)
  {
    news_.writeSlot() = audioNews_;
    news_.publish();
  }
  // The news first: a main thread that sees a later switch's set here finds
  // that switch's news waiting.
  if (used) switched_.store(set->generation, std::memory_order_seq_cst);
  reading_.store(nullptr, std::memory_order_seq_cst);
  return used;
}
}  // namespace orvat
