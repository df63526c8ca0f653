#pragma once

#include <array>
#include <vector>

#include "BLPath.h"
#include "BLSymbol.h"
#include "BLValue.h"
#include "KTDrawContextRecord.h"
#include "KTMath2D.h"
#include "KTView.h"

namespace bl
{
// The output stage seen in perspective: a square floor from −1 to 1 on both
// axes (stage units) with one dot per live voice at its pan position, and
// eight square reverb rings outside it, spread by the reverb size and
// thickened by the reverb amount. Follows the parameters "out/pan_x",
// "out/pan_y", "out/reverb" and "out/reverb_size" and, once they arrive,
// their published signals: the meters ("out/pan_x/meter", frames of 1
// float, the common modulated value) until the first per-voice scope frame
// ("out/pan_x/scope", frames of 2 floats per voice slot: least and greatest
// value over a vector), after which meters are ignored. Signal names are
// handed in as one symbol of their whole text.
//
// Properties: "color" (theme key or RGBA float array), "opacity",
// "scope_voices" (voice slots per scope frame, 1..16), "scope_voices_param"
// (the parameter whose real value is the live voice count), "stage_yaw",
// "stage_elevation" (degrees, default 45), "stage_distance" (stage units,
// default 8), "signal_name" to "signal_name_8".
//
// Taking a signal allocates nothing; the reverb rings keep their storage.
// Main thread only.
class OutputPan : public Widget
{
 public:
  static constexpr int kMaxVoices = 16;
  static constexpr int kRings = 8;

  // One reverb ring: where it starts and how wide it is, stage units out
  // from the floor's centre.
  struct RLine
  {
    float start{0};
    float width{0};
    float alpha{1};
  };

  // A camera looking at the floor's centre from above the front edge.
  struct Camera
  {
    float cosYaw{1}, sinYaw{0};
    float cosElevation{1}, sinElevation{0};
    float distance{8};
    float focalLength{1};
    Vec2 center;  // pixels

    // A floor point to (screen x, screen y, depth). Positive y comes toward
    // the viewer and lower on the screen; a depth at or below 0 is behind
    // the camera.
    Vec3 project(float x, float y) const;
  };

  // A signal value per voice slot (pan) or one value (reverb), and whether a
  // signal has set it (then it is drawn in place of the parameter) and
  // whether that was a scope signal (then meter frames are ignored).
  struct VoiceValues
  {
    std::array<float, kMaxVoices> values{};
    bool fromScope{false};
    bool valid{false};
  };
  struct Level
  {
    float value{0};
    bool fromScope{false};
    bool valid{false};
  };

  explicit OutputPan(const WidgetProperties& properties = {});
  ~OutputPan() override;

  // The four output parameters and the "scope_voices_param" path.
  bool knowsParam(const Path& path) const override;
  // Takes "scope_voices" when it lies in 1..16; describes nothing.
  void setupParams() override;
  void processPublishedSignal(Value samples, Symbol signalName) override;
  void draw(DrawContext dc) override;

  // The voices in use: the "scope_voices_param" value truncated (1 when it
  // is 0 or less), at most the scope voices; the scope voices without that
  // parameter or its value.
  int liveVoices() const;

  // The camera for the widget's pixel rectangle, from the stage properties.
  Camera makeCamera(const Rect& area) const;

  // Rebuilds the eight rings for a reverb size and amount (each held to
  // 0..1) and a base length (stage units), keeping the storage.
  void makeRLines(float size, float amount, float baseLength);

  int getScopeVoices() const { return scopeVoices_; }
  const VoiceValues& getPanX() const { return panX_; }
  const VoiceValues& getPanY() const { return panY_; }
  const Level& getReverb() const { return reverb_; }
  const Level& getReverbSize() const { return reverbSize_; }
  const std::vector<RLine>& getReverbLines() const { return reverbLines_; }

 private:
  void takePanScope(VoiceValues& pan, const float* floats, std::size_t size);
  void takeLevelScope(Level& level, const float* floats, std::size_t size);
  void takePanMeter(VoiceValues& pan, float value);
  void takeLevelMeter(Level& level, float value);

  // The square of half-size e on the floor, its corners rounded in screen
  // space by at most cornerLimit pixels, added to the path.
  static void addRoundedSquare(NVGcontext* vg, const Camera& camera, float e, float cornerLimit);

  int scopeVoices_{0};
  VoiceValues panX_;
  VoiceValues panY_;
  Level reverbSize_;
  Level reverb_;
  std::vector<RLine> reverbLines_;
};
}  // namespace bl
