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

namespace
{
bool hasSubscribers(const Tree<std::vector<Widget*>>& subscribers, const Path& path)
{
  const auto* node = subscribers.getNode(path);
  return node && !node->getValue().empty();
}
}  // namespace

void PublishedSignalDelivery::askAgain(const Tree<std::vector<Widget*>>& subscribers)
{
  for (Route& route : routes_)
  {
    route.subscribed = hasSubscribers(subscribers, route.path);
    route.steadyFrames = 0;
    route.rewriteAsked = route.subscribed;
    // Signals nobody reads are asked too, so that they fall quiet as well.
    route.signal->requestRewrite();
  }
}

void PublishedSignalDelivery::noteSteadyFrames(Route& route, const std::vector<float>& floats)
{
  const std::size_t channels = static_cast<std::size_t>(route.signal->getChannels());
  const std::size_t n = floats.size();
  if (n < channels || n % channels != 0)
  {
    route.steadyFrames = 0;
    return;
  }
  const SignalProcessor::PublishedSignal& signal = *route.signal;
  const float* newest = floats.data() + (n - channels);
  bool onlyNewest = true;
  for (std::size_t at = 0; at + channels < n && onlyNewest; at += channels)
    onlyNewest = signal.alike(floats.data() + at, newest, channels);
  const bool same = route.steady.size() == channels && signal.alike(route.steady.data(), newest, channels);
  if (!same) route.steady.assign(newest, newest + channels);
  const std::int64_t frames = static_cast<std::int64_t>(n / channels);
  if (!onlyNewest)
    route.steadyFrames = 0;
  else
    route.steadyFrames = same ? route.steadyFrames + frames : frames;
}

void PublishedSignalDelivery::deliver(SignalProcessor& processor, const Tree<std::vector<Widget*>>& subscribers,
                                      std::uint64_t readerChanges)
{
  if (source_ != &processor)
  {
    routes_.clear();
    const auto& signals = processor.publishedSignals;
    for (auto it = signals.begin(); it != signals.end(); ++it)
    {
      if (SignalProcessor::PublishedSignal* signal = (*it).get())
      {
        const Path path = it.getCurrentPath();
        routes_.push_back({signal, path, Symbol(path.toText(U'/')), false, {}, 0, false});
        // Before askAgain's requests: a writer that answers one counts.
        signal->countWritesIn(&processor.publishedWrites);
      }
    }
    source_ = &processor;
    readerChanges_ = readerChanges;
    askAgain(subscribers);
  }
  else if (readerChanges != readerChanges_)
  {
    readerChanges_ = readerChanges;
    askAgain(subscribers);
  }
  else if (settled_ && processor.publishedWrites.load(std::memory_order_acquire) == writes_)
  {
    return;
  }

  // Loaded before the rings are read: a write that lands after the load moves
  // the count past it, and the next frame reads again.
  writes_ = processor.publishedWrites.load(std::memory_order_acquire);
  settled_ = true;
  for (Route& route : routes_)
  {
    if (!route.subscribed) continue;
    // The ring is asked first: in an idle editor every signal is silent, and
    // finding the subscribers costs more. At most what the ring holds,
    // however far the writer has run ahead.
    const std::size_t available = route.signal->getReadAvailable();
    if (available == 0)
    {
      if (!route.rewriteAsked && route.steadyFrames < route.signal->getFramesKept())
      {
        route.signal->requestRewrite();
        route.rewriteAsked = true;
      }
      continue;
    }
    const auto* node = subscribers.getNode(route.path);
    if (!node || node->getValue().empty()) continue;

    floats_.resize(available);
    const std::size_t n = route.signal->readFloats(floats_.data(), available);
    if (n == 0) continue;
    floats_.resize(n);
    route.rewriteAsked = false;
    if (route.signal->getFramesKept() > 0) noteSteadyFrames(route, floats_);
    // Its ring, empty next frame, may have to ask again.
    if (route.steadyFrames < route.signal->getFramesKept()) settled_ = false;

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
