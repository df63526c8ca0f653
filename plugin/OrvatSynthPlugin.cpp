/*
 * Turns the store's automatable parameters into a sorted list a CLAP host can address by ID, and
 * converts their values between host scale, real scale and text. buildHostParamList sets each
 * entry's kind and limits, and realToHost, hostToReal and the text functions then choose their
 * conversion by that kind, so a value shown to the host goes through the same scale as one it
 * sends. Beside this stand helpers for streams and a thread that regularly asks the host for a
 * callback. The end holds the library's entry points, where a factory found by its ID creates the
 * plugin.
 */
#include "OrvatSynthPlugin.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "BLSymbol.h"
#include "BLTextUtils.h"
#include "OrvatSynthPluginGUI.h"
#include "OrvatSynthPluginLifecycle.h"
#include "OrvatSynthPluginParams.h"
#include "OrvatSynthPluginProcess.h"
#include "OrvatSynthPluginState.h"
#include "OrvatSynthPluginThreads.h"
#include "OrvatVersion.h"

namespace bl
{
namespace
{
// Changes ASCII letters only and ignores the locale; other bytes, such as those of UTF-8
// sequences, stay as they are.
std::string lowerCase(const char* text)
{
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

// Copies text into a fixed-size field of the host, cut to fit, terminated.
void copyText(std::string_view text, char* field, std::size_t size)
{
  // size must be at least 1, because size - 1 would wrap at 0; hostValueToText refuses a capacity
  // of 0 before it gets here.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

double clampHost(double value, double minimum, double maximum)
{
  // std::clamp would hand a NaN straight through, as every comparison with it is false, so NaN
  // becomes the minimum here.
  return std::isnan(value) ? minimum : std::clamp(value, minimum, maximum);
}

// Moves size bytes through a stream call, which may move fewer than asked
// each time; false when a call moves nothing or fails first.
template <typename Stream, typename Byte, typename Call>
bool moveAll(const Stream& stream, Byte* bytes, std::size_t size, Call call)
{
  while (size > 0)
  {
    const std::int64_t moved = call(&stream, bytes, size);
    if (moved < 1) return false;
    // Capped at what is left, so a call that reports more than it was asked for cannot wrap size
    // or push bytes past the end.
    const auto n = std::min(static_cast<std::size_t>(moved), size);
    bytes += n;
    size -= n;
  }
  return true;
}

// The decimals a number is shown with: 3 for 0, else fewer the larger it is
// (440 gives 1, 0.5 gives 4), none from 10000 up, at most 6.
int decimalsFor(double number)
{
  // Zero has to leave before the logarithm, which would be minus infinity and has no int value.
  if (number == 0.0 || !std::isfinite(number)) return 3;
  // The decade of the number: 440 has exponent 2, so 3 - 2 = 1 decimal; 0.5 has exponent -1, so 4;
  // 0.0001 has -4, and the 7 is cut to 6.
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(number))));
  return exponent >= 4 ? 0 : std::min(3 - exponent, 6);
}

// A real value with the decimals of the number it is shown as, not of the
// value itself: 0.99999 rounds to 1 and shows as "1.000", as typing "1.000"
// does, so that a shown text reads back to itself. Rounding can only carry
// into the next decade up, which has fewer decimals, and rounding to fewer
// decimals carries there too. A value that shows as 0 is "0.000", unsigned.
std::string realValueText(double real)
{
  const int decimals = decimalsFor(real);
  const std::string text = fixedPointText(real, decimals);
  const double shown = parseNumberText(text.c_str()).value_or(real);
  if (shown == 0.0) return fixedPointText(0.0, decimalsFor(0.0));
  const int shownDecimals = decimalsFor(shown);
  // For 0.99999 the first text has 4 decimals, "1.0000"; it reads as 1, which takes 3, so the
  // value is written again as "1.000".
  return shownDecimals == decimals ? text : fixedPointText(real, shownDecimals);
}

// The text of a real value whose host value is normalized. Just above a zero
// threshold a value may round to a number below it, which would read back
// as 0: such a value shows as the next number at its decimals, away from 0.
std::string normalizedValueText(const HostParam& param, float real)
{
  const std::string text = realValueText(real);
  if (real == 0.0f) return text;
  const double shown = parseNumberText(text.c_str()).value_or(real);
  // Sends the shown number to the host scale and back, as typing it would, to see whether it lands
  // on 0.
  if (param.hostToReal(param.realToHost(static_cast<float>(shown))) != 0.0f) return text;
  // Adds one unit of the last decimal, with the sign of the value: a shown 0.25 has 4 decimals and
  // becomes 0.2501.
  return realValueText(shown + std::copysign(std::pow(10.0, -decimalsFor(shown)), static_cast<double>(real)));
}
}  // namespace

int pluginFormatFromHostName(const char* hostName)
{
  if (!hostName || !*hostName) return 0;
  const std::string name = lowerCase(hostName);
  // The order decides, not the position in the name.
  constexpr std::pair<const char*, int> kWrappers[] = {
      {"clap-as-auv2", 1}, {"clap-as-auv3", 2}, {"clap-as-vst3", 3}, {"clap-as-aax", 4}};
  // Finds the text anywhere in the lowered name, so a name holding both "clap-as-vst3" and
  // "clap-as-auv2" gives 1, the earlier entry.
  for (const auto& [text, format] : kWrappers)
    if (name.find(text) != std::string::npos) return format;
  return 0;
}

std::uint32_t hostParamId(std::string_view pathText)
{
  // The ID depends on the path text alone, so reordering the list keeps it and renaming a path
  // changes it. Clearing the top bit keeps it clear of CLAP's invalid ID, which has all bits set.
  return bl::fnv1a32(pathText) & 0x7FFFFFFFu;
}

std::pair<std::uint32_t, std::uint32_t> gridAspectRatio(float width, float height)
{
  // Negative and NaN sizes become 0 before the cast, which is undefined for negative values below
  // -1.
  const auto whole = [](double v) { return static_cast<std::uint32_t>(std::max(0.0, std::round(v))); };
  std::uint32_t w = 0, h = 0;
  for (const double k : {1.0, 10.0, 100.0, 1000.0})
  {
    // Looks for the smallest power of ten that makes both sides whole: 1.5 by 1 fails at 1, gives
    // 15 and 10 at 10, and is reduced by 5 to 3:2. The tolerance absorbs float error, as in 0.1f *
    // 10.
    const double x = width * k, y = height * k;
    if (std::abs(x - std::round(x)) <= 0.0001 && std::abs(y - std::round(y)) <= 0.0001)
    {
      w = whole(x);
      h = whole(y);
      break;
    }
  }
  // Reached when no scale fits or a side came out as 0; the sides are then rounded to thousandths,
  // and a side may still be 0.
  if (w == 0 || h == 0)
  {
    w = whole(width * 1000.0);
    h = whole(height * 1000.0);
  }
  const std::uint32_t divisor = std::gcd(w, h);
  // Also keeps out a divisor of 0, which std::gcd gives when both sides are 0.
  if (divisor >= 2)
  {
    w /= divisor;
    h /= divisor;
  }
  return {w, h};
}

bool hostValueIsNormalized(const PropertyTree& description)
{
  // A list is addressed by item index, so its units win over a log or bisquare flag.
  if (description.getTextProperty("units") == TextFragment("list")) return false;
  return description.getBoolProperty("log") || description.getBoolProperty("bisquare");
}

// ------------------------------------------------------------ host values

std::optional<std::size_t> HostParam::itemIndex(double host) const
{
  if (kind != Kind::List || std::isnan(host)) return std::nullopt;
  // With 3 items, 2.4 picks item 2, while 2.5 rounds to 3 and gives nothing. The range is checked
  // before the cast, which is undefined for doubles that do not fit.
  const double nearest = std::round(host);
  if (nearest < 0.0 || nearest >= static_cast<double>(items.size())) return std::nullopt;
  return static_cast<std::size_t>(nearest);
}

double HostParam::realToHost(float real) const
{
  switch (kind)
  {
    case Kind::List:
    {
      // Without item numbers the real value is itself the index.
      if (itemNumbers.empty()) return clampHost(std::round(real), minimum, maximum);
      // The item that spells the value, or the nearest one.
      std::size_t best = 0;
      // The strict comparison gives a tie to the earlier item: with numbers 1, 2 and 4, a real 3
      // yields index 1.
      for (std::size_t i = 1; i < itemNumbers.size(); ++i)
        if (std::fabs(itemNumbers[i] - real) < std::fabs(itemNumbers[best] - real)) best = i;
      return static_cast<double>(best);
    }
    case Kind::Normalized: return clampHost(projection.realToNormalized(real), 0.0, 1.0);
    case Kind::Ranged:
    case Kind::Plain: break;
  }
  return clampHost(real, minimum, maximum);
}

float HostParam::hostToReal(double host) const
{
  // NaN must leave first: std::clamp would pass it on, and the list case would cast it to an
  // index.
  if (std::isnan(host)) return std::numeric_limits<float>::quiet_NaN();
  const double clamped = std::clamp(host, minimum, maximum);
  switch (kind)
  {
    case Kind::List:
    {
      const auto index = static_cast<std::size_t>(std::round(clamped));
      // An index without a number stands for itself, the counterpart of the empty itemNumbers case
      // in realToHost.
      if (index < itemNumbers.size()) return itemNumbers[index];
      return static_cast<float>(index);
    }
    case Kind::Normalized: return projection.normalizedToReal(static_cast<float>(clamped));
    case Kind::Ranged:
    case Kind::Plain: break;
  }
  return static_cast<float>(clamped);
}

// ------------------------------------------------------------ the list

HostParamList buildHostParamList(const ParameterStore& store, const std::vector<std::string>& groupOrder,
                                 const std::function<int(const Path&)>& processorIndex,
                                 const std::function<void(const std::string&)>& collision)
{
  // A parameter with the keys needed just for sorting and for the collision message; the finished
  // list takes param alone.
  struct Entry
  {
    HostParam param;
    std::size_t groupOrder;
    std::string pathText;
  };
  std::vector<Entry> entries;
  for (const Path& path : getParamsInGroup(store.descriptions, Symbol("automatable")))
  {
    const PropertyTree* description = store.getDescription(path);
    if (!description) continue;
    Entry e;
    HostParam& p = e.param;
    p.path = path;
    e.pathText = toStdString(path.toText(U'/'));
    // An explicit host_group wins; otherwise the group is the path without its last part, "a/b/c"
    // giving "a/b", and a path of one part has an empty group.
    if (description->hasProperty("host_group"))
    {
      p.group = toStdString(description->getTextProperty("host_group"));
    }
    else if (path.getSize() >= 2)
    {
      Path parent;
      for (std::size_t i = 0; i + 1 < path.getSize(); ++i) parent.push_back(path[i]);
      p.group = toStdString(parent.toText(U'/'));
    }
    // A group not named in groupOrder gets the position past the end, so it sorts after the named
    // ones, and by name among its like.
    e.groupOrder =
        static_cast<std::size_t>(std::find(groupOrder.begin(), groupOrder.end(), p.group) - groupOrder.begin());
    p.id = hostParamId(e.pathText);
    p.normalized = hostValueIsNormalized(*description);
    p.processorIndex = processorIndex(path);
    // A list without listitems drops through to the range or plain case, since
    // hostValueIsNormalized is false for list units.
    if (description->getTextProperty("units") == TextFragment("list") && description->hasProperty("listitems"))
    {
      p.kind = HostParam::Kind::List;
      for (const TextFragment& item : textUtils::split(description->getTextProperty("listitems")))
      {
        p.items.push_back(toStdString(item));
        if (description->getBoolProperty("use_list_values_as_int"))
          p.itemNumbers.push_back(static_cast<float>(textUtils::textToNaturalNumber(item)));
      }
      p.minimum = 0.0;
      // The test for empty keeps size() - 1 from wrapping to a huge maximum.
      p.maximum = p.items.empty() ? 0.0 : static_cast<double>(p.items.size() - 1);
    }
    else if (p.normalized)
    {
      p.kind = HostParam::Kind::Normalized;
      if (const auto* node = store.projections.getNode(path)) p.projection = node->getValue();
    }
    else if (description->hasProperty("range"))
    {
      p.kind = HostParam::Kind::Ranged;
      const Interval range = description->getIntervalProperty("range");
      // The range may be given high end first; std::clamp needs the lower bound first.
      p.minimum = std::min(range.lo, range.hi);
      p.maximum = std::max(range.lo, range.hi);
    }
    entries.push_back(std::move(e));
  }

  // Sorting comes before the IDs are entered, so the order decides both the index of a parameter
  // and which one survives a collision.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.groupOrder != b.groupOrder) return a.groupOrder < b.groupOrder;
    if (a.param.group != b.param.group) return a.param.group < b.param.group;
    return naturalLess(a.pathText, b.pathText);
  });

  HostParamList list;
  for (Entry& e : entries)
  {
    const auto index = static_cast<std::uint32_t>(list.params.size());
    const auto [slot, added] = list.indexById.try_emplace(e.param.id, index);
    // try_emplace leaves the earlier entry alone: the first parameter in sort order keeps the ID,
    // and the later one is reported and left out of the list.
    if (!added)
    {
      collision("host param ID collision: " + e.pathText + " and " +
                toStdString(list.params[slot->second].path.toText(U'/')));
      continue;
    }
    // Stored one higher than the index, so a reader must subtract 1 and a stored value is never 0.
    // The path is added before the next line moves the parameter away.
    list.indexByPath.add(e.param.path, index + 1);
    list.params.push_back(std::move(e.param));
  }
  return list;
}

bool fillParamInfo(const ParameterStore& store, const HostParam& param, clap_param_info& info)
{
  const PropertyTree* description = store.getDescription(param.path);
  if (!description) return false;
  // The default snapped onto the parameter's scale: through its normalized
  // value, which is 0.5 when the description gives none.
  Value normalizedDefault = getNormalizedDefaultValue(store, param.path);
  // A default that is not a number falls back to the middle of the normalized scale.
  if (normalizedDefault.getType() != Value::kFloatType && normalizedDefault.getType() != Value::kIntType)
    normalizedDefault = Value(0.5f);
  const float realDefault = store.convertNormalizedToRealFloatValue(param.path, normalizedDefault);

  info = {};
  info.id = param.id;
  // A description that does not mention the property counts as automatable.
  const bool automatable = !description->hasProperty("automatable") || description->getIntProperty("automatable") != 0;
  info.flags =
      (automatable ? CLAP_PARAM_IS_AUTOMATABLE : 0) | (param.kind == HostParam::Kind::List ? CLAP_PARAM_IS_STEPPED : 0);
  info.cookie = nullptr;
  copyText(toStdString(param.path.toText(U'/')), info.name, sizeof info.name);
  copyText(param.group, info.module, sizeof info.module);
  info.min_value = param.minimum;
  info.max_value = param.maximum;
  info.default_value = param.realToHost(realDefault);
  return true;
}

// ------------------------------------------------------------ text

std::string fixedPointText(double value, int decimals)
{
  // Room for the largest double written out in full with 6 decimals.
  char text[400];
  // 309 digits, a sign, a point and 6 decimals make 317 characters. std::to_chars ignores the
  // locale and writes no terminator, so the string ends at result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

// Reads a whole text as one number, independent of the locale; text must not be null.
std::optional<double> parseNumberText(const char* text)
{
  const char* first = text;
  while (isBlank(*first)) ++first;
  // std::from_chars takes no leading plus, so one is skipped here; in "+-5" it stays, which makes
  // the parse fail.
  if (*first == '+' && first[1] != '-') ++first;
  const char* last = first + std::strlen(first);
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Anything left after the number refuses the text, so "12 Hz" and even a trailing blank give
  // nothing.
  if (error != std::errc() || end != last || first == last || std::isnan(value)) return std::nullopt;
  return value;
}

bool hostValueToText(const HostParam& param, double hostValue, char* buffer, std::uint32_t capacity)
{
  if (!buffer || capacity == 0 || std::isnan(hostValue)) return false;
  std::string text;
  // A list value outside the items has no index and ends as a plain number: 7 among 3 items shows
  // as "7.000".
  if (const auto index = param.itemIndex(hostValue))
  {
    text = param.items[*index];
  }
  else if (param.kind == HostParam::Kind::Normalized)
  {
    text = normalizedValueText(param, param.hostToReal(hostValue));
  }
  else
  {
    text = fixedPointText(hostValue, 3);
  }
  copyText(text, buffer, capacity);
  return true;
}

std::optional<double> hostTextToValue(const HostParam& param, const char* text)
{
  if (param.kind == HostParam::Kind::List)
  {
    // The match is exact, including case, and of equal names the first one is taken.
    const auto item = std::find(param.items.begin(), param.items.end(), text);
    if (item == param.items.end()) return std::nullopt;
    return static_cast<double>(item - param.items.begin());
  }
  const std::optional<double> real = parseNumberText(text);
  if (!real) return std::nullopt;
  // A real value is its own host value: kept as typed, not as the nearest
  // float, which near 20000 is a thousandth off and would show another text.
  if (param.kind == HostParam::Kind::Ranged || param.kind == HostParam::Kind::Plain)
    return clampHost(*real, param.minimum, param.maximum);
  // For a normalized parameter the typed number is the real value, not the 0 to 1 the host uses,
  // so it is projected here.
  return param.realToHost(static_cast<float>(*real));
}

// ------------------------------------------------------------ streams

bool writeToStream(const clap_ostream& stream, const std::uint8_t* bytes, std::size_t size)
{
  return moveAll(stream, bytes, size, stream.write);
}

bool readFromStream(const clap_istream& stream, std::uint8_t* bytes, std::size_t size)
{
  // A stream that ends before size bytes have arrived gives false, with the bytes read so far
  // already in the buffer.
  return moveAll(stream, bytes, size, stream.read);
}

// ------------------------------------------------------------ callback pump

CallbackPump::CallbackPump(const clap_host& host)
{
  // The thread keeps a reference to host, so host must outlive the pump. It starts in the
  // constructor's body, when the mutex, condition and flag it uses already exist.
  thread_ = std::thread([this, &host] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait returns stopping_: false after 16 ms without a stop, which leads to another
    // request, and true as soon as the destructor asks to end.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(16), [this] { return stopping_; }))
    {
      // The host is called without the lock, so the destructor can set stopping_ while a call is
      // still running.
      lock.unlock();
      host.request_callback(&host);
      lock.lock();
    }
  });
}

CallbackPump::~CallbackPump()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so the change cannot fall between the thread's check and its sleep,
    // where the wake-up would be lost.
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits out a request in progress, after which the host gets no more of them; destroying a
  // joinable std::thread would end the program.
  thread_.join();
}
}  // namespace bl

// ------------------------------------------------------------ the library

namespace orvat
{
// The null pointer ends the list, which carries no count.
const char* const features[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                                CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor desc{
    CLAP_VERSION, kPluginId, kProductName, kMaker, "", "", "", kVersion, "Polyphonic synthesizer", features};

const clap_plugin* plugin_create(const clap_plugin_factory*, const clap_host* host, const char* pluginId)
{
  // The version is checked before anything else of the host is used, and an ID other than the one
  // in desc creates nothing.
  if (!host || !pluginId || !clap_version_is_compatible(host->clap_version) || std::strcmp(pluginId, desc.id) != 0)
    return nullptr;
  try
  {
    // Nothing here keeps the new object; under CLAP the host ends it through the plugin's own
    // destroy call.
    return &(new OrvatSynthPlugin(host, &desc))->plugin;
  }
  catch (...)
  {
    // An exception must not cross the C interface, so a failed construction is reported as null.
    return nullptr;
  }
}

const clap_plugin_factory plugin_factory{
    [](const clap_plugin_factory*) -> std::uint32_t { return 1; },
    [](const clap_plugin_factory*, std::uint32_t index) { return index == 0 ? &desc : nullptr; },
    plugin_create,
};

const clap_plugin_factory_as_auv2 auv2_factory{
    "BLbs",
    kMaker,
    [](const clap_plugin_factory_as_auv2*, std::uint32_t index, clap_plugin_info_as_auv2* info) {
      if (index != 0 || !info) return false;
      // Five bytes copy the four-character code together with its terminator.
      std::memcpy(info->au_type, "aumu", 5);
      std::memcpy(info->au_subt, "Or2s", 5);
      return true;
    },
};

bool kt_clap_init(const char*)
{
  return true;
}

void kt_clap_deinit() {}

// The host asks for each factory by ID; an unknown ID gets null, which CLAP reads as not
// supported.
const void* kt_clap_get_factory(const char* factoryId)
{
  if (!factoryId) return nullptr;
  if (std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0) return &plugin_factory;
  if (std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_INFO_AUV2) == 0) return &auv2_factory;
  return nullptr;
}
}  // namespace orvat

// Explicit instantiation emits the template's members in this translation unit, so their
// definitions must be visible above this line.
template class bl::CLAPPlugin<orvat::OrvatSynth, orvat::OrvatSynthView>;
