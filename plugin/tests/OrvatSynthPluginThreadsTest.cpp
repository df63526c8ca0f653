// The built module with both of the host's threads busy at once: the audio
// thread plays notes and automation while the main thread loads states,
// reads values and saves, as a host does when a project is reloaded during
// playback. Run under ThreadSanitizer too.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "PluginTestKit.h"

namespace plugintest
{
namespace
{
class OrvatSynthPluginThreads : public BuiltPluginTest
{};

TEST_F(OrvatSynthPluginThreads, ThreadsAudioAutomatesWhileTheMainThreadLoadsStates)
{
  start();
  const auto params = instance->params();
  const auto calm = instance->saveState(orvathost::StreamMode::Whole);
  ASSERT_TRUE(instance->flush({{paramNamed(params, "osc/pitch").id, nullptr, 0.9},
                               {paramNamed(params, "input/voices").id, nullptr, 1.0},
                               {paramNamed(params, "filter/cutoff").id, nullptr, 0.3}}));
  const auto busy = instance->saveState(orvathost::StreamMode::Whole);
  ASSERT_TRUE(calm && busy);

  // Half a second of notes, controllers and automation every 5 ms.
  std::ostringstream events;
  for (int step = 0; step < 100; ++step)
  {
    const double t = step * 0.005;
    events << t << " param osc/pitch " << (step % 10) / 10.0 << "\n" << t << " param out/gain " << -(step % 30) << "\n";
    if (step % 10 == 0)
      events << t << " on " << 48 + step % 24 << "\n"
             << t << " midi b0 01 " << std::hex << step % 128 << std::dec << "\n";
    if (step % 10 == 5) events << t << " off " << 48 + (step - 5) % 24 << "\n";
    if (step % 25 == 0) events << t << " flush filter/cutoff " << (step % 7) / 7.0 << "\n";
  }
  events << "0.5 end\n";

  int rounds = 0;
  RenderSettings settings;
  settings.maxBlock = 64;
  settings.mainThreadWork = [&] {
    if (++rounds > 20) return;
    EXPECT_TRUE(instance->loadState(rounds % 2 ? *busy : *calm, orvathost::StreamMode::Whole));
    for (const ParamInfo& p : {params[0], paramNamed(params, "osc/pitch"), paramNamed(params, "out/gain")})
      EXPECT_TRUE(instance->paramValue(p.id));
    EXPECT_TRUE(instance->saveState(orvathost::StreamMode::Whole));
    host->wake();
  };
  play(*instance, events.str(), settings);
}

// Calls with more events than the event list holds, while the main thread
// ticks: each call's count of dropped events crosses to the main thread,
// which logs it; the note-off after each burst still ends its note.
TEST_F(OrvatSynthPluginThreads, ThreadsDroppedEventsAreLoggedFromTheMainThread)
{
  start();
  std::ostringstream events;
  for (const double t : {0.1, 0.2, 0.3})
  {
    events << t - 0.05 << " on 60\n";
    // 4,100 bends and the note-off in one vector: five events more than
    // the list holds, so four bends are refused and one gives way.
    for (int i = 0; i < 4100; ++i) events << t << " midi e0 00 " << (i % 2 ? "41" : "40") << "\n";
    events << t << " off 60\n";
  }
  events << "1.6 end\n";
  RenderSettings settings;
  settings.maxBlock = 64;
  const RenderResult result = play(*instance, events.str(), settings);
  std::vector<std::string> counts;
  const auto logged = [&] {
    counts.clear();
    for (const orvathost::LogEntry& e : host->logEntries())
    {
      if (e.message.find("event list was full") == std::string::npos) continue;
      EXPECT_TRUE(e.mainThread);
      counts.push_back(e.message.substr(e.message.rfind(' ') + 1));
    }
    return counts.size() >= 3;
  };
  // The last count may wait for the next tick.
  for (int round = 0; round < 100 && !logged(); ++round) host->runMainThreadWork(std::chrono::milliseconds(100));
  EXPECT_EQ(counts, (std::vector<std::string>{"5", "5", "5"}));
  // Silent from 1.3 s: the last note released 1 s before.
  const std::vector<float>& front = result.outputs[0].channels[0];
  const auto from = static_cast<std::ptrdiff_t>(1.3 * settings.sampleRate);
  ASSERT_GT(std::ssize(front), from);
  float tail = 0.0f;
  for (auto x = front.begin() + from; x != front.end(); ++x) tail = std::max(tail, std::fabs(*x));
  EXPECT_LT(tail, 1e-3f);
}
}  // namespace
}  // namespace plugintest
