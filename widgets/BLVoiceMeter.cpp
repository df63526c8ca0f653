/*
 * Each delivery of a signal is reduced to one stored level per voice slot, and drawing turns those
 * levels into a centred row of rectangles. The signal path writes the levels and marks the widget
 * dirty; the draw path reads them and takes the number of rectangles from the parameter at that
 * moment. The two counts are independent, so a rectangle whose slot has had no delivery shows the
 * initial zero.
 */
#include "BLVoiceMeter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "BLNumbers.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct VoiceMeterNames
{
  Path param{"param"};
  Path signalChannels{"signal_channels"};
  Path color{"color"};
  Path panelBackground{"panel_bg"};
};

const VoiceMeterNames& meterNames()
{
  static const VoiceMeterNames n;
  return n;
}
}  // namespace

VoiceMeter::~VoiceMeter() = default;

void VoiceMeter::processPublishedSignal(Value samples, Symbol)
{
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t size = samples.getFloatArraySize();
  if (!floats || size == 0) return;
  const VoiceMeterNames& n = meterNames();
  // Compared as sizes, so a negative channel count takes the whole delivery.
  const std::size_t channels =
      hasProperty(n.signalChannels) ? static_cast<std::size_t>(getIntProperty(n.signalChannels)) : kMaxVoices;
  const std::size_t taken = std::min({channels, size, static_cast<std::size_t>(kMaxVoices)});
  // Silent voices and the quiet ones below the lowest lit level draw alike:
  // only a change of colour asks for a redraw.
  bool changed = false;
  for (std::size_t i = 0; i < taken; ++i)
  {
    // The newest floats are at the end: with 24 floats and 8 channels, slots 0 to 7 read floats 16
    // to 23. taken is at most size, so the index can't fall below zero.
    const float v = floats[size - taken + i];
    changed = changed || litElementLevel(v) != litElementLevel(values_[i]);
    values_[i] = v;
  }
  if (changed) setDirty(true);
}

int VoiceMeter::voicesShown() const
{
  const Path param = runtimePath(getTextProperty(meterNames().param));
  return std::clamp(truncateToInt32(params.getRealFloatValueAtPath(param)), 0, kMaxVoices);
}

void VoiceMeter::draw(DrawContext dc)
{
  const VoiceMeterNames& n = meterNames();
  const int voices = voicesShown();
  if (voices < 1) return;
  NVGcontext* vg = dc.vg;
  const Rect area = localPixelRect(dc, *this);
  const float g = std::trunc(dc.coords.gridSizeInPixels);

  const float opacity = widgetOpacity(*this);
  // The unlit colour keeps the theme's own alpha; the opacity goes into the two lit colours.
  const NVGcolor unlit = getDrawingColorOr(dc, n.panelBackground, NVGcolor{});
  const NVGcolor lit = scaleAlpha(resolveColorProperty(n.color, drawingTheme(dc), NVGcolor{}), opacity);
  const NVGcolor white = nvgRGBAf(1.0f, 1.0f, 1.0f, opacity);

  const float count = static_cast<float>(voices);
  // The width is shared among count rectangles and count + 1 gaps of an eighth each. For 8 voices
  // in 73 pixels the unit is 73 / 9.125 = 8, so rectangles are 8 wide with gaps of 1.
  const float unit = area.width() / (count * 0.125f + count + 0.125f);
  const float width = std::floor(unit);
  const float gap = std::max(std::floor(unit * 0.125f), 1.0f);
  const float height = std::floor(g / 16.0f);
  const float left = area.x() + area.width() / 2.0f - width / 2.0f - (count - 1.0f) * 0.5f * (width + gap);
  const float top = area.y() + area.height() / 2.0f - height / 2.0f;
  for (int i = 0; i < voices; ++i)
  {
    nvgBeginPath(vg);
    nvgRect(vg, left + static_cast<float>(i) * (width + gap), top, width, height);
    nvgClosePath(vg);
    nvgFillColor(vg, litElementColor(values_[static_cast<std::size_t>(i)], unlit, lit, white));
    nvgFill(vg);
  }
}
}  // namespace bl
