#pragma once

#include <cstdint>
#include <vector>

#include "BLPath.h"
#include "KTMotionUtils.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
struct FontResource;

// Browses a file tree one folder at a time: a header with a back chevron and
// the folder's path, and below it a scrolling list of the folder's entries
// (names without extension, folders with a chevron). Releasing on a folder
// enters it, on the chevron goes up, on a file chooses it: the widget sends
// "view/set_param/<param>" with the file's relative path and flags 3. When
// the value comes back as "set_param", the file's folder opens, the file is
// marked with a dot and scrolled into view. The list scrolls by wheel,
// trackpad (tracking, fling, rubber-band spring) and a scrollbar.
//
// Only the rows that can be seen are drawn: a folder of thousands of files
// costs what a screenful does.
//
// Main thread only. The file tree belongs to the application view, which
// outlives the widget; rows hold copies of paths, never pointers into it.
class TreeView : public Widget
{
 public:
  // A wheel line moves this many rows.
  static constexpr float kRowsPerWheelLine = 3.0f;
  // Width of the scrollbar column, grid units.
  static constexpr float kScrollbarWidth = 0.25f;
  static constexpr float kSpringStiffness = 20.0f;

  struct item
  {
    TextPath path;  // below the tree's root; the last element is the entry's name
    bool isFolder{false};
  };

  // Geometry of the list in grid units, from the properties of the moment.
  struct ScrollLayout
  {
    float rowHeight{0.0f};
    float contentHeight{0.0f};
    float maxScroll{0.0f};
    bool scrollable{false};
    float headerHeight{0.0f};
  };

  explicit TreeView(const WidgetProperties& properties = {});
  ~TreeView() override;

  void handleMessage(Message message, MessageList* replies) override;
  void receiveFileTree(FileTree* tree) override;
  // Lists the folder shown and writes "at_root"; keeps the chosen file
  // centred when it is in that folder.
  void setupParams() override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  MessageList animate(int elapsedMs, DrawContext dc) override;
  void draw(DrawContext dc) override;

  void setCurrentDir(const TextPath& path);
  // Up one level, centring the folder just left; false at the root.
  bool goOut();
  // The entries of the folder at the path; for a path naming a file, the
  // entries after it in its folder.
  std::vector<item> getTreeItemsAtPath(const TextPath& path) const;
  ScrollLayout getScrollLayout() const;
  void scrollToItemCentered(const TextPath& path);
  bool itemFullyVisible(const TextPath& path) const;
  void applyScrollDeltaPx(float delta, const ScrollLayout& layout, float gridSize);
  void observeScrollEnd();
  void drawTextItem(NVGcontext* vg, const item& row, const FontResource* font, Vec2 topLeft, float textSize,
                    float rowHeight, float maxWidth) const;

  const std::vector<item>& getItems() const { return items_; }
  const TextPath& getCurrentDir() const { return currentDir_; }
  const TextPath& getSelectedPath() const { return selectedPath_; }
  float getScrollPosition() const { return scrollPosition_; }
  const ScrollMotion& getScrollMotion() const { return scrollMotion_; }

 private:
  int indexOfRow_(const TextPath& path) const;
  void followParam_(const Value& value);
  void stopScrolling_();
  // Moves the list by q pixels, clamped to the scroll range; what passes an
  // end builds the rubber-band stretch.
  void moveByPixels_(float deltaPx, const ScrollLayout& layout, float gridSize);

  TextPath selectedPath_;
  TextPath currentDir_;
  bool atRoot_{false};
  FileTree* fileTree_{nullptr};
  std::vector<item> items_;
  float scrollPosition_{0.0f};  // grid units, within [0, maxScroll]
  bool hasScrollbar_{false};
  ScrollMotion scrollMotion_{.speedLimit = 20000.0f};
  std::int32_t wheelSettleMs_{-1};  // ms left after the last plain wheel event; -1 none
  bool listPressed_{false};
  bool thumbDragging_{false};
  bool backPressed_{false};
  std::int32_t pressedRow_{-1};
  bool pressedRowValid_{false};
  Vec2 dragStart_;  // grid units from the widget's top left
  float dragStartScroll_{0.0f};
};
}  // namespace bl
