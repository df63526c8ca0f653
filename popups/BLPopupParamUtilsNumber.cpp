// The number page: the number field, and the keys typed into it from the
// keypad and the computer's number keys.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "BLPopupParamUtils.h"
#include "BLPopupParamUtilsWords.h"
#include "BLTextUtils.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace popupStates;
using namespace paramPopup;

// Typed text holds at most this many characters after an optional "-".
constexpr std::size_t kMaxTypedCharacters = 10;

// The longest leading number of the text, read without the process locale
// (the decimal mark is always "."); "+inf" and the like are infinite; 0 when
// the text holds no number.
float leadingNumber(std::string_view s)
{
  // from_chars rejects a leading plus, so without this step "+inf", the text formatValue gives for
  // infinity, would read as 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0.0f;
  // The end of the match is not checked, so text after the number is ignored; a number too large
  // for a float also gives 0.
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
  // Without its own threshold, infinity starts just under the top of the range: with a top of 1,
  // values above 0.99998 show as "+inf". It matters only when maxInfinity is set.
  infinityAbove =
      description->hasProperty(w.infinityAbove) ? description->getFloatProperty(w.infinityAbove) : range.hi - 0.00002f;
  if (listValues) properties[w.enabled] = Value(0);
}

TextFragment NumberField::formatValue(float value) const
{
  if (maxInfinity && value > infinityAbove) return TextFragment("+inf");
  const TextFragment text = textUtils::formatNumber(value, 2, integerValues ? 0 : 3, false, words().defaultMode);
  // Trailing blanks go because press() edits this text from its end: a backspace would otherwise
  // remove a blank instead of a digit.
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
  // A disabled field, such as one set up for list values, draws its background at a quarter of its
  // opacity.
  if (getIntPropertyOr(*this, w.enabled, 1) == 0) alpha *= 0.25f;
  NVGcolor mark = colorFromValue(drawingTheme(dc).getProperty(w.mark));
  mark.a *= alpha;
  fillRect(dc.vg, Rect(0, 0, pixels.width(), pixels.height()), mark);
  TextLabel::draw(dc);
}

// ---------------------------------------------------------- number entry

bool NumberEntry::isSignKey(Symbol key)
{
  const ParamPopupWords& w = words();
  return key == w.sign || key == w.plus || key == w.minus;
}

// numberKey() drops whatever this refuses. press() relies on that, since its last branch appends
// the text of a key it has not matched.
bool NumberEntry::isKey(Symbol key)
{
  const ParamPopupWords& w = words();
  return isSignKey(key) || isDigitKey(toStdString(key.getTextFragment())) || key == w.backspace || key == w.clear ||
         key == w.point || key == w.enter;
}

// Leaves the old text in place; clearing lastShownValid_ makes the next follow() rewrite it even
// if the value is unchanged.
void NumberEntry::reset()
{
  showingValue_ = true;
  lastShownValid_ = false;
}

// Returns true only when the text was rewritten, so that the caller marks the field dirty on a
// change and not at each frame.
bool NumberEntry::follow(float value, const NumberField& field)
{
  if (!showingValue_ || (lastShownValid_ && value == lastShownValue_)) return false;
  showValue_(value, field);
  return true;
}

void NumberEntry::showValue_(float value, const NumberField& field)
{
  showingValue_ = true;
  lastShownValue_ = value;
  lastShownValid_ = true;
  text_ = toStdString(field.formatValue(value));
}

// Edits the text without its sign and puts the sign back at the end. Only enter returns a value.
// From a shown 12, minus gives "-12" and still counts as showing a value, so a following 5
// replaces the digits and gives "-5".
std::optional<float> NumberEntry::press(Symbol key, const NumberField& field)
{
  const ParamPopupWords& w = words();
  const bool isSign = isSignKey(key);
  std::string s = text_;
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.erase(0, 1);
  // The first digit, point or clear replaces the value shown; the sign
  // keys, backspace and enter work on it.
  if (showingValue_ && !isSign && key != w.backspace && key != w.enter) s.clear();

  if (key == w.enter)
  {
    float v = leadingNumber(s);
    if (negative) v = -v;
    // The ends are sorted first because a range may run downwards.
    const float low = std::min(field.range.lo, field.range.hi);
    const float high = std::max(field.range.lo, field.range.hi);
    // The negated test also sends NaN to the low end. For a range of 0 to 100, "250" gives 100 and
    // "-5" gives 0; "+inf" gives the top of the range.
    v = !(v >= low) ? low : std::min(v, high);
    if (field.integerValues) v = std::round(v);
    // Shows the value as clamped and rounded, and lets the field follow its parameter again.
    showValue_(v, field);
    return v;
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
    // A second point is ignored. On empty text the point gives "0.", so the number never starts
    // with a bare point.
    if (s.size() < kMaxTypedCharacters && s.find('.') == std::string::npos) s = s.empty() ? "0." : s + ".";
  }
  else
  {
    // A lone zero is a placeholder: 7 after "0" gives "7", not "07", while "0." is kept.
    if (s == "0") s.clear();
    if (s.size() < kMaxTypedCharacters) s += toStdString(key.getTextFragment());
  }

  // Empty text becomes "0" and loses its sign, so a backspace on "-5" leaves "0".
  text_ = (negative && !s.empty() ? "-" : "") + (s.empty() ? std::string("0") : s);
  if (!isSign) showingValue_ = false;
  return std::nullopt;
}

// ------------------------------------------------- the popup's number page

void PopupParamUtils::resetNumberEntry()
{
  numberEntry_.reset();
}

// Called from beginFrame_. Once a digit is typed, the entry stops showing the value, and this
// leaves the typed text alone until enter or a reset.
void PopupParamUtils::updateNumberField()
{
  if (!numberEntry_.showsValue()) return;
  NumberField* field = numberField_();
  if (field && numberEntry_.follow(field->params.getRealFloatValueAtPath(words().star), *field))
    showNumberText_(*field);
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
  if (!NumberEntry::isKey(key)) return;

  // The three sign keys flash one shared button; the others flash their own, so 7 flashes key_7 on
  // the number page.
  flashButton(NumberEntry::isSignKey(key)
                  ? w.keySign
                  : Path(w.numberPage, runtimePath(TextFragment("key_", key.getTextFragment()))),
              false);
  const std::optional<float> entered = numberEntry_.press(key, *field);
  // One message carries both gesture flags, so an entered number is a complete gesture. Without a
  // target nothing is sent, but the field still shows the result.
  if (entered && replies && !targetPath.empty())
    replies->push_back(Message(Path(w.setParam, targetPath), Value(*entered), kMsgGestureStart | kMsgGestureEnd));
  showNumberText_(*field);
}

void PopupParamUtils::showNumberText_(NumberField& field)
{
  field.properties[words().text] = Value(numberEntry_.text().c_str());
  field.setDirty(true);
}

// Commits a number still being typed by pressing enter for the user. If the entry only shows the
// parameter's value there is nothing to commit, and no message is sent.
void PopupParamUtils::enterTypedNumber(MessageList& replies)
{
  const Symbol state = getState();
  if (numberEntry_.showsValue() || (state != kOpening && state != kOpen && state != kMoving)) return;
  numberKey(words().enter, &replies);
}
}  // namespace bl
