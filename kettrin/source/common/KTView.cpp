#include "KTView.h"

#include <algorithm>

#include "BLParameterProjection.h"

namespace bl
{
namespace
{
// Properties read on every event and every frame, made once.
const Path& boundsProperty()
{
  static const Path p("bounds");
  return p;
}
const Path& previousBoundsProperty()
{
  static const Path p("previous_bounds");
  return p;
}
const Path& visibleProperty()
{
  static const Path p("visible");
  return p;
}
const Path& zProperty()
{
  static const Path p("z");
  return p;
}
const Path& paramProperty()
{
  static const Path p("param");
  return p;
}

constexpr Symbol kSetPropWord = Symbol::fromHash(hash("set_prop"));
constexpr Symbol kSetParamWord = Symbol::fromHash(hash("set_param"));

const std::unique_ptr<Widget>& nullSlot()
{
  static const std::unique_ptr<Widget> empty;
  return empty;
}

// Calls f on every widget below the node, at any depth, a node before its
// children, siblings in key order. Allocates nothing.
template <typename F>
void forEachBelow(const WidgetTree& node, F& f)
{
  for (auto& [key, child] : node.getChildren())
  {
    if (Widget* w = child.getValue().get()) f(*w);
    forEachBelow(child, f);
  }
}

// For events: a child without "visible" takes part.
bool isHiddenForEvents(const Widget& w)
{
  return w.hasProperty(visibleProperty()) && w.getIntProperty(visibleProperty()) == 0;
}
}  // namespace

Rect DrawingProperties::getBounds() const
{
  return Rect(getProperty(boundsProperty()));
}

void DrawingProperties::setBounds(const Rect& r)
{
  properties[boundsProperty()] = r.toValue();
}

Widget::Widget(const WidgetProperties& list)
{
  for (const NamedValue& nv : list)
    if (!nv.name.empty()) properties[nv.name] = nv.value;
}

Widget::~Widget() = default;

void Widget::handleMessage(Message message, MessageList*)
{
  const Path& address = message.address;
  if (address.getSize() < 2) return;
  const Path rest = tail(address);
  if (address[0] == kSetPropWord)
  {
    properties[rest] = message.value;
    dirty_ = true;
  }
  else if (address[0] == kSetParamWord)
  {
    params.setFromRealValue(rest, message.value);
    dirty_ = true;
  }
}

bool Widget::knowsParam(const Path& path) const
{
  return path == runtimePath(getTextProperty(paramProperty()));
}

Rect Widget::getParamBounds(const Path&) const
{
  return getBounds();
}

void Widget::setupParams()
{
  if (!hasProperty(paramProperty())) return;
  const Path path = runtimePath(getTextProperty(paramProperty()));
  if (params.getDescription(path)) return;
  setParameterInfo(params, path, PropertyTree());
}

MessageList Widget::processGUIEvent(const GUICoordinates&, GUIEvent, DrawContext)
{
  return {};
}

void Widget::processPublishedSignal(Value, Symbol) {}

MessageList Widget::animate(int, DrawContext)
{
  return {};
}

void Widget::resize(DrawContext) {}

void Widget::draw(DrawContext) {}

void Widget::clearResources() {}

void Widget::makeProjectionForParameter(const Path& path)
{
  if (const PropertyTree* description = params.getDescription(path))
    params.projections[path] = createParameterProjection(*description);
}

void Widget::setRealParamValue(const Path& path, const Value& value)
{
  params.setFromRealValue(path, value);
  dirty_ = true;
}

void Widget::setNormalizedParamValue(const Path& path, const Value& value)
{
  params.normalizedValues[path] = value;
  params.realValues[path] = params.convertNormalizedToRealValue(path, value);
  dirty_ = true;
}

Rect getPixelBounds(const DrawContext& dc, const Widget& widget)
{
  return Rect((widget.getBounds() * dc.coords.gridSizeInPixels + dc.coords.origin).getIntPart());
}

Rect getCurrentAndPreviousBounds(const Widget& widget)
{
  const Rect bounds = widget.getBounds();
  if (!widget.hasProperty(previousBoundsProperty())) return bounds;
  return rectEnclosing(bounds, Rect(widget.getProperty(previousBoundsProperty())));
}

const std::unique_ptr<Widget>& Collection::operator[](const Path& path) const
{
  if (!node_) return nullSlot();
  return (*node_)[path];
}

const std::unique_ptr<Widget>& Collection::find(const Path& path) const
{
  if (!node_) return nullSlot();
  const WidgetTree* node = node_->getNode(path);
  if (!node || !node->getValue()) return nullSlot();
  return node->getValue();
}

void Collection::remove(const Path& path) const
{
  if (!node_ || path.empty()) return;
  if (WidgetTree* node = node_->getNode(path)) destroyWidgetIn_(*node);
}

void Collection::forEach(const std::function<void(Widget&)>& f, Path* pathOut) const
{
  if (!node_) return;
  if (!pathOut)
  {
    forEachBelow(*node_, f);
    return;
  }
  for (auto it = begin(); it != end(); ++it)
  {
    *pathOut = it.getCurrentPath();
    f(**it);
  }
}

Collection::const_iterator Collection::begin() const
{
  if (!node_) return const_iterator();
  return node_->begin();
}

Collection::const_iterator Collection::end() const
{
  if (!node_) return const_iterator();
  return node_->end();
}

WidgetTree& Collection::emptyNodeAt_(const Path& path) const
{
  WidgetTree& node = *node_;
  (void)node[path];
  WidgetTree& target = *node.getNode(path);
  destroyWidgetIn_(target);
  return target;
}

void Collection::destroyWidgetIn_(WidgetTree& node) const
{
  std::unique_ptr<Widget>& slot = node.getValue();
  if (!slot) return;
  if (hook_ && *hook_) (*hook_)(slot.get());
  slot.reset();
}

View::View(Collection widgets, const WidgetProperties& properties) : Widget(properties), widgets_(widgets) {}

void View::setDirty(bool dirty)
{
  if (const WidgetTree* root = widgets_.getRootNode())
  {
    auto mark = [dirty](Widget& w) { w.setDirty(dirty); };
    forEachBelow(*root, mark);
  }
  Widget::setDirty(dirty);
}

std::vector<Widget*> View::findWidgetsForEvent(const GUIEvent& event) const
{
  std::vector<Widget*> hits;
  const float px = event.position.x();
  const float py = event.position.y();
  forEachChild_([&](Widget& w) {
    if (isHiddenForEvents(w) || !w.hasProperty(boundsProperty())) return;
    const Rect b = w.getBounds();
    if (b.x() <= px && px < b.x() + b.width() && b.y() <= py && py < b.y() + b.height()) hits.push_back(&w);
  });
  return hits;
}

MessageList View::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  if (Widget* captured = capturedWidget_)
  {
    MessageList replies = captured->processGUIEvent(coords, event, dc);
    if (event.type == kUpEventType) capturedWidget_ = nullptr;
    return replies;
  }

  std::vector<Widget*> hits = findWidgetsForEvent(event);
  // Children of equal "z" keep their key order.
  std::stable_sort(hits.begin(), hits.end(), [](const Widget* a, const Widget* b) {
    return a->getFloatProperty(zProperty()) < b->getFloatProperty(zProperty());
  });
  for (Widget* w : hits)
  {
    MessageList replies = w->processGUIEvent(coords, event, dc);
    if (replies.empty()) continue;
    if (event.type == kDownEventType) capturedWidget_ = w;
    return replies;
  }
  return {};
}

MessageList View::animate(int elapsedMs, DrawContext dc)
{
  MessageList all;
  forEachChild_([&](Widget& w) {
    MessageList replies = w.animate(elapsedMs, dc);
    all.insert(all.end(), std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  });
  return all;
}

Path View::_widgetPointerToName(const Widget* widget) const
{
  Path name;
  if (!widgets_.getRootNode()) return name;
  for (auto& [key, child] : widgets_.getRootNode()->getChildren())
  {
    if (child.getValue().get() == widget && widget)
    {
      name.push_back(key);
      break;
    }
  }
  return name;
}

void View::releaseCaptureOf_(const Widget* widget)
{
  if (capturedWidget_ == widget) capturedWidget_ = nullptr;
}
}  // namespace bl
