/*
 * Two parameter stores, one per thread, are kept equal without locks by pairing each value with a
 * count of audio-thread changes. The constructor copies the main store into the audio store and
 * builds parallel vectors, so one index reaches a parameter's values, converter and counts.
 * Main-store values travel through publish and receive. Audio-thread changes go through writeAudio
 * and leaveForMain, and come back by setMainFromAudio and a new publish. Until that round trip
 * ends, the counts differ and receive leaves the parameter alone.
 */
#include "OrvatParamExchange.h"

#include <cmath>
#include <cstring>

#include "BLParamLocks.h"
#include "BLTextUtils.h"
#include "KTProcessorUtils.h"

namespace orvat
{
namespace
{
bool isNumber(const bl::Value& value)
{
  return value.getType() == bl::Value::kFloatType || value.getType() == bl::Value::kIntType;
}

bool sameBits(float a, float b)
{
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
}  // namespace

float ParamExchange::Converter::normalized(float real) const
{
  if (listNumbers.empty()) return projection->realToNormalized(real);
  // For list parameters the projection works on the item's position: with items 1, 2, 4 and 8, a
  // real 4 is projected as 2. The match is exact, the first of equal items wins, and a number not
  // in the list gives 0.
  for (std::size_t i = 0; i < listNumbers.size(); ++i)
    if (listNumbers[i] == real) return projection->realToNormalized(static_cast<float>(i));
  return 0.0f;
}

ParamExchange::ParamExchange(bl::ParameterStore& mainStore, bl::ParameterStore& audioStore,
                             const bl::Path& cordMatrixPath)
    : main_(mainStore), cordMatrixPath_(cordMatrixPath)
{
  for (auto it = mainStore.descriptions.begin(); it != mainStore.descriptions.end(); ++it)
    bl::setParameterInfo(audioStore, it.getCurrentPath(), **it);
  for (auto it = mainStore.realValues.begin(); it != mainStore.realValues.end(); ++it)
    audioStore.realValues[it.getCurrentPath()] = *it;
  for (auto it = mainStore.normalizedValues.begin(); it != mainStore.normalizedValues.end(); ++it)
    audioStore.normalizedValues[it.getCurrentPath()] = *it;

  // The audio trees are filled before this loop because it keeps raw pointers to the values in
  // their nodes, which must stay in place as long as the exchange lives.
  for (auto it = mainStore.descriptions.begin(); it != mainStore.descriptions.end(); ++it)
  {
    const bl::Path path = it.getCurrentPath();
    const bl::Tree<bl::Value>* realNode = mainStore.realValues.getNode(path);
    const bl::Tree<bl::Value>* normalizedNode = mainStore.normalizedValues.getNode(path);
    if (!realNode || !normalizedNode || !isNumber(realNode->getValue())) continue;

    const bl::PropertyTree& description = **it;
    Converter converter;
    converter.projection = &audioStore.projections.getNode(path)->getValue();
    if (description.getBoolProperty("use_list_values_as_int"))
    {
      for (const bl::TextFragment& item : bl::textUtils::split(description.getTextProperty("listitems")))
        converter.listNumbers.push_back(static_cast<float>(bl::textUtils::textToNaturalNumber(item)));
    }
    converter.zeroThreshold = description.getBoolProperty("zero_thresh");
    converter.zeroThresholdReal = mainStore.convertNormalizedToRealValue(path, bl::Value(0.0f)).getFloatValue();

    // The index is the position in every vector filled below, so these must all grow together,
    // after the last continue.
    indexes_.emplace(path, static_cast<int>(paths_.size()));
    paths_.push_back(path);
    mainReal_.push_back(&realNode->getValue());
    mainNormalized_.push_back(&normalizedNode->getValue());
    audioRealNodes_.push_back(&audioStore.realValues.getNode(path)->getValue());
    audioNormalizedNodes_.push_back(&audioStore.normalizedValues.getNode(path)->getValue());
    converters_.push_back(std::move(converter));
    audioReal_.push_back(realNode->getValue().getFloatValue());
    audioNormalized_.push_back(normalizedNode->getValue().getFloatValue());
  }
  // A separate pass, because a lock may come later in the tree than its parameter, and indexOf
  // finds it only once indexes_ is complete.
  for (std::size_t i = 0; i < paths_.size(); ++i)
  {
    if (!bl::paramIsInGroup(*mainStore.getDescription(paths_[i]), bl::kProcessorState)) continue;
    patchIndexes_.push_back(static_cast<std::uint32_t>(i));
    patchLocks_.push_back(indexOf(bl::lockPath(paths_[i])));
  }

  const std::size_t n = paths_.size();
  changesTaken_.assign(n, 0);
  audioChanges_.assign(n, 0);
  readCordRows(main_, lastValidCordRows_);
  cordRows_ = lastValidCordRows_;

  // publish writes into the slots by index and never resizes them, so the initial snapshot has to
  // bring vectors of full size.
  Snapshot initial;
  initial.real = audioReal_;
  initial.normalized = audioNormalized_;
  initial.changesTaken = changesTaken_;
  initial.cordRows = cordRows_;
  snapshots_ = std::make_unique<bl::TripleBuffer<Snapshot>>(initial);

  fromAudio_ = std::make_unique<std::atomic<std::uint64_t>[]>(n);
  // Rounded up to whole words of 64 bits: 64 parameters need one word, 65 need two.
  waitingWords_ = (n + 63) / 64;
  waiting_ = std::make_unique<std::atomic<std::uint64_t>[]>(waitingWords_);
}

int ParamExchange::indexOf(const bl::Path& path) const
{
  const auto it = indexes_.find(path);
  return it == indexes_.end() ? -1 : it->second;
}

void ParamExchange::readCordRows(const bl::ParameterStore& store, CordRows& rows) const
{
  // Another type, or fewer than all 64 rows, leaves the rows as they were.
  const bl::Value& matrix = store.realValues[cordMatrixPath_];
  if (matrix.getType() != bl::Value::kBlobType || matrix.size() < kNumPatcherMatrixWords * sizeof(std::uint64_t))
    return;
  // Only the leading words, one for each source, are copied; the rest of the matrix is ignored.
  std::memcpy(rows.data(), matrix.data(), sizeof(CordRows));
}

void ParamExchange::publish()
{
  Snapshot& snapshot = snapshots_->writeSlot();
  for (std::size_t i = 0; i < paths_.size(); ++i)
  {
    snapshot.real[i] = mainReal_[i]->getFloatValue();
    snapshot.normalized[i] = mainNormalized_[i]->getFloatValue();
  }
  std::copy(changesTaken_.begin(), changesTaken_.end(), snapshot.changesTaken.begin());
  readCordRows(main_, lastValidCordRows_);
  snapshot.cordRows = lastValidCordRows_;
  snapshot.cordChangesTaken = cordChangesTaken_;
  snapshots_->publish();
}

PatchImage ParamExchange::imageOf(const bl::ParameterStore& store) const
{
  PatchImage image;
  image.real.reserve(patchIndexes_.size());
  image.normalized.reserve(patchIndexes_.size());
  for (const std::uint32_t i : patchIndexes_)
  {
    image.real.push_back(store.getRealFloatValueAtPath(paths_[i]));
    image.normalized.push_back(store.normalizedValues[paths_[i]].getFloatValue());
  }
  // Set first as a fallback: when the store has no valid matrix, readCordRows leaves these rows in
  // the image.
  image.cordRows = lastValidCordRows_;
  readCordRows(store, image.cordRows);
  return image;
}

void ParamExchange::setMainFromAudio(std::size_t index, std::uint64_t packed)
{
  main_.setFromRealValue(paths_[index], bl::Value(std::bit_cast<float>(static_cast<std::uint32_t>(packed))));
  // The upper half is the count, the lower half the bits of the real: count 3 with 0.5 is
  // 0x000000033F000000. Coalesced changes are covered too, as the count jumps straight to the
  // latest.
  changesTaken_[index] = static_cast<std::uint32_t>(packed >> 32);
}

void ParamExchange::writeAudio(std::size_t index, float real, float normalized)
{
  *audioRealNodes_[index] = bl::Value(real);
  *audioNormalizedNodes_[index] = bl::Value(normalized);
  audioReal_[index] = real;
  audioNormalized_[index] = normalized;
  // Counts writes of parameter values only; new cord rows do not move it.
  ++audioWrites_;
}

bool ParamExchange::receive()
{
  if (!snapshots_->take()) return false;
  const Snapshot& snapshot = snapshots_->readSlot();
  bool changed = false;
  // For example, after one audio-thread change audioChanges_ is 1: a copy carrying 0 is passed
  // over, and the one published after takeAudioChanges carries 1 and is applied.
  for (std::size_t i = 0; i < paths_.size(); ++i)
  {
    // Not yet taken in by the main thread: the audio store holds the newer
    // value; a later copy brings the main thread's verdict.
    if (snapshot.changesTaken[i] != audioChanges_[i]) continue;
    if (sameBits(snapshot.real[i], audioReal_[i]) && sameBits(snapshot.normalized[i], audioNormalized_[i])) continue;
    writeAudio(i, snapshot.real[i], snapshot.normalized[i]);
    changed = true;
  }
  // Rows from before the main thread took in the latest program's would undo
  // it.
  if (snapshot.cordChangesTaken == cordChanges_ && snapshot.cordRows != cordRows_)
  {
    cordRows_ = snapshot.cordRows;
    changed = true;
  }
  return changed;
}

bool ParamExchange::applyPatchImage(const PatchImage& image)
{
  bool changed = false;
  for (std::size_t k = 0; k < patchIndexes_.size(); ++k)
  {
    const int lock = patchLocks_[k];
    // A locked number is neither written nor left for the main thread, so its count stays as it
    // was.
    if (lock >= 0 && audioReal_[static_cast<std::size_t>(lock)] > 0.5f) continue;
    // k is the place in the image, i the index in the exchange. The image must therefore come from
    // imageOf of this same exchange.
    const std::size_t i = patchIndexes_[k];
    if (!sameBits(image.real[k], audioReal_[i]) || !sameBits(image.normalized[k], audioNormalized_[i]))
    {
      writeAudio(i, image.real[k], image.normalized[k]);
      changed = true;
    }
    // Also when it holds the value already: a main-thread copy made before
    // the main thread took this patch in must not bring an older value back.
    leaveForMain(i, image.real[k]);
  }
  // Counted even when the rows are equal, so that copies made earlier cannot replace them. From
  // here receive ignores published rows until takeCordChanges has brought the main thread to the
  // same count.
  ++cordChanges_;
  if (image.cordRows != cordRows_)
  {
    cordRows_ = image.cordRows;
    changed = true;
  }
  return changed;
}

void ParamExchange::setFromAudioThread(int index, float real)
{
  if (std::isnan(real)) return;
  const std::size_t i = static_cast<std::size_t>(index);
  const Converter& converter = converters_[i];
  const float normalized = converter.normalized(real);
  writeAudio(i, converter.zeroThreshold && normalized == 0.0f ? converter.zeroThresholdReal : real, normalized);
  // The main thread gets the real as it was given, not the threshold value, because
  // setFromRealValue on the main store does its own conversion.
  leaveForMain(i, real);
}

void ParamExchange::leaveForMain(std::size_t index, float real)
{
  ++audioChanges_[index];
  // Count and value share one atomic word, so the main thread cannot read one without the other.
  // The value must be stored before the bit is set: the release here pairs with the acquire in
  // takeAudioChanges, so whoever sees the bit sees this value or a newer one. Index 70 is bit 6 of
  // word 1.
  fromAudio_[index].store(pack(audioChanges_[index], real), std::memory_order_relaxed);
  waiting_[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_release);
}
}  // namespace orvat
