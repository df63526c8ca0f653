/*
 * Checks the helpers that sort parameters into groups, set defaults, and move a patch between a
 * SignalProcessor and binary data, the clipboard, preset files and the view. Most tests build a
 * fresh processor with makeProcessor, alter it with changePatch, send the patch through one of
 * these routes and compare the value trees with sameValues. Tests that touch files or the
 * clipboard use the ProcessorUtils fixture, which gives each its own home folder. Refused input is
 * checked as closely as good input: the call must return false and, with one exception for an
 * empty tree, leave the old values in place.
 */
#include "KTProcessorUtils.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BLClipboard.h"
#include "BLMessage.h"
#include "BLSerialization.h"
#include "BLTextUtils.h"
#include "KTTreeDiff.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TreeText.h"

namespace fs = std::filesystem;
using bl::Message;
using bl::ParameterStore;
using bl::Path;
using bl::PropertyTree;
using bl::SignalProcessor;
using bl::Symbol;
using bl::TextFragment;
using bl::TextPath;
using bl::Tree;
using bl::Value;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Two trees count as equal when the diff from one to the other holds no change.
bool sameValues(const Tree<Value>& a, const Tree<Value>& b)
{
  return bl::isEmpty(bl::makeTreeDiff(a, b));
}

// The index times 7 plus 3, cut to a byte: index 36 gives 255 and index 37 gives 262 - 256 = 6. As
// 7 is odd, any 256 neighbouring bytes take each value once, zero included, so a route that stops
// at a zero byte would show up.
Bytes matrixBytes()
{
  Bytes b(512);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// A description can hold a blob default only as text: the header marks it and base64 carries the
// bytes. setDefaults turns it back into a blob value.
std::string blobDefault(const Bytes& bytes)
{
  return std::string(bl::kBlobHeader) + bl::toStdString(bl::textUtils::base64Encode(bytes));
}

// A processor with a parameter of every kind: a patch holds the first eight.
std::unique_ptr<SignalProcessor> makeProcessor()
{
  // Eleven parameters: eight form the patch, view_size and gui/theme belong to the view, and
  // debug/meter is not persistent. Several tests count on 8, 2 and 11, so a new row here changes
  // their numbers.
  auto p = std::make_unique<SignalProcessor>();
  const PropertyTree descriptions[] = {
      {{"name", "osc/pitch"}, {"range", {-2.0f, 2.0f}}, {"real_default", 0.0f}, {"lfoable", 1}, {"learnable", 1}},
      {{"name", "filter/cutoff"}, {"range", {20.0f, 20000.0f}}, {"log", 1}, {"real_default", 1000.0f}},
      {{"name", "filter/mode"}, {"units", "list"}, {"listitems", "gain/lopass/both"}, {"default", 1}},
      {{"name", "input/voices"},
       {"units", "list"},
       {"listitems", "1/2/3/4/5/6/7/8"},
       {"use_list_values_as_int", 1},
       {"real_default", 4}},
      {{"name", "seq/steps"}, {"range", {1.0f, 16.0f}}, {"integer_values", 1}, {"automatable", 0}},
      {{"name", "scale_file"}, {"default", "12-equal.scl"}, {"automatable", 0}},
      {{"name", "patcher_matrix"}, {"default", blobDefault(matrixBytes()).c_str()}, {"automatable", 0}},
      {{"name", "env/amount"}, {"default", {0.25f, 0.5f, 0.75f}}},
      {{"name", "view_size"}, {"view_param", 1}, {"default", {10.0f, 7.0f}}},
      {{"name", "gui/theme"}, {"view_param", 1}, {"range", {0.0f, 1.0f}}},
      {{"name", "debug/meter"}, {"persistent", 0}, {"range", {0.0f, 1.0f}}},
  };
  for (const PropertyTree& d : descriptions)
    bl::setParameterInfo(p->params, bl::runtimePath(d.getTextProperty("name")), d);
  // Must follow the loop, because the defaults are worked out from the descriptions registered
  // there.
  bl::setDefaults(p->params);
  return p;
}

// Values other than the defaults for every parameter of a patch.
void changePatch(SignalProcessor& p)
{
  // The values are given in real units, not normalized ones. They cover floats, an integer, text,
  // a blob and an array, so a round trip that loses one kind of value is noticed.
  p.params.setFromRealValue("osc/pitch", Value(1.5f));
  p.params.setFromRealValue("filter/cutoff", Value(5000.0f));
  p.params.setFromRealValue("filter/mode", Value(2.0f));
  p.params.setFromRealValue("input/voices", Value(8.0f));
  p.params.setFromRealValue("seq/steps", Value(12));
  p.params.setFromRealValue("scale_file", Value("Bohlen-Pierce.scl"));
  Bytes other = matrixBytes();
  // Flips the bits of a single byte, 191 to 64, so the new blob differs from the default in
  // content but not in length.
  other[100] ^= 0xFF;
  p.params.setFromRealValue("patcher_matrix", Value(other.data(), other.size()));
  // Two floats where the default has three, so the length of the array changes as well as its
  // content.
  p.params.setFromRealValue("env/amount", Value({1.0f, 2.0f}));
}

Bytes zlibCompress(const Bytes& input)
{
  // compressBound gives the largest size the output can need. compress2 then overwrites length
  // with the size really used, and the buffer is cut to that.
  uLongf length = compressBound(static_cast<uLong>(input.size()));
  Bytes out(length);
  EXPECT_EQ(compress2(out.data(), &length, input.data(), static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(length);
  return out;
}

// HOME in a fresh folder with a Music folder, and the process-local
// clipboard.
class ProcessorUtils : public testing::Test
{
 protected:
  // Runs after the members are built, so savedDisplay_ is made while DISPLAY still has its old
  // value and home_ already has its folder. create_directory makes one level only and relies on
  // that folder.
  void SetUp() override
  {
    unsetenv("DISPLAY");
    fs::create_directory(music());
  }

  fs::path music() const { return home_.path() / "Music"; }
  // Where presets are expected on disk: the maker's folder, then the product's, below Music. The
  // names must match maker_ and product_.
  fs::path presets() const { return music() / "Brenlow Labs" / "Orvat 2"; }

  void touchPreset(const std::string& relative) { testsupport::writeFile(presets() / relative, "x"); }

  testsupport::SavedVariable savedDisplay_{"DISPLAY"};
  testsupport::TemporaryHome home_;
  const TextFragment maker_{"Brenlow Labs"};
  const TextFragment product_{"Orvat 2"};
};
}  // namespace

// A parameter is automatable and part of the processor state unless a flag says otherwise. Setting
// persistent to 0 takes it out of both and also out of the view state, even with view_param set.
// Setting automatable to 0 leaves it in the processor state. A flag of 0.5 reads as 0, so it
// counts as off.
TEST(ParamGroups, MembershipFollowsTheFlags)
{
  struct Case
  {
    PropertyTree description;
    bool automatable, processorState, viewState, learnable, lfoable;
  };
  const Case cases[] = {
      {{}, true, true, false, false, false},
      {{{"view_param", 1}}, false, false, true, false, false},
      {{{"persistent", 0}}, false, false, false, false, false},
      {{{"persistent", 0}, {"view_param", 1}}, false, false, false, false, false},
      {{{"automatable", 0}}, false, true, false, false, false},
      {{{"learnable", 1}, {"lfoable", 1}}, true, true, false, true, true},
      {{{"lfoable", 0.5f}}, true, true, false, false, false},
      // A key that holds only children reads false, not its default.
      {{{"persistent/sub", 1}}, false, false, false, false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
  {
    const Case& c = cases[i];
    EXPECT_EQ(bl::paramIsInGroup(c.description, Symbol("automatable")), c.automatable) << i;
    EXPECT_EQ(bl::paramIsInGroup(c.description, Symbol("processor_state")), c.processorState) << i;
    EXPECT_EQ(bl::paramIsInGroup(c.description, Symbol("view_state")), c.viewState) << i;
    EXPECT_EQ(bl::paramIsInGroup(c.description, Symbol("learnable")), c.learnable) << i;
    EXPECT_EQ(bl::paramIsInGroup(c.description, Symbol("lfoable")), c.lfoable) << i;
  }
}

TEST(ParamGroups, UnknownGroupPrintsAndAnswersFalse)
{
  // Capturing has to start before the call, or the message would go to the real output.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bl::paramIsInGroup(PropertyTree{}, Symbol("no_such_group")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "paramIsInGroup: unknown mode! \n");
}

TEST(ParamGroups, PathsComeFromNamesInDescriptionTreeOrder)
{
  const auto p = makeProcessor();
  // The expected order is read from the description tree itself, because iterating the tree need
  // not follow the order in which makeProcessor registered the parameters.
  std::vector<std::string> inTreeOrder;
  for (auto it = p->params.descriptions.begin(); it != p->params.descriptions.end(); ++it)
  {
    const std::string name = bl::toStdString((*it)->getTextProperty("name"));
    if (name != "view_size" && name != "gui/theme" && name != "debug/meter") inTreeOrder.push_back(name);
  }
  EXPECT_EQ(testsupport::pathTexts(bl::getParamsInGroup(p->params.descriptions, Symbol("processor_state"))),
            inTreeOrder);
  // Guards the comparison above against passing with two lists that are equally short. The view
  // state has two members, not three, as debug/meter belongs to neither group.
  EXPECT_EQ(inTreeOrder.size(), 8u);
  EXPECT_EQ(testsupport::pathTexts(bl::getParamsInGroup(p->params.descriptions, Symbol("view_state"))).size(), 2u);
}

TEST(ParamGroups, PersistentValuesOnlyDropsOnlyNonPersistentParameters)
{
  ParameterStore store;
  bl::setParameterInfo(store, "a", PropertyTree{{"persistent", 0}});
  bl::setParameterInfo(store, "b", PropertyTree{{"persistent", 1}});
  bl::setParameterInfo(store, "c", PropertyTree{});
  Tree<Value> values;
  // The last path has a value but no description. It must be kept, since only an explicit
  // persistent of 0 drops a value.
  for (const char* p : {"a", "b", "c", "undescribed"}) values[p] = Value(1.0f);
  const Tree<Value> kept = bl::persistentValuesOnly(store, values);
  EXPECT_FALSE(kept["a"]);
  for (const char* p : {"b", "c", "undescribed"}) EXPECT_EQ(kept[p], Value(1.0f)) << p;
}

TEST(ParamDefaults, DefaultSourcesGiveNormalizedAndRealValues)
{
  ParameterStore store;
  const Bytes blob{1, 2, 3, 250};
  struct Case
  {
    const char* path;
    PropertyTree description;
    Value normalized;
    Value real;
  };
  // 440 in 20..20000 linear: 420 / 19980 = 0.021021022.
  // 1000 in 20..20000 log: ln(50) / ln(1000) = 0.5663233.
  const Case cases[] = {
      {"int", {{"default", 3}, {"range", {0.0f, 10.0f}}}, Value(3), Value(3)},
      {"text", {{"default", "12-equal.scl"}}, Value("12-equal.scl"), Value("12-equal.scl")},
      {"blob",
       {{"default", blobDefault(blob).c_str()}},
       Value(blob.data(), blob.size()),
       Value(blob.data(), blob.size())},
      {"array", {{"default", {10.0f, 7.0f}}}, Value({10.0f, 7.0f}), Value({10.0f, 7.0f})},
      {"float", {{"default", 0.25f}, {"range", {0.0f, 8.0f}}, {"real_default", 7.0f}}, Value(0.25f), Value(2.0f)},
      {"linear", {{"range", {20.0f, 20000.0f}}, {"real_default", 440.0f}}, Value(0.021021022f), Value(440.0f)},
      {"log", {{"range", {20.0f, 20000.0f}}, {"log", 1}, {"real_default", 1000.0f}}, Value(0.5663233f), Value(1000.0f)},
      {"rangeonly", {{"range", {0.0f, 8.0f}}}, Value(0.5f), Value(4.0f)},
      {"empty", {}, Value(), Value()},
      {"voices",
       {{"units", "list"}, {"listitems", "1/2/3/4/5/6/7/8"}, {"use_list_values_as_int", 1}, {"real_default", 4}},
       Value(3.0f / 7.0f),
       Value(4.0f)},
  };
  for (const Case& c : cases)
  {
    PropertyTree named = c.description;
    named.properties["name"] = Value(c.path);
    bl::setParameterInfo(store, c.path, named);
  }
  // One call sets the whole store, so the parameters must all be described first and are checked
  // in a second loop.
  bl::setDefaults(store);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.path);
    const Value n = store.getNormalizedValueAtPath(c.path);
    const Value r = store.getRealValueAtPath(c.path);
    EXPECT_EQ(bl::getNormalizedDefaultValue(store, c.path), n);
    // The types are compared first, because the float branch below reads both values as floats.
    ASSERT_EQ(n.getType(), c.normalized.getType());
    ASSERT_EQ(r.getType(), c.real.getType());
    if (n.getType() == Value::kFloatType)
    {
      EXPECT_NEAR(n.getFloatValue(), c.normalized.getFloatValue(), 1e-6f);
      // The tolerance grows with the value: a conversion through the range is only exact to float
      // precision, which for 1000 means about 0.001.
      EXPECT_NEAR(r.getFloatValue(), c.real.getFloatValue(), 1e-6f * c.real.getFloatValue());
    }
    else
    {
      EXPECT_EQ(n, c.normalized);
      EXPECT_EQ(r, c.real);
    }
  }
  // A path without a description has no default and yields an empty value.
  EXPECT_EQ(bl::getNormalizedDefaultValue(store, "nowhere"), Value());
}

TEST(ParamDefaults, PatchResetKeepsViewStateAndFilteredParameters)
{
  const auto fresh = makeProcessor();
  const auto p = makeProcessor();
  changePatch(*p);
  p->params.setFromRealValue("gui/theme", Value(1.0f));
  p->params.setFromRealValue("debug/meter", Value(1.0f));
  const Tree<Value> before = p->params.realValues;

  // A filter that refuses each path makes the reset do nothing.
  bl::setPatchToDefault(*p, [](const Path&) { return false; });
  EXPECT_TRUE(sameValues(p->params.realValues, before));

  // The filter returns true for paths that may be reset, so osc/pitch alone keeps its changed
  // value.
  bl::setPatchToDefault(*p, [](const Path& path) { return path != Path("osc/pitch"); });
  EXPECT_EQ(p->params.getRealValueAtPath("osc/pitch"), Value(1.5f));
  EXPECT_EQ(p->params.getRealValueAtPath("filter/cutoff"), fresh->params.getRealValueAtPath("filter/cutoff"));

  // An empty filter lets the whole patch through. The theme and the meter still keep their values,
  // as they are not part of a patch.
  bl::setPatchToDefault(*p, bl::ParamFilter());
  EXPECT_TRUE(sameValues(bl::getPatchValues(*p), bl::getPatchValues(*fresh)));
  EXPECT_EQ(p->params.getRealValueAtPath("gui/theme"), Value(1.0f));
  EXPECT_EQ(p->params.getRealValueAtPath("debug/meter"), Value(1.0f));
}

TEST(PatchBinary, RoundTripGivesExactlyThePatchValues)
{
  const auto source = makeProcessor();
  changePatch(*source);
  const Bytes binary = bl::getPatchAsBinary(*source);

  // A zlib header: deflate with a 32 KiB window, check bits make a multiple
  // of 31; any zlib decoder gives back the binary value tree.
  ASSERT_GE(binary.size(), 2u);
  EXPECT_EQ(binary[0], 0x78);
  EXPECT_EQ((binary[0] * 256 + binary[1]) % 31, 0);
  const Bytes tree = bl::valueTreeToBinary(bl::getPatchValues(*source));
  // The spare 16 bytes let a stream that decodes to slightly more than the tree succeed here and
  // fail in the comparison instead. uncompress takes the room in length and returns the bytes
  // written.
  Bytes decoded(tree.size() + 16);
  uLongf length = static_cast<uLongf>(decoded.size());
  ASSERT_EQ(uncompress(decoded.data(), &length, binary.data(), static_cast<uLong>(binary.size())), Z_OK);
  decoded.resize(length);
  EXPECT_EQ(decoded, tree);

  Tree<Value> values;
  ASSERT_TRUE(bl::binaryToPatchValues(binary, values));
  EXPECT_TRUE(sameValues(values, bl::getPatchValues(*source)));
  EXPECT_EQ(testsupport::visitedPaths(values).size(), 8u);
  EXPECT_FALSE(values["view_size"]);
  EXPECT_FALSE(values["debug/meter"]);
  const Value matrix = values["patcher_matrix"];
  // The stored values are the real ones, so this compares with the real value of the source, byte
  // for byte.
  EXPECT_EQ(matrix, source->params.getRealValueAtPath("patcher_matrix"));
  EXPECT_EQ(values["scale_file"], Value("Bohlen-Pierce.scl"));

  const auto target = makeProcessor();
  ASSERT_TRUE(bl::setPatchFromBinary(*target, binary, bl::ParamFilter()));
  EXPECT_TRUE(sameValues(bl::getPatchValues(*target), bl::getPatchValues(*source)));
  // Normalized values are not in the stream; they are worked out again from the real ones through
  // the logarithmic range, so a small rounding difference is allowed.
  EXPECT_NEAR(target->params.getNormalizedFloatValueAtPath("filter/cutoff"),
              source->params.getNormalizedFloatValueAtPath("filter/cutoff"), 1e-7f);
}

TEST(PatchBinary, BadInputChangesNothing)
{
  const auto source = makeProcessor();
  changePatch(*source);
  const Bytes good = bl::getPatchAsBinary(*source);
  // Five ways to be unreadable: a byte changed in the middle, half a stream, plain text, two
  // header bytes alone, and no bytes. The text fails at the zlib header: 'h' and 'e' make 104 ·
  // 256 + 101 = 26725, which leaves 3 when divided by 31.
  Bytes corrupted = good;
  corrupted[corrupted.size() / 2] ^= 0x55;
  const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const Bytes notZlib{'h', 'e', 'l', 'l', 'o'};
  const Bytes headerOnly(good.begin(), good.begin() + 2);

  for (const Bytes& bad : {corrupted, truncated, notZlib, headerOnly, Bytes()})
  {
    Tree<Value> values;
    // A value set beforehand shows whether the target was touched: a failed decode must neither
    // clear it nor add to it.
    values["kept"] = Value(1.0f);
    EXPECT_FALSE(bl::binaryToPatchValues(bad, values)) << bad.size();
    EXPECT_EQ(testsupport::visitedPaths(values), std::vector<std::string>{"kept"});

    const auto target = makeProcessor();
    const Tree<Value> before = target->params.realValues;
    EXPECT_FALSE(bl::setPatchFromBinary(*target, bad, bl::ParamFilter()));
    EXPECT_TRUE(sameValues(target->params.realValues, before));
  }
}

// The stream itself is valid here, so its empty content replaces the old values, yet the result is
// still false. A caller therefore cannot take false to mean that the target was left alone.
TEST(PatchBinary, StreamOfAnEmptyTreeEmptiesTheTarget)
{
  Tree<Value> values;
  values["kept"] = Value(1.0f);
  EXPECT_FALSE(bl::binaryToPatchValues(zlibCompress(bl::valueTreeToBinary(Tree<Value>())), values));
  EXPECT_TRUE(testsupport::visitedPaths(values).empty());
}

TEST(PatchBinary, SizeLimits)
{
  Tree<Value> tree;
  tree["x"] = Value(0.5f);
  Bytes stream = zlibCompress(bl::valueTreeToBinary(tree));

  // zlib ignores bytes after the end of a stream: only the size check can
  // refuse these. 2 * 524287 = 1048574 is within the limit, 2 * 524288 is not.
  stream.resize(bl::kMaxPatchBinaryBytes, 0);
  Tree<Value> values;
  EXPECT_TRUE(bl::binaryToPatchValues(stream, values));
  stream.push_back(0);
  EXPECT_FALSE(bl::binaryToPatchValues(stream, values));

  // Zeros compress about a thousandfold, so these need several doublings of
  // the output buffer. A 60 KB tree fits; one of 2.5 MB is beyond the last
  // buffer tried (at most 2 MiB) and is refused.
  for (const std::size_t blobBytes : {std::size_t{60000}, std::size_t{2500000}})
  {
    const Bytes zeros(blobBytes, 0);
    Tree<Value> big;
    big["blob"] = Value(zeros.data(), zeros.size());
    const Bytes packed = zlibCompress(bl::valueTreeToBinary(big));
    // Makes sure the case tests what it should: the stream must be under 1/32 of the blob, for
    // 60000 bytes under 1875, or too few doublings would be needed.
    ASSERT_LT(packed.size() * 4, blobBytes / 8);
    Tree<Value> out;
    // The bound only tells the two sizes of this table apart; it is not the exact size at which
    // decoding gives up.
    const bool fits = blobBytes < 1048576;
    EXPECT_EQ(bl::binaryToPatchValues(packed, out), fits) << blobBytes;
    // After a refusal the output holds no blob, so its size reads 0.
    EXPECT_EQ(out["blob"].size(), fits ? blobBytes : 0u);
  }
}

TEST_F(ProcessorUtils, ClipboardCarriesThePatchAsBase64)
{
  const auto source = makeProcessor();
  changePatch(*source);
  bl::copyPatchToClipboard(*source);
  const std::string text = bl::readClipboardText();
  EXPECT_EQ(text, bl::toStdString(bl::textUtils::base64Encode(bl::getPatchAsBinary(*source))));
  // Base64 text with padding comes in groups of four characters.
  EXPECT_EQ(text.size() % 4, 0u);

  const auto target = makeProcessor();
  ASSERT_TRUE(bl::pastePatchFromClipboard(*target, bl::ParamFilter()));
  EXPECT_TRUE(sameValues(bl::getPatchValues(*target), bl::getPatchValues(*source)));

  // A line break ends the data: the same patch.
  const auto again = makeProcessor();
  bl::setClipboardText(text + "\n");
  EXPECT_TRUE(bl::pastePatchFromClipboard(*again, bl::ParamFilter()));
  EXPECT_TRUE(sameValues(bl::getPatchValues(*again), bl::getPatchValues(*source)));

  // Whatever text is refused, the paste must leave the whole processor as it was, view parameters
  // included.
  for (const char* bad : {"", "%%% not base64", "aGVsbG8gd29ybGQ="})
  {
    bl::setClipboardText(bad);
    const auto untouched = makeProcessor();
    const Tree<Value> before = untouched->params.realValues;
    EXPECT_FALSE(bl::pastePatchFromClipboard(*untouched, bl::ParamFilter())) << bad;
    EXPECT_TRUE(sameValues(untouched->params.realValues, before));
  }
}

TEST_F(ProcessorUtils, SaveThenLoadGivesEqualValuesAndSendsThemToTheView)
{
  const auto source = makeProcessor();
  changePatch(*source);
  // A new user: only the Music folder exists; the save makes the rest.
  ASSERT_FALSE(fs::exists(music() / "Brenlow Labs"));
  ASSERT_TRUE(bl::savePatchToPath(*source, maker_, product_, TextPath("Bass/fat bass")));
  EXPECT_TRUE(fs::is_regular_file(presets() / "Bass" / "fat bass.blpreset"));
  const std::string onDisk = testsupport::readFile(presets() / "Bass" / "fat bass.blpreset");
  const Bytes binary = bl::getPatchAsBinary(*source);
  // The file holds the bytes of getPatchAsBinary and nothing else, so there is no further header
  // or trailer to keep in step.
  EXPECT_EQ(onDisk, std::string(binary.begin(), binary.end()));

  const auto target = makeProcessor();
  std::vector<Message> sent;
  target->sendToView = [&](Message m) { sent.push_back(m); };
  // Any extension is replaced by the preset extension.
  ASSERT_TRUE(bl::loadPatchFromPath(*target, maker_, product_, TextPath("Bass/fat bass.txt"), bl::ParamFilter()));
  EXPECT_TRUE(sameValues(bl::getPatchValues(*target), bl::getPatchValues(*source)));
  // Loading sends all eleven parameters, not just the eight it has set.
  EXPECT_EQ(sent.size(), 11u);
}

TEST_F(ProcessorUtils, LoadingWhatIsNotAPatch)
{
  const auto p = makeProcessor();
  std::vector<Message> sent;
  p->sendToView = [&](Message m) { sent.push_back(m); };
  const Tree<Value> before = p->params.realValues;

  // With no file to read, or no name to look for, the load ends before the view is refreshed. That
  // sets these two cases apart from the damaged file below.
  EXPECT_FALSE(bl::loadPatchFromPath(*p, maker_, product_, TextPath("missing"), bl::ParamFilter()));
  EXPECT_FALSE(bl::loadPatchFromPath(*p, maker_, product_, TextPath(), bl::ParamFilter()));
  EXPECT_TRUE(sent.empty());

  // A damaged file sets nothing but still refreshes the view.
  testsupport::writeFile(presets() / "broken.blpreset", "not a patch");
  EXPECT_FALSE(bl::loadPatchFromPath(*p, maker_, product_, TextPath("broken"), bl::ParamFilter()));
  EXPECT_EQ(sent.size(), 11u);
  EXPECT_TRUE(sameValues(p->params.realValues, before));
}

TEST_F(ProcessorUtils, FailedSavesAreReportedAndLeaveOldFilesAlone)
{
  const auto p = makeProcessor();
  EXPECT_FALSE(bl::savePatchToPath(*p, maker_, product_, TextPath()));

  // A file where a folder should be.
  testsupport::writeFile(presets() / "Leads", "a file");
  EXPECT_FALSE(bl::savePatchToPath(*p, maker_, product_, TextPath("Leads/saw")));
  EXPECT_EQ(testsupport::readFile(presets() / "Leads"), "a file");

  // A folder where the preset file should be: the rename fails.
  fs::create_directories(presets() / "Pad.blpreset" / "inside");
  EXPECT_FALSE(bl::savePatchToPath(*p, maker_, product_, TextPath("Pad")));
  EXPECT_TRUE(fs::is_directory(presets() / "Pad.blpreset" / "inside"));

  // Relative paths that could leave the preset folder write nothing.
  EXPECT_FALSE(bl::savePatchToPath(*p, maker_, product_, TextPath("../../escaped")));
  // From the preset folder, two steps up lead to Music. The next check looks one level lower, in
  // case only one of the steps were dropped.
  EXPECT_FALSE(fs::exists(music() / "escaped.blpreset"));
  EXPECT_FALSE(fs::exists(music() / "Brenlow Labs" / "escaped.blpreset"));

  // More elements than a path holds would lose the file name.
  EXPECT_FALSE(bl::savePatchToPath(*p, maker_, product_, TextPath("a/b/c/d/e/f/g/h/i/j/k/name")));
  // Not even the first folder may appear, so the path has to be judged before any folder is made.
  EXPECT_FALSE(fs::exists(presets() / "a"));
}

// A new account has no Music folder, and the user's settings may name one
// that was never made: the save makes it and everything below it.
TEST_F(ProcessorUtils, AMissingMusicFolderIsMade)
{
  struct Case
  {
    const char* userDirs;  // the user's user-dirs.dirs; none when null
    fs::path music;
  };
  const Case cases[] = {
      {nullptr, "Music"},
      {"XDG_MUSIC_DIR=\"$HOME/Sound/Music\"\n", "Sound/Music"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.music);
    // fs::remove takes away an empty folder and does not fail when nothing is there. That matters
    // in the second round, where the first has already removed Music.
    fs::remove(music());
    // Settings left by an earlier round would send the next save to the wrong folder.
    fs::remove(home_.path() / ".config" / "user-dirs.dirs");
    if (c.userDirs) testsupport::writeFile(home_.path() / ".config" / "user-dirs.dirs", c.userDirs);
    const fs::path folder = home_.path() / c.music;
    ASSERT_FALSE(fs::exists(folder));
    const auto p = makeProcessor();
    ASSERT_TRUE(bl::savePatchToPath(*p, maker_, product_, TextPath("Bass/first")));
    const Bytes binary = bl::getPatchAsBinary(*p);
    EXPECT_EQ(testsupport::readFile(folder / "Brenlow Labs" / "Orvat 2" / "Bass" / "first.blpreset"),
              std::string(binary.begin(), binary.end()));
    fs::remove_all(folder);
  }

  // A Music folder that cannot be made (a file has its name) writes nothing.
  fs::remove(home_.path() / ".config" / "user-dirs.dirs");
  // Works only because no Music folder is left at this point. With the settings file gone, the
  // save falls back to Music and meets this file.
  testsupport::writeFile(music(), "a file");
  EXPECT_FALSE(bl::savePatchToPath(*makeProcessor(), maker_, product_, TextPath("first")));
  EXPECT_EQ(testsupport::readFile(music()), "a file");
}

// Only the digits at the very end are counted up, until a name is free; without any, counting
// starts at 1. "fat bass 3" meets the existing 4 and becomes 5, while "fat bass 2" becomes 3
// although 4 exists. In "lead 1.5" the 5 counts, 1.6 is taken, so 1.7 follows. Leading zeros are
// lost: 007 becomes 8. An empty path stands for the name "preset".
TEST_F(ProcessorUtils, VersionedPathsSkipExistingNames)
{
  touchPreset("preset1.blpreset");
  touchPreset("Bass/fat bass 4.blpreset");
  touchPreset("lead 1.6.blpreset");
  struct Case
  {
    const char* relative;
    const char* expected;
  };
  const Case cases[] = {
      {"", "preset2.blpreset"},
      {"Bass/fat bass 3.blpreset", "Bass/fat bass 5.blpreset"},
      {"Bass/fat bass 2", "Bass/fat bass 3.blpreset"},
      {"bass9", "bass10.blpreset"},
      {"303 bass 3", "303 bass 4.blpreset"},
      {"lead 1.5.blpreset", "lead 1.7.blpreset"},
      {"pad 007", "pad 8.blpreset"},
      {"pad", "pad1.blpreset"},
  };
  for (const Case& c : cases)
  {
    const TextPath result = bl::getVersionedPath(maker_, product_, TextPath(c.relative));
    EXPECT_EQ(bl::toStdString(result.toText()), c.expected) << c.relative;
    // The path is only proposed: it must be free, and asking for it must not create the file.
    EXPECT_FALSE(fs::exists(presets() / c.expected)) << c.relative;
  }
}

// From "take" the names tried are take1 to take100. With the whole hundred taken the result is an
// empty path, which savePatchToPath refuses. Freeing the last one proves that the hundredth name
// is still tried.
TEST_F(ProcessorUtils, VersionedPathGivesUpAfterAHundredNames)
{
  for (int i = 1; i <= 100; ++i) touchPreset("take" + std::to_string(i) + ".blpreset");
  EXPECT_TRUE(bl::getVersionedPath(maker_, product_, TextPath("take")).empty());
  // One free name within the hundred is found.
  fs::remove(presets() / "take100.blpreset");
  EXPECT_EQ(bl::toStdString(bl::getVersionedPath(maker_, product_, TextPath("take")).toText()), "take100.blpreset");
}

TEST(ParamsToView, MessagesCarryRealValuesWithTheControllerFlag)
{
  const auto p = makeProcessor();
  // Without a view nothing is sent (and nothing fails).
  bl::sendParamToView(*p, "osc/pitch");
  bl::sendAllParamsToView(*p);

  std::vector<Message> sent;
  p->sendToView = [&](Message m) { sent.push_back(m); };
  bl::sendAllParamsToView(*p);
  // Messages are expected in the order of the description tree, one for each description,
  // whichever group it belongs to.
  std::vector<std::string> expected;
  for (auto it = p->params.descriptions.begin(); it != p->params.descriptions.end(); ++it)
    expected.push_back("set_param/" + bl::toStdString((*it)->getTextProperty("name")));
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
  {
    EXPECT_EQ(bl::toStdString(sent[i].address.toText()), expected[i]);
    EXPECT_EQ(sent[i].flags, bl::kMsgFromController);
    // tail drops the leading "set_param", which leaves the path of the parameter.
    EXPECT_EQ(sent[i].value, p->params.getRealValueAtPath(bl::tail(sent[i].address)));
  }

  sent.clear();
  bl::sendParamToView(*p, "patcher_matrix");
  bl::sendParamToView(*p, "scale_file");
  // A path nobody has described is still sent, with an empty value.
  bl::sendParamToView(*p, "undescribed");
  ASSERT_EQ(sent.size(), 3u);
  // The temporary byte vector lives until the comparison is done, so its pointer stays valid.
  EXPECT_EQ(sent[0].value, Value(matrixBytes().data(), 512));
  EXPECT_EQ(sent[1].value, Value("12-equal.scl"));
  EXPECT_EQ(sent[2].value, Value());

  // Fifteen elements: only fourteen fit after "set_param".
  sent.clear();
  bl::sendParamToView(*p, "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o");
  ASSERT_EQ(sent.size(), 1u);
  // The last element, "o", is dropped without an error, and the message is sent all the same.
  EXPECT_EQ(bl::toStdString(sent[0].address.toText()), "set_param/a/b/c/d/e/f/g/h/i/j/k/l/m/n");
}
