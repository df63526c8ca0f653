/*
 * Answers tuning questions by forwarding them to an MTS-ESP library under one client handle, held
 * from construction to destruction. Notes and channels are brought into range before the call, and
 * retunings are made finite after it. Only the connected flag is cached; the other answers are
 * fetched on each call.
 */
#include "BLMTSClient.h"

#include <algorithm>
#include <cmath>

#include "MTSLibrary.h"

namespace bl
{
namespace
{
constexpr double kMaxRetuningInSemitones = 128.0;

char channelToAsk(int channel)
{
  return channel >= 0 && channel <= 15 ? static_cast<char>(channel) : char(-1);
}
}  // namespace

MTSTuning::MTSTuning() : MTSTuning(mtsesp::Library::system()) {}

MTSTuning::MTSTuning(const mtsesp::Library& library) : library_(library), client_(library.registerClient())
{
  pollMaster();
}

MTSTuning::~MTSTuning()
{
  library_.deregisterClient(client_);
}

void MTSTuning::pollMaster()
{
  hasMaster_.store(library_.hasMaster(client_), std::memory_order_relaxed);
}

const char* MTSTuning::scaleName() const
{
  const char* name = library_.scaleName(client_);
  return name ? name : "";
}

bool MTSTuning::shouldFilterNote(int note, int channel) const
{
  if (note < 0 || note > 127) return false;
  return library_.shouldFilterNote(client_, static_cast<char>(note), channelToAsk(channel));
}

double MTSTuning::retuning(int note, char channel) const
{
  const double r = library_.retuningInSemitones(client_, static_cast<char>(note), channel);
  // Tested before the clamp, which would let NaN through and turn infinity into 128.
  if (!std::isfinite(r)) return 0.0;
  return std::clamp(r, -kMaxRetuningInSemitones, kMaxRetuningInSemitones);
}

float MTSTuning::retuneSemitones(float note, int channel) const
{
  if (std::isnan(note)) return 0.0f;
  const char ch = channelToAsk(channel);
  const float x = std::clamp(note, 0.0f, 127.0f);
  const int n = static_cast<int>(x);
  const double f = x - static_cast<float>(n);
  const double r = retuning(n, ch);
  if (f == 0.0 || n == 127) return static_cast<float>(r);
  // For note 60.25, n is 60 and f is 0.25, so neighbours retuned by 0 and 0.4 semitones give 0.1.
  const double r2 = retuning(n + 1, ch);
  return static_cast<float>(r + f * (r2 - r));
}

void MTSTuning::parseSysEx(const unsigned char* data, int length)
{
  library_.parseMIDIData(client_, data, length);
}
}  // namespace bl
