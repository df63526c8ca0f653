// A stand-in for the MTS-ESP shared library: exports the calls a client
// resolves, answering from tables that tests fill through the fakeMTS_ calls.
// Built once whole and once without MTS_RetuningInSemitones, to show that a
// library lacking a call is treated as absent.

#include <cstring>

// C linkage keeps the names unmangled and default visibility keeps them exported, so that dlsym
// finds them by the plain strings the client and FakeMTS pass.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
struct Query
{
  int note;
  int channel;
};

constexpr int kMaxQueries = 256;

// One instance serves all callers in the process; the default member values are what fakeMTS_reset
// restores.
struct State
{
  bool master = false;
  char scaleName[128] = {};
  bool nullScaleName = false;
  double retuning[128] = {};
  bool filtered[128] = {};
  Query queries[kMaxQueries] = {};
  int queryCount = 0;
  int clients = 0;
  int midiBytes = 0;
  // Lends its address as the client handle, the same one for every registration; its value is not
  // used.
  int token = 0;
};

State state;

// Counts past the table's end without storing, so a 257th query shows in queryCount while its
// entry reads back as -1000.
void record(char note, char channel)
{
  if (state.queryCount < kMaxQueries) state.queries[state.queryCount] = {note, channel};
  ++state.queryCount;
}

// The cast drops the sign and the mask keeps 0 to 127, inside the tables: a note of -1 becomes
// 255, then 127.
int index(char note)
{
  return static_cast<unsigned char>(note) & 0x7F;
}
}  // namespace

FAKE_EXPORT void* MTS_RegisterClient()
{
  ++state.clients;
  return &state.token;
}

FAKE_EXPORT void MTS_DeregisterClient(void* client)
{
  if (client == &state.token) --state.clients;
}

FAKE_EXPORT bool MTS_HasMaster(void*)
{
  return state.master;
}

FAKE_EXPORT const char* MTS_GetScaleName(void*)
{
  return state.nullScaleName ? nullptr : state.scaleName;
}

FAKE_EXPORT bool MTS_ShouldFilterNote(void*, char note, char channel)
{
  record(note, channel);
  return state.filtered[index(note)];
}

#ifndef FAKE_MTS_WITHOUT_RETUNING
FAKE_EXPORT double MTS_RetuningInSemitones(void*, char note, char channel)
{
  record(note, channel);
  return state.retuning[index(note)];
}
#endif

FAKE_EXPORT void MTS_ParseMIDIData(void*, const unsigned char*, int length)
{
  state.midiBytes += length;
}

FAKE_EXPORT void fakeMTS_reset()
{
  state = State();
}
FAKE_EXPORT void fakeMTS_setMaster(bool master)
{
  state.master = master;
}
FAKE_EXPORT void fakeMTS_setScaleName(const char* name)
{
  // A null name makes MTS_GetScaleName answer null and leaves the stored text as it was. Copying
  // at most 127 characters leaves the last byte at its initial zero, so a long name is cut but
  // terminated.
  state.nullScaleName = name == nullptr;
  if (name) std::strncpy(state.scaleName, name, sizeof state.scaleName - 1);
}
FAKE_EXPORT void fakeMTS_setRetuning(int note, double semitones)
{
  state.retuning[note & 0x7F] = semitones;
}
FAKE_EXPORT void fakeMTS_setFiltered(int note, bool filtered)
{
  state.filtered[note & 0x7F] = filtered;
}
FAKE_EXPORT void fakeMTS_clearQueries()
{
  state.queryCount = 0;
}
FAKE_EXPORT int fakeMTS_queryCount()
{
  return state.queryCount;
}
FAKE_EXPORT int fakeMTS_queryNote(int i)
{
  return i >= 0 && i < kMaxQueries ? state.queries[i].note : -1000;
}
FAKE_EXPORT int fakeMTS_queryChannel(int i)
{
  return i >= 0 && i < kMaxQueries ? state.queries[i].channel : -1000;
}
FAKE_EXPORT int fakeMTS_clientCount()
{
  return state.clients;
}
FAKE_EXPORT int fakeMTS_midiBytes()
{
  return state.midiBytes;
}
