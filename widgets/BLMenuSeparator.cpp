#include "BLMenuSeparator.h"

#include <cmath>

#include "KTWidgetUtils.h"
#include "VG.h"

namespace bl
{
namespace
{
struct Segment
{
  Vec2 from;
  Vec2 to;
};

void addSegment(NVGcontext* vg, const Segment& s)
{
  nvgMoveTo(vg, s.from.x(), s.from.y());
  nvgLineTo(vg, s.to.x(), s.to.y());
}
}  // namespace

MenuSeparator::Look MenuSeparator::readLook() const
{
  static const Path kItems("items");
  static const Path kHoriz("horiz");
  static const Path kBottomThird("bottomthird");
  static const Path kOpacity("opacity");
  Look look;
  look.items = getIntProperty(kItems);
  look.horizontal = getBoolProperty(kHoriz);
  look.bottomThird = getBoolProperty(kBottomThird);
  look.opacity = getFloatPropertyOr(*this, kOpacity, 1.0f);
  return look;
}

void MenuSeparator::draw(DrawContext dc)
{
  static const Path kMark("mark");
  const Look look = readLook();
  const int n = look.items;
  if (!look.bottomThird && (n < 2 || n > 6)) return;

  NVGcontext* vg = dc.vg;
  const Rect local = localPixelRect(dc, *this);
  const float W = local.width();
  const float H = local.height();
  // The confirmation layout is a row under a rule; turning it would leave
  // its dividers placed by the unturned width, so it never turns.
  const bool turned = look.horizontal && !look.bottomThird;
  const float L = turned ? H : W;
  const float T = turned ? W : H;
  nvgTranslate(vg, W * 0.5f, H * 0.5f);
  if (turned) nvgRotate(vg, 1.5707964f);
  nvgStrokeColor(vg, scaleAlpha(getDrawingColorOr(dc, kMark, NVGcolor{}), look.opacity));
  nvgStrokeWidth(vg, std::trunc(dc.coords.gridSizeInPixels) / 64.0f);

  // Relative to the centre, y downwards before any turn.
  const float a = L * 0.5f;
  const float b = T * 0.5f;
  const float s = T / 6.0f;
  nvgBeginPath(vg);
  if (look.bottomThird)
  {
    addSegment(vg, {{-a, s}, {a, s}});
    // More cells than pixels could not be told apart, and a huge count would
    // stall the frame.
    if (n >= 2 && static_cast<float>(n) <= W)
    {
      for (int i = 0; i < n - 1; ++i)
      {
        const float x = static_cast<float>(i + 1) / static_cast<float>(n) * W - a;
        addSegment(vg, {{x, s}, {x, H * 0.5f}});
      }
    }
  }
  else if (n == 2)
  {
    addSegment(vg, {{-a, 0}, {a, 0}});
  }
  else if (n == 3)
  {
    addSegment(vg, {{-a, -s}, {a, -s}});
    addSegment(vg, {{-a, s}, {a, s}});
  }
  else if (n == 4)
  {
    addSegment(vg, {{-a, 0}, {a, 0}});
    addSegment(vg, {{0, -b}, {0, b}});
  }
  else if (n == 5)
  {
    addSegment(vg, {{0, -b}, {0, -s}});
    addSegment(vg, {{-a, -s}, {a, -s}});
    addSegment(vg, {{-a, s}, {a, s}});
    addSegment(vg, {{0, s}, {0, b}});
  }
  else
  {
    addSegment(vg, {{-a, -s}, {a, -s}});
    addSegment(vg, {{-a, s}, {a, s}});
    addSegment(vg, {{0, -b}, {0, b}});
  }
  nvgStroke(vg);
}
}  // namespace bl
