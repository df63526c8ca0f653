#include "OrvatPresetImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "BLSerialization.h"
#include "TestEnvironment.h"

namespace
{
using bl::PatcherMatrixRows;
using bl::Tree;
using bl::Value;

Tree<Value> fromJSON(const char* json)
{
  return bl::JSONToValueTree(bl::textToJSON(bl::TextFragment(json)));
}

std::string text(const Tree<Value>& tree, const char* path)
{
  const Value& v = tree[path];
  EXPECT_EQ(v.getType(), Value::kTextType) << path;
  return bl::toStdString(v.getTextValue());
}

float number(const Tree<Value>& tree, const char* path)
{
  const Value& v = tree[path];
  EXPECT_EQ(v.getType(), Value::kFloatType) << path;
  return v.getFloatValue();
}

PatcherMatrixRows matrixOf(const Tree<Value>& converted)
{
  const std::optional<PatcherMatrixRows> rows = bl::decodePatcherMatrix(converted["patcher_matrix"]);
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(PatcherMatrixRows{});
}

std::uint64_t bit(int destination)
{
  return std::uint64_t{1} << destination;
}

// The first generation's matrix cell of a destination row and source column.
std::size_t cell(int row, int column)
{
  return static_cast<std::size_t>(row * orvat::kOrvat1MatrixColumns + column);
}

// A first-generation JSON preset written for this test: a few names of each
// kind, values that each fix changes, and three cords in its matrix.
std::string orvat1JSON()
{
  std::vector<float> cells(orvat::kOrvat1MatrixRows * orvat::kOrvat1MatrixColumns, 0.0f);
  cells[cell(0, 0)] = 1.0f;    // source 0 -> seq/rate amount (destination 1)
  cells[cell(26, 7)] = 0.75f;  // source 8 -> filter/cutoff amount (39)
  cells[cell(5, 12)] = 1.0f;   // env1 output (14) -> env1 attack amount (9)
  cells[cell(4, 13)] = 0.5f;   // not above 0.5: no cord
  cells[cell(6, 14)] = 1.0f;   // column 14 is unused
  std::string data;
  for (float c : cells) data += (data.empty() ? "" : ",") + std::to_string(c);
  return R"({
    "app_version": 65800, "key_voices": 2.5, "key_scale": "just/5-limit", "key_glide": 0.2,
    "osc_pitch": 330, "osc_pitch_lin_p": 3, "seq_value3": 0.75, "seq_pulse5": 1,
    "seq_value_delay": 0.1, "seq_rate_quantize": 1, "seq_local": 0, "key_bend_mpe": 12,
    "env1_attack": 0.1, "env1_attack_p": 0.2, "env1_decay": 0.00001, "env1_release": 100,
    "env2_sustain": 0, "env2_repeat": 0.44, "env2_repeat_p": 4.89068, "env2_release": 0.3,
    "env2_trig_select": 2, "env2_xenv1": 2, "lfo_level_p": 3, "seq_trig": 1,
    "delay_output_wet": 1.5, "patcher_matrix": {"data": [)" +
         data + "]}}";
}
}  // namespace

TEST(OrvatPresetImport, FirstGenerationJSONIsToldByItsVersionAndMatrix)
{
  struct Case
  {
    const char* json;
    bool orvat1;
  };
  const Case cases[] = {
      {R"({"app_version": 1, "patcher_matrix": {"data": [0, 1]}})", true},
      {R"({"app_version": 1, "patcher_matrix/data": []})", true},
      {R"({"app_version": 1})", false},
      {R"({"app_version": 1, "patcher_matrix": {"data": 1}})", false},
      {R"({"app_version": "1", "patcher_matrix": {"data": [0]}})", false},
      {R"({"patcher_matrix": {"data": [0]}})", false},
      {R"({"osc/pitch": 300})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(orvat::isOrvat1Preset(fromJSON(c.json)), c.orvat1) << c.json;
}

TEST(OrvatPresetImport, FirstGenerationXMLIsToldByItsRootElement)
{
  struct Case
  {
    const char* text;
    bool orvat1;
  };
  const Case cases[] = {
      {"<Orvat>", true},
      {"<Orvat/>", true},
      {"\n\n  \t<Orvat osc_pitch=\"300\"/>", true},
      {"<Orvat\tx=\"1\">", true},
      {"<Orvat\r\n>", true},
      {"<Orvat2 x=\"1\">", false},
      {"<orvat x=\"1\">", false},
      {"<ORVAT>", false},
      {"<Orva", false},
      {"<Orvat", false},
      {"<?xml version=\"1.0\"?><Orvat>", false},
      {"", false},
      {"   \n", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(orvat::isOrvat1XmlPreset(c.text), c.orvat1) << (c.text ? c.text : "(null)");
}

TEST(OrvatPresetImport, XMLAttributesBecomeFirstGenerationValuesOverTheDefaults)
{
  const Tree<Value> tree = orvat::parseOrvat1Xml(
      "\n <Orvat pluginVersion=\"66304\" presetName=\"Bells\" presetDir=\"/x\" scaleDir=\"/y\" editor_width=\"900\""
      " scaleName=\"bohlen-pierce\" seq_retrig=\"1\" osc_pitch=\"110.5\" osc_timbre=\" 0.25\" osc_index=\"+2\""
      " osc_ratio=\"1,5\" osc_noise=\"\" osc_offset=\"3 \" osc_pitch=\"120\" junk unknown_text = \"a=b\" />");
  EXPECT_EQ(number(tree, "app_version"), 66304.0f);
  EXPECT_EQ(text(tree, "key_scale"), "bohlen-pierce");
  EXPECT_EQ(number(tree, "seq_trig"), 1.0f);
  // The later of two attributes wins; numbers are read whole, with "."
  // as the decimal mark; anything else is text.
  EXPECT_EQ(number(tree, "osc_pitch"), 120.0f);
  EXPECT_EQ(number(tree, "osc_timbre"), 0.25f);
  EXPECT_EQ(number(tree, "osc_index"), 2.0f);
  EXPECT_EQ(text(tree, "osc_ratio"), "1,5");
  EXPECT_EQ(text(tree, "osc_noise"), "");
  EXPECT_EQ(text(tree, "osc_offset"), "3 ");
  EXPECT_EQ(text(tree, "unknown_text"), "a=b");
  for (const char* dropped :
       {"presetName", "presetDir", "scaleDir", "editor_width", "pluginVersion", "junk", "scaleName", "seq_retrig"})
    EXPECT_FALSE(tree[dropped]) << dropped;
  // What the preset leaves out has the first generation's default.
  EXPECT_EQ(number(tree, "filter_cutoff"), 20000.0f);
  EXPECT_EQ(number(tree, "env2_repeat"), 0.4296875f);
  EXPECT_EQ(number(tree, "seq_value15"), 0.0f);
  EXPECT_EQ(number(tree, "seq_pulse0"), 0.0f);
  // A version alone brings an empty matrix.
  EXPECT_EQ(tree["patcher_matrix/data"].getFloatVector(), std::vector<float>(31 * 16, 0.0f));
}

TEST(OrvatPresetImport, XMLReadingStopsAtAMalformedAttribute)
{
  struct Case
  {
    const char* xml;
    float pitch, timbre, index;
  };
  const Case cases[] = {
      // Unquoted: the attributes before it count, those after it are lost.
      {"<Orvat osc_pitch=\"300\" osc_timbre=0.5 osc_index=\"2\">", 300.0f, 0.0f, 0.0f},
      {"<Orvat osc_pitch=\"300\" osc_timbre='0.5' osc_index=\"2\">", 300.0f, 0.0f, 0.0f},
      {"<Orvat osc_pitch=\"300\" osc_timbre=", 300.0f, 0.0f, 0.0f},
      // An unterminated value runs to the end of the text.
      {"<Orvat osc_pitch=\"300\" osc_timbre=\"0.5", 300.0f, 0.5f, 0.0f},
      {"<Orvat osc_pitch = \"300\"\n\tosc_timbre=\"0.5\">osc_index=\"2\"", 300.0f, 0.5f, 0.0f},
      {"<Orvat/ osc_pitch=\"300\">", 220.0f, 0.0f, 0.0f},
      {"<Orvat =\"1\" osc_pitch=\"300\">", 300.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases)
  {
    const Tree<Value> tree = orvat::parseOrvat1Xml(c.xml);
    EXPECT_EQ(tree["osc_pitch"].getFloatValue(), c.pitch) << c.xml;
    EXPECT_EQ(tree["osc_timbre"].getFloatValue(), c.timbre) << c.xml;
    EXPECT_EQ(tree["osc_index"].getFloatValue(), c.index) << c.xml;
  }
  EXPECT_EQ(text(orvat::parseOrvat1Xml("<Orvat osc_noise=\"abc"), "osc_noise"), "abc");
  EXPECT_TRUE(orvat::parseOrvat1Xml("<Orva osc_pitch=\"1\">").getChildren().empty());
  EXPECT_TRUE(orvat::parseOrvat1Xml(nullptr).getChildren().empty());
}

// Versions before 66304 numbered the patcher inputs and the destination
// rows differently.
TEST(OrvatPresetImport, PatcherInputAttributesFollowThePluginVersion)
{
  struct Cord
  {
    int row, column;
  };
  struct Case
  {
    const char* version;
    std::vector<Cord> cords;
  };
  const Case cases[] = {
      // Input 13 is column 14 there (unused, dropped); position 1 is row 2,
      // position 7 row 11; input 6 is column 7.
      {"66303", {{2, 0}, {11, 0}, {0, 7}}},
      {"", {{2, 0}, {11, 0}, {0, 7}}},
      {"66304", {{1, 0}, {7, 0}, {0, 12}, {0, 5}}},
      // Too many digits saturate rather than wrap.
      {"99999999999999999999999", {{1, 0}, {7, 0}, {0, 12}, {0, 5}}},
  };
  for (const Case& c : cases)
  {
    const std::string xml = std::string("<Orvat pluginVersion=\"") + c.version +
                            "\" patcher_input_1=\"0100000100\" patcher_input_13=\"1\" patcher_input_6=\"1x\""
                            " patcher_input_0=\"1\" patcher_input_15=\"1\" patcher_input_=\"1\""
                            " patcher_input_99999999999999999999=\"1\"/>";
    const Tree<Value> tree = orvat::parseOrvat1Xml(xml.c_str());
    std::vector<float> expected(31 * 16, 0.0f);
    for (const Cord& cord : c.cords) expected[cell(cord.row, cord.column)] = 1.0f;
    EXPECT_EQ(tree["patcher_matrix/data"].getFloatVector(), expected) << c.version;
  }
  // Without a version and without patcher inputs there is no matrix, and
  // the converted preset has only the three trigger cords.
  const Tree<Value> bare = orvat::parseOrvat1Xml("<Orvat osc_pitch=\"300\"/>");
  EXPECT_FALSE(bare["patcher_matrix/data"]);
  EXPECT_EQ(number(bare, "app_version"), 0.0f);
  PatcherMatrixRows triggers{};
  triggers[1] = bit(6) | bit(14);
  EXPECT_EQ(matrixOf(orvat::convertOrvat1Preset(bare)), triggers);
}

TEST(OrvatPresetImport, XMLNumbersIgnoreTheProcessLocale)
{
  const testsupport::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
  const Tree<Value> tree = orvat::parseOrvat1Xml("<Orvat osc_pitch=\"110.5\" osc_ratio=\"1,5\"/>");
  EXPECT_EQ(number(tree, "osc_pitch"), 110.5f);
  EXPECT_EQ(text(tree, "osc_ratio"), "1,5");
}

TEST(OrvatPresetImport, AJSONPresetConvertsToCurrentValues)
{
  const Tree<Value> source = fromJSON(orvat1JSON().c_str());
  ASSERT_TRUE(orvat::isOrvat1Preset(source));
  const Tree<Value> v = orvat::convertOrvat1Preset(source);

  struct Expected
  {
    const char* path;
    float value;
  };
  const Expected expected[] = {
      {"input/voices", 3.0f},                                                         // 2.5, halves away from zero
      {"input/glide", 0.2f},     {"osc/pitch", 330.0f},   {"osc/pitch_lin_p", 0.0f},  // below 5
      {"seq/value3", 0.75f},     {"seq/pulse5", 1.0f},    {"seq/value_delay", 0.1f},  // by the name map, not the prefix
      {"seq/host", 1.0f},                                                             // from "seq_local" 0
      {"seq/trig", 1.0f},        {"env1/attack", 0.1f},   {"env1/decay", 0.0002f},    // raised to the shortest time
      {"env1/release", 60.0f},                                                        // lowered to the longest
      {"env2/attack", 0.001f},                                                        // filled in
      {"env2/sustain", 0.0f},    {"env2/repeat", 0.44f},  {"env2/repeat_p", 0.5f},    // 4.89068 / 9.78136
      {"env2/release", 0.3f},    {"env2/decay", 0.3f},    {"env2/xenv1", 1.0f},
      {"env2/xvel", 0.0f},  // triggered by the sequencer
      {"lfo/level_p", 1.0f},     {"delay/wet_out", 1.5f}, {"delay/orvat1_compat", 1.0f},
      {"out/reverb_size", 0.5f}, {"out/gain", -6.0f},
  };
  for (const Expected& e : expected) EXPECT_NEAR(number(v, e.path), e.value, 1e-6f) << e.path;
  EXPECT_EQ(text(v, "scale_file"), "just/5-limit.scl");
  // An envelope output drives the attack amount: twice as deep.
  // ln((0.2 * 2 + 0.1) / 0.1) / (2 * 12.611538) = 0.0638.
  EXPECT_NEAR(number(v, "env1/attack_p"), std::log(5.0f) / (2.0f * 12.611538f), 1e-6f);
  for (const char* absent : {"seq/rate_quantize", "key_bend_mpe", "seq/local", "seq_local", "app_version", "env1/xvel",
                             "patcher_matrix/data"})
    EXPECT_FALSE(v[absent]) << absent;

  PatcherMatrixRows cords{};
  cords[0] = bit(1);
  cords[8] = bit(39);
  cords[14] = bit(9);
  cords[1] = bit(6) | bit(0);  // velocity triggers env1; the sequencer trigger
  cords[9] = bit(14);          // sequencer pulse 2 triggers env2
  EXPECT_EQ(matrixOf(v), cords);
}

TEST(OrvatPresetImport, AnXMLPresetConvertsToCurrentValues)
{
  const char* xml =
      "<Orvat pluginVersion=\"66304\" scaleName=\"bohlen-pierce\" seq_retrig=\"1\" key_voices=\"4\""
      " osc_pitch=\"110.5\" env1_trig_select=\"2\" seq_local=\"1\" seq_value2=\"0.5\""
      " patcher_input_1=\"1000000000000000000000000000001\" patcher_input_13=\"01\">";
  ASSERT_TRUE(orvat::isOrvat1XmlPreset(xml));
  const Tree<Value> v = orvat::convertOrvat1Preset(orvat::parseOrvat1Xml(xml));
  EXPECT_EQ(text(v, "scale_file"), "bohlen-pierce.scl");
  EXPECT_EQ(number(v, "input/voices"), 4.0f);
  EXPECT_EQ(number(v, "osc/pitch"), 110.5f);
  EXPECT_EQ(number(v, "seq/trig"), 1.0f);
  EXPECT_EQ(number(v, "seq/value2"), 0.5f);
  EXPECT_EQ(number(v, "seq/value9"), 0.0f);
  // The XML defaults hold "seq_host" 0, so "seq_local" plays no part.
  EXPECT_EQ(number(v, "seq/host"), 0.0f);
  EXPECT_EQ(number(v, "env1/xvel"), 0.0f);
  EXPECT_EQ(number(v, "filter/cutoff"), 20000.0f);
  EXPECT_EQ(number(v, "osc/pitch_lin_p"), 0.0f);  // the default 4 is below 5
  EXPECT_EQ(number(v, "env2/repeat"), 0.0f);      // 0.4296875 counts as off
  EXPECT_FALSE(v["key/mod_mpe_x"]);

  PatcherMatrixRows cords{};
  cords[0] = bit(1) | bit(43);  // input 1: rows 0 and 30
  cords[14] = bit(2);           // input 13 is column 12, source 14: row 1
  cords[8] = bit(6);            // sequencer pulse 1 triggers env1
  cords[1] = bit(14) | bit(0);  // velocity triggers env2; the sequencer trigger
  EXPECT_EQ(matrixOf(v), cords);
}

TEST(OrvatPresetImport, EnvelopeSustainAndRepeatFixes)
{
  struct Case
  {
    const char* json;
    float sustain, repeat, repeatAmount;
  };
  const Case cases[] = {
      {R"({"env2_sustain": 1, "env2_repeat": 0.9, "env2_repeat_p": 5})", 1.0f, 0.0f, 0.0f},
      {R"({"env2_sustain": 0, "env2_repeat": 0.43, "env2_repeat_p": 5})", 0.0f, 0.0f, 0.0f},
      {R"({"env2_sustain": 0.4, "env2_repeat": 0.44, "env2_repeat_p": 9.78136})", 0.0f, 0.44f, 1.0f},
      {R"({"env2_repeat": 0.5, "env2_repeat_p": -19.5})", 0.0f, 0.5f, -1.0f},
      {R"({"env2_repeat": 0.5})", 0.0f, 0.5f, 1.0f / 9.78136f},  // repeat_p filled with 1
      {R"({})", 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases)
  {
    const Tree<Value> v = orvat::convertOrvat1Preset(fromJSON(c.json));
    EXPECT_EQ(number(v, "env2/sustain"), c.sustain) << c.json;
    EXPECT_EQ(number(v, "env2/repeat"), c.repeat) << c.json;
    EXPECT_NEAR(number(v, "env2/repeat_p"), c.repeatAmount, 1e-6f) << c.json;
  }
}

// Time amounts in seconds become fractions of ln(60 / 0.0002) = 12.611538.
TEST(OrvatPresetImport, TimeAmountsBecomeLogRangeFractions)
{
  struct Case
  {
    const char* json;
    float amount;
  };
  const Case cases[] = {
      {R"({"env1_attack": 0.1, "env1_attack_p": 0.2})", std::log(3.0f) / 12.611538f},  // about 0.0871
      {R"({"env1_attack": 0.1, "env1_attack_p": 0})", 0.0f},
      {R"({"env1_attack_p": 0.2})", std::log(0.201f / 0.001f) / 12.611538f},  // the attack filled with 0.001
      {R"({"env1_attack": "x", "env1_attack_p": 0.2})", std::log(1.2f) / 12.611538f},
      {R"({"env1_attack": 0.1, "env1_attack_p": -1})", std::log(0.0002f / 0.1f) / 12.611538f},
      {R"({"env1_attack": 0.1, "env1_attack_p": 1000000})", std::log(60.0f / 0.1f) / 12.611538f},
  };
  for (const Case& c : cases)
  {
    const Tree<Value> v = orvat::convertOrvat1Preset(fromJSON(c.json));
    EXPECT_NEAR(number(v, "env1/attack_p"), std::min(c.amount, 1.0f), 1e-5f) << c.json;
  }
  // A text amount is left as it is.
  EXPECT_EQ(text(orvat::convertOrvat1Preset(fromJSON(R"({"env1_attack_p": "x"})")), "env1/attack_p"), "x");
}

TEST(OrvatPresetImport, VoicesRoundHalfAwayFromZero)
{
  const std::pair<float, float> cases[] = {{2.5f, 3.0f}, {-2.5f, -3.0f}, {2.4f, 2.0f}, {8.0f, 8.0f}};
  for (const auto& [given, expected] : cases)
  {
    Tree<Value> source;
    source["key_voices"] = Value(given);
    EXPECT_EQ(number(orvat::convertOrvat1Preset(source), "input/voices"), expected) << given;
  }
}

TEST(OrvatPresetImport, ScaleNames)
{
  struct Case
  {
    const char* given;
    const char* file;
  };
  const Case cases[] = {
      {"", "12-equal.scl"}, {"x.scl", "x.scl"}, {"x.SCL", "x.SCL.scl"}, {"just/5-limit", "just/5-limit.scl"},
      {".scl", ".scl"},     {"scl", "scl.scl"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bl::toStdString(orvat::orvat1ScaleToScaleFile(bl::TextFragment(c.given))), c.file) << c.given;
  // A scale name that is not text counts as empty.
  Tree<Value> source;
  source["key_scale"] = Value(3.0f);
  EXPECT_EQ(text(orvat::convertOrvat1Preset(source), "scale_file"), "12-equal.scl");
}

TEST(OrvatPresetImport, MatrixCellsBecomeCordsOfTheMappedSourceAndDestination)
{
  std::vector<float> cells(31 * 16 + 16, 0.0f);
  for (int column = 0; column < 16; ++column) cells[cell(30, column)] = 1.0f;  // row 30 to destination 43
  cells[cell(31, 0)] = 1.0f;                                                   // beyond row 30
  cells[cell(8, 3)] = 0.51f;                                                   // env2 repeat amount (16) from source 3
  PatcherMatrixRows expected{};
  for (int source : orvat::kOrvat1SourceToV2) expected[static_cast<std::size_t>(source)] |= bit(43);
  expected[3] |= bit(16);
  EXPECT_EQ(orvat::convertOrvat1PatcherMatrix(cells.data(), cells.size()), expected);
  // A short array converts the cells it has.
  PatcherMatrixRows firstRows{};
  firstRows[3] = bit(16);
  EXPECT_EQ(orvat::convertOrvat1PatcherMatrix(cells.data(), cell(8, 3) + 1), firstRows);
  EXPECT_EQ(orvat::convertOrvat1PatcherMatrix(nullptr, 10), PatcherMatrixRows{});
}
