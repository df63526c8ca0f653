#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace bl
{
// While it lives, the calling thread flushes denormal results to zero and reads
// denormal operands as zero; the previous mode comes back when it ends. The
// synth's process call holds one on the audio thread, so that decaying filter,
// vactrol and reverb states never fall into the slow denormal range. On a
// processor without such a mode it does nothing.
class DenormalGuard
{
 public:
  DenormalGuard() noexcept : saved_(readMode()) { writeMode(saved_ | kFlushBits); }
  ~DenormalGuard() noexcept { writeMode(saved_); }
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
#if defined(__SSE__) || defined(__x86_64__)
  // MXCSR: flush-to-zero is bit 15, denormals-are-zero bit 6.
  static constexpr std::uint64_t kFlushBits = 0x8040u;
  static std::uint64_t readMode() noexcept
  {
    return _mm_getcsr();
  }
  static void writeMode(std::uint64_t mode) noexcept
  {
    _mm_setcsr(static_cast<unsigned int>(mode));
  }
#elif defined(__aarch64__)
  // FPCR: flush-to-zero is bit 24 and covers inputs and results.
  static constexpr std::uint64_t kFlushBits = std::uint64_t(1) << 24;
  static std::uint64_t readMode() noexcept
  {
    std::uint64_t mode;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode));
    return mode;
  }
  static void writeMode(std::uint64_t mode) noexcept
  {
    __asm__ __volatile__("msr fpcr, %0" : : "r"(mode));
  }
#else
  static constexpr std::uint64_t kFlushBits = 0;
  static std::uint64_t readMode() noexcept
  {
    return 0;
  }
  static void writeMode(std::uint64_t) noexcept {}
#endif

  std::uint64_t saved_;
};
}  // namespace bl
