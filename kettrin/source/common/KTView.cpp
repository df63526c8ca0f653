#include "KTView.h"

#include <algorithm>
#include <cmath>

#include "BLNumbers.h"
#include "BLParameterProjection.h"
#include "KTDrawingResources.h"

namespace bl
{
namespace
{
// Property names read on every event and every frame, made once.
struct PropertyNames
{
  // Widget properties.
  Path bounds{"bounds"};
  Path visible{"visible"};
  Path z{"z"};
  Path param{"param"};
  // View properties.
  Path opacity{"opacity"};
  Path scale{"scale"};
  Path position{"position"};
  Path drawBackground{"draw_background"};
  // Drawing properties of the application view.
  Path backgroundColor{"background"};
  Path backgroundImage{"background_image"};
  Path defaultBackgroundImage{"background"};
  Path drawBackgroundGrid{"draw_background_grid"};
  Path mark{"mark"};
  Path drawWidgetBounds{"draw_widget_bounds"};
  Path drawDirtyWidgets{"draw_dirty_widgets"};
};

const PropertyNames& names()
{
  static const PropertyNames n;
  return n;
}

// A number property is on when present and non-zero as an int.
bool isOn(const PropertyTree& t, const Path& p)
{
  return t.hasProperty(p) && t.getIntProperty(p) != 0;
}

bool drawingSwitch(const DrawContext& dc, const Path& p)
{
  return dc.drawingProperties && isOn(*dc.drawingProperties, p);
}

// Lower "z" ends on top: drawn last. Each pair is a widget's "z" and its
// place among the children; equal "z" keep that order.
void sortForDrawing(std::vector<std::pair<float, std::size_t>>& order)
{
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
}

bool overlaps(const Rect& a, const Rect& b)
{
  return intersectRects(a, b) != Rect();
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
  return w.hasProperty(names().visible) && w.getIntProperty(names().visible) == 0;
}
}  // namespace

Rect DrawingProperties::getBounds() const
{
  // Read in place: every frame asks each drawn widget for its bounds.
  return Rect(properties[names().bounds]);
}

void DrawingProperties::setBounds(const Rect& r)
{
  properties[names().bounds] = r.toValue();
}

NVGcolor colorFromValue(const Value& value)
{
  NVGcolor c{};
  const float* floats = value.getFloatArrayPtr();
  const std::size_t n = std::min<std::size_t>(value.getFloatArraySize(), 4);
  for (std::size_t i = 0; i < n; ++i) c.rgba[i] = floats[i];
  return c;
}

NVGcolor resolveColorValue(const Value& value, const PropertyTree& colorTable, NVGcolor fallback)
{
  switch (value.getType())
  {
    case Value::kTextType:
    {
      // Looked up by hash, so drawing registers no text; only a name
      // without a value is looked for as a node.
      const TextFragment text = value.getTextValue();
      const Value& named = colorTable.properties.getValueFromHash(hashOnlyPath(text.getText()));
      if (named) return colorFromValue(named);
      const Path name = runtimePath(text);
      if (!colorTable.hasProperty(name)) return fallback;
      return colorFromValue(colorTable.getProperty(name));
    }
    case Value::kFloatArrayType: return colorFromValue(value);
    default: return fallback;
  }
}

NVGcolor DrawingProperties::resolveColorProperty(const Path& path, const PropertyTree& colorTable,
                                                 NVGcolor fallback) const
{
  return resolveColorValue(getProperty(path), colorTable, fallback);
}

bool DrawingProperties::resolveOptionalColorProperty(const Path& path, const PropertyTree& colorTable,
                                                     NVGcolor& out) const
{
  Value value = getProperty(path);
  if (value.getType() == Value::kTextType)
    value = colorTable.properties.getValueFromHash(hashOnlyPath(value.getTextValue().getText()));
  if (value.getType() != Value::kFloatArrayType) return false;
  out = colorFromValue(value);
  return true;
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
    Widget::setDirty(true);
  }
  else if (address[0] == kSetParamWord)
  {
    params.setFromRealValue(rest, message.value);
    Widget::setDirty(true);
  }
}

bool Widget::knowsParam(const Path& path) const
{
  return path == runtimePath(getTextProperty(names().param));
}

Rect Widget::getParamBounds(const Path&) const
{
  return getBounds();
}

void Widget::setupParams()
{
  if (!hasProperty(names().param)) return;
  const Path path = runtimePath(getTextProperty(names().param));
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
  restUntilWoken();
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
  Widget::setDirty(true);
}

void Widget::setNormalizedParamValue(const Path& path, const Value& value)
{
  params.normalizedValues[path] = value;
  params.realValues[path] = params.convertNormalizedToRealValue(path, value);
  Widget::setDirty(true);
}

Rect getPixelBounds(const DrawContext& dc, const Widget& widget)
{
  return ChildPlacements::toPixels(dc.coords, widget.getBounds());
}

Rect getCurrentAndPreviousPixelBounds(const DrawContext& dc, const Widget& widget)
{
  return ChildPlacements::withPreviousPixels(dc.coords, widget, getPixelBounds(dc, widget));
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

void Collection::adopt(Widget& widget) const
{
  widget.countMarksIn(counts_);
  widget.Widget::setDirty(true);
}

void Collection::cleanMarked() const
{
  if (!counts_) return;
  for (Widget* w : counts_->marked)
  {
    w->dirty_ = false;
    w->listed_ = false;
  }
  counts_->marked.clear();
}

const std::vector<Widget*>& Collection::getMarked() const
{
  static const std::vector<Widget*> none;
  return counts_ ? counts_->marked : none;
}

void Collection::store_(WidgetTree& node, std::unique_ptr<Widget> widget) const
{
  adopt(*widget);
  node.getValue() = std::move(widget);
  if (changes_) ++*changes_;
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
  if (slot->listed_ && counts_) std::erase(counts_->marked, slot.get());
  slot.reset();
  // What it covered must be drawn again.
  if (counts_) ++counts_->marks;
  if (changes_) ++*changes_;
}

View::View(Collection widgets, const WidgetProperties& properties) : Widget(properties), widgets_(widgets) {}

void View::listWidgets_() const
{
  children_.clear();
  below_.clear();
  if (const WidgetTree* root = widgets_.getRootNode())
  {
    for (auto& [key, child] : root->getChildren())
      if (Widget* w = child.getValue().get())
      {
        w->childIndex_ = static_cast<std::uint32_t>(children_.size());
        children_.push_back({key, w});
      }
    auto list = [this](Widget& w) { below_.push_back(&w); };
    forEachBelow(*root, list);
  }
  widgetsListedAt_ = widgets_.getChangeCount();
  widgetsListed_ = true;
}

void View::setDirty(bool dirty)
{
  // The root's clean-up after each frame would otherwise visit every widget.
  if (!dirty && widgets_.holdsWholeTree())
  {
    widgets_.cleanMarked();
    Widget::setDirty(false);
    return;
  }
  // The flags themselves: the list holds every widget below, and a nested
  // view's own setDirty would walk its widgets again (the root's clean-up
  // after each frame paid that for every popup).
  if (!widgetsListed_ || widgetsListedAt_ != widgets_.getChangeCount()) listWidgets_();
  for (Widget* w : below_) w->Widget::setDirty(dirty);
  Widget::setDirty(dirty);
}

std::vector<Widget*> View::findWidgetsForEvent(const GUIEvent& event) const
{
  std::vector<Widget*> hits;
  forEachChild_([&](Widget& w) {
    if (isHiddenForEvents(w) || !w.hasProperty(names().bounds)) return;
    if (w.getBounds().contains(event.position)) hits.push_back(&w);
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
    return a->getFloatProperty(names().z) < b->getFloatProperty(names().z);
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
  const WidgetTree* root = widgets_.getRootNode();
  if (!root) return all;
  const std::uint64_t changes = widgets_.getChangeCount();
  const std::uint64_t wakes = widgets_.getWakeCount();
  const bool everyChild = !awakeListed_ || awakeChangesAt_ != changes || awakeWakesAt_ != wakes;
  if (!widgetsListed_ || widgetsListedAt_ != changes) listWidgets_();
  const std::vector<Child>& walk = everyChild ? children_ : awake_;
  awakeNext_.clear();
  // A wake or a change made by a child's animate shows in the counts, so
  // the next frame walks every child again.
  awakeChangesAt_ = changes;
  awakeWakesAt_ = wakes;
  awakeListed_ = true;
  for (std::size_t i = 0; i < walk.size(); ++i)
  {
    // Copied: a walk of the tree inside the call may list the children anew.
    const Child child = walk[i];
    animateChild_(child, elapsedMs, dc, all);
    if (widgets_.getChangeCount() == changes) continue;
    // Widgets arrived or left: on through the tree as it stands, every
    // child after this one, as forEachChild_ does.
    const auto& map = root->getChildren();
    for (auto it = map.upper_bound(child.key); it != map.end(); ++it)
      if (Widget* w = it->second.getValue().get()) animateChild_({it->first, w}, elapsedMs, dc, all);
    break;
  }
  awake_.swap(awakeNext_);
  return all;
}

bool View::willAnimateChildren() const
{
  if (!widgets_.getRootNode()) return false;
  return !awakeListed_ || !awake_.empty() || awakeChangesAt_ != widgets_.getChangeCount() ||
         awakeWakesAt_ != widgets_.getWakeCount();
}

void View::animateChild_(const Child& child, int elapsedMs, const DrawContext& dc, MessageList& all)
{
  Widget& w = *child.widget;
  w.restsUntilWoken_ = false;
  MessageList replies = w.animate(elapsedMs, dc);
  // A child that changed the tree may be gone; the next walk visits every
  // child anyway.
  if (widgets_.getChangeCount() == awakeChangesAt_ && !w.restsUntilWoken_) awakeNext_.push_back(child);
  all.insert(all.end(), std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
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

void View::draw(DrawContext dc)
{
  ++frameCount_;
  readsAtDraw_ = placements_.getReadCount() + backgroundPlacements_.getReadCount();
  repaintedRegion_ = Rect();
  repaintedRects_.clear();
  const float g = dc.coords.gridSizeInPixels;
  const Rect bounds = getBounds();
  const Rect local(Rect(0, 0, bounds.width() * g, bounds.height() * g).getIntPart());

  if (isTransparent()) return;

  // Where local pixels land in the caller's coordinates: scaled about the
  // centre, then moved by "position".
  float scale = 1.0f;
  Vec2 centre;
  if (hasProperty(names().scale))
  {
    scale = getFloatProperty(names().scale);
    centre = local.center();
    nvgTranslate(dc.vg, centre.x(), centre.y());
    nvgScale(dc.vg, scale, scale);
    nvgTranslate(dc.vg, -centre.x(), -centre.y());
  }
  Vec2 offset;
  if (hasProperty(names().position))
  {
    const Vec2 p(getProperty(names().position));
    offset = Vec2(p.x() * g + dc.coords.origin.x(), p.y() * g + dc.coords.origin.y());
    nvgTranslate(dc.vg, offset.x(), offset.y());
  }

  if (isDirty())
    drawInFull_(dc, local);
  else
    drawDirtyWidgets(dc);

  if (repaintedRegion_ != Rect())
  {
    auto place = [&](Vec2 p) { return centre + (p + offset - centre) * scale; };
    repaintedRegion_ = Rect(place(repaintedRegion_.topLeft()), place(repaintedRegion_.bottomRight()));
    for (Rect& r : repaintedRects_) r = Rect(place(r.topLeft()), place(r.bottomRight()));
  }
  setDirty(false);
}

bool View::isTransparent() const
{
  return hasProperty(names().opacity) && getFloatProperty(names().opacity) < 0.01f;
}

void View::drawInFull_(const DrawContext& dc, const Rect& local)
{
  // Whatever changed without a mark shows in a full redraw.
  backgroundPlacements_.forget();
  if (!(hasProperty(names().drawBackground) && getIntProperty(names().drawBackground) == 0)) drawBackground(dc, local);
  drawAllWidgets(dc);
  repaintedRegion_ = local;
  repaintedRects_.assign(1, local);
}

bool View::placementsKnown_(const DrawContext& dc) const
{
  const std::uint64_t changes = widgets_.getChangeCount();
  return widgetsListed_ && widgetsListedAt_ == changes && placements_.holdFor(changes, dc.coords);
}

void View::placeAll_(const DrawContext& dc)
{
  if (!widgetsListed_ || widgetsListedAt_ != widgets_.getChangeCount()) listWidgets_();
  placements_.readAll(children_, widgetsListedAt_, dc.coords);
}

void View::findDirtyChildren_()
{
  dirtyChildren_.clear();
  for (const Widget* w : widgets_.getMarked())
  {
    const std::size_t i = w->childIndex_;
    if (w->isDirty() && i < children_.size() && children_[i].widget == w) dirtyChildren_.push_back(i);
  }
  std::sort(dirtyChildren_.begin(), dirtyChildren_.end());
}

void View::drawAllWidgets(DrawContext dc)
{
  placeAll_(dc);
  drawOrder_.clear();
  for (std::size_t i = 0; i < placements_.size(); ++i)
    if (placements_[i].visible && placements_[i].bounded) drawOrder_.push_back({placements_[i].z, i});
  sortForDrawing(drawOrder_);
  for (const auto& [z, i] : drawOrder_) drawWidgetAt_(dc, placements_[i].widget, placements_[i].pixels);
}

void View::joinGroups_(Rect region, std::size_t& count)
{
  if (!(region.width() > 0 && region.height() > 0)) return;
  // Met groups join this one, which grows and may meet more.
  for (std::size_t k = 0; k < count;)
  {
    if (!region.intersects(groups_[k].pixels))
    {
      ++k;
      continue;
    }
    region = rectEnclosing(region, groups_[k].pixels);
    std::rotate(groups_.begin() + static_cast<std::ptrdiff_t>(k), groups_.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                groups_.begin() + static_cast<std::ptrdiff_t>(count));
    --count;
    k = 0;
  }
  if (groups_.size() == count) groups_.emplace_back();
  groups_[count++].pixels = region;
}

void View::drawDirtyWidgets(DrawContext dc)
{
  if (drawingSwitch(dc, names().drawDirtyWidgets) && frameCount_ % 32 == 0)
  {
    const float g = dc.coords.gridSizeInPixels;
    const Rect bounds = getBounds();
    drawInFull_(dc, Rect(Rect(0, 0, bounds.width() * g, bounds.height() * g).getIntPart()));
    return;
  }

  // A group repaints the whole pixels its dirty children paint (where they
  // are, where they were and where they were last drawn) and those of the
  // groups it meets. Every visible child with a pixel there is drawn under
  // its own scissor, as in a full redraw, and the write box keeps it to the
  // group's pixels: a child cut by a scissor of the group's would come out
  // a little different along the cut.
  std::size_t count = 0;
  if (placementsKnown_(dc))
  {
    findDirtyChildren_();
    for (const std::size_t i : dirtyChildren_) joinGroups_(placements_.readAgain(i, children_[i], dc.coords), count);
  }
  else
  {
    // Children arrived or left, or the grid changed: every child is placed
    // anew, and at the same grid the former placements tell what went.
    if (!widgetsListed_ || widgetsListedAt_ != widgets_.getChangeCount()) listWidgets_();
    placements_.readAllAgain(children_, widgetsListedAt_, dc.coords);
    findDirtyChildren_();
    for (const std::size_t i : dirtyChildren_) joinGroups_(placements_.paintedBy(i, dc.coords), count);
    placements_.forEachVacated([&](const Rect& pixels) { joinGroups_(pixels, count); });
  }

  // A group draws its children in the order of a full redraw (children in
  // turn, then by "z"): where overlapping widgets meet, the same one ends on
  // top whichever of them was dirty.
  for (std::size_t k = 0; k < count; ++k)
  {
    const Rect& r = groups_[k].pixels;
    drawOrder_.clear();
    for (std::size_t i = 0; i < placements_.size(); ++i)
      if (placements_[i].visible && r.intersects(placements_[i].pixels)) drawOrder_.push_back({placements_[i].z, i});
    sortForDrawing(drawOrder_);
    nvgPushWriteBox(dc.vg, r.x(), r.y(), r.width(), r.height());
    drawBackground(dc, r);
    for (const auto& [z, i] : drawOrder_) drawWidgetAt_(dc, placements_[i].widget, placements_[i].pixels);
    nvgPopWriteBox(dc.vg);
    repaintedRegion_ = rectEnclosing(repaintedRegion_, r);
    repaintedRects_.push_back(r);
  }
}

void View::drawWidget(const DrawContext& dc, Widget* widget)
{
  drawWidgetAt_(dc, widget, getPixelBounds(dc, *widget));
}

void View::drawWidgetAt_(const DrawContext& dc, Widget* widget, const Rect& p)
{
  nvgSave(dc.vg);
  nvgIntersectScissor(dc.vg, p.x(), p.y(), p.width(), p.height());
  nvgTranslate(dc.vg, p.x(), p.y());
  widget->draw(dc);
  widget->setDirty(false);
  nvgRestore(dc.vg);

  if (drawingSwitch(dc, names().drawWidgetBounds))
  {
    nvgBeginPath(dc.vg);
    nvgStrokeColor(dc.vg, nvgRGBAf(0, 1, 0, 1));
    nvgStrokeWidth(dc.vg, 1);
    nvgRect(dc.vg, p.x() + 0.5f, p.y() + 0.5f, p.width(), p.height());
    nvgStroke(dc.vg);
  }
  if (drawingSwitch(dc, names().drawDirtyWidgets))
  {
    // Pulses from transparent to orange and back every 32 frames.
    const int v = static_cast<int>(frameCount_ % 32);
    const int k = v < 16 ? v : 32 - v;
    const float t = static_cast<float>(k) / 20.0f;
    nvgBeginPath(dc.vg);
    nvgStrokeColor(dc.vg, nvgRGBAf(1, t, 0, t));
    nvgStrokeWidth(dc.vg, 6);
    nvgRect(dc.vg, p.x(), p.y(), p.width(), p.height());
    nvgStroke(dc.vg);
  }
}

void View::drawBackgroundWidget(const DrawContext& dc, Widget* widget)
{
  const Rect p = getPixelBounds(dc, *widget);
  nvgSave(dc.vg);
  nvgTranslate(dc.vg, p.x(), p.y());
  widget->draw(dc);
  nvgRestore(dc.vg);
}

void View::drawBackground(DrawContext dc, Rect r)
{
  const GUICoordinates& c = dc.coords;
  const float g = c.gridSizeInPixels;
  const float cell = std::trunc(g);

  NVGpaint imagePaint{};
  bool haveImage = false;
  if (dc.resources && dc.drawingProperties)
  {
    const Path name = dc.drawingProperties->hasProperty(names().backgroundImage)
                          ? runtimePath(dc.drawingProperties->getTextProperty(names().backgroundImage))
                          : names().defaultBackgroundImage;
    const auto* node = dc.resources->rasterImages.getNode(name);
    if (const RasterImage* image = node ? node->getValue().get() : nullptr)
    {
      imagePaint = nvgImagePattern(dc.vg, -cell, -cell, c.viewSizeInPixels.x() + cell, c.viewSizeInPixels.y() + cell, 0,
                                   image->handle, 1);
      haveImage = true;
    }
  }

  nvgSave(dc.vg);
  nvgIntersectScissor(dc.vg, r.x(), r.y(), r.width(), r.height());
  nvgBeginPath(dc.vg);
  nvgRect(dc.vg, r.x(), r.y(), r.width(), r.height());
  if (haveImage)
    nvgFillPaint(dc.vg, imagePaint);
  else
    nvgFillColor(dc.vg, dc.drawingProperties
                            ? colorFromValue(dc.drawingProperties->getProperty(names().backgroundColor))
                            : NVGcolor{});
  nvgFill(dc.vg);

  for (const auto& placed : backgroundPlacements_.readFrom(getBackgroundWidgets()))
    if (overlaps(placed.bounds * g + c.origin, r)) drawBackgroundWidget(dc, placed.widget);

  // A grid finer than a pixel is no use to look at and would take ages.
  if (drawingSwitch(dc, names().drawBackgroundGrid) && g >= 1.0f)
  {
    const int columns = truncateToInt32(c.viewSizeInPixels.x() / g);
    const int rows = truncateToInt32(c.viewSizeInPixels.y() / g);
    NVGcolor mark = colorFromValue(dc.drawingProperties->getProperty(names().mark));
    mark.a *= 0.25f;
    nvgStrokeColor(dc.vg, mark);
    nvgStrokeWidth(dc.vg, c.displayScale);
    nvgBeginPath(dc.vg);
    const float ox = c.origin.x(), oy = c.origin.y();
    for (int j = 0; j <= columns + 1; ++j)
    {
      nvgMoveTo(dc.vg, j * g + ox, oy);
      nvgLineTo(dc.vg, j * g + ox, (rows + 1) * g + oy);
    }
    for (int j = 0; j <= rows + 1; ++j)
    {
      nvgMoveTo(dc.vg, ox, j * g + oy);
      nvgLineTo(dc.vg, (columns + 1) * g + ox, j * g + oy);
    }
    nvgStroke(dc.vg);
  }
  nvgRestore(dc.vg);
}
}  // namespace bl
