#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "BLParameterProjection.h"
#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLTripleBuffer.h"
#include "BLValue.h"
#include "OrvatSynthParameters.h"

namespace orvat
{
// The patch-cord rows the voices use: words 0 to 15 of "patcher_matrix".
using CordRows = std::array<std::uint64_t, kNumPatcherSources>;

// A whole patch as the audio thread switches to it in one step (a MIDI
// program): the real and normalized value of every patch number, in the
// exchange's patch order (ParamExchange::imageOf), and the cord rows. Made
// on the main thread; read-only once handed over.
struct PatchImage
{
  std::vector<float> real;
  std::vector<float> normalized;
  CordRows cordRows{};
};

// Keeps the audio thread's copy of the parameters in step with the main
// thread's store, without a lock, a wait or an allocation on the audio thread.
//
// The audio thread owns a store of its own (the audio store) and reads only
// that. Every described parameter whose value is a number takes part, each
// under a fixed index, and so do the cord rows of "patcher_matrix"; texts,
// blobs and float arrays stay on the main thread.
//
// Main to audio: publish copies every number of the main store, and the cord
// rows, into a triple buffer; the audio thread takes the newest copy at the
// start of a vector (receive), so a whole patch arrives in one vector and
// nothing published is ever lost, only overtaken by a newer copy.
//
// Audio to main: setFromAudioThread (host automation, learned controllers)
// and applyPatchImage (a MIDI program) change the audio store at once and
// leave each value in a per-parameter mailbox, which coalesces: the main
// thread takes the latest value of each changed parameter (takeAudioChanges)
// and sets it in the main store. The cord rows change on the audio thread
// only by applyPatchImage; the main thread says, with takeCordChanges, when
// its matrix holds the rows of such a change.
//
// Each audio-thread change of a parameter is counted; each copy published
// carries, per parameter, the count of the audio-thread changes the main
// store had taken in when the copy was made. The audio thread applies a
// published value only when that count equals its own, so an older main
// value never overwrites a newer audio-thread change, and both copies end
// equal once the main thread has taken the change in. The cord rows carry one
// such count of their own.
//
// Threads: construction, indexOf, imageOf, publish, takeAudioChanges and
// takeCordChanges run on the main thread; receive, setFromAudioThread,
// applyPatchImage, cordChanges, real and cordRows on the audio thread.
// Nothing on the audio thread allocates, locks, registers a symbol or frees.
class ParamExchange
{
 public:
  // Main thread. Takes every described parameter of mainStore whose real
  // value is a number, and makes audioStore a copy of mainStore (descriptions,
  // projections and values). Both stores must outlive the exchange; neither
  // may be written elsewhere except mainStore on the main thread.
  ParamExchange(bl::ParameterStore& mainStore, bl::ParameterStore& audioStore, const bl::Path& cordMatrixPath);
  ParamExchange(const ParamExchange&) = delete;
  ParamExchange& operator=(const ParamExchange&) = delete;

  std::size_t size() const { return paths_.size(); }

  // The index of a parameter; -1 for a path that takes no part.
  int indexOf(const bl::Path& path) const;
  const bl::Path& pathAt(int index) const { return paths_[static_cast<std::size_t>(index)]; }

  // Main thread: hands the main store's present numbers and cord rows to the
  // audio thread. Call it after every change of the main store.
  void publish();

  // Main thread: sets the latest audio-thread change of each parameter in the
  // main store, calls changed(path) for each and, when there was any,
  // publishes. Answers whether there was any.
  template <typename Changed>
  bool takeAudioChanges(Changed&& changed);

  // Main thread: the patch that a store laid out like the main store holds
  // (the numbers of the "processor_state" parameters and the cord rows).
  PatchImage imageOf(const bl::ParameterStore& store) const;

  // Main thread: the main store's cord matrix now holds the rows of the
  // audio thread's cordChanges()-th cord change.
  void takeCordChanges(std::uint32_t count) { cordChangesTaken_ = count; }

  // Audio thread: applies the newest published copy, when one came, to the
  // audio store. Answers whether a value or the cord rows changed.
  bool receive();

  // Audio thread: sets every patch number whose lock (in the audio store) is
  // off, and the cord rows, from an image of imageOf; each set number is left
  // for the main thread as setFromAudioThread leaves one, so that no older
  // main-thread copy overwrites it. Answers whether a value or the cord rows
  // changed.
  bool applyPatchImage(const PatchImage& image);
  // Audio thread: how many times applyPatchImage has set the cord rows.
  std::uint32_t cordChanges() const { return cordChanges_; }

  // Audio thread: sets a real value in the audio store as the main store's
  // setFromRealValue would (NaN refused, list numbers, zero thresholds) and
  // leaves it for the main thread. index must be a valid index.
  void setFromAudioThread(int index, float real);

  // Audio thread: how many times the audio store has been written; while it
  // stays the same, every value read from the store stays the same.
  std::uint64_t audioWrites() const { return audioWrites_; }

  // Audio thread: the audio store's present real value.
  float real(int index) const { return audioReal_[static_cast<std::size_t>(index)]; }
  const CordRows& cordRows() const { return cordRows_; }

 private:
  // What a main-store write computes besides the value itself, prepared on the
  // main thread so that the audio thread needs neither the description nor a
  // text.
  struct Converter
  {
    const bl::ParameterProjection* projection{nullptr};
    // The numbers the list items spell, for "use_list_values_as_int".
    std::vector<float> listNumbers;
    bool zeroThreshold{false};
    float zeroThresholdReal{0.0f};

    float normalized(float real) const;
  };

  struct Snapshot
  {
    std::vector<float> real;
    std::vector<float> normalized;
    // Per parameter: the audio-thread changes the main store had taken in.
    std::vector<std::uint32_t> changesTaken;
    CordRows cordRows{};
    std::uint32_t cordChangesTaken{0};
  };

  static std::uint64_t pack(std::uint32_t changeCount, float real)
  {
    return (std::uint64_t{changeCount} << 32) | std::bit_cast<std::uint32_t>(real);
  }

  void readCordRows(const bl::ParameterStore& store, CordRows& rows) const;
  void writeAudio(std::size_t index, float real, float normalized);
  void leaveForMain(std::size_t index, float real);
  void setMainFromAudio(std::size_t index, std::uint64_t packed);

  // Made at construction, read-only afterwards.
  bl::ParameterStore& main_;
  bl::Path cordMatrixPath_;
  std::vector<bl::Path> paths_;
  std::unordered_map<bl::Path, int> indexes_;
  std::vector<const bl::Value*> mainReal_;
  std::vector<const bl::Value*> mainNormalized_;
  std::vector<bl::Value*> audioRealNodes_;
  std::vector<bl::Value*> audioNormalizedNodes_;
  std::vector<Converter> converters_;
  // The indexes of the "processor_state" parameters, in the order of a
  // PatchImage, and the index of each one's lock (-1 for none).
  std::vector<std::uint32_t> patchIndexes_;
  std::vector<int> patchLocks_;

  // Main thread.
  std::vector<std::uint32_t> changesTaken_;
  CordRows lastValidCordRows_{};
  std::uint32_t cordChangesTaken_{0};

  // Audio thread.
  std::vector<float> audioReal_;
  std::vector<float> audioNormalized_;
  std::vector<std::uint32_t> audioChanges_;
  CordRows cordRows_{};
  std::uint32_t cordChanges_{0};
  std::uint64_t audioWrites_{0};

  // Shared: the triple buffer, and per parameter the change count and real
  // value of its latest audio-thread change, with one bit per parameter that
  // says a change waits.
  std::unique_ptr<bl::TripleBuffer<Snapshot>> snapshots_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> fromAudio_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> waiting_;
  std::size_t waitingWords_{0};
};

template <typename Changed>
bool ParamExchange::takeAudioChanges(Changed&& changed)
{
  bool any = false;
  for (std::size_t word = 0; word < waitingWords_; ++word)
  {
    std::uint64_t bits = waiting_[word].exchange(0, std::memory_order_acquire);
    while (bits != 0)
    {
      const std::size_t index = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      setMainFromAudio(index, fromAudio_[index].load(std::memory_order_relaxed));
      changed(paths_[index]);
      any = true;
    }
  }
  if (any) publish();
  return any;
}
}  // namespace orvat
