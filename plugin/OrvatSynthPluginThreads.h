#pragma once

// bl::CLAPPlugin, the hand-offs between the host's threads, the processor and
// the view: view messages and main-thread tasks.
// Included by the units that instantiate the glue.

#include "OrvatSynthPlugin.h"

namespace bl
{
template <typename P, typename V>
bool CLAPPlugin<P, V>::isUpdateHostParams(const Path& address) const
{
  static const Path updateHostParams("do/update_host_params");
  return address == updateHostParams;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::requestRescan()
{
  rescanRequested.exchange(true);
  if (host->request_callback) host->request_callback(host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::routeMessageFromView(const Message& message)
{
  if (!processor) return;
  if (isUpdateHostParams(message.address))
  {
    requestRescan();
    return;
  }
  // The editor's size is the host's to settle: takeHostSize keeps it once
  // the host sets it or accepts the request, so a refused request leaves
  // "view_size" as it was. The resizer's request follows at once.
  static const Path setViewSize("set_param/view_size");
  if (message.address == setViewSize)
  {
    resizeByUser = (message.flags & kMsgFromController) == 0;
    return;
  }
  processor->enqueueMessage(message);
  static constexpr Symbol setParam = Symbol::fromHash(hash("set_param"));
  const Path& address = message.address;
  if ((message.flags & kMsgFromController) || address.getSize() < 2 || address[0] != setParam) return;
  const auto type = message.value.getType();
  if (type != Value::kFloatType && type != Value::kIntType) return;
  Path path;
  for (std::size_t i = 1; i < address.getSize(); ++i) path.push_back(address[i]);
  const Tree<unsigned int>* node = hostParamIndexByPath.getNode(path);
  if (!node || node->getValue() == 0) return;
  // A change the queue has no room for reaches the host as no value: the
  // host still hears that the state changed.
  if (!toHostQueue.push(
          {node->getValue() - 1, message.value.getFloatValue(), message.flags & (kMsgGestureStart | kMsgGestureEnd)}))
    markDirty();
  if (hostParamsExtension && hostParamsExtension->request_flush) hostParamsExtension->request_flush(host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::markDirty()
{
  if (hostState && hostState->mark_dirty) hostState->mark_dirty(host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::routeMessageToView(const Message& message)
{
  if (isUpdateHostParams(message.address))
    requestRescan();
  else if (view)
    view->enqueueMessage(message);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::runMainThreadTask(MainThreadTask task)
{
  if (std::this_thread::get_id() == mainThread)
  {
    const Message reply = task();
    if (view && !reply.address.empty()) view->postMainThreadReply(reply);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mainThreadTasksMutex);
    mainThreadTasks.push_back(std::move(task));
  }
  if (host->request_callback) host->request_callback(host);
}

template <typename P, typename V>
typename CLAPPlugin<P, V>::MainThreadTask CLAPPlugin<P, V>::popMainThreadTask()
{
  std::lock_guard<std::mutex> lock(mainThreadTasksMutex);
  if (mainThreadTasks.empty()) return {};
  MainThreadTask task = std::move(mainThreadTasks.front());
  mainThreadTasks.pop_front();
  return task;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::runParkedMainThreadTasks()
{
  // A task that leads back here does not start a second loop.
  if (runningMainThreadTasks) return;
  runningMainThreadTasks = true;
  struct Done
  {
    bool& running;
    ~Done() { running = false; }
  } done{runningMainThreadTasks};
  while (MainThreadTask task = popMainThreadTask())
  {
    const Message reply = task();
    if (view && !reply.address.empty()) view->postMainThreadReply(reply);
  }
}
}  // namespace bl
