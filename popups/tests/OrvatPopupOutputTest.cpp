/*
 * Checks a one-page popup that holds a chooser and a dial side by side: how it is built, laid out
 * and coloured, and which messages it passes up. The bench tests read the widgets' properties; the
 * colour test has to draw first, since the dial takes its colours from the theme at that moment.
 * The scenario runs the popup in an editor with a synth, shows a synth value in the chooser and
 * follows a drag on the dial back to the synth.
 */
#include "OrvatPopupOutput.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLDial.h"
#include "BLMenuSeparator.h"
#include "KTItemChooser.h"
#include "ModulePopupChecks.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using popuptest::addresses;
using Strings = std::vector<std::string>;

using OutputBench = popuptest::ModuleBench<bl::OrvatPopupOutput>;

// The scale dial's colour property as floats.
std::vector<float> dialColour(const OutputBench& b, const char* property)
{
  const Value v = b.child("menu/home/scale")->getProperty(Path(property));
  const float* f = v.getFloatArrayPtr();
  // The floats are copied because v ends with this function. A property without a float array
  // gives an empty list, which cannot equal a colour of four parts.
  return f ? std::vector<float>(f, f + v.getFloatArraySize()) : std::vector<float>{};
}

TEST(OrvatPopupOutputMade, AChooserAndADialWithCaptions)
{
  OutputBench b;
  EXPECT_EQ(b.popup->getProperty(Path("content_size")), Rect(0, 0, 2, 2).toValue());
  EXPECT_EQ(b.current(), "closed");
  popuptest::expectChoosers(*b.popup, {{"menu/home/positions", "out/positions", "positions"}});
  const bl::Widget* scale = b.child("menu/home/scale");
  ASSERT_NE(dynamic_cast<const bl::Dial*>(scale), nullptr);
  EXPECT_EQ(popuptest::textProperty(*scale, "param"), "out/positions_scale");
  EXPECT_EQ(scale->getIntProperty(Path("outline")), 0);
  EXPECT_FLOAT_EQ(scale->getFloatProperty(Path("size")), 0.4f);
  EXPECT_FLOAT_EQ(scale->getFloatProperty(Path("feature_scale")), 2.0f);
  EXPECT_FLOAT_EQ(scale->getFloatProperty(Path("text_size")), 0.75f);
  popuptest::expectCaptionLooks(*b.child("menu/home/scale_label"), "scale");
  const bl::Widget* separator = b.child("menu/home/separator");
  ASSERT_NE(dynamic_cast<const bl::MenuSeparator*>(separator), nullptr);
  EXPECT_EQ(separator->getIntProperty(Path("items")), 2);
  EXPECT_EQ(separator->getIntProperty(Path("horiz")), 1);
}

TEST(OrvatPopupOutputLayout, AtItsOwnSizeAndWider)
{
  OutputBench b;
  b.set("content_bounds", OutputBench::centred().toValue());
  // Margins leave 1.75 of the 2, so chooser and dial are 0.875 wide and use the full height. A
  // caption is 1 wide, more than its control, and sticks out by 0.0625 on both sides: 1 + 0.4375 −
  // 0.5 = 0.9375 for the dial's.
  popuptest::expectPlaced(*b.popup, {
                                        {"menu", {0, 0, 2, 2}},
                                        {"menu/home", {0, 0, 2, 2}},
                                        {"menu/home/separator", {0.125f, 0.125f, 1.75f, 1.75f}},
                                        {"menu/home/positions", {0.125f, 0.125f, 0.875f, 1.75f}},
                                        {"menu/home/scale", {1, 0.125f, 0.875f, 1.75f}},
                                        {"menu/home/positions_label", {0.0625f, 1.625f, 1, 0.25f}},
                                        {"menu/home/scale_label", {0.9375f, 1.625f, 1, 0.25f}},
                                        {"title", {0, 0, 2, 0.375f}},
                                        {"title/back", {0, 0, 0.375f, 0.375f}},
                                        {"title/close", {1.625f, 0, 0.375f, 0.375f}},
                                    });
  // The controls grow with the content; margins, captions and title keep
  // their sizes.
  b.set("content_bounds", Rect(0, 0, 3, 2.5f).toValue());
  // 3 − 0.25 = 2.75 gives two widths of 1.375, and 2.5 − 0.25 gives the height of 2.25. The dial's
  // caption now fits inside it, at 1.5 + 0.6875 − 0.5 = 1.6875.
  popuptest::expectPlaced(*b.popup, {
                                        {"menu/home/positions", {0.125f, 0.125f, 1.375f, 2.25f}},
                                        {"menu/home/scale", {1.5f, 0.125f, 1.375f, 2.25f}},
                                        {"menu/home/scale_label", {1.6875f, 2.125f, 1, 0.25f}},
                                        {"title", {0, 0, 3, 0.375f}},
                                        {"title/close", {2.625f, 0, 0.375f, 0.375f}},
                                    });
}

TEST(OrvatPopupOutputMessages, ControlsPassUpAndTheBackButtonStaysOff)
{
  OutputBench b;
  b.openHere();
  EXPECT_EQ(addresses(b.say("set_param/out/positions", Value(3))), Strings{"set_param/out/positions"});
  EXPECT_EQ(addresses(b.say("set_param/out/positions_scale", Value(0.5f))), Strings{"set_param/out/positions_scale"});
  // Going back is swallowed on a single page: no reply, no page change, and the button stays off.
  EXPECT_TRUE(b.say("do/back").empty());
  EXPECT_FALSE(b.popup->pageChangeRunning());
  EXPECT_EQ(b.child("title/back")->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(addresses(b.say("do/close")), Strings{"ack"});
  EXPECT_EQ(b.current(), "closing");
}

TEST(OrvatPopupOutputDrawing, TheDialFollowsThePalette)
{
  OutputBench b;
  b.openHere();
  b.drawn();
  // The test theme's mark (0.15, 0.15, 0.2, 1) at 30 % alpha, and its ink.
  const std::vector<float> faintMark{0.15f, 0.15f, 0.2f, 0.3f};
  EXPECT_EQ(dialColour(b, "color"), faintMark);
  EXPECT_EQ(dialColour(b, "indicator"), (std::vector<float>{0.1f, 0.1f, 0.1f, 1}));
  // A theme change shows at the next draw, without any message.
  auto& theme = b.bench.theme.properties;
  // 30 % of the new alpha 0.5 gives the 0.15 expected below, while the other three parts are taken
  // over unchanged.
  theme[Path("mark")] = Value({0.9f, 0.8f, 0.7f, 0.5f});
  theme[Path("ink")] = Value({1, 1, 1, 1});
  theme[Path("theme_generation")] = Value(2);
  b.drawn();
  EXPECT_NEAR(dialColour(b, "color")[3], 0.15f, 1e-6f);
  EXPECT_FLOAT_EQ(dialColour(b, "color")[0], 0.9f);
  EXPECT_EQ(dialColour(b, "indicator"), (std::vector<float>{1, 1, 1, 1}));
  // A palette without ink: the indicator in mark.
  theme = {};
  // theme refers to the bench's own properties, so the assignment above dropped the ink and the
  // generation as well as the old mark. The indicator then takes mark with its full alpha of 0.5,
  // not the 30 % used for "color".
  theme[Path("mark")] = Value({0.9f, 0.8f, 0.7f, 0.5f});
  theme[Path("theme_generation")] = Value(3);
  b.drawn();
  EXPECT_EQ(dialColour(b, "indicator"), (std::vector<float>{0.9f, 0.8f, 0.7f, 0.5f}));
}

TEST(OrvatPopupOutputCore, SharedWithTheModulePopups)
{
  popuptest::checkModulePopupCore<bl::OrvatPopupOutput>(OutputBench::centred());
}

// ---------------------------------------------------------------- scenario

TEST(OrvatPopupOutputScenario, PositionsAndScaleWithTheSynth)
{
  popuptest::SynthPopupHarness e;
  auto* popup = e.addPopup<bl::OrvatPopupOutput>("output_popup");
  e.start();
  // The flags value 3 has both of the bits set that the drag below checks separately, 1 on its
  // first message and 2 on its last.
  e.synth.synth.onMessage(Message(Path("set_param/out/positions"), Value(3), 3));
  bl::sendAllParamsToView(e.synth.synth);
  e.frame();
  popuptest::requestModulePopup(*e.editor, "output_popup");
  for (int i = 0; i < 40 && popuptest::textProperty(*popup, "state") != "open"; ++i) e.frame();
  ASSERT_EQ(popuptest::textProperty(*popup, "state"), "open");
  EXPECT_EQ(popup->contentBounds, Rect(4, 2.5f, 2, 2));
  // Opened while the voices sit on the edges: the chooser shows it.
  const bl::Widget* positions = popup->getWidgets().find(Path("menu/home/positions")).get();
  EXPECT_FLOAT_EQ(positions->params.getRealFloatValueAtPath(Path("out/positions")), 3.0f);

  // Dragging the scale dial down sends its changes to the synth as one gesture.
  const Vec2 dial =
      popup->contentBounds.topLeft() + popup->getWidgets().find(Path("menu/home/scale"))->getBounds().center();
  e.controller.clear();
  e.down(dial.x(), dial.y());
  e.frame();
  // Five moves of 0.1 with a frame after each, so the value changes in several steps. The mouse
  // goes from the dial's middle at y 3.5 to 4, still above the dial's lower edge at 4.375.
  for (int i = 1; i <= 5; ++i)
  {
    e.drag(dial.x(), dial.y() + 0.1f * static_cast<float>(i));
    e.frame();
  }
  e.up(dial.x(), dial.y() + 0.5f);
  e.frames(20);
  EXPECT_LT(e.synth.value("out/positions_scale"), 1.0f);
  std::vector<unsigned> flags;
  for (const Message& m : e.controller)
    if (m.address == Path("set_param/out/positions_scale")) flags.push_back(m.flags);
  // At least two, so that the first and the last are different messages; this also keeps front()
  // and back() off an empty list.
  ASSERT_GE(flags.size(), 2u);
  // The lowest bit must be set on the first message and the next bit on the last, which marks
  // where the gesture starts and ends.
  EXPECT_EQ(flags.front() & 1u, 1u);
  EXPECT_EQ(flags.back() & 2u, 2u);

  popuptest::closeAndCountReports(e, *popup);
}
}  // namespace
