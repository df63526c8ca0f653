/*
 * Runs a popup whose content is a single tree view filling the panel, with a close box drawn over
 * its top right corner. Entering the kPreOpen state queues a request to update the collection in
 * collectionPath, so that path has to arrive before the popup opens. While it is open, an event is
 * offered to the close box first and then to the tree; closePressed links the press, the release
 * and the drawing of the box. Messages that concern neither the tree nor the collection go on to
 * Popup.
 */
#include "BLPopupTreePicker.h"

#include <cmath>

#include "KTTreeView.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace popupStates;

struct PickerWords
{
  Path tree{"tree"};
  Path param{"param"};
  Path atRoot{"at_root"};
  Path opacity{"opacity"};
  Path mark{"mark"};
  Path paper{"paper"};
  Path doClose{"do/close"};
  Path doMoveOut{"do/move_out"};
  Path doGoOut{"do/go_out"};
  Path setPropCollection{"set_prop/collection"};
  Path setPropOpacity{"set_prop/opacity"};
  Path updateCollection{"do/update_collection"};
  Path ack{"ack"};
  Path ok{"ok"};
  Path busy{"busy"};
};

const PickerWords& words()
{
  // Built at the first call, so it does not depend on the order in which other files' statics are
  // set up.
  static const PickerWords w;
  return w;
}
}  // namespace

PopupTreePicker::PopupTreePicker(Collection widgets, const WidgetProperties& properties)
    : Popup(std::move(widgets), properties, kPopupMenuSize)
{
  holdSide_ = 2.0f;
  // "visible" because the popup core steps and draws only visible children.
  widgets_.add_unique<TreeView>(
      words().tree,
      {{"text_size", 0.2f}, {"font", "brenlowsans"}, {"param", Value(getTextProperty(words().param))}, {"visible", 1}});
}

PopupTreePicker::~PopupTreePicker() = default;

// May return null, so each caller tests the result.
Widget* PopupTreePicker::tree_() const
{
  return child_(words().tree);
}

void PopupTreePicker::receiveFileTree(FileTree* tree)
{
  if (Widget* browser = tree_()) browser->receiveFileTree(tree);
}

void PopupTreePicker::setupParams()
{
  if (Widget* browser = tree_()) browser->setupParams();
}

void PopupTreePicker::setDirty(bool dirty)
{
  View::setDirty(dirty);
}

void PopupTreePicker::setTreeOpacity(float treeOpacity)
{
  if (Widget* browser = tree_()) sendMessage(*browser, Message(words().setPropOpacity, Value(treeOpacity)));
}

// Relative to the panel's top left corner, in grid units. draw() works out the same place in
// pixels, so the two must change together.
Rect PopupTreePicker::closeBoxRect() const
{
  return Rect(animatedContent.width() - kCloseBoxSide, 0, kCloseBoxSide, kCloseBoxSide);
}

void PopupTreePicker::resizeSubviews(Rect content)
{
  if (Widget* browser = tree_()) browser->setBounds(Rect(0, 0, content.width(), content.height()));
}

// Starts the tree fully transparent, so that it does not show before fadeContent_ raises its
// opacity.
void PopupTreePicker::startContent_()
{
  setTreeOpacity(0.0f);
}

void PopupTreePicker::fadeContent_(float contentOpacity)
{
  setTreeOpacity(contentOpacity);
}

bool PopupTreePicker::doStateChange(Symbol newState)
{
  // The base goes first: if it refuses the change, no update is queued and the tree is not set up
  // again.
  if (!Popup::doStateChange(newState)) return false;
  if (newState == kPreOpen)
  {
    pendingMessage = Message(words().updateCollection, Value(collectionPath.toText()));
    setupParams();
  }
  return true;
}

void PopupTreePicker::handlePopupMessage_(const Message& message, MessageList* replies)
{
  const PickerWords& w = words();
  const Path& address = message.address;
  if (address == w.doMoveOut)
  {
    if (getState() != kOpen)
    {
      if (replies) replies->push_back(Message(w.busy));
      return;
    }
    Widget* browser = tree_();
    // Moving out climbs one level while at_root is 0. At the root, or when the tree or its at_root
    // property is absent, there is nowhere to climb and the popup closes; both cases reply ok.
    if (!browser || !browser->hasProperty(w.atRoot) || browser->getIntProperty(w.atRoot) != 0)
      Popup::handlePopupMessage_(Message(w.doClose), replies);
    else
      sendMessage(*browser, Message(w.doGoOut));
    if (replies) replies->push_back(Message(w.ok));
    return;
  }
  if (address == w.setPropCollection)
  {
    collectionPath = runtimePath(message.value.getTextValue());
    return;
  }
  if (!address.empty() && address[0] == kSetParamWord)
  {
    // The tail is the address without its set_param word. Only the tree's own parameter is passed
    // on; changes to others end here and do not reach Popup.
    if (Widget* browser = tree_(); browser && tail(address) == runtimePath(getTextProperty(w.param)))
      sendMessage(*browser, message);
    return;
  }
  Popup::handlePopupMessage_(message, replies);
}

MessageList PopupTreePicker::routeOpenEvent_(const GUICoordinates& coords, const GUIEvent& event, const DrawContext& dc)
{
  const PickerWords& w = words();
  const Vec2 p = event.position;
  // Events outside the panel still pass while a child has the capture or the close box is held, so
  // a drag or press that began inside gets its release.
  if (!popupUtils::rectContains(animatedContent, p) && !capturedWidget_ && !closePressed)
  {
    if (event.type == kScrollEventType) return {};
    return {Message(w.ack)};
  }

  const Vec2 local = viewToContent(p, coords.gridSizeInPixels).value_or(p) - animatedContent.topLeft();
  const Rect box = closeBoxRect();
  const bool inBox =
      box.x() <= local.x() && local.x() < box.right() && box.y() <= local.y() && local.y() < box.bottom();
  if (event.type == kDownEventType && inBox)
  {
    closePressed = true;
    // Names Widget's version to pass over this class's own setDirty.
    Widget::setDirty(true);
    return {Message(w.ack)};
  }
  // Once the box is pressed it takes every event until the release, so the tree sees none of them.
  if (closePressed)
  {
    if (event.type == kUpEventType)
    {
      closePressed = false;
      Widget::setDirty(true);
      // Sliding off the box before letting go cancels the close.
      if (inBox) doStateChange(kClosing);
    }
    return {Message(w.ack)};
  }
  return routeToChildren_(coords, event, dc);
}

void PopupTreePicker::draw(DrawContext dc)
{
  const PickerWords& w = words();
  const DrawContext pdc = withPalette_(dc);
  const DrawingProperties& pal = *pdc.drawingProperties;
  NVGcontext* vg = dc.vg;

  const float drawnOpacity = hasProperty(w.opacity) ? getFloatProperty(w.opacity) : 1.0f;
  const NVGcolor outline = scaleAlpha(colorFromValue(pal.getProperty(w.mark)), drawnOpacity);
  const NVGcolor paper = colorFromValue(pal.getProperty(w.paper));
  // Whole pixels per grid unit: 40.7 becomes 40.
  const int ig = static_cast<int>(std::trunc(dc.coords.gridSizeInPixels));
  const float igf = static_cast<float>(ig);
  const Rect q = contentPixelRect_(dc);

  if (drawBody)
  {
    nvgSave(vg);
    applyContentTransform_(dc, q);
    drawPanelAndChildren_(pdc, q, paper);
    // Restored here so that the outline is stroked outside the content transform, which is applied
    // afresh for the cross. The cross comes last to lie above the tree.
    nvgRestore(vg);
  }
  if (drawTail) strokeOutline_(dc, q, outline, igf / 32.0f);
  if (drawBody)
  {
    nvgSave(vg);
    applyContentTransform_(dc, q);
    const float side = kCloseBoxSide * igf;
    // A held box sinks by 1/32 of a grid unit, 2 pixels when the unit is 64.
    const float sink = closePressed ? igf / 32.0f : 0.0f;
    const Rect box(q.x() + (animatedContent.width() - kCloseBoxSide) * igf, q.y() + sink, side, side);
    // The cross takes 28/33 of the box, centred in it.
    const float crossSide = kCloseBoxSide * 0.8484849f * igf;
    Rect cross(0, 0, crossSide, crossSide);
    cross.setCenter(box.center());
    // The outline colour already carries drawnOpacity, so the two multiply: 0.5 and 0.5 leave a
    // quarter.
    nvgStrokeColor(vg, scaleAlpha(outline, opacity));
    drawCloseX(vg, cross);
    nvgRestore(vg);
  }
}
}  // namespace bl
