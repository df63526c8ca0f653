#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvathost
{
// Writes the bytes through a temporary file beside the path, renamed over it,
// so that a failed write leaves an old file as it was. False, with the reason
// in error, when anything fails.
bool writeFileReplacing(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// The bytes of a regular file of at most maxBytes; none, with the reason in
// error, otherwise.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                                                       std::string& error);

// A WAV file's bytes: 32-bit float samples, the channels (of equal length)
// interleaved. None when the samples do not fit a WAV file's 4 GiB.
std::optional<std::vector<std::uint8_t>> encodeWav(const std::vector<std::vector<float>>& channels,
                                                   std::uint32_t sampleRate);

// A file name for the WAV of an output port, from the name the plug-in gives
// it: characters other than letters, digits, blanks, "-", "_" and "." become
// "_"; a name that is empty or only dots becomes "port" and the index; a name
// already in used gets "-" and the index added. The result, with ".wav", is
// added to used.
std::string portFileName(const std::string& portName, std::size_t index, std::vector<std::string>& used);
}  // namespace orvathost
