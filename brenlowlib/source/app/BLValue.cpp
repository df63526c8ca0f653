/*
 * Stores a type code and its bytes, inside the object or in a malloc'd block, and converts them on
 * reading. Constructors begin as undefined and then hand their bytes to copyOrAllocate, while
 * moves go through takeFrom. Throughout, data_ points either at localData_ or at a block this
 * value alone owns, and freeHeap relies on that to decide what to release.
 */
#include "BLValue.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "BLNumbers.h"

namespace bl
{
// The other constructors delegate here first because copyOrAllocate compares against size_ and may
// free data_, so both must be valid beforehand.
Value::Value() noexcept : localData_{}, data_(localData_), type_(kUndefinedType), size_(0) {}

Value::Value(float f) : Value()
{
  copyOrAllocate(kFloatType, &f, sizeof f);
}

Value::Value(double d) : Value(static_cast<float>(d)) {}

Value::Value(int i) : Value()
{
  copyOrAllocate(kIntType, &i, sizeof i);
}

Value::Value(std::initializer_list<float> floats) : Value()
{
  // An empty list still gives a float array, of size 0, which is not equal to an undefined value.
  copyOrAllocate(kFloatArrayType, floats.begin(), static_cast<std::uint32_t>(floats.size() * sizeof(float)));
}

Value::Value(const std::vector<float>& floats) : Value()
{
  copyOrAllocate(kFloatArrayType, floats.data(), static_cast<std::uint32_t>(floats.size() * sizeof(float)));
}

Value::Value(const TextFragment& text) : Value()
{
  copyOrAllocate(kTextType, text.getText(), static_cast<std::uint32_t>(text.lengthInBytes()));
}

Value::Value(const char* text) : Value()
{
  // The terminator is not stored, so "abc" takes 3 bytes; null gives an empty text.
  copyOrAllocate(kTextType, text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

Value::Value(const void* bytes, std::size_t sizeInBytes) : Value()
{
  copyOrAllocate(kBlobType, bytes, static_cast<std::uint32_t>(sizeInBytes));
}

Value::Value(std::uint32_t type, std::uint32_t sizeInBytes, const void* bytes) : Value()
{
  copyOrAllocate(type, bytes, sizeInBytes);
}

Value::Value(const Value& other) : Value()
{
  copyOrAllocate(other.type_, other.data_, other.size_);
}

Value::Value(Value&& other) noexcept : Value()
{
  takeFrom(other);
}

Value& Value::operator=(const Value& other)
{
  if (this != &other) copyOrAllocate(other.type_, other.data_, other.size_);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
  // Without this test a self-move would free the block and then take over the freed pointer.
  if (this != &other)
  {
    freeHeap();
    takeFrom(other);
  }
  return *this;
}

Value::~Value()
{
  freeHeap();
}

void Value::copyOrAllocate(std::uint32_t type, const void* bytes, std::uint32_t sizeInBytes)
{
  type_ = type;
  // Storage of equal size is reused, so assigning one 100-byte blob over another allocates
  // nothing.
  if (sizeInBytes != size_)
  {
    // This also points data_ back at localData_, so sizes up to 48 need no further step; 49 bytes
    // go to the heap.
    freeHeap();
    if (sizeInBytes > kLocalDataBytes)
    {
      auto* block = static_cast<std::uint8_t*>(std::malloc(sizeInBytes));
      if (!block)
      {
        becomeUndefined();
        return;
      }
      data_ = block;
    }
    size_ = sizeInBytes;
  }
  // The size test keeps a null source, as from null text, out of memmove.
  if (sizeInBytes) std::memmove(data_, bytes, sizeInBytes);
}

void Value::copyOrMove(std::uint32_t type, std::uint8_t* buffer, std::uint32_t sizeInBytes)
{
  if (sizeInBytes <= kLocalDataBytes)
  {
    copyOrAllocate(type, buffer, sizeInBytes);
    return;
  }
  // The old block must go before data_ is overwritten, the only pointer to it.
  freeHeap();
  data_ = buffer;
  type_ = type;
  size_ = sizeInBytes;
}

// Leaves type_ alone for the caller to set. A second call does nothing, since data_ is local by
// then.
void Value::freeHeap() noexcept
{
  if (!isStoredLocally()) std::free(data_);
  data_ = localData_;
  size_ = 0;
}

void Value::becomeUndefined() noexcept
{
  freeHeap();
  type_ = kUndefinedType;
}

// Expects this value to own no heap block, because data_ is overwritten without a free; move
// assignment calls freeHeap first for that reason.
void Value::takeFrom(Value& other) noexcept
{
  type_ = other.type_;
  size_ = other.size_;
  if (other.isStoredLocally())
  {
    // Local bytes live inside the other object, so they are copied; its pointer would dangle once
    // that object is gone.
    data_ = localData_;
    std::memcpy(localData_, other.localData_, size_);
  }
  else
  {
    data_ = other.data_;
    // Only one value may own the block, or both destructors would free it.
    other.data_ = other.localData_;
  }
  other.type_ = kUndefinedType;
  other.size_ = 0;
}

namespace
{
// Serialized data may give a float or int type with fewer than four bytes;
// such a value reads as 0.
template <typename T>
bool readScalar(const std::uint8_t* data, std::uint32_t size, T& out)
{
  if (size < sizeof(T)) return false;
  std::memcpy(&out, data, sizeof(T));
  return true;
}
}  // namespace

float Value::getFloatValue() const
{
  float f = 0.0f;
  int i = 0;
  if (type_ == kFloatType && readScalar(data_, size_, f)) return f;
  if (type_ == kIntType && readScalar(data_, size_, i)) return static_cast<float>(i);
  return 0.0f;
}

int Value::getIntValue() const
{
  int i = 0;
  float f = 0.0f;
  if (type_ == kIntType && readScalar(data_, size_, i)) return i;
  if (type_ == kFloatType && readScalar(data_, size_, f))
  {
    // A float outside the int range saturates; NaN has no int value and gives 0.
    return truncateToInt32(f);
  }
  return 0;
}

// Tests the float itself rather than its int value, so 0.5 is true here although getIntValue gives
// 0.
bool Value::getBoolValue() const
{
  int i = 0;
  float f = 0.0f;
  if (type_ == kIntType && readScalar(data_, size_, i)) return i != 0;
  if (type_ == kFloatType && readScalar(data_, size_, f)) return f != 0.0f;
  return false;
}

const float* Value::getFloatArrayPtr() const
{
  // Points into this value's own storage, so it holds only until the value is changed, moved from
  // or destroyed.
  return type_ == kFloatArrayType ? reinterpret_cast<const float*>(data_) : nullptr;
}

std::size_t Value::getFloatArraySize() const
{
  // The division drops an incomplete last element: 10 bytes of serialized data count as 2 floats.
  return type_ == kFloatArrayType ? size_ / sizeof(float) : 0;
}

std::vector<float> Value::getFloatVector() const
{
  const float* p = getFloatArrayPtr();
  return p ? std::vector<float>(p, p + getFloatArraySize()) : std::vector<float>();
}

TextFragment Value::getTextValue() const
{
  return type_ == kTextType ? TextFragment(reinterpret_cast<const char*>(data_), size_) : TextFragment();
}

// Compares type and raw bytes, not numbers: int 1 differs from float 1, 0.0 differs from -0.0, and
// a NaN equals one with the same bits.
bool Value::operator==(const Value& other) const
{
  return type_ == other.type_ && size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

std::ostream& operator<<(std::ostream& out, const Value& v)
{
  switch (v.getType())
  {
    case Value::kFloatType: return out << v.getFloatValue();
    case Value::kTextType:
    {
      const TextFragment text = v.getTextValue();
      return out.write(text.getText(), static_cast<std::streamsize>(text.lengthInBytes()));
    }
    case Value::kBlobType: return out << "[blob, " << v.size() << " bytes]";
    case Value::kFloatArrayType:
    {
      // One to eight floats are written out, nine or more only as a count.
      const std::size_t n = v.getFloatArraySize();
      if (n == 0) return out << "[float array, SIZE 0!!!]\n";
      if (n > 8) return out << "[float array, size " << n << "]";
      out << "[";
      for (std::size_t i = 0; i < n; ++i) out << (i ? ", " : "") << v.getFloatArrayPtr()[i];
      return out << "]";
    }
    case Value::kIntType: return out << v.getIntValue();
    // Unknown type codes from serialized data end up here too.
    default: return out << "[undefined]";
  }
}
}  // namespace bl
