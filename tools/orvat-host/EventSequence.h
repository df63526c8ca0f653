#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CLAP.h"
#include "CLAPExtensions.h"

namespace orvathost
{
// Events to play, read from text: one event a line, "<seconds> <event> ...",
// with "#" starting a comment. Events may come in any order; events at one
// time keep the order of their lines.
//
//   on KEY [VELOCITY [CHANNEL [ID]]]   CLAP note on; velocity 0..1 (0.8),
//                                 channel (0), note id (-1: none)
//   off KEY [VELOCITY [CHANNEL [ID]]]  CLAP note off; release velocity 0..1 (0)
//   choke KEY [CHANNEL [ID]]      CLAP note choke
//   expr KEY NAME VALUE [CHANNEL] CLAP note expression: volume, pan, tuning,
//                                 vibrato, expression, brightness, pressure
//   param NAME VALUE              parameter value, by the plug-in's name for it
//   param-id ID VALUE             parameter value, by id
//   midi B0 B1 B2                 MIDI 1.0 message, three bytes in hex
//   sysex B...                    MIDI system exclusive, bytes in hex
//   tempo BPM | play | stop       transport changes, from the next block on
//   seek BEATS                    the song position jumps to BEATS quarter
//                                 notes, from the next block on (a loop or a
//                                 click in the timeline)
//   flush [NAME VALUE]...         a parameter flush on the audio thread before
//                                 the next block, with these values
//   reset                         clap_plugin.reset before the next block
//   reactivate [RATE]             the host stops processing, deactivates
//                                 the plug-in and activates it again at RATE
//                                 Hz (the rate in use without one), as a DAW
//                                 does for a new rate or when its engine
//                                 restarts; frames run at that rate from
//                                 there on
//   state FILE                    the host loads the plug-in's state from
//                                 FILE, as a DAW loads one while playing
//   no-outputs                    the block from here on is a process call
//                                 without audio outputs (its frames read as
//                                 silence)
// The last three come at their frames: the host's block before them ends
// there.
//   end                           where the render ends
//
// Keys are -1..127 and channels -1..15, -1 being CLAP's wildcard. MIDI bytes
// are passed on as written.
struct SequenceEvent
{
  enum class Kind
  {
    NoteOn,
    NoteOff,
    NoteChoke,
    NoteExpression,
    Param,
    ParamById,
    Midi,
    Sysex,
    Tempo,
    Play,
    Stop,
    Seek,
    Flush,
    Reset,
    Reactivate,
    LoadState,
    NoOutputs
  };

  double seconds{0.0};
  Kind kind{Kind::NoteOn};
  int key{0};
  int channel{0};
  int noteId{-1};
  double value{0.0};  // velocity, expression or parameter value, tempo, song position or rate
  clap_note_expression expression{0};
  std::string paramName;
  clap_id paramId{0};
  std::vector<std::pair<std::string, double>> flushValues;  // parameter names and values
  std::vector<std::uint8_t> bytes;                          // MIDI or SysEx
  std::string file;                                         // a state's
  int line{0};
};

struct Sequence
{
  std::vector<SequenceEvent> events;  // in time order
  std::optional<double> endSeconds;
};

// None, with "line N: ..." in error, when a line is not an event.
std::optional<Sequence> parseSequence(std::string_view text, std::string& error);

// A few seconds of notes, for trying a plug-in out.
Sequence demoSequence();
}  // namespace orvathost
