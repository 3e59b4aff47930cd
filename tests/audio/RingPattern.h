#pragma once
// The bytes the ring tests write, so that a byte read back shows where in the stream it came from.

#include <cstdint>
#include <vector>

namespace quellora::test {

inline std::uint8_t patternByte(std::size_t index) { return static_cast<std::uint8_t>(index * 7 + 3); }

inline std::vector<std::uint8_t> pattern(std::size_t count, std::size_t first = 0) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t index = 0; index < count; ++index) bytes[index] = patternByte(first + index);
  return bytes;
}

}  // namespace quellora::test
