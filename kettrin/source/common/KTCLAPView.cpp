#include "KTCLAPView.h"

#include <limits>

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

void deliverPublishedSignals(const Tree<std::unique_ptr<SignalProcessor::PublishedSignal>>& signals,
                             const Tree<std::vector<Widget*>>& subscribers)
{
  std::vector<float> floats;
  for (auto it = signals.begin(); it != signals.end(); ++it)
  {
    SignalProcessor::PublishedSignal* signal = (*it).get();
    // The ring is asked first: in an idle editor every signal is silent, and
    // making the path and finding its subscribers cost more. At most what the
    // ring holds, however far the writer has run ahead.
    const std::size_t available = signal ? signal->getReadAvailable() : 0;
    if (available == 0) continue;
    const Path path = it.getCurrentPath();
    const auto* node = subscribers.getNode(path);
    if (!node || node->getValue().empty()) continue;

    floats.resize(available);
    const std::size_t n = signal->readFloats(floats.data(), available);
    if (n == 0) continue;
    floats.resize(n);

    const Value samples(floats);
    const Symbol name(path.toText(U'/'));
    for (Widget* widget : node->getValue()) widget->processPublishedSignal(samples, name);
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
