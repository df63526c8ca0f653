/*
 * Draws the output's pan positions and reverb as a floor with dots and rings in perspective, fed
 * by parameters or by published signals. processPublishedSignal sorts a delivery by name into a
 * scope or a meter taker, which stores the value and asks for a redraw when it differs. draw then
 * builds a camera for the widget's rectangle, rebuilds the rings and projects the shapes through
 * it, using the parameter for a value that no signal has set. setupParams has to supply a voice
 * count before scope frames can be read, because that count fixes the frame length.
 */
#include "OutputPan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "BLNumbers.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct OutputPanNames
{
  Path opacity{"opacity"};
  Path color{"color"};
  Path scopeVoices{"scope_voices"};
  Path scopeVoicesParam{"scope_voices_param"};
  Path stageYaw{"stage_yaw"};
  Path stageElevation{"stage_elevation"};
  Path stageDistance{"stage_distance"};
  Path panX{"out/pan_x"};
  Path panY{"out/pan_y"};
  Path reverb{"out/reverb"};
  Path reverbSize{"out/reverb_size"};
};

// The paths are built on the first call and shared by all widgets of this class, so drawing does
// not construct them again.
const OutputPanNames& panNames()
{
  static const OutputPanNames n;
  return n;
}

// The signals, each one symbol of its whole name.
constexpr Symbol kPanXScope = Symbol::fromHash(hash("out/pan_x/scope"));
constexpr Symbol kPanYScope = Symbol::fromHash(hash("out/pan_y/scope"));
constexpr Symbol kReverbScope = Symbol::fromHash(hash("out/reverb/scope"));
constexpr Symbol kReverbSizeScope = Symbol::fromHash(hash("out/reverb_size/scope"));
constexpr Symbol kPanXMeter = Symbol::fromHash(hash("out/pan_x/meter"));
constexpr Symbol kPanYMeter = Symbol::fromHash(hash("out/pan_y/meter"));
constexpr Symbol kReverbMeter = Symbol::fromHash(hash("out/reverb/meter"));
constexpr Symbol kReverbSizeMeter = Symbol::fromHash(hash("out/reverb_size/meter"));

constexpr float kDegreesToRadians = std::numbers::pi_v<float> / 180.0f;

float distance(Vec2 a, Vec2 b)
{
  return std::hypot(b.x() - a.x(), b.y() - a.y());
}
}  // namespace

// Turns the point by the yaw, then scales it by distance over depth. At the floor's centre the
// depth equals distance, so one stage unit there spans focalLength pixels. With distance 8 and 45
// degrees of elevation, the unturned point (0, 1) has depth 8 - 0.707 = 7.293 and is drawn about
// 1.1 times larger. Nothing here guards against a depth of 0 or less, so callers test z before
// they use x and y.
Vec3 OutputPan::Camera::project(float x, float y) const
{
  const float rx = x * cosYaw - y * sinYaw;
  const float ry = x * sinYaw + y * cosYaw;
  const float depth = distance - ry * cosElevation;
  const float k = distance * focalLength / depth;
  return Vec3(rx * k + center.x(), ry * sinElevation * k + center.y(), depth);
}

OutputPan::OutputPan(const WidgetProperties& properties) : Widget(properties)
{
  reverbLines_.reserve(kRings);
}

OutputPan::~OutputPan() = default;

bool OutputPan::knowsParam(const Path& path) const
{
  const OutputPanNames& n = panNames();
  if (path == n.panX || path == n.panY || path == n.reverb || path == n.reverbSize) return true;
  return hasProperty(n.scopeVoicesParam) && path == runtimePath(getTextProperty(n.scopeVoicesParam));
}

void OutputPan::setupParams()
{
  const OutputPanNames& n = panNames();
  if (!hasProperty(n.scopeVoices)) return;
  const int voices = getIntProperty(n.scopeVoices);
  // A count outside the range is dropped rather than clamped, and the earlier one stays. While it
  // is still 0 the scope takers return at once, leaving meters and parameters to drive the
  // drawing.
  if (voices >= 1 && voices <= kMaxVoices) scopeVoices_ = voices;
}

int OutputPan::liveVoices() const
{
  const OutputPanNames& n = panNames();
  if (!hasProperty(n.scopeVoicesParam)) return scopeVoices_;
  const Value value = params.getRealValueAtPath(runtimePath(getTextProperty(n.scopeVoicesParam)));
  if (!value) return scopeVoices_;
  const int k = truncateToInt32(value.getFloatValue());
  // With 4 scope voices, a value of 2.9 gives 2, 9 gives 4 and -1 gives 1. If no scope voices are
  // set, a positive value gives 0, which draw avoids by not asking in that case.
  return k > 0 ? std::min(k, scopeVoices_) : 1;
}

void OutputPan::processPublishedSignal(Value samples, Symbol signalName)
{
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t size = samples.getFloatArraySize();
  if (!floats || size == 0) return;
  if (signalName == kPanXScope)
    takePanScope(panX_, floats, size);
  else if (signalName == kPanYScope)
    takePanScope(panY_, floats, size);
  else if (signalName == kReverbSizeScope)
    takeLevelScope(reverbSize_, floats, size);
  else if (signalName == kReverbScope)
    takeLevelScope(reverb_, floats, size);
  else if (signalName == kPanXMeter)
    takePanMeter(panX_, floats[size - 1]);
  else if (signalName == kPanYMeter)
    takePanMeter(panY_, floats[size - 1]);
  else if (signalName == kReverbSizeMeter)
    takeLevelMeter(reverbSize_, floats[size - 1]);
  else if (signalName == kReverbMeter)
    takeLevelMeter(reverb_, floats[size - 1]);
}

void OutputPan::takePanScope(VoiceValues& pan, const float* floats, std::size_t size)
{
  const std::size_t frameSize = 2 * static_cast<std::size_t>(scopeVoices_);
  if (frameSize == 0 || size / frameSize < 1) return;
  // Steps to the last whole frame, the newest one. With 4 voices a frame is 8 floats, so 70 floats
  // hold 8 frames, the read starts at float 56 and the last 6 floats are ignored.
  const float* frame = floats + (size / frameSize - 1) * frameSize;
  bool changed = !pan.valid || !pan.fromScope;
  for (std::size_t v = 0; v < static_cast<std::size_t>(scopeVoices_); ++v)
  {
    const float middle = (frame[2 * v] + frame[2 * v + 1]) * 0.5f;
    // Written as a negated equality so that NaN, which equals nothing, counts as a change.
    if (!(middle == pan.values[v])) changed = true;
    pan.values[v] = middle;
  }
  pan.valid = pan.fromScope = true;
  if (changed) setDirty(true);
}

void OutputPan::takeLevelScope(Level& level, const float* floats, std::size_t size)
{
  const std::size_t frameSize = 2 * static_cast<std::size_t>(scopeVoices_);
  if (frameSize == 0 || size / frameSize < 1) return;
  const float* frame = floats + (size / frameSize - 1) * frameSize;
  // Averages the live voices alone, so idle slots do not pull the level down. The frame size test
  // above has ruled out 0 scope voices, so live is at least 1 and the division below is defined.
  const int live = liveVoices();
  float sum = 0.0f;
  for (std::size_t v = 0; v < static_cast<std::size_t>(live); ++v) sum += (frame[2 * v] + frame[2 * v + 1]) * 0.5f;
  const float mean = sum / static_cast<float>(live);
  if (!level.valid || !level.fromScope || !(mean == level.value)) setDirty(true);
  level.value = mean;
  level.valid = level.fromScope = true;
}

void OutputPan::takePanMeter(VoiceValues& pan, float value)
{
  if (pan.fromScope) return;
  // Comparing slot 0 is enough: until a scope frame arrives, the slots are written only by the
  // fill below and so hold the same value.
  if (!pan.valid || !(value == pan.values[0])) setDirty(true);
  pan.values.fill(value);
  pan.valid = true;
}

void OutputPan::takeLevelMeter(Level& level, float value)
{
  if (level.fromScope) return;
  if (!level.valid || !(value == level.value)) setDirty(true);
  level.value = value;
  level.valid = true;
}

OutputPan::Camera OutputPan::makeCamera(const Rect& area) const
{
  const OutputPanNames& n = panNames();
  Camera c;
  const float yaw = getFloatPropertyOr(*this, n.stageYaw, 0.0f) * kDegreesToRadians;
  const float elevation = hasProperty(n.stageElevation) ? getFloatProperty(n.stageElevation) * kDegreesToRadians
                                                        : std::numbers::pi_v<float> / 4.0f;
  c.cosYaw = std::cos(yaw);
  c.sinYaw = std::sin(yaw);
  c.cosElevation = std::cos(elevation);
  c.sinElevation = std::sin(elevation);
  c.distance = getFloatPropertyOr(*this, n.stageDistance, 8.0f);
  // Sets the scale at the floor's centre: an area 200 pixels wide gives 28.125 pixels per stage
  // unit.
  c.focalLength = 0.28125f * area.width() * 0.5f;

  // The floor is lifted so that its projection sits a little above the
  // middle of the area.
  const float middle = area.y() + area.height() * 0.5f;
  c.center = Vec2(area.x() + area.width() * 0.5f, middle);
  float yMin = 0.0f;
  float yMax = 0.0f;
  bool first = true;
  for (const Vec2 corner : {Vec2(-1, -1), Vec2(-1, 1), Vec2(1, -1), Vec2(1, 1)})
  {
    const float y = c.project(corner.x(), corner.y()).y();
    yMin = first ? y : std::min(yMin, y);
    yMax = first ? y : std::max(yMax, y);
    first = false;
  }
  // The corners were projected with the centre at middle, and project adds the centre as a plain
  // offset, so moving it shifts the whole picture equally. A factor of 0.5 would centre the
  // floor's top and bottom edges on middle. The extra 0.07 raises it by 0.07 * (yMin + yMax),
  // about 14 pixels in an area 200 high that starts at y 0.
  c.center.setY(middle + middle - 0.57f * (yMin + yMax));
  return c;
}

void OutputPan::makeRLines(float size, float amount, float baseLength)
{
  reverbLines_.clear();
  const float L = baseLength;
  const float spread = 0.1f + 0.9f * std::clamp(size, 0.0f, 1.0f);
  const float thickness = 1.0f + 2.0f * std::clamp(amount, 0.0f, 1.0f);
  const float h = L / 64.0f;
  // The gap runs from L / 56 towards L as spread grows. Since spread is at least 0.1, the rings
  // stay apart even at size 0.
  const float gap = (L - L / 56.0f) * spread + L / 56.0f;
  float position = 1.0f;
  for (int i = 0; i < kRings; ++i)
  {
    // The slot shrinks from ring to ring: at full spread the first is L / 4 deep and the last L /
    // 16. At any spread it stays above h.
    const float r = ((0.25f - 0.1875f * static_cast<float>(i) / 7.0f) * L - h) * spread + h;
    const float width = thickness * r;
    // Centres the thickened ring on its slot, while position advances by the slot and not by the
    // width. The amount therefore thickens rings in place: at amount 1 a ring is three slots wide
    // and reaches one slot further on both sides.
    reverbLines_.push_back(RLine{position + r / 2.0f - width / 2.0f, width, 1.0f});
    position = position + r + gap;
  }
}

void OutputPan::addRoundedSquare(NVGcontext* vg, const Camera& camera, float e, float cornerLimit)
{
  const std::array<Vec2, 4> k{camera.project(-e, e).xy(), camera.project(-e, -e).xy(), camera.project(e, -e).xy(),
                              camera.project(e, e).xy()};
  // Starts halfway along an edge so that all four corners, the first included, are rounded by the
  // same loop, which ends with corner 0.
  nvgMoveTo(vg, (k[0].x() + k[1].x()) * 0.5f, (k[0].y() + k[1].y()) * 0.5f);
  for (std::size_t i = 1; i <= 4; ++i)
  {
    const Vec2 previous = k[i - 1];
    const Vec2 corner = k[i % 4];
    const Vec2 next = k[(i + 1) % 4];
    // Half the shorter neighbouring edge is the upper bound, so the arcs of two corners cannot
    // overlap on the edge between them. Edges of 10 and 6 pixels allow a radius of 3 at most.
    const float radius = std::min(0.5f * std::min(distance(previous, corner), distance(corner, next)), cornerLimit);
    if (radius > 0.0f)
      nvgArcTo(vg, corner.x(), corner.y(), next.x(), next.y(), radius);
    else
      nvgLineTo(vg, corner.x(), corner.y());
  }
  nvgClosePath(vg);
}

void OutputPan::draw(DrawContext dc)
{
  const OutputPanNames& n = panNames();
  NVGcontext* vg = dc.vg;
  const Rect area = localPixelRect(dc, *this);
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  const float lw = g / 64.0f;
  const NVGcolor color = scaleAlpha(resolveColorProperty(n.color, drawingTheme(dc), NVGcolor{}),
                                    getFloatPropertyOr(*this, n.opacity, 1.0f));
  const Camera camera = makeCamera(area);

  nvgSave(vg);
  // Rings reach beyond the floor and can leave the widget, so drawing is cut to its area until
  // nvgRestore.
  nvgIntersectScissor(vg, area.x(), area.y(), area.width(), area.height());

  const float size = reverbSize_.valid ? reverbSize_.value : params.getRealFloatValueAtPath(n.reverbSize);
  const float amount = reverb_.valid ? reverb_.value : params.getRealFloatValueAtPath(n.reverb);
  // Dividing by focalLength turns a length of 3 * lw pixels into stage units, as makeRLines
  // expects.
  makeRLines(size, amount, 3.0f * lw / camera.focalLength);
  const float cornerLimit = 1.5f * lw;
  for (const RLine& line : reverbLines_)
  {
    if (!(line.width > 0.0f)) continue;
    const float e = line.start + line.width;
    // Depth changes linearly across the floor, so if the four outer corners lie in front of the
    // camera, the whole ring does. A ring with a corner behind it would project mirrored and is
    // skipped.
    const bool inFront = camera.project(-e, -e).z() > 0.0f && camera.project(-e, e).z() > 0.0f &&
                         camera.project(e, -e).z() > 0.0f && camera.project(e, e).z() > 0.0f;
    if (!inFront) continue;
    const NVGcolor ringColor = scaleAlpha(color, line.alpha);
    const float pixelWidth = line.width * camera.focalLength;
    nvgBeginPath(vg);
    // The width is measured at the scale of the floor's centre. A ring thinner than one pixel
    // there becomes a single stroke along its middle, a wider one the filled area between two
    // squares.
    if (pixelWidth < 1.0f)
    {
      addRoundedSquare(vg, camera, line.start + line.width * 0.5f, cornerLimit);
      nvgStrokeWidth(vg, pixelWidth);
      nvgStrokeColor(vg, ringColor);
      nvgStroke(vg);
    }
    else
    {
      addRoundedSquare(vg, camera, e, cornerLimit);
      addRoundedSquare(vg, camera, line.start, cornerLimit);
      // Applies to the subpath added last, so the inner square has to come second to be cut out of
      // the outer one.
      nvgPathWinding(vg, NVG_HOLE);
      nvgFillColor(vg, ringColor);
      nvgFill(vg);
    }
  }

  nvgBeginPath(vg);
  addRoundedSquare(vg, camera, 1.0f, cornerLimit);
  nvgFillColor(vg, scaleAlpha(color, 0.15f));
  nvgFill(vg);
  // The path from the fill is still current, so the outline follows the same square.
  nvgStrokeColor(vg, color);
  nvgStrokeWidth(vg, lw);
  nvgStroke(vg);

  const auto lineBetween = [&](Vec2 a, Vec2 b) {
    const Vec3 p = camera.project(a.x(), a.y());
    const Vec3 q = camera.project(b.x(), b.y());
    nvgMoveTo(vg, p.x(), p.y());
    nvgLineTo(vg, q.x(), q.y());
  };
  nvgBeginPath(vg);
  lineBetween(Vec2(-1, 0), Vec2(1, 0));
  lineBetween(Vec2(0, -1), Vec2(0, 1));
  nvgStrokeColor(vg, scaleAlpha(color, 0.4f));
  nvgStrokeWidth(vg, lw * 0.5f);
  nvgStroke(vg);

  const int voices = scopeVoices_ > 0 ? liveVoices() : 1;
  const float panX = params.getRealFloatValueAtPath(n.panX);
  const float panY = params.getRealFloatValueAtPath(n.panY);
  const float dotRadius = g * (5.0f / 192.0f);
  nvgFillColor(vg, color);
  for (std::size_t v = 0; v < static_cast<std::size_t>(voices); ++v)
  {
    const float x = panX_.valid ? panX_.values[v] : panX;
    const float y = panY_.valid ? panY_.values[v] : panY;
    // project brings positive y towards the viewer. Negating it places a positive pan Y at the far
    // side of the floor.
    const Vec3 p = camera.project(x, -y);
    if (!(p.z() > 0.0f)) continue;
    nvgBeginPath(vg);
    // Scales the dot with the floor: it has dotRadius at the centre and grows as it comes nearer.
    nvgCircle(vg, p.x(), p.y(), dotRadius * camera.distance / p.z());
    nvgFill(vg);
  }
  nvgRestore(vg);
}
}  // namespace bl
