#pragma once
// Counts heap allocations made by one thread between two points, whoever makes them (operator
// new, malloc, libraries' aligned allocations).

#include <cstdint>

namespace quellora::testing {

class AllocationCounter {
 public:
  // From now on, allocations made by the calling thread are counted.
  static void startOnThisThread();
  // Stops counting on the calling thread and returns the allocations since the start.
  static std::uint64_t stopOnThisThread();
};

}  // namespace quellora::testing
