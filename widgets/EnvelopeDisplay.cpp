/*
 * An envelope's curve is drawn from six parameters read afresh at each draw. The values first
 * become a timeline of segment lengths in seconds; one scale then maps the timeline's total onto
 * the plot width, and each corner is placed by the sum of the segments before it. Three forms
 * share the opening rise and fall: one that ends in a release, one held open and one that repeats.
 */
#include "EnvelopeDisplay.h"

#include <algorithm>
#include <cmath>

#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct EnvelopeNames
{
  Path param{"param"};
  Path opacity{"opacity"};
  Path color{"color"};
  Path delay{"delay"};
  Path attack{"attack"};
  Path decay{"decay"};
  Path sustain{"sustain"};
  Path release{"release"};
  Path repeat{"repeat"};
};

const EnvelopeNames& envelopeNames()
{
  static const EnvelopeNames n;
  return n;
}

// Segments never vanish, so every corner of the shape stays visible.
constexpr float kMinSegment = 0.0001f;
// A release longer than this never ends.
constexpr float kInfiniteRelease = 60.0005f;
// Repeat rates, Hz.
constexpr float kMinRepeat = 0.25f;
constexpr float kMaxRepeat = 220.0f;
}  // namespace

EnvelopeDisplay::~EnvelopeDisplay() = default;

bool EnvelopeDisplay::knowsParam(const Path& path) const
{
  // An empty path has no element 0 to read, so a default symbol stands in for it.
  const Symbol first = path.empty() ? Symbol() : path[0];
  return first == Symbol(getTextProperty(envelopeNames().param));
}

EnvelopeDisplay::Timeline EnvelopeDisplay::makeTimeline(float delay, float attack, float decay, float sustain,
                                                        float release, float repeat)
{
  Timeline t;
  // The rate is clamped before the division: 0.1 Hz counts as 0.25 Hz and gives a period of 4 s.
  t.period = repeat > 0.0f ? 1.0f / std::clamp(repeat, kMinRepeat, kMaxRepeat) : 0.0f;
  t.repeating = t.period > 0.0f;
  t.infinite = release > kInfiniteRelease && !t.repeating;
  t.attack = attack + kMinSegment;
  // The time shrinks with the distance to fall: a decay of 2 s to a sustain of 0.75 is shown as
  // 0.5 s. The release is scaled by the sustain level in the same way.
  t.decay = decay * (1.0f - sustain) + kMinSegment;
  t.release = t.infinite ? 0.5f : t.repeating ? 0.0f : release * sustain + kMinSegment;
  // At 2 Hz the period is 0.5 s, so an attack and decay of 0.1 s each leave a hold of 0.3 s. When
  // attack and decay outlast the period, the hold is 0.
  t.hold = t.repeating ? std::max(t.period - t.attack - t.decay, 0.0f) : 1.0f;
  const float ad = t.attack + t.decay;
  // A repeating total covers the first cycle, a second attack and decay, and a quarter of a cycle
  // more. With ad 0.2, hold 0.3 and no delay it is 0.4 + 0.3 + 0.125 + 0.01 = 0.835 s.
  t.total = t.repeating ? delay + 2.0f * ad + t.hold + 0.25f * (ad + t.hold) + 0.01f
                        : delay + ad + t.hold + t.release + 0.03f;
  // X in draw divides by the total, so it is kept above zero.
  t.total = std::max(t.total, 0.01f);
  return t;
}

void EnvelopeDisplay::draw(DrawContext dc)
{
  const EnvelopeNames& n = envelopeNames();
  NVGcontext* vg = dc.vg;
  const Path group = runtimePath(getTextProperty(n.param));
  const auto value = [&](const Path& name) { return params.getRealFloatValueAtPath(Path(group, name)); };
  const float delay = value(n.delay);
  const float sustain = value(n.sustain);
  const Timeline tl = makeTimeline(delay, value(n.attack), value(n.decay), sustain, value(n.release), value(n.repeat));

  const Rect area = localPixelRect(dc, *this);
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  const float m = g / 16.0f;
  const float x0 = area.x() + m;
  const float w = area.width() - 2.0f * m;
  const float top = area.y() + m;
  const float bottom = area.y() + area.height() - m;
  const float h = area.height() - 2.0f * m;

  const float opacity = getFloatPropertyOr(*this, n.opacity, 1.0f);
  const NVGcolor color = resolveColorProperty(n.color, drawingTheme(dc), NVGcolor{});
  const NVGcolor line = scaleAlpha(color, opacity);
  const NVGcolor fill = scaleAlpha(color, 0.15f * opacity);
  const NVGcolor guide = scaleAlpha(color, opacity * 0.4f);

  const auto X = [&](float t) { return x0 + (t / tl.total) * w; };
  const float t1 = delay;
  const float t2 = t1 + tl.attack;
  const float t3 = t2 + tl.decay;
  const float t4 = t3 + tl.hold;
  // t6 and t7 end the second attack and decay and matter when repeating; tr ends a finite release.
  const float t6 = t4 + tl.attack;
  const float t7 = t6 + tl.decay;
  const float tr = t4 + tl.release;
  const float ys = top + (1.0f - sustain) * h;
  const float xEnd = X(tl.total);

  // The rise and fall every shape starts with; a repeating shape goes on to
  // its next attack and decay and runs flat to the right edge.
  const auto shape = [&] {
    nvgMoveTo(vg, x0, bottom);
    nvgLineTo(vg, X(t1), bottom);
    // The control point sits above the start at the target level, so the curve leaves vertically
    // and arrives flat.
    nvgQuadTo(vg, X(t1), top, X(t2), top);
    nvgQuadTo(vg, X(t2), ys, X(t3), ys);
    if (!tl.repeating) return;
    nvgLineTo(vg, X(t4), ys);
    nvgQuadTo(vg, X(t4), top, X(t6), top);
    nvgQuadTo(vg, X(t6), ys, X(t7), ys);
    nvgLineTo(vg, xEnd, ys);
  };

  nvgSave(vg);
  nvgStrokeWidth(vg, g / 64.0f);
  nvgFillColor(vg, fill);
  nvgStrokeColor(vg, line);
  nvgBeginPath(vg);
  shape();
  if (!tl.repeating && !tl.infinite)
  {
    nvgLineTo(vg, X(t4), ys);
    nvgQuadTo(vg, X(t4), bottom, X(tr), bottom);
    nvgLineTo(vg, xEnd, bottom);
    nvgClosePath(vg);
    nvgFill(vg);
    nvgStroke(vg);
  }
  else
  {
    // Open on the right: filled down to the baseline, outlined without a
    // right edge.
    if (tl.infinite) nvgLineTo(vg, xEnd, ys);
    nvgLineTo(vg, xEnd, bottom);
    nvgClosePath(vg);
    nvgFill(vg);
    // A new path drops the filled outline, whose right edge must not be stroked. The curve is
    // traced again and the baseline added as a separate piece.
    nvgBeginPath(vg);
    shape();
    if (tl.infinite) nvgLineTo(vg, xEnd, ys);
    nvgMoveTo(vg, x0, bottom);
    nvgLineTo(vg, xEnd, bottom);
    nvgStroke(vg);
  }

  nvgStrokeColor(vg, guide);
  nvgStrokeWidth(vg, g / 128.0f);
  const auto verticalGuide = [&](float x, float from) {
    nvgBeginPath(vg);
    nvgMoveTo(vg, x, from);
    nvgLineTo(vg, x, bottom);
    nvgStroke(vg);
  };
  verticalGuide(X(t2), top);
  // tl.decay includes the 0.0001 s minimum. For a very short decay this guide would fall on the
  // attack's.
  if (tl.decay > 0.0006f) verticalGuide(X(t3), ys);
  verticalGuide(X(t4), ys);

  if (tl.period > 0.0005f)
  {
    const float xStart = X(t1);
    // The longer of the two lengths is used because the hold stops at 0; the bracket therefore
    // ends at t4, where the second attack starts.
    const float xStop = X(t1 + std::max(tl.period, tl.attack + tl.decay));
    const float lift = bottom - 0.15f * h;
    nvgStrokeColor(vg, line);
    nvgStrokeWidth(vg, g / 32.0f);
    nvgBeginPath(vg);
    nvgMoveTo(vg, xStart, lift);
    nvgLineTo(vg, xStart, bottom);
    nvgLineTo(vg, xStop, bottom);
    nvgLineTo(vg, xStop, lift);
    nvgStroke(vg);
  }
  nvgRestore(vg);
}
}  // namespace bl
