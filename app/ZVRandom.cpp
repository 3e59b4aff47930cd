/*
 * Makes random integers out of single random bytes. Both integer functions fill a local array
 * through bytesCount and memcpy it into the value, which avoids reading the array through a
 * pointer of another type.
 */
#include "app/ZVRandom.h"

#include <cstdlib>
#include <cstring>

namespace quellora {

void ZVRandom::bytesCount(void* buffer, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(arc4random() & 0xff);
}

std::uint32_t ZVRandom::uint32() {
  std::uint8_t bytes[sizeof(std::uint32_t)];
  bytesCount(bytes, sizeof bytes);
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::uint64_t ZVRandom::uint64() {
  std::uint8_t bytes[sizeof(std::uint64_t)];
  bytesCount(bytes, sizeof bytes);
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace quellora
