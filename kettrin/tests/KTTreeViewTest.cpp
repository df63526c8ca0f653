#include "KTTreeView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KTFiles.h"
#include "KTWidgetTestView.h"

using bl::FileTree;
using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::Rect;
using bl::TextPath;
using bl::TreeView;
using bl::Value;
using bl::Vec2;
using bl::WidgetProperties;
using kttest::describe;
using kttest::DrawBench;
using kttest::text;
using kttest::WidgetHarness;

namespace
{
// Preset files below a fresh folder, scanned into a file tree.
struct PresetFolder
{
  explicit PresetFolder(const std::vector<std::string>& names)
  {
    for (const std::string& name : names)
    {
      std::filesystem::create_directories((folder.path() / name).parent_path());
      testsupport::writeFile(folder.path() / name, "x");
    }
    tree = std::make_unique<FileTree>(bl::fsToBLPath(folder.path()), bl::TextFragment("blpreset"));
    tree->scan();
  }

  testsupport::TemporaryFolder folder;
  std::unique_ptr<FileTree> tree;
};

std::vector<std::string> standardPresets()
{
  std::vector<std::string> names{"b.blpreset",
                                 "C.blpreset",
                                 "a/x.blpreset",
                                 "Factory/Lead.blpreset",
                                 "Factory/Pad.blpreset",
                                 "Factory/Bass/Deep.blpreset",
                                 "Factory/Bass/Sub.blpreset",
                                 "Many/f20x/inner.blpreset"};
  char name[32];
  for (int i = 0; i < 40; ++i)
  {
    std::snprintf(name, sizeof name, "Many/f%02d.blpreset", i);
    names.push_back(name);
  }
  return names;
}

std::string joined(const TextPath& p)
{
  return bl::toStdString(p.toText());
}

std::vector<std::string> rowNames(const std::vector<TreeView::item>& rows)
{
  std::vector<std::string> out;
  for (const TreeView::item& row : rows) out.push_back(joined(row.path) + (row.isFolder ? "/" : ""));
  return out;
}

// A browser for "current_patch" at (1, 0.5, 4, 6), text size 0.2, in a
// 100-pixel grid: rows 0.28 high below a header of 0.33, a list 5.67 high.
constexpr float kX = 1.0f;
constexpr float kY = 0.5f;
constexpr float kRow = 0.28f;
constexpr float kHeader = 0.33f;

struct TreeRig
{
  explicit TreeRig(WidgetProperties extra = {}) : presets(standardPresets())
  {
    extra.insert(extra.begin(), {"text_size", 0.2f});
    extra.insert(extra.begin(), {"param", "current_patch"});
    extra.insert(extra.begin(), {"bounds", Rect(kX, kY, 4, 6).toValue()});
    bl::setParameterInfo(h.store, Path("current_patch"), bl::PropertyTree{{"name", "current_patch"}});
    tree = h.add<TreeView>("tree", extra);
    tree->receiveFileTree(presets.tree.get());
    h.start();
  }

  // The middle of row i's text at the present scroll.
  Vec2 row(int i) const
  {
    return Vec2(kX + 1.0f, kY + kHeader + kRow * static_cast<float>(i) + kRow / 2 - tree->getScrollPosition());
  }
  static Vec2 back() { return Vec2(kX + 0.15f, kY + 0.15f); }

  void receive(const Value& value)
  {
    h.view->enqueueMessage(Message(Path("set_param/current_patch"), value, 4));
    h.frame();
  }

  MessageList event(const GUIEvent& e) { return h.send(*tree, e); }

  PresetFolder presets;
  WidgetHarness h;
  TreeView* tree{nullptr};
};
}  // namespace

TEST(TreeView, ListsAFolderInCollationOrderWithFoldersMarked)
{
  TreeRig rig;
  TreeView& tv = *rig.tree;
  EXPECT_EQ(rowNames(tv.getItems()), (std::vector<std::string>{"a/", "b.blpreset", "C.blpreset", "Factory/", "Many/"}));
  EXPECT_EQ(tv.getIntProperty(Path("at_root")), 1);

  EXPECT_EQ(rowNames(tv.getTreeItemsAtPath(TextPath("Factory"))),
            (std::vector<std::string>{"Factory/Bass/", "Factory/Lead.blpreset", "Factory/Pad.blpreset"}));
  // A file lists what follows it in its folder; a missing folder nothing.
  EXPECT_EQ(rowNames(tv.getTreeItemsAtPath(TextPath("Factory/Lead.blpreset"))),
            std::vector<std::string>{"Factory/Pad.blpreset"});
  EXPECT_TRUE(tv.getTreeItemsAtPath(TextPath("Factory/Missing")).empty());
  EXPECT_TRUE(tv.getTreeItemsAtPath(TextPath("b.blpreset/deeper")).empty());

  // Without a tree, or with a root that is not there, nothing.
  TreeView lone;
  EXPECT_TRUE(lone.getTreeItemsAtPath(TextPath()).empty());
  FileTree missing(TextPath("/no/such/folder/anywhere"), bl::TextFragment("blpreset"));
  missing.scan();
  lone.receiveFileTree(&missing);
  lone.setupParams();
  EXPECT_TRUE(lone.getItems().empty());
}

TEST(TreeView, TheListScrollsOnlyWhenItsRowsDoNotFit)
{
  // 20 rows of 0.28 (5.6) fit the 5.67 list; 21 (20 files and a folder)
  // scroll by at most 5.88 - 5.67 = 0.21.
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i)
  {
    names.push_back("Twenty/r" + std::to_string(100 + i) + ".blpreset");
    names.push_back("Twenty/one/r" + std::to_string(100 + i) + ".blpreset");
  }
  PresetFolder presets(names);
  struct Case
  {
    const char* folder;
    WidgetProperties extra;
    bool scrollable;
    float maxScroll;
  };
  for (const Case& c : {Case{"Twenty", {}, true, 0.21f}, Case{"Twenty/one", {}, false, 0},
                        Case{"Twenty", {{"has_scroll", 0}}, false, 0.21f}})
  {
    WidgetProperties p = c.extra;
    p.push_back({"bounds", Rect(0, 0, 4, 6).toValue()});
    p.push_back({"text_size", 0.2f});
    TreeView tv(p);
    tv.receiveFileTree(presets.tree.get());
    tv.setCurrentDir(TextPath(c.folder));
    const TreeView::ScrollLayout L = tv.getScrollLayout();
    EXPECT_NEAR(L.rowHeight, 0.28f, 1e-6) << c.folder;
    EXPECT_NEAR(L.headerHeight, 0.33f, 1e-6) << c.folder;
    EXPECT_NEAR(L.maxScroll, c.maxScroll, 1e-5) << c.folder;
    EXPECT_EQ(L.scrollable, c.scrollable) << c.folder;
  }
}

TEST(TreeView, ReleasingOnARowEntersAFolderOrChoosesAFile)
{
  TreeRig rig;
  // A folder: entered, and said so.
  rig.h.click(rig.row(3).x(), rig.row(3).y());
  EXPECT_EQ(describe(rig.h.take()), (std::vector<std::string>{"ack 0 [undefined]", "do/go_in 0 Factory"}));
  EXPECT_EQ(joined(rig.tree->getCurrentDir()), "Factory");
  EXPECT_EQ(rig.tree->getIntProperty(Path("at_root")), 0);

  // A file: its path as the parameter's new value, one whole change; the
  // widget waits for the value to come back before it shows the choice.
  rig.h.click(rig.row(1).x(), rig.row(1).y());
  EXPECT_EQ(describe(rig.h.take()),
            (std::vector<std::string>{"ack 0 [undefined]", "view/set_param/current_patch 3 Factory/Lead.blpreset"}));
  EXPECT_TRUE(rig.tree->getSelectedPath().empty());

  // Dragged off the row and not back: nothing. Off and back again: chosen.
  for (const bool comeBack : {false, true})
  {
    rig.h.down(rig.row(2).x(), rig.row(2).y());
    rig.h.frame();
    rig.h.drag(rig.row(1).x(), rig.row(1).y());
    rig.h.frame();
    const Vec2 end = comeBack ? rig.row(2) : rig.row(1);
    rig.h.drag(end.x(), end.y());
    rig.h.frame();
    rig.h.up(end.x(), end.y());
    rig.h.frame();
    const std::vector<std::string> expected =
        comeBack ? std::vector<std::string>{"ack 0 [undefined]", "view/set_param/current_patch 3 Factory/Pad.blpreset"}
                 : std::vector<std::string>{"ack 0 [undefined]"};
    EXPECT_EQ(describe(rig.h.take()), expected) << comeBack;
  }
}

TEST(TreeView, TheBackChevronGoesUpAndCentresTheFolderLeft)
{
  TreeRig rig;
  // At the root it takes the press and does nothing.
  rig.h.click(TreeRig::back().x(), TreeRig::back().y());
  EXPECT_EQ(describe(rig.h.take()), std::vector<std::string>{"ack 0 [undefined]"});
  EXPECT_FALSE(rig.tree->goOut());

  rig.tree->handleMessage(Message(Path("do/set_dir"), Value("Many/f20x")), nullptr);
  EXPECT_EQ(joined(rig.tree->getCurrentDir()), "Many/f20x");
  rig.h.click(TreeRig::back().x(), TreeRig::back().y());
  EXPECT_EQ(describe(rig.h.take()), (std::vector<std::string>{"ack 0 [undefined]", "do/go_out 0 [undefined]"}));
  EXPECT_EQ(joined(rig.tree->getCurrentDir()), "Many");
  // "Many/f20x" is row 21 of 41: centred, (21.5 × 0.28) − 5.67 / 2.
  EXPECT_NEAR(rig.tree->getScrollPosition(), 21.5f * 0.28f - 5.67f / 2, 1e-4);

  // "do/go_out" and "do/set_dir" by message; a value that is no text is the
  // root.
  rig.tree->handleMessage(Message(Path("do/go_out")), nullptr);
  EXPECT_TRUE(rig.tree->getCurrentDir().empty());
  rig.tree->handleMessage(Message(Path("do/set_dir"), Value("Factory/Bass")), nullptr);
  EXPECT_EQ(joined(rig.tree->getCurrentDir()), "Factory/Bass");
  rig.tree->handleMessage(Message(Path("do/set_dir"), Value(3.0f)), nullptr);
  EXPECT_TRUE(rig.tree->getCurrentDir().empty());
}

TEST(TreeView, TheChosenFileComesBackAsAValue)
{
  TreeRig rig;
  // Written without its extension, it still finds its file: the folder
  // opens and the file is marked.
  rig.receive(Value("Factory/Bass/Deep"));
  EXPECT_EQ(joined(rig.tree->getCurrentDir()), "Factory/Bass");
  EXPECT_EQ(joined(rig.tree->getSelectedPath()), "Factory/Bass/Deep");

  // A file far down a long folder is scrolled to the middle.
  rig.receive(Value("Many/f35.blpreset"));
  EXPECT_EQ(joined(rig.tree->getCurrentDir()), "Many");
  EXPECT_NEAR(rig.tree->getScrollPosition(), std::min(35.5f * 0.28f - 5.67f / 2, 41 * 0.28f - 5.67f), 1e-4);
  // One already in full view is left where it is.
  const float before = rig.tree->getScrollPosition();
  rig.receive(Value("Many/f33.blpreset"));
  EXPECT_EQ(rig.tree->getScrollPosition(), before);

  // Values that are no text clear the choice and show the root.
  rig.receive(Value({1.0f, 2.0f}));
  EXPECT_TRUE(rig.tree->getSelectedPath().empty());
  EXPECT_TRUE(rig.tree->getCurrentDir().empty());

  // Other parameters, and messages that are not the browser's, change
  // nothing; foreign addresses are handed back.
  MessageList replies;
  rig.tree->handleMessage(Message(Path("set_param/other"), Value("Factory/Pad")), &replies);
  rig.tree->handleMessage(Message(Path("update/x"), Value(5)), &replies);
  rig.tree->handleMessage(Message(Path("do/whatever"), Value(5)), &replies);
  EXPECT_EQ(describe(replies), std::vector<std::string>{"update/x 0 5"});
  EXPECT_TRUE(rig.tree->getCurrentDir().empty());
}

TEST(TreeView, WheelsScrollThreeRowsALineAndFastOnesFling)
{
  TreeRig rig;
  rig.tree->setCurrentDir(TextPath("Many"));
  const float maxScroll = 41 * kRow - 5.67f;
  // One line down, then one up: three rows each way, never below 0.
  rig.h.wheel(2, 3, -1);
  rig.h.frame();
  EXPECT_NEAR(rig.tree->getScrollPosition(), 0.84f, 1e-5);
  rig.h.wheel(2, 3, 2);
  rig.h.frames(30);
  EXPECT_EQ(rig.tree->getScrollPosition(), 0.0f);
  EXPECT_EQ(rig.tree->getScrollMotion().state, bl::kMotionInactive);

  // Three lines within 20 ms pool to 8400 pixels a second: the list flings
  // at the first frame 80 ms after the last of them.
  rig.h.wheel(2, 3, -1, 1.00);
  rig.h.wheel(2, 3, -1, 1.01);
  rig.h.wheel(2, 3, -1, 1.02);
  rig.h.frame();
  int ms = 16;
  while (rig.tree->getScrollMotion().state != bl::kMotionFling && ms < 400)
  {
    rig.h.frame();
    ms += 16;
  }
  EXPECT_EQ(ms, 80);
  const float atFling = rig.tree->getScrollPosition();
  EXPECT_NEAR(atFling, 3 * 0.84f, 1e-4);
  rig.h.frames(120);
  EXPECT_GT(rig.tree->getScrollPosition(), atFling);
  EXPECT_LE(rig.tree->getScrollPosition(), maxScroll);
  EXPECT_EQ(rig.tree->getScrollMotion().state, bl::kMotionInactive);
}

TEST(TreeView, TrackpadsStretchPastTheEndAndSpringBack)
{
  TreeRig rig;
  rig.tree->setCurrentDir(TextPath("Many"));
  const float maxScroll = 41 * kRow - 5.67f;
  auto pad = [&](std::int8_t phase, float dy, double t, std::int8_t momentum = bl::kPhaseNone) {
    rig.h.host->scroll(WidgetHarness::points(2, 3), Vec2(0, dy), phase, momentum, true, t);
  };
  pad(bl::kPhaseBegan, 0, 1.0);
  double t = 1.0;
  for (int i = 0; i < 60; ++i) pad(bl::kPhaseChanged, -20, t += 0.01);
  rig.h.frame();
  EXPECT_EQ(rig.tree->getScrollPosition(), maxScroll);
  const float stretch = rig.tree->getScrollMotion().stretch;
  EXPECT_GT(stretch, 0.0f);

  // The system's momentum events change nothing.
  pad(bl::kPhaseNone, -50, t += 0.01, bl::kPhaseChanged);
  rig.h.frame();
  EXPECT_EQ(rig.tree->getScrollMotion().stretch, stretch);

  pad(bl::kPhaseEnded, 0, t += 0.01);
  rig.h.frame();
  EXPECT_EQ(rig.tree->getScrollMotion().state, bl::kMotionSpring);
  int frames = 0;
  while (rig.tree->getScrollMotion().state != bl::kMotionInactive && frames < 200)
  {
    EXPECT_GE(std::fabs(rig.tree->getScrollMotion().stretch), 1.0f);
    rig.h.frame();
    ++frames;
  }
  EXPECT_LT(frames, 200);
  EXPECT_EQ(rig.tree->getScrollMotion().stretch, 0.0f);
  EXPECT_EQ(rig.tree->getScrollPosition(), maxScroll);

  // A quick swipe in the middle flings on its own.
  pad(bl::kPhaseBegan, 0, t += 1);
  for (int i = 0; i < 3; ++i) pad(bl::kPhaseChanged, 30, t += 0.01);
  pad(bl::kPhaseEnded, 0, t += 0.01);
  rig.h.frame();
  EXPECT_EQ(rig.tree->getScrollMotion().state, bl::kMotionFling);
}

TEST(TreeView, TheScrollbarPagesAndItsThumbDrags)
{
  TreeRig rig;
  rig.tree->setCurrentDir(TextPath("Many"));
  const float maxScroll = 41 * kRow - 5.67f;
  // The track is the last quarter grid unit; the thumb starts at the top
  // (5.67 / 11.48 of the list long).
  const float trackX = kX + 4 - 0.1f;
  const float thumbLength = 5.67f / (41 * kRow) * 5.67f;
  MessageList replies = rig.event(bl::makePointerEvent(bl::kDownEventType, Vec2(trackX, kY + 5.5f)));
  EXPECT_EQ(describe(replies), std::vector<std::string>{"ack 0 [undefined]"});
  EXPECT_EQ(rig.tree->getScrollMotion().state, bl::kMotionFling);
  EXPECT_GT(rig.tree->getScrollMotion().flingSign, 0.0f);
  rig.event(bl::makePointerEvent(bl::kUpEventType, Vec2(trackX, kY + 5.5f)));
  rig.h.frames(60);
  // A page is the list less a row: 5.39 grid units, near enough.
  EXPECT_NEAR(rig.tree->getScrollPosition(), 5.39f, 0.6f);

  // The thumb follows the pointer over its travel, and stops at the ends.
  rig.tree->handleMessage(Message(Path("do/set_dir"), Value("Factory")), nullptr);
  rig.tree->handleMessage(Message(Path("do/set_dir"), Value("Many")), nullptr);
  ASSERT_EQ(rig.tree->getScrollPosition(), 0.0f);
  const float travel = 5.67f - thumbLength;
  const float grab = kY + kHeader + 0.05f;
  rig.h.down(trackX, grab);
  rig.h.frame();
  struct Case
  {
    float by;
    float scroll;
  };
  for (const Case c :
       {Case{travel / 2, maxScroll / 2}, Case{-3, 0}, Case{travel / 4, maxScroll / 4}, Case{travel + 2, maxScroll}})
  {
    rig.h.drag(trackX, grab + c.by);
    rig.h.frame();
    EXPECT_NEAR(rig.tree->getScrollPosition(), c.scroll, 2e-3) << c.by;
  }
  rig.h.up(trackX, kY + 3);
  rig.h.frame();

  // At the end, a click above the thumb pages back.
  rig.event(bl::makePointerEvent(bl::kDownEventType, Vec2(trackX, kY + kHeader + 0.5f)));
  EXPECT_EQ(rig.tree->getScrollMotion().state, bl::kMotionFling);
  EXPECT_LT(rig.tree->getScrollMotion().flingSign, 0.0f);
}

TEST(TreeView, DisabledOrUnscrollableBrowsersIgnoreInput)
{
  TreeRig rig({{"enabled", 0}});
  for (const Vec2 p : {rig.row(1), TreeRig::back()})
    for (const bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType})
      EXPECT_TRUE(rig.event(bl::makePointerEvent(type, p)).empty());
  EXPECT_TRUE(rig.event(bl::makeScrollEvent(rig.row(1), Vec2(0, -1))).empty());

  TreeRig fixed({{"has_scroll", 0}});
  fixed.tree->setCurrentDir(TextPath("Many"));
  fixed.event(bl::makeScrollEvent(fixed.row(1), Vec2(0, -5)));
  EXPECT_EQ(fixed.tree->getScrollPosition(), 0.0f);
}

// ---- Drawing

namespace
{
// A browser drawn alone, 4 × 6 grid units at 100 pixels: W 400, H 600, rows
// R 28 below a header E 33, text S 20; lines 2 pixels wide.
struct DrawnTree
{
  explicit DrawnTree(const char* folder, WidgetProperties extra = {})
      : presets(standardPresets()),
        tree([&] {
          extra.push_back({"bounds", Rect(0, 0, 4, 6).toValue()});
          extra.push_back({"text_size", 0.2f});
          extra.push_back({"stroke_width", 0.02f});
          extra.push_back({"param", "current_patch"});
          return extra;
        }()),
        bench(100.0f, 400, 600)
  {
    tree.receiveFileTree(presets.tree.get());
    tree.setupParams();
    tree.setCurrentDir(TextPath(folder));
  }

  void draw() { bench.draw(tree); }

  std::vector<std::string> texts() const
  {
    std::vector<std::string> out;
    for (const NVGrecordedCall& call : nvgRecordedCalls(bench.canvas.vg()))
      if (call.name == "nvgText") out.push_back(call.text);
    return out;
  }

  PresetFolder presets;
  TreeView tree;
  DrawBench bench;
};

constexpr float R = 28, E = 33, S = 20;
}  // namespace

TEST(TreeViewDrawing, OnlyTheRowsInViewAreDrawnAndThePictureIsTheSame)
{
  DrawnTree d("Many");
  const TreeView::ScrollLayout L = d.tree.getScrollLayout();
  ASSERT_TRUE(L.scrollable);
  const float listWidth = 400 - 25;
  const float D = 600 - E;
  const bl::FontResource* font = d.bench.resources.fonts[Path("d_din")].get();

  struct Case
  {
    float scrollPx;
    float pressRowAt;  // grid y of a press in the list, or 0 for none
  };
  for (const Case c : {Case{0, 0}, Case{237.5f, 0}, Case{237.5f, 2.0f}, Case{581, 5.9f}})
  {
    d.tree.applyScrollDeltaPx(c.scrollPx - d.tree.getScrollPosition() * 100, L, 100);
    if (c.pressRowAt > 0)
      d.tree.processGUIEvent(d.bench.coords, bl::makePointerEvent(bl::kDownEventType, Vec2(1, c.pressRowAt)),
                             d.bench.dc());
    d.draw();
    // Rows that reach into the list, and a spare at either end, are all
    // that is drawn.
    const std::vector<std::string> texts = d.texts();
    EXPECT_LE(texts.size(), static_cast<std::size_t>(D / R) + 3) << c.scrollPx;

    // Every row of the folder drawn under the list's clip gives the same
    // picture (left of the track's line, below the header's).
    DrawBench reference(100.0f, 400, 600);
    NVGcontext* vg = reference.canvas.vg();
    const float O = d.tree.getScrollPosition() * 100;
    nvgSave(vg);
    nvgIntersectScissor(vg, 0, E, listWidth, D);
    nvgFillColor(vg, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    nvgStrokeColor(vg, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    for (std::size_t i = 0; i < d.tree.getItems().size(); ++i)
    {
      float y = E + static_cast<float>(i) * R - O;
      if (c.pressRowAt > 0 && static_cast<int>(i) == static_cast<int>((c.pressRowAt - E / 100 + O / 100) / 0.28f))
        y += 100.0f / 32;
      d.tree.drawTextItem(vg, d.tree.getItems()[i], font, Vec2(0, y), S, R, listWidth - E);
    }
    nvgRestore(vg);

    const NVGimageData a = nvgScreenData(d.bench.canvas.vg());
    const std::vector<std::uint8_t> drawn(a.pixels, a.pixels + static_cast<std::ptrdiff_t>(a.stride) * a.height);
    const NVGimageData b = nvgScreenData(vg);
    int differing = 0;
    for (int y = static_cast<int>(E) + 2; y < 600; ++y)
      if (std::memcmp(drawn.data() + static_cast<std::ptrdiff_t>(y) * a.stride,
                      b.pixels + static_cast<std::ptrdiff_t>(y) * b.stride,
                      static_cast<std::size_t>(listWidth - 1) * 4))
        ++differing;
    EXPECT_EQ(differing, 0) << "rows of pixels differ at scroll " << c.scrollPx;
    d.tree.processGUIEvent(d.bench.coords, bl::makePointerEvent(bl::kUpEventType, Vec2(9, 9)), d.bench.dc());
  }
}

TEST(TreeViewDrawing, HeaderRowsScrollbarAndSelection)
{
  DrawnTree d("");
  d.draw();
  // Rows, then the back chevron (dimmed at the root), then the folder's path.
  EXPECT_EQ(d.texts(), (std::vector<std::string>{"a", "b", "C", "Factory", "Many", "/"}));
  std::vector<double> chevronRows;
  for (const auto& args : d.bench.canvas.argsOf("nvgTranslate")) chevronRows.push_back(args[1]);
  EXPECT_EQ(chevronRows, (std::vector<double>{E, E + 3 * R, E + 4 * R, (E - R) / 2}));
  EXPECT_NEAR(d.bench.canvas.argsOf("nvgStrokeColor")[1][3], 0.25, 1e-6);
  EXPECT_TRUE(d.bench.canvas.argsOf("nvgRect").empty()) << "no scrollbar for five rows";

  // A chosen file is marked with a dot at half the ink's alpha.
  d.tree.handleMessage(Message(Path("set_param/current_patch"), Value("Many/f05.blpreset")), nullptr);
  d.draw();
  EXPECT_EQ(d.texts().back(), "/Many");
  const auto dots = d.bench.canvas.argsOf("nvgCircle");
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_NEAR(dots[0][0], R / 2, 1e-4);
  EXPECT_NEAR(dots[0][1], E + 5 * R + R / 2, 1e-4);
  EXPECT_NEAR(dots[0][2], R / 10, 1e-4);
  // The thumb: 567 / 1148 of the list long, at its top, a third of "mark".
  const auto thumb = d.bench.canvas.argsOf("nvgRect");
  ASSERT_EQ(thumb.size(), 1u);
  EXPECT_NEAR(thumb[0][0], 375, 1e-4);
  EXPECT_NEAR(thumb[0][1], E, 1e-4);
  EXPECT_NEAR(thumb[0][3], 567.0 / 1148 * 567, 0.01);
  bool faintThumb = false;
  for (const auto& fill : d.bench.canvas.argsOf("nvgFillColor"))
    faintThumb = faintThumb || (std::fabs(fill[3] - 0.33) < 1e-6 && std::fabs(fill[2] - 0.2) < 1e-6);
  EXPECT_TRUE(faintThumb);
}

TEST(TreeViewDrawing, AMissingFolderOrFontIsShownPlainly)
{
  {
    FileTree missing(TextPath("/no/such/presets"), bl::TextFragment("blpreset"));
    missing.scan();
    DrawnTree d("", {{"missing_folder_text", "presets folder missing"}});
    d.tree.receiveFileTree(&missing);
    d.tree.setupParams();
    d.draw();
    EXPECT_EQ(d.texts(), (std::vector<std::string>{"presets folder missing", "/no/such/presets", "/"}));
  }
  {
    // Without its font: the chevron, lines and scrollbar, and no text.
    DrawnTree d("Many", {{"font", "absent"}});
    d.draw();
    EXPECT_TRUE(d.texts().empty());
    EXPECT_EQ(d.bench.canvas.argsOf("nvgRect").size(), 1u);
    EXPECT_FALSE(d.bench.canvas.argsOf("nvgStroke").empty());
  }
}

TEST(TreeViewDrawing, PictureForPeopleToLookAt)
{
  PresetFolder presets(standardPresets());
  WidgetHarness h;
  bl::setParameterInfo(h.store, Path("current_patch"), bl::PropertyTree{{"name", "current_patch"}});
  TreeView* tree = h.add<TreeView>("tree", {{"bounds", Rect(1, 0.5f, 4, 6).toValue()},
                                            {"text_size", 0.2f},
                                            {"param", "current_patch"},
                                            {"draw_border", 1},
                                            {"stroke_width", 0.02f}});
  tree->receiveFileTree(presets.tree.get());
  h.start();
  h.view->enqueueMessage(Message(Path("set_param/current_patch"), Value("Many/f12.blpreset"), 4));
  h.frames(2);
  h.writePicture("tree-view.png");
}
