#pragma once

// Helpers for the tests of the sequencer widgets and displays: parameter
// descriptions, input events in grid units, drawing calls read back as the
// shapes they fill or stroke, and message sequences as short texts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLParameterStore.h"
#include "BLTextUtils.h"
#include "BLTree.h"
#include "KTGUIEvent.h"
#include "KTProcessorUtils.h"
#include "KTView.h"
#include "KTWidgetTestView.h"
#include "TestFiles.h"
#include "VGRecorder.h"

namespace seqtest
{
// Describes base0 … base(count − 1) with the range and default (real units)
// in the store.
inline void describeSteps(bl::ParameterStore& store, const char* base, int count, float low = 0.0f, float high = 1.0f,
                          float realDefault = 0.5f)
{
  for (int i = 0; i < count; ++i)
  {
    const bl::TextFragment name = bl::textUtils::addFinalNumber(bl::TextFragment(base), i);
    bl::PropertyTree description;
    description.properties[bl::Path("name")] = bl::Value(name);
    description.properties[bl::Path("range")] = bl::Value({low, high});
    description.properties[bl::Path("real_default")] = bl::Value(realDefault);
    bl::setParameterInfo(store, bl::runtimePath(name), description);
  }
}

// "input/voices" as the synth describes it: the items 1 to 8, the real
// value the item's number.
inline void describeVoices(bl::ParameterStore& store)
{
  bl::PropertyTree description;
  description.properties[bl::Path("name")] = bl::Value("input/voices");
  description.properties[bl::Path("listitems")] = bl::Value("1/2/3/4/5/6/7/8");
  description.properties[bl::Path("use_list_values_as_int")] = bl::Value(1);
  bl::setParameterInfo(store, bl::Path("input/voices"), description);
}

// Writes the editor's picture for people to look at, into the tests'
// scratch folder (made first); true when the file is there.
inline bool writePicture(const kttest::WidgetHarness& harness, const char* name)
{
  std::filesystem::create_directories(testsupport::testScratchRoot());
  return std::filesystem::exists(harness.writePicture(name));
}

inline bl::Path step(const char* base, int i)
{
  return bl::runtimePath(bl::textUtils::addFinalNumber(bl::TextFragment(base), i));
}

// A pointer event at a position in grid units, as the view hands it to a
// widget.
inline bl::GUIEvent pointer(bl::Symbol type, float x, float y, std::uint32_t modifiers = 0)
{
  return bl::makePointerEvent(type, bl::Vec2(x, y), modifiers);
}

inline bl::GUIEvent wheel(float x, float y, float lines, bool inverted = false)
{
  bl::GUIEvent e = bl::makeScrollEvent(bl::Vec2(x, y), bl::Vec2(0.0f, lines));
  e.isInverted = inverted;
  return e;
}

// Tables of gestures on row widgets: each step one event at a column (with
// a value for rows where the height counts), each case the messages the
// steps must bring, as kttest::describe writes them.
inline constexpr bl::Symbol kDown = bl::kDownEventType;
inline constexpr bl::Symbol kDrag = bl::kDragEventType;
inline constexpr bl::Symbol kUp = bl::kUpEventType;
inline constexpr bl::Symbol kWheel = bl::kScrollEventType;

struct GestureStep
{
  bl::Symbol type;
  int column;
  std::uint32_t modifiers{0};
  float value{0.0f};
};

struct GestureCase
{
  const char* name;
  std::vector<GestureStep> steps;
  std::vector<std::string> want;
};

// The replies to every step, in order; send turns a step into its event and
// hands it to the widget.
template <typename Send>
bl::MessageList runGesture(const std::vector<GestureStep>& steps, Send send)
{
  bl::MessageList all;
  for (const GestureStep& s : steps)
  {
    const bl::MessageList got = send(s);
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

inline std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One filled or stroked shape of a recorded drawing: the calls that built
// its path ("nvgRect(…)", "nvgCircle(…)", …) and the colour or paint it was
// drawn with.
struct Shape
{
  std::vector<std::string> path;
  std::vector<double> color;  // rgba of the fill or stroke colour; empty for a paint
  std::vector<double> paint;  // the paint's numbers for a gradient fill
  double strokeWidth{0};
};

// Every nvgFill (stroked false) or nvgStroke (stroked true) of the calls,
// in order.
inline std::vector<Shape> shapes(const std::vector<NVGrecordedCall>& calls, bool stroked)
{
  std::vector<Shape> out;
  std::vector<std::string> path;
  std::vector<double> fill, stroke, paint;
  double width = 1;
  for (const NVGrecordedCall& c : calls)
  {
    if (c.name == "nvgBeginPath")
      path.clear();
    else if (c.name == "nvgFillColor")
      fill = c.args, paint.clear();
    else if (c.name == "nvgFillPaint")
      paint = c.args, fill.clear();
    else if (c.name == "nvgStrokeColor")
      stroke = c.args;
    else if (c.name == "nvgStrokeWidth")
      width = c.args[0];
    else if (c.name == "nvgFill" && !stroked)
      out.push_back(Shape{path, fill, paint, width});
    else if (c.name == "nvgStroke" && stroked)
      out.push_back(Shape{path, stroke, {}, width});
    else if (c.name.rfind("nvg", 0) == 0 &&
             (c.name == "nvgRect" || c.name == "nvgCircle" || c.name == "nvgMoveTo" || c.name == "nvgLineTo" ||
              c.name == "nvgQuadTo" || c.name == "nvgArcTo" || c.name == "nvgClosePath" || c.name == "nvgPathWinding"))
      path.push_back(c.str());
  }
  return out;
}

inline void expectColor(const std::vector<double>& got, NVGcolor want, double tolerance = 1e-6)
{
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NEAR(got[0], want.r, tolerance);
  EXPECT_NEAR(got[1], want.g, tolerance);
  EXPECT_NEAR(got[2], want.b, tolerance);
  EXPECT_NEAR(got[3], want.a, tolerance);
}

inline NVGcolor rgba(float r, float g, float b, float a)
{
  return nvgRGBAf(r, g, b, a);
}
}  // namespace seqtest
