#include "OrvatMIDIPrograms.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KTFiles.h"
#include "TestFiles.h"

namespace
{
namespace fs = std::filesystem;
using orvat::MIDIProgram;
using orvat::MIDIProgramBank;
using orvat::MIDIProgramNews;

// A presets folder whose program files hold a number as text; the decoder
// puts that number in every value of the program's image, and takes a
// file whose text is no number for one without a patch.
class ProgramFolder
{
 public:
  fs::path programs() const { return folder_.path() / MIDIProgramBank::kFolder; }
  void write(const std::string& name, const std::string& text) const
  {
    testsupport::writeFile(programs() / name, text);
  }
  bool refresh(MIDIProgramBank& bank, bool reread = false) const
  {
    return bank.refresh(bl::fsToBLPath(folder_.path()), reread, decode);
  }

  static bool decode(const std::vector<std::uint8_t>& bytes, MIDIProgram& program)
  {
    float value = 0.0f;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const auto [end, error] = std::from_chars(text, text + bytes.size(), value);
    if (error != std::errc() || end != text + bytes.size()) return false;
    program.image.real.assign(64, value);
    return true;
  }

 private:
  testsupport::TemporaryFolder folder_;
};

// Keeps the calling thread on one processor while it lives, and puts other
// threads there: threads that share one processor are interrupted at any
// instruction, also inside a step a few instructions long.
class OneProcessor
{
 public:
  OneProcessor()
  {
    pthread_getaffinity_np(pthread_self(), sizeof kept_, &kept_);
    CPU_ZERO(&one_);
    CPU_SET(static_cast<unsigned>(std::max(sched_getcpu(), 0)), &one_);
    join(pthread_self());
  }
  ~OneProcessor() { pthread_setaffinity_np(pthread_self(), sizeof kept_, &kept_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  void join(pthread_t thread) const { pthread_setaffinity_np(thread, sizeof one_, &one_); }

 private:
  cpu_set_t kept_{};
  cpu_set_t one_{};
};

// Switches to program n; the value the audio thread found, or -1 when it did
// not switch.
float switchTo(MIDIProgramBank& bank, int n)
{
  float found = -1.0f;
  bank.select(n, [&](const MIDIProgram& p) {
    found = p.image.real[0];
    return 0u;
  });
  return found;
}
}  // namespace

// Program n is the nth ".blpreset" file in collation order, folder by
// folder; only the first 128 are programs.
TEST(MIDIProgramBank, NumbersTheFilesInCollationOrderFolderByFolder)
{
  ProgramFolder folder;
  MIDIProgramBank bank;
  EXPECT_FALSE(folder.refresh(bank));
  EXPECT_EQ(switchTo(bank, 0), -1.0f);

  folder.write("b.blpreset", "2");
  folder.write("A.blpreset", "1");
  folder.write("Sub/c.blpreset", "3");
  folder.write("d.txt", "9");
  folder.write("e.blpreset", "x");
  EXPECT_TRUE(folder.refresh(bank));
  const MIDIProgramBank::Set* set = bank.setOf(1);
  ASSERT_NE(set, nullptr);
  std::vector<std::string> names;
  for (const auto& program : set->programs) names.push_back(program->name);
  EXPECT_EQ(names, (std::vector<std::string>{"MIDI Programs/A.blpreset", "MIDI Programs/b.blpreset",
                                             "MIDI Programs/e.blpreset", "MIDI Programs/Sub/c.blpreset"}));
  EXPECT_EQ(switchTo(bank, 0), 1.0f);
  EXPECT_EQ(switchTo(bank, 3), 3.0f);
  EXPECT_EQ(switchTo(bank, 2), -1.0f);
  EXPECT_EQ(switchTo(bank, 4), -1.0f);
  MIDIProgramNews news;
  ASSERT_TRUE(bank.takeNews(news));
  EXPECT_EQ(news.switches, 2u);
  EXPECT_EQ(news.switchProgram, 3);
  EXPECT_EQ(news.unreadables, 1u);
  EXPECT_EQ(news.unreadableProgram, 2);
  EXPECT_FALSE(bank.takeNews(news));

  for (int i = 0; i < 140; ++i) folder.write("Many/" + std::to_string(1000 + i) + ".blpreset", std::to_string(i));
  EXPECT_TRUE(folder.refresh(bank));
  EXPECT_EQ(switchTo(bank, 127), 124.0f);  // after A, b and e
  const MIDIProgramBank::Set* many = bank.setOf(2);
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->programs.size(), MIDIProgramBank::kMaxPrograms);
}

// A set is freed once it is neither the newest nor the set of the audio
// thread's latest switch, so the main thread can still look up the program
// it follows.
TEST(MIDIProgramBank, KeepsTheSetOfTheLatestSwitchAndFreesTheRest)
{
  ProgramFolder folder;
  MIDIProgramBank bank;
  folder.write("a.blpreset", "1");
  ASSERT_TRUE(folder.refresh(bank));
  EXPECT_EQ(switchTo(bank, 0), 1.0f);
  for (const char* text : {"22", "333"})
  {
    folder.write("a.blpreset", text);
    EXPECT_TRUE(folder.refresh(bank));
  }
  EXPECT_EQ(bank.setsKept(), 2u);
  ASSERT_NE(bank.setOf(1), nullptr);
  EXPECT_EQ(bank.setOf(2), nullptr);

  EXPECT_EQ(switchTo(bank, 0), 333.0f);
  EXPECT_FALSE(folder.refresh(bank));
  EXPECT_EQ(bank.setsKept(), 1u);
  const MIDIProgramBank::Set* latest = bank.setOf(3);
  ASSERT_NE(latest, nullptr);
  ASSERT_FALSE(latest->programs.empty());
  EXPECT_EQ(latest->programs[0]->image.real[0], 333.0f);

  // An unchanged listing reads nothing; a read of every file finds the same
  // bytes and keeps the set.
  EXPECT_FALSE(folder.refresh(bank, true));
  EXPECT_EQ(bank.setsKept(), 1u);
}

// The audio thread switches programs while the main thread keeps rewriting
// the files, reading them again and following the switches: every switch
// the main thread hears of names a set it still has, holding the very values
// the audio thread used.
TEST(MIDIProgramBankThreads, TheMainThreadFollowsTheProgramTheAudioThreadUsed)
{
  ProgramFolder folder;
  MIDIProgramBank bank;
  folder.write("a.blpreset", "0");
  folder.write("b.blpreset", "1000");
  ASSERT_TRUE(folder.refresh(bank));
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int i = 0; !done.load(std::memory_order_acquire) || i < 5000; ++i)
    {
      bank.select(i % 3, [](const MIDIProgram& p) {
        float sum = 0.0f;
        for (const float v : p.image.real) sum += v;
        return static_cast<std::uint32_t>(sum / 64.0f);
      });
    }
  });
  // The audio thread stops however the rounds end: an assertion that fails
  // returns from them while it runs, and fails the test.
  struct Stop
  {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Stop()
    {
      done.store(true, std::memory_order_release);
      thread.join();
    }
  };
  int followed = 0;
  const auto followTheSwitches = [&] {
    const Stop stop{done, audio};
    for (int round = 1; round <= 300; ++round)
    {
      folder.write(round % 2 ? "a.blpreset" : "b.blpreset", std::to_string(round));
      folder.refresh(bank, round % 3 == 0);
      MIDIProgramNews news;
      if (!bank.takeNews(news) || news.switches == 0) continue;
      const MIDIProgramBank::Set* set = bank.setOf(news.switchSet);
      ASSERT_NE(set, nullptr) << "round " << round;
      ASSERT_LT(static_cast<std::size_t>(news.switchProgram), set->programs.size()) << "round " << round;
      EXPECT_EQ(set->programs[static_cast<std::size_t>(news.switchProgram)]->image.real[0],
                static_cast<float>(news.switchStamp));
      ++followed;
    }
  };
  followTheSwitches();
  EXPECT_GT(followed, 0);
  EXPECT_LE(bank.setsKept(), 3u);
}

// Sets handed over and freed one after another while the audio thread
// takes up the newest again and again: it never touches a set the main
// thread frees, which the sanitizers' builds report. Its program has no
// file, so it never switches (the set of a switch is kept) and spends most of
// its time taking a set up; on one processor with the main thread it is
// interrupted there. Once it read a set's generation before it marked the
// set as read, and the main thread could free the set in between: the
// thread sanitizer's build reported it in 2 runs of 3, on one processor in
// every run.
TEST(MIDIProgramBankThreads, NoSetIsFreedWhileTheAudioThreadReadsIt)
{
  ProgramFolder folder;
  MIDIProgramBank bank;
  folder.write("a.blpreset", "0");
  ASSERT_TRUE(folder.refresh(bank));
  const OneProcessor processor;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    while (!done.load(std::memory_order_acquire)) EXPECT_EQ(switchTo(bank, 1), -1.0f);
  });
  processor.join(audio.native_handle());
  for (int round = 1; round <= 2000; ++round)
  {
    folder.write("a.blpreset", std::to_string(round));
    // Read again whatever the listing says: a write within the clock's tick
    // may leave the same size and time.
    const bool handedOver = folder.refresh(bank, true);
    EXPECT_TRUE(handedOver) << "round " << round;
    EXPECT_LE(bank.setsKept(), 2u) << "round " << round;
    if (!handedOver) break;
  }
  done.store(true, std::memory_order_release);
  audio.join();
}
