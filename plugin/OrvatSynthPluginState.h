#pragma once

// bl::CLAPPlugin, saving and loading the state through the host's streams.
// Included by the units that instantiate the glue.

#include "OrvatSynthPlugin.h"

namespace bl
{
template <typename P, typename V>
bool CLAPPlugin<P, V>::stateSave(const clap_ostream* stream)
{
  if (!processor || !stream || !stream->write) return refuse(CLAP_LOG_ERROR, "stateSave: Missing required components");
  const std::vector<std::uint8_t> payload = valueTreeToBinary(processor->getStateValues());
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::uint8_t prefix[sizeof size];
  std::memcpy(prefix, &size, sizeof size);
  if (!writeToStream(*stream, prefix, sizeof prefix))
    return refuse(CLAP_LOG_ERROR, "stateSave: Failed to write data size");
  if (!writeToStream(*stream, payload.data(), payload.size()))
    return refuse(CLAP_LOG_ERROR, "stateSave: Failed to write parameter data");
  log(CLAP_LOG_DEBUG, "stateSave: wrote " + std::to_string(size) + " bytes");
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::readIntoVector(const clap_istream& stream, std::vector<std::uint8_t>& bytes, std::size_t count)
{
  bytes.clear();
  while (bytes.size() < count)
  {
    const std::size_t start = bytes.size();
    const std::size_t chunk = std::min(kStateReadChunk, count - start);
    bytes.resize(start + chunk);
    if (!readFromStream(stream, bytes.data() + start, chunk)) return false;
  }
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::stateLoad(const clap_istream* stream)
{
  if (!processor || !stream || !stream->read) return refuse(CLAP_LOG_ERROR, "stateLoad: Missing required components");
  std::uint8_t prefix[sizeof(std::uint32_t)];
  if (!readFromStream(*stream, prefix, sizeof prefix)) return refuse(CLAP_LOG_DEBUG, "stateLoad: no data size to read");
  std::uint32_t size = 0;
  std::memcpy(&size, prefix, sizeof size);
  if (size > kMaxStateBytes)
    return refuse(CLAP_LOG_WARNING,
                  "stateLoad: implausible data size " + std::to_string(size) + ", ignoring this state");
  std::vector<std::uint8_t> bytes;
  try
  {
    if (!readIntoVector(*stream, bytes, size))
      return refuse(CLAP_LOG_WARNING, "stateLoad: state ended early, ignoring it");
  }
  catch (const std::bad_alloc&)
  {
    return refuse(CLAP_LOG_ERROR, "stateLoad: Out of memory reading parameter data");
  }
  // Nothing changes before this point, nor for a state that holds no value
  // (damaged bytes read as no value at all).
  const Tree<Value> values = binaryToValueTree(bytes);
  bool holdsValues = false;
  for (auto it = values.begin(); it != values.end() && !holdsValues; ++it)
    holdsValues = it->getType() != Value::kUndefinedType;
  if (!holdsValues) return refuse(CLAP_LOG_WARNING, "stateLoad: state holds no values, ignoring it");
  processor->restoreState(values);
  if (view) sendAllParamsToView(*processor);
  followNoteDialect();
  // No rescan: the host started the load and reads the values itself, and a
  // change notice would tell it of a change it did not make.
  log(CLAP_LOG_DEBUG, "stateLoad: restored " + std::to_string(size) + " bytes");
  return true;
}
}  // namespace bl
