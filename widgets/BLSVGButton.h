#pragma once

#include <optional>

#include "BLSymbol.h"
#include "BLText.h"
#include "BLTextButton2.h"
#include "KTDrawContextRecord.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
// A button drawn as an SVG image of the drawing resources ("image"), or as
// one of the built-in glyphs ("glyph"), that sends its action or asks for
// its popup as TextButton2 does.
class SVGButton : public Widget
{
 public:
  using Widget::Widget;

  struct Look
  {
    ButtonAction action;
    TextFragment image;  // "image": a vector image's name; missing images draw as "?"
    // "glyph": "close", "back", "triangle_left" or "triangle_right", drawn
    // in the view's "ink" (else "mark") instead of an image; none when absent.
    Symbol glyph;
    std::optional<NVGcolor> tint;     // "tint": the colour the image is drawn in
    bool tintReplacesOpacity{false};  // "tint_replaces_opacity": the tint's alpha unchanged
    NVGcolor glyphColor{};
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is inside it.
  bool pressed{false};
};
}  // namespace bl
