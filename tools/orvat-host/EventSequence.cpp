/*
 * Turns the text of a sequence into events in time order. parseSequence takes the text a line at a
 * time, cuts off the comment and hands the rest to a Words reader, from which readEvent fills one
 * SequenceEvent according to the event word. Errors travel inside Words rather than through return
 * values: a bad word is noted there, reading carries on with whatever value it got, and
 * parseSequence looks at the note before it keeps the event. The first bad line ends the parse,
 * and no part of the sequence is returned.
 */
#include "EventSequence.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace orvathost
{
namespace
{
// Parses to 16 events and an end at 4.5 s, which is 1.5 s after the last note off. demoSequence
// dereferences the result without a check, so each line here has to stay valid.
constexpr std::string_view kDemo = R"(# A rising minor arpeggio, then a held chord.
0.00 on 57 0.8
0.25 off 57
0.25 on 60 0.7
0.50 off 60
0.50 on 64 0.7
0.75 off 64
0.75 on 69 0.9
1.25 off 69
1.50 on 57 0.6
1.50 on 64 0.6
1.50 on 67 0.6
1.50 on 72 0.6
3.00 off 57
3.00 off 64
3.00 off 67
3.00 off 72
4.50 end
)";

struct ExpressionName
{
  std::string_view name;
  clap_note_expression id;
};

// Names are matched exactly, in lower case; an expr line with any other name is an error.
constexpr ExpressionName kExpressions[] = {
    {"volume", CLAP_NOTE_EXPRESSION_VOLUME},         {"pan", CLAP_NOTE_EXPRESSION_PAN},
    {"tuning", CLAP_NOTE_EXPRESSION_TUNING},         {"vibrato", CLAP_NOTE_EXPRESSION_VIBRATO},
    {"expression", CLAP_NOTE_EXPRESSION_EXPRESSION}, {"brightness", CLAP_NOTE_EXPRESSION_BRIGHTNESS},
    {"pressure", CLAP_NOTE_EXPRESSION_PRESSURE},
};

// Reading one line's words; the first failure is kept as the error.
class Words
{
 public:
  // Splits at spaces, tabs and carriage returns, so text with CRLF line ends reads the same. The
  // words are views into the line, so the text behind it must outlive this object. There is no
  // quoting: a parameter or file name cannot hold a space.
  explicit Words(std::string_view line)
  {
    std::size_t i = 0;
    while (true)
    {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      // Blanks at the end of a line lead here. Without this exit the loop would go on adding empty
      // words.
      if (i == line.size()) break;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      words_.push_back(line.substr(start, i - start));
    }
  }

  bool empty() const { return words_.empty(); }
  std::size_t left() const { return words_.size() - next_; }
  const std::string& error() const { return error_; }

  // Takes the next word. When none is left it notes the error and returns an empty view, so
  // callers can read on without checking each step.
  std::string_view word(const char* what)
  {
    if (next_ < words_.size()) return words_[next_++];
    fail(std::string("missing ") + what);
    return {};
  }

  // The whole word has to be the number: "0.5x" stops at the x and is refused, and so are "inf"
  // and "nan", which from_chars itself accepts. The value is returned even when it was refused, so
  // it counts only while error() is empty.
  double number(const char* what, double low, double high)
  {
    const std::string_view w = word(what);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (error_.empty() &&
        (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(value) || value < low || value > high))
      fail(std::string(what) + " \"" + std::string(w) + "\" is not a number from " + text(low) + " to " + text(high));
    return value;
  }

  // Works as number() does, for whole numbers. In base 16 the word has no prefix: "90" gives 144,
  // while "0x90" stops at the x and is refused.
  long long integer(const char* what, long long low, long long high, int base = 10)
  {
    const std::string_view w = word(what);
    long long value = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value, base);
    if (error_.empty() && (ec != std::errc() || end != w.data() + w.size() || value < low || value > high))
      fail(std::string(what) + " \"" + std::string(w) + "\" is not " +
           (base == 16 ? "a hex number" : "a whole number") + " from " + text(low) + " to " + text(high));
    return value;
  }

  // Optional words go by position: a fallback is used only when the line has ended, so a channel
  // can be given only after a velocity. A word that is present but bad is an error and does not
  // fall back.
  double optionalNumber(const char* what, double low, double high, double fallback)
  {
    return left() ? number(what, low, high) : fallback;
  }

  int optionalChannel() { return left() ? static_cast<int>(integer("channel", -1, 15)) : 0; }
  int optionalNoteId() { return left() ? static_cast<int>(integer("note id", -1, INT32_MAX)) : -1; }

  // Later failures often follow from the first, such as a missing word that then fails to parse as
  // a number, so only the first message is kept.
  void fail(std::string message)
  {
    if (error_.empty()) error_ = std::move(message);
  }

 private:
  template <typename T>
  static std::string text(T v)
  {
    std::ostringstream out;
    out << v;
    return out.str();
  }

  std::vector<std::string_view> words_;
  std::size_t next_{0};
  std::string error_;
};

using Kind = SequenceEvent::Kind;

// Reads what follows the time and the event word; false on an unknown word.
bool readEvent(std::string_view name, Words& words, SequenceEvent& e)
{
  if (name == "on" || name == "off")
  {
    // The two events differ only in kind and in the velocity used when none is written: 0.8 for
    // on, 0 for off.
    e.kind = name == "on" ? Kind::NoteOn : Kind::NoteOff;
    e.key = static_cast<int>(words.integer("key", -1, 127));
    e.value = words.optionalNumber("velocity", 0.0, 1.0, name == "on" ? 0.8 : 0.0);
    e.channel = words.optionalChannel();
    e.noteId = words.optionalNoteId();
  }
  else if (name == "choke")
  {
    e.kind = Kind::NoteChoke;
    e.key = static_cast<int>(words.integer("key", -1, 127));
    e.channel = words.optionalChannel();
    e.noteId = words.optionalNoteId();
  }
  else if (name == "expr")
  {
    e.kind = Kind::NoteExpression;
    e.key = static_cast<int>(words.integer("key", -1, 127));
    const std::string_view which = words.word("expression");
    const auto* found = std::find_if(std::begin(kExpressions), std::end(kExpressions),
                                     [&](const ExpressionName& x) { return x.name == which; });
    // An unknown name still lets the function return true; the error in words is what makes
    // parseSequence reject the line.
    if (found == std::end(kExpressions))
      words.fail("unknown expression \"" + std::string(which) + "\"");
    else
      e.expression = found->id;
    e.value = words.number("value", -1e9, 1e9);
    e.channel = words.optionalChannel();
  }
  else if (name == "param")
  {
    e.kind = Kind::Param;
    e.paramName = words.word("parameter name");
    e.value = words.number("value", -1e300, 1e300);
  }
  else if (name == "param-id")
  {
    e.kind = Kind::ParamById;
    e.paramId = static_cast<clap_id>(words.integer("parameter id", 0, UINT32_MAX));
    e.value = words.number("value", -1e300, 1e300);
  }
  else if (name == "midi")
  {
    e.kind = Kind::Midi;
    // A short message fails on the missing byte, and a fourth byte is left over for parseSequence
    // to refuse.
    for (int i = 0; i < 3; ++i) e.bytes.push_back(static_cast<std::uint8_t>(words.integer("MIDI byte", 0, 255, 16)));
  }
  else if (name == "sysex")
  {
    e.kind = Kind::Sysex;
    if (!words.left()) words.fail("missing SysEx bytes");
    // Stops at the first bad byte. The bytes collected so far go no further, since an event with
    // an error is dropped.
    while (words.left() && words.error().empty())
      e.bytes.push_back(static_cast<std::uint8_t>(words.integer("SysEx byte", 0, 255, 16)));
  }
  else if (name == "tempo")
  {
    e.kind = Kind::Tempo;
    e.value = words.number("tempo", 1.0, 999.0);
  }
  else if (name == "seek")
  {
    e.kind = Kind::Seek;
    e.value = words.number("song position", -1e6, 1e6);
  }
  else if (name == "play" || name == "stop" || name == "reset" || name == "no-outputs")
  {
    // NoOutputs is what remains after the other three, so a word added to the condition above
    // needs its own case here.
    e.kind = name == "play"    ? Kind::Play
             : name == "stop"  ? Kind::Stop
             : name == "reset" ? Kind::Reset
                               : Kind::NoOutputs;
  }
  else if (name == "reactivate")
  {
    // A written rate is at least 1, so the 0 cannot be mistaken for one.
    e.kind = Kind::Reactivate;
    // 0: the rate in use.
    e.value = words.optionalNumber("sample rate", 1.0, 1e7, 0.0);
  }
  else if (name == "state")
  {
    e.kind = Kind::LoadState;
    e.file = words.word("state file");
  }
  else if (name == "flush")
  {
    e.kind = Kind::Flush;
    while (words.left() && words.error().empty())
    {
      // The name is read in a statement of its own because the order in which call arguments are
      // evaluated is not fixed; inside the call, the value could be read before the name.
      std::string param(words.word("parameter name"));
      e.flushValues.emplace_back(std::move(param), words.number("value", -1e300, 1e300));
    }
  }
  else
  {
    return false;
  }
  return true;
}
}  // namespace

// Lines are counted from 1, blank and comment lines included, so the number in an error matches
// the text as written.
std::optional<Sequence> parseSequence(std::string_view text, std::string& error)
{
  Sequence sequence;
  int lineNumber = 0;
  while (!text.empty())
  {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is taken whole, and the empty text then ends the loop.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // The cut comes before the split, so a "#" starts a comment even in the middle of a word, and
    // a name cannot contain one.
    line = line.substr(0, line.find('#'));

    Words words(line);
    if (words.empty()) continue;
    SequenceEvent e;
    e.line = lineNumber;
    e.seconds = words.number("time", 0.0, 1e6);
    const std::string_view name = words.word("event");
    if (words.error().empty())
    {
      // The end is kept apart from the events, so it need not be the last line, and events timed
      // after it are still accepted.
      if (name == "end")
      {
        if (sequence.endSeconds) words.fail("a second end");
        sequence.endSeconds = e.seconds;
      }
      else if (!readEvent(name, words, e))
      {
        words.fail("unknown event \"" + std::string(name) + "\"");
      }
    }
    // Checked once here for all events, so readEvent only has to take the words it knows.
    if (words.error().empty() && words.left()) words.fail("more words than the event takes");
    if (!words.error().empty())
    {
      error = "line " + std::to_string(lineNumber) + ": " + words.error();
      return std::nullopt;
    }
    if (name != "end") sequence.events.push_back(std::move(e));
  }
  // Stable, because events at one time must keep their line order: in the demo, the off for 57 and
  // the on for 60 both come at 0.25 and stay in that order.
  std::stable_sort(sequence.events.begin(), sequence.events.end(),
                   [](const SequenceEvent& a, const SequenceEvent& b) { return a.seconds < b.seconds; });
  return sequence;
}

Sequence demoSequence()
{
  std::string error;
  return *parseSequence(kDemo, error);
}
}  // namespace orvathost
