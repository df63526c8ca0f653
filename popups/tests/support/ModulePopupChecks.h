#pragma once

// What the settings, input and output popups share, checked once for each:
// their table checks, the module-popup core and its place in the editor.

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLPath.h"
#include "BLTextLabel.h"
#include "KTItemChooser.h"
#include "OrvatPopupHeader.h"
#include "PopupBench.h"
#include "PopupSynthRig.h"

namespace popuptest
{
// A module popup of class T on its own, opened at once from a small
// target at the editor's top right, its content centred in a 10 × 7 editor
// as the popup layer places it.
template <typename T>
struct ModuleBench : PopupBench<T>
{
  static bl::Rect centred()
  {
    const bl::Rect size = T::kPopupMenuSize;
    return bl::Rect((10 - size.width()) / 2, (7 - size.height()) / 2, size.width(), size.height());
  }
  void openHere() { this->open(bl::Rect(9, 0.1f, 0.3f, 0.3f), centred()); }
  // Frames until a page change has ended.
  void settle()
  {
    for (int i = 0; i < 40 && this->popup->pageChangeRunning(); ++i) this->step(16);
  }
};

struct Placed
{
  const char* path;
  bl::Rect bounds;
};

// Each child of the popup has the bounds, to float rounding.
inline void expectPlaced(const bl::Popup& popup, std::initializer_list<Placed> table)
{
  for (const Placed& p : table)
  {
    const bl::Widget* child = popup.getWidgets().find(bl::Path(p.path)).get();
    ASSERT_NE(child, nullptr) << p.path;
    const bl::Rect r = child->getBounds();
    EXPECT_NEAR(r.x(), p.bounds.x(), 1e-5f) << p.path;
    EXPECT_NEAR(r.y(), p.bounds.y(), 1e-5f) << p.path;
    EXPECT_NEAR(r.width(), p.bounds.width(), 1e-5f) << p.path;
    EXPECT_NEAR(r.height(), p.bounds.height(), 1e-5f) << p.path;
  }
}

inline std::string textProperty(const bl::Widget& w, const char* name)
{
  return bl::toStdString(w.getTextProperty(bl::Path(name)));
}

// A list chooser of the module popups: its parameter and its looks.
inline void expectChooserLooks(const bl::Widget& chooser, const char* param)
{
  EXPECT_EQ(textProperty(chooser, "param"), param);
  EXPECT_EQ(textProperty(chooser, "font"), "brenlowsans") << param;
  EXPECT_FLOAT_EQ(chooser.getFloatProperty(bl::Path("text_size")), 0.28305f) << param;
  EXPECT_FLOAT_EQ(chooser.getFloatProperty(bl::Path("stroke_width")), 0.03125f) << param;
  EXPECT_FLOAT_EQ(chooser.getFloatProperty(bl::Path("item_height")), 0.25f) << param;
  EXPECT_FLOAT_EQ(chooser.getFloatProperty(bl::Path("item_width")), 0.75f) << param;
}

// A caption under a control, before the first layout.
inline void expectCaptionLooks(const bl::Widget& caption, const char* text)
{
  EXPECT_EQ(textProperty(caption, "text"), text);
  EXPECT_EQ(textProperty(caption, "font"), "brenlowsansoblique") << text;
  EXPECT_EQ(textProperty(caption, "h_align"), "center") << text;
  EXPECT_EQ(textProperty(caption, "v_align"), "middle") << text;
  EXPECT_FLOAT_EQ(caption.getFloatProperty(bl::Path("text_size")), 0.17f) << text;
  EXPECT_EQ(caption.getBounds(), bl::Rect(-0.25f, -0.115f, 0.5f, 0.25f)) << text;
}

struct ChooserRow
{
  const char* path;
  const char* param;
  const char* caption;
};

// Each row a list chooser of the popup for its parameter, with its caption
// at the path followed by "_label".
inline void expectChoosers(const bl::Popup& popup, std::initializer_list<ChooserRow> rows)
{
  for (const ChooserRow& row : rows)
  {
    const bl::Widget* chooser = popup.getWidgets().find(bl::Path(row.path)).get();
    ASSERT_NE(dynamic_cast<const bl::ItemChooser*>(chooser), nullptr) << row.path;
    expectChooserLooks(*chooser, row.param);
    const bl::Widget* caption =
        popup.getWidgets().find(bl::runtimePath((std::string(row.path) + "_label").c_str())).get();
    ASSERT_NE(dynamic_cast<const bl::TextLabel*>(caption), nullptr) << row.path;
    expectCaptionLooks(*caption, row.caption);
  }
}

// A child that answers every frame and every event with a message for "*",
// and counts its resizes.
struct ProbeChild : bl::Widget
{
  using bl::Widget::Widget;
  bl::MessageList animate(int, bl::DrawContext) override { return {bl::Message(bl::Path("set_param/*/x"))}; }
  bl::MessageList processGUIEvent(const bl::GUICoordinates&, bl::GUIEvent, bl::DrawContext) override
  {
    return {bl::Message(bl::Path("set_param/*/y"))};
  }
  void resize(bl::DrawContext) override { ++resizes; }
  int resizes{0};
};

// The module-popup core of the popup class T, opened with its content at
// content (its own size).
template <typename T>
void checkModulePopupCore(bl::Rect content)
{
  using bl::Path;
  using bl::Rect;
  using bl::Value;
  using bl::Vec2;
  using Strings = std::vector<std::string>;
  const Rect target(1, 2, 4, 2);

  // The target's centre and a 2 × 2 hold square about it.
  PopupBench<T> b;
  b.set("target_bounds", target.toValue());
  EXPECT_EQ(b.popup->targetCenter, Vec2(3, 3));
  b.set("content_bounds", content.toValue());
  b.state("pre_open");
  EXPECT_EQ(b.popup->getBounds(), Rect(2, 2, 2, 2));
  EXPECT_EQ(b.current(), "pre_open");
  // Rectangles that are not float arrays, or short ones, fill with zeros;
  // only the second word of a "set_prop" counts.
  b.set("target_bounds/ignored", Value({6.0f, 4.0f}));
  EXPECT_EQ(b.popup->targetBounds, Rect(6, 4, 0, 0));
  EXPECT_EQ(b.popup->targetCenter, Vec2(6, 4));

  // Opening, open, closing and closed: one report.
  PopupBench<T> c;
  c.set("target", Value("osc/pitch"));
  c.open(target, content);
  ASSERT_EQ(c.current(), "open");
  EXPECT_EQ(c.popup->currentPage, Path("menu/home"));
  EXPECT_EQ(c.popup->getIntProperty(Path("visible")), 1);
  // Drawn with a shadow: its first ring is the content grown by 100 / 64
  // pixels, with corners of 100 / 8.
  c.drawn();
  const auto rects = c.bench.canvas.argsOf("nvgRoundedRect");
  ASSERT_GE(rects.size(), 3u);
  EXPECT_NEAR(rects[0][2], content.width() * 100 + 2 * 100.0 / 64, 1e-3);
  EXPECT_EQ(rects[0][4], 100 / 8);
  c.say("do/close");
  Strings reports;
  for (int i = 0; i < 20; ++i)
    for (const std::string& a : addresses(c.step(16)))
      if (a == "do/popup_closed") reports.push_back(a);
  EXPECT_EQ(c.current(), "closed");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(c.popup->getBounds(), Rect());
  // A close asked again of the closed popup, by the layer or a late
  // button, plays nothing and reports nothing: a second report would clear
  // a MIDI learn the editor had started meanwhile.
  c.state("closing");
  EXPECT_EQ(addresses(c.say("do/close")), Strings{"ack"});
  c.state("cancel");
  EXPECT_EQ(c.current(), "closed");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(c.step(16).empty());
  EXPECT_EQ(c.popup->getBounds(), Rect());
  // A closing is not restarted by a second close either.
  c.open(target, content);
  c.say("do/close");
  c.step(64);
  c.state("closing");
  EXPECT_EQ(c.popup->stateTime, 64);
  reports.clear();
  for (int i = 0; i < 20; ++i)
    for (const std::string& a : addresses(c.step(16))) reports.push_back(a);
  EXPECT_EQ(reports, Strings{"do/popup_closed"});

  // A content rectangle that is not one: zeros and a degenerate layout.
  PopupBench<T> d;
  d.set("content_bounds", Value("wide"));
  EXPECT_EQ(d.popup->contentBounds, Rect());
  EXPECT_EQ(d.child("menu")->getBounds(), Rect());

  // The target takes the place of "*" in the children's messages, from
  // their frames and from their input; at most 15 elements are kept.
  PopupBench<T> e;
  auto* probe = e.popup->getWidgets().template add_unique<ProbeChild>(
      Path("probe"), {{"bounds", Rect(1, 1, 0.2f, 0.2f).toValue()}, {"z", -10}, {"visible", 1}});
  e.set("target", Value("osc/pitch"));
  e.open(target, content);
  EXPECT_EQ(addresses(e.step(16)), Strings{"set_param/osc/pitch/x"});
  const Vec2 inside = content.topLeft() + Vec2(1.1f, 1.1f);
  EXPECT_EQ(addresses(e.send(bl::makePointerEvent(bl::kDownEventType, inside))), Strings{"set_param/osc/pitch/y"});
  e.send(bl::makePointerEvent(bl::kUpEventType, inside));
  e.set("target", Value("a/b/c/d/e/f/g/h/i/j/k/l/m/n"));
  EXPECT_EQ(addresses(e.step(16)), Strings{"set_param/a/b/c/d/e/f/g/h/i/j/k/l/m/n"});
  // Outside the content: a press is not taken, a scroll neither, anything
  // else is.
  const Vec2 outside = content.topLeft() - Vec2(0.5f, 0.5f);
  EXPECT_TRUE(e.send(bl::makePointerEvent(bl::kDownEventType, outside)).empty());
  EXPECT_TRUE(e.send(bl::makePointerEvent(bl::kScrollEventType, outside)).empty());
  EXPECT_EQ(addresses(e.send(bl::makePointerEvent(bl::kDragEventType, outside))), Strings{"ack"});

  // The children recompute their pixels after a layout only when the
  // editor's size changed since the last time.
  const int resizes = probe->resizes;
  EXPECT_GE(resizes, 1);
  e.popup->resizeSubviews(content);
  e.step(16);
  EXPECT_EQ(probe->resizes, resizes);
  EXPECT_FALSE(e.popup->layoutPending);
  e.bench.coords.viewSizeInPixels = Vec2(1200, 840);
  e.step(16);  // no layout since: nothing
  EXPECT_EQ(probe->resizes, resizes);
  e.popup->resizeSubviews(content);
  e.step(16);
  EXPECT_EQ(probe->resizes, resizes + 1);
}

// The popup request that a module's "more" button sends for the popup:
// centred in the editor, opening at once.
inline void requestModulePopup(bl::AppView& editor, const char* popup)
{
  using bl::Message;
  using bl::Path;
  using bl::Value;
  for (const Message& m :
       {Message(Path("do/set_popup_widget"), Value(popup)), Message(Path("do/set_popup_prop/modal_param"), Value("")),
        Message(Path("do/set_popup_prop/target_bounds"), bl::Rect(9, 0.1f, 0.3f, 0.3f).toValue()),
        Message(Path("do/set_popup_prop/float_side"), Value("center")),
        Message(Path("do/set_popup_prop/text_color"), Value("ink")), Message(Path("do/request_popup"), Value(1))})
    editor.onMessage(m);
}

// Closes the open popup by its close button's action; the editor hears
// "do/popup_closed" once, and a close asked of the closed popup afterwards
// (by the layer, or a message) adds nothing.
inline void closeAndCountReports(SynthPopupHarness& e, bl::Popup& popup)
{
  e.editor->received.clear();
  e.press(popup, "do/close");
  e.frames(20);
  auto reports = [&] {
    int n = 0;
    for (const bl::Message& m : e.editor->received) n += m.address == bl::Path("do/popup_closed") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(reports(), 1);
  EXPECT_EQ(bl::popupStates::stateOf(popup), bl::popupStates::kClosed);
  EXPECT_TRUE(e.layer().activePopup.empty());
  e.layer().closePopup(e.root());
  popup.handleMessage(bl::Message(bl::Path("set_prop/state"), bl::Value("closing")), nullptr);
  popup.handleMessage(bl::Message(bl::Path("do/close")), nullptr);
  e.frames(20);
  EXPECT_EQ(reports(), 1);
  EXPECT_EQ(bl::popupStates::stateOf(popup), bl::popupStates::kClosed);
}
}  // namespace popuptest
