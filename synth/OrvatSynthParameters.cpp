/*
 * Builds the synthesizer's list of parameter descriptions, each one a property tree filled from a
 * row of a compact table, and looks up the scopeVoices figure of a modulatable parameter. Control
 * runs through buildSynthParameters: the fixed tables come first, then matching entries are marked
 * as modulatable, then LFO and learn sub-parameters are generated under each modulatable path,
 * then the settings follow, and the locks are derived last from everything gathered so far. That
 * order matters, because the marking and lock passes see just what is already in the list.
 * kModulatableParams feeds the marks, the generated sub-parameters and paramScopeVoices alike, so
 * an edit there reaches all three.
 */
#include "OrvatSynthParameters.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "BLParamLocks.h"
#include "BLParameterStore.h"
#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "BLText.h"
#include "BLTextUtils.h"
#include "BLValue.h"

namespace orvat
{
namespace
{
// The "range" column: low and high end of the real value, or none.
struct Range
{
  // An empty {} in the range column picks this constructor, which leaves present false, and
  // describe then writes no range key.
  constexpr Range() = default;
  // The tables mix int and double literals, such as {0.005, 5}. Brace initialization accepts them
  // as floats because they are constants that fit; a double variable in the same place would be a
  // narrowing error.
  constexpr Range(float lowEnd, float highEnd) : low(lowEnd), high(highEnd), present(true) {}

  float low{0.0f};
  float high{0.0f};
  // Tells a row without a range from one whose range happens to be 0 to 0, which the two floats
  // alone could not do.
  bool present{false};
};

// One row of a parameter table, in the columns of the table: the name (or,
// for a generated sub-parameter, the suffix under its base parameter), the
// range, the default key with its value, the units and every further key.
// An empty default or units column leaves the key out.
struct Row
{
  // Taken as the whole name by appendRows and as a suffix by appendSubParams. describe never reads
  // it and gets the finished name as an argument, which is why the shared step row of the
  // sequencer can leave it empty.
  const char* name;
  Range range;
  // The name half decides how the value half is understood: "real_default" from realDefault,
  // "default" from plainDefault.
  bl::NamedValue defaultKey;
  // Written as {} in a table, this becomes a null pointer, and describe tests the pointer rather
  // than the text. An empty string literal would therefore still add a units key.
  const char* units;
  std::vector<bl::NamedValue> furtherKeys;
};

// The default in real units, converted through the parameter's mapping by the
// store. The literal's type is the value's type: write 4 for an int default,
// 4.0 for a float one.
bl::NamedValue realDefault(bl::Value value)
{
  return {"real_default", std::move(value)};
}

// The default taken as it stands, both as the normalized and the real value.
bl::NamedValue plainDefault(bl::Value value)
{
  return {"default", std::move(value)};
}

using Descriptions = std::vector<std::unique_ptr<bl::PropertyTree>>;

// Turns one row into a property tree that the caller owns. The name comes in apart from the row
// because one row can serve many parameters: the sequencer's step row is used for 64 names, and a
// sub-parameter row once for every base path. The range is stored as a two-float value, so {0, 16}
// becomes low 0.0 and high 16.0 under one key.
std::unique_ptr<bl::PropertyTree> describe(const bl::TextFragment& name, const Row& row)
{
  auto description = std::make_unique<bl::PropertyTree>();
  bl::Tree<bl::Value>& keys = description->properties;
  keys.add("name", bl::Value(name));
  if (row.range.present) keys.add("range", bl::Value{row.range.low, row.range.high});
  keys.add(row.defaultKey.name, row.defaultKey.value);
  if (row.units) keys.add("units", bl::Value(row.units));
  for (const bl::NamedValue& key : row.furtherKeys) keys.add(key.name, key.value);
  return description;
}

void appendRows(Descriptions& out, std::initializer_list<Row> rows)
{
  // The rows go in as written, so table order is the order of the finished list. The elements of
  // an initializer list are const, so describe copies the values out of them and cannot move them.
  for (const Row& row : rows) out.push_back(describe(row.name, row));
}

bl::Path subParamPath(const bl::Path& base, const char* suffix)
{
  // The suffix is itself a path and may have several parts: base "osc/pitch" with suffix
  // "lfo/rate" gives "osc/pitch/lfo/rate".
  return bl::Path(base, bl::runtimePath(suffix));
}

// Lists come in two kinds here, and the default must suit the kind. With use_list_values_as_int it
// is the item's own number: the 24 of input/mpe_bend_range means the item "24", not a position.
// Without that key it is a position counted from 0, so the 1 of input/bend_units selects "scale"
// from "semi/scale". Adding the key to an existing list, or removing it, changes what its default
// means.
void appendInputParams(Descriptions& out)
{
  // clang-format off
  appendRows(out, {
      // parameter            range         default                       units   further keys
      {"input/glide",          {0.005, 5},   realDefault(0.005),           "s",    {{"log", 1}, {"zero_thresh", 1}}},
      {"input/unison",         {0, 1},       realDefault(0.0),             {},     {}},
      {"input/mod",            {1, 127},     realDefault(1.0),             {},     {}},
      {"scale_file",           {},           plainDefault("12-equal.scl"), {},     {{"automatable", 0}}},
      {"input/bend",           {0, 48},      realDefault(7.0),             "semi", {}},
      // The real value is the item's number, not its position: the audio
      // block reads the number of voices straight from it. Hosts see the
      // item position; the plug-in converts through the list.
      {"input/voices",         {},           realDefault(4),               "list", {{"listitems", "1/2/3/4/5/6/7/8"}, {"use_list_values_as_int", 1}}},
      {"input/drift",          {0, 1},       realDefault(0.0),             {},     {}},
      {"input/protocol",       {},           plainDefault(0),              "list", {{"listitems", "MIDI/MPE"}, {"view_param", 1}, {"automatable", 0}}},
      {"input/mpe_bend_range", {},           realDefault(24),              "list", {{"listitems", "0/12/24/48/96"}, {"use_list_values_as_int", 1}, {"view_param", 1}, {"automatable", 0}}},
      {"input/mts_esp",        {},           plainDefault(0),              "list", {{"listitems", "off/on"}, {"view_param", 1}, {"automatable", 0}}},
      {"input/bend_units",     {},           plainDefault(1),              "list", {{"listitems", "semi/scale"}, {"view_param", 1}, {"automatable", 0}}},
  });
  // clang-format on
}

// seq/rate defaults to 0.0, which lies below its low end of 0.0078125 (1/128). The rows in these
// tables that default below their range all carry zero_thresh beside log, since a logarithmic
// scale has no place for zero of its own. Keep the two keys together when such a row is edited or
// copied.
void appendSequencerParams(Descriptions& out)
{
  // clang-format off
  appendRows(out, {
      // parameter        range              default             units   further keys
      {"seq/rate",         {0.0078125, 8},    realDefault(0.0),   "Hz",   {{"log", 1}, {"zero_thresh", 1}}},
      {"seq/rate_p",       {-4, 4},           realDefault(0.0),   {},     {{"lockable", 0}}},
      {"seq/steps",        {0, 16},           realDefault(16.0),  {},     {{"integer_values", 1}}},
      {"seq/steps_p",      {-15, 15},         realDefault(0.0),   {},     {{"lockable", 0}}},
      {"seq/offset",       {0, 15},           realDefault(0.0),   {},     {}},
      {"seq/offset_p",     {-15, 15},         realDefault(0.0),   {},     {{"lockable", 0}}},
      {"seq/range",        {-48, 48},         realDefault(12.0),  {},     {}},
      {"seq/glide",        {0, 1},            realDefault(0.0),   {},     {}},
      {"seq/pw",           {0, 100},          realDefault(50.0),  {},     {}},
      {"seq/host",         {0, 1},            realDefault(0.0),   {},     {}},
      {"seq/ratio",        {0.125, 8},        realDefault(1.0),   {},     {{"log", 1}}},
      {"seq/loop",         {0, 1},            realDefault(1.0),   {},     {}},
      {"seq/trig",         {},                realDefault(0),     "list", {{"listitems", "none/start/step"}}},
      {"seq/quantize",     {0, 1},            realDefault(0.0),   {},     {}},
      {"seq/value_delay",  {0, 8},            realDefault(0.0),   {},     {}},
      {"seq/pulse_delay",  {0, 8},            realDefault(0.0),   {},     {}},
      {"seq/accent",       {0, 1},            realDefault(0.0),   {},     {}},
  });
  // clang-format on

  // The 64 per-step switches and values: offered to the host, but never
  // locked, so a patch always replaces them.
  const Row step{"", {0, 1}, realDefault(0.0), {}, {{"automatable", 1}, {"lockable", 0}}};
  // Each prefix gets sixteen numbered names, with i running from 0 to 15, so 4 x 16 = 64
  // descriptions share the one step row. All sixteen of one prefix are added before the next
  // prefix starts.
  const char* const prefixes[] = {"seq/value", "seq/pulse", "seq/pulse_accent", "seq/pulse_tie"};
  for (const char* prefix : prefixes)
    for (int i = 0; i < 16; ++i)
      out.push_back(describe(bl::textUtils::addFinalNumber(bl::TextFragment(prefix), i), step));
}

// In this table and the others, each row whose name ends in _p carries lockable 0, so a new row of
// that kind needs the key as well. The two release rows reach 60.01 where decay stops at 60, which
// puts their infinity_above mark of 60.0005 inside the range. Lowering the top to 60 would leave
// that mark out of reach.
void appendLFOAndEnvelopeParams(Descriptions& out)
{
  // clang-format off
  appendRows(out, {
      // parameter         range             default              units   further keys
      {"lfo/freq",          {0.001, 220},     realDefault(1.0),    "Hz",   {{"log", 1}}},
      {"lfo/level",         {0, 1},           realDefault(0.0),    {},     {}},
      {"lfo/level_p",       {-2, 2},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"lfo/freq_p",        {-4, 4},          realDefault(1.0),    {},     {{"lockable", 0}}},
      {"lfo/noise",         {0, 1},           realDefault(0.0),    {},     {}},
      {"lfo/shape",         {},               realDefault(0),      "list", {{"listitems", "sine/saw/square/tri"}}},

      {"env1/attack",       {0.0002, 60},     realDefault(0.0002), "s",    {{"log", 1}}},
      {"env1/decay",        {0.0002, 60},     realDefault(1.0),    "s",    {{"log", 1}}},
      {"env1/sustain",      {0, 1},           realDefault(0.5),    {},     {}},
      {"env1/release",      {0.0002, 60.01},  realDefault(1.0),    "s",    {{"maxinfinity", 1}, {"infinity_above", 60.0005}, {"log", 1}}},
      {"env1/attack_p",     {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env1/decay_p",      {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env1/release_p",    {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env1/trig_select",  {1, 2},           realDefault(1.0),    {},     {}},
      {"env1/level",        {0, 2},           realDefault(1.0),    {},     {}},
      {"env1/xvel",         {0, 1},           realDefault(1.0),    {},     {}},
      {"env1/delay",        {0, 1},           realDefault(0.0),    "s",    {}},
      {"env1/repeat",       {0.25, 220},      realDefault(0.0),    "Hz",   {{"log", 1}, {"zero_thresh", 1}}},
      {"env1/delay_p",      {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env1/repeat_p",     {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env1/sustain_p",    {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env1/level_p",      {-2, 2},          realDefault(0.0),    {},     {{"lockable", 0}}},

      {"env2/attack",       {0.0002, 60},     realDefault(0.001),  "s",    {{"log", 1}}},
      {"env2/decay",        {0.0002, 60},     realDefault(1.0),    "s",    {{"log", 1}}},
      {"env2/sustain",      {0, 1},           realDefault(0.5),    {},     {}},
      {"env2/release",      {0.0002, 60.01},  realDefault(1.0),    "s",    {{"maxinfinity", 1}, {"infinity_above", 60.0005}, {"log", 1}}},
      {"env2/repeat_p",     {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env2/delay_p",      {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env2/attack_p",     {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env2/decay_p",      {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env2/release_p",    {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env2/repeat",       {0.25, 220},      realDefault(0.0),    "Hz",   {{"log", 1}, {"zero_thresh", 1}}},
      {"env2/delay",        {0, 1},           realDefault(0.0),    "s",    {}},
      {"env2/trig_select",  {1, 2},           realDefault(1.0),    {},     {}},
      {"env2/xenv1",        {0, 1},           realDefault(0.0),    {},     {}},
      {"env2/xvel",         {0, 1},           realDefault(0.0),    {},     {}},
      {"env2/level",        {0, 2},           realDefault(1.0),    {},     {}},
      {"env2/sustain_p",    {-1, 1},          realDefault(0.0),    {},     {{"lockable", 0}}},
      {"env2/level_p",      {-2, 2},          realDefault(0.0),    {},     {{"lockable", 0}}},
  });
  // clang-format on
}

// Defaults here are in real units, so they can be checked against the ranges directly. osc/pitch
// spans seven octaves, since 27.5 x 128 = 3520, and its default of 220 lies three octaves above
// the low end. delay/frequency has the same top end, and its default of 110 is five octaves below
// it. osc/pitch_lin_p defaults to 0.0, under its low end of 5, and so carries zero_thresh.
void appendOscillatorGateAndDelayParams(Descriptions& out)
{
  // clang-format off
  appendRows(out, {
      // parameter           range               default             units   further keys
      {"osc/waveshape",       {-0.9, 0.9},        realDefault(0.0),   {},     {}},
      {"osc/timbre",          {0, 1},             realDefault(0.0),   {},     {}},
      {"osc/noise",           {0, 1},             realDefault(0.0),   {},     {}},
      {"osc/noise_p",         {-1, 1},            realDefault(0.0),   {},     {{"lockable", 0}}},
      {"osc/ratio",           {0, 16},            realDefault(1.0),   {},     {}},
      {"osc/ratio_p",         {-8, 8},            realDefault(0.0),   {},     {{"lockable", 0}}},
      {"osc/offset",          {-200, 200},        realDefault(0.0),   "Hz",   {}},
      {"osc/offset_p",        {-200, 200},        realDefault(0.0),   "Hz",   {{"lockable", 0}}},
      {"osc/index",           {0, 11},            realDefault(0.0),   {},     {}},
      {"osc/index_p",         {-10, 10},          realDefault(0.0),   {},     {{"lockable", 0}}},
      {"osc/timbre_p",        {-1, 1},            realDefault(0.0),   {},     {{"lockable", 0}}},
      {"osc/pitch_exp_p",     {-4, 4},            realDefault(1.0),   "oct",  {{"lockable", 0}}},
      {"osc/pitch_lin_p",     {5, 20000},         realDefault(0.0),   "Hz",   {{"log", 1}, {"zero_thresh", 1}, {"lockable", 0}}},
      {"osc/waveshape_p",     {-2, 2},            realDefault(0.0),   {},     {{"lockable", 0}}},
      {"osc/pitch",           {27.5, 3520},       realDefault(220.0), "Hz",   {{"log", 1}}},
      {"osc/carrier_out",     {0, 1},             realDefault(0.5),   {},     {}},
      {"osc/mod_out",         {0, 1},             realDefault(0.0),   {},     {}},

      {"gate/level",          {0, 1},             realDefault(0.0),   {},     {}},
      {"gate/level_p",        {0, 1},             realDefault(1.0),   {},     {{"lockable", 0}}},
      {"gate/mode",           {},                 realDefault(1),     "list", {{"listitems", "gain/lopass/both"}}},
      {"gate/decay",          {0, 2},             realDefault(1.0),   {},     {}},
      {"gate/q",              {0, 1},             realDefault(0.5),   {},     {}},
      {"gate/q_p",            {-1, 1},            realDefault(0.0),   {},     {{"lockable", 0}}},

      // 0.859375 Hz is 3520 Hz twelve octaves down.
      {"delay/frequency",     {0.859375, 3520},   realDefault(110.0), "Hz",   {{"log", 1}}},
      {"delay/feedback",      {0, 1.05},          realDefault(0.0),   {},     {}},
      {"delay/drive",         {0, 1},             realDefault(0.5),   {},     {}},
      {"delay/peakfreq",      {100, 10000},       realDefault(1000.0), "Hz",  {{"log", 1}}},
      {"delay/peakres",       {-6, 6},            realDefault(0.0),   "dB",   {}},
      {"delay/input",         {0, 1},             realDefault(0.0),   {},     {}},
      {"delay/wet_out",       {0, 4},             realDefault(2.0),   {},     {}},
      {"delay/dry_out",       {0, 2},             realDefault(1.0),   {},     {}},
      {"delay/input_p",       {-1, 1},            realDefault(0.5),   {},     {{"lockable", 0}}},
      {"delay/peakfreq_p",    {-8, 8},            realDefault(1.0),   {},     {{"lockable", 0}}},
      {"delay/drive_p",       {-1, 1},            realDefault(0.0),   {},     {{"lockable", 0}}},
      {"delay/peakres_p",     {-8, 8},            realDefault(0.0),   {},     {{"lockable", 0}}},
      {"delay/feedback_p",    {-1, 1},            realDefault(0.0),   {},     {{"lockable", 0}}},
      {"delay/frequency_p",   {-4, 4},            realDefault(1.0),   {},     {{"lockable", 0}}},
      // Read by nothing in the processor; first-generation imports set it.
      {"delay/orvat1_compat", {0, 1},             realDefault(1.0),   {},     {}},
  });
  // clang-format on
}

// The default cords: pitch to the exponential pitch input, velocity to the
// triggers of both envelopes, envelope 1 to the gate's level.
bl::TextFragment defaultPatcherMatrixText()
{
  // Sources and destinations are numbered separately, so the same number can mean two things: 14
  // is a destination in the third cord, the trigger of envelope 2, and a source in the fourth, the
  // output of envelope 1.
  struct Cord
  {
    int source;
    int destination;
  };
  // In the order of the comment above the function: pitch is source 0, velocity is source 1 and
  // goes to destinations 6 and 14, and envelope 1 is source 14 and goes to the gate's level at 30.
  // The numbers are literals, so renumbering the patcher's sources or destinations means changing
  // them here too.
  constexpr Cord cords[] = {{0, 27}, {1, 6}, {1, 14}, {14, 30}};

  // The braces zero the rows before the cords are set; without them the encoded text could pick up
  // indeterminate values.
  bl::PatcherMatrixRows rows{};
  for (const Cord& cord : cords) bl::setCord(rows, cord.source, cord.destination);
  const bl::PatcherMatrixBytes bytes = bl::encodePatcherMatrix(rows);
  // The encoded bytes are copied into a vector and turned into text, so the default matrix can sit
  // in a table row like any other text value.
  return bl::blobToText(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Most rows have a range and a default in real units. The last three have no range to convert
// through, so they use plainDefault and keep their value as it stands: encoded text for the cords,
// two floats for the view size and a file name for the patch. The matrix text is worked out again
// each time this function runs.
void appendFilterOutputAndGlobalParams(Descriptions& out)
{
  // clang-format off
  appendRows(out, {
      // parameter            range          default                              units   further keys
      {"filter/cutoff",        {20, 20000},   realDefault(20000.0),                "Hz",   {{"log", 1}}},
      {"filter/q",             {0, 1},        realDefault(0.0),                    {},     {}},
      {"filter/mix",           {-1, 1},       realDefault(-1.0),                   {},     {}},
      {"filter/out",           {0, 2},        realDefault(1.0),                    {},     {}},
      {"filter/cutoff_p",      {-8, 8},       realDefault(1.0),                    {},     {{"lockable", 0}}},
      {"filter/cutoff2_p",     {-8, 8},       realDefault(1.0),                    {},     {{"lockable", 0}}},
      {"filter/mix_p",         {-2, 2},       realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"filter/q_p",           {-1, 1},       realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"filter/out_p",         {-0.5, 0.5},   realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"out/gain",             {-60, 0},      realDefault(-6.0),                   "dB",   {}},
      {"out/positions",        {},            realDefault(0),                      "list", {{"listitems", "center/circle/corners/edges"}}},
      {"out/positions_scale",  {0, 1},        realDefault(1.0),                    {},     {}},
      {"out/pan_x",            {-1, 1},       realDefault(0.0),                    {},     {}},
      {"out/pan_x_p",          {-1, 1},       realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"out/pan_y",            {-1, 1},       realDefault(0.0),                    {},     {}},
      {"out/pan_y_p",          {-1, 1},       realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"out/reverb",           {0, 1},        realDefault(0.0),                    {},     {}},
      {"out/reverb_p",         {-1, 1},       realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"out/reverb_size",      {0, 1},        realDefault(0.5),                    {},     {}},
      {"out/reverb_size_p",    {-1, 1},       realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"out/gain_p",           {-1, 1},       realDefault(0.0),                    {},     {{"lockable", 0}}},
      {"master/tune",          {430, 450},    realDefault(440.0),                  "Hz",   {}},
      {"patcher_matrix",       {},            plainDefault(defaultPatcherMatrixText()), {}, {{"automatable", 0}, {"lockable", 0}}},
      {"view_size",            {},            plainDefault({800.0f, 560.0f}),      {},     {{"view_param", 1}}},
      {"current_patch",        {},            plainDefault("Orvat default.blpreset"), {},  {{"view_param", 1}, {"automatable", 0}}},
  });
  // clang-format on
}

// These rows join the list after the modulatable marks are set, so they are never compared with
// the modulatable paths, but before the locks are collected, so paramIsLockable is asked about
// them too. The defaults are list positions counted from 0: the 3 of gui/animation is "all", the
// last of its four items.
void appendSettings(Descriptions& out)
{
  // clang-format off
  appendRows(out, {
      // parameter           range  default          units   further keys
      {"gui/numbers",         {},    plainDefault(1),  "list", {{"listitems", "off/on"}, {"view_param", 1}, {"automatable", 0}}},
      {"gui/scroll",          {},    plainDefault(0),  "list", {{"listitems", "normal/reverse"}, {"view_param", 1}, {"automatable", 0}}},
      {"gui/animation",       {},    plainDefault(3),  "list", {{"listitems", "off/LFOs/signals/all"}, {"view_param", 1}, {"automatable", 0}}},
      {"gui/theme",           {},    plainDefault(0),  "list", {{"listitems", "classic/dark"}, {"view_param", 1}, {"automatable", 0}}},
      {"system/voice_sleep",  {},    plainDefault(1),  "list", {{"listitems", "off/on"}, {"view_param", 1}, {"automatable", 0}}},
  });
  // clang-format on
}

// Whether generated sub-parameters name a host group: the host lists each
// module's LFO parameters together, "osc/pitch/lfo/rate" under "osc/lfos".
enum class HostGroup
{
  kNone,
  kModuleLFOs
};

// Appends, for every base path in order, one description per sub-parameter
// row; the row's name is the suffix under the base path.
void appendSubParams(Descriptions& out, const std::vector<bl::Path>& bases, std::initializer_list<Row> rows,
                     HostGroup hostGroup)
{
  // The base is the outer loop, so the sub-parameters of one parameter stay together: two bases
  // with the five LFO rows give the first base's five entries, then the second's. The rows are
  // only read, and each name is made afresh from base and suffix, so no base can affect another.
  for (const bl::Path& base : bases)
  {
    for (const Row& row : rows)
    {
      auto description = describe(subParamPath(base, row.name).toText(U'/'), row);
      // The group is named after the head of the base path, not the whole path, so that parameters
      // of the same module share one group: "osc/pitch" and other bases under "osc" all give
      // "osc/lfos".
      if (hostGroup == HostGroup::kModuleLFOs)
        description->properties.add("host_group", bl::Value(bl::TextFragment(bl::head(base).toText(U'/'), "/lfos")));
      out.push_back(std::move(description));
    }
  }
}

// Each modulatable parameter's own LFO: shape, host sync, rate, ratio and
// depth.
void appendLFOSubParams(Descriptions& out, const std::vector<bl::Path>& bases)
{
  // clang-format off
  appendSubParams(out, bases, {
      // suffix      range              default           units   further keys
      {"lfo/shape",  {},                realDefault(0),   "list", {{"listitems", "sine/saw/square/tri/noise"}, {"lockable", 0}}},
      {"lfo/sync",   {},                realDefault(0),   "list", {{"listitems", "free/sync"}, {"lockable", 0}}},
      {"lfo/rate",   {0.015625, 64},    realDefault(1.0), "Hz",   {{"log", 1}, {"lockable", 0}}},
      {"lfo/ratio",  {0.125, 8},        {},               {},     {{"log", 1}, {"lockable", 0}}},
      {"lfo/amount", {-1, 1},           {},               {},     {{"lockable", 0}}},
  }, HostGroup::kModuleLFOs);
  // clang-format on
}

// Each modulatable parameter's MIDI-learned controller: which one, its depth
// and its current value.
void appendLearnSubParams(Descriptions& out, const std::vector<bl::Path>& bases)
{
  // clang-format off
  appendSubParams(out, bases, {
      // suffix        range     default            units  further keys
      {"learn/source", {},       realDefault(0.0),  {},    {{"view_param", 1}}},
      {"learn/amount", {-1, 1},  {},                {},    {{"view_param", 1}}},
      // The controller's current value: never saved.
      {"learn/input",  {},       realDefault(0.0),  {},    {{"num_items", 0}, {"persistent", 0}}},
  }, HostGroup::kNone);
  // clang-format on
}

// Holds a parameter, with its LFO and learn sub-parameters, against preset
// changes.
void appendLocks(Descriptions& out, const std::vector<bl::Path>& bases)
{
  // clang-format off
  appendSubParams(out, bases, {
      // suffix  range  default           units   further keys
      {"lock",   {},    realDefault(0.0), "list", {{"view_param", 1}, {"listitems", "off/on"}}},
  }, HostGroup::kNone);
  // clang-format on
}

// Keeps one path per row of kModulatableParams, in the same order. paramScopeVoices depends on
// this, because it uses an index into these paths as an index into the table; skipping or sorting
// entries here would make it return another row's figure.
std::vector<bl::Path> modulatablePaths()
{
  std::vector<bl::Path> paths;
  paths.reserve(kModulatableParams.size());
  for (const ModulatableParam& row : kModulatableParams) paths.push_back(bl::runtimePath(row.path));
  return paths;
}
}  // namespace

// Returns a list owned by the caller and built anew on each call. The five table functions must
// run before the marking loop, or their parameters would miss the lfoable and learnable keys.
std::vector<std::unique_ptr<bl::PropertyTree>> buildSynthParameters()
{
  Descriptions out;
  appendInputParams(out);
  appendSequencerParams(out);
  appendLFOAndEnvelopeParams(out);
  appendOscillatorGateAndDelayParams(out);
  appendFilterOutputAndGlobalParams(out);

  const std::vector<bl::Path> modulatable = modulatablePaths();
  for (const auto& description : out)
  {
    const bl::Path name = bl::pathFromName(*description);
    for (const bl::Path& row : modulatable)
    {
      // The match is on the whole path, so a modulatable path must be spelled exactly like a name
      // in the tables. One that matches no row marks nothing, yet still gets LFO and learn
      // sub-parameters below, because those are generated from the path list and not from the
      // marks.
      if (row != name) continue;
      description->properties.add("lfoable", bl::Value(1));
      description->properties.add("learnable", bl::Value(1));
      // One match is enough; going on could add the two keys again if a path were listed twice.
      break;
    }
  }

  // Both calls take the path list rather than out, which they are appending to, so growth of the
  // list cannot disturb their loops.
  appendLFOSubParams(out, modulatable);
  appendLearnSubParams(out, modulatable);
  appendSettings(out);

  // Collect first, so that no lock gets a lock of its own.
  std::vector<bl::Path> lockable;
  // Generated sub-parameters and settings are tested here along with the table rows, so lockable 0
  // has to be set on the LFO rows as well. Appending locks inside this loop would also invalidate
  // its iterators whenever the vector had to grow.
  for (const auto& description : out)
    if (bl::paramIsLockable(*description)) lockable.push_back(bl::pathFromName(*description));
  // Adds one entry per collected path, named with the suffix "lock": a lockable "filter/cutoff"
  // gets "filter/cutoff/lock". The locks thus stand at the end of the list.
  appendLocks(out, lockable);
  return out;
}

// Only an exact path from kModulatableParams is found. A sub-parameter such as
// "osc/pitch/lfo/rate" does not inherit the figure of its base and gives 0, as does an unknown
// path.
int paramScopeVoices(const bl::Path& path)
{
  // Built on the first call and kept, so that later calls compare paths without parsing the
  // table's text again. The language makes this initialization happen once even if several threads
  // arrive together.
  static const std::vector<bl::Path> rowPaths = modulatablePaths();
  // The search is linear and stops at the first match, so if a path were listed twice the earlier
  // row would decide.
  for (std::size_t i = 0; i < rowPaths.size(); ++i)
    if (rowPaths[i] == path) return kModulatableParams[i].scopeVoices;
  return 0;
}
}  // namespace orvat
