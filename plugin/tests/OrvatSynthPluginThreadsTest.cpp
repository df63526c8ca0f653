// The built module with both of the host's threads busy at once: the audio
// thread plays notes and automation while the main thread loads states,
// reads values and saves, as a host does when a project is reloaded during
// playback. Run under ThreadSanitizer too.

#include <sstream>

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
}  // namespace
}  // namespace plugintest
