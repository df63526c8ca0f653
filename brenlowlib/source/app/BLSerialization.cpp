/*
 * Turns values and value trees into bytes or JSON text and back. Binary reading moves a
 * BinaryCursor over the input, checking each length before the bytes are used, and collects node
 * records first so that the tree is built only after the last one has passed. Both tree formats
 * share readNodes and differ in the header before it and in the function that reads a value. The
 * JSON half flattens a tree into one object keyed by path text, and on the way back joins nested
 * keys into paths, with JSONHolder owning the cJSON document in between.
 */
#include "BLSerialization.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "BLPath.h"
#include "BLTextUtils.h"

namespace bl
{
namespace
{
// Four 64-bit numbers: two header words, the record count and the total length.
constexpr std::size_t kHeaderBytes = 32;
// The old format has no header words, just the count and the total length, 8 bytes each.
constexpr std::size_t kOldHeaderBytes = 16;
constexpr std::size_t kTrailerBytes = 16;
// The smallest node record is a path header and a value header of 4 bytes each, with no path text
// and no data. Dividing the space by this bounds the count an input may claim.
constexpr std::size_t kMinNodeRecordBytes = 8;
constexpr std::uint8_t kPathTag = 'P';
// The path header keeps 24 bits for the length, above the 8-bit tag.
constexpr std::uint32_t kMaxPathBytes = (1u << 24) - 1;

// Shifting instead of copying memory gives the same byte order on every host: 0x150 becomes 50 01
// 00 00.
void putU32(std::uint8_t* p, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putU64(std::uint8_t* p, std::uint64_t v)
{
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* p)
{
  std::uint32_t v = 0;
  // The cast comes before the shift because a byte would otherwise be promoted to a signed int,
  // which a shift by 24 can overflow.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

std::uint64_t getU64(const std::uint8_t* p)
{
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// The size count, the record writer and the tree writer all ask this one test, so they agree on
// which values have their data written.
bool fitsInRecord(const Value& value)
{
  return value.size() <= kMaxBinaryValueSize;
}

// Builds the value of a record from bytes already checked to hold it whole;
// never given bytes that readValueFromBinary has not checked.
Value readBinaryToValue(const std::uint8_t*& p)
{
  // The low four bits are the type and the rest is the size: a header of 0x123 gives type 3 and
  // size 18.
  const std::uint32_t header = getU32(p);
  const std::uint32_t type = header & 0xF;
  const std::uint32_t size = header >> 4;
  p += 4;
  Value value = makeValueFromBinaryData(type, size, p);
  p += size;
  // The cursor has already moved by the recorded size, so the next record is found correctly even
  // if cleaning the text changes its length.
  if (type == Value::kTextType)
    value = Value(sanitizeUTF8(TextFragment(reinterpret_cast<const char*>(value.data()), value.size())));
  return value;
}

// A float array may be any multiple of 4 bytes, zero included. A type without a case here is
// refused.
bool sizeSuitsType(std::uint32_t type, std::uint32_t size)
{
  switch (type)
  {
    case Value::kUndefinedType: return size == 0;
    case Value::kFloatType:
    case Value::kIntType: return size == 4;
    case Value::kFloatArrayType: return size % 4 == 0;
    case Value::kTextType:
    case Value::kBlobType: return true;
    default: return false;
  }
}

// One node of a tree being read, kept until the whole input has proved sound
// so that a damaged input registers no symbols and builds no tree.
struct NodeRecord
{
  TextFragment pathText;
  Value value;
};

// Reads the path header and path text of a node record.
bool readPathText(BinaryCursor& cursor, TextFragment& pathText)
{
  // The assignment both clears the flag, which stops later reads, and gives the false that is
  // returned.
  if (!cursor.ok || cursor.remaining() < 4) return cursor.ok = false;
  const std::uint32_t header = getU32(cursor.position);
  const std::uint32_t length = header >> 8;
  // At least 4 bytes remain at this point, so the subtraction cannot wrap around.
  if ((header & 0xFF) != kPathTag || length > cursor.remaining() - 4) return cursor.ok = false;
  cursor.position += 4;
  pathText = sanitizeUTF8(TextFragment(reinterpret_cast<const char*>(cursor.position), length));
  cursor.position += length;
  return true;
}

// The tagged value of the old format.
bool readOldValue(BinaryCursor& cursor, Value& value)
{
  if (!cursor.ok || cursor.remaining() < 4) return cursor.ok = false;
  const std::uint32_t header = getU32(cursor.position);
  const char tag = static_cast<char>(header & 0xFF);
  const std::uint32_t length = header >> 8;
  // These two tags copy exactly 4 bytes below, so a shorter length is refused. A longer one is
  // accepted and its extra bytes are skipped, since the cursor moves by the full length.
  if ((tag == 'F' || tag == 'L') && length < 4) return cursor.ok = false;
  if (length > cursor.remaining() - 4) return cursor.ok = false;
  const std::uint8_t* data = cursor.position + 4;
  Value result;
  switch (tag)
  {
    case 'B': result = Value(data, length); break;
    case 'F':
    {
      float f;
      // Path texts of varying length come before the data, so it may be unaligned and is copied
      // rather than read through a float pointer.
      std::memcpy(&f, data, sizeof f);
      result = Value(f);
      break;
    }
    case 'L':
    {
      std::int32_t i;
      std::memcpy(&i, data, sizeof i);
      result = Value(static_cast<int>(i));
      break;
    }
    case 'T': result = Value(sanitizeUTF8(TextFragment(reinterpret_cast<const char*>(data), length))); break;
    default: return cursor.ok = false;
  }
  // An undefined result counts as a fault here, unlike in the current format, where an undefined
  // record of size 0 is accepted.
  if (result.getType() == Value::kUndefinedType) return cursor.ok = false;
  cursor.position = data + length;
  value = std::move(result);
  return true;
}

// Registers the paths and builds the tree; a symbol hash collision gives the
// empty tree.
Tree<Value> buildTree(std::vector<NodeRecord>& records)
{
  // The tree is local to the try block, so an exception halfway through discards the nodes already
  // added. Values are moved out of the records, which are of no use afterwards.
  try
  {
    Tree<Value> tree;
    for (NodeRecord& r : records) tree[runtimePath(r.pathText)] = std::move(r.value);
    return tree;
  }
  catch (const std::exception&)
  {
    return Tree<Value>();
  }
}

// Callers must have checked that begin to end lies inside the input. Bytes left between the last
// record and end are not looked at, which is how the trailer of the current format is passed over.
// The catch also turns a failed allocation into the empty tree.
template <typename ReadValue>
Tree<Value> readNodes(const std::uint8_t* begin, const std::uint8_t* end, std::uint64_t count, ReadValue readValue)
{
  try
  {
    BinaryCursor cursor{begin, end, true};
    // Not reserved from count: a forged count could ask for far more memory
    // than the input holds records for.
    std::vector<NodeRecord> records;
    // Each turn either uses up at least 8 bytes or returns, so the loop cannot outlast the input.
    for (std::uint64_t i = 0; i < count; ++i)
    {
      NodeRecord r;
      if (!readPathText(cursor, r.pathText) || !readValue(cursor, r.value)) return Tree<Value>();
      records.push_back(std::move(r));
    }
    return buildTree(records);
  }
  catch (const std::exception&)
  {
    return Tree<Value>();
  }
}
}  // namespace

std::size_t getBinarySize(const Value& value)
{
  return 4 + (fitsInRecord(value) ? value.size() : 0);
}

std::size_t writeValueToBinary(const Value& value, std::uint8_t*& dest)
{
  if (!fitsInRecord(value))
  {
    // The bare type code is a complete header, as its size bits are zero. The 4 bytes written
    // match what getBinarySize gives for such a value.
    putU32(dest, Value::kUndefinedType);
    dest += 4;
    return 0;
  }
  const std::uint32_t size = value.size();
  putU32(dest, (size << 4) | (value.getType() & 0xF));
  dest += 4;
  // An empty value may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size) std::memcpy(dest, value.data(), size);
  dest += size;
  return size;
}

std::vector<std::uint8_t> valueToBinary(const Value& value)
{
  std::vector<std::uint8_t> bytes(getBinarySize(value));
  std::uint8_t* p = bytes.data();
  writeValueToBinary(value, p);
  return bytes;
}

Value makeValueFromBinaryData(std::uint32_t type, std::uint32_t sizeInBytes, const std::uint8_t* data)
{
  return Value(type, sizeInBytes, data);
}

bool readValueFromBinary(BinaryCursor& cursor, Value& value)
{
  if (!cursor.ok || cursor.remaining() < 4) return cursor.ok = false;
  const std::uint32_t header = getU32(cursor.position);
  const std::uint32_t type = header & 0xF;
  const std::uint32_t size = header >> 4;
  // The type, the size for that type and the room left are all checked before any data is touched,
  // because readBinaryToValue checks nothing itself.
  if (type > Value::kIntType || !sizeSuitsType(type, size) || size > cursor.remaining() - 4) return cursor.ok = false;
  // This moves the cursor's own position, so it has advanced even if the next line refuses the
  // result. The cleared flag then keeps the cursor from being used further.
  Value result = readBinaryToValue(cursor.position);
  if (result.getType() != type) return cursor.ok = false;
  value = std::move(result);
  return true;
}

Value binaryToValue(const std::uint8_t* data, std::size_t sizeInBytes)
{
  if (!data) return Value();
  BinaryCursor cursor{data, data + sizeInBytes, true};
  Value value;
  // The result can be ignored: on failure the value stays as it was made, undefined. Bytes after
  // the first record are ignored too.
  readValueFromBinary(cursor, value);
  return value;
}

Value binaryToValue(const std::vector<std::uint8_t>& bytes)
{
  return binaryToValue(bytes.data(), bytes.size());
}

// Works in two passes: the first picks the nodes and adds up the length, the second writes into a
// buffer allocated once. The nodes point at values inside the tree, which must not change in
// between.
std::vector<std::uint8_t> valueTreeToBinary(const Tree<Value>& tree)
{
  struct Node
  {
    TextFragment pathText;
    const Value* value;
  };
  std::vector<Node> nodes;
  std::size_t total = kHeaderBytes + kTrailerBytes;
  for (auto it = tree.begin(); it != tree.end(); ++it)
  {
    TextFragment pathText = it.getCurrentPath().toText();
    // Skipping happens before the node is counted, so the record count and the total length
    // describe just the records that are written.
    if (!fitsInRecord(*it) || pathText.lengthInBytes() > kMaxPathBytes) continue;
    // One node with a 4-byte path and a 4-byte value gives 48 + 8 + 4 + 4 = 64 bytes in total.
    total += kMinNodeRecordBytes + pathText.lengthInBytes() + it->size();
    nodes.push_back({std::move(pathText), &*it});
  }

  // Filling with zeros already writes the 16-byte trailer, so nothing is stored after the last
  // record.
  std::vector<std::uint8_t> bytes(total, 0);
  putU64(bytes.data(), kBinaryGroupHeaderV2.word0);
  putU64(bytes.data() + 8, kBinaryGroupHeaderV2.word1);
  putU64(bytes.data() + 16, nodes.size());
  putU64(bytes.data() + 24, total);
  std::uint8_t* p = bytes.data() + kHeaderBytes;
  for (const Node& node : nodes)
  {
    const auto length = static_cast<std::uint32_t>(node.pathText.lengthInBytes());
    putU32(p, (length << 8) | kPathTag);
    p += 4;
    if (length) std::memcpy(p, node.pathText.getText(), length);
    p += length;
    writeValueToBinary(*node.value, p);
  }
  return bytes;
}

Tree<Value> binaryToValueTree(const std::vector<std::uint8_t>& bytes)
{
  // This must precede the two getU64 calls, which read 16 bytes unchecked.
  if (bytes.size() < 20) return Tree<Value>();
  const BinaryGroupHeader header{getU64(bytes.data()), getU64(bytes.data() + 8)};
  // In the old format the same 16 bytes are the count and the total length. The words 0 and 1
  // would mean a total of 1, less than the old header itself, so no well-formed old input is taken
  // for the new format.
  return header == kBinaryGroupHeaderV2 ? binaryToValueTreeNew(bytes) : binaryToValueTreeOld(bytes);
}

Tree<Value> binaryToValueTreeNew(const std::vector<std::uint8_t>& bytes)
{
  if (bytes.size() < kHeaderBytes) return Tree<Value>();
  const std::uint8_t* data = bytes.data();
  const BinaryGroupHeader header{getU64(data), getU64(data + 8)};
  const std::uint64_t count = getU64(data + 16);
  const std::uint64_t total = getU64(data + 24);
  // The total is compared with the header size first so that the subtraction cannot wrap. A total
  // of 64 allows at most (64 - 32) / 8 = 4 records; the trailer is included in that space, so this
  // is only an upper bound and the cursor does the exact checks.
  if (header != kBinaryGroupHeaderV2 || total < kHeaderBytes || total > bytes.size() ||
      count > (total - kHeaderBytes) / kMinNodeRecordBytes)
    return Tree<Value>();
  return readNodes(data + kHeaderBytes, data + total, count, readValueFromBinary);
}

Tree<Value> binaryToValueTreeOld(const std::vector<std::uint8_t>& bytes)
{
  if (bytes.size() <= kOldHeaderBytes) return Tree<Value>();
  const std::uint8_t* data = bytes.data();
  const std::uint64_t count = getU64(data);
  const std::uint64_t total = getU64(data + 8);
  // The same bounds as in the current format, with the 16-byte header: a total of 40 allows at
  // most 3 records.
  if (total < kOldHeaderBytes || total > bytes.size() || count > (total - kOldHeaderBytes) / kMinNodeRecordBytes)
    return Tree<Value>();
  return readNodes(data + kOldHeaderBytes, data + total, count, readOldValue);
}

namespace
{
// JSON numbers are doubles; out of the float range they round to infinity.
float toSinglePrecision(double d)
{
  // Casting a double beyond the float range is undefined behaviour, so both ends are handled
  // before the cast. NaN fails both comparisons and is cast as it is.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Fills the tree from a list of sibling items and, recursively, their object
// members. Throws std::runtime_error on a symbol hash collision.
void readJSONToValueTree(const cJSON* item, Tree<Value>& tree, const Path& parent)
{
  for (; item; item = item->next)
  {
    // A keyed item extends the parent path, so {"a":{"b":1}} stores 1 at a/b. An item without a
    // key, such as an element of a top-level array, keeps the parent's path.
    const Path path = item->string ? Path(parent, runtimePath(sanitizeUTF8(TextFragment(item->string)))) : parent;
    if (cJSON_IsObject(item))
    {
      readJSONToValueTree(item->child, tree, path);
      continue;
    }
    Value value;
    if (cJSON_IsNumber(item))
    {
      value = Value(toSinglePrecision(item->valuedouble));
    }
    else if (cJSON_IsString(item) && item->valuestring)
    {
      const TextFragment text(item->valuestring);
      // The blob test comes first because a blob is also a JSON string; just those without the
      // header become text.
      if (std::optional<Value> blob = textToBlob(text))
        value = std::move(*blob);
      else
        value = Value(sanitizeUTF8(text));
    }
    else if (cJSON_IsArray(item))
    {
      std::vector<float> floats;
      for (const cJSON* e = item->child; e; e = e->next)
        floats.push_back(cJSON_IsNumber(e) ? toSinglePrecision(e->valuedouble) : 0.0f);
      value = Value(floats);
    }
    else
    {
      continue;
    }
    // A value directly inside a top-level array has no key and so no path, and is dropped.
    if (!path.empty()) tree[path] = std::move(value);
  }
}
}  // namespace

TextFragment blobToText(const std::vector<std::uint8_t>& bytes)
{
  return TextFragment(TextFragment(kBlobHeader), textUtils::base64Encode(bytes));
}

std::optional<Value> textToBlob(const TextFragment& text)
{
  // The array holds 7 bytes with its terminating zero, which is not part of the header, leaving 6.
  constexpr std::size_t kHeaderLength = sizeof kBlobHeader - 1;
  // The length is tested first so that memcmp does not read past a shorter text.
  if (text.lengthInBytes() < kHeaderLength || std::memcmp(text.getText(), kBlobHeader, kHeaderLength) != 0)
    return std::nullopt;
  const std::vector<std::uint8_t> bytes =
      textUtils::base64Decode(TextFragment(text.getText() + kHeaderLength, text.lengthInBytes() - kHeaderLength));
  return Value(bytes.data(), bytes.size());
}

JSONHolder::JSONHolder() : item_(cJSON_CreateObject()) {}

JSONHolder::JSONHolder(JSONHolder&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}

JSONHolder& JSONHolder::operator=(JSONHolder&& other) noexcept
{
  // Without this test a self-move would delete the document and then keep a pointer to it.
  if (this != &other)
  {
    cJSON_Delete(item_);
    item_ = std::exchange(other.item_, nullptr);
  }
  return *this;
}

JSONHolder::~JSONHolder()
{
  cJSON_Delete(item_);
}

// cJSON appends members without looking for an equal key, so adding the same key twice gives two
// members.
void JSONHolder::addNumber(const char* key, double number)
{
  cJSON_AddNumberToObject(item_, key, number);
}

void JSONHolder::addString(const char* key, const char* text)
{
  cJSON_AddStringToObject(item_, key, text);
}

void JSONHolder::addFloatVector(const char* key, const std::vector<float>& floats)
{
  // cJSON makes no array from a null pointer, which an empty vector may give.
  cJSON* array =
      floats.empty() ? cJSON_CreateArray() : cJSON_CreateFloatArray(floats.data(), static_cast<int>(floats.size()));
  // Once added, the array belongs to the object. If adding fails it still belongs to this method,
  // which must delete it.
  if (array && !cJSON_AddItemToObject(item_, key, array)) cJSON_Delete(array);
}

void JSONHolder::addJSON(const char* key, JSONHolder& other)
{
  // The document is taken out first, so other ends up holding nothing even when adding it fails
  // and it is deleted.
  cJSON* document = std::exchange(other.item_, nullptr);
  if (document && !cJSON_AddItemToObject(item_, key, document)) cJSON_Delete(document);
}

cJSON* getData(const JSONHolder& holder)
{
  return holder.item_;
}

void setData(JSONHolder& holder, cJSON* item)
{
  holder.item_ = item;
}

JSONHolder valueTreeToJSON(const Tree<Value>& tree)
{
  JSONHolder holder;
  for (auto it = tree.begin(); it != tree.end(); ++it)
  {
    const TextFragment key = it.getCurrentPath().toText();
    const Value& value = *it;
    // Floats and ints both become JSON numbers, so an int 5 comes back from JSONToValueTree as the
    // float 5. Undefined values get no member.
    switch (value.getType())
    {
      case Value::kFloatType: holder.addNumber(key.getText(), value.getFloatValue()); break;
      case Value::kIntType: holder.addNumber(key.getText(), value.getIntValue()); break;
      case Value::kTextType: holder.addString(key.getText(), value.getTextValue().getText()); break;
      case Value::kBlobType:
      {
        const std::vector<std::uint8_t> bytes(value.data(), value.data() + value.size());
        holder.addString(key.getText(), blobToText(bytes).getText());
        break;
      }
      case Value::kFloatArrayType: holder.addFloatVector(key.getText(), value.getFloatVector()); break;
      default: break;
    }
  }
  return holder;
}

TextFragment JSONToText(const JSONHolder& holder)
{
  const cJSON* item = getData(holder);
  if (!item) return TextFragment();
  char* printed = cJSON_Print(item);
  if (!printed) return TextFragment();
  TextFragment text(printed);
  // The printed string comes from cJSON's allocator and has to be released through cJSON_free.
  cJSON_free(printed);
  return text;
}

JSONHolder textToJSON(const TextFragment& text)
{
  JSONHolder holder;
  if (cJSON* parsed = cJSON_ParseWithLength(text.getText(), text.lengthInBytes()))
  {
    // setData does not free the holder's initial empty object, so it is deleted first. If parsing
    // fails, that object is what gets returned.
    cJSON_Delete(getData(holder));
    setData(holder, parsed);
  }
  return holder;
}

Tree<Value> JSONToValueTree(const JSONHolder& holder)
{
  const cJSON* item = getData(holder);
  if (!item) return Tree<Value>();
  try
  {
    Tree<Value> tree;
    // Starting at the root's child leaves the root itself out of the paths. A scalar root has no
    // child, so the loop does not run and the tree stays empty.
    readJSONToValueTree(item->child, tree, Path());
    return tree;
  }
  catch (const std::exception&)
  {
    return Tree<Value>();
  }
}
}  // namespace bl
