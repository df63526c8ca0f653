#pragma once

// bl::CLAPPlugin, the editor in the host's window: creation, sizes and the
// X11 child window.
// Included by the units that instantiate the glue.

#include "OrvatSynthPlugin.h"

namespace bl
{
template <typename P, typename V>
bool CLAPPlugin<P, V>::guiIsApiSupported(const char* api, bool floating) const
{
  // Answering yes to "cocoa", "win32" or a floating window would promise an
  // editor that can never be shown here.
  return api && !floating && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiCreate(const char* api, bool floating)
{
  if (!processor) return false;
  if (!guiIsApiSupported(api, floating)) return refuse(CLAP_LOG_ERROR, "guiCreate: only an embedded x11 editor");
  if (view) guiDestroy();
  startTicking();
  view = std::make_unique<V>(processor.get());
  view->pluginFormat = pluginFormat;
  guiApi = api;
  displayScale = PlatformView::getDefaultDeviceScale();
  view->setControllerFunction([this](Message message) { routeMessageFromView(message); });
  processor->sendToView = [this](Message message) { routeMessageToView(message); };
  view->resizeHook = [this](unsigned width, unsigned height, bool force) {
    const bool byUser = std::exchange(resizeByUser, false);
    if (!view) return;
    requestHostResize(view->constrainSize(Vec2(static_cast<float>(width), static_cast<float>(height))), force, byUser);
  };
  view->setMainThreadTaskFunction([this](MainThreadTask task) { runMainThreadTask(std::move(task)); });
  view->setDialogTaskFunction([this](MainThreadTask task) { return dialogs.start(std::move(task)); });
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::guiDestroy()
{
  if (!processor) return;
  if (platformView) platformView->stopDrawing();
  // A file dialog the editor opened stays open (dialogs): a window of its
  // own, whose answer is carried out with or without an editor.
  {
    std::lock_guard<std::mutex> lock(mainThreadTasksMutex);
    mainThreadTasks.clear();
  }
  // Before the connection closes.
  if (watchedFd >= 0 && hostFdSupport && hostFdSupport->unregister_fd) hostFdSupport->unregister_fd(host, watchedFd);
  watchedFd = -1;
  if (view)
  {
    view->clearResources();
    view.reset();
  }
  platformView.reset();
  parentWindow = 0;
  viewInitialized = false;
  hasWindowLogicalSize = false;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiSetScale(double scale)
{
  if (!processor || !(scale > 0.0) || !std::isfinite(scale)) return false;
  if (hostScaleSet && static_cast<float>(scale) == displayScale) return true;
  hostScaleSet = true;
  displayScale = static_cast<float>(scale);
  if (platformView) platformView->setPlatformViewScale(displayScale);
  requestHostResize(currentLogicalSize(), false);
  return true;
}

template <typename P, typename V>
Vec2 CLAPPlugin<P, V>::currentLogicalSize() const
{
  if (!view) return Vec2(static_cast<float>(lastHostWidth), static_cast<float>(lastHostHeight));
  if (hasWindowLogicalSize) return windowLogicalSize;
  const Value stored = processor->params.getRealValueAtPath(viewSizePath());
  if (stored.getType() == Value::kFloatArrayType && stored.getFloatArraySize() >= 2)
  {
    const float* xy = stored.getFloatArrayPtr();
    if (xy[0] > 0.0f && xy[1] > 0.0f) return view->constrainSize(Vec2(xy[0], xy[1]));
  }
  return view->getDefaultSize();
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiGetSize(std::uint32_t* width, std::uint32_t* height)
{
  if (!width || !height || !processor) return false;
  if (view)
  {
    const Vec2 size = currentLogicalSize() * displayScale;
    lastHostWidth = static_cast<std::uint32_t>(size.x());
    lastHostHeight = static_cast<std::uint32_t>(size.y());
  }
  *width = lastHostWidth;
  *height = lastHostHeight;
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiGetResizeHints(clap_gui_resize_hints* hints) const
{
  if (!hints) return false;
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = true;
  if (!processor || !view) return true;
  const Vec2 grid = view->getGridDims();
  const auto ratio = gridAspectRatio(grid.x(), grid.y());
  hints->aspect_ratio_width = ratio.first;
  hints->aspect_ratio_height = ratio.second;
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiAdjustSize(std::uint32_t* width, std::uint32_t* height) const
{
  if (!width || !height || !processor) return false;
  if (!view) return true;
  const Vec2 fitted = view->fitSizeInside(Vec2(static_cast<float>(*width), static_cast<float>(*height)), displayScale);
  *width = static_cast<std::uint32_t>(fitted.x());
  *height = static_cast<std::uint32_t>(fitted.y());
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiSetSize(std::uint32_t width, std::uint32_t height)
{
  if (!processor) return false;
  if (width == lastHostWidth && height == lastHostHeight) return true;
  const Value sizeBefore = processor->params.getRealValueAtPath(viewSizePath());
  // The user resizing the host's window around the shown editor chooses its
  // size, an edit of the state. A size given while the editor opens is the
  // host's own, and so is one that answers a request the user did not make;
  // one that answers the user's request is told of by askHostForSize.
  takeHostSize(width, height, viewInitialized && (!askingHostForSize || askingForTheUser));
  if (viewInitialized && !askingHostForSize && processor->params.getRealValueAtPath(viewSizePath()) != sizeBefore)
    markDirty();
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::takeHostSize(std::uint32_t width, std::uint32_t height, bool usersChoice)
{
  if constexpr (kHasEditor)
  {
    if (view) takeEditorSize(width, height, usersChoice);
  }
  lastHostWidth = width;
  lastHostHeight = height;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::takeEditorSize(std::uint32_t width, std::uint32_t height, bool usersChoice)
{
  const float scale = displayScale > 0.0f ? displayScale : 1.0f;
  const Vec2 logical(static_cast<float>(width) / scale, static_cast<float>(height) / scale);
  if (platformView)
  {
    platformView->setPlatformViewSize(static_cast<int>(logical.x()), static_cast<int>(logical.y()));
    view->onResize(logical);
  }
  hasWindowLogicalSize = !usersChoice;
  windowLogicalSize = logical;
  // The user's choice is remembered with the state; no message, no undo
  // record.
  if (usersChoice)
    processor->params.setFromRealValue(viewSizePath(), Value(std::vector<float>{logical.x(), logical.y()}));
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiSetParent(const clap_window* window)
{
  if (!processor || !window || !view) return false;
  if (!window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0)
    return refuse(CLAP_LOG_ERROR, "guiSetParent: only an x11 window can hold the editor");
  if (!window->x11) return false;
  if (platformView && window->x11 == parentWindow) return true;
  parentWindow = window->x11;
  if (!hostScaleSet)
  {
    const float scale = PlatformView::getDeviceScaleForWindow(parentWindow);
    if (scale > 0.0f) displayScale = scale;
  }
  if (watchedFd >= 0 && hostFdSupport && hostFdSupport->unregister_fd) hostFdSupport->unregister_fd(host, watchedFd);
  watchedFd = -1;
  platformView.reset();
  auto made = std::make_unique<PlatformView>(descriptor->name, parentWindow, view.get(), 60);
  if (!made->isValid())
  {
    parentWindow = 0;
    return refuse(CLAP_LOG_ERROR, "guiSetParent: the editor's window could not be made");
  }
  platformView = std::move(made);
  platformView->setPlatformViewScale(displayScale);
  NVGcontext* vg = platformView->getNativeDrawContext();
  view->initializeResources(vg);
  const Vec2 size = currentLogicalSize();
  platformView->setPlatformViewSize(static_cast<int>(size.x()), static_cast<int>(size.y()));
  view->viewResized(vg, size * displayScale, displayScale);
  // A second parent for an initialized view: the new window is shown at once.
  if (viewInitialized) platformView->attachViewToParent();
  initializeViewIfNeeded();
  hostFdSupport = hostExtension<clap_host_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
  const int fd = platformView->getFileDescriptor();
  if (fd >= 0 && hostFdSupport && hostFdSupport->register_fd && hostFdSupport->unregister_fd &&
      hostFdSupport->register_fd(host, fd, CLAP_POSIX_FD_READ))
    watchedFd = fd;
  platformView->setConnectionWatched(watchedFd >= 0);
  processor->viewVisible = true;
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::initializeViewIfNeeded()
{
  if (!platformView || !view || viewInitialized) return;
  view->makeWidgets();
  view->connectWidgetsToParameters(processor->params);
  view->prepareToDraw();
  platformView->attachViewToParent();
  if (hasWindowLogicalSize)
  {
    platformView->setPlatformViewSize(static_cast<int>(windowLogicalSize.x()), static_cast<int>(windowLogicalSize.y()));
    requestHostResize(windowLogicalSize, false);
  }
  view->startFrameClock();
  sendAllParamsToView(*processor);
  viewInitialized = true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiShow()
{
  if (!processor) return true;
  initializeViewIfNeeded();
  processor->viewVisible = true;
  return true;
}

template <typename P, typename V>
bool CLAPPlugin<P, V>::guiHide()
{
  if (processor) processor->viewVisible = false;
  return true;
}

template <typename P, typename V>
void CLAPPlugin<P, V>::requestHostResize(Vec2 logicalSize, bool force, bool byUser)
{
  if (!host) return;
  const Vec2 hostSize = logicalSize * displayScale;
  const auto width = static_cast<std::uint32_t>(std::max(0, truncateToInt32(hostSize.x())));
  const auto height = static_cast<std::uint32_t>(std::max(0, truncateToInt32(hostSize.y())));
  if (width == 0 || height == 0) return;
  if (!force && width == lastHostWidth && height == lastHostHeight) return;
  if (std::this_thread::get_id() == mainThread)
  {
    askHostForSize(width, height, byUser);
    return;
  }
  pendingResizeWidth.exchange(width);
  pendingResizeHeight.exchange(height);
  pendingResizeByUser.exchange(byUser);
  resizePending.exchange(true);
  if (host->request_callback) host->request_callback(host);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::askHostForSize(std::uint32_t width, std::uint32_t height, bool byUser)
{
  // A host that accepts need not call set_size: the size is ours from now
  // on, and set_size with it later changes nothing. A host that calls
  // set_size while it answers has settled the size itself.
  const auto* hostGui = hostExtension<clap_host_gui>(CLAP_EXT_GUI);
  if (!hostGui || !hostGui->request_resize) return;
  const Value sizeBefore = processor->params.getRealValueAtPath(viewSizePath());
  const std::uint32_t settledWidth = lastHostWidth;
  const std::uint32_t settledHeight = lastHostHeight;
  askingHostForSize = true;
  askingForTheUser = byUser;
  const bool accepted = hostGui->request_resize(host, width, height);
  askingHostForSize = false;
  if (accepted && lastHostWidth == settledWidth && lastHostHeight == settledHeight &&
      (width != settledWidth || height != settledHeight))
    takeHostSize(width, height, byUser && viewInitialized);
  // The editor asks for sizes of its own too (the size it opens at); only the
  // user's resize is an edit of the state.
  if (byUser && processor->params.getRealValueAtPath(viewSizePath()) != sizeBefore) markDirty();
}

template <typename P, typename V>
void CLAPPlugin<P, V>::runEditorFrame()
{
  takeDialogAnswer();
  if (!platformView) return;
  processor->takeInAudioThreadChanges();
  if (processor->viewVisible)
    platformView->runFrame();
  else
    platformView->processPendingEvents();
}

template <typename P, typename V>
void CLAPPlugin<P, V>::takeDialogAnswer()
{
  const std::optional<Message> answer = dialogs.takeReply();
  if (!answer) return;
  // The editor tells of a dialog that could not be shown and passes a chosen
  // file on to the processor.
  if (view)
    view->postMainThreadReply(*answer);
  else
    routeMessageFromView(*answer);
}

template <typename P, typename V>
void CLAPPlugin<P, V>::onFd(int fd)
{
  if (platformView && fd == watchedFd) platformView->processEvents();
}
}  // namespace bl
