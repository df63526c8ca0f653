#pragma once

// The parameter popup alone on a bench, and the checks its tests share.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "BLPopupParamUtils.h"
#include "PopupBench.h"

namespace popuptest
{
using Strings = std::vector<std::string>;

inline constexpr float kTol = 1e-5f;

inline void expectRect(const bl::Rect& r, const bl::Rect& e, const std::string& what, float tol = kTol)
{
  EXPECT_NEAR(r.x(), e.x(), tol) << what;
  EXPECT_NEAR(r.y(), e.y(), tol) << what;
  EXPECT_NEAR(r.width(), e.width(), tol) << what;
  EXPECT_NEAR(r.height(), e.height(), tol) << what;
}

inline std::string textOf(const bl::Widget* w, const char* property = "text")
{
  return bl::toStdString(w->getTextProperty(bl::Path(property)));
}

inline bl::PropertyTree description(std::initializer_list<bl::NamedValue> properties)
{
  bl::PropertyTree d;
  for (const bl::NamedValue& p : properties) d.properties[p.name] = p.value;
  return d;
}

// The parameter popup alone, opened on a target centred on (2, 3) with its
// content at (4, 1), its number field given the target's description and
// value as the popup layer gives them.
struct ParamBench : popuptest::PopupBench<bl::PopupParamUtils>
{
  static constexpr bl::Rect kTarget{1.5f, 2.5f, 1, 1};
  static constexpr bl::Rect kContent{4, 1, 2.25f, 2.25f};

  void target(const char* path, const bl::PropertyTree& d, float value)
  {
    set("target", bl::Value(path));
    bl::NumberField* f = field();
    bl::setParameterInfo(f->params, bl::Path("*"), d);
    f->handleMessage(bl::Message(bl::Path("set_param/*"), bl::Value(value)), nullptr);
    f->setupParams();
  }
  void openOn(const char* path, const bl::PropertyTree& d, float value)
  {
    target(path, d, value);
    open(kTarget, kContent);
  }
  // The field follows the target's new value, as the editor hands it on.
  void valueChanged(float value)
  {
    field()->handleMessage(bl::Message(bl::Path("set_param/*"), bl::Value(value)), nullptr);
    step(16);
  }
  bl::MessageList keys(const Strings& words)
  {
    bl::MessageList replies;
    for (const std::string& k : words)
      popup->handleMessage(bl::Message(bl::runtimePath(("do/key/" + k).c_str())), &replies);
    return replies;
  }
  bl::NumberField* field() const { return dynamic_cast<bl::NumberField*>(child("menu/number/field")); }
  std::string shown() const { return textOf(field()); }
  // Steps until no page change runs.
  void settle()
  {
    for (int i = 0; i < 40 && popup->pageChangeRunning(); ++i) step(16);
  }
};
}  // namespace popuptest
