#pragma once

// A drawing context for the tests of the drawing routines: a cairo context,
// or a recording one that keeps every call and still draws, in a frame, with
// the recorded calls read back as text or numbers and pixels as straight
// RGBA bytes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrvatResources.h"
#include "VG.h"
#include "VGRecorder.h"

namespace kttest
{
class Canvas
{
 public:
  Canvas(int width, int height, bool record)
      : vg_(record ? nvgCreateRecorder(width, height, NVG_ANTIALIAS) : nvgCreateCairo(width, height, NVG_ANTIALIAS))
  {
    nvgBeginFrame(vg_, static_cast<float>(width), static_cast<float>(height), 1);
    nvgClearRecordedCalls(vg_);
  }
  ~Canvas() { nvgDelete(vg_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  NVGcontext* vg() const { return vg_; }

  // Loads the editor's regular face and selects it; records nothing.
  void useEditorFont() const
  {
    const int font = nvgCreateFontMem(vg_, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_otf),
                                      static_cast<int>(resources::D_DIN_otf_size), 0);
    nvgFontFaceId(vg_, font);
    nvgClearRecordedCalls(vg_);
  }

  // Every call so far as "nvgMoveTo(10, 20)".
  std::vector<std::string> calls() const
  {
    std::vector<std::string> out;
    for (const NVGrecordedCall& call : nvgRecordedCalls(vg_)) out.push_back(call.str());
    return out;
  }

  // The arguments of every call named name, in order.
  std::vector<std::vector<double>> argsOf(const std::string& name) const
  {
    std::vector<std::vector<double>> out;
    for (const NVGrecordedCall& call : nvgRecordedCalls(vg_))
      if (call.name == name) out.push_back(call.args);
    return out;
  }

  // The last call named name; an empty record when there is none.
  NVGrecordedCall lastCall(const std::string& name) const
  {
    const std::vector<NVGrecordedCall>& all = nvgRecordedCalls(vg_);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->name == name) return *it;
    ADD_FAILURE() << "no " << name;
    return {};
  }

  // Straight red, green, blue and alpha bytes of the pixel at (x, y).
  std::vector<int> pixel(int x, int y) const
  {
    const NVGimageData d = nvgScreenData(vg_);
    std::uint32_t word = 0;
    std::memcpy(&word, d.pixels + static_cast<std::ptrdiff_t>(y) * d.stride + x * 4, 4);
    const int a = static_cast<int>(word >> 24);
    auto unmultiply = [a](std::uint32_t v) { return a == 0 ? 0 : static_cast<int>((v * 255 + a / 2) / a); };
    return {unmultiply((word >> 16) & 0xff), unmultiply((word >> 8) & 0xff), unmultiply(word & 0xff), a};
  }

 private:
  NVGcontext* vg_;
};
}  // namespace kttest
