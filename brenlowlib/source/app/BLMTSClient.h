#pragma once

#include <atomic>

namespace mtsesp
{
class Library;
}

namespace bl
{
// A client of an MTS-ESP tuning source (a master) running elsewhere on the
// machine. Registered for the whole life of the object; without the MTS-ESP
// library it answers as unconnected: no master, no retuning, no filtering.
//
// Made and destroyed on the main thread. pollMaster, shouldFilterNote and
// retuneSemitones run on the audio thread, scaleName and hasMaster on either;
// none of them locks or allocates.
class MTSTuning
{
 public:
  // Uses the MTS-ESP library installed on the machine.
  MTSTuning();
  // Uses the given library, which must outlive this client.
  explicit MTSTuning(const mtsesp::Library& library);
  ~MTSTuning();
  MTSTuning(const MTSTuning&) = delete;
  MTSTuning& operator=(const MTSTuning&) = delete;

  // Refreshes the connected flag (once per audio block).
  void pollMaster();
  // Whether a master was connected at construction or at the last poll.
  bool hasMaster() const { return hasMaster_.load(std::memory_order_relaxed); }

  // The master's current scale name, owned by the client; "" when there is
  // none. Never null.
  const char* scaleName() const;

  // True when the master asks that this note not be played. Notes outside
  // 0-127 are never filtered and not asked about; a channel outside 0-15 asks
  // about all channels.
  bool shouldFilterNote(int note, int channel) const;

  // The master's retuning of a note, in semitones from twelve-tone equal
  // temperament, interpolated between neighbouring notes for fractional
  // notes. The note is clamped to 0-127; NaN gives 0. A retuning the library
  // reports as NaN or infinite counts as 0, and each is limited to +-128
  // semitones so that the pitch stays within hearing and finite.
  float retuneSemitones(float note, int channel) const;

  // Hands MIDI tuning data (MIDI Tuning Standard SysEx) to the client.
  void parseSysEx(const unsigned char* data, int length);

 private:
  double retuning(int note, char channel) const;

  const mtsesp::Library& library_;
  void* client_;
  std::atomic<bool> hasMaster_{false};
};
}  // namespace bl
