/*
 * Presents the processor's parameters to the host and carries values both ways. buildHostParams,
 * run from init once the processor exists, fills one list plus its lookups by id and by path; the
 * queries then reach a parameter by its position in that list or by its id. Values and texts pass
 * through the HostParam conversions between host and real ranges. A flush takes in the host's
 * values first, then sends the plug-in's queued changes.
 */
#pragma once

// bl::CLAPPlugin, the host's parameter list, values and their texts, and the
// parameter flush.
// Included by the units that instantiate the glue.

#include "OrvatSynthPlugin.h"

namespace bl
{
template <typename P, typename V>
void CLAPPlugin<P, V>::buildHostParams()
{
  HostParamList list = buildHostParamList(
      processor->params, P::hostGroupOrder(), [this](const Path& path) { return processor->parameterIndex(path); },
      [this](const std::string& text) { log(CLAP_LOG_ERROR, text); });
  hostParams = std::move(list.params);
  hostParamIndexById = std::move(list.indexById);
  hostParamIndexByPath = std::move(list.indexByPath);
  // One flag per parameter, at the same index as in hostParams. Zero means no gesture is open, so
  // the first change sent for a parameter begins one.
  hostGestureOpen.assign(hostParams.size(), 0);
}

template <typename P, typename V>
const HostParam* CLAPPlugin<P, V>::hostParamById(clap_id id) const
{
  // The pointer leads into hostParams and holds only until buildHostParams replaces the list.
  const auto found = hostParamIndexById.find(id);
  return found == hostParamIndexById.end() ? nullptr : &hostParams[found->second];
}

template <typename P, typename V>
std::uint32_t CLAPPlugin<P, V>::paramsCount() const
{
  return processor ? static_cast<std::uint32_t>(hostParams.size()) : 0;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsInfo(std::uint32_t index, clap_param_info* info) const
{
  if (!processor || !info || index >= hostParams.size()) return false;
  return fillParamInfo(processor->params, hostParams[index], *info);
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsValue(clap_id id, double* value)
{
  const HostParam* param = processor && value ? hostParamById(id) : nullptr;
  if (!param) return false;
  // The host's own latest automation first.
  processor->takeInAudioThreadChanges();
  *value = param->realToHost(processor->params.getRealFloatValueAtPath(param->path));
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsValueToText(clap_id id, double value, char* buffer, std::uint32_t capacity) const
{
  if (!buffer || capacity == 0) return false;
  // Before init there is no list to look the id up in, so the value is formatted with a default
  // HostParam, whatever the id.
  if (!processor) return hostValueToText(HostParam{}, value, buffer, capacity);
  const HostParam* param = hostParamById(id);
  return param && hostValueToText(*param, value, buffer, capacity);
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::paramsTextToValue(clap_id id, const char* text, double* value) const
{
  if (!text || !value) return false;
  std::optional<double> result;
  if (!processor)
  {
    result = parseNumberText(text);
  }
  else
  {
    const HostParam* param = hostParamById(id);
    if (!param) return false;
    result = hostTextToValue(*param, text);
  }
  // Hosts ask whether a text is a value; a no is not a fault to log.
  if (!result) return false;
  *value = *result;
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::paramsFlush(const clap_input_events* in, const clap_output_events* out)
{
  // Returning here leaves the plug-in's own changes queued for a later flush or process call. A
  // null out is let through, as sendPendingParamChangesToHost checks it.
  if (!in || !processor || !in->size || !in->get)
  {
    log(CLAP_LOG_WARNING, "paramsFlush called with null components");
    return;
  }
  const std::uint32_t count = in->size(in);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const clap_event_header* h = in->get(in, i);
    if (h && h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type == CLAP_EVENT_PARAM_VALUE &&
        h->size >= sizeof(clap_event_param_value))
      applyHostParamValue(*reinterpret_cast<const clap_event_param_value*>(h));
  }
  sendPendingParamChangesToHost(out);
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::auv2GetParamOrder(std::size_t* order, std::size_t count) const
{
  // The order is the list's own: three parameters give 0, 1, 2.
  if (!order || count != hostParams.size()) return false;
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  return true;
}
}  // namespace bl
