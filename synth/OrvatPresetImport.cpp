/*
 * Turns a first-generation preset into current parameter values in two steps, with a
 * first-generation value tree between them. For XML, parseOrvat1Xml checks the root element,
 * collects the attributes as views into the caller's text and lays them over a table of defaults;
 * a tree read from JSON enters directly at the second step. convertOrvat1Preset then copies values
 * to their new paths, adjusts the envelopes, rebuilds the modulation matrix and rescales the time
 * amounts, which need both the adjusted times and the rebuilt matrix. These steps share one
 * Converted object and one matrix, so their order matters.
 */
#include "OrvatPresetImport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "BLPath.h"
#include "BLSymbol.h"
#include "OrvatPatchBay.h"

namespace orvat
{
namespace
{
using Tree = bl::Tree<bl::Value>;

// One row of the defaults table that readXml writes into the tree before any attribute.
struct NamedDefault
{
  std::string_view name;
  float value;
};

// Every parameter an XML preset may leave out, with the value the first
// generation gave it.
constexpr auto kOrvat1Defaults = std::to_array<NamedDefault>({
    {"key_voices", 1.0f},        {"key_mod", 1.0f},           {"key_bend", 7.0f},          {"key_unison", 0.0f},
    {"key_glide", 0.01f},        {"seq_rate_quantize", 0.0f}, {"seq_local", 1.0f},         {"seq_host", 0.0f},
    {"seq_loop", 1.0f},          {"seq_trig", 0.0f},          {"seq_rate", 0.25f},         {"seq_ratio", 1.0f},
    {"seq_rate_p", 0.0f},        {"seq_steps", 16.0f},        {"seq_steps_p", 0.0f},       {"seq_offset", 0.0f},
    {"seq_offset_p", 0.0f},      {"seq_range", 12.0f},        {"seq_quantize", 0.0f},      {"seq_glide", 0.0f},
    {"seq_pw", 50.0f},           {"seq_value_delay", 0.0f},   {"seq_pulse_delay", 0.0f},   {"lfo_freq", 1.0f},
    {"lfo_noise", 0.0f},         {"lfo_level", 0.0f},         {"lfo_level_p", 0.0f},       {"lfo_freq_p", 0.0f},
    {"env1_attack", 0.001f},     {"env1_decay", 1.0f},        {"env1_sustain", 0.5f},      {"env1_release", 0.5f},
    {"env1_level", 1.0f},        {"env1_xvel", 1.0f},         {"env1_trig_select", 1.0f},  {"env1_attack_p", 0.0f},
    {"env1_decay_p", 0.0f},      {"env1_release_p", 0.0f},    {"env2_repeat", 0.4296875f}, {"env2_delay", 0.0f},
    {"env2_attack", 0.001f},     {"env2_sustain", 0.0f},      {"env2_release", 0.01f},     {"env2_xvel", 0.0f},
    {"env2_trig_select", 1.0f},  {"env2_xenv1", 1.0f},        {"env2_delay_p", 0.0f},      {"env2_attack_p", 0.0f},
    {"env2_repeat_p", 1.0f},     {"osc_noise", 0.0f},         {"osc_ratio", 1.0f},         {"osc_offset", 0.0f},
    {"osc_index", 0.0f},         {"osc_timbre", 0.0f},        {"osc_pitch", 220.0f},       {"osc_waveshape", 0.0f},
    {"osc_noise_p", 0.0f},       {"osc_ratio_p", 0.0f},       {"osc_offset_p", 0.0f},      {"osc_index_p", 0.0f},
    {"osc_timbre_p", 0.0f},      {"osc_pitch_exp_p", 1.0f},   {"osc_pitch_lin_p", 4.0f},   {"osc_waveshape_p", 0.0f},
    {"osc_carrier_out", 0.5f},   {"osc_mod_out", 0.0f},       {"gate_level", 0.0f},        {"gate_mode", 0.0f},
    {"gate_decay", 1.0f},        {"gate_level_p", 1.0f},      {"delay_input", 0.0f},       {"delay_peakfreq", 1000.0f},
    {"delay_drive", 0.5f},       {"delay_peakres", 0.0f},     {"delay_feedback", 0.0f},    {"delay_freq", 110.0f},
    {"delay_input_p", 0.5f},     {"delay_peakfreq_p", 1.0f},  {"delay_drive_p", 0.0f},     {"delay_peakres_p", 0.0f},
    {"delay_feedback_p", 0.0f},  {"delay_freq_p", 1.0f},      {"delay_output_wet", 2.0f},  {"delay_output_dry", 1.0f},
    {"filter_cutoff", 20000.0f}, {"filter_q", 0.0f},          {"filter_mix", -1.0f},       {"filter_cutoff_p", 1.0f},
    {"filter_q_p", 0.0f},        {"filter_mix_p", 0.0f},      {"output_input_gain", 1.0f}, {"output_reverb", 0.0f},
    {"output_pan", 0.0f},        {"output_reverb_p", 0.0f},   {"output_pan_p", 0.0f},      {"master_tune", 440.0f},
    {"key_mod_mpe_x", 1.0f},     {"key_bend_mpe", 48.0f},
});
// Stops the build when a row is added or lost by accident; change the number together with the
// table.
static_assert(kOrvat1Defaults.size() == 98);

// One rename: the source side is hashed at compile time, the target is a C string because
// Converted::set takes its path in that form.
struct NameMapping
{
  std::string_view from;
  const char* to;
};

// First-generation names and the parameters they became.
constexpr auto kNameMap = std::to_array<NameMapping>({
    {"osc_waveshape", "osc/waveshape"},
    {"osc_timbre", "osc/timbre"},
    {"osc_noise", "osc/noise"},
    {"osc_noise_p", "osc/noise_p"},
    {"osc_ratio", "osc/ratio"},
    {"osc_ratio_p", "osc/ratio_p"},
    {"osc_offset", "osc/offset"},
    {"osc_offset_p", "osc/offset_p"},
    {"osc_index", "osc/index"},
    {"osc_index_p", "osc/index_p"},
    {"osc_timbre_p", "osc/timbre_p"},
    {"osc_pitch_exp_p", "osc/pitch_exp_p"},
    {"osc_pitch_lin_p", "osc/pitch_lin_p"},
    {"osc_waveshape_p", "osc/waveshape_p"},
    {"osc_pitch", "osc/pitch"},
    {"osc_carrier_out", "osc/carrier_out"},
    {"osc_mod_out", "osc/mod_out"},
    {"env1_attack", "env1/attack"},
    {"env1_decay", "env1/decay"},
    {"env1_sustain", "env1/sustain"},
    {"env1_release", "env1/release"},
    {"env1_attack_p", "env1/attack_p"},
    {"env1_decay_p", "env1/decay_p"},
    {"env1_release_p", "env1/release_p"},
    {"env1_trig_select", "env1/trig_select"},
    {"env1_level", "env1/level"},
    {"env1_xvel", "env1/xvel"},
    {"env2_attack", "env2/attack"},
    {"env2_sustain", "env2/sustain"},
    {"env2_release", "env2/release"},
    {"env2_repeat_p", "env2/repeat_p"},
    {"env2_delay_p", "env2/delay_p"},
    {"env2_attack_p", "env2/attack_p"},
    {"env2_repeat", "env2/repeat"},
    {"env2_delay", "env2/delay"},
    {"env2_trig_select", "env2/trig_select"},
    {"env2_xenv1", "env2/xenv1"},
    {"env2_xvel", "env2/xvel"},
    {"seq_rate", "seq/rate"},
    {"seq_rate_p", "seq/rate_p"},
    {"seq_steps", "seq/steps"},
    {"seq_steps_p", "seq/steps_p"},
    {"seq_offset", "seq/offset"},
    {"seq_offset_p", "seq/offset_p"},
    {"seq_range", "seq/range"},
    {"seq_glide", "seq/glide"},
    {"seq_pw", "seq/pw"},
    {"seq_ratio", "seq/ratio"},
    {"seq_loop", "seq/loop"},
    {"seq_trig", "seq/trig"},
    {"seq_quantize", "seq/quantize"},
    {"seq_value_delay", "seq/value_delay"},
    {"seq_pulse_delay", "seq/pulse_delay"},
    {"seq_host", "seq/host"},
    {"lfo_freq", "lfo/freq"},
    {"lfo_level", "lfo/level"},
    {"lfo_level_p", "lfo/level_p"},
    {"lfo_freq_p", "lfo/freq_p"},
    {"lfo_noise", "lfo/noise"},
    {"gate_level", "gate/level"},
    {"gate_level_p", "gate/level_p"},
    {"gate_mode", "gate/mode"},
    {"gate_decay", "gate/decay"},
    {"filter_cutoff", "filter/cutoff"},
    {"filter_q", "filter/q"},
    {"filter_mix", "filter/mix"},
    {"filter_cutoff_p", "filter/cutoff_p"},
    {"filter_mix_p", "filter/mix_p"},
    {"filter_q_p", "filter/q_p"},
    {"delay_freq", "delay/frequency"},
    {"delay_freq_p", "delay/frequency_p"},
    {"delay_feedback", "delay/feedback"},
    {"delay_feedback_p", "delay/feedback_p"},
    {"delay_drive", "delay/drive"},
    {"delay_drive_p", "delay/drive_p"},
    {"delay_peakfreq", "delay/peakfreq"},
    {"delay_peakfreq_p", "delay/peakfreq_p"},
    {"delay_peakres", "delay/peakres"},
    {"delay_peakres_p", "delay/peakres_p"},
    {"delay_input", "delay/input"},
    {"delay_input_p", "delay/input_p"},
    {"delay_output_wet", "delay/wet_out"},
    {"delay_output_dry", "delay/dry_out"},
    {"output_input_gain", "filter/out"},
    {"output_pan", "out/pan_x"},
    {"output_pan_p", "out/pan_x_p"},
    {"output_reverb", "out/reverb"},
    {"output_reverb_p", "out/reverb_p"},
    {"key_glide", "input/glide"},
    {"key_unison", "input/unison"},
    {"key_bend", "input/bend"},
    {"key_voices", "input/voices"},
    {"key_mod", "input/mod"},
    {"master_tune", "master/tune"},
});
// Four defaults have no row here: "seq_local", which convertOrvat1Preset handles itself, and
// "seq_rate_quantize", "key_mod_mpe_x" and "key_bend_mpe", which copyByName leaves out.
static_assert(kNameMap.size() == 94);

// Must give the same hash as bl::Symbol::getHash for the same text, since copyByName compares the
// two.
constexpr std::uint64_t hashOf(std::string_view text)
{
  return bl::hashBytes(text.data(), text.size());
}

// Runs parallel to kNameMap: the index of a hash found here is the index of its row there.
constexpr auto kNameMapHashes = [] {
  std::array<std::uint64_t, kNameMap.size()> hashes{};
  for (std::size_t i = 0; i < kNameMap.size(); ++i) hashes[i] = hashOf(kNameMap[i].from);
  return hashes;
}();

// XML attributes that stand for another first-generation name.
constexpr std::pair<std::string_view, std::string_view> kXmlAliases[] = {
    {"scaleName", "key_scale"},
    {"seq_retrig", "seq_trig"},
};

// The attributes that say where the preset came from rather than what it is.
constexpr std::string_view kXmlDroppedNames[] = {"scaleDir", "presetDir", "presetName", "pluginVersion"};

// Holds no delimiter, so a longer element name would match it too; isOrvat1XmlPreset therefore
// tests the character that follows.
constexpr std::string_view kRoot = "<Orvat";
constexpr std::string_view kPatcherInputPrefix = "patcher_input_";
constexpr std::string_view kEditorPrefix = "editor_";

// Older XML presets: the column of each patcher input 1 to 14, and the
// destination row of each character position of an input's value (they had
// no rows 1, 3, 9 and 10).
constexpr std::array<int, 14> kOldInputColumns{0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// From position 7 on the row is k + 4, so position 7 goes to row 11 and position 26 to row 30.
// Positions 27 to 30 give rows 31 to 34, outside the matrix, and readXml has to test for that.
constexpr auto kOldRows = [] {
  std::array<std::size_t, kOrvat1MatrixRows> rows{0, 2, 4, 5, 6, 7, 8};
  for (std::size_t k = 7; k < rows.size(); ++k) rows[k] = k + 4;
  return rows;
}();

// Envelope times in seconds, and ln(60 / 0.0002), the span of their log range.
constexpr float kShortestTime = 0.0002f;
constexpr float kLongestTime = 60.0f;
constexpr float kTimeRangeLog = 12.611538f;
// The XML default for "env2_repeat", 0.4296875, lies just below this, so a preset that leaves the
// repeat out does not repeat.
constexpr float kRepeatThreshold = 0.43011722f;
constexpr float kRepeatAmountScale = 9.78136f;

// The C locale's white space, whatever locale the host set.
bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Needs null-terminated text; the terminator is not white space, so the scan stops there at the
// latest.
const char* skipSpace(const char* p)
{
  while (isSpace(*p)) ++p;
  return p;
}

bool isFloat(const bl::Value& v)
{
  // Stricter than number(): an integer value fails here, so the steps guarded by this test leave
  // integers and text as they are.
  return v.getType() == bl::Value::kFloatType;
}

// A missing or non-numeric value reads as 0.
float number(const bl::Value& v)
{
  if (v.getType() == bl::Value::kFloatType) return v.getFloatValue();
  if (v.getType() == bl::Value::kIntType) return static_cast<float>(v.getIntValue());
  return 0.0f;
}

// The leading decimal digits, saturating; 0 without any.
std::uint32_t leadingUnsigned(std::string_view text)
{
  // 64 bits wide, so that ten times the 32-bit maximum plus a digit still fits before it is cut
  // back.
  std::uint64_t n = 0;
  for (char c : text)
  {
    // Text after the digits is ignored: "12b" gives 12, and "1.6" gives 1.
    if (c < '0' || c > '9') break;
    n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'),
                                std::numeric_limits<std::uint32_t>::max());
  }
  return static_cast<std::uint32_t>(n);
}

// The text as a float when the whole of it is one: leading white space and
// one "+" allowed, as the C library's reader allows them, but "." is always
// the decimal mark.
bool wholeFloat(std::string_view text, float& out)
{
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  // from_chars accepts no "+", so one is stepped over here. In "+-1" it stays in place, which
  // makes the parse fail instead of reading -1.
  if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
  if (i == text.size()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + i, end, out, std::chars_format::general);
  // Trailing characters, even a space, or a number out of float range make the whole text a
  // non-number, and readXml then keeps it as text.
  return ec == std::errc() && ptr == end;
}

// Makes the whole name a single path element, whatever characters it holds; copyByName looks only
// at paths of one element.
bl::Path onePath(std::string_view name)
{
  bl::Path path;
  path.push_back(bl::Symbol(bl::TextFragment(name.data(), name.size())));
  return path;
}

using Attribute = std::pair<std::string_view, std::string_view>;

// The root element's attributes from p (just after "<Orvat") in document
// order; stops at the end of the element, the end of the text or the first
// attribute that is not name="value".
std::vector<Attribute> readAttributes(const char* p)
{
  // The pairs are views into the text at p, so that text must outlive them. Values are taken raw:
  // character entities are not decoded, and a ">" inside quotes does not end the element.
  std::vector<Attribute> attributes;
  // Each pass that goes on consumes at least one character, either of a name or the "=", so the
  // loop ends.
  for (;;)
  {
    if (*p == 0 || *p == '>') break;
    p = skipSpace(p);
    if (*p == 0 || *p == '/' || *p == '>') break;
    const char* nameStart = p;
    while (*p != 0 && *p != '=' && *p != '>' && !isSpace(*p)) ++p;
    const std::string_view name(nameStart, static_cast<std::size_t>(p - nameStart));
    p = skipSpace(p);
    if (*p != '=')
    {
      // A bare word is skipped; reading goes on at what follows it.
      if (name.empty()) break;
      continue;
    }
    p = skipSpace(p + 1);
    // Only double quotes open a value; anything else ends the reading, and the attributes found so
    // far are kept.
    if (*p != '"') break;
    const char* valueStart = ++p;
    while (*p != 0 && *p != '"') ++p;
    const std::string_view value(valueStart, static_cast<std::size_t>(p - valueStart));
    // A value without its closing quote runs to the end of the text and is still stored; the next
    // pass then stops at the terminator.
    if (*p == '"') ++p;
    if (!name.empty()) attributes.emplace_back(name, value);
  }
  return attributes;
}

bool isDropped(std::string_view name)
{
  return name.starts_with(kEditorPrefix) ||
         std::find(std::begin(kXmlDroppedNames), std::end(kXmlDroppedNames), name) != std::end(kXmlDroppedNames);
}

std::string_view aliased(std::string_view name)
{
  for (const auto& [attribute, orvat1Name] : kXmlAliases)
    if (name == attribute) return orvat1Name;
  return name;
}

// Call only after isOrvat1XmlPreset has accepted the text, because the root's length is skipped
// without looking at it.
Tree readXml(const char* text)
{
  const std::vector<Attribute> attributes = readAttributes(skipSpace(text) + kRoot.size());

  // The version needs a pass of its own, since it decides how the matrix attributes are numbered
  // and may stand after them. Without one it stays 0, which selects the older numbering; of
  // several, the last counts.
  std::uint32_t version = 0;
  for (const auto& [name, value] : attributes)
    if (name == "pluginVersion") version = leadingUnsigned(value);
  const bool renumbered = version >= kOrvat1RenumberedVersion;

  Tree tree;
  // Defaults go in first so that the attributes added below take precedence over them.
  for (const NamedDefault& row : kOrvat1Defaults) tree.add(onePath(row.name), bl::Value(row.value));
  for (int n = 0; n < 16; ++n)
  {
    tree.add(onePath("seq_value" + std::to_string(n)), bl::Value(0.0f));
    tree.add(onePath("seq_pulse" + std::to_string(n)), bl::Value(0.0f));
  }

  std::vector<float> cells(kOrvat1MatrixRows * kOrvat1MatrixColumns, 0.0f);
  bool sawPatcherInput = false;
  for (const auto& [name, value] : attributes)
  {
    if (name.starts_with(kPatcherInputPrefix))
    {
      // A name without digits after the prefix gives 0 and is skipped by the range test, which
      // also keeps the index into kOldInputColumns valid.
      const std::uint32_t input = leadingUnsigned(name.substr(kPatcherInputPrefix.size()));
      if (input < 1 || input > kOldInputColumns.size()) continue;
      // Input 6 is column 5 in a renumbered preset but column 7 in an older one.
      const int column = renumbered ? static_cast<int>(input) - 1 : kOldInputColumns[input - 1];
      // Older inputs 13 and 14 land on columns 14 and 15, which are unused, and do not count as a
      // patcher input seen.
      if (column >= kOrvat1UsedColumns) continue;
      sawPatcherInput = true;
      const std::size_t positions = std::min<std::size_t>(value.size(), kOrvat1MatrixRows);
      for (std::size_t k = 0; k < positions; ++k)
      {
        if (value[k] != '1') continue;
        // A "1" at position 7 of input 6 sets row 7, column 5, cell 7 * 16 + 5 = 117, in a
        // renumbered preset, and row 11, column 7, cell 183, in an older one. Cells are only ever
        // set, so a repeated input adds to the earlier one.
        const std::size_t row = renumbered ? k : kOldRows[k];
        if (row < kOrvat1MatrixRows) cells[row * kOrvat1MatrixColumns + static_cast<std::size_t>(column)] = 1.0f;
      }
      continue;
    }
    // The version is dropped here as an attribute because it is stored as "app_version" below.
    if (isDropped(name)) continue;
    float f = 0.0f;
    bl::Value v =
        !value.empty() && wholeFloat(value, f) ? bl::Value(f) : bl::Value(bl::TextFragment(value.data(), value.size()));
    // The alias shares a path with the real name, so when a preset holds both "seq_retrig" and
    // "seq_trig", document order decides between them.
    tree.add(onePath(aliased(name)), std::move(v));
  }

  // Stored as a float because isOrvat1Preset accepts no other type.
  tree["app_version"] = bl::Value(static_cast<float>(version));
  // With neither a version nor a usable patcher input, no matrix is written, and isOrvat1Preset is
  // then false for the tree.
  if (version != 0 || sawPatcherInput) tree["patcher_matrix/data"] = bl::Value(cells);
  return tree;
}

// b below the shortest time becomes it, otherwise at most the longest; NaN
// stays NaN.
float limitTime(float t)
{
  return t < kShortestTime ? kShortestTime : (t > kLongestTime ? kLongestTime : t);
}

// The converted tree under construction, with the lookups the steps use.
class Converted
{
 public:
  // The const lookup cannot add a node, unlike the assignment through operator[] in set().
  const bl::Value& get(const char* path) const { return std::as_const(tree)[path]; }
  bool has(const char* path) const { return static_cast<bool>(get(path)); }
  // The qualification is needed: inside the class, plain number would find this member instead of
  // the free function.
  float number(const char* path) const { return orvat::number(get(path)); }
  void set(const char* path, bl::Value value) { tree[path] = std::move(value); }
  void set(const bl::Path& path, bl::Value value) { tree.add(path, std::move(value)); }

  // Public so that convertOrvat1Preset can move the result out.
  Tree tree;
};

// Carries values over under their new paths with type and value unchanged; range and type
// corrections are left to the later steps. Nothing is filled in for names the source lacks.
void copyByName(const Tree& source, Converted& out)
{
  static const bl::Symbol kKeyScale("key_scale");
  static const bl::Symbol kSeqLocal("seq_local");
  static const bl::Symbol kSeq("seq");
  for (auto it = source.begin(); it != source.end(); ++it)
  {
    const bl::Path path = it.getCurrentPath();
    // Deeper paths, such as that of the matrix data, are not parameters and are converted
    // separately.
    if (path.getSize() != 1) continue;
    const bl::Symbol name = path[0];
    const bl::Value& value = *it;
    if (name == kKeyScale)
    {
      // A scale value that is not text counts as an empty name and so selects "12-equal.scl".
      const bl::TextFragment scale =
          value.getType() == bl::Value::kTextType ? value.getTextValue() : bl::TextFragment();
      out.set("scale_file", bl::Value(orvat1ScaleToScaleFile(scale)));
      continue;
    }
    // Its meaning is the reverse of "seq/host", and it matters only if the source had no
    // "seq_host", which is known once this loop is done.
    if (name == kSeqLocal) continue;
    const auto mapped = std::find(kNameMapHashes.begin(), kNameMapHashes.end(), name.getHash());
    if (mapped != kNameMapHashes.end())
    {
      out.set(kNameMap[static_cast<std::size_t>(mapped - kNameMapHashes.begin())].to, value);
      continue;
    }
    const bl::TextFragment& text = name.getTextFragment();
    const std::string_view view(text.getText(), text.lengthInBytes());
    // Whatever matches neither the map nor these prefixes, "app_version" for example, is left out
    // of the result.
    if (view.starts_with("seq_value") || view.starts_with("seq_pulse"))
    {
      // "seq_value3" becomes "seq/value3": one element after "seq".
      bl::Path target;
      target.push_back(kSeq);
      target.push_back(bl::Symbol(bl::TextFragment(view.data() + 4, view.size() - 4)));
      out.set(target, value);
    }
  }
}

// Works on the new paths, so copyByName must have run. It also has to precede rescaleTimeAmounts,
// which measures the amounts from the times set here.
void fixEnvelopes(Converted& out)
{
  // Needed for trees that did not come from readXml and so lack its defaults. The repeat default
  // of 0 has the same effect as the XML one, since both lie below kRepeatThreshold.
  constexpr std::pair<const char*, float> kTimeDefaults[] = {
      {"env1/attack", 0.001f}, {"env1/release", 0.5f}, {"env2/attack", 0.001f},
      {"env2/release", 0.01f}, {"env2/repeat", 0.0f},  {"env2/repeat_p", 1.0f},
  };
  for (const auto& [path, value] : kTimeDefaults)
    if (!out.has(path)) out.set(path, bl::Value(value));

  const float sustain = out.number("env2/sustain");
  const bool sustained = sustain > 0.5f;
  out.set("env2/sustain", bl::Value(sustained ? 1.0f : 0.0f));
  // The first-generation names hold no decay for this envelope, so its release time serves for
  // both. The copy is taken before the limits below: a release of 90 leaves a decay of 90 and a
  // release of 60.
  out.set("env2/decay", out.get("env2/release"));
  // A sustained envelope never repeats, whatever its repeat value.
  const bool repeats = !sustained && out.number("env2/repeat") > kRepeatThreshold;
  if (!repeats) out.set("env2/repeat", bl::Value(0.0f));

  for (const char* path : {"env1/attack", "env1/decay", "env1/release", "env2/attack", "env2/decay", "env2/release"})
    if (isFloat(out.get(path))) out.set(path, bl::Value(std::max(out.number(path), kShortestTime)));
  // Only the releases get an upper limit here; attacks and decays keep long values.
  for (const char* path : {"env1/release", "env2/release"})
    if (isFloat(out.get(path))) out.set(path, bl::Value(std::min(out.number(path), kLongestTime)));

  // The default amount of 1 becomes about 0.102, and anything from 9.78136 up becomes 1. Without a
  // repeat the amount is cleared too.
  out.set("env2/repeat_p",
          bl::Value(repeats ? std::clamp(out.number("env2/repeat_p") / kRepeatAmountScale, -1.0f, 1.0f) : 0.0f));
}

// Reads the selectors from the source under their old names, but writes to the result and the
// matrix. It must follow copyByName, which would otherwise overwrite the values set here.
void addTriggerCords(const Tree& source, Converted& out, bl::PatcherMatrixRows& matrix)
{
  // A missing or non-float value counts as not above, so it selects the gate for an envelope and
  // no trigger for the sequencer.
  const auto above = [&](const char* name, float threshold) {
    const bl::Value& v = source[name];
    return isFloat(v) && v.getFloatValue() > threshold;
  };
  // Selector 1, the default, means the gate, and 2 the sequencer's pulse; 1.5 separates them.
  const bool env1FromSeq = above("env1_trig_select", 1.5f);
  const bool env2FromSeq = above("env2_trig_select", 1.5f);
  bl::setCord(matrix, env1FromSeq ? kSeqPulse1Source : kGateSource, kEnv1TriggerDest);
  bl::setCord(matrix, env2FromSeq ? kSeqPulse2Source : kGateSource, kEnv2TriggerDest);
  const bool seqTriggered = above("seq_trig", 0.5f);
  out.set("seq/trig", bl::Value(seqTriggered ? 1.0f : 0.0f));
  if (seqTriggered) bl::setCord(matrix, kGateSource, kSeqTriggerDest);
  // A sequencer-triggered envelope did not follow the velocity.
  if (env1FromSeq) out.set("env1/xvel", bl::Value(0.0f));
  if (env2FromSeq) out.set("env2/xvel", bl::Value(0.0f));
}

// The first generation added time amounts in seconds; they become fractions
// of the log time range, twice as deep when an envelope output drove them.
void rescaleTimeAmounts(Converted& out, const bl::PatcherMatrixRows& matrix)
{
  // Ties a time and its amount to the matrix destination whose cords drive that amount.
  struct TimeAmount
  {
    const char* time;
    const char* amount;
    PatchDestination destination;
  };
  // A cord from an envelope's output to a time amount doubled its depth in
  // the first generation.
  constexpr TimeAmount kTimeAmounts[] = {
      {"env1/attack", "env1/attack_p", kEnv1AttackDest},
      {"env1/decay", "env1/decay_p", kEnv1DecayDest},
      {"env1/release", "env1/release_p", kEnv1ReleaseDest},
      {"env2/attack", "env2/attack_p", kEnv2AttackDest},
  };
  for (const TimeAmount& t : kTimeAmounts)
  {
    // A reference into the tree being changed, so the number is copied out before set() writes to
    // the same path.
    const bl::Value& amountValue = out.get(t.amount);
    if (!isFloat(amountValue) || amountValue.getFloatValue() == 0.0f) continue;
    const float amount = amountValue.getFloatValue();
    // A time that is missing or not a float counts as 1 second. The limit keeps the base above
    // zero, as the division and the logarithm below require.
    const float base = limitTime(isFloat(out.get(t.time)) ? out.number(t.time) : 1.0f);
    const float depth =
        bl::hasCord(matrix, kEnv1Source, t.destination) || bl::hasCord(matrix, kEnv2Source, t.destination) ? 2.0f
                                                                                                           : 1.0f;
    // With a base of 0.5 s and an amount of 1, the reach is 1.5 s and the result ln(3) / 12.61,
    // about 0.087. At depth 2 the reach is 2.5 s and the result ln(5) / 25.22, about 0.064. An
    // amount of -1 would reach below zero; it stops at 0.0002 s and gives about -0.62.
    const float reach = limitTime(amount * depth + base);
    out.set(t.amount, bl::Value(std::clamp(std::log(reach / base) / (depth * kTimeRangeLog), -1.0f, 1.0f)));
  }
}
}  // namespace

bool isOrvat1Preset(const Tree& tree)
{
  return isFloat(tree["app_version"]) && tree["patcher_matrix/data"].getType() == bl::Value::kFloatArrayType;
}

bool isOrvat1XmlPreset(const char* text)
{
  if (!text) return false;
  const char* p = skipSpace(text);
  // strncmp stops at the terminator, so shorter text fails here, and the character read after the
  // root is within the text.
  if (std::strncmp(p, kRoot.data(), kRoot.size()) != 0) return false;
  const char next = p[kRoot.size()];
  return next == '\t' || next == '\n' || next == '\r' || next == ' ' || next == '/' || next == '>';
}

Tree parseOrvat1Xml(const char* text)
{
  // This test also establishes what readXml relies on when it skips the root.
  if (!isOrvat1XmlPreset(text)) return {};
  try
  {
    return readXml(text);
  }
  catch (const std::runtime_error&)
  {
    // A symbol hash collision in an attribute name.
    return {};
  }
}

// Adds fixed values and single corrections to the work of the helpers. The source is only read,
// and source values that are absent or of an unexpected type do not stop the conversion.
Tree convertOrvat1Preset(const Tree& source)
{
  Converted out;
  copyByName(source, out);

  // Local means not following the host, hence the inversion: 1 becomes 0. Trees from readXml
  // always hold "seq_host" through the defaults, so this applies to other trees.
  if (!out.has("seq/host") && isFloat(source["seq_local"]))
    out.set("seq/host", bl::Value(source["seq_local"].getFloatValue() > 0.5f ? 0.0f : 1.0f));
  if (isFloat(out.get("input/voices"))) out.set("input/voices", bl::Value(std::round(out.number("input/voices"))));

  fixEnvelopes(out);
  // The default of 4 falls under this limit and becomes 0, as do all negative values.
  if (isFloat(out.get("osc/pitch_lin_p")) && out.number("osc/pitch_lin_p") < 5.0f)
    out.set("osc/pitch_lin_p", bl::Value(0.0f));
  // The old value 2 turns this on; the default 1 turns it off, as does a missing value.
  out.set("env2/xenv1", bl::Value(out.number("env2/xenv1") > 1.5f ? 1.0f : 0.0f));
  // This and the next two values are set for every converted preset, whatever the source holds.
  out.set("delay/orvat1_compat", bl::Value(1.0f));
  out.set("out/reverb_size", bl::Value(0.5f));
  out.set("out/gain", bl::Value(-6.0f));
  if (isFloat(out.get("lfo/level_p")))
    out.set("lfo/level_p", bl::Value(std::clamp(out.number("lfo/level_p"), -1.0f, 1.0f)));

  bl::PatcherMatrixRows matrix{};
  const bl::Value& cells = source["patcher_matrix/data"];
  // Without a float array the matrix starts empty and receives only the trigger cords.
  if (cells.getType() == bl::Value::kFloatArrayType)
    matrix = convertOrvat1PatcherMatrix(cells.getFloatArrayPtr(), cells.getFloatArraySize());
  // The order matters: the rescaling looks for envelope cords in the converted matrix, and the
  // matrix is stored only when its last cord is in.
  addTriggerCords(source, out, matrix);
  rescaleTimeAmounts(out, matrix);
  out.set("patcher_matrix", bl::patcherMatrixValue(matrix));
  // A member of a local object is not moved implicitly on return, so without std::move the tree
  // would be copied.
  return std::move(out.tree);
}

// "just" becomes "just.scl" and "just.scl" stays as it is, while "just.SCL" becomes
// "just.SCL.scl".
bl::TextFragment orvat1ScaleToScaleFile(const bl::TextFragment& name)
{
  const std::string_view text(name.getText(), name.lengthInBytes());
  if (text.empty()) return "12-equal.scl";
  if (text.ends_with(".scl")) return name;
  return bl::TextFragment(name, ".scl");
}

// Looks up both ends of each cord in the header's tables. Cell 87, for example, is row 5, column
// 7, and joins current source 8 to current destination 9.
bl::PatcherMatrixRows convertOrvat1PatcherMatrix(const float* cells, std::size_t count)
{
  bl::PatcherMatrixRows matrix{};
  if (!cells) return matrix;
  for (int row = 0; row < kOrvat1MatrixRows; ++row)
    for (int column = 0; column < kOrvat1UsedColumns; ++column)
    {
      const std::size_t cell = static_cast<std::size_t>(row * kOrvat1MatrixColumns + column);
      // The bound is tested before the read, so an array shorter than the full 496 cells is
      // converted as far as it goes.
      if (cell < count && cells[cell] > 0.5f)
        bl::setCord(matrix, kOrvat1SourceToV2[static_cast<std::size_t>(column)],
                    kOrvat1DestToV2[static_cast<std::size_t>(row)]);
    }
  return matrix;
}
}  // namespace orvat
