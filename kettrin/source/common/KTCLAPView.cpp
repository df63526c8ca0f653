#include "KTCLAPView.h"

#include <limits>
#include <utility>

namespace bl
{
namespace
{
bool toWholePixels(float v, unsigned& out)
{
  if (!(v >= 1.0f)) return false;  // NaN too
  constexpr float kLargest = static_cast<float>(std::numeric_limits<unsigned>::max());
  out = v >= kLargest ? std::numeric_limits<unsigned>::max() : static_cast<unsigned>(v);
  return true;
}
}  // namespace

void PublishedSignalDelivery::deliver(const Signals& signals, const Tree<std::vector<Widget*>>& subscribers)
{
  if (source_ != &signals)
  {
    routes_.clear();
    for (auto it = signals.begin(); it != signals.end(); ++it)
    {
      if (SignalProcessor::PublishedSignal* signal = (*it).get())
      {
        const Path path = it.getCurrentPath();
        routes_.push_back({signal, path, Symbol(path.toText(U'/'))});
      }
    }
    source_ = &signals;
  }

  for (const Route& route : routes_)
  {
    // The ring is asked first: in an idle editor every signal is silent, and
    // finding the subscribers costs more. At most what the ring holds,
    // however far the writer has run ahead.
    const std::size_t available = route.signal->getReadAvailable();
    if (available == 0) continue;
    const auto* node = subscribers.getNode(route.path);
    if (!node || node->getValue().empty()) continue;

    floats_.resize(available);
    const std::size_t n = route.signal->readFloats(floats_.data(), available);
    if (n == 0) continue;
    floats_.resize(n);

    // The last subscriber takes the floats over: most signals have one.
    Value samples(floats_);
    const std::vector<Widget*>& widgets = node->getValue();
    for (std::size_t i = 0; i + 1 < widgets.size(); ++i) widgets[i]->processPublishedSignal(samples, route.name);
    widgets.back()->processPublishedSignal(std::move(samples), route.name);
  }
}

void clearDrawingResources(DrawingResources& resources)
{
  resources.fonts = {};
  resources.rasterImages = {};
  resources.vectorImages = {};
  resources.drawableImages = {};
  resources.data = {};
}

bool wholePixelSize(Vec2 size, unsigned& width, unsigned& height)
{
  unsigned w = 0, h = 0;
  if (!toWholePixels(size.x(), w) || !toWholePixels(size.y(), h)) return false;
  width = w;
  height = h;
  return true;
}
}  // namespace bl
