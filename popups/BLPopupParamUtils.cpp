// The parameter popup: its construction, its children and its pages.

#include <string>
#include <type_traits>
#include <utility>

#include "BLDial.h"
#include "BLMenuSeparator.h"
#include "BLPopupParamUtils.h"
#include "BLPopupParamUtilsWords.h"
#include "BLSVGButton.h"
#include "BLTextButton.h"
#include "BLTextUtils.h"
#include "KTItemChooser.h"

namespace bl
{
namespace
{
using namespace paramPopup;
}  // namespace

// Built on the first call, so it can be used whatever the order of static initialisation.
const ParamPopupWords& paramPopup::words()
{
  static const ParamPopupWords w;
  return w;
}

// ---------------------------------------------------------- construction

PopupParamUtils::PopupParamUtils(Collection widgets, const WidgetProperties& properties)
    : Popup(std::move(widgets), properties, kPopupMenuSize)
{
  // These settings replace the popup core's own values and must be in place before the popup is
  // stepped or drawn.
  holdSide_ = 1.0f;
  drawsHold_ = true;
  passesSetParamUp_ = true;
  drawsShadow_ = false;
  flashSetsCurrentPage_ = false;

  // The title bar, the home page and the flash panel; then the rest, every
  // child visible (the pages are shown one at a time by showMenuPage).
  addMenuFrame_();
  // The type_identity argument is a tag from which T is deduced, so that one lambda can create
  // different widget classes. The properties come by value, so adding "visible" leaves the
  // caller's list alone.
  auto add = [&]<typename T>(std::type_identity<T>, const char* path, WidgetProperties p) {
    p.push_back({"visible", 1});
    widgets_.add_unique<T>(Path(path), p);
  };
  auto button = [&](const char* path, const char* text, const char* action) {
    add(std::type_identity<TextButton>(), path, {{"text", text}, {"text_size", 0.28305f}, {"action", action}});
  };
  // What is passed in more is appended to the shared chooser properties; the learn page uses it
  // for its longer source list.
  auto chooser = [&](const char* path, const char* param, WidgetProperties more = {}) {
    WidgetProperties p{{"param", param},           {"font", "brenlowsans"}, {"text_size", 0.28305f},
                       {"stroke_width", 0.03125f}, {"item_height", 0.25f},  {"item_width", 0.75f}};
    p.insert(p.end(), more.begin(), more.end());
    add(std::type_identity<ItemChooser>(), path, p);
  };
  // Dial set A, then what differs.
  auto dial = [&](const char* path, const char* param, WidgetProperties more) {
    WidgetProperties p{{"param", param}, {"outline", 0}, {"size", 0.4f}, {"feature_scale", 2}, {"text_size", 0.75f}};
    p.insert(p.end(), more.begin(), more.end());
    add(std::type_identity<Dial>(), path, p);
  };
  // Every label starts at (0, 0) less its half size until the layout places it.
  auto label = [&](const char* path, const char* text) {
    add(std::type_identity<TextLabel>(), path,
        {{"bounds", Rect(-0.25f, -0.115f, 0.5f, 0.25f).toValue()},
         {"h_align", "center"},
         {"v_align", "middle"},
         {"text", text},
         {"font", "brenlowsansoblique"},
         {"text_size", 0.17f},
         {"text_spacing", 0.0f}});
  };
  // The name gives the path and the action gives the message: "key_point" with "point" makes the
  // child "menu/number/key_point" that sends "key/point".
  auto key = [&](const char* name, const char* text, const char* action) {
    const std::string path = std::string("menu/number/") + name;
    const std::string keyAction = std::string("key/") + action;
    add(std::type_identity<TextButton>(), path.c_str(),
        {{"text", text}, {"text_size", 0.2122875f}, {"action", keyAction.c_str()}});
  };
  auto separator = [&](const char* path, WidgetProperties p) {
    add(std::type_identity<MenuSeparator>(), path, std::move(p));
  };

  add(std::type_identity<SVGButton>(), "title/move_prev",
      {{"glyph", "triangle_left"}, {"action", "move_popup_previous"}});
  add(std::type_identity<SVGButton>(), "title/move_next", {{"glyph", "triangle_right"}, {"action", "move_popup_next"}});
  // Hidden until the popup layer offers moves.
  for (const Path* move : {&words().movePrev, &words().moveNext}) child_(*move)->properties[words().visible] = Value(0);

  button("menu/home/lfo_button", "LFO", "lfo");
  button("menu/home/learn_button", "learn", "learn");
  button("menu/home/locks_button", "locks", "locks");
  button("menu/home/number_button", "num", "number");
  separator("menu/home/separator", {{"items", 4}});

  // The page's move_category is read back by pageMoveCategory to decide whether the move buttons
  // are enabled while this page shows.
  addView_("menu/lfo", -2, {{"move_category", "lfoable"}});
  chooser("menu/lfo/shape", "*/lfo/shape");
  chooser("menu/lfo/sync", "*/lfo/sync");
  dial("menu/lfo/rate", "*/lfo/rate", {{"precision", 3}});
  label("menu/lfo/rate_label", "rate");
  // The layout gives this dial and its label the same cells as the rate dial and its label, so the
  // two pairs overlap if both are visible.
  dial("menu/lfo/ratio", "*/lfo/ratio",
       {{"detents", Value({0.125f, 0.25f, 1.0f / 3.0f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8})}, {"precision", 3}});
  label("menu/lfo/ratio_label", "ratio");
  dial("menu/lfo/amount", "*/lfo/amount", {{"bipolar", 1}, {"precision", 3}});
  label("menu/lfo/amount_label", "amount");
  separator("menu/lfo/separator", {{"items", 4}});

  addView_("menu/learn", -2, {{"move_category", "learnable"}});
  chooser("menu/learn/source", "*/learn/source", {{"send_values_from_list", 1}, {"vertical_overflow", 1}});
  label("menu/learn/source_label", "source");
  dial("menu/learn/amount", "*/learn/amount", {{"bipolar", 1}});
  label("menu/learn/amount_label", "amount");
  separator("menu/learn/separator", {{"items", 2}, {"horiz", 1}});

  addView_("menu/locks", -2, {{"move_category", "lockable"}});
  chooser("menu/locks/lock", "*/lock");
  label("menu/locks/lock_label", "lock");
  button("menu/locks/clear_locks", "clear all locks", "clear_locks");
  separator("menu/locks/separator", {{"items", 2}});

  addView_("menu/number", -2, {{"move_category", "any"}});
  // The digit's text serves as name, label and action at once: 7 makes "key_7", "7" and "key/7".
  // The names must match those in the layout's keypad table, or the key gets no bounds.
  for (std::size_t digit = 0; digit <= 9; ++digit)
  {
    const std::string text = toStdString(textUtils::naturalNumberToText(digit));
    key(("key_" + text).c_str(), text.c_str(), text.c_str());
  }
  key("key_point", ".", "point");
  key("key_sign", "+/-", "sign");
  key("key_clear", "C", "clear");
  key("key_backspace", "del", "backspace");
  key("key_enter", "enter", "enter");
  add(std::type_identity<GridSeparator>(), "menu/number/separator", {});
  add(std::type_identity<NumberField>(), "menu/number/field",
      {{"param", "*"},
       {"font", "brenlowsans"},
       {"text_size", 0.2122875f},
       {"h_align", "center"},
       {"v_align", "middle"},
       {"text_color", "paper"},
       {"text", "0"}});
}

PopupParamUtils::~PopupParamUtils() = default;

// Null when the child is missing or is not a NumberField, so callers must test the result.
NumberField* PopupParamUtils::numberField_() const
{
  return dynamic_cast<NumberField*>(child_(words().field));
}
// ----------------------------------------------------------------- pages

void PopupParamUtils::showMenuPage(const Path& page)
{
  Popup::showMenuPage(page);
  // Written on each page change, so that leaving the number page sets it back to 0.
  properties[words().numberEntry] = Value(page == words().numberPage ? 1 : 0);
  updateMoveButtonEnables(page);
}

// A missing page and a page without the property both count as "any".
Symbol PopupParamUtils::pageMoveCategory(const Path& page) const
{
  const Widget* view = child_(page);
  if (!view || !view->hasProperty(words().moveCategory)) return words().any;
  return Symbol(view->getTextProperty(words().moveCategory));
}

// Visibility depends on the layer offering moves, and enabling also on the page's category. With
// show_move_buttons-style permission granted but the "movable_" value for "lfoable" at 0, the LFO
// page shows both buttons disabled.
void PopupParamUtils::updateMoveButtonEnables(const Path& page)
{
  const ParamPopupWords& w = words();
  const Symbol category = pageMoveCategory(page);
  // Published as a property as well, so the current category can be read from the popup itself.
  properties[w.moveCategory] = Value(category.getTextFragment());
  const bool show = getIntProperty(w.showMoveButtons) != 0;
  // The property name is put together at run time, "movable_lfoable" for instance, so a new
  // category needs a property of the matching name. When moves are not offered it is not looked
  // up.
  const bool movable = show && getIntProperty(runtimePath(TextFragment("movable_", category.getTextFragment()))) != 0;
  for (const Path* path : {&w.movePrev, &w.moveNext})
  {
    if (Widget* button = child_(*path))
    {
      button->properties[w.visible] = Value(show ? 1 : 0);
      button->properties[w.enabled] = Value(movable ? 1 : 0);
    }
  }
}

// The core starts the content first; this override then adds a start page if one other than home
// is named. With "lfo" as the start page, currentPage becomes "menu/lfo".
void PopupParamUtils::startContent_()
{
  Popup::startContent_();
  const ParamPopupWords& w = words();
  const TextFragment start = hasProperty(w.startPage) ? getTextProperty(w.startPage) : w.homeWord.getTextFragment();
  // Without a start page, or with home named outright, what the core has set up stands.
  if (start == w.homeWord.getTextFragment()) return;
  // The start page lies over the home page, to which back returns.
  currentPage = Path(w.menu, runtimePath(start));
  pageStack.push_back(currentPage);
  // The page skips the usual change from one page to another, so it is given its final state
  // directly: the popup's present opacity, full scale and no offset.
  setSubviewOpacity(currentPage, opacity);
  setSubviewScale(currentPage, 1.0f);
  setSubviewPosition(currentPage, Vec2());
  // Goes through the override above, so number entry and the move buttons match the start page and
  // not home.
  showMenuPage(currentPage);
}
}  // namespace bl
