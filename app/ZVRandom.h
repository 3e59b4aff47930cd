#pragma once
// Random values from the C library's arc4random, which is thread-safe and needs no seeding.

#include <cstddef>
#include <cstdint>

namespace quellora {

class ZVRandom {
 public:
  // Fills `count` bytes, each with the low 8 bits of its own arc4random() call.
  static void bytesCount(void* buffer, std::size_t count);
  // 4 (or 8) bytes drawn as above, read in the machine's byte order.
  static std::uint32_t uint32();
  static std::uint64_t uint64();
};

}  // namespace quellora
