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
// A button drawn as a vector image of the drawing resources ("image"),
// fitted into its rectangle with its proportions kept and optionally tinted,
// or as one of the built-in glyphs ("glyph"), in a centred square of 28/33
// of the rectangle's shorter side; a missing image draws "?". It moves down
// by 1/32 of the whole-pixel grid size while held, and sends its action or
// asks for its popup as TextButton2 does. Main thread.
class SVGButton : public Widget
{
 public:
  using Widget::Widget;

  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void draw(DrawContext dc) override;

  struct Look
  {
    ButtonAction action;
    TextFragment image;  // "image": a vector image's name; missing images draw as "?"
    // "glyph": "close", "back", "triangle_left" or "triangle_right", drawn
    // in the view's "ink" (else "mark") instead of an image; any other name
    // draws nothing. The empty symbol when absent.
    Symbol glyph;
    bool hasGlyph{false};
    std::optional<NVGcolor> tint;     // "tint": a colour, or a theme colour the view has
    bool tintReplacesOpacity{false};  // "tint_replaces_opacity": the tint's alpha unchanged
    NVGcolor glyphColor{};
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is over it.
  bool pressed{false};
};
}  // namespace bl
