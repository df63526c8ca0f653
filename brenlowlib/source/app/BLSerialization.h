#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "BLText.h"
#include "BLTree.h"
#include "BLValue.h"

struct cJSON;

namespace bl
{
// Binary value trees: the payload of the plug-in state and, compressed, of
// presets and clipboard patches. Every multi-byte number is little-endian.
//
// A value record is a 4-byte header, (size << 4) | type, then the value's
// data bytes. A tree is the group header (two 64-bit words, 0 and 1), the
// record count N and the total length T (64-bit each), then N node records
// (a 4-byte path header (L << 8) | 'P', L bytes of path text, a value
// record), then 16 zero bytes.
//
// The readers trust nothing: every length is checked against the bytes that
// are there, and any fault, a symbol hash collision included, gives the empty
// tree, never a partial one and never an exception. All of it runs on the
// main thread; reading registers the path symbols of a well-formed input.

struct BinaryGroupHeader
{
  std::uint64_t word0;
  std::uint64_t word1;

  friend bool operator==(const BinaryGroupHeader&, const BinaryGroupHeader&) = default;
};

inline constexpr BinaryGroupHeader kBinaryGroupHeaderV2{0, 1};

// The largest data size a value record can describe: its header keeps 28 bits
// for it. A larger value is written as an undefined record, and a tree node
// holding one is left out.
inline constexpr std::uint32_t kMaxBinaryValueSize = (1u << 28) - 1;

std::vector<std::uint8_t> valueTreeToBinary(const Tree<Value>& tree);

// Reads the current format, or the older tagged one that earlier versions
// wrote, told apart by the first 16 bytes.
Tree<Value> binaryToValueTree(const std::vector<std::uint8_t>& bytes);
Tree<Value> binaryToValueTreeNew(const std::vector<std::uint8_t>& bytes);
Tree<Value> binaryToValueTreeOld(const std::vector<std::uint8_t>& bytes);

// The length of the value's record: 4 + its data size.
std::size_t getBinarySize(const Value& value);

// Writes the value's record at dest, moves dest past it and returns the data
// size. dest must have room for getBinarySize(value) bytes.
std::size_t writeValueToBinary(const Value& value, std::uint8_t*& dest);

std::vector<std::uint8_t> valueToBinary(const Value& value);

Value makeValueFromBinaryData(std::uint32_t type, std::uint32_t sizeInBytes, const std::uint8_t* data);

// The checked reader's state. Once ok is false every further read fails.
struct BinaryCursor
{
  const std::uint8_t* position{nullptr};
  const std::uint8_t* end{nullptr};
  bool ok{true};

  std::size_t remaining() const { return static_cast<std::size_t>(end - position); }
};

// Reads one value record at the cursor. On success sets value, moves the
// cursor past the record and returns true; otherwise clears the cursor's flag,
// leaves value unchanged and returns false. Text comes back as valid UTF-8.
bool readValueFromBinary(BinaryCursor& cursor, Value& value);

// The value of the record at the start of the bytes; undefined on any fault.
Value binaryToValue(const std::uint8_t* data, std::size_t sizeInBytes);
Value binaryToValue(const std::vector<std::uint8_t>& bytes);

// JSON value trees: one flat object whose keys are path texts, for the GUI
// defaults file and presets held as JSON text. Blobs travel as strings of
// kBlobHeader followed by base64. All of it runs on the main thread.

inline constexpr char kBlobHeader[] = "!BLOB!";

// A blob as text: kBlobHeader followed by the base64 of the bytes.
TextFragment blobToText(const std::vector<std::uint8_t>& bytes);

// The blob of a text that begins with kBlobHeader, decoded from the base64
// after the header up to its first character that is not base64; no value
// for any other text.
std::optional<Value> textToBlob(const TextFragment& text);

// Owns one parsed or built JSON document. Movable, not copyable; a moved-from
// holder holds nothing.
class JSONHolder
{
 public:
  // Holds an empty object.
  JSONHolder();
  JSONHolder(JSONHolder&& other) noexcept;
  JSONHolder& operator=(JSONHolder&& other) noexcept;
  JSONHolder(const JSONHolder&) = delete;
  JSONHolder& operator=(const JSONHolder&) = delete;
  ~JSONHolder();

  void addNumber(const char* key, double number);
  void addString(const char* key, const char* text);
  // An empty vector gives an empty array.
  void addFloatVector(const char* key, const std::vector<float>& floats);
  // Takes other's document over as a member; other then holds nothing.
  void addJSON(const char* key, JSONHolder& other);

 private:
  friend cJSON* getData(const JSONHolder& holder);
  friend void setData(JSONHolder& holder, cJSON* item);

  cJSON* item_;
};

cJSON* getData(const JSONHolder& holder);
// Puts item into the holder without deleting what it held: the caller owns
// the previous item.
void setData(JSONHolder& holder, cJSON* item);

JSONHolder valueTreeToJSON(const Tree<Value>& tree);

// Formatted, indented text; empty for a holder that holds nothing.
TextFragment JSONToText(const JSONHolder& holder);

// The parsed document; text that is not JSON gives an empty object.
JSONHolder textToJSON(const TextFragment& text);

// Nested objects and "/"-joined keys give the same paths; numbers become
// floats, arrays float arrays (non-numbers as 0), strings texts or blobs;
// true, false and null are skipped. The empty tree for a scalar document or
// a symbol hash collision.
Tree<Value> JSONToValueTree(const JSONHolder& holder);
}  // namespace bl
