/*
 * Replaces the global operator new and delete and, outside sanitizer builds, malloc and its
 * relatives, so that each request bumps a per-thread tally before going on to the underlying
 * allocator. The tallies move only while the thread's flag is on, which an AllocationCounter
 * raises on construction. The counter remembers where the tallies stood and reports differences,
 * so it must be read and destroyed on its own thread, and nested counters must end in reverse
 * order.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVAT_COUNT_MALLOC 0
#else
#define ORVAT_COUNT_MALLOC 1
#endif

namespace
{
thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;
thread_local std::size_t tFrees = 0;

inline void noteAllocation()
{
  if (tCounting) ++tAllocations;
}
inline void noteFree(void* p)
{
  // Freeing null releases nothing, so it is not counted.
  if (tCounting && p) ++tFrees;
}
}  // namespace

#if ORVAT_COUNT_MALLOC
extern "C"
{
  void* __libc_malloc(std::size_t);
  void* __libc_calloc(std::size_t, std::size_t);
  void* __libc_realloc(void*, std::size_t);
  void __libc_free(void*);

  void* malloc(std::size_t n)
  {
    noteAllocation();
    return __libc_malloc(n);
  }
  void* calloc(std::size_t count, std::size_t n)
  {
    noteAllocation();
    return __libc_calloc(count, n);
  }
  void* realloc(void* p, std::size_t n)
  {
    // One allocation and no free, even if the block moves: malloc, realloc, free gives 2
    // allocations and 1 free.
    noteAllocation();
    return __libc_realloc(p, n);
  }
  void free(void* p)
  {
    noteFree(p);
    __libc_free(p);
  }
}
// Operator new and delete go around the counted malloc and free, or each call would count twice.
#define ORVAT_RAW_MALLOC __libc_malloc
#define ORVAT_RAW_FREE __libc_free
#else
#define ORVAT_RAW_MALLOC std::malloc
#define ORVAT_RAW_FREE std::free
#endif

void* operator new(std::size_t n)
{
  noteAllocation();
  // malloc(0) may return null, which would look like exhausted memory here.
  if (void* p = ORVAT_RAW_MALLOC(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
  noteAllocation();
  return ORVAT_RAW_MALLOC(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept
{
  return operator new(n, t);
}
void* operator new(std::size_t n, std::align_val_t a)
{
  noteAllocation();
  const std::size_t align = static_cast<std::size_t>(a);
  // Rounds the size up to a multiple of the alignment: 20 bytes at 16 become 35 / 16 * 16 = 32.
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a)
{
  return operator new(n, a);
}
void operator delete(void* p, std::align_val_t) noexcept
{
  noteFree(p);
  ORVAT_RAW_FREE(p);
}
void operator delete[](void* p, std::align_val_t a) noexcept
{
  operator delete(p, a);
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept
{
  operator delete(p, a);
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept
{
  operator delete(p, a);
}
void operator delete(void* p) noexcept
{
  noteFree(p);
  ORVAT_RAW_FREE(p);
}
void operator delete[](void* p) noexcept
{
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
  operator delete(p);
}

namespace testsupport
{
AllocationCounter::AllocationCounter() : startAllocations_(tAllocations), startFrees_(tFrees), wasCounting_(tCounting)
{
  tCounting = true;
}

AllocationCounter::~AllocationCounter()
{
  // Restored, not cleared, so an enclosing counter goes on counting.
  tCounting = wasCounting_;
}

std::size_t AllocationCounter::allocations() const
{
  return tAllocations - startAllocations_;
}
std::size_t AllocationCounter::frees() const
{
  return tFrees - startFrees_;
}
}  // namespace testsupport
