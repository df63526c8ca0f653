#pragma once

#include <vector>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLSignalProcessor.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLTree.h"
#include "BLValue.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "KTView.h"

// The editor's popup layer: it turns the request series that widgets return
// ("do/set_popup_widget", "do/set_popup_prop/<name>", "do/request_popup") into
// open popups, one at a time, places each beside its target, binds the
// popup's "*" widgets to the target parameter, closes the open popup on a
// press outside it, and moves the parameter popup between parameters.
//
// The layer owns no popup. It finds the popup by path in the editor's root
// view each time and talks to it only by messages delivered at once with no
// reply list (flags 0); popups answer through their frame step
// ("do/popup_closed", "do/popup_moved"), which the editor hands back here.
//
// Main thread only, inside the editor's frame step; no locks.

namespace bl
{
class AppView;

// The side of a request that names none.
inline constexpr Symbol kUndefinedSide = Symbol::fromHash(hash("undefined"));

// One request as the layer assembles it. It exists when popupPath is not
// empty. Moving one leaves the source empty.
struct PopupRequest
{
  PopupRequest() = default;
  PopupRequest(PopupRequest&& other) noexcept;
  PopupRequest& operator=(PopupRequest&& other) noexcept;
  PopupRequest(const PopupRequest&) = delete;
  PopupRequest& operator=(const PopupRequest&) = delete;

  bool exists() const { return !popupPath.empty(); }

  Path popupPath;         // the popup widget below the root view
  bool immediate{false};  // open without the hold phase
  Path modalParam;        // the parameter the popup works on
  Value targetRect;       // float array x, y, width, height in grid units
  Value clickPosition;    // where the press happened; carried, never sent
  Value popupSize;        // float array (0, 0, width, height); undefined: the popup's "content_size"
  Symbol popupSide{kUndefinedSide};
  std::vector<Message> extraMessages;  // "set_prop" messages for the popup, in arrival order
};

// The description of the processor whose "name" equals the text byte for
// byte; null when none does. Found where the name leads in the description
// tree, where every store keeps a description, so it takes one descent.
const PropertyTree* findParamDesc(const SignalProcessor& processor, const TextFragment& name);

// The widget of the root view's tree (any depth, tree order) with a non-zero
// "trigger_popup" whose "param" equals the path; else the first such widget
// that knows the path (a widget showing several parameters); else null.
Widget* findTriggerWidget(const View& root, const Path& param);

class PopupsLayer
{
 public:
  // "do/set_popup_widget": a new request series for the popup at the path.
  // Everything buffered before it is dropped, so that properties left by an
  // unfinished series never join another widget's request.
  void setPopupWidget(const Path& popupPath);
  // "do/set_popup_prop/<name>": "modal_param", "target_bounds",
  // "target_click_position", "popup_size" and "float_side" fill the
  // request's fields; any other name becomes a "set_prop/<name>" message for
  // the popup.
  void bufferPopupProp(Symbol name, const Value& value);
  // A finished message for the popup of the request being assembled.
  void queueWidgetMessage(const Message& message);
  // "do/request_popup": takes what was buffered and drops it (the press that
  // dismissed the same target), toggles the active popup closed (the same
  // popup and target), opens it at once (nothing active) or keeps it pending
  // while the active popup closes.
  void handleRequestForPopup(const View& root, const SignalProcessor& processor, bool immediate);
  // "do/cancel_popup": a waiting active popup fades out ("cancel"), and a
  // delayed pending request is dropped.
  void cancelPopupRequest(const View& root);
  // Drops a pending request that is not immediate.
  void cancelPendingDelayedOpen();

  void openNextPopup(const View& root, const SignalProcessor& processor, const PopupRequest& request);
  // Binds the active popup's widgets whose "param" begins with "*" to
  // targetParam: description, value and the modal registry.
  void sendParamsToPopup(const View& root, const SignalProcessor& processor);
  // "do/popup_closed": ends the turn of a popup that really is closed (or
  // has gone) and opens the pending request.
  void handlePopupClose(const View& root, const SignalProcessor& processor);
  void closePopup(const View& root);
  // Every press, in grid units, before any widget sees it: closes the open
  // popup when the press is outside its content.
  void dismissPopupOnClick(const View& root, const GUIEvent& event);

  // Moving the parameter popup along moveOrder.
  Path findAdjacentEligibleParam(const View& root, const SignalProcessor& processor, const Path& start, int direction,
                                 Symbol category) const;
  bool movePopup(const View& root, const SignalProcessor& processor, int direction, Symbol category);
  Symbol handlePopupMoved(const View& root, const SignalProcessor& processor);
  void sendMoveEligibility(const View& root, const SignalProcessor& processor) const;

  // The active popup widget; null when none is active or it has gone.
  Widget* findActivePopup(const View& root) const;

  // Written by the editor when it builds its widgets.
  Vec2 containerSize;         // grid units
  AppView* appView{nullptr};  // whose modal-widget registry the layer fills
  std::vector<Path> moveOrder;

  // Read by the editor.
  Path activePopup;  // opened and not yet reported closed
  Path targetParam;  // what "*" stands for in the active popup

  Value activeTargetBounds;
  Value dismissedBounds;  // the target of the popup the latest press closed
  PopupRequest requestBuffer;
  PopupRequest pendingRequest;
  Path moveTarget;
  Symbol moveCategory;
  Value moveIndicator;

 private:
  bool isEligible_(const SignalProcessor& processor, const Path& param, Symbol category) const;
  Rect placeContent_(Rect size, Rect target, Symbol side) const;
  void endTurn_();
};
}  // namespace bl
