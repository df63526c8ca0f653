// The application view's parameter binding and message routing: the indexes
// from parameters, collections and signals to widgets, the base onMessage,
// and the gestures a widget leaves open. Main thread only.

#include <memory>
#include <vector>

#include "KTAppView.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
constexpr Symbol kViewSizeWord = Symbol::fromHash(hash("view_size"));

bool isViewSizeAddress(const Path& address)
{
  return address.getSize() == 2 && address[0] == kSetParamWord && address[1] == kViewSizeWord;
}

// Visits every node of an index tree that holds a vector, mutably.
template <typename F>
void forEachIndexEntry(Tree<std::vector<Widget*>>& index, F f)
{
  // The paths are gathered before f runs, because index[p] is a mutable lookup into the same tree
  // that the iterator is walking.
  std::vector<Path> paths;
  for (auto it = index.begin(); it != index.end(); ++it) paths.push_back(it.getCurrentPath());
  for (const Path& p : paths) f(index[p]);
}
}  // namespace

void AppView::onMessage(Message message)
{
  if (isViewSizeAddress(message.address))
  {
    // The size is clamped before it is passed on, so the controller function and requestResize get
    // the same value. For a grid of 10 by 5 at 30 to 240 points per unit, a size of 100 by 100
    // becomes 300 by 150.
    const Vec2 size = constrainSize(Vec2(message.value));
    message.value = Value({size.x(), size.y()});
  }

  // What came from the controller is not sent back to it. Everything else goes out, whatever its
  // address, since the test for "set_param" comes after.
  if (!(message.flags & kMsgFromController) && controllerFunction_) controllerFunction_(message);

  if (message.address.empty() || message.address[0] != kSetParamWord) return;
  if (isViewSizeAddress(message.address))
  {
    requestResize(Vec2(message.value));
    rootView_->setDirty(true);
    return;
  }
  updateWidgets(message);
}

void AppView::updateWidgets(const Message& message)
{
  if (message.value.getType() == Value::kUndefinedType) return;
  const Path param = tail(message.address);

  // Looked up without making nodes, so stray paths do not grow the index.
  if (const auto* node = paramsToWidgets_.getNode(param))
  {
    // Counts once per message that finds a node, however many widgets stand there and even when a
    // gesture keeps them from taking the value.
    ++signalReaderChanges_;
    const std::vector<Widget*>& widgets = node->getValue();
    for (std::size_t i = 0; i < widgets.size(); ++i)
    {
      // The widget in the middle of its own gesture keeps its value.
      if (!widgets[i]->gestureInProgress) widgets[i]->handleMessage(message, nullptr);
    }
  }

  // The second half serves the open popup. An empty modalParam_ would be a prefix of every
  // parameter, so it ends the method here.
  const std::size_t n = modalParam_.getSize();
  if (n == 0 || n > param.getSize()) return;
  for (std::size_t i = 0; i < n; ++i)
    if (param[i] != modalParam_[i]) return;
  // The lookup takes the whole parameter, not just the modalParam_ prefix it has to begin with.
  const auto* modalNode = modalWidgets_.getNode(param);
  if (!modalNode) return;

  // The open popup sees its target parameter as "*".
  Path address;
  address.push_back(kSetParamWord);
  static const Symbol kTargetParam("*");
  address.push_back(kTargetParam);
  for (std::size_t i = n; i < param.getSize(); ++i) address.push_back(param[i]);
  const std::vector<Widget*>& modal = modalNode->getValue();
  for (std::size_t i = 0; i < modal.size(); ++i)
    if (!modal[i]->gestureInProgress) modal[i]->handleMessage(Message(address, message.value, 0), nullptr);
}

void AppView::connectWidgetsToParameters(const ParameterStore& store)
{
  // The indexes are emptied first, so connecting again does not enter a widget twice. The modal
  // index is left as it is.
  paramsToWidgets_ = {};
  collectionsToWidgets_ = {};
  signalsToWidgets_ = {};
  ++signalReaderChanges_;
  const Collection& widgets = getWidgets();

  static const Path kName("name");
  for (const std::unique_ptr<PropertyTree>& description : store.descriptions)
  {
    const Path param = runtimePath(description->getTextProperty(kName));
    // A description without a name describes no parameter; binding it to the
    // empty path would give it to every widget without "param".
    if (param.empty()) continue;
    // A widget is entered under every described parameter it knows, and several widgets may share
    // one. The description goes into the widget's own params in the same pass, ready for
    // setupParams at the end.
    widgets.forEach([&](Widget& w) {
      if (!w.knowsParam(param)) return;
      paramsToWidgets_[param].push_back(&w);
      setParameterInfo(w.params, param, *description);
    });
  }

  static const Path kCollection("collection");
  widgets.forEach([&](Widget& w) {
    if (w.hasProperty(kCollection)) collectionsToWidgets_[runtimePath(w.getTextProperty(kCollection))].push_back(&w);
  });

  static const Path kSubscribe("do/subscribe_to_signal");
  static const Path kSignalKeys[9] = {Path("signal_name"),   Path("signal_name_2"), Path("signal_name_3"),
                                      Path("signal_name_4"), Path("signal_name_5"), Path("signal_name_6"),
                                      Path("signal_name_7"), Path("signal_name_8"), Path("signal_name_9")};
  widgets.forEach([&](Widget& w) {
    for (const Path& key : kSignalKeys)
    {
      if (!w.hasProperty(key)) continue;
      const TextFragment name = w.getTextProperty(key);
      const Path signal = runtimePath(name);
      signalsToWidgets_[signal].push_back(&w);
      // One subscription is sent per widget and key, so two widgets that show the same signal
      // subscribe to it twice.
      if (controllerFunction_) controllerFunction_(Message(kSubscribe, Value(signal.toText()), 0));
    }
  });

  // Runs last and for every widget, so that setupParams finds the parameter descriptions already
  // in place.
  widgets.forEach([](Widget& w) { w.setupParams(); });
}

void AppView::updateCollection(const Path& path)
{
  const auto* node = collections_.getNode(path);
  // A node may exist without a file tree of its own, so the pointer is tested as well as the node.
  FileTree* tree = node ? node->getValue().get() : nullptr;
  if (!tree) return;
  // The scan comes before the search for widgets, so the collection is refreshed even when no
  // widget shows it.
  tree->scan();
  const auto* widgetsNode = collectionsToWidgets_.getNode(path);
  if (!widgetsNode) return;
  const std::vector<Widget*>& widgets = widgetsNode->getValue();
  for (std::size_t i = 0; i < widgets.size(); ++i)
  {
    // The widget gets a plain pointer; collections_ keeps ownership of the tree. The tree is
    // handed over before setupParams, which can then work from the new scan.
    widgets[i]->receiveFileTree(tree);
    widgets[i]->setupParams();
  }
}

void AppView::registerModalWidget(const Path& path, Widget* widget)
{
  // Nothing checks for duplicates: a widget registered twice under one path gets each message
  // twice.
  modalWidgets_[path].push_back(widget);
}

void AppView::clearModalWidgets()
{
  // Only the index is emptied. The widgets themselves live on, and modalParam_ keeps its value
  // until setModalParam changes it.
  modalWidgets_ = {};
}

void AppView::showAllWidgets()
{
  static const Path kVisible("visible");
  getWidgets().forEach([](Widget& w) { w.properties[kVisible] = Value(1); });
}

void AppView::clearWidgetResources()
{
  getWidgets().forEach([](Widget& w) { w.clearResources(); });
  rootView_->getBackgroundWidgets().forEach([](Widget& w) { w.clearResources(); });
}

void AppView::endOpenGestures()
{
  getWidgets().forEach([this](Widget& w) { endGestureOf_(w); });
}

void AppView::endGestureOf_(Widget& widget)
{
  // This test lets endOpenGestures and the later destruction of the same widget both come here
  // while the controller function hears of one end.
  if (!widget.gestureInProgress) return;
  // Unmarked before the controller function is called, and also when none is installed.
  widget.gestureInProgress = false;
  static const Path kParam("param");
  const Path param = runtimePath(widget.getTextProperty(kParam));
  Path address;
  address.push_back(kSetParamWord);
  for (Symbol element : param) address.push_back(element);
  if (controllerFunction_)
    controllerFunction_(Message(address, Value(widget.params.getRealFloatValueAtPath(param)), kMsgGestureEnd));
}

// The widget must still be alive here, because ending its gesture reads its properties and params.
// After that its pointer is taken out of the indexes and out of any view that captured it.
void AppView::forgetWidget_(Widget* widget)
{
  endGestureOf_(*widget);
  // Erases every copy, since a widget stands twice in one entry when two of its signal keys name
  // the same signal.
  auto drop = [widget](std::vector<Widget*>& v) { std::erase(v, widget); };
  forEachIndexEntry(paramsToWidgets_, drop);
  forEachIndexEntry(collectionsToWidgets_, drop);
  forEachIndexEntry(signalsToWidgets_, drop);
  forEachIndexEntry(modalWidgets_, drop);
  rootView_->releaseCaptureOf_(widget);
  getWidgets().forEach([widget](Widget& w) {
    if (auto* view = dynamic_cast<View*>(&w)) view->releaseCaptureOf_(widget);
  });
}
}  // namespace bl
