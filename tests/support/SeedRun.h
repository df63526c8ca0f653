#pragma once

// The seeds of a seeded test: a fixed set in the suite, fresh ones on demand
// from the environment, and how a failure names the seed that replays it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace testsupport
{
// A number from the environment, or otherwise when it has none.
inline std::uint32_t environmentNumber(const char* name, std::uint32_t otherwise)
{
  const char* text = std::getenv(name);
  return text && *text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : otherwise;
}

// The seeds a seeded test draws: its fixed number of them from seed 1 (or
// from <name>_SEED), or, with <name>_SECONDS=N in the environment, fresh
// ones for N seconds from <name>_SEED, a random seed without it, which it
// prints.
class SeedRun
{
 public:
  SeedRun(const std::string& name, std::uint32_t fixedSeeds)
      : name_(name),
        seconds_(environmentNumber((name + "_SECONDS").c_str(), 0)),
        fixedSeeds_(fixedSeeds),
        first(environmentNumber((name + "_SEED").c_str(),
                                seconds_ > 0 ? static_cast<std::uint32_t>(std::random_device{}()) : 1))
  {
    if (seconds_ == 0) return;
    std::printf("fresh seeds from %u for %u s\n", first, seconds_);
    std::fflush(stdout);
  }

  // Whether the run goes on to this seed.
  bool more(std::uint32_t seed) const
  {
    if (seconds_ == 0) return seed - first < fixedSeeds_;
    return std::chrono::steady_clock::now() - start_ < std::chrono::seconds(seconds_);
  }

  // "seed S (<name>_SEED=S)", which replays it.
  std::string replay(std::uint32_t seed) const
  {
    return "seed " + std::to_string(seed) + " (" + name_ + "_SEED=" + std::to_string(seed) + ")";
  }

 private:
  std::string name_;
  std::uint32_t seconds_;
  std::uint32_t fixedSeeds_;
  std::chrono::steady_clock::time_point start_{std::chrono::steady_clock::now()};

 public:
  const std::uint32_t first;
};
}  // namespace testsupport
