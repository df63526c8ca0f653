#include "OrvatPopupSeq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BLSVGButton.h"
#include "BLTextButton.h"
#include "KTPanel.h"
#include "KTWidgetTestView.h"
#include "PopupFakes.h"

namespace
{
using bl::Message;
using bl::OrvatPopupSeq;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using Line = bl::GridSeparator::Line;

std::vector<std::string> addresses(const bl::MessageList& list)
{
  std::vector<std::string> out;
  for (const Message& m : list) out.push_back(bl::toStdString(m.address.toText()));
  return out;
}

void expectRect(const Rect& r, const Rect& e)
{
  EXPECT_NEAR(r.x(), e.x(), 1e-4f);
  EXPECT_NEAR(r.y(), e.y(), 1e-4f);
  EXPECT_NEAR(r.width(), e.width(), 1e-4f);
  EXPECT_NEAR(r.height(), e.height(), 1e-4f);
}

// The popup in a widget tree of its own, driven directly at 100 pixels a
// grid unit: its content placed at (4, 2), opened over a target at (2, 1).
struct SeqBench
{
  explicit SeqBench(bl::WidgetProperties properties = {})
  {
    popup = root.getCollection().add_unique_with_collection<OrvatPopupSeq>(Path("seq_popup"), properties);
  }

  bl::Widget* child(const char* path) const { return popup->getWidgets().find(bl::runtimePath(path)).get(); }
  bl::Widget& flash() const { return *child("flash_panel"); }
  bl::MessageList say(const Message& m)
  {
    bl::MessageList replies;
    popup->handleMessage(m, &replies);
    return replies;
  }
  bl::MessageList say(const char* address) { return say(Message(bl::runtimePath(address))); }
  void set(const char* name, const Value& v) { say(Message(Path(Path("set_prop"), Path(name)), v)); }
  std::string state() const { return bl::toStdString(popup->getTextProperty(Path("state"))); }
  bl::MessageList step(int ms) { return popup->animate(ms, bench.dc()); }
  bl::MessageList click(Vec2 p, bl::Symbol type)
  {
    return popup->processGUIEvent(bench.coords, bl::makePointerEvent(type, p), bench.dc());
  }
  void open()
  {
    set("target_bounds", Rect(1.5f, 0.5f, 1, 1).toValue());
    set("content_bounds", Rect(4, 2, 2.25f, 2.25f).toValue());
    set("state", Value("pre_open"));
    set("state", Value("opening"));
    step(0);
    while (state() != "open") step(16);
  }

  kttest::DrawBench bench;
  bl::CollectionRoot root;
  OrvatPopupSeq* popup{nullptr};
};

TEST(OrvatPopupSeq, StartsClosedWithItsOwnSizeAndChildren)
{
  // The creator's state and size give way to the popup's own.
  SeqBench b({{"state", "open"}, {"content_size", Rect(0, 0, 9, 9).toValue()}});
  EXPECT_EQ(b.state(), "closed");
  EXPECT_EQ(b.popup->getProperty(Path("content_size")), Value({0.0f, 0.0f, 2.25f, 2.25f}));
  EXPECT_EQ(b.flash().getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(b.flash().getIntProperty(Path("z")), 2);
  EXPECT_EQ(b.child("title")->getIntProperty(Path("z")), -2);
  EXPECT_EQ(b.child("menu")->getIntProperty(Path("z")), -1);
  EXPECT_EQ(b.child("title/back"), nullptr);

  const char* fills[] = {"square", "sine", "saw", "x2", "div2", "random"};
  for (const char* fill : fills)
  {
    SCOPED_TRACE(fill);
    bl::Widget* icon = b.child((std::string("menu/home/") + fill).c_str());
    ASSERT_NE(dynamic_cast<bl::SVGButton*>(icon), nullptr);
    EXPECT_EQ(bl::toStdString(icon->getTextProperty(Path("image"))), fill);
    EXPECT_EQ(bl::toStdString(icon->getTextProperty(Path("action"))), std::string("seq_fill/") + fill);
    EXPECT_EQ(bl::toStdString(icon->getTextProperty(Path("tint"))), "icon_color");
  }
  const std::pair<const char*, const char*> texts[] = {{"menu/home/normalize", "seq_fill/normalize"},
                                                       {"menu/home/invert", "seq_fill/invert"},
                                                       {"menu/home/clear_lfos", "seq_clear_lfos"}};
  for (const auto& [path, action] : texts)
  {
    bl::Widget* button = b.child(path);
    ASSERT_NE(dynamic_cast<bl::TextButton*>(button), nullptr) << path;
    EXPECT_EQ(bl::toStdString(button->getTextProperty(Path("action"))), action);
    EXPECT_FLOAT_EQ(button->getFloatProperty(Path("text_size")), 0.21228752f);
  }
  EXPECT_EQ(bl::toStdString(b.child("menu/home/clear_lfos")->getTextProperty(Path("text"))), "clear all LFOs");
}

TEST(OrvatPopupSeq, LaysItsGridOutForTheContentSize)
{
  SeqBench b;
  b.set("content_bounds", Rect(4, 2, 2.25f, 2.25f).toValue());
  const float cw = 2.0f / 3.0f;
  const struct
  {
    const char* path;
    Rect bounds;
  } expected[] = {
      {"menu", Rect(0, 0, 2.25f, 2.25f)},
      {"menu/home", Rect(0, 0, 2.25f, 2.25f)},
      {"menu/home/square", Rect(0.1325f, 0.3825f, cw - 0.015f, 0.285f)},
      {"menu/home/sine", Rect(0.125f + cw + 0.0075f, 0.3825f, cw - 0.015f, 0.285f)},
      {"menu/home/saw", Rect(0.125f + 2 * cw + 0.0075f, 0.3825f, cw - 0.015f, 0.285f)},
      {"menu/home/x2", Rect(0.1325f, 0.6825f, cw - 0.015f, 0.285f)},
      {"menu/home/div2", Rect(0.125f + cw + 0.0075f, 0.6825f, cw - 0.015f, 0.285f)},
      {"menu/home/random", Rect(0.125f + 2 * cw + 0.0075f, 0.6825f, cw - 0.015f, 0.285f)},
      {"menu/home/normalize", Rect(0.15625f, 1.00625f, 1.9375f, 0.2375f)},
      {"menu/home/invert", Rect(0.15625f, 1.30625f, 1.9375f, 0.2375f)},
      {"menu/home/clear_lfos", Rect(0.15625f, 1.60625f, 1.9375f, 0.2375f)},
      {"menu/home/separator", Rect(0.125f, 0.375f, 2, 1.5f)},
      {"title", Rect(0, 0, 2.25f, 0.375f)},
      {"title/close", Rect(1.875f, 0, 0.375f, 0.375f)},
  };
  for (const auto& e : expected)
  {
    SCOPED_TRACE(e.path);
    expectRect(b.child(e.path)->getBounds(), e.bounds);
  }
  // The icons: 0.6517 × 0.285 with 0.0075 around each.
  EXPECT_NEAR(b.child("menu/home/sine")->getBounds().width(), 0.6517f, 1e-4f);

  auto* separator = dynamic_cast<bl::GridSeparator*>(b.child("menu/home/separator"));
  ASSERT_NE(separator, nullptr);
  const std::vector<Line>& lines = separator->getLines();
  const std::vector<std::pair<Vec2, Vec2>> want{{{0, 0.3f}, {2, 0.3f}}, {{0, 0.6f}, {2, 0.6f}},
                                                {{0, 0.9f}, {2, 0.9f}}, {{0, 1.2f}, {2, 1.2f}},
                                                {{cw, 0}, {cw, 0.6f}},  {{2 * cw, 0}, {2 * cw, 0.6f}}};
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_NEAR(lines[i].start.x(), want[i].first.x(), 1e-5f);
    EXPECT_NEAR(lines[i].start.y(), want[i].first.y(), 1e-5f);
    EXPECT_NEAR(lines[i].end.x(), want[i].second.x(), 1e-5f);
    EXPECT_NEAR(lines[i].end.y(), want[i].second.y(), 1e-5f);
  }
}

// The separator rule on other grids: edges on item borders inside the grid,
// runs joined, horizontal lines first.
TEST(OrvatPopupSeq, SeparatorLinesFollowTheItemBorders)
{
  using Item = OrvatPopupSeq::GridItem;
  const struct
  {
    const char* name;
    std::vector<Item> items;
    int columns, rows;
    std::vector<Line> lines;
  } cases[] = {
      {"one item filling the grid", {{"a", 0, 0, 2, 2}}, 2, 2, {}},
      {"two rows", {{"a", 0, 0, 2, 1}, {"b", 0, 1, 2, 1}}, 2, 2, {{{0, 1}, {2, 1}}}},
      // A tall item on the left and two on the right: the middle line is
      // only as long as the right column, the vertical one full height.
      {"tall left",
       {{"a", 0, 0, 1, 2}, {"b", 1, 0, 1, 1}, {"c", 1, 1, 1, 1}},
       2,
       2,
       {{{1, 1}, {2, 1}}, {{1, 0}, {1, 2}}}},
      // A gap between two runs on one grid line gives two lines.
      {"split run",
       {{"a", 0, 0, 1, 1}, {"b", 2, 0, 1, 1}, {"c", 0, 1, 1, 1}, {"d", 2, 1, 1, 1}},
       3,
       2,
       {{{0, 1}, {1, 1}}, {{2, 1}, {3, 1}}, {{1, 0}, {1, 2}}, {{2, 0}, {2, 2}}}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrvatPopupSeq::separatorLines(c.items, c.columns, c.rows, 1, 1), c.lines);
  }
}

TEST(OrvatPopupSeq, MessagesPassUpAndFlash)
{
  SeqBench b;
  b.open();
  const struct
  {
    const char* address;
    std::vector<std::string> replies;
    const char* flashed;  // null: no flash starts
  } cases[] = {
      {"do/seq_fill/x2", {"do/seq_fill/x2"}, "menu/home/x2"},
      {"do/seq_fill/normalize", {"do/seq_fill/normalize"}, "menu/home/normalize"},
      {"do/seq_clear_lfos", {"do/seq_clear_lfos"}, "menu/home/clear_lfos"},
      // No item of that name: up all the same; the flash has nothing to show.
      {"do/seq_fill/triangle", {"do/seq_fill/triangle"}, ""},
      // No fill named: the whole page flashes.
      {"do/seq_fill", {"do/seq_fill"}, "menu/home"},
      {"do/back", {}, nullptr},
      {"do/update_paths", {}, nullptr},
      {"do", {}, nullptr},
      {"hello/there", {"hello/there"}, nullptr},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.address);
    b.popup->animations = bl::AnimationTree();
    b.flash().properties[Path("enabled")] = Value(0);
    EXPECT_EQ(addresses(b.say(c.address)), c.replies);
    EXPECT_EQ(b.state(), "open");
    const bool flashes = c.flashed != nullptr;
    EXPECT_EQ(b.flash().getIntProperty(Path("enabled")), flashes ? 1 : 0);
    if (flashes)
    {
      const bl::Widget* item = *c.flashed ? b.child(c.flashed) : nullptr;
      expectRect(b.flash().getBounds(), item ? item->getBounds() : Rect());
    }
  }

  // Passed up as it came: value and flags unchanged.
  const bl::MessageList replies = b.say(Message(Path("do/seq_fill/sine"), Value(), 0));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].value);
  EXPECT_EQ(replies[0].flags, 0u);

  // Parameters are both kept and passed up.
  const Message param(Path("set_param/seq/value3"), Value(0.25f), 0);
  const bl::MessageList echoed = b.say(param);
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(addresses(echoed)[0], "set_param/seq/value3");
  EXPECT_EQ(echoed[0].value, Value(0.25f));
  EXPECT_FLOAT_EQ(b.popup->params.getRealFloatValueAtPath(Path("seq/value3")), 0.25f);

  // Closing is acknowledged once started and again when already closing.
  EXPECT_EQ(addresses(b.say("do/close")), std::vector<std::string>{"ack"});
  EXPECT_EQ(b.state(), "closing");
  b.step(50);
  EXPECT_EQ(addresses(b.say("do/close")), std::vector<std::string>{"ack"});
  EXPECT_EQ(b.state(), "closing");
  EXPECT_EQ(b.popup->stateTime, 50);
}

// A click on a fill travels from the item through the popup and up:
// stand-in buttons send their action as the real ones will.
TEST(OrvatPopupSeq, AClickOnAFillSendsItOnceAndStaysOpen)
{
  SeqBench b;
  for (const char* path : {"menu/home/x2", "title/close"})
  {
    bl::Widget* real = b.child(path);
    const bl::WidgetProperties copied{{"action", real->getProperty(Path("action"))}, {"visible", 1}};
    b.popup->getWidgets().add_unique<popuptest::FakeButton>(bl::runtimePath(path), copied);
  }
  b.open();
  const Rect x2 = b.child("menu/home/x2")->getBounds();
  const Vec2 at = Vec2(4, 2) + x2.center();
  EXPECT_EQ(addresses(b.click(at, bl::kDownEventType)), std::vector<std::string>{"ack"});
  const bl::MessageList released = b.click(at, bl::kUpEventType);
  ASSERT_EQ(addresses(released), std::vector<std::string>{"do/seq_fill/x2"});
  EXPECT_FALSE(released[0].value);
  EXPECT_EQ(released[0].flags, 0u);
  EXPECT_EQ(b.flash().getIntProperty(Path("enabled")), 1);
  expectRect(b.flash().getBounds(), x2);
  EXPECT_EQ(b.state(), "open");

  // The cross in the title closes it.
  const Vec2 cross = Vec2(4, 2) + b.child("title/close")->getBounds().center();
  b.click(cross, bl::kDownEventType);
  EXPECT_EQ(addresses(b.click(cross, bl::kUpEventType)), std::vector<std::string>{"ack"});
  EXPECT_EQ(b.state(), "closing");
}

TEST(OrvatPopupSeq, FlashTimeline)
{
  SeqBench b;
  b.open();
  bl::Widget& panel = b.flash();
  const Rect sine = b.child("menu/home/sine")->getBounds();
  b.say("do/seq_fill/sine");
  b.step(125);
  // Halfway: alpha (1 − ½)³, bounds halfway to the rectangle grown by a
  // quarter of its height.
  EXPECT_EQ(panel.getFloatVectorProperty(Path("color")), (std::vector<float>{0.88f, 0.94f, 1.0f, 0.125f}));
  const float g = sine.height() * 0.25f * 0.5f;
  expectRect(panel.getBounds(), Rect(sine.x() - g, sine.y() - g, sine.width() + 2 * g, sine.height() + 2 * g));

  // A second press within 250 ms moves the flash and restarts its time;
  // the first one never ends on its own.
  const Rect invert = b.child("menu/home/invert")->getBounds();
  b.say("do/seq_fill/invert");
  expectRect(panel.getBounds(), invert);
  b.step(200);  // 325 ms after the first press
  EXPECT_EQ(panel.getIntProperty(Path("enabled")), 1);
  b.step(49);
  EXPECT_EQ(panel.getIntProperty(Path("enabled")), 1);
  b.step(1);
  EXPECT_EQ(panel.getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(panel.getFloatVectorProperty(Path("color"))[3], 0.0f);
  const float grown = invert.height() * 0.25f;
  expectRect(panel.getBounds(),
             Rect(invert.x() - grown, invert.y() - grown, invert.width() + 2 * grown, invert.height() + 2 * grown));
  EXPECT_EQ(b.state(), "open");

  // A flash started just before closing runs its course; the panel ends
  // disabled.
  b.say("do/seq_clear_lfos");
  b.say("do/close");
  for (int i = 0; i < 20; ++i) b.step(16);
  EXPECT_EQ(b.state(), "closed");
  EXPECT_EQ(panel.getIntProperty(Path("enabled")), 0);
}

// Each opening shows the one page; the separator draws its six lines in
// "mark".
TEST(OrvatPopupSeq, OpensOnItsPageAndDrawsTheSeparator)
{
  SeqBench b;
  b.open();
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  b.bench.theme.properties[Path("mark")] = Value({0.0f, 0.0f, 1.0f, 1.0f});
  b.bench.draw(*b.child("menu/home/separator"));
  EXPECT_EQ(b.bench.canvas.argsOf("nvgMoveTo").size(), 6u);
  EXPECT_EQ(b.bench.canvas.argsOf("nvgStroke").size(), 1u);
  EXPECT_EQ(b.bench.canvas.lastCall("nvgStrokeColor").str(), "nvgStrokeColor(0, 0, 1, 1)");
}
}  // namespace
