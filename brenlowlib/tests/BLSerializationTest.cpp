/*
 * Checks that trees of values survive being written to and read from two binary layouts and JSON,
 * and that damaged input gives an empty tree instead of a partial one or an exception. The
 * byte-building helpers assemble records by hand, so the reader is tested apart from the writer
 * and can be fed inconsistent headers. Trees are compared by flattening them into lists of path
 * and value. The symbol table is shared by all the tests here, so names used for collision or
 * registration checks must not be reused elsewhere.
 */
#include "BLSerialization.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using bl::BinaryCursor;
using bl::Path;
using bl::TextFragment;
using bl::Tree;
using bl::Value;
using Bytes = std::vector<std::uint8_t>;

namespace
{
std::string s(const TextFragment& t)
{
  // Takes the length from the fragment, so the copy does not depend on a terminating zero.
  return std::string(t.getText(), t.lengthInBytes());
}

using Contents = std::vector<std::pair<std::string, Value>>;

// A tree's visited values with their paths, in iteration order.
Contents contents(const Tree<Value>& tree)
{
  Contents out;
  for (auto it = tree.begin(); it != tree.end(); ++it) out.emplace_back(s(it.getCurrentPath().toText()), *it);
  return out;
}

// The same, in path order, where the hash order of siblings does not matter.
Contents sortedContents(const Tree<Value>& tree)
{
  Contents out = contents(tree);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Looks at the root's own value as well as its children, so a tree that holds only a root value
// does not pass as empty.
bool isEmptyTree(const Tree<Value>& tree)
{
  return tree.getChildren().empty() && !tree.getValue();
}

// Builds little-endian test input by hand.
struct Writer
{
  Bytes bytes;

  Writer& u32(std::uint32_t v)
  {
    // Emits the lowest byte first whatever the byte order of the host: 0x01020304 becomes 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& u64(std::uint64_t v)
  {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& text(const std::string& t)
  {
    bytes.insert(bytes.end(), t.begin(), t.end());
    return *this;
  }
  Writer& f32(float f)
  {
    std::uint32_t u;
    // Copies the bit pattern, since a cast would convert the number instead: 1.0f must come out as
    // 0x3F800000, not 1.
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  Writer& zeros(std::size_t n)
  {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  Writer& append(const Bytes& more)
  {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// A node record of the current format; the value header is given whole so
// that tests can write inconsistent ones.
Bytes node(const std::string& path, std::uint32_t valueHeader, const Bytes& data)
{
  Writer w;
  // The path word carries the length above its low byte and the letter P in it. For path "a" that
  // is (1 << 8) | 0x50 = 0x150, stored as 50 01 00 00.
  w.u32((static_cast<std::uint32_t>(path.size()) << 8) | 'P').text(path).u32(valueHeader).append(data);
  return w.bytes;
}

// Packs the type into the low four bits and the byte count above them: a float of type 1 and size
// 4 gives 0x41. Neither argument is checked, which lets tests state sizes that contradict the
// type.
std::uint32_t valueHeader(std::uint32_t type, std::uint32_t size)
{
  return (size << 4) | type;
}

Bytes floatBytes(float f)
{
  Writer w;
  w.f32(f);
  return w.bytes;
}

// The current format around the given records: header with N records and the
// true length T unless overridden, then the 16-byte trailer.
Bytes currentFormat(const std::vector<Bytes>& records, long long countOverride = -1, long long totalOverride = -1)
{
  Bytes body;
  for (const Bytes& r : records) body.insert(body.end(), r.begin(), r.end());
  // Four 8-byte header words make 32 bytes, and the trailer adds 16. The length therefore counts
  // the whole buffer, not just the records.
  const std::uint64_t total = 32 + body.size() + 16;
  Writer w;
  w.u64(0).u64(1);
  // Any override from zero up replaces the true figure; the default of -1 keeps it. The records
  // themselves are laid down unchanged either way, so only the header lies.
  w.u64(countOverride >= 0 ? static_cast<std::uint64_t>(countOverride) : records.size());
  w.u64(totalOverride >= 0 ? static_cast<std::uint64_t>(totalOverride) : total);
  w.append(body).zeros(16);
  return w.bytes;
}

// A record of the old format with a tagged value.
Bytes oldNode(const std::string& path, char tag, const Bytes& data, long long lengthOverride = -1)
{
  // An override makes the header claim a length that the data does not have, as needed for a value
  // that runs past the end.
  const auto length =
      lengthOverride >= 0 ? static_cast<std::uint32_t>(lengthOverride) : static_cast<std::uint32_t>(data.size());
  Writer w;
  w.u32((static_cast<std::uint32_t>(path.size()) << 8) | 'P').text(path);
  // Here the length sits above a full byte of tag, not above four bits of type as in the current
  // format.
  w.u32((length << 8) | static_cast<std::uint8_t>(tag)).append(data);
  return w.bytes;
}

Bytes oldFormat(const std::vector<Bytes>& records)
{
  Bytes body;
  for (const Bytes& r : records) body.insert(body.end(), r.begin(), r.end());
  Writer w;
  // The older header is only two words, the record count and the total length including these 16
  // bytes, and no trailer follows.
  w.u64(records.size()).u64(16 + body.size()).append(body);
  return w.bytes;
}

// Supplies nine values covering the awkward cases: a value on a node that also has descendants,
// text beyond ASCII, a large and a tiny blob, an empty array and an empty string. Tests depend on
// the count of nine, so adding a value means updating them.
Tree<Value> sampleTree()
{
  Tree<Value> t;
  t["osc/pitch"] = 440.0f;
  t["osc/pitch/lfo/rate"] = 2.5f;
  t["input/voices"] = 4;
  t["current_patch"] = "Bässe/ünder 1";
  const Bytes matrix = [] {
    Bytes m(512);
    // The product is cut to a byte. As 7 is odd, 256 steps pass through every byte value once, so
    // the 512-byte blob contains each one twice, zeros included.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7);
    return m;
  }();
  t["patcher_matrix"] = Value(matrix.data(), matrix.size());
  t["tiny_blob"] = Value(matrix.data(), 3);
  t["seq/values"] = Value(std::vector<float>(16, 0.25f));
  t["seq/empty"] = Value(std::vector<float>{});
  t["empty_text"] = "";
  return t;
}

bool isRegistered(const char* text)
{
  // The table answers "?" for a hash it does not know. The hash is taken straight from the bytes,
  // so the check does not build a path of its own.
  return !(bl::theSymbolTable().getTextForHash(bl::hashBytes(text, std::strlen(text))) == "?");
}
}  // namespace

TEST(BinaryTree, EmptyTreeIsFortyEightBytes)
{
  // Header words 0, 1, N = 0, T = 48, then the 16-byte trailer.
  Writer expected;
  expected.u64(0).u64(1).u64(0).u64(48).zeros(16);

  Tree<Value> empty;
  EXPECT_EQ(bl::valueTreeToBinary(empty), expected.bytes);
  Tree<Value> onlyRoot;
  onlyRoot[Path()] = 3.0f;
  EXPECT_EQ(bl::valueTreeToBinary(onlyRoot), expected.bytes) << "the root's value is never written";
  EXPECT_TRUE(isEmptyTree(bl::binaryToValueTree(expected.bytes)));
}

TEST(BinaryTree, OneFloatTreeIsSixtyOneBytes)
{
  Tree<Value> t;
  t["a"] = 1.0f;
  // T = 32 + (8 + 1 + 4) + 16 = 61
  const Bytes expected = {0,    0,    0,    0,    0,    0,    0,    0,    1, 0, 0, 0, 0, 0, 0, 0,  // group header
                          1,    0,    0,    0,    0,    0,    0,    0,                             // N
                          61,   0,    0,    0,    0,    0,    0,    0,                             // T
                          0x50, 0x01, 0x00, 0x00, 'a',                                             // path
                          0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,                          // float 1.0
                          0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes written = bl::valueTreeToBinary(t);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(contents(bl::binaryToValueTree(written)), contents(t));
}

TEST(BinaryTree, EveryKindOfValueRoundTrips)
{
  const Tree<Value> t = sampleTree();
  const Bytes written = bl::valueTreeToBinary(t);
  const Tree<Value> read = bl::binaryToValueTree(written);
  EXPECT_EQ(contents(read), contents(t));
  EXPECT_EQ(contents(read).size(), 9u);
  // Comparing the second encoding byte for byte also shows that record order does not change when
  // a tree is rebuilt from its own output.
  EXPECT_EQ(bl::valueTreeToBinary(read), written);
}

TEST(BinaryTree, ShortBuffersReadAsEmpty)
{
  // Every strict prefix of a valid encoding is short of its length T.
  const Bytes valid = bl::valueTreeToBinary(sampleTree());
  for (std::size_t n = 0; n < valid.size(); ++n)
  {
    const Bytes prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(isEmptyTree(bl::binaryToValueTree(prefix))) << n << " bytes";
  }
}

TEST(BinaryTree, FaultsAnywhereGiveTheEmptyTree)
{
  // The first record is always sound, so a partial tree would show it.
  const Bytes good = node("fault_first", valueHeader(1, 4), floatBytes(1.0f));
  // A control built with the same helpers: it has to read, or the failures below could come from
  // the helpers and not from the injected faults. It uses a different first name because a
  // successful read registers its names.
  const Bytes fine = currentFormat(
      {node("fault_fine", valueHeader(1, 4), floatBytes(1.0f)), node("b", valueHeader(1, 4), floatBytes(2.0f))});
  ASSERT_EQ(contents(bl::binaryToValueTree(fine)).size(), 2u);
  // The control is 32 + 22 + 13 + 16 = 83 bytes long, while a buffer with the first record alone
  // has 32 + 23 + 16 = 71. Claiming 83 for the shorter one therefore points past its end.
  const std::size_t total = fine.size();

  Bytes wrongLetter = node("b", valueHeader(1, 4), floatBytes(2.0f));
  // Byte 0 is the low byte of the path word, so the letter changes while the path length stays
  // right.
  wrongLetter[0] = 'Q';
  Writer pathPastEnd;
  pathPastEnd.u32((1000u << 8) | 'P').text("b");

  // An N of (83 - 32) / 8 + 1 = 7 is impossible in the 71-byte buffer: 39 bytes follow the header
  // and a record needs at least its two 4-byte words, so at most 4 could fit. An N of 2 makes the
  // reader take the zero trailer for a record. In the last case T is 32 + 23 + 7 = 62, which ends
  // inside the second record's value header.
  const struct
  {
    const char* fault;
    Bytes bytes;
  } cases[] = {
      {"T beyond the buffer", currentFormat({good}, -1, static_cast<long long>(total))},
      {"T below the header", currentFormat({good}, -1, 31)},
      {"N beyond what T can hold", currentFormat({good}, (total - 32) / 8 + 1)},
      {"N counts into the trailer", currentFormat({good}, 2)},
      {"record letter not P", currentFormat({good, wrongLetter})},
      {"path length past the end", currentFormat({good, pathPastEnd.bytes})},
      {"type code 6", currentFormat({good, node("b", valueHeader(6, 4), floatBytes(2.0f))})},
      {"type code 15", currentFormat({good, node("b", valueHeader(15, 0), {})})},
      {"float of 3 bytes", currentFormat({good, node("b", valueHeader(1, 3), {1, 2, 3})})},
      {"int of 8 bytes", currentFormat({good, node("b", valueHeader(5, 8), Bytes(8, 1))})},
      {"float array of 6 bytes", currentFormat({good, node("b", valueHeader(4, 6), Bytes(6, 1))})},
      {"undefined with a size", currentFormat({good, node("b", valueHeader(0, 1), {7})})},
      {"text past the end", currentFormat({good, node("b", valueHeader(2, 100), {'x'})})},
      {"value header cut", currentFormat({good, Bytes{0x50, 0x01, 0x00, 0x00, 'b', 0x41, 0x00}}, -1,
                                         32 + static_cast<long long>(good.size()) + 7)},
  };
  for (const auto& c : cases)
  {
    EXPECT_TRUE(isEmptyTree(bl::binaryToValueTree(c.bytes))) << c.fault;
  }

  // The last record's data cut short by T, the buffer itself long enough.
  const Bytes lastText = node("b", valueHeader(2, 5), {'h', 'e', 'l', 'l', 'o'});
  // The records take 23 and 14 bytes, so T is 32 + 37 - 2 = 67 and the last two letters of the
  // text lie beyond it. The reader has to stop at T even though the bytes are there in the buffer.
  const Bytes cutByT =
      currentFormat({good, lastText}, -1, 32 + static_cast<long long>(good.size() + lastText.size()) - 2);
  EXPECT_TRUE(isEmptyTree(bl::binaryToValueTree(cutByT)));
  // This holds only if the reader checks the whole input before it turns any path into symbols.
  EXPECT_FALSE(isRegistered("fault_first")) << "a damaged input registers no symbols";
}

TEST(BinaryTree, BytesPastTAndTheTrailerAreNotChecked)
{
  Bytes bytes = currentFormat({node("a", valueHeader(1, 4), floatBytes(1.0f))});
  // The last byte belongs to the trailer, and the byte appended next lies past T.
  bytes[bytes.size() - 1] = 0xFF;
  bytes.push_back(0x55);
  EXPECT_EQ(bl::binaryToValueTree(bytes)[Path("a")], Value(1.0f));
}

TEST(BinaryTree, LaterRecordForAPathWins)
{
  // Empty path elements are dropped, so both spellings name the same node and the second record
  // overwrites the first.
  const Bytes bytes = currentFormat(
      {node("dup/x", valueHeader(1, 4), floatBytes(1.0f)), node("/dup//x/", valueHeader(1, 4), floatBytes(2.0f))});
  const Tree<Value> t = bl::binaryToValueTree(bytes);
  EXPECT_EQ(contents(t), (Contents{{"dup/x", Value(2.0f)}}));
}

TEST(BinaryTree, InvalidUTF8IsSanitized)
{
  // The size of 3 counts the raw bytes. 0xC3 opens a two-byte sequence, but 'b' cannot continue
  // it, so only the 0xC3 is replaced and the 'b' is kept; the text grows to 5 bytes after reading.
  const Bytes bytes = currentFormat({node("bad\xff", valueHeader(2, 3), {'a', 0xC3, 'b'})});
  const Tree<Value> t = bl::binaryToValueTree(bytes);
  // Each stray byte becomes U+FFFD, EF BF BD.
  EXPECT_EQ(contents(t), (Contents{{"bad\xEF\xBF\xBD", Value("a\xEF\xBF\xBD"
                                                             "b")}}));
}

TEST(BinaryTree, OlderTaggedFormatStillReads)
{
  const Bytes bytes = oldFormat({
      oldNode("old/float", 'F', {0x00, 0x00, 0x80, 0x3F, 9, 9, 9, 9}),  // extra data bytes skipped
      oldNode("old/int", 'L', {0xFE, 0xFF, 0xFF, 0xFF}),
      oldNode("old/text", 'T', {'h', 'i', 0xFF}),
      oldNode("old/blob", 'B', {1, 2, 3}),
  });
  const Tree<Value> t = bl::binaryToValueTree(bytes);
  EXPECT_EQ(t[Path("old/float")], Value(1.0f));
  // FE FF FF FF read from the low byte up is 0xFFFFFFFE, which is -2 as a signed 32-bit integer.
  EXPECT_EQ(t[Path("old/int")], Value(-2));
  EXPECT_EQ(t[Path("old/text")], Value("hi\xEF\xBF\xBD"));
  const std::uint8_t blob[] = {1, 2, 3};
  EXPECT_EQ(t[Path("old/blob")], Value(blob, 3));
  EXPECT_EQ(contents(t).size(), 4u);

  // As in the current format, a sound record goes first so that a partial result would be noticed.
  const Bytes good = oldNode("old_first", 'F', floatBytes(1.0f));
  const struct
  {
    const char* fault;
    Bytes bytes;
  } faults[] = {
      {"undefined tag U", oldFormat({good, oldNode("u", 'U', {})})},
      {"unknown tag", oldFormat({good, oldNode("u", 'Z', {1})})},
      {"float of 3 bytes", oldFormat({good, oldNode("u", 'F', {1, 2, 3})})},
      {"int of 0 bytes", oldFormat({good, oldNode("u", 'L', {})})},
      {"data past the end", oldFormat({good, oldNode("u", 'T', {'x'}, 50)})},
      {"only a header", Bytes(16, 0)},
  };
  for (const auto& f : faults) EXPECT_TRUE(isEmptyTree(bl::binaryToValueTree(f.bytes))) << f.fault;

  Bytes countTooHigh = oldFormat({good});
  // Byte 0 is the low byte of the count, so one record is announced as 50 although only 21 bytes
  // follow the header.
  countTooHigh[0] = 50;
  EXPECT_TRUE(isEmptyTree(bl::binaryToValueTree(countTooHigh)));
  Bytes lengthTooHigh = oldFormat({good});
  // Byte 8 is the low byte of the total length: 200 is claimed for a buffer of 37 bytes.
  lengthTooHigh[8] = 200;
  EXPECT_TRUE(isEmptyTree(bl::binaryToValueTree(lengthTooHigh)));
}

TEST(BinaryTree, SymbolHashCollisionGivesTheEmptyTree)
{
  // A different text is first registered under the hash that the path element
  // "collision_victim_bin" will produce.
  const char* forged = "forged_text_bin";
  // The entry stays in the shared table after this test, so the victim's name has to be unique to
  // it. Any later use of that name would meet the same collision.
  bl::theSymbolTable().registerText(bl::hash("collision_victim_bin"), forged, std::strlen(forged));
  const Bytes bytes = currentFormat({node("ok_path", valueHeader(1, 4), floatBytes(1.0f)),
                                     node("x/collision_victim_bin", valueHeader(1, 4), floatBytes(2.0f))});
  Tree<Value> t;
  // The sound record comes before the colliding one, so the tree must be discarded as a whole and
  // the collision must not escape as an exception.
  EXPECT_NO_THROW(t = bl::binaryToValueTree(bytes));
  EXPECT_TRUE(isEmptyTree(t));

  const Bytes old = oldFormat({oldNode("collision_victim_bin", 'F', floatBytes(1.0f))});
  EXPECT_NO_THROW(t = bl::binaryToValueTree(old));
  EXPECT_TRUE(isEmptyTree(t));
}

TEST(BinaryValue, RecordsAreCheckedAgainstTheirEnd)
{
  const Bytes record = bl::valueToBinary(Value("text"));
  EXPECT_EQ(record, (Bytes{0x42, 0, 0, 0, 't', 'e', 'x', 't'}));  // (4 << 4) | 2
  EXPECT_EQ(bl::getBinarySize(Value("text")), 8u);
  EXPECT_EQ(bl::binaryToValue(record), Value("text"));
  // With its last byte gone, the record still announces 4 bytes of text but has 3, so an undefined
  // value comes back.
  EXPECT_EQ(bl::binaryToValue(Bytes(record.begin(), record.end() - 1)).getType(), Value::kUndefinedType);
  EXPECT_EQ(bl::binaryToValue(nullptr, 10).getType(), Value::kUndefinedType);

  // Two records lie back to back with no padding: 4 + 4 bytes for the integer and 4 + 8 for the
  // two floats. Each read must leave the cursor exactly at the next header, and after 20 bytes
  // nothing remains.
  Bytes two = bl::valueToBinary(Value(3));
  const Bytes second = bl::valueToBinary(Value({1.0f, 2.0f}));
  two.insert(two.end(), second.begin(), second.end());
  BinaryCursor cursor{two.data(), two.data() + two.size(), true};
  Value v;
  ASSERT_TRUE(bl::readValueFromBinary(cursor, v));
  EXPECT_EQ(v, Value(3));
  ASSERT_TRUE(bl::readValueFromBinary(cursor, v));
  EXPECT_EQ(v, Value({1.0f, 2.0f}));
  EXPECT_EQ(cursor.remaining(), 0u);

  // Once failed, a cursor reads nothing more, even sound bytes.
  EXPECT_FALSE(bl::readValueFromBinary(cursor, v));
  EXPECT_FALSE(cursor.ok);
  EXPECT_EQ(v, Value({1.0f, 2.0f})) << "a failed read leaves the value as it was";
  // Moving the position back to a sound record is not enough, because the failure is kept in the
  // flag and not in the position.
  cursor.position = two.data();
  EXPECT_FALSE(bl::readValueFromBinary(cursor, v));

  std::uint8_t* p = two.data();
  // The result counts only the 4 data bytes, while the pointer moves by 8, past the header too.
  // The new float record exactly covers the old integer record, so its data can be read at offset
  // 4 below.
  EXPECT_EQ(bl::writeValueToBinary(Value(7.0f), p), 4u);
  EXPECT_EQ(p, two.data() + 8);
  EXPECT_EQ(bl::makeValueFromBinaryData(Value::kFloatType, 4, two.data() + 4), Value(7.0f));
}

TEST(BinaryTree, RandomAndMutatedInputNeverCrashesOrThrows)
{
  // The fixed seed gives the same inputs on each run, so a failing round can be reproduced.
  std::mt19937 random(20240611);
  const std::vector<Bytes> seeds = {
      bl::valueTreeToBinary(sampleTree()),
      oldFormat({oldNode("f/z", 'F', floatBytes(1.0f)), oldNode("t", 'T', {'a', 'b'}), oldNode("b", 'B', {1})}),
  };
  auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
  int readBack = 0;
  for (int round = 0; round < 12000; ++round)
  {
    Bytes bytes;
    // A quarter of the rounds use random bytes. The others damage a valid encoding slightly, which
    // gets further into the reader than noise does.
    if (round % 4 == 0)
    {
      bytes.resize(random() % 200);
      for (auto& b : bytes) b = byte();
      if (bytes.size() >= 16 && random() % 2)
      {
        // Keep the current format's group header so the record reader runs.
        std::fill(bytes.begin(), bytes.begin() + 16, 0);
        bytes[8] = 1;
      }
    }
    else
    {
      bytes = seeds[random() % seeds.size()];
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e)
      {
        // The modulus cannot be zero: both seeds have bytes, and truncation below keeps at least
        // one.
        const std::size_t at = random() % bytes.size();
        switch (random() % 3)
        {
          case 0: bytes[at] = byte(); break;
          case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
          default: bytes.resize(at + 1); break;
        }
      }
    }
    Tree<Value> t;
    ASSERT_NO_THROW(t = bl::binaryToValueTree(bytes));
    if (!isEmptyTree(t))
    {
      ++readBack;
      // Whatever reads is sound enough to write and read again unchanged.
      const Tree<Value> again = bl::binaryToValueTree(bl::valueTreeToBinary(t));
      ASSERT_EQ(contents(again), contents(t));
    }
  }
  // Guards the test itself: if no input had read back, the round-trip comparison above would never
  // have run.
  EXPECT_GT(readBack, 0);
}

TEST(JSONTree, WritesOneFlatObjectAndReadsItBack)
{
  Tree<Value> t;
  t["osc/pitch"] = 1.5f;
  t["x"] = "abc";
  const std::uint8_t blob[] = {1, 2, 3};
  t["y"] = Value(blob, 3);

  const TextFragment text = bl::JSONToText(bl::valueTreeToJSON(t));
  cJSON* doc = cJSON_Parse(text.getText());
  ASSERT_NE(doc, nullptr);
  // Each value is a top-level member keyed by its full path, so there are three members and none
  // called "osc".
  EXPECT_EQ(cJSON_GetArraySize(doc), 3);
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(doc, "osc"), nullptr);
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(doc, "osc/pitch")), 1.5);
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(doc, "x")), "abc");
  // Blobs become text behind a marker: the bytes 01 02 03 are AQID in Base64.
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(doc, "y")), "!BLOB!AQID");
  // The parsed document belongs to the test, apart from the holder that produced the text.
  cJSON_Delete(doc);

  EXPECT_EQ(contents(bl::JSONToValueTree(bl::textToJSON(text))), contents(t));
  EXPECT_NE(s(text).find('\n'), std::string::npos) << "printed formatted";
}

TEST(JSONTree, EveryKindOfValueSurvivesWithIntsAsFloats)
{
  const Tree<Value> t = sampleTree();
  const Tree<Value> read = bl::JSONToValueTree(bl::textToJSON(bl::JSONToText(bl::valueTreeToJSON(t))));
  Contents expected = contents(t);
  for (auto& [path, value] : expected)
    if (value.getType() == Value::kIntType) value = Value(static_cast<float>(value.getIntValue()));
  EXPECT_EQ(contents(read), expected);
  EXPECT_EQ(read[Path("input/voices")], Value(4.0f));
}

TEST(JSONTree, EmptyFloatArrayIsWrittenAsAnEmptyArray)
{
  Tree<Value> t;
  t["none"] = Value(std::vector<float>{});
  const TextFragment text = bl::JSONToText(bl::valueTreeToJSON(t));
  // The array must be written even with nothing in it, or the path and its type would be lost on
  // reading.
  EXPECT_NE(s(text).find("[]"), std::string::npos) << s(text);
  const Value read = bl::JSONToValueTree(bl::textToJSON(text))[Path("none")];
  EXPECT_EQ(read.getType(), Value::kFloatArrayType);
  EXPECT_EQ(read.size(), 0u);
}

TEST(JSONTree, NestedObjectsAndSlashKeysGiveTheSameTree)
{
  const Tree<Value> nested = bl::JSONToValueTree(bl::textToJSON(R"({"a":{"b":2,"c":[1,"s",3]}})"));
  // The string inside the array becomes 0.0f instead of being dropped, so the 3 keeps its index.
  EXPECT_EQ(sortedContents(nested), (Contents{{"a/b", Value(2.0f)}, {"a/c", Value({1.0f, 0.0f, 3.0f})}}));
  const Tree<Value> flat = bl::JSONToValueTree(bl::textToJSON(R"({"a/b":2,"/a//c/":[1,"s",3]})"));
  // Iteration order can be compared directly here, as both trees hold the same paths.
  EXPECT_EQ(contents(flat), contents(nested));
}

TEST(JSONTree, WhatIsNotAValueIsSkipped)
{
  // An outer array is searched for objects, but its bare numbers have no path and are dropped. The
  // keys "" and "/" have no elements and would name the root, so they are skipped too. 1e300 fits
  // a double but not a float and turns into infinity. A blob marker with nothing after it is a
  // blob of size zero, not text.
  const struct
  {
    const char* text;
    Contents expected;
  } cases[] = {
      {R"({"t":true,"f":false,"n":null})", {}},
      {R"({"t":true,"k":1})", {{"k", Value(1.0f)}}},
      {"not json", {}},
      {"", {}},
      {"{\"a\":", {}},
      {"[1, 2, 3]", {}},
      {"42", {}},
      {"\"text\"", {}},
      {R"([{"k":1}, 5])", {{"k", Value(1.0f)}}},
      {R"({"":1,"/":2,"ok":3})", {{"ok", Value(3.0f)}}},
      {R"({"late":1,"late":2})", {{"late", Value(2.0f)}}},
      {R"({"big":1e300})", {{"big", Value(std::numeric_limits<float>::infinity())}}},
      {R"({"s":"!BLOB!"})", {{"s", Value(static_cast<const void*>(nullptr), 0)}}},
      {"{\"bad\":\"a\xff\"}", {{"bad", Value("a\xEF\xBF\xBD")}}},
  };
  for (const auto& c : cases) EXPECT_EQ(contents(bl::JSONToValueTree(bl::textToJSON(c.text))), c.expected) << c.text;
}

TEST(JSONTree, PathsKeepTheirFirstFifteenElements)
{
  std::string key;
  // Gives /k0 to /k16, 17 elements, two more than a path keeps.
  for (int i = 0; i < 17; ++i) key += "/k" + std::to_string(i);
  std::string nested = "1";
  // Wraps from the inside out, so n16 is innermost and n0 ends up as the outermost key.
  for (int i = 16; i >= 0; --i) nested = "{\"n" + std::to_string(i) + "\":" + nested + "}";
  // Dropping the nested text's opening brace joins it to the slash key in one object, so both ways
  // of making a deep path are tested together.
  const std::string text = "{\"" + key + "\":1," + nested.substr(1);

  const Tree<Value> t = bl::JSONToValueTree(bl::textToJSON(TextFragment(text.c_str())));
  std::string first15, nested15;
  for (int i = 0; i < 15; ++i)
  {
    // The first element goes without a slash because paths turn into text without a leading one.
    first15 += (i ? "/k" : "k") + std::to_string(i);
    nested15 += (i ? "/n" : "n") + std::to_string(i);
  }
  EXPECT_EQ(sortedContents(t), (Contents{{first15, Value(1.0f)}, {nested15, Value(1.0f)}}));
}

TEST(JSONTree, SymbolHashCollisionGivesTheEmptyTree)
{
  // Different names from the binary collision test, since entries made there are still in the
  // table.
  const char* forged = "forged_text_json";
  bl::theSymbolTable().registerText(bl::hash("collision_victim_json"), forged, std::strlen(forged));
  Tree<Value> t;
  // The collision sits one level down and after a valid member, so it has to undo what was already
  // read outside its own object.
  EXPECT_NO_THROW(t = bl::JSONToValueTree(bl::textToJSON(R"({"fine":1,"outer":{"collision_victim_json":2}})")));
  EXPECT_TRUE(isEmptyTree(t));
}

TEST(JSONTree, MutatedTextNeverThrows)
{
  std::mt19937 random(77);
  const std::string seed = s(bl::JSONToText(bl::valueTreeToJSON(sampleTree()))) + R"({"a":{"b":[1,"x",{"c":2}]}})";
  // Mostly characters that matter to a JSON parser, so edits tend to break structure; the 0xFF
  // byte adds invalid UTF-8.
  const char alphabet[] = "{}[]\",:/!01e-.BLOBtruefalsenull \xff";
  for (int round = 0; round < 3000; ++round)
  {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e)
    {
      const std::size_t at = random() % text.size();
      if (random() % 4 == 0)
        text.erase(at, random() % 8);
      else
        text[at] = alphabet[random() % (sizeof alphabet - 1)];
      // Erasing can remove everything, and the next edit takes a remainder by the size, which must
      // not be zero.
      if (text.empty()) text = "{";
    }
    Tree<Value> t;
    ASSERT_NO_THROW(t = bl::JSONToValueTree(bl::textToJSON(TextFragment(text.data(), text.size()))));
    // Whatever survives the damage, iteration must yield only real values, so skipped items may
    // not leave undefined ones behind.
    for (const Value& v : t) ASSERT_NE(v.getType(), Value::kUndefinedType);
  }
}

TEST(JSONHolder, OwnsItsDocument)
{
  bl::JSONHolder inner;
  inner.addNumber("n", 2.0);
  inner.addString("s", "x");
  inner.addFloatVector("v", {1.0f, 0.5f});

  bl::JSONHolder outer;
  outer.addJSON("inner", inner);
  // Adding a holder to another hands over its document: the inner one is left with null and prints
  // as empty text, so the two do not both free it.
  EXPECT_EQ(bl::getData(inner), nullptr);
  EXPECT_TRUE(bl::JSONToText(inner) == "");

  bl::JSONHolder moved(std::move(outer));
  EXPECT_EQ(bl::getData(outer), nullptr);
  EXPECT_EQ(sortedContents(bl::JSONToValueTree(moved)),
            (Contents{{"inner/n", Value(2.0f)}, {"inner/s", Value("x")}, {"inner/v", Value({1.0f, 0.5f})}}));
  EXPECT_TRUE(isEmptyTree(bl::JSONToValueTree(outer)));

  bl::JSONHolder replaced;
  // The old pointer is fetched before the replacement because setData does not free it. The caller
  // must delete it, while the new document passes to the holder.
  cJSON* previous = bl::getData(replaced);
  bl::setData(replaced, cJSON_CreateNumber(3));
  cJSON_Delete(previous);
  EXPECT_TRUE(isEmptyTree(bl::JSONToValueTree(replaced))) << "a scalar document holds no tree";
}

TEST(SerializationThreads, ReadingOnOneThreadWhileAnotherWrites)
{
  // Reading registers new symbols while the writer turns its paths into text
  // through the same symbol table.
  Tree<Value> own;
  own["threads/writer/value"] = 1.0f;
  // Taken before the reader thread starts, so it is a reference made without any concurrent
  // registration.
  const TextFragment expected = bl::JSONToText(bl::valueTreeToJSON(own));

  std::thread reader([] {
    for (int i = 0; i < 300; ++i)
    {
      Tree<Value> t;
      // The name changes on each pass, so the table keeps gaining entries while the other thread
      // looks its own up.
      t[("threads/reader" + std::to_string(i) + "/x").c_str()] = static_cast<float>(i);
      const Tree<Value> back = bl::binaryToValueTree(bl::valueTreeToBinary(t));
      if (contents(back) != contents(t)) ADD_FAILURE() << i;
    }
  });
  for (int i = 0; i < 300; ++i)
  {
    // Records the failure and carries on. A fatal assertion would return before the join, and
    // destroying a thread that is still joinable terminates the program.
    if (!(bl::JSONToText(bl::valueTreeToJSON(own)) == expected)) ADD_FAILURE() << i;
  }
  reader.join();
}
