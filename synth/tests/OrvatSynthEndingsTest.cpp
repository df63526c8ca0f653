// How the processor ends a voice's sound: the fade of a choke, and a seeded
// soak of notes, pedal, chokes, wildcard note-offs, All Notes Off, All Sound
// Off and automation that must end in silence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "OrvatSynth.h"
#include "SignalMeasure.h"
#include "SynthTestRig.h"

namespace
{
using testsupport::SynthRig;
using Controls = bl::EventsToSignals::Voice;

bl::Event endingEvent(std::uint8_t type, int key, int channel, int time)
{
  bl::Event e;
  e.type = type;
  e.key = static_cast<std::uint16_t>(key);
  e.channel = static_cast<std::uint8_t>(channel);
  e.time = time;
  return e;
}

float largestOf(const SynthRig& rig, std::size_t begin, std::size_t end = SIZE_MAX)
{
  float p = 0.0f;
  for (const std::vector<float>& channel : rig.out)
    for (std::size_t i = begin; i < std::min(end, channel.size()); ++i) p = std::max(p, std::fabs(channel[i]));
  return p;
}
}  // namespace

// A choke at sample t of a host block fades the voice's output in a straight
// line to 0 over 3 ms (round(0.003 * rate) samples), from the choke's own
// sample (one vector later at the output). Measured against the same note
// unchoked.
TEST(OrvatSynthEndings, AChokeFadesTheVoiceOutOverThreeMilliseconds)
{
  struct Case
  {
    double rate;
    int fadeSamples;
  };
  for (const Case& c : {Case{44100.0, 132}, Case{48000.0, 144}, Case{96000.0, 288}})
  {
    for (const int time : {0, 37})
    {
      SynthRig choked(c.rate), plain(c.rate);
      for (SynthRig* rig : {&choked, &plain})
      {
        rig->noteOn(57);
        rig->render(rig->seconds(0.05));
      }
      choked.event(endingEvent(bl::Event::kNoteChoke, 57, 1, time));
      const std::size_t frames = static_cast<std::size_t>(c.fadeSamples) * 3;
      choked.render(frames);
      plain.render(frames);

      // The choke's sample at the output: the block's start, its time and
      // the one-vector delay.
      const auto at = static_cast<std::ptrdiff_t>(plain.seconds(0.05)) + time + bl::kFramesPerVector;
      const std::vector<float>& a = choked.out[0];
      const std::vector<float>& b = plain.out[0];
      int checked = 0;
      for (int k = -8; k < c.fadeSamples + 8; ++k)
      {
        const auto i = static_cast<std::size_t>(at + k);
        const float gain = static_cast<float>(std::clamp(1.0 - static_cast<double>(k + 1) / c.fadeSamples, 0.0, 1.0));
        EXPECT_NEAR(a[i], b[i] * gain, 1e-4f) << c.rate << " Hz, choke at " << time << ", sample " << k;
        checked += std::fabs(b[i]) > 1e-3f ? 1 : 0;
      }
      EXPECT_GT(checked, c.fadeSamples / 2);
      EXPECT_LT(largestOf(choked, static_cast<std::size_t>(at + c.fadeSamples)), 1e-4f) << c.rate << " Hz";
    }
  }
}

// Minutes of random playing in every way the host and controllers have, with
// automation of the parameters that shape how notes end (an endless release
// among them), in blocks of random size; then All Sound Off on every channel.
// Afterwards nothing sounds, no voice is gated or held, and every output
// sample on the way was finite.
TEST(OrvatSynthEndings, ASeededSoakEndsInSilenceAfterAllSoundOff)
{
  // The sanitizers run about twenty times slower: a short soak there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr double kSeconds = 3.0;
#else
  constexpr double kSeconds = 120.0;
#endif
  SynthRig rig(44100.0);
  std::mt19937 random(20261216);
  const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };

  struct Automated
  {
    const char* path;
    float low, high;
  };
  const Automated automated[] = {
      {"input/unison", 0.0f, 1.0f},   {"input/voices", 1.0f, 8.0f},       {"input/glide", 0.0f, 0.2f},
      {"input/protocol", 0.0f, 1.0f}, {"env1/release", 0.001f, 60.01f},   {"env2/release", 0.001f, 60.01f},
      {"env1/sustain", 0.0f, 1.0f},   {"filter/cutoff", 100.0f, 8000.0f}, {"env1/attack", 0.001f, 0.5f},
  };

  int nextNoteId = 0;
  const std::size_t total = rig.seconds(kSeconds);
  std::size_t rendered = 0;
  bool finite = true;
  while (rendered < total)
  {
    const int frames = uniform(1, static_cast<int>(SynthRig::kMaxBlock));
    for (int n = uniform(0, 3); n > 0; --n)
    {
      const int time = uniform(0, frames - 1);
      const int channel = uniform(1, 16);
      const int key = uniform(24, 96);
      const int what = uniform(0, 99);
      bl::Event e = endingEvent(bl::Event::kNoteOff, key, channel, time);
      if (what < 40)
      {
        e = SynthRig::note(bl::Event::kNoteOn, key, static_cast<float>(uniform(1, 127)) / 127.0f, time, channel);
        e.noteId = chance(0.5) ? nextNoteId++ : -1;
      }
      else if (what < 75)
      {
        e.noteId = chance(0.2) ? uniform(0, nextNoteId) : -1;
      }
      else if (what < 83)
      {
        e = endingEvent(bl::Event::kSustainPedal, 0, channel, time);
        e.value1 = chance(0.5) ? 1.0f : 0.0f;
      }
      else if (what < 87)
      {
        e = endingEvent(bl::Event::kNoteChoke, chance(0.5) ? key : bl::Event::kAnyKey, chance(0.5) ? channel : 0, time);
      }
      else if (what < 90)
      {
        e = endingEvent(bl::Event::kNoteOff, bl::Event::kAnyKey, chance(0.5) ? channel : 0, time);
      }
      else if (what < 93)
      {
        e = endingEvent(bl::Event::kController, chance(0.5) ? 120 : 123, channel, time);
      }
      else if (what < 96)
      {
        e = endingEvent(bl::Event::kController, uniform(0, 127), channel, time);
        e.value1 = static_cast<float>(uniform(0, 127)) / 127.0f;
      }
      else
      {
        const Automated& a = automated[uniform(0, std::size(automated) - 1)];
        const float x = std::uniform_real_distribution<float>(a.low, a.high)(random);
        rig.set(a.path, bl::Value(x));
        continue;
      }
      rig.event(e);
    }
    rig.clearOutput();
    rig.render(static_cast<std::size_t>(frames));
    for (const std::vector<float>& channel : rig.out)
      for (float x : channel) finite = finite && std::isfinite(x);
    rendered += static_cast<std::size_t>(frames);
  }
  EXPECT_TRUE(finite);

  // Notes that would ring on for ever: an endless release, the pedal down
  // and the keys let go.
  rig.set("input/protocol", bl::Value(0.0f));
  rig.set("env1/release", bl::Value(60.01f));
  rig.render(rig.seconds(0.05));
  bl::Event pedal = endingEvent(bl::Event::kSustainPedal, 0, 1, 0);
  pedal.value1 = 1.0f;
  rig.event(pedal);
  rig.event(SynthRig::note(bl::Event::kNoteOn, 60, 1.0f, 0, 1));
  rig.event(SynthRig::note(bl::Event::kNoteOn, 67, 1.0f, 0, 2));
  rig.render(rig.seconds(0.2));
  rig.event(endingEvent(bl::Event::kNoteOff, 60, 1, 0));
  rig.event(endingEvent(bl::Event::kNoteOff, 67, 2, 0));
  rig.clearOutput();
  rig.render(rig.seconds(0.2));
  ASSERT_GT(largestOf(rig, 0), 0.01f);

  // A host's panic: All Sound Off on every channel.
  for (int channel = 1; channel <= 16; ++channel)
  {
    bl::Event e = endingEvent(bl::Event::kController, 120, channel, 0);
    rig.event(e);
  }
  rig.clearOutput();
  rig.render(rig.seconds(0.5));
  testsupport::keepSignalIfFailed(rig.out[0], 44100, "soak-end");
  // The fade and the one-vector delay, then silence.
  EXPECT_LT(largestOf(rig, rig.seconds(0.01)), 1e-4f);

  const bl::EventsToSignals& converter = rig.context.getEventsToSignals(0);
  EXPECT_EQ(converter.countHeldKeys(), 0);
  EXPECT_EQ(converter.countActiveVoices(), 0);
  rig.synth.engine().takeBackAll();
  for (int v = 0; v < orvat::OrvatSynth::kMaxVoices; ++v)
  {
    const Controls& controls = converter.getVoice(v + 1);
    EXPECT_FALSE(controls.sustained) << "voice " << v;
    EXPECT_EQ(controls.gate, 0.0f) << "voice " << v;
    const orvat::VoiceDSP& voice = rig.synth.engine().voices()[static_cast<std::size_t>(v)];
    EXPECT_EQ(voice.env1.level, 0.0f) << "voice " << v;
    EXPECT_EQ(voice.env2.level, 0.0f) << "voice " << v;
  }
}
