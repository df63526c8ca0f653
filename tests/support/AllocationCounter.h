#pragma once

#include <cstddef>

namespace testsupport
{
// Counts heap allocations and frees made on the thread that creates it, for as
// long as it lives. Operator new and delete are always counted; malloc, calloc,
// realloc and free are counted too except in sanitizer builds, where the
// sanitizer runtime owns those functions.
class AllocationCounter
{
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t allocations() const;
  std::size_t frees() const;

 private:
  std::size_t startAllocations_;
  std::size_t startFrees_;
  bool wasCounting_;
};
}  // namespace testsupport
