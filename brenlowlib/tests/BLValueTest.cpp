/*
 * Checks a value type that holds a float, int, float array, text or blob as a type tag plus raw
 * bytes. Small data lives inside the object and larger data in a heap block, so the tests on
 * copying, moving and assigning use sizes on both sides of that limit. The rest cover conversions
 * between types, equality and the printed form.
 */
#include "BLValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

using bl::TextFragment;
using bl::Value;

namespace
{
std::string textOf(const Value& v)
{
  std::ostringstream out;
  out << v;
  return out.str();
}
}  // namespace

TEST(Value, ConstructorsSetTypeAndSize)
{
  struct Case
  {
    Value value;
    std::uint32_t type;
    std::uint32_t size;
  };
  const unsigned char blob[3] = {1, 2, 3};
  // Sizes are in bytes: a double is stored as a 4-byte float, three floats take 12, and text is
  // counted without its terminating zero. The last case passes type and size directly, and both
  // are kept even though 2 bytes hold no whole float.
  const Case cases[] = {
      {Value(), Value::kUndefinedType, 0},
      {Value(1.5f), Value::kFloatType, 4},
      {Value(2.5), Value::kFloatType, 4},
      {Value(7), Value::kIntType, 4},
      {Value({1.0f, 2.0f, 3.0f}), Value::kFloatArrayType, 12},
      {Value(std::initializer_list<float>{}), Value::kFloatArrayType, 0},
      {Value(std::vector<float>{1.0f, 2.0f}), Value::kFloatArrayType, 8},
      {Value(TextFragment("abc")), Value::kTextType, 3},
      {Value("hello"), Value::kTextType, 5},
      {Value(""), Value::kTextType, 0},
      {Value(blob, 3), Value::kBlobType, 3},
      {Value(Value::kFloatArrayType, 2, blob), Value::kFloatArrayType, 2},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.value.getType(), c.type);
    EXPECT_EQ(c.value.size(), c.size);
  }
}

TEST(Value, EmptyTextIsDefinedAndUnequalToUndefined)
{
  // Being defined depends on the type, not on the size, so a text of length 0 still converts to
  // true.
  const Value empty("");
  EXPECT_TRUE(static_cast<bool>(empty));
  EXPECT_FALSE(static_cast<bool>(Value()));
  EXPECT_NE(empty, Value());
  EXPECT_EQ(empty.getTextValue().lengthInBytes(), 0u);
}

TEST(Value, DataUpTo48BytesStaysLocal)
{
  // The terminating zero isn't stored, so 48 characters just fit and 49 need the heap.
  const std::string local(48, 'x');
  const std::string heap(49, 'y');
  const Value a(local.c_str());
  const Value b(heap.c_str());
  EXPECT_TRUE(a.isStoredLocally());
  EXPECT_FALSE(b.isStoredLocally());
  for (const Value* v : {&a, &b})
  {
    Value copy(*v);
    EXPECT_EQ(copy, *v);
    EXPECT_NE(copy.data(), v->data());
  }
  // 12 floats are 48 bytes, 13 are 52.
  EXPECT_TRUE(Value(std::vector<float>(12, 1.0f)).isStoredLocally());
  EXPECT_FALSE(Value(std::vector<float>(13, 1.0f)).isStoredLocally());
}

TEST(Value, ConvertingGetters)
{
  EXPECT_EQ(Value(2.9f).getIntValue(), 2);
  EXPECT_EQ(Value(-2.9f).getIntValue(), -2);
  EXPECT_EQ(Value(7).getFloatValue(), 7.0f);
  EXPECT_TRUE(Value(0.5f).getBoolValue());
  // Negative zero compares equal to 0 and is false; NaN is unequal to 0 and so is true.
  EXPECT_FALSE(Value(-0.0f).getBoolValue());
  EXPECT_TRUE(Value(std::numeric_limits<float>::quiet_NaN()).getBoolValue());
  EXPECT_TRUE(Value(3).getBoolValue());
  EXPECT_FALSE(Value("1").getBoolValue());

  // Floats outside the int range are clamped rather than converted blindly.
  EXPECT_EQ(Value(1e20f).getIntValue(), std::numeric_limits<int>::max());
  EXPECT_EQ(Value(-1e20f).getIntValue(), std::numeric_limits<int>::min());
  EXPECT_EQ(Value(std::numeric_limits<float>::quiet_NaN()).getIntValue(), 0);

  const unsigned char blob[2] = {1, 2};
  // Types with no numeric meaning give zero, a null pointer or an empty vector instead of failing.
  for (const Value& v : {Value("text"), Value(blob, 2), Value()})
  {
    EXPECT_EQ(v.getFloatValue(), 0.0f);
    EXPECT_EQ(v.getIntValue(), 0);
    EXPECT_EQ(v.getFloatArraySize(), 0u);
    EXPECT_EQ(v.getFloatArrayPtr(), nullptr);
    EXPECT_TRUE(v.getFloatVector().empty());
  }
  EXPECT_EQ(Value(1.0f).getTextValue().lengthInBytes(), 0u);
  EXPECT_EQ(Value({1.0f, 2.0f}).getFloatVector(), (std::vector<float>{1.0f, 2.0f}));
  // A float value with too few bytes, as damaged data may give, reads as 0.
  EXPECT_EQ(Value(Value::kFloatType, 2, blob).getFloatValue(), 0.0f);
}

TEST(Value, EqualityComparesBytes)
{
  EXPECT_NE(Value(1), Value(1.0f));
  // The two zeros differ in their sign bit, and a NaN matches its own bits: both results are the
  // reverse of a float comparison.
  EXPECT_NE(Value(0.0f), Value(-0.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Value(nan), Value(nan));
  EXPECT_EQ(Value("abc"), Value(TextFragment("abc")));
  EXPECT_NE(Value("abc"), Value("abd"));
  const unsigned char bytes[3] = {'a', 'b', 'c'};
  // Same three bytes, but the type takes part in the comparison.
  EXPECT_NE(Value("abc"), Value(bytes, 3));
}

TEST(Value, MovesLeaveTheSourceUndefined)
{
  // 4 bytes are stored locally and 100 on the heap, so both ways of moving are covered.
  for (std::size_t n : {4u, 100u})
  {
    const std::string text(n, 'z');
    Value source(text.c_str());
    // Noted before the move, because a large block must be handed over, not copied. For local data
    // this points into source itself, so the address is compared only above the limit.
    const std::uint8_t* heapBlock = source.data();
    Value moved(std::move(source));
    EXPECT_EQ(moved.getTextValue().lengthInBytes(), n);
    EXPECT_EQ(source.getType(), Value::kUndefinedType);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.size(), 0u);
    if (n > Value::kLocalDataBytes)
    {
      EXPECT_EQ(moved.data(), heapBlock);
    }

    Value target(1.0f);
    target = std::move(moved);
    EXPECT_EQ(target, Value(text.c_str()));
    EXPECT_EQ(moved.getType(), Value::kUndefinedType);  // NOLINT(bugprone-use-after-move)

    // Assigning a value to itself, by copy or by move, must keep its content, although a move
    // otherwise leaves the source undefined.
    Value& self = target;
    target = self;
    EXPECT_EQ(target, Value(text.c_str()));
    target = std::move(self);
    EXPECT_EQ(target, Value(text.c_str()));
  }
}

TEST(Value, AssignmentReusesStorageOfEqualSize)
{
  // 60 bytes exceed the local limit, so both values use the heap and the block address shows
  // whether it was kept.
  const std::string a(60, 'a');
  const std::string b(60, 'b');
  Value v(a.c_str());
  const std::uint8_t* block = v.data();
  const Value other(b.c_str());
  v = other;
  EXPECT_EQ(v.data(), block);
  EXPECT_EQ(v, other);
}

TEST(Value, CopyOrMoveTakesLargeBuffersOver)
{
  // Above the local limit the value adopts this block, so it is allocated with malloc and not
  // freed by the test.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(64));
  std::memset(buffer, 7, 64);
  Value v;
  v.copyOrMove(Value::kBlobType, buffer, 64);
  EXPECT_EQ(v.data(), buffer);
  EXPECT_EQ(v.size(), 64u);

  // 4 bytes fit locally and are copied, which is why an array on the stack may be passed here.
  std::uint8_t small[4] = {1, 2, 3, 4};
  v.copyOrMove(Value::kBlobType, small, 4);
  EXPECT_TRUE(v.isStoredLocally());
  EXPECT_EQ(v, Value(small, 4));
}

TEST(Value, TextForm)
{
  EXPECT_EQ(textOf(Value(1.5f)), "1.5");
  EXPECT_EQ(textOf(Value("abc")), "abc");
  EXPECT_EQ(textOf(Value(42)), "42");
  EXPECT_EQ(textOf(Value()), "[undefined]");
  const std::vector<unsigned char> blob(512);
  EXPECT_EQ(textOf(Value(blob.data(), blob.size())), "[blob, 512 bytes]");
  // Up to eight floats are written out; from nine on, only the count appears.
  EXPECT_EQ(textOf(Value({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f})), "[1, 2, 3, 4, 5, 6, 7, 8]");
  EXPECT_EQ(textOf(Value(std::vector<float>(9, 0.0f))), "[float array, size 9]");
  EXPECT_EQ(textOf(Value(std::initializer_list<float>{})), "[float array, SIZE 0!!!]\n");
}
