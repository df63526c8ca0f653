#pragma once

#include "OrvatPopupHeader.h"

namespace bl
{
// The INPUT module's popup ("input_popup", opened from the panel's "more"
// button): one page of four list choosers for how the synth reads its MIDI
// input: "input/protocol", "input/mpe_bend_range", "input/mts_esp" and
// "input/bend_units". Their "set_param" messages go up unchanged; the
// editor view sends them on to the processor. Its content is always
// 2.25 × 2.25 grid units, whatever "content_size" the editor gives it.
//
// Main thread only.
class OrvatPopupInput : public ModulePopup
{
 public:
  static constexpr Rect kPopupMenuSize{0, 0, 2.25f, 2.25f};

  OrvatPopupInput(Collection widgets, const WidgetProperties& properties);
  ~OrvatPopupInput() override;

  // The choosers in a 2 × 2 grid inside a margin, each captioned along its
  // bottom edge; only the content's size counts.
  void resizeSubviews(Rect content) override;
};
}  // namespace bl
