#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BLSignalProcessor.h"
#include "BLTree.h"
#include "KTAppView.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
// Hands every float that the processor wrote into a published signal since
// the last call to the widgets subscribed to that signal (the application
// view's signal index): signals in tree order, each delivery oldest first, as
// one float array named by the signal's whole path (one symbol, "/" between
// its elements), a copy of the same floats to every subscriber. A signal no
// widget subscribed to is not read: its ring keeps filling, and its writer
// drops the oldest floats. Never reads more than a ring holds. Main thread:
// the one reader of every ring.
//
// Signals that write quietly (made with the frames their readers keep) stop
// once their readers hold the steady value; the delivery makes sure that each
// subscriber got it: unless the last deliveries held nothing but the same
// frame, as many frames of it as the signal's readers keep (a display that
// takes a delivery's first values, its range or its first frames then shows
// what further steady deliveries would leave), an empty ring asks the writer
// to write again. So does a change of readers (the first delivery, another
// processor, readerChanges moving), for every subscribed signal at once.
//
// The signals' paths and names are made once, at the first delivery from a
// processor: a processor makes its signals at construction and never changes
// them. That delivery also has every signal count its writes in the
// processor's publishedWrites; a frame that finds the count where the last
// frame left it, after a frame that left no empty ring to ask again, reads no
// ring. A write the count does not show yet is read in the frame after.
class PublishedSignalDelivery
{
 public:
  // readerChanges: the view's count of changes in who reads the signals and
  // how (AppView::getSignalReaderChanges).
  void deliver(SignalProcessor& processor, const Tree<std::vector<Widget*>>& subscribers, std::uint64_t readerChanges);
  // Whether deliver would read any ring: the processor wrote since, a ring
  // may have to ask again, or the readers changed.
  bool hasWork(const SignalProcessor& processor, std::uint64_t readerChanges) const
  {
    return source_ != &processor || readerChanges != readerChanges_ || !settled_ ||
           processor.publishedWrites.load(std::memory_order_acquire) != writes_;
  }

 private:
  struct Route
  {
    SignalProcessor::PublishedSignal* signal;
    Path path;
    Symbol name;
    bool subscribed{false};
    // The newest frame delivered, and how many frames of it, in a row, the
    // subscribers got in deliveries that held nothing else.
    std::vector<float> steady;
    std::int64_t steadyFrames{0};
    bool rewriteAsked{false};
  };

  void askAgain(const Tree<std::vector<Widget*>>& subscribers);
  static void noteSteadyFrames(Route& route, const std::vector<float>& floats);

  const SignalProcessor* source_{nullptr};
  std::uint64_t readerChanges_{0};
  std::uint32_t writes_{0};
  // Whether a frame with nothing written has nothing to do.
  bool settled_{false};
  std::vector<Route> routes_;
  std::vector<float> floats_;
};

// Empties the five trees in the order fonts, raster images, vector images,
// drawable images, data; each record frees what it holds as it goes (images
// and framebuffers of a context that has gone only as memory). The trees stay
// usable. Main thread.
void clearDrawingResources(DrawingResources& resources);

// A logical size as the host's resize function takes it: each side truncated
// to whole pixels; false (nothing to ask) when either side is not above 0.
bool wholePixelSize(Vec2 size, unsigned& width, unsigned& height);

// An application view that lives inside the CLAP plug-in glue: it shows one
// processor's parameters and published signals, asks the host for window
// sizes through the hook the glue installs, and frees its drawing resources
// when the glue closes the editor. The derived editor supplies the widgets and
// resources.
//
// Main thread only. The processor's published signals are the one thing read
// here that the audio thread writes: one writer (the processor) and one
// reader (this view's frame step) per ring.
template <typename Processor>
class CLAPView : public AppView
{
 public:
  // Asks the host for a window size in pixels; evenIfApplied asks also when
  // the host's size is already that one.
  using ResizeHook = std::function<void(unsigned width, unsigned height, bool evenIfApplied)>;

  // A grid of 10 x 4 units of 60 points (30 to 240), fixed ratio; derived
  // editors set their own.
  explicit CLAPView(Processor* processorToShow) : processor(processorToShow)
  {
    gridDims_ = Vec2(10, 4);
    gridUnitDefault_ = 60;
    gridUnitMin_ = 30;
    gridUnitMax_ = 240;
    fixedRatioSize_ = true;
  }

  void clearResources() override { clearDrawingResources(drawingResources_); }

  // Every widget of the tree, popups' children included, in tree order.
  void layoutView(DrawContext dc) override
  {
    getWidgets().forEach([&dc](Widget& w) { w.resize(dc); });
  }

  void requestResize(Vec2 logicalSize) override { askHost_(logicalSize, false); }
  void requestResizeEvenIfApplied(Vec2 logicalSize) override { askHost_(logicalSize, true); }

  // The next frame redraws everything; the size itself arrives through
  // viewResized.
  void onResize(Vec2) override { rootView_->setDirty(true); }

  // The published signals reach their widgets first, then the frame step runs.
  void animate(NVGcontext* vg) override
  {
    if (processor) signalDelivery_.deliver(*processor, signalsToWidgets_, getSignalReaderChanges());
    AppView::animate(vg);
  }

  // The processor's writes are its wake: each write of a signal that changed
  // moves its count (quiet signals write nothing at rest).
  bool hasFrameWork() const override
  {
    return AppView::hasFrameWork() || (processor && signalDelivery_.hasWork(*processor, getSignalReaderChanges()));
  }

  // Not owned; may be null (no signals then).
  Processor* processor;
  // Installed by the plug-in glue after construction; empty until then.
  ResizeHook resizeHook;
  // The host wrapper the plug-in runs in: 0 CLAP, 1 AU, 2 AUv3, 3 VST3, 4 AAX.
  int pluginFormat{0};

 private:
  PublishedSignalDelivery signalDelivery_;

  void askHost_(Vec2 logicalSize, bool evenIfApplied)
  {
    unsigned width = 0, height = 0;
    if (resizeHook && wholePixelSize(logicalSize, width, height)) resizeHook(width, height, evenIfApplied);
  }
};
}  // namespace bl
