#pragma once

#include "BLText.h"
#include "KTDrawContextRecord.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

// The editor's static text and what its buttons share with it: how a text's
// properties are read and where a text is anchored. Main thread: labels are
// changed by "set_prop" messages in the frame step and drawn in it.

namespace bl
{
// What most simple controls read besides their own properties.
struct CommonLook
{
  bool enabled{true};   // "enabled": 0 ignores input and draws at a quarter of the opacity
  float opacity{1.0f};  // "opacity": multiplies the alpha of everything drawn

  // The factor every alpha drawn takes: the opacity, a quarter of it while
  // disabled.
  float alpha() const { return enabled ? opacity : opacity * 0.25f; }
};
CommonLook readCommonLook(const Widget& widget);

// How a text of a label or button is set, as its properties give it. The
// text button with two texts reads a second set whose names end in "2".
struct TextStyle
{
  TextFragment text;                    // "text", empty
  TextFragment font{"brenlowsans"};     // "font": a name in the drawing resources
  float size{0.25f};                    // "text_size", grid units
  float spacing{0.0f};                  // "text_spacing", a fraction of the size
  int horizontalAlign{NVG_ALIGN_LEFT};  // "h_align": "center", "right", else left
  int verticalAlign{NVG_ALIGN_TOP};     // "v_align": "middle", "bottom", else top
  NVGcolor color{};                     // "text_color", else the view's "ink", else its "mark"
  Vec2 offset;                          // "text_offset", grid units (buttons only)

  int align() const { return horizontalAlign | verticalAlign; }
};

// The names of the eight properties that describe one text, in this order:
// text, font, size, horizontal and vertical alignment, letter spacing,
// colour, offset.
struct TextPropertyNames
{
  Path text, font, size, hAlign, vAlign, spacing, color, offset;
};
// "text", "font", "text_size", "h_align", "v_align", "text_spacing",
// "text_color", "text_offset"; and the same names followed by "2". Made once.
const TextPropertyNames& kText1();
const TextPropertyNames& kText2();

// The style of one text from the properties of those names. Absent
// properties give the defaults above; present ones of another type read
// through the converting getters (texts as empty, numbers as 0); a colour
// that is neither a theme name nor a float array gives the default colour.
TextStyle readTextStyle(const Widget& widget, const DrawContext& dc, const TextPropertyNames& names = kText1());

// The colour a text takes by default: the view's "ink", or "mark" when the
// view has no "ink".
NVGcolor defaultTextColor(const DrawContext& dc);

// The point of r a text with these alignment flags is drawn at: the left
// edge, the centre or the right edge across, the top, the middle or the
// bottom down.
Vec2 alignedAnchor(const Rect& r, int align);

// Text that never takes input (the base's empty answer to every event lets
// the widget below it have the event), in one line, wrapped into its bounds
// ("multi_line") or shrunk to fit their width in one line ("scale_to_fit",
// which wins). Sizes are grid units times the grid size truncated to whole
// pixels. A font the drawing resources lack draws nothing. Also the base of
// the parameter popup's number field.
class TextLabel : public Widget
{
 public:
  using Widget::Widget;

  void draw(DrawContext dc) override;

  struct Look
  {
    TextStyle style;
    bool multiLine{false};   // "multi_line"; false whenever scaleToFit is set
    bool scaleToFit{false};  // "scale_to_fit"
    bool visible{true};      // "visible": only 0 hides
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;
};
}  // namespace bl
