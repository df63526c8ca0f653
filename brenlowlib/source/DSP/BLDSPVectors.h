#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace bl
{
// Every signal row, processor call and module step covers this many frames.
constexpr std::size_t kFramesPerVector = 64;

// The tag of a block made without zeroing, for code that writes every sample
// before it reads one.
struct Unfilled
{};
inline constexpr Unfilled kUnfilled{};

// R rows of 64 floats, row-major and 16-byte aligned. A value type, copied
// whole; the one-row block is the signal vector passed between modules.
template <typename T, std::size_t R>
class SignalBlockArrayBase
{
 public:
  static constexpr std::size_t kRows = R;
  static constexpr std::size_t kSize = R * kFramesPerVector;

  // One row of a block; assigning a one-row block copies its 64 floats in.
  class RowView
  {
   public:
    explicit RowView(T* row) : row_(row) {}
    RowView& operator=(const SignalBlockArrayBase<T, 1>& v)
    {
      std::copy(v.data(), v.data() + kFramesPerVector, row_);
      return *this;
    }
    T* data() const { return row_; }
    T& operator[](std::size_t i) const { return row_[i]; }

   private:
    T* row_;
  };

  SignalBlockArrayBase() { std::fill(data_, data_ + kSize, T(0)); }
  explicit SignalBlockArrayBase(Unfilled) {}
  explicit SignalBlockArrayBase(T value) { std::fill(data_, data_ + kSize, value); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T* row(std::size_t r) { return data_ + r * kFramesPerVector; }
  const T* row(std::size_t r) const { return data_ + r * kFramesPerVector; }
  RowView rowView(std::size_t r) { return RowView(row(r)); }

  // Row r as a signal vector of its own.
  SignalBlockArrayBase<T, 1> getRow(std::size_t r) const
  {
    SignalBlockArrayBase<T, 1> v(kUnfilled);
    std::copy(row(r), row(r) + kFramesPerVector, v.data());
    return v;
  }

  // Element access: for one-row blocks the frame, else the flat index.
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void fill(T value) { std::fill(data_, data_ + kSize, value); }

 private:
  // At least 16 bytes, and never less than T itself asks for (bl::Lanes in
  // an AVX2 unit asks for 32).
  alignas(16) alignas(T) T data_[kSize];
};

using DSPVector = SignalBlockArrayBase<float, 1>;

// A row of 64 samples that is written before it is read: module and voice
// scratch. Unlike a signal block it does not zero itself first. T is float,
// or bl::Lanes for rows of every voice side by side.
template <typename T = float>
struct ScratchRow
{
  alignas(32) T samples[kFramesPerVector];

  T* data() { return samples; }
  const T* data() const { return samples; }
  T& operator[](std::size_t k) { return samples[k]; }
  const T& operator[](std::size_t k) const { return samples[k]; }
};

// Signal blocks whose row count is chosen at run time: the audio context's
// input and output blocks, one row per channel.
class SignalBlockDynamic
{
 public:
  SignalBlockDynamic() = default;
  explicit SignalBlockDynamic(std::size_t rows) : rows_(rows) {}

  std::size_t getRows() const { return rows_.size(); }
  void setRows(std::size_t rows) { rows_.resize(rows); }
  void appendRow(const DSPVector& v = DSPVector()) { rows_.push_back(v); }

  DSPVector& operator[](std::size_t r) { return rows_[r]; }
  const DSPVector& operator[](std::size_t r) const { return rows_[r]; }
  float* row(std::size_t r) { return rows_[r].data(); }
  const float* row(std::size_t r) const { return rows_[r].data(); }

  // +0 in every row: one fill of the rows, which lie side by side (0.0f is
  // all zero bits).
  void clear()
  {
    static_assert(sizeof(DSPVector) == kFramesPerVector * sizeof(float));
    if (!rows_.empty()) std::memset(static_cast<void*>(rows_.data()), 0, rows_.size() * sizeof(DSPVector));
  }

 private:
  std::vector<DSPVector> rows_;
};
}  // namespace bl
