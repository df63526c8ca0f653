/*
 * Opens the synth's editor on a headless platform view and checks it as a host or a user would
 * meet it: sizing, the per-frame hand-over of captured controllers and popup state, loaded
 * resources, the widgets the panels build and their binding to parameters. The tests share
 * EditorRig: with its first argument false it stops after resources and sizing, leaving a bare
 * tree to which a test adds its own widgets before calling setupWidgets(); otherwise the full
 * editor is built and bound. Time moves on either through rig.host, which runs whole frames on a
 * manual clock, or through view.animate(nullptr), a single step without a drawing context. Results
 * are mostly read back as widget properties, from the widget tree by widget() and from the
 * background tree by decoration(). The last two tests take the editor as a whole, once as a text
 * dump and once as a picture.
 */
#include "OrvatSynthView.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BLDial.h"
#include "BLLine.h"
#include "BLParamLocks.h"
#include "BLPatcher.h"
#include "BLPopup.h"
#include "BLSeparator.h"
#include "KTHeadlessPlatformView.h"
#include "KTResizer.h"
#include "OrvatResources.h"
#include "OrvatSynthViewRig.h"
#include "SynthTestRig.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

namespace
{
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using editortest::EditorRig;
using editortest::expectRect;
using editortest::floatsOf;
using editortest::Recorder;
using editortest::TestView;
using editortest::textOf;
using orvat::OrvatSynthView;

// ------------------------------------------------------------------ frame

TEST(OrvatSynthView, OpensOnATenBySevenGridOf800By560)
{
  // No widgets are needed here: the grid, the unit limits and the root bounds belong to the view
  // itself and to the sizing done in the rig's constructor.
  EditorRig rig(false);
  EXPECT_EQ(rig.view.gridDims_, Vec2(10, 7));
  EXPECT_EQ(rig.view.gridUnitDefault_, 80u);
  EXPECT_EQ(rig.view.gridUnitMin_, 40u);
  EXPECT_EQ(rig.view.gridUnitMax_, 240u);
  EXPECT_TRUE(rig.view.fixedRatioSize_);
  // 800 / 10 and 560 / 7 both give 80, so the grid fills the view exactly and the root view starts
  // at 0, 0.
  EXPECT_EQ(rig.view.getCoordinates().gridSizeInPixels, 80.0f);
  EXPECT_EQ(rig.view.getRootView().getBounds(), Rect(0, 0, 10, 7));
  // The host is asked for sizes within 10 x 7 units of 40 to 240 points.
  std::vector<Vec2> asked;
  rig.view.resizeHook = [&](unsigned w, unsigned h, bool) { asked.emplace_back(float(w), float(h)); };
  // Below the minimum: 40 points a unit make 10 × 40 = 400 by 7 × 40 = 280.
  rig.view.onMessage(bl::Message(Path("set_param/view_size"), Value({100.0f, 100.0f}), 4));
  // Within the limits the asked size is kept, in whole points: 1000.5 x 700.5 becomes 1000 x 700.
  rig.view.onMessage(bl::Message(Path("set_param/view_size"), Value({1000.5f, 700.5f}), 4));
  // Above the maximum: 240 points a unit make 10 × 240 = 2400 by 7 × 240 = 1680.
  rig.view.onMessage(bl::Message(Path("set_param/view_size"), Value({9000.0f, 9000.0f}), 4));
  EXPECT_EQ(asked, (std::vector<Vec2>{{400, 280}, {1000, 700}, {2400, 1680}}));
}

// The controller MIDI learn captured goes to the parameter popup's learn
// menu, and only while that popup is the active one.
TEST(OrvatSynthView, CapturedControllersReachOnlyTheParameterPopup)
{
  // The recorders are added to the finished editor under the names of real popups, so the view's
  // lookup by name finds them and whatever it sends can be read back.
  EditorRig rig;
  auto* popup = rig.view.getWidgets().add_unique<Recorder>(Path("param_popup"));
  auto* other = rig.view.getWidgets().add_unique<Recorder>(Path("header_popup"));
  std::atomic<int>& captured = rig.synth.learnedController;
  // Plays the processor's part: the key is channel × 256 + controller, and capturedLearnValue
  // turns it into what the atomic holds. The key cannot be stored as it is, since 0 in the atomic
  // means that nothing was captured and channel 0 with controller 0 has the key 0.
  const auto capture = [&](int channel, int controller) {
    captured.store(orvat::capturedLearnValue(channel * 256 + controller));
  };

  // No popup active, or another one: the capture waits in the processor.
  capture(2, 7);
  rig.view.animate(nullptr);
  rig.view.popups.activePopup = Path("header_popup");
  rig.view.animate(nullptr);
  EXPECT_TRUE(popup->received.empty());
  EXPECT_TRUE(other->received.empty());
  // Two frames have run, one with no active popup and one with another popup active. Neither may
  // take the value, or a controller captured a moment too early would never reach the learn menu.
  EXPECT_NE(captured.load(), 0);

  // Offered once the parameter popup is active: "cc" and the controller,
  // its value the learn source (channel × 256 + controller = 519).
  rig.view.popups.activePopup = Path("param_popup");
  rig.view.animate(nullptr);
  ASSERT_EQ(popup->received.size(), 1u);
  EXPECT_EQ(popup->received[0].address, bl::runtimePath("learn_source_menu/do/add_item/cc7"));
  EXPECT_EQ(popup->received[0].value, Value(519.0f));
  EXPECT_EQ(popup->received[0].flags, 0u);
  // Taking the capture sets the atomic back to 0. Without that the next frame would add the same
  // item again; the count below stays at 1.
  EXPECT_EQ(captured.load(), 0);
  rig.view.animate(nullptr);
  EXPECT_EQ(popup->received.size(), 1u);

  // Two captures between frames: the later one.
  capture(0, 74);
  // The processor has one slot for captures, so this store overwrites the one before: controller
  // 74 is never offered, and 1 × 256 + 10 = 266 arrives.
  capture(1, 10);
  rig.view.animate(nullptr);
  ASSERT_EQ(popup->received.size(), 2u);
  EXPECT_EQ(popup->received[1].address, bl::runtimePath("learn_source_menu/do/add_item/cc10"));
  EXPECT_EQ(popup->received[1].value, Value(266.0f));

  // Controller 0 on channel 0 is a controller like any other; its learn
  // source is the value no other key takes.
  capture(0, 0);
  rig.view.animate(nullptr);
  ASSERT_EQ(popup->received.size(), 3u);
  EXPECT_EQ(popup->received[2].address, bl::runtimePath("learn_source_menu/do/add_item/cc0"));
  EXPECT_EQ(popup->received[2].value, Value(orvat::learnSourceForKey(0)));
  EXPECT_NE(orvat::learnSourceForKey(0), 0.0f);

  // The popup gone: the capture is taken and dropped.
  rig.view.getWidgets().remove(Path("param_popup"));
  // activePopup still names the removed widget, so the view does take the value and only then
  // finds nobody to give it to. Left in the slot, it would turn up in the menu of a popup opened
  // later.
  capture(3, 3);
  rig.view.animate(nullptr);
  EXPECT_EQ(captured.load(), 0);
}

// Runs one view through a series of active popups and compares the number entry mode after each
// frame. The steps build on each other, since a property written to "param_popup" stays there for
// the steps that follow, so their order matters.
TEST(OrvatSynthView, NumberEntryFollowsTheActivePopup)
{
  EditorRig rig;
  auto* popup = rig.view.getWidgets().add_unique<Recorder>(Path("param_popup"));
  rig.view.getWidgets().add_unique<Recorder>(Path("header_popup"), {{"number_entry", Value(1)}});
  struct Step
  {
    const char* active;
    int numberEntry;  // of "param_popup"; -1: no such property
    bool mode;
  };
  // The mode is that of the active popup alone. With "header_popup" active its own 1 counts
  // although "param_popup" holds 0; with no popup active, or a name that no widget has, the mode
  // goes off although "param_popup" holds 1.
  const Step steps[] = {
      {"", -1, false},          {"param_popup", -1, false}, {"param_popup", 0, false},
      {"param_popup", 1, true}, {"header_popup", 0, true},  {"", 1, false},
      {"nowhere", 1, false},
  };
  for (const Step& s : steps)
  {
    SCOPED_TRACE(testing::Message() << s.active << " " << s.numberEntry);
    rig.view.popups.activePopup = bl::runtimePath(s.active);
    // A step with -1 writes nothing and removes nothing, so the property is missing only in the
    // steps before the first write.
    if (s.numberEntry >= 0) popup->properties[Path("number_entry")] = Value(s.numberEntry);
    rig.view.animate(nullptr);
    EXPECT_EQ(rig.view.numberEntryMode_, s.mode);
  }
}

// A press outside the open popup closes it before any widget sees it.
TEST(OrvatSynthView, APressOutsideTheOpenPopupClosesIt)
{
  EditorRig rig;
  bl::PopupsLayer& layer = rig.view.popups;
  // The layer is told the popup and its properties first, and the request that opens it comes last
  // and works with what was set before.
  layer.setPopupWidget(Path("preset_tree_popup"));
  // In grid units, as x, y, width and height: a target in the header row, so that the popup opens
  // well away from the corner pressed below.
  layer.bufferPopupProp(bl::Symbol("target_bounds"), Value({3.0f, 0.0625f, 4.0f, 0.375f}));
  layer.handleRequestForPopup(rig.view.getRootView(), rig.synth, true);
  // A frame is 16 ms, so 250 ms take 16 frames. With fewer the popup would still be opening and
  // the state checked below would not be "open".
  rig.host.runFrames(30);  // 480 ms: past the 250 ms of opening
  bl::Widget& popup = *rig.widget("preset_tree_popup");
  ASSERT_EQ(textOf(popup, "state"), "open");
  // In points, not grid units: 10 / 80 = 0.125 and 550 / 80 = 6.875 on the 10 by 7 grid.
  rig.host.mouseDown({10, 550});  // the bottom left corner, far from the popup
  rig.host.runFrame();
  // One frame after the press the popup is on its way out but not gone, so the state is "closing"
  // and not yet "closed".
  EXPECT_EQ(textOf(popup, "state"), "closing");
}

// The whole road from a panel to a popup: a control-click on a dial opens
// the editor's own parameter popup beside it, bound to the dial's parameter.
TEST(OrvatSynthView, AControlClickOnAPanelDialOpensItsParameterPopup)
{
  EditorRig rig;
  rig.host.runFrame();
  const std::vector<float> b = floatsOf(*rig.widget("osc-timbre"), "bounds");
  ASSERT_EQ(b.size(), 4u);
  constexpr float kPixelsPerUnit = 80.0f;  // 800 points over 10 units
  // Bounds are in grid units and clicks in points, so the dial's centre is scaled by 80. A dial at
  // x = 2 that is 0.5 wide would be clicked at (2 + 0.25) × 80 = 180.
  rig.host.click(Vec2((b[0] + b[2] / 2) * kPixelsPerUnit, (b[1] + b[3] / 2) * kPixelsPerUnit), bl::kControlModifier);
  rig.host.runFrames(30);
  bl::Widget& popup = *rig.widget("param_popup");
  EXPECT_EQ(textOf(popup, "state"), "open");
  EXPECT_EQ(rig.view.popups.activePopup, Path("param_popup"));
  EXPECT_EQ(rig.view.popups.targetParam, Path("osc/timbre"));
  // A closed popup has bounds of zero size, so a positive width shows that it was really laid out
  // for this dial.
  EXPECT_GT(floatsOf(popup, "bounds")[2], 0.0f);
}

// The audio thread captures controllers while the frame step takes them:
// every capture reaches the menu at most once, whole.
TEST(OrvatSynthViewThreads, CapturesCrossFromTheAudioThreadWhileFramesRun)
{
  EditorRig rig;
  auto* popup = rig.view.getWidgets().add_unique<Recorder>(Path("param_popup"));
  rig.view.popups.activePopup = Path("param_popup");
  // Learning is started before the thread exists, so its very first message can already be
  // captured.
  rig.synth.startLearn(bl::runtimePath("osc/pitch"));
  std::atomic<bool> done{false};
  std::thread audio([&] {
    // Ends after 20000 messages or once the frames are done, whichever comes first. Each message
    // is a MIDI control change: 0xB0 with the channel in the low four bits, the controller from 0
    // to 127, then the value 64. For i = 130 that is channel 2 and controller 2.
    for (int i = 0; i < 20000 && !done.load(std::memory_order_acquire); ++i)
      rig.synth.handleMIDIMessage(static_cast<std::uint8_t>(0xB0 | (i % 16)), static_cast<std::uint8_t>(i % 128), 64);
  });
  // The frame step runs on this thread, and it is what fills popup->received, so the list needs no
  // lock.
  for (int frame = 0; frame < 200; ++frame) rig.view.animate(nullptr);
  done.store(true, std::memory_order_release);
  audio.join();
  // The thread may have captured something after the last of the 200 frames. Once it is joined
  // nothing more can arrive, so a single step must leave the slot at 0.
  rig.view.animate(nullptr);
  EXPECT_EQ(rig.synth.learnedController.load(), 0);
  // How many captures get through depends on how the threads happen to run, so the number is not
  // checked. What must hold for each message is that its address and its value name the same
  // controller; a mixture of two captures would show up here.
  for (const bl::Message& m : popup->received)
  {
    const int key = static_cast<int>(m.value.getFloatValue());
    // The learn source is the key itself, except for key 0, which travels under a value of its own
    // and is turned back first. The low eight bits are the controller: 519 & 0xFF = 7.
    const int controller = (key == orvat::kLearnSourceForKeyZero ? 0 : key) & 0xFF;
    EXPECT_EQ(m.address, bl::runtimePath(("learn_source_menu/do/add_item/cc" + std::to_string(controller)).c_str()));
    // The value must also go back to a valid key, which is 0 or more.
    EXPECT_EQ(orvat::learnKeyForSource(m.value.getFloatValue()) >= 0, true);
  }
}

// ----------------------------------------------------------- resources

TEST(OrvatSynthView, ResourcesLoadUnderTheirKeys)
{
  EditorRig rig(false);
  const bl::DrawingResources& r = rig.view.getDrawingResources();
  std::set<int> fontHandles;
  for (const char* key : {"brenlowsans", "brenlowsansoblique", "brenlowsansexp"})
  {
    const bl::FontResource* font = r.fonts[bl::runtimePath(key)].get();
    ASSERT_NE(font, nullptr) << key;
    // The two kinds of handle mark failure differently: a font's is -1, so 0 is a good handle,
    // while a picture's is 0, so only positive ones are good.
    EXPECT_NE(font->handle, -1) << key;
    fontHandles.insert(font->handle);
  }
  EXPECT_EQ(fontHandles.size(), 3u);  // one face name, three handles
  for (const char* key : {"background", "background_dark"})
  {
    const bl::RasterImage* picture = r.rasterImages[bl::runtimePath(key)].get();
    ASSERT_NE(picture, nullptr) << key;
    EXPECT_GT(picture->handle, 0);
    EXPECT_EQ(picture->width, 2000);
    EXPECT_EQ(picture->height, 1400);
  }
  for (const orvat::EmbeddedResource& icon : OrvatSynthView::embeddedIcons())
  {
    const bl::VectorImage* image = r.vectorImages[bl::runtimePath(icon.key)].get();
    ASSERT_NE(image, nullptr) << icon.key;
    EXPECT_NE(image->image, nullptr) << icon.key;
    // The infinity icon is 120 by 60, twice as wide as it is high; the other embedded icons are
    // square, 128 by 128.
    const bool wide = std::string(icon.key) == "infinity";
    EXPECT_EQ(image->width, wide ? 120.0f : 128.0f) << icon.key;
    EXPECT_EQ(image->height, wide ? 60.0f : 128.0f) << icon.key;
  }
  // The iteration can also stop at places that hold no image, so only the ones that are set are
  // counted.
  std::size_t count = 0;
  for (auto it = r.vectorImages.begin(); it != r.vectorImages.end(); ++it) count += *it != nullptr;
  EXPECT_EQ(count, 10u);
}

TEST(OrvatSynthView, DrawingDefaultsHaveTheirValuesAndTypes)
{
  EditorRig rig(false);
  const bl::DrawingProperties& p = rig.view.getDrawingProperties();
  const std::pair<const char*, Value> defaults[] = {
      {"lock_badge_height", Value(0.078125f)},
      {"lock_badge_shadow", Value(0.0390625f)},
      {"lock_badge_inset", Value(0.0f)},
      {"lock_badge_press", Value(0.02f)},
      {"common_stroke_width", Value(0.03125f)},
      {"dial_text_size", Value(0.5f)},
      {"dial_fill_opacity", Value(1.0f)},
      {"dial_shadow_thickness", Value(0.03125f)},
      {"draw_dial_numbers", Value(1)},
      {"reverse_dial_scroll", Value(0)},
      {"anim_lfos", Value(1)},
      {"anim_signals", Value(1)},
      {"bounce_popups", Value(1)},
      {"background_image", Value("background")},
  };
  // The type is checked apart from the value because a number alone does not settle it:
  // "draw_dial_numbers" and "dial_fill_opacity" are both 1, but the first has to be an int and the
  // second a float.
  for (const auto& [key, value] : defaults)
  {
    SCOPED_TRACE(key);
    const Value actual = p.getProperty(bl::runtimePath(key));
    EXPECT_EQ(actual.getType(), value.getType());
    EXPECT_EQ(actual, value);
  }
}

TEST(OrvatSynthView, AnimationLevelsSwitchTheAnimationsOnInTurn)
{
  EditorRig rig(false);
  // The level is the number of animations that are on, always in the order LFOs, signals, popups:
  // level 2 gives 1, 1, 0. Below 0 it acts as 0 and above 3 as 3.
  const std::pair<int, std::array<int, 3>> levels[] = {
      {-1, {0, 0, 0}}, {0, {0, 0, 0}}, {1, {1, 0, 0}}, {2, {1, 1, 0}}, {3, {1, 1, 1}}, {7, {1, 1, 1}},
  };
  for (const auto& [level, expected] : levels)
  {
    SCOPED_TRACE(level);
    rig.view.setAnimationLevel(level);
    const bl::DrawingProperties& p = rig.view.getDrawingProperties();
    EXPECT_EQ(p.getProperty(Path("anim_lfos")), Value(expected[0]));
    EXPECT_EQ(p.getProperty(Path("anim_signals")), Value(expected[1]));
    EXPECT_EQ(p.getProperty(Path("bounce_popups")), Value(expected[2]));
  }
}

// A second load replaces every record; the first load's pictures are gone
// from the context.
TEST(OrvatSynthView, ASecondInitializationReplacesEveryRecord)
{
  EditorRig rig(false);
  NVGcontext* vg = rig.host.getNativeDrawContext();
  bl::DrawingResources& r = rig.view.getDrawingResources();
  // Copied as plain numbers, because the records they come from are replaced by the second load.
  const int first = r.rasterImages[Path("background")]->handle;
  const int firstDark = r.rasterImages[Path("background_dark")]->handle;
  // A change away from the defaults: level 0 switches "bounce_popups" off, and the second
  // initialization has to write the default 1 again, as the last line of the test checks.
  rig.view.setAnimationLevel(0);
  rig.view.initializeResources(vg);
  for (int old : {first, firstDark})
  {
    // Starting at -1 tells a size of 0 reported for a picture that is gone from variables nobody
    // wrote to.
    int w = -1, h = -1;
    nvgImageSize(vg, old, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  EXPECT_EQ(r.rasterImages[Path("background")]->width, 2000);
  EXPECT_NE(r.rasterImages[Path("background")]->handle, first);
  // The totals are those of a single load, so the records were replaced under their keys and not
  // added beside the old ones.
  std::size_t pictures = 0, fonts = 0;
  for (auto it = r.rasterImages.begin(); it != r.rasterImages.end(); ++it) pictures += *it != nullptr;
  for (auto it = r.fonts.begin(); it != r.fonts.end(); ++it) fonts += *it != nullptr;
  EXPECT_EQ(pictures, 2u);
  EXPECT_EQ(fonts, 3u);
  EXPECT_EQ(rig.view.getDrawingProperties().getProperty(Path("bounce_popups")), Value(1));
}

// Sets up the synth and the view by hand, because EditorRig initializes the resources with the
// host's context in its constructor and the view would no longer be blank.
TEST(OrvatSynthView, ANullContextLoadsAndWritesNothing)
{
  // Declared first and therefore destroyed last: the synth and the view live entirely within the
  // temporary home directory.
  testsupport::TemporaryHome home;
  orvat::OrvatSynth synth{testsupport::noMTSLibrary()};
  TestView view(&synth);
  view.initializeResources(nullptr);
  EXPECT_TRUE(view.getDrawingProperties().properties.begin() == view.getDrawingProperties().properties.end());
  EXPECT_TRUE(view.getDrawingResources().fonts.begin() == view.getDrawingResources().fonts.end());
}

// Damaged bytes give each record its empty value; the others load.
TEST(OrvatSynthView, DamagedResourcesGiveEmptyRecordsAndTheRestLoads)
{
  EditorRig rig(false);
  NVGcontext* vg = rig.host.getNativeDrawContext();
  static const unsigned char kJunk[] = "GIF89a\x10\x00 not a picture, not an icon, not a font";
  // The bytes contain a zero in the middle, so the length is taken from the array and not from a
  // string function; the 1 taken off is the literal's own closing zero.
  const std::size_t junkSize = sizeof(kJunk) - 1;
  const auto& pictures = OrvatSynthView::embeddedPictures();
  const auto& icons = OrvatSynthView::embeddedIcons();
  const auto& fonts = OrvatSynthView::embeddedFonts();
  // In each list the damaged entry comes first and an intact one second, so a loader that gave up
  // at the first failure would leave the second key without its record.
  const std::vector<orvat::EmbeddedResource> damagedPictures{{"background", kJunk, junkSize}, pictures[1]};
  const std::vector<orvat::EmbeddedResource> damagedIcons{{"ellipsis", kJunk, junkSize}, icons[4]};
  const std::vector<orvat::EmbeddedResource> damagedFonts{{"brenlowsans", kJunk, junkSize}, fonts[2]};
  // The rig has already loaded everything. Emptying the records makes sure that what is found
  // below comes from these three calls.
  rig.view.getDrawingResources() = {};
  rig.view.loadPictures(vg, damagedPictures);
  rig.view.loadIcons(vg, damagedIcons);
  rig.view.loadFonts(vg, damagedFonts);

  const bl::DrawingResources& r = rig.view.getDrawingResources();
  // A damaged resource still gets a record under its key, so code that looks it up finds an object
  // and not null. The empty values differ by kind: handle 0 and size -1 for a picture, no image
  // and size 0 for an icon, handle -1 for a font.
  const bl::RasterImage& badPicture = *r.rasterImages[Path("background")];
  EXPECT_EQ(badPicture.handle, 0);
  EXPECT_EQ(badPicture.width, -1);
  EXPECT_EQ(badPicture.height, -1);
  EXPECT_EQ(r.rasterImages[Path("background_dark")]->width, 2000);

  const bl::VectorImage& badIcon = *r.vectorImages[Path("ellipsis")];
  EXPECT_EQ(badIcon.image, nullptr);
  EXPECT_EQ(badIcon.width, 0.0f);
  EXPECT_EQ(badIcon.height, 0.0f);
  EXPECT_EQ(r.vectorImages[Path("square")]->width, 128.0f);

  EXPECT_EQ(r.fonts[Path("brenlowsans")]->handle, -1);
  EXPECT_NE(r.fonts[Path("brenlowsansexp")]->handle, -1);
}

// --------------------------------------------------------------- layout

TEST(OrvatSynthView, PopupsStartClosedAndEmpty)
{
  EditorRig rig;
  for (const char* name : {"param_popup", "preset_tree_popup", "scales_tree_popup", "files_popup", "message_popup",
                           "header_popup", "input_popup", "seq_popup", "output_popup"})
  {
    SCOPED_TRACE(name);
    bl::Widget* popup = rig.widget(name);
    ASSERT_NE(dynamic_cast<bl::Popup*>(popup), nullptr);
    EXPECT_EQ(textOf(*popup, "state"), "closed");
    expectRect(floatsOf(*popup, "bounds"), Rect(0, 0, 0, 0));
    EXPECT_EQ(popup->getProperty(Path("z")), Value(-2));
  }
  EXPECT_EQ(textOf(*rig.widget("preset_tree_popup"), "collection"), "presets");
  EXPECT_EQ(textOf(*rig.widget("scales_tree_popup"), "param"), "scale_file");
  EXPECT_EQ(textOf(*rig.widget("files_popup"), "param"), "current_patch");
  // The layer's container is the view's own grid, so popups are placed in the same units as the
  // widgets' bounds.
  EXPECT_EQ(rig.view.popups.containerSize, Vec2(10, 7));
  EXPECT_EQ(rig.view.popups.appView, &rig.view);
  EXPECT_TRUE(rig.view.popups.activePopup.empty());
}

// A closed popup costs an idle editor nothing: its frames neither step nor
// mark it or anything below it, and move nothing on.
TEST(OrvatSynthView, AFrameLeavesClosedPopupsCleanAndAsTheyWere)
{
  // A child that would be marked for drawing by every step it got.
  struct SteppedChild : bl::Widget
  {
    using bl::Widget::Widget;
    // A single step leaves two traces, the counter and the dirty flag, so the test can tell
    // whether the child was reached even if one of them were reset.
    bl::MessageList animate(int, bl::DrawContext) override
    {
      ++steps;
      setDirty(true);
      return {};
    }
    int steps{0};
  };
  EditorRig rig;
  // Some frames run first, so that the step examined below is not the editor's very first one.
  rig.host.runFrames(3);
  const char* const names[] = {"param_popup",  "preset_tree_popup", "scales_tree_popup", "files_popup", "message_popup",
                               "header_popup", "input_popup",       "seq_popup",         "output_popup"};
  std::vector<SteppedChild*> children;
  for (const char* name : names)
  {
    auto* popup = dynamic_cast<bl::Popup*>(rig.widget(name));
    ASSERT_NE(popup, nullptr) << name;
    // The child sits several levels down and is marked visible, so neither its place directly
    // under the popup nor being hidden could explain why it was not stepped.
    children.push_back(popup->getWidgets().add_unique<SteppedChild>(Path("menu/home/stepped"), {{"visible", 1}}));
    // Adding the child and the earlier frames may have left marks. Both the popup and everything
    // below it are cleaned, so a mark found later was made by the one step in between.
    popup->getWidgets().forEach([](bl::Widget& w) { w.setDirty(false); });
    popup->setDirty(false);
  }
  // One popup's time serves as the expected value for all nine: they have been closed alike since
  // the editor was built, and the step must not advance any of them.
  const int stateTime = dynamic_cast<bl::Popup*>(rig.widget("param_popup"))->stateTime;

  // The animation step alone, not a whole frame, so that no drawing comes between the step and the
  // reading of the dirty flags.
  rig.view.animate(nullptr);

  for (std::size_t i = 0; i < children.size(); ++i)
  {
    SCOPED_TRACE(names[i]);
    auto* popup = dynamic_cast<bl::Popup*>(rig.widget(names[i]));
    EXPECT_EQ(children[i]->steps, 0);
    EXPECT_FALSE(popup->isDirty());
    int dirtyBelow = 0;
    popup->getWidgets().forEach([&](bl::Widget& w) { dirtyBelow += w.isDirty(); });
    EXPECT_EQ(dirtyBelow, 0);
    EXPECT_EQ(textOf(*popup, "state"), "closed");
    EXPECT_EQ(popup->stateTime, stateTime);
    expectRect(floatsOf(*popup, "bounds"), Rect(0, 0, 0, 0));
  }
}

TEST(OrvatSynthView, TheParameterPopupMovesAlong88Parameters)
{
  EditorRig rig;
  const std::vector<Path>& order = rig.view.popups.moveOrder;
  ASSERT_EQ(order.size(), 88u);  // 1 + 6 + 30 + 4 + 8 + 9 + 9 + 4 + 8 + 4 + 5
  // Entries are compared as text with "/" between the parts, the way parameters are written
  // elsewhere in these tests.
  const auto at = [&](std::size_t i) { return bl::toStdString(order[i].toText(U'/')); };
  EXPECT_EQ(at(0), "scale_file");
  EXPECT_EQ(at(1), "input/voices");
  // The positions follow from the group sizes above: "scale_file" is 0, the next six are 1 to 6,
  // and the thirty after them 7 to 36, with the sixteen step values at 14 to 29. The LFO group
  // therefore starts at 37 and the last of the 88 is 87.
  EXPECT_EQ(at(13), "seq/offset");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(at(14 + static_cast<std::size_t>(i)), "seq/value" + std::to_string(i));
  EXPECT_EQ(at(30), "seq/pw");
  EXPECT_EQ(at(36), "seq/quantize");
  EXPECT_EQ(at(37), "lfo/shape");
  EXPECT_EQ(at(87), "out/gain");
  std::set<std::string> unique;
  for (std::size_t i = 0; i < order.size(); ++i)
  {
    unique.insert(at(i));
    // Every entry names a parameter of the synth.
    EXPECT_NE(rig.synth.params.getDescription(order[i]), nullptr) << at(i);
  }
  // A path listed twice would make the set smaller than the list, and its position in the order
  // would be ambiguous.
  EXPECT_EQ(unique.size(), 88u);
}

// The ten module borders take the first ten generated names, in order;
// the panels go on from "K" (the INPUT panel's "voices" label). Section
// titles live under their own text.
TEST(OrvatSynthView, SeparatorsAndTitlesInTheBackground)
{
  EditorRig rig;
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
  for (const char* n : names) EXPECT_NE(dynamic_cast<bl::Separator*>(rig.decoration(n)), nullptr) << n;
  ASSERT_NE(rig.decoration("K"), nullptr);
  EXPECT_EQ(textOf(*rig.decoration("K"), "text"), "voices");
  // Flat: grown above and below; steep: left and right.
  expectRect(floatsOf(*rig.decoration("A"), "bounds"), Rect(0, 0.375f, 10, 0.25f));
  // The segment from (1, 0.5) to (1, 3) gets 0.125 on either side: x = 1 - 0.125 = 0.875 and width
  // 0.25, while its length of 2.5 stays as it is.
  expectRect(floatsOf(*rig.decoration("B"), "bounds"), Rect(0.875f, 0.5f, 0.25f, 2.5f));
  EXPECT_FLOAT_EQ(rig.decoration("A")->getFloatProperty(Path("stroke_width")), 1.0f / 48.0f);

  bl::Widget* delay = rig.decoration("WAVEGUIDE / DELAY");
  ASSERT_NE(delay, nullptr);
  EXPECT_EQ(textOf(*delay, "text"), "WAVEGUIDE / DELAY");
  // At the bottom of (4, 4.5, 3, 2.5): 4.5 + 2.5 - 0.07 - 0.25.
  expectRect(floatsOf(*delay, "bounds"), Rect(4, 6.68f, 3, 0.25f));
  // A title at the top of its panel, with the same 0.07 gap as at the bottom: the header line lies
  // at 0.5, and 0.5 + 0.07 = 0.57.
  expectRect(floatsOf(*rig.decoration("INPUT"), "bounds"), Rect(0, 0.57f, 1, 0.25f));
  EXPECT_EQ(textOf(*rig.decoration("INPUT"), "font"), "brenlowsansexp");
  // Decorations never take part in the widget tree.
  EXPECT_EQ(rig.widget("INPUT"), nullptr);
}

// The resizer is a 16-point box in the window's bottom-right corner at
// every size, from the first layout on.
TEST(OrvatSynthView, TheResizerSitsInTheBottomRightCorner)
{
  EditorRig rig;
  bl::Widget* resizer = rig.widget("resizer");
  ASSERT_NE(dynamic_cast<bl::Resizer*>(resizer), nullptr);
  // The ratio is that of the grid, so dragging the resizer keeps whole squares in both directions.
  EXPECT_FLOAT_EQ(resizer->getFloatProperty(Path("fix_ratio")), 10.0f / 7.0f);
  EXPECT_EQ(resizer->getProperty(Path("z")), Value(-3));
  const struct
  {
    int width, height;
  } sizes[] = {{800, 560}, {1000, 700}, {400, 280}};
  bool first = true;
  for (const auto& size : sizes)
  {
    SCOPED_TRACE(size.width);
    // At first as the widgets were made, after the view was sized.
    if (!first)
    {
      // The new size is checked only after a frame has run, which gives the view the chance to lay
      // itself out again.
      rig.host.setPlatformViewSize(size.width, size.height);
      rig.host.runFrame();
    }
    first = false;
    // Turning bounds into pixels needs only the view's coordinates, so the other members of the
    // context can stay null.
    const bl::DrawContext dc{nullptr, nullptr, nullptr, rig.view.getCoordinates()};
    const Rect pixels = bl::getPixelBounds(dc, *resizer);
    // The box has a fixed size in points, so its size in grid units changes with the window: 16 /
    // 80 = 0.2 units at 800 x 560, but 16 / 40 = 0.4 at 400 x 280, where it starts at (384, 264).
    EXPECT_NEAR(pixels.x(), size.width - 16, 1e-3f);
    EXPECT_NEAR(pixels.y(), size.height - 16, 1e-3f);
    EXPECT_NEAR(pixels.width(), 16, 1e-3f);
    EXPECT_NEAR(pixels.height(), 16, 1e-3f);
  }
}

TEST(OrvatSynthView, HeaderRow)
{
  EditorRig rig;
  bl::Widget* masthead = rig.widget("masthead");
  ASSERT_NE(masthead, nullptr);
  EXPECT_EQ(textOf(*masthead, "popup"), "message_popup");
  EXPECT_EQ(textOf(*masthead, "editor_message"), "do/display_version");
  EXPECT_EQ(textOf(*masthead, "float_side"), "center");
  bl::Widget* preset = rig.widget("preset");
  // The size is stored as four numbers like a rectangle, with the origin at 0: 5 units wide and 4
  // high.
  expectRect(floatsOf(*preset, "popup_size"), Rect(0, 0, 5, 4));
  EXPECT_EQ(preset->getProperty(Path("short_names_only")), Value(1));
  EXPECT_EQ(textOf(*rig.widget("file"), "image"), "file");
  EXPECT_EQ(textOf(*rig.widget("header-more"), "tint"), "header_icon_color");
  // Centred in the header row, which is 0.5 high: 0.09375 above, 0.3125 for the button and 0.09375
  // below.
  expectRect(floatsOf(*rig.widget("undo"), "bounds"), Rect(2.25f, 0.09375f, 0.5f, 0.3125f));
  // "current_patch" is the editor's own: no parameter popup for the chooser,
  // which has its browser.
  EXPECT_FALSE(preset->hasProperty(Path("trigger_popup")));
  EXPECT_FALSE(masthead->hasProperty(Path("trigger_popup")));
}

TEST(OrvatSynthView, ThePatchCordStrip)
{
  EditorRig rig;
  auto* patcher = dynamic_cast<bl::Patcher*>(rig.widget("patcher"));
  ASSERT_NE(patcher, nullptr);
  // The strip spans the full width between the upper panels, which end at 3, and the lower ones,
  // which start at 4.5.
  expectRect(floatsOf(*patcher, "bounds"), Rect(0, 3, 10, 1.5f));
  // Not a rectangle: expectRect serves here to compare four floats, the red, green, blue and alpha
  // of the strip.
  expectRect(floatsOf(*patcher, "color"), Rect(0.088f, 0.176f, 0.332f, 1));
  EXPECT_EQ(patcher->getProperty(Path("z")), Value(2));
  EXPECT_EQ(textOf(*patcher, "param"), "patcher_matrix");
  // Bound to its parameter, without a popup of its own.
  EXPECT_FALSE(patcher->hasProperty(Path("trigger_popup")));
}

// ---------------------------------------------------------------- helpers

TEST(OrvatSynthView, SeparatorBoundsFollowTheSegment)
{
  // On a bare view the generated names start at "A", which the names worked out below rely on.
  EditorRig rig(false);
  struct Case
  {
    Vec2 a, b;
    Rect heavy;
    int lightVert;
  };
  // A segment is steep only if it spans more in y than in x. From (1, 1) to (3, 2) it spans 2 by 1
  // and is flat, so the 0.125 go above and below: y = 0.875 and height 1 + 0.25. With zero length
  // neither span is larger, and it falls to the flat side.
  const Case cases[] = {
      {{1, 0.5f}, {1, 3}, {0.875f, 0.5f, 0.25f, 2.5f}, 1},
      {{0, 0.5f}, {10, 0.5f}, {0, 0.375f, 10, 0.25f}, 0},
      {{2, 2}, {2, 2}, {2, 1.875f, 0, 0.25f}, 0},  // zero length counts as flat
      {{1, 1}, {3, 2}, {1, 0.875f, 2, 1.25f}, 0},  // flatter than steep
  };
  int next = 0;
  for (const Case& c : cases)
  {
    // Both kinds get the same bounds from the same segment. The light one differs in its thinner
    // stroke, 1/96 against 1/48, and in carrying "vert", which the heavy one lacks.
    rig.view.addSeparator(c.a, c.b);
    rig.view.addSeparatorLight(c.a, c.b);
    // Names are given out in the order of creation, two for each case: "A" and "B" for the first,
    // "G" and "H" for the fourth.
    const std::string heavy(1, static_cast<char>('A' + next++));
    const std::string light(1, static_cast<char>('A' + next++));
    SCOPED_TRACE(heavy);
    expectRect(floatsOf(*rig.decoration(heavy.c_str()), "bounds"), c.heavy);
    expectRect(floatsOf(*rig.decoration(light.c_str()), "bounds"), c.heavy);
    EXPECT_FALSE(rig.decoration(heavy.c_str())->hasProperty(Path("vert")));
    EXPECT_EQ(rig.decoration(light.c_str())->getProperty(Path("vert")), Value(c.lightVert));
    EXPECT_FLOAT_EQ(rig.decoration(light.c_str())->getFloatProperty(Path("stroke_width")), 1.0f / 96.0f);
  }
}

TEST(OrvatSynthView, LinesLabelsAndGeneratedNames)
{
  EditorRig rig(false);
  // The second argument asks for an arrowhead at the end. The points span 1 by 1 from (1, 1), and
  // a margin of 0.125 all round makes that 1.25 by 1.25 from 0.875.
  rig.view.addLineLight({{1, 1}, {2, 1}, {2, 2}}, true);
  auto* line = dynamic_cast<bl::Line*>(rig.decoration("A"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->pointCount, 3);
  EXPECT_EQ(line->getProperty(Path("arrowhead_end")), Value(1));
  // No bounds given: the points' box grown by the line's margin.
  expectRect(floatsOf(*line, "bounds"), Rect(0.875f, 0.875f, 1.25f, 1.25f));

  // The arrow starts 0.135 below the given point and stops 0.03125 short of the label it points
  // to. A label placed at y has its top at y - 0.0025, as the "voices" label below shows, hence
  // both terms in the expected end.
  rig.view.addArrowDownToLabel({3, 1}, 2);
  auto* arrow = dynamic_cast<bl::Line*>(rig.decoration("B"));
  ASSERT_NE(arrow, nullptr);
  EXPECT_NEAR(arrow->points[0].y(), 1.135f, 1e-6f);
  EXPECT_NEAR(arrow->points[1].y(), 2 - 0.0025f - 0.03125f, 1e-6f);

  // The helper hands back a reference to the pointer that the background tree itself holds: the
  // tree stays the owner, and a lookup by name gives the same widget.
  const std::unique_ptr<bl::Widget>& named = rig.view.addControlLabel("voices", {0.5f, 1}, "input-voices-label");
  ASSERT_TRUE(named);
  EXPECT_EQ(rig.decoration("input-voices-label"), named.get());
  expectRect(floatsOf(*named, "bounds"), Rect(0.25f, 0.9975f, 0.5f, 0.125f));
  EXPECT_EQ(textOf(*named, "font"), "brenlowsansoblique");
  // A label with a name of its own uses up no generated one, so after the line "A" and the arrow
  // "B" this one is "C".
  rig.view.addSmallLabel("cv", {1, 1});
  EXPECT_FLOAT_EQ(rig.decoration("C")->getFloatProperty(Path("text_size")), 0.09f);
  EXPECT_FLOAT_EQ(named->getFloatProperty(Path("text_size")), 0.125f);

  // The names go on in base 26: the 27th is "BA".
  for (int i = 3; i < 26; ++i) rig.view.addSeparator({0, 0}, {1, 0});
  // "A" to "C" were taken above and the loop used "D" to "Z". This is number 26 counted from 0,
  // and with "A" as the digit 0 that is written 1, 0, or "BA".
  rig.view.addSeparator({0, 0}, {1, 0});
  EXPECT_NE(rig.decoration("Z"), nullptr);
  EXPECT_NE(rig.decoration("BA"), nullptr);
}

TEST(OrvatSynthView, DialsOfFiveSizes)
{
  EditorRig rig(false);
  auto& v = rig.view;
  // All five stand at the same point and on the same parameter, so what differs between them comes
  // from their size. The last argument is the number of ticks.
  v.addXSmallDial("xs", "osc/pitch", {1, 1}, "osc_color", "osc_indicator_color", 0);
  v.addSmallDial("s", "osc/pitch", {1, 1}, "osc_color", "osc_indicator_color", 3);
  v.addMediumDial("m", "osc/pitch", {1, 1}, "osc_color", "osc_indicator_color", 0);
  v.addLargeDial("l", "osc/pitch", {1, 1}, "osc_color", "osc_indicator_color", 0);
  v.addXLargeDial("xl", "osc/pitch", {1, 1}, "osc_color", "osc_indicator_color", 0);
  struct Case
  {
    const char* name;
    Rect bounds;
    float size;
    std::vector<float> centerAdjust;  // empty: none
  };
  // The bounds lie around the point (1, 1): for the smallest, 1 - 0.46 / 2 = 0.77 and 1 - 0.424 /
  // 2 = 0.788. Only the small dial is shifted in y, with its centre at 0.788 + 0.484 / 2 = 1.03.
  const Case cases[] = {
      {"xs", {0.77f, 0.788f, 0.46f, 0.424f}, 0.15f, {}},
      // Centred 0.03 below the point: its top 0.212 above it, as the small one.
      {"s", {0.77f, 0.788f, 0.46f, 0.484f}, 0.185f, {0, 0.01f}},
      {"m", {0.75f, 0.7255f, 0.5f, 0.549f}, 0.25f, {0, 0.02f}},
      {"l", {0.6875f, 0.663f, 0.625f, 0.674f}, 0.33f, {0, 0.04f}},
      {"xl", {0.5625f, 0.538f, 0.875f, 0.924f}, 0.475f, {0, 0.04f}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto* dial = dynamic_cast<bl::Dial*>(rig.widget(c.name));
    ASSERT_NE(dial, nullptr);
    expectRect(floatsOf(*dial, "bounds"), c.bounds);
    EXPECT_FLOAT_EQ(dial->getFloatProperty(Path("size")), c.size);
    // The smallest dial has no "center_adjust" at all, which reads as an empty vector and not as
    // two zeros.
    EXPECT_EQ(floatsOf(*dial, "center_adjust"), c.centerAdjust);
    EXPECT_EQ(dial->hasProperty(Path("text_size")), std::string(c.name) == "xs");
    EXPECT_EQ(dial->getProperty(Path("draw_number")), Value(1));
    EXPECT_EQ(textOf(*dial, "param"), "osc/pitch");
    EXPECT_EQ(textOf(*dial, "color"), "osc_color");
  }
  EXPECT_EQ(rig.widget("s")->getProperty(Path("ticks")), Value(3));

  // Each call widens the bounds by 0.08 on the right and moves "center_adjust" by half of that to
  // the left, so the dial keeps its place while its box grows. Two calls add up: 0.46 + 0.16 =
  // 0.62, and -0.08.
  orvat::growRightEdge(*rig.widget("xs"));
  orvat::growRightEdge(*rig.widget("xs"));
  expectRect(floatsOf(*rig.widget("xs"), "bounds"), Rect(0.77f, 0.788f, 0.62f, 0.424f));
  EXPECT_EQ(floatsOf(*rig.widget("xs"), "center_adjust"), (std::vector<float>{-0.08f, 0}));
  // The small dial already has an adjustment. Only its x part moves; the 0.01 in y has to survive.
  orvat::growRightEdge(*rig.widget("s"));
  std::vector<float> adjust = floatsOf(*rig.widget("s"), "center_adjust");
  EXPECT_FLOAT_EQ(adjust[0], -0.04f);
  EXPECT_FLOAT_EQ(adjust[1], 0.01f);
}

TEST(OrvatSynthView, JacksAndBipolarDials)
{
  EditorRig rig(false);
  auto& v = rig.view;
  // The offset is added to the point before the jack is centred on it: (0.25, 3 + 0.1), less half
  // of 0.17, gives (0.165, 3.015).
  v.addPatcherInput("inp-gate", 2, {0.25f, 3}, {0, 0.1f}, "input_color", "input_indicator_color");
  bl::Widget& jack = *rig.widget("inp-gate");
  expectRect(floatsOf(jack, "bounds"), Rect(0.165f, 3.015f, 0.17f, 0.17f));
  EXPECT_EQ(textOf(jack, "cord_color"), "input_cord_color");
  EXPECT_EQ(textOf(jack, "patcher_in"), "patcher2");
  EXPECT_EQ(textOf(jack, "signal_name"), "patcher_in_2");

  // The slash in the name turns into a dash, since "seq/trig" would be a path of two steps and not
  // the name of one widget. The box is centred on the point in x and stands on it in y: 3 - 0.1 =
  // 2.9.
  v.addPatcherTrigOutput("seq/trig", {2, 3}, "seq_pulse_color", 10);
  bl::Widget& trig = *rig.widget("seq-trig");
  expectRect(floatsOf(trig, "bounds"), Rect(1.95f, 2.9f, 0.1f, 0.1f));
  EXPECT_EQ(textOf(trig, "patcher_out"), "patcher10");
  EXPECT_EQ(trig.getProperty(Path("points_up")), Value(1));

  v.addPatcherDialOutput("gate/level_p", {3.5f, 4}, "gate_color", "gate_indicator_color", 31);
  v.addModuleSignalOutput("osc/carrier_out", {1, 6}, "osc_carrier_color", "osc_carrier_indicator_color");
  bl::Widget& att = *rig.widget("gate-level_p");
  bl::Widget& out = *rig.widget("osc-carrier_out");
  expectRect(floatsOf(att, "bounds"), Rect(3.365f, 3.865f, 0.27f, 0.27f));
  EXPECT_EQ(textOf(att, "patcher_out"), "patcher31");
  // Both kinds of output share one look, a small dial whose indicator can go all the way round:
  // from a0 = π/2 to a1 = 5π/2 is one full turn.
  for (bl::Widget* dial : {&att, &out})
  {
    EXPECT_FLOAT_EQ(dial->getFloatProperty(Path("a0")), 1.5707964f);
    EXPECT_FLOAT_EQ(dial->getFloatProperty(Path("a1")), 7.853982f);
    EXPECT_EQ(dial->getProperty(Path("draw_number")), Value(0));
    EXPECT_EQ(dial->getProperty(Path("opaque_bg")), Value(1));
    EXPECT_EQ(dial->getProperty(Path("clip_indicator")), Value(0));
    EXPECT_EQ(dial->getProperty(Path("z")), Value(-1));
    EXPECT_FLOAT_EQ(dial->getFloatProperty(Path("size")), 0.12f);
  }
  // What sets the two apart: the dial output is bipolar and carries a "trigger_popup" of 0, which
  // makes the later binding leave it without popup and meter. The module output leaves that
  // property open.
  EXPECT_EQ(att.getProperty(Path("bipolar")), Value(1));
  EXPECT_EQ(att.getProperty(Path("trigger_popup")), Value(0));
  EXPECT_FALSE(out.hasProperty(Path("bipolar")));
  EXPECT_FALSE(out.hasProperty(Path("trigger_popup")));
}

TEST(OrvatSynthView, CordColourKeys)
{
  // The key has to be text ending in "_color", and "cord_" goes in before "color". "color" without
  // the underscore, another spelling, an array or an undefined value all give an undefined value
  // back.
  const std::pair<Value, Value> cases[] = {
      {Value("env1_color"), Value("env1_cord_color")},
      {Value("_color"), Value("_cord_color")},
      {Value("input_indicator_color"), Value("input_indicator_cord_color")},
      {Value("color"), Value()},
      {Value("env1_colour"), Value()},
      {Value({1.0f, 0.0f, 0.0f, 1.0f}), Value()},
      {Value(), Value()},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(OrvatSynthView::cordColorKey(in), out);
}

// ---------------------------------------------------------------- binding

// The synth's own parameters of each kind, found in its table.
struct ParamKinds
{
  explicit ParamKinds(const orvat::OrvatSynth& synth)
  {
    // The first row of each kind is taken, so the test follows the table and does not depend on
    // certain parameter names. A kind that does not occur leaves its string empty, which the test
    // asserts against before it uses them.
    for (const orvat::ModulatableParam& row : orvat::kModulatableParams)
    {
      if (row.scopeVoices == 8 && eight.empty()) eight = row.path;
      if (row.scopeVoices == 1 && one.empty()) one = row.path;
      if (row.scopeVoices == 0 && none.empty()) none = row.path;
    }
    for (const auto& d : synth.params.descriptions)
    {
      // Parameters that an LFO or a controller can move are passed over. What remains, if it can
      // be locked, is a parameter that gets a popup but no meter.
      if (!d || d->getIntProperty(Path("lfoable")) || d->getIntProperty(Path("learnable"))) continue;
      if (bl::paramIsLockable(*d) && lockableOnly.empty())
        lockableOnly = bl::toStdString(d->getTextProperty(Path("name")));
    }
  }
  std::string eight, one, none, lockableOnly;
};

TEST(OrvatSynthView, BindingGivesPopupsSidesMetersAndScopes)
{
  EditorRig rig(false);
  // Collected before any widget is added, since the widgets below are made for these parameters.
  const ParamKinds kinds(rig.synth);
  ASSERT_FALSE(kinds.eight.empty());
  ASSERT_FALSE(kinds.one.empty());
  ASSERT_FALSE(kinds.none.empty());
  ASSERT_FALSE(kinds.lockableOnly.empty());
  const bl::Collection& widgets = rig.view.getWidgets();
  const auto add = [&](const char* name, const std::string& param, Rect bounds, bl::WidgetProperties more = {}) {
    more.insert(more.begin(), {{"bounds", Value({bounds.x(), bounds.y(), bounds.width(), bounds.height()})},
                               {"param", Value(param.c_str())}});
    return widgets.add_unique<bl::Widget>(bl::runtimePath(name), more);
  };
  // The side depends on where the widget's centre lies against the middle of the view, 7 / 2 =
  // 3.5. In the lower half the popup goes above the widget, in the upper half below it, and so has
  // room. The exact middle counts as lower: 3.25 + 0.25 = 3.5.
  bl::Widget* below = add("below", kinds.eight, {1, 4.75f, 0.5f, 0.5f});   // centre 5.0: floats on top
  bl::Widget* above = add("above", kinds.one, {1, 1, 0.5f, 0.5f});         // centre 1.25: below it
  bl::Widget* middle = add("middle", kinds.none, {1, 3.25f, 0.5f, 0.5f});  // centre exactly 3.5: top
  // A side set by the panel wins: by its position this widget would get "bottom".
  bl::Widget* sided = add("sided", kinds.eight, {1, 1, 0.5f, 0.5f}, {{"float_side", "left"}});
  bl::Widget* held = add("held", kinds.eight, {1, 1, 0.5f, 0.5f}, {{"trigger_popup", Value(0)}});
  bl::Widget* locked = add("locked", kinds.lockableOnly, {1, 1, 0.5f, 0.5f});
  bl::Widget* stranger = add("stranger", "no/such/param", {1, 1, 0.5f, 0.5f});
  // Without bounds there is no centre to go by, and the side comes out as "bottom".
  bl::Widget* unbounded = widgets.add_unique<bl::Widget>(Path("unbounded"), {{"param", Value(kinds.one.c_str())}});
  rig.view.setupWidgets();

  struct Expect
  {
    bl::Widget* w;
    const char* side;  // "" none
    bool meter;
    float scopeVoices;  // 0 none
  };
  const Expect expectations[] = {
      {below, "top", true, 8},  {above, "bottom", true, 1},   {middle, "top", true, 0},
      {sided, "left", true, 8}, {locked, "bottom", false, 0}, {unbounded, "bottom", true, 1},
  };
  for (const Expect& e : expectations)
  {
    const std::string param = textOf(*e.w, "param");
    SCOPED_TRACE(param);
    EXPECT_EQ(e.w->getProperty(Path("trigger_popup")), Value(1));
    EXPECT_EQ(textOf(*e.w, "float_side"), e.side);
    EXPECT_EQ(textOf(*e.w, "signal_name"), e.meter ? param + "/meter" : "");
    // Meter and scope are independent of each other: the widget with the table's 0 voices has a
    // meter but no scope, and the one that can only be locked has neither.
    if (e.scopeVoices == 0)
    {
      EXPECT_FALSE(e.w->hasProperty(Path("signal_name_2")));
      EXPECT_FALSE(e.w->hasProperty(Path("scope_voices")));
      continue;
    }
    EXPECT_EQ(textOf(*e.w, "signal_name_2"), param + "/scope");
    EXPECT_EQ(e.w->getProperty(Path("scope_voices")), Value(e.scopeVoices));
    // Only a scope of two or more voices names the parameter that says how many are sounding; a
    // single trace has no use for it.
    EXPECT_EQ(textOf(*e.w, "scope_voices_param"), e.scopeVoices >= 2 ? "input/voices" : "");
    EXPECT_EQ(e.w->getProperty(Path("scope_points")), Value(32.0f));
  }
  // Kept out by its panel: no popup, no meter.
  EXPECT_EQ(held->getProperty(Path("trigger_popup")), Value(0));
  EXPECT_FALSE(held->hasProperty(Path("signal_name")));
  // No parameter answers to this name, so the binding leaves the widget as it was made.
  for (bl::Widget* w : {stranger})
  {
    EXPECT_FALSE(w->hasProperty(Path("trigger_popup")));
    EXPECT_FALSE(w->hasProperty(Path("float_side")));
    EXPECT_FALSE(w->hasProperty(Path("signal_name")));
  }
}

// Jacks join the patch-cord widget their text names, by number, 1 to 64.
TEST(OrvatSynthView, BindingJoinsJacksByNumber)
{
  EditorRig rig(false);
  const bl::Collection& widgets = rig.view.getWidgets();
  // Only the patch-cord widget is built, so the jacks added below are the only ones that can join
  // it.
  rig.view.makePatcherWidgets(OrvatSynthView::kPatcherRect);
  // The side is the property's key, "patcher_in" or "patcher_out", and the text is the patch-cord
  // widget's name followed by the slot number.
  const auto jack = [&](const char* name, const char* side, const char* text) {
    widgets.add_unique<bl::Widget>(bl::runtimePath(name),
                                   {{"bounds", Value({1.0f, 3.0f, 0.17f, 0.17f})}, {side, Value(text)}});
  };
  jack("in13", "patcher_in", "patcher13");
  jack("in64", "patcher_in", "patcher64");
  // Two texts outside the range, one slot too many and no number at all; the binding has to get
  // past both.
  jack("in65", "patcher_in", "patcher65");
  jack("in0", "patcher_in", "patcher");
  jack("out1", "patcher_out", "patcher1");
  jack("elsewhere", "patcher_out", "nowhere2");
  rig.view.setupWidgets();

  auto* patcher = dynamic_cast<bl::Patcher*>(rig.widget("patcher"));
  ASSERT_NE(patcher, nullptr);
  // A cord joins two attached jacks; an end on a free slot stays loose.
  EXPECT_TRUE(patcher->addCord(12, 0)->isComplete());
  // Cords count from 0 and the texts from 1: "patcher13" is input 12, "patcher64" is input 63 and
  // "patcher1" is output 0.
  EXPECT_TRUE(patcher->addCord(63, 0)->isComplete());
  EXPECT_FALSE(patcher->addCord(5, 0)->isComplete());   // slots 1 to 12 stay empty
  EXPECT_FALSE(patcher->addCord(12, 1)->isComplete());  // "nowhere2" joined nothing
}

// --------------------------------------------------- the whole editor

std::string className(const bl::Widget& w)
{
  // typeid on a reference to a polymorphic object gives the class the widget was created as, which
  // is what the dump is meant to show. The demangled name is allocated with malloc, so it is
  // copied into the string and then freed; on failure it is null, which free accepts, and the raw
  // name is used.
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(w).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(w).name();
  std::free(name);
  return result;
}

// Writes a value so that its type shows as well: 1 as a float is "1", as an int "int 1", as text
// "1" in quotes. A property that changes only its type therefore shows up as a difference in the
// dump.
std::string formatValue(const Value& v)
{
  char buffer[64];
  switch (v.getType())
  {
    case Value::kUndefinedType: return "undefined";
    case Value::kFloatType:
      // Seven significant digits keep the noise of float arithmetic out: 0.1f prints as 0.1 and
      // not as 0.100000001.
      std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(v.getFloatValue()));
      return buffer;
    case Value::kIntType: return "int " + std::to_string(v.getIntValue());
    case Value::kTextType: return "\"" + bl::toStdString(v.getTextValue()) + "\"";
    case Value::kFloatArrayType:
    {
      std::string s = "[";
      for (float f : v.getFloatVector())
      {
        // The string holds just the bracket before the first element, so the comma is written from
        // the second on. An empty array gives "[]".
        std::snprintf(buffer, sizeof buffer, "%s%.7g", s.size() > 1 ? ", " : "", static_cast<double>(f));
        s += buffer;
      }
      return s + "]";
    }
    default: return "blob";
  }
}

// Every widget of both collections: path, class and every property.
std::string dumpEditor(const bl::AppView& view)
{
  std::ostringstream out;
  const auto dump = [&out](const char* collection, const bl::Collection& widgets) {
    // forEach keeps this path at the widget it is visiting, and the callback reads it by
    // reference, so it has to be declared outside the walk.
    Path path;
    widgets.forEach(
        [&](bl::Widget& w) {
          out << collection << " " << bl::toStdString(path.toText(U'/')) << " : " << className(w) << "\n";
          for (auto it = w.properties.begin(); it != w.properties.end(); ++it)
          {
            const Path key = it.getCurrentPath();
            const auto* node = w.properties.getNode(key);
            // A key can be a mere step on the way to longer keys, without a value of its own; such
            // a node is left out. An undefined value at the end of a path is still written, as
            // "undefined".
            if (!*it && node && !node->getChildren().empty()) continue;
            out << "    " << bl::toStdString(key.toText(U'/')) << " = " << formatValue(*it) << "\n";
          }
        },
        &path);
  };
  dump("widget", view.getWidgets());
  dump("background", view.getRootView().getBackgroundWidgets());
  return out.str();
}

// The whole widget tree as built and bound, against the checked-in dump:
// any change to the layout shows here as a difference. After an intended
// change, run the test with ORVAT_UPDATE_GOLDEN=1 and review the diff.
TEST(OrvatSynthView, TheWidgetTreeMatchesItsGoldenDump)
{
  EditorRig rig;
  const std::string actual = dumpEditor(rig.view);
  const std::filesystem::path golden = std::filesystem::path(ORVAT_EDITOR_TESTS_DIR) / "golden" / "editor-widgets.txt";
  // Being set is enough, whatever the value: even ORVAT_UPDATE_GOLDEN=0 writes the golden file.
  if (std::getenv("ORVAT_UPDATE_GOLDEN"))
  {
    testsupport::writeFile(golden, actual);
    // Ends the test as skipped, so a run that wrote the file does not count as a successful
    // comparison.
    GTEST_SKIP() << "golden dump written: " << golden;
  }
  const std::string expected = testsupport::readFile(golden);
  // Compared by hand, so that a failure names the two files to diff and does not print both long
  // dumps into the log.
  if (actual != expected)
  {
    // The differing dump goes to the scratch folder and not over the golden file, so a failed run
    // leaves the reference for the next one unchanged.
    const std::filesystem::path written = testsupport::testScratchRoot() / "editor-widgets.actual.txt";
    testsupport::writeFile(written, actual);
    FAIL() << "the widget tree differs from " << golden << "; this build's dump is " << written;
  }
}

// The editor at its default size through the headless view, for people to
// look at: editor-default.png in the tests' scratch folder.
TEST(OrvatSynthView, DrawsItselfAtItsDefaultSize)
{
  EditorRig rig;
  // As the display settings will: every widget shown.
  rig.view.showAllWidgets();
  rig.host.runFrames(2);
  // One pixel per point, so the positions read below can be worked out in points.
  EXPECT_EQ(rig.host.getFramebufferSize(), Vec2(800, 560));
  // The background picture fills the view: opaque everywhere, and the
  // strip takes its own colour.
  int translucent = 0;
  // Every seventh pixel in both directions is sampled, 80 rows of 115. The top byte of a pixel is
  // its alpha, and 0xFF there means opaque.
  for (int y = 0; y < 560; y += 7)
    for (int x = 0; x < 800; x += 7) translucent += (rig.host.getPixel(x, y) >> 24) != 0xFF;
  EXPECT_EQ(translucent, 0);
  // In grid units this is (5, 4.125), inside the strip, which reaches from 3 to 4.5. Red is in
  // bits 16 to 23 and blue in the lowest eight; the tolerance of 2 leaves room for rounding.
  const std::uint32_t strip = rig.host.getPixel(400, 330);
  EXPECT_NEAR(static_cast<int>((strip >> 16) & 0xFF), 22, 2);  // 0.088 × 255
  EXPECT_NEAR(static_cast<int>(strip & 0xFF), 85, 2);          // 0.332 × 255
  const std::filesystem::path png = testsupport::testScratchRoot() / "editor-default.png";
  // The folder may not exist yet when this test runs alone; if it does, the call changes nothing.
  std::filesystem::create_directories(png.parent_path());
  EXPECT_TRUE(rig.host.writePNG(png.c_str()));
}
}  // namespace
