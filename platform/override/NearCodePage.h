#pragma once
// A page for jump islands and trampolines within reach of a rel32 jump (or a RIP-relative operand)
// from a given address.

#include <cstddef>
#include <cstdint>

namespace override {

class NearCodePage {
 public:
  // A writable page whose every byte is within 2 GB of `near`, or nullptr.
  static std::uint8_t* allocate(const void* near);
  // Makes the page read-execute; false when the system refuses.
  static bool seal(std::uint8_t* page);
  static void release(std::uint8_t* page);
  static std::size_t size();
};

}  // namespace override
