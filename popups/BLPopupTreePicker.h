#pragma once

#include "BLPath.h"
#include "BLPopup.h"
#include "KTMath2D.h"
#include "KTView.h"

namespace bl
{
class FileTree;

// The popup through which one file of a collection is picked: the popup core
// around one file-tree browser, "tree", that fills the content. No title, no
// pages, no tail; a close box of its own in the top right corner.
//
// Each time it starts to wait ("pre_open") it sets the browser up and asks
// the editor to rescan its collection ("do/update_collection" with the
// "collection" text), whose new tree comes back through receiveFileTree. The
// browser's choice goes up unchanged ("view/set_param/<param>", flags 3) and
// the picker stays open; "set_param" for the picker's own "param" reaches
// the browser, which marks that file.
//
// Main thread only.
class PopupTreePicker : public Popup
{
 public:
  // The content size when a request names none, grid units.
  static constexpr Rect kPopupMenuSize{0, 0, 4, 6};
  // Side of the close box, grid units.
  static constexpr float kCloseBoxSide = 0.33f;

  PopupTreePicker(Collection widgets, const WidgetProperties& properties);
  ~PopupTreePicker() override;

  void receiveFileTree(FileTree* tree) override;
  void setupParams() override;
  // Every widget below, visible or not, then the picker.
  void setDirty(bool dirty) override;
  void draw(DrawContext dc) override;
  bool doStateChange(Symbol newState) override;
  // The browser fills the content: (0, 0, width, height).
  void resizeSubviews(Rect content) override;

  void setTreeOpacity(float treeOpacity);
  // Relative to the content's top left corner, grid units.
  Rect closeBoxRect() const;

  Path collectionPath;  // from "set_prop/collection"
  bool closePressed{false};

 protected:
  void handlePopupMessage_(const Message& message, MessageList* replies) override;
  void startContent_() override;
  void fadeContent_(float contentOpacity) override;
  MessageList routeOpenEvent_(const GUICoordinates& coords, const GUIEvent& event, const DrawContext& dc) override;
  bool holdsPointer_() const override { return closePressed; }

 private:
  Widget* tree_() const;
};
}  // namespace bl
