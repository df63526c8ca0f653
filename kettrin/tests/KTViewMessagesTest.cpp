#include "KTViewMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "KTAppViewTestKit.h"

namespace appviewtest
{
TEST_F(AppViewTest, MessagesPushedDuringTheDrainWaitForTheNextFrame)
{
  view->onReceive = [&](const Message& m) {
    if (text(m.address) == "first") view->enqueueMessage(Message(Path("second")));
  };
  view->enqueueMessage(Message(Path("first")));
  frame();
  EXPECT_EQ(view->receivedAddresses(), std::vector<std::string>{"first"});
  frame();
  EXPECT_EQ(view->receivedAddresses(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(AppViewTest, AudioSidePushesNeverAllocate)
{
  ViewMessagePort port;
  port.connect(*view);
  const Message echo(Path("set_param/osc/pitch"), Value(0.5f), 4);
  const Message name(Path("do/tuning_name"), Value("a scale name that fits in place"), 4);
  std::vector<float> many(64, 1.0f);
  const Message tooLong(Path("do/too_long"), Value(many), 4);
  for (int round = 0; round < 3; ++round)
  {
    {
      testsupport::AllocationCounter counter;
      for (int i = 0; i < 1000; ++i)
      {
        port.enqueueFromAudioThread(echo);
        port.enqueueFromAudioThread(name);
      }
      // Refused rather than copied into a heap block.
      EXPECT_FALSE(port.enqueueFromAudioThread(tooLong));
      EXPECT_EQ(counter.allocations(), 0u);
      EXPECT_EQ(counter.frees(), 0u);
    }
    frame();
  }

  // Without a view nothing is pushed.
  port.disconnect();
  EXPECT_FALSE(port.enqueueFromAudioThread(echo));
  EXPECT_FALSE(port.enqueue(echo));
}

// The audio thread keeps sending while the main thread runs frames and then
// deletes the view; the port shuts it out first, so nothing is pushed into a
// view being deleted. Run under ThreadSanitizer.
TEST(AppViewThreads, AudioThreadSendsWhileTheViewCloses)
{
  ViewMessagePort port;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> accepted{0};
  std::thread audio([&] {
    const Message echo(Path("set_param/osc/pitch"), Value(0.5f), 4);
    while (!stop.load(std::memory_order_acquire))
      if (port.enqueueFromAudioThread(echo)) accepted.fetch_add(1, std::memory_order_relaxed);
  });

  std::size_t handled = 0;
  for (int round = 0; round < 20; ++round)
  {
    auto view = std::make_unique<TestView>();
    view->viewResized(nullptr, Vec2(1000, 700), 1.0f);
    port.connect(*view);
    const std::uint64_t before = accepted.load(std::memory_order_relaxed);
    // Frames run until the audio thread has got messages through to this view.
    for (int i = 0; i < 10000 && accepted.load(std::memory_order_relaxed) == before; ++i)
    {
      view->enqueueMessage(Message(Path("main/side")));
      view->animate(nullptr);
      std::this_thread::yield();
    }
    view->animate(nullptr);
    handled += view->received.size();
    if (round % 2) port.disconnect();
    view.reset();  // a view still connected disconnects itself first
  }
  stop.store(true, std::memory_order_release);
  audio.join();
  EXPECT_GT(accepted.load(), 0u);
  EXPECT_GT(handled, 0u);
}
}  // namespace appviewtest
