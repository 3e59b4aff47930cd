/*
 * Moves bytes through a fixed buffer using two running totals; their difference is the fill, so
 * full and empty stay distinct without a spare slot. Each side loads its own total relaxed and the
 * other's with acquire, then publishes its progress with a release store.
 */
#include "subprocess/alsa/FrameRing.h"

#include <algorithm>
#include <cstring>

namespace quellora {

void FrameRing::resize(std::size_t capacity) {
  _storage.assign(capacity, std::byte{0});
  clear();
}

void FrameRing::clear() {
  _written.store(0, std::memory_order_relaxed);
  _read.store(0, std::memory_order_relaxed);
}

std::size_t FrameRing::available() const {
  return static_cast<std::size_t>(_written.load(std::memory_order_acquire) - _read.load(std::memory_order_acquire));
}

std::size_t FrameRing::write(const void* source, std::size_t bytes) {
  const std::uint64_t written = _written.load(std::memory_order_relaxed);
  const std::uint64_t read = _read.load(std::memory_order_acquire);
  bytes = std::min<std::size_t>(bytes, capacity() - static_cast<std::size_t>(written - read));
  // Also keeps an unsized ring, whose capacity is 0, from reaching the modulo below.
  if (bytes == 0) {
    return 0;
  }
  const std::size_t at = static_cast<std::size_t>(written % capacity());
  // With capacity 8, 14 written and 10 read, a write of 4 puts 2 bytes at index 6 and 2 at index
  // 0.
  const std::size_t first = std::min(bytes, capacity() - at);
  const auto* from = static_cast<const std::byte*>(source);
  std::memcpy(_storage.data() + at, from, first);
  std::memcpy(_storage.data(), from + first, bytes - first);
  // Stored after both copies, so the consumer never counts bytes that are not there yet.
  _written.store(written + bytes, std::memory_order_release);
  return bytes;
}

std::size_t FrameRing::read(void* destination, std::size_t bytes) {
  const std::uint64_t read = _read.load(std::memory_order_relaxed);
  const std::uint64_t written = _written.load(std::memory_order_acquire);
  bytes = std::min<std::size_t>(bytes, static_cast<std::size_t>(written - read));
  if (bytes == 0) {
    return 0;
  }
  const std::size_t at = static_cast<std::size_t>(read % capacity());
  const std::size_t first = std::min(bytes, capacity() - at);
  auto* to = static_cast<std::byte*>(destination);
  std::memcpy(to, _storage.data() + at, first);
  std::memcpy(to + first, _storage.data(), bytes - first);
  // Frees the room only now; earlier, the producer could overwrite bytes still being copied.
  _read.store(read + bytes, std::memory_order_release);
  return bytes;
}

std::size_t FrameRing::discard(std::size_t bytes) {
  const std::uint64_t read = _read.load(std::memory_order_relaxed);
  const std::uint64_t written = _written.load(std::memory_order_acquire);
  bytes = std::min<std::size_t>(bytes, static_cast<std::size_t>(written - read));
  // Moving the total is enough, as no byte is touched.
  _read.store(read + bytes, std::memory_order_release);
  return bytes;
}

}  // namespace quellora
