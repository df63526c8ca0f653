#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <vector>

#include "BLText.h"

namespace bl
{
// The one dynamically typed value: undefined, float, text, blob, float array
// or int, held by value. Up to 48 bytes live inside the object; larger data
// lives in one heap block of exactly its size. A failed allocation leaves the
// value undefined.
class Value
{
 public:
  enum Type : std::uint32_t
  {
    kUndefinedType = 0,
    kFloatType = 1,
    kTextType = 2,
    kBlobType = 3,
    kFloatArrayType = 4,
    kIntType = 5
  };

  static constexpr std::size_t kLocalDataBytes = 48;

  Value() noexcept;
  Value(float f);
  Value(double d);
  Value(int i);
  Value(std::initializer_list<float> floats);
  Value(const std::vector<float>& floats);
  Value(const TextFragment& text);
  Value(const char* text);
  Value(const void* bytes, std::size_t sizeInBytes);
  // Any type code and size, as read from serialized data; not checked.
  Value(std::uint32_t type, std::uint32_t sizeInBytes, const void* bytes);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  std::uint32_t getType() const { return type_; }
  std::uint32_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }
  explicit operator bool() const { return type_ != kUndefinedType; }

  float getFloatValue() const;
  int getIntValue() const;
  bool getBoolValue() const;
  const float* getFloatArrayPtr() const;
  std::size_t getFloatArraySize() const;
  std::vector<float> getFloatVector() const;
  TextFragment getTextValue() const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // Takes a malloc'd buffer of more than 48 bytes over as this value's heap
  // block; smaller data is copied and the buffer left to the caller.
  void copyOrMove(std::uint32_t type, std::uint8_t* buffer, std::uint32_t sizeInBytes);

  bool isStoredLocally() const { return data_ == localData_; }

 private:
  void copyOrAllocate(std::uint32_t type, const void* bytes, std::uint32_t sizeInBytes);
  void freeHeap() noexcept;
  void becomeUndefined() noexcept;
  void takeFrom(Value& other) noexcept;

  alignas(8) std::uint8_t localData_[kLocalDataBytes];
  std::uint8_t* data_;
  std::uint32_t type_;
  std::uint32_t size_;
};

std::ostream& operator<<(std::ostream& out, const Value& v);
}  // namespace bl
