#include "BLPopupParamUtils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "BLDial.h"
#include "BLMenuSeparator.h"
#include "BLSVGButton.h"
#include "BLTextButton.h"
#include "BLTextUtils.h"
#include "KTItemChooser.h"
#include "KTMotionUtils.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace popupStates;

struct ParamPopupWords
{
  Path visible{"visible"};
  Path enabled{"enabled"};
  Path param{"param"};
  Path action{"action"};
  Path text{"text"};
  Path color{"color"};
  Path indicator{"indicator"};
  Path indicatorColor{"indicator_color"};
  Path startPage{"start_page"};
  Path numberEntry{"number_entry"};
  Path moveCategory{"move_category"};
  Path showMoveButtons{"show_move_buttons"};
  Path targetBounds{"target_bounds"};
  Path contentBounds{"content_bounds"};
  Path units{"units"};
  Path range{"range"};
  Path integerValues{"integer_values"};
  Path maxInfinity{"maxinfinity"};
  Path infinityAbove{"infinity_above"};
  Path mark{"mark"};
  Path ink{"ink"};
  Path opacity{"opacity"};
  Path star{"*"};
  Path setParam{"set_param"};
  Path menu{"menu"};
  Path learnPage{"menu/learn"};
  Path numberPage{"menu/number"};
  Path movePrev{"title/move_prev"};
  Path moveNext{"title/move_next"};
  Path sync{"menu/lfo/sync"};
  Path syncParam{"*/lfo/sync"};
  Path rate{"menu/lfo/rate"};
  Path rateLabel{"menu/lfo/rate_label"};
  Path ratio{"menu/lfo/ratio"};
  Path ratioLabel{"menu/lfo/ratio_label"};
  Path learnSource{"menu/learn/source"};
  Path field{"menu/number/field"};
  Path keypadSeparator{"menu/number/separator"};
  Path clearLocksButton{"menu/locks/clear_locks"};
  Path keySign{"menu/number/key_sign"};
  Path doStartLearn{"do/start_learn"};
  Path doStopLearn{"do/stop_learn"};
  Path popupMoved{"do/popup_moved"};
  Path ok{"ok"};
  Path busy{"busy"};
  Path out{"out"};
  Path back{"back"};
  Path movePopupNext{"move_popup_next"};
  Path movePopupPrevious{"move_popup_previous"};
  // The four dials whose colours follow the theme, in the order they are set.
  std::array<Path, 4> themedDials{Path("menu/lfo/rate"), Path("menu/lfo/ratio"), Path("menu/lfo/amount"),
                                  Path("menu/learn/amount")};
  Symbol any{"any"};
  Symbol homeWord{"home"};
  Symbol learnSourceMenu{"learn_source_menu"};
  Symbol target{"target"};
  Symbol moveTargetBounds{"move_target_bounds"};
  Symbol moveContentBounds{"move_content_bounds"};
  Symbol moveFloatSide{"move_float_side"};
  Symbol lfo{"lfo"};
  Symbol learn{"learn"};
  Symbol locks{"locks"};
  Symbol number{"number"};
  Symbol backWord{"back"};
  Symbol moveNextWord{"move_popup_next"};
  Symbol movePreviousWord{"move_popup_previous"};
  Symbol clearLocks{"clear_locks"};
  Symbol updatePaths{"update_paths"};
  Symbol key{"key"};
  Symbol list{"list"};
  Symbol sign{"sign"};
  Symbol plus{"plus"};
  Symbol minus{"minus"};
  Symbol backspace{"backspace"};
  Symbol clear{"clear"};
  Symbol point{"point"};
  Symbol enter{"enter"};
  Symbol defaultMode{"default"};
};

const ParamPopupWords& words()
{
  static const ParamPopupWords w;
  return w;
}

// The keypad: four columns and four rows of keys above the number field.
struct KeyCell
{
  const char* name;
  int column;
  int row;
  int columns;
  int rows;
};
constexpr std::array<KeyCell, 15> kKeypad{{{"key_7", 0, 0, 1, 1},
                                           {"key_8", 1, 0, 1, 1},
                                           {"key_9", 2, 0, 1, 1},
                                           {"key_sign", 3, 0, 1, 1},
                                           {"key_4", 0, 1, 1, 1},
                                           {"key_5", 1, 1, 1, 1},
                                           {"key_6", 2, 1, 1, 1},
                                           {"key_clear", 3, 1, 1, 1},
                                           {"key_1", 0, 2, 1, 1},
                                           {"key_2", 1, 2, 1, 1},
                                           {"key_3", 2, 2, 1, 1},
                                           {"key_backspace", 3, 2, 1, 1},
                                           {"key_0", 0, 3, 1, 1},
                                           {"key_point", 1, 3, 1, 1},
                                           {"key_enter", 2, 3, 2, 1}}};
constexpr int kKeyColumns = 4;
constexpr int kKeyRows = 4;  // the number field takes a fifth row below them

// Typed text holds at most this many characters after an optional "-".
constexpr std::size_t kMaxTypedCharacters = 10;

// Grid units: the panel's margins and the title buttons' side.
constexpr float kMargin = 0.125f;
constexpr float kTitleButton = 0.375f;

// The speed of the panel's springs (radians per second) and their damping.
constexpr float kSpringFrequency = 20.0f;
constexpr float kSpringDamping = 0.9f;
// A spring has settled once it stays within this of its rest (grid units).
constexpr float kSettled = 1.0f / 64.0f;
// The largest sideways toss of a move, radians, and when it has settled.
constexpr float kTossAngle = 0.05f;
constexpr float kTossSettled = 0.0005f;

constexpr float kRingMs = 2000.0f;

float lengthOf(Vec2 v)
{
  return std::hypot(v.x(), v.y());
}

float fraction(float x)
{
  return x - std::trunc(x);
}

// A label under the widget whose bounds are r: one unit wide, a quarter
// high, centred on r's bottom edge and resting on it.
Rect labelUnder(Rect r)
{
  const Vec2 bottom = r.bottomCenter();
  return Rect(bottom.x() - 0.5f, bottom.y() - 0.25f, 1.0f, 0.25f);
}

Rect square(Vec2 centre, float side)
{
  return Rect(centre.x() - side * 0.5f, centre.y() - side * 0.5f, side, side);
}

// The longest leading number of the text, read without the process locale
// (the decimal mark is always "."); "+inf" and the like are infinite; 0 when
// the text holds no number.
float leadingNumber(std::string_view s)
{
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0.0f;
  if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) return 0.0f;
  return v;
}

bool isDigitKey(const std::string& word)
{
  return word.size() == 1 && word[0] >= '0' && word[0] <= '9';
}
}  // namespace

// ----------------------------------------------------------- number field

void NumberField::setupParams()
{
  Widget::setupParams();
  const ParamPopupWords& w = words();
  const PropertyTree* description = params.getDescription(w.star);
  if (!description) return;
  range = description->hasProperty(w.range) ? description->getIntervalProperty(w.range) : Interval{0.0f, 1.0f};
  integerValues = description->getIntProperty(w.integerValues) != 0;
  listValues = description->getTextProperty(w.units) == w.list.getTextFragment();
  maxInfinity = description->getIntProperty(w.maxInfinity) != 0;
  infinityAbove =
      description->hasProperty(w.infinityAbove) ? description->getFloatProperty(w.infinityAbove) : range.hi - 0.00002f;
  if (listValues) properties[w.enabled] = Value(0);
}

TextFragment NumberField::formatValue(float value) const
{
  if (maxInfinity && value > infinityAbove) return TextFragment("+inf");
  const TextFragment text = textUtils::formatNumber(value, 2, integerValues ? 0 : 3, false, words().defaultMode);
  std::string s = toStdString(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return TextFragment(s.c_str());
}

void NumberField::draw(DrawContext dc)
{
  const ParamPopupWords& w = words();
  if (hasProperty(w.visible) && getIntProperty(w.visible) == 0) return;
  const Rect pixels = getPixelBounds(dc, *this);
  float alpha = getFloatPropertyOr(*this, w.opacity, 1.0f);
  if (getIntPropertyOr(*this, w.enabled, 1) == 0) alpha *= 0.25f;
  NVGcolor mark = colorFromValue(drawingTheme(dc).getProperty(w.mark));
  mark.a *= alpha;
  fillRect(dc.vg, Rect(0, 0, pixels.width(), pixels.height()), mark);
  TextLabel::draw(dc);
}

// ---------------------------------------------------------- construction

PopupParamUtils::PopupParamUtils(Collection widgets, const WidgetProperties& properties)
    : Popup(std::move(widgets), properties, kPopupMenuSize)
{
  holdSide_ = 1.0f;
  drawsHold_ = true;
  passesSetParamUp_ = true;
  drawsShadow_ = false;
  flashSetsCurrentPage_ = false;

  // The title bar, the home page and the flash panel; then the rest, every
  // child visible (the pages are shown one at a time by showMenuPage).
  addMenuFrame_();
  auto add = [&]<typename T>(std::type_identity<T>, const char* path, WidgetProperties p) {
    p.push_back({"visible", 1});
    widgets_.add_unique<T>(Path(path), p);
  };
  auto button = [&](const char* path, const char* text, const char* action) {
    add(std::type_identity<TextButton>(), path, {{"text", text}, {"text_size", 0.28305f}, {"action", action}});
  };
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

  addView_("menu/lfo", -2, {{"move_category", "lfoable"}});
  chooser("menu/lfo/shape", "*/lfo/shape");
  chooser("menu/lfo/sync", "*/lfo/sync");
  dial("menu/lfo/rate", "*/lfo/rate", {{"precision", 3}});
  label("menu/lfo/rate_label", "rate");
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

NumberField* PopupParamUtils::numberField_() const
{
  return dynamic_cast<NumberField*>(child_(words().field));
}

// ---------------------------------------------------------------- layout

std::vector<GridSeparator::Line> PopupParamUtils::keypadLines()
{
  // Edge pieces one cell long: horizontal ones by (row, column), vertical
  // ones by (x, row); none along the outside of the key rows.
  std::set<std::pair<int, int>> across;
  std::set<std::pair<int, int>> down;
  for (const KeyCell& k : kKeypad)
  {
    for (int j = k.column; j < k.column + k.columns; ++j)
    {
      if (k.row > 0) across.insert({k.row, j});
      if (k.row + k.rows < kKeyRows) across.insert({k.row + k.rows, j});
    }
    for (int i = k.row; i < k.row + k.rows; ++i)
    {
      if (k.column > 0) down.insert({k.column, i});
      if (k.column + k.columns < kKeyColumns) down.insert({k.column + k.columns, i});
    }
  }
  // Runs of pieces that continue one another become one line each.
  std::vector<GridSeparator::Line> lines;
  auto joinRuns = [&lines](const std::set<std::pair<int, int>>& pieces, bool horizontal) {
    auto it = pieces.begin();
    while (it != pieces.end())
    {
      const int line = it->first;
      const int first = it->second;
      int last = first;
      for (++it; it != pieces.end() && it->first == line && it->second == last + 1; ++it) last = it->second;
      const auto l = static_cast<float>(line);
      const auto a = static_cast<float>(first);
      const auto b = static_cast<float>(last + 1);
      lines.push_back(horizontal ? GridSeparator::Line{Vec2(a, l), Vec2(b, l)}
                                 : GridSeparator::Line{Vec2(l, a), Vec2(l, b)});
    }
  };
  joinRuns(across, true);
  joinRuns(down, false);
  return lines;
}

void PopupParamUtils::placeKeypad_(Rect keys)
{
  const float cw = keys.width() / kKeyColumns;
  const float ch = keys.height() / (kKeyRows + 1);
  for (const KeyCell& k : kKeypad)
    if (Widget* key = child_(Path(words().numberPage, Path(k.name))))
      key->setBounds(Rect(keys.x() + static_cast<float>(k.column) * cw, keys.y() + static_cast<float>(k.row) * ch,
                          static_cast<float>(k.columns) * cw, static_cast<float>(k.rows) * ch));
  if (Widget* field = child_(words().field))
    field->setBounds(Rect(keys.x(), keys.y() + kKeyRows * ch, kKeyColumns * cw, ch));
  if (auto* separator = dynamic_cast<GridSeparator*>(child_(words().keypadSeparator)))
  {
    separator->setBounds(Rect(keys.x(), keys.y(), kKeyColumns * cw, kKeyRows * ch));
    std::vector<GridSeparator::Line> lines = keypadLines();
    for (GridSeparator::Line& line : lines)
    {
      line.start = Vec2(line.start.x() * cw, line.start.y() * ch);
      line.end = Vec2(line.end.x() * cw, line.end.y() * ch);
    }
    separator->setLines(std::move(lines));
  }
}

void PopupParamUtils::resizeSubviews(Rect content)
{
  const float width = content.width();
  const float height = content.height();
  const Rect whole(0, 0, width, height);
  const Rect items = shrinkHeight(shrink(whole, kMargin), kMargin);
  auto cell = [&items](int i, int n, Symbol orientation = Symbol()) {
    return popupUtils::positionMenuItem(i, n, items, orientation);
  };
  auto down = [](Rect r, float dy) { return Rect(r.x(), r.y() + dy, r.width(), r.height()); };

  placeChild_("menu", whole);
  placeChild_("menu/home", whole);
  placeChild_("menu/home/lfo_button", cell(0, 4));
  placeChild_("menu/home/learn_button", cell(1, 4));
  placeChild_("menu/home/locks_button", cell(2, 4));
  placeChild_("menu/home/number_button", cell(3, 4));
  placeChild_("menu/home/separator", items);

  placeChild_("menu/lfo", whole);
  const Rect rate = down(cell(2, 4), 0.0625f);
  const Rect amount = down(cell(3, 4), 0.0625f);
  placeChild_("menu/lfo/shape", cell(0, 4));
  placeChild_("menu/lfo/sync", cell(1, 4));
  placeChild_("menu/lfo/rate", rate);
  placeChild_("menu/lfo/ratio", rate);
  placeChild_("menu/lfo/amount", amount);
  placeChild_("menu/lfo/separator", items);
  placeChild_("menu/lfo/rate_label", labelUnder(rate));
  placeChild_("menu/lfo/ratio_label", labelUnder(rate));
  placeChild_("menu/lfo/amount_label", labelUnder(amount));

  placeChild_("menu/learn", whole);
  const Rect source = cell(0, 2, popupUtils::kHoriz);
  const Rect learnAmount = cell(1, 2, popupUtils::kHoriz);
  placeChild_("menu/learn/source", source);
  placeChild_("menu/learn/amount", learnAmount);
  placeChild_("menu/learn/separator", items);
  placeChild_("menu/learn/source_label", labelUnder(source));
  placeChild_("menu/learn/amount_label", labelUnder(learnAmount));

  placeChild_("menu/locks", whole);
  const Rect lock = cell(0, 2);
  placeChild_("menu/locks/lock", lock);
  placeChild_("menu/locks/lock_label", labelUnder(lock));
  placeChild_("menu/locks/clear_locks", shrink(cell(1, 2), 0.0625f));
  placeChild_("menu/locks/separator", items);

  placeChild_("menu/number", whole);
  placeKeypad_(shrinkHeight(items, kMargin));

  placeChild_("title", whole);
  placeChild_("title/back", Rect(0, 0, kTitleButton, kTitleButton));
  placeChild_("title/close", Rect(width - kTitleButton, 0, kTitleButton, kTitleButton));
  placeChild_("title/move_prev", Rect(0, height - kTitleButton, kTitleButton, kTitleButton));
  placeChild_("title/move_next", Rect(width - kTitleButton, height - kTitleButton, kTitleButton, kTitleButton));

  childResizePending = true;
}

// ----------------------------------------------------------------- pages

void PopupParamUtils::showMenuPage(const Path& page)
{
  Popup::showMenuPage(page);
  properties[words().numberEntry] = Value(page == words().numberPage ? 1 : 0);
  updateMoveButtonEnables(page);
}

Symbol PopupParamUtils::pageMoveCategory(const Path& page) const
{
  const Widget* view = child_(page);
  if (!view || !view->hasProperty(words().moveCategory)) return words().any;
  return Symbol(view->getTextProperty(words().moveCategory));
}

void PopupParamUtils::updateMoveButtonEnables(const Path& page)
{
  const ParamPopupWords& w = words();
  const Symbol category = pageMoveCategory(page);
  properties[w.moveCategory] = Value(category.getTextFragment());
  const bool show = getIntProperty(w.showMoveButtons) != 0;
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

void PopupParamUtils::startContent_()
{
  Popup::startContent_();
  const ParamPopupWords& w = words();
  const TextFragment start = hasProperty(w.startPage) ? getTextProperty(w.startPage) : w.homeWord.getTextFragment();
  if (start == w.homeWord.getTextFragment()) return;
  // The start page lies over the home page, to which back returns.
  currentPage = Path(w.menu, runtimePath(start));
  pageStack.push_back(currentPage);
  setSubviewOpacity(currentPage, opacity);
  setSubviewScale(currentPage, 1.0f);
  setSubviewPosition(currentPage, Vec2());
  showMenuPage(currentPage);
}

bool PopupParamUtils::readyForKeyAction() const
{
  const Symbol state = getState();
  return (state == kOpen || (state == kMoving && legArrived)) && pendingMessage.address.empty() && !pageChangeRunning();
}

// Enables each item that leads to a page exactly when that page holds an
// enabled parameter widget (the popup layer enables a "*" widget only when
// the target has that parameter); items whose action names no page are
// enabled; back and the move buttons are left alone.
void PopupParamUtils::enablePageItems_()
{
  const ParamPopupWords& w = words();
  const WidgetTree* root = widgets_.getRootNode();
  if (!root) return;
  widgets_.forEach([&](Widget& item) {
    if (!item.hasProperty(w.action)) return;
    const Path action = runtimePath(item.getTextProperty(w.action));
    if (action == w.back || action == w.movePopupNext || action == w.movePopupPrevious) return;
    const WidgetTree* page = root->getNode(Path(w.menu, action));
    bool found = false;
    bool enabled = false;
    auto visit = [&](const Widget& widget) {
      found = true;
      if (widget.hasProperty(w.param) && getIntPropertyOr(widget, w.enabled, 1) != 0) enabled = true;
    };
    if (page)
    {
      if (const Widget* pageView = page->getValue().get()) visit(*pageView);
      for (const std::unique_ptr<Widget>& widget : *page)
        if (widget) visit(*widget);
    }
    item.properties[w.enabled] = Value(!found || enabled ? 1 : 0);
  });
}

// -------------------------------------------------------------- messages

void PopupParamUtils::handlePopupMessage_(const Message& message, MessageList* replies)
{
  const ParamPopupWords& w = words();
  const Path& address = message.address;
  if (!address.empty() && address[0] == w.learnSourceMenu)
  {
    // A controller caught by MIDI learn: for the source chooser, and up.
    const Message shortened(tail(address), message.value, message.flags);
    if (Widget* source = child_(w.learnSource)) source->handleMessage(shortened, nullptr);
    if (replies) replies->push_back(shortened);
    return;
  }
  if (address.getSize() == 2 && address[0] == kSetPropWord)
  {
    const Symbol name = address[1];
    if (name == w.moveTargetBounds)
    {
      moveTargetBounds = Rect(message.value);
      return;
    }
    if (name == w.moveContentBounds)
    {
      moveContentBounds = Rect(message.value);
      return;
    }
    if (name == w.moveFloatSide)
    {
      moveFloatSide = Symbol(message.value.getTextValue());
      return;
    }
    if (name == w.target)
    {
      Popup::handlePopupMessage_(message, replies);
      resetNumberEntry();
      return;
    }
  }
  Popup::handlePopupMessage_(message, replies);
}

void PopupParamUtils::handleDoMessage_(const Message& message, MessageList* replies)
{
  const ParamPopupWords& w = words();
  const Path& address = message.address;
  if (address.getSize() < 2) return;
  const Symbol verb = address[1];
  if (verb == w.lfo || verb == w.locks || verb == w.number)
  {
    changeMenuPage(tail(address));
  }
  else if (verb == w.learn)
  {
    if (replies) replies->push_back(Message(w.doStartLearn));
    changeMenuPage(tail(address));
  }
  else if (verb == w.backWord)
  {
    if (currentPage == w.learnPage && replies) replies->push_back(Message(w.doStopLearn));
    if (currentPage == w.numberPage) resetNumberEntry();
    changeMenuPage(w.out);
  }
  else if (verb == w.moveNextWord || verb == w.movePreviousWord)
  {
    if (!replies) return;
    if (readyForKeyAction())
    {
      replies->push_back(message);
      replies->push_back(Message(w.ok));
    }
    else
    {
      replies->push_back(Message(w.busy));
    }
  }
  else if (verb == w.clearLocks)
  {
    if (replies) replies->push_back(message);
    flashButton(w.clearLocksButton, false);
  }
  else if (verb == w.updatePaths)
  {
    enablePageItems_();
  }
  else if (verb == w.key && address.getSize() >= 3)
  {
    numberKey(address[2], replies);
  }
}

// ---------------------------------------------------------- number entry

void PopupParamUtils::resetNumberEntry()
{
  showingValue = true;
  lastShownValid = false;
}

void PopupParamUtils::updateNumberField()
{
  if (!showingValue) return;
  NumberField* field = numberField_();
  if (!field) return;
  const float v = field->params.getRealFloatValueAtPath(words().star);
  if (lastShownValid && v == lastShownValue) return;
  lastShownValue = v;
  lastShownValid = true;
  numberText = toStdString(field->formatValue(v));
  field->properties[words().text] = Value(numberText.c_str());
  field->setDirty(true);
}

void PopupParamUtils::numberKey(Symbol key, MessageList* replies)
{
  const ParamPopupWords& w = words();
  NumberField* field = numberField_();
  if (!field) return;
  // Keys reach a popup that shows; one that is closed, waiting or cancelled
  // may still hold an old target.
  const Symbol state = getState();
  if (state == kClosed || state == kPreOpen || state == kCancel) return;
  const bool isSign = key == w.sign || key == w.plus || key == w.minus;
  const std::string word = toStdString(key.getTextFragment());
  const bool isDigit = isDigitKey(word);
  if (!isSign && !isDigit && key != w.backspace && key != w.clear && key != w.point && key != w.enter) return;

  flashButton(isSign ? w.keySign : Path(w.numberPage, runtimePath(TextFragment("key_", key.getTextFragment()))), false);

  std::string s = numberText;
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.erase(0, 1);
  // The first digit, point or clear replaces the value shown; the sign
  // keys, backspace and enter work on it.
  if (showingValue && !isSign && key != w.backspace && key != w.enter) s.clear();

  if (key == w.enter)
  {
    float v = leadingNumber(s);
    if (negative) v = -v;
    const float low = std::min(field->range.lo, field->range.hi);
    const float high = std::max(field->range.lo, field->range.hi);
    v = !(v >= low) ? low : std::min(v, high);
    if (field->integerValues) v = std::round(v);
    if (replies && !targetPath.empty())
      replies->push_back(Message(Path(w.setParam, targetPath), Value(v), kMsgGestureStart | kMsgGestureEnd));
    showingValue = true;
    lastShownValue = v;
    lastShownValid = true;
    numberText = toStdString(field->formatValue(v));
    field->properties[w.text] = Value(numberText.c_str());
    field->setDirty(true);
    return;
  }

  if (key == w.sign)
    negative = !negative;
  else if (key == w.plus)
    negative = false;
  else if (key == w.minus)
    negative = true;
  else if (key == w.backspace)
  {
    if (!s.empty()) s.pop_back();
  }
  else if (key == w.clear)
  {
    s.clear();
    negative = false;
  }
  else if (key == w.point)
  {
    if (s.size() < kMaxTypedCharacters && s.find('.') == std::string::npos) s = s.empty() ? "0." : s + ".";
  }
  else
  {
    if (s == "0") s.clear();
    if (s.size() < kMaxTypedCharacters) s += word;
  }

  numberText = (negative && !s.empty() ? "-" : "") + (s.empty() ? std::string("0") : s);
  if (!isSign) showingValue = false;
  field->properties[w.text] = Value(numberText.c_str());
  field->setDirty(true);
}

void PopupParamUtils::enterTypedNumber(MessageList& replies)
{
  const Symbol state = getState();
  if (showingValue || (state != kOpening && state != kOpen && state != kMoving)) return;
  numberKey(words().enter, &replies);
}

// ---------------------------------------------------------------- states

bool PopupParamUtils::doStateChange(Symbol newState)
{
  const ParamPopupWords& w = words();
  const Symbol current = getState();
  if (newState == kMoving && current == kMoving)
  {
    beginMoveLeg_(true);
    stateTime = 0;
    return true;
  }
  if (newState == current) return false;
  if ((current == kClosed || current == kCancel) && (newState == kClosing || newState == kCancel)) return false;
  if (current == kMoving && newState == kClosing)
  {
    // A move cut short lands at once where it was going.
    targetCenter = legEnd;
    animatedContent = contentBounds;
    holdRect = square(targetCenter, 1.0f);
    toss = 0.0f;
    tossClock = -1;
    resizeSubviews(contentBounds);
  }
  if (newState == kClosing) ringPhase = 0.0f;
  if (!Popup::doStateChange(newState)) return false;

  if (current == kMoving && newState == kOpen) pendingMessage = Message(w.popupMoved);
  if (newState == kOpening)
  {
    // Room for the spring's overshoot beyond the content.
    const float overshoot = lengthOf(openOffset) * dampedOscillatorOvershoot(kSpringDamping);
    setBounds(grow(unionRects(targetBounds, contentBounds), overshoot + 0.25f));
    toss = 0.0f;
    tossClock = -1;
  }
  else if (newState == kClosed)
  {
    properties[w.numberEntry] = Value(0);
  }
  else if (newState == kMoving)
  {
    beginMoveLeg_(false);
  }
  return true;
}

void PopupParamUtils::beginMoveLeg_(bool chainedLeg)
{
  const ParamPopupWords& w = words();
  const Rect oldTarget = targetBounds;
  const Rect oldContent = contentBounds;
  chained = chainedLeg;
  legDuration = chainedLeg ? 62 : 125;
  legStart = targetCenter;
  contentLag = animatedContent.center() - moveContentBounds.center();
  legEnd = moveTargetBounds.center();
  const Vec2 d = legEnd - legStart;
  sag = Vec2(0.0f, 0.25f * lengthOf(d) + 0.5f * std::fabs(d.y()));
  // A chained leg tips on toward the side the first one chose.
  if (!chainedLeg) tossTarget = popupUtils::tossDirection(floatSide, d) * kTossAngle;
  tossAtLegStart = toss;
  tossClock = -1;

  targetBounds = moveTargetBounds;
  properties[w.targetBounds] = targetBounds.toValue();
  floatSide = moveFloatSide;
  contentBounds = moveContentBounds;
  properties[w.contentBounds] = contentBounds.toValue();

  // Everything the leg may reach: both targets and panels, the panel where
  // it is, the lowest point of the stem's arc, the spring's overshoot and
  // the corners the toss swings out.
  Rect reach = unionRects(unionRects(oldTarget, targetBounds), unionRects(oldContent, contentBounds));
  reach = unionRects(reach, animatedContent);
  reach = unionRects(reach, square((legStart + legEnd) * 0.5f + sag, 1.0f));
  const float margin = lengthOf(contentLag) * dampedOscillatorOvershoot(kSpringDamping) +
                       0.5f * std::max(contentBounds.width(), contentBounds.height()) * std::sin(kTossAngle) + 0.25f;
  setBounds(grow(reach, margin));

  drawTail = drawBody = true;
  legArrived = false;
  updateMoveButtonEnables(currentPage);
}

void PopupParamUtils::stepMove_()
{
  const float t = static_cast<float>(stateTime);
  if (!legArrived)
  {
    // The stem: the target point runs along an arc that dips below the
    // straight line; the panel waits.
    const float clamped = std::min(t, static_cast<float>(legDuration));
    const float p = chained ? popupUtils::moveChainStemProgress(clamped) : popupUtils::moveStemProgress(clamped);
    targetCenter = legStart + (legEnd - legStart) * p + sag * (4.0f * p * (1.0f - p));
    toss = tossAtLegStart + (tossTarget - tossAtLegStart) * p;
    animatedContent = contentBounds + contentLag;
    if (stateTime >= legDuration)
    {
      targetCenter = legEnd;
      holdRect = square(legEnd, 1.0f);
      toss = tossTarget;
      tossClock = 0;
      legArrived = true;
      stateTime = 0;
    }
    return;
  }
  // The panel follows on its spring while the toss swings back upright.
  const float s = t / 1000.0f;
  animatedContent = contentBounds + dampedOscillatorAtTime(contentLag, Vec2(), s, kSpringFrequency, kSpringDamping);
  resizeSubviews(animatedContent);
  if (dampedOscillatorEnvelope(s, kSpringFrequency, kSpringDamping) * lengthOf(contentLag) < kSettled && tossClock < 0)
  {
    animatedContent = contentBounds;
    resizeSubviews(contentBounds);
    setBounds(grow(unionRects(targetBounds, contentBounds), 0.25f));
    doStateChange(kOpen);
  }
}

bool PopupParamUtils::resting_() const
{
  return tossClock < 0 && Popup::resting_();
}

// The bounce keeps its phase across closings, so an opening bounces from
// where the clock stands; the LFO page follows its sync while closed too.
bool PopupParamUtils::restFrame_(int elapsedMs)
{
  advanceBounceClock_(elapsedMs);
  showRateOrRatio_();
  restingSince_ = timers_->now();
  return false;
}

void PopupParamUtils::advanceBounceClock_(int elapsedMs)
{
  std::int64_t ms = elapsedMs;
  if (restingSince_)
  {
    // The frame's own time is in elapsedMs already.
    const auto rested = std::chrono::duration_cast<std::chrono::milliseconds>(timers_->now() - *restingSince_);
    ms += std::max<std::int64_t>(0, rested.count() - elapsedMs);
    restingSince_.reset();
  }
  bounceClock = static_cast<int>((bounceClock + ms - 1) % 4000 + 1);
}

void PopupParamUtils::beginFrame_(int elapsedMs, const DrawContext& dc)
{
  // Children that keep pixel geometry are laid out again only when the
  // editor's size changed, not at every frame of a spring.
  if (childResizePending && dc.coords.viewSizeInPixels != lastViewSize)
  {
    lastViewSize = dc.coords.viewSizeInPixels;
    widgets_.forEach([&dc](Widget& child) { child.resize(dc); });
  }
  childResizePending = false;

  advanceBounceClock_(elapsedMs);

  if (tossClock >= 0)
  {
    tossClock += elapsedMs;
    const float s = static_cast<float>(tossClock) / 1000.0f;
    toss = dampedOscillatorAtTime(tossTarget, 0.0f, s, kSpringFrequency, kSpringDamping);
    if (std::fabs(tossTarget) * dampedOscillatorEnvelope(s, kSpringFrequency, kSpringDamping) < kTossSettled)
    {
      toss = 0.0f;
      tossClock = -1;
    }
  }

  showRateOrRatio_();
  updateNumberField();
}

// The LFO page shows the synced ratio or the free rate.
void PopupParamUtils::showRateOrRatio_()
{
  const ParamPopupWords& w = words();
  const Widget* sync = child_(w.sync);
  const bool synced = sync && sync->params.getNormalizedFloatValueAtPath(w.syncParam) >= 0.5f;
  // Written only when it changes: a closed popup does this every frame.
  auto show = [&](const Path& path, bool on) {
    Widget* shown = child_(path);
    if (!shown) return;
    const Value visible(on ? 1 : 0);
    const Tree<Value>* node = shown->properties.getNode(w.visible);
    if (!node || node->getValue() != visible) shown->properties[w.visible] = visible;
  };
  for (const Path* path : {&w.rate, &w.rateLabel}) show(*path, !synced);
  for (const Path* path : {&w.ratio, &w.ratioLabel}) show(*path, synced);
}

bool PopupParamUtils::stepState_(Symbol state, const DrawContext& dc)
{
  const int t = stateTime;
  auto bounce = [&] {
    const float phase = static_cast<float>(bounceClock) / 4000.0f;
    _setBounceVariables(phase, dc);
    ringPhase = fraction(2.0f * phase);
  };
  if (state == kPreOpen)
  {
    ringPhase = 1.0f - std::min(static_cast<float>(std::max(t, 0)) / kRingMs, 1.0f);
    return Popup::stepState_(state, dc);
  }
  if (state == kOpening)
  {
    const float clamped = static_cast<float>(std::min(t, 250));
    opacity = popupUtils::openingToOpacity(clamped);
    contentScale = popupUtils::openingToContentSize(clamped);
    const float s = static_cast<float>(t) / 1000.0f;
    animatedContent = contentBounds + dampedOscillatorAtTime(openOffset, Vec2(), s, kSpringFrequency, kSpringDamping);
    resizeSubviews(animatedContent);
    fadeContent_(opacity);
    bounce();
    if (t >= 251 && dampedOscillatorEnvelope(s, kSpringFrequency, kSpringDamping) * lengthOf(openOffset) < kSettled)
    {
      animatedContent = contentBounds;
      resizeSubviews(contentBounds);
      doStateChange(kOpen);
    }
    return true;
  }
  if (state == kOpen)
  {
    if (t >= 4001) stateTime -= 4000;
    bounce();
    return true;
  }
  if (state == kMoving)
  {
    stepMove_();
    bounce();
    return true;
  }
  return Popup::stepState_(state, dc);
}

// ------------------------------------------------------- input and drawing

MessageList PopupParamUtils::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  // Nothing reaches the children while the popup travels.
  static const Path kAck("ack");
  if (getState() == kMoving) return {Message(kAck)};
  return Popup::processGUIEvent(coords, event, dc);
}

void PopupParamUtils::draw(DrawContext dc)
{
  const ParamPopupWords& w = words();
  if (getState() == kClosed) return;
  const DrawContext pdc = withPalette_(dc);
  const PropertyTree& pal = *pdc.drawingProperties;
  NVGcolor mark = colorFromValue(pal.getProperty(w.mark));
  mark.a *= 0.3f;
  const NVGcolor inkColor = colorFromValue(pal.getProperty(w.ink));
  const Value ink({inkColor.r, inkColor.g, inkColor.b, inkColor.a});
  for (const Path& path : w.themedDials)
  {
    if (Widget* dial = child_(path))
    {
      dial->properties[w.color] = Value({mark.r, mark.g, mark.b, mark.a});
      dial->properties[w.indicator] = ink;
    }
  }
  Popup::draw(dc);
}

void PopupParamUtils::drawHoldIndicator_(const DrawContext& dc, Vec2 targetPixels)
{
  const float ig = std::trunc(dc.coords.gridSizeInPixels);
  const float radius = ringPhase * ig * 0.5f;
  if (!(radius > 0.0f)) return;
  static const NVGcolor kDefaultIndicator = nvgRGBA(255, 20, 80, 255);
  NVGcolor color = resolveColorValue(getProperty(words().indicatorColor), *dc.drawingProperties, kDefaultIndicator);
  const float fade = 1.0f - ringPhase;
  color.a *= fade * fade * fade;
  NVGcontext* vg = dc.vg;
  nvgBeginPath(vg);
  nvgCircle(vg, targetPixels.x(), targetPixels.y(), radius);
  nvgStrokeColor(vg, color);
  nvgStrokeWidth(vg, ig / 32.0f);
  nvgStroke(vg);
}
}  // namespace bl
