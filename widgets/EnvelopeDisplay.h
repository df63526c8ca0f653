#pragma once

#include "BLPath.h"
#include "KTDrawContextRecord.h"
#include "KTView.h"

namespace bl
{
// The shape of one envelope module drawn from its parameters: delay, attack,
// decay, sustain, release and repeat, under the group named by "param"
// ("env1" reads "env1/attack" and so on, in seconds, level 0..1 and Hz). A
// release above 60.0005 s is infinite (an open shape), a repeat above 0
// draws one cycle and a bit of the next with a bracket over the period.
// Takes no input and no signal; redraws when one of its parameters changes.
//
// Properties: "param", "color" (theme key or RGBA float array), "opacity".
//
// Main thread only.
class EnvelopeDisplay : public Widget
{
 public:
  explicit EnvelopeDisplay(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~EnvelopeDisplay() override;

  // Every parameter whose first element is the "param" group.
  bool knowsParam(const Path& path) const override;
  // "param" names a group, not a parameter: nothing to describe.
  void setupParams() override {}
  void draw(DrawContext dc) override;

  // The timeline of the shape, in seconds, for given parameter values.
  struct Timeline
  {
    float period{0};        // of the repeat; 0 when not repeating
    bool repeating{false};  // the repeat rate is above 0
    bool infinite{false};   // release above 60.0005 s and not repeating
    float attack{0};        // segment lengths
    float decay{0};
    float release{0};
    float hold{0};   // the sustain shown (1 s), or what a repeat period leaves
    float total{0};  // the time across the plot area
  };
  static Timeline makeTimeline(float delay, float attack, float decay, float sustain, float release, float repeat);
};
}  // namespace bl
