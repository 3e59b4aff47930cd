#pragma once
// A byte ring between one producer thread and one consumer thread, without locks, allocation or
// system calls once sized. ALSA's write path produces; the output unit's render thread consumes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellora {

class FrameRing {
 public:
  // Sizes the ring and empties it. Only while neither side is running.
  void resize(std::size_t capacity);
  // Empties the ring. Only while neither side is running.
  void clear();

  std::size_t capacity() const { return _storage.size(); }
  // Bytes readable now (exact on the consumer side, a lower bound on the producer side).
  std::size_t available() const;
  // Producer: copies up to `bytes` (as many as there is room for) and returns how many.
  std::size_t write(const void* source, std::size_t bytes);
  // Consumer: copies up to `bytes` (as many as are available) and returns how many.
  std::size_t read(void* destination, std::size_t bytes);
  // Consumer: drops up to `bytes` (as many as are available) unread and returns how many.
  std::size_t discard(std::size_t bytes);

 private:
  std::vector<std::byte> _storage;
  // Totals since the last clear; each written by one side only.
  std::atomic<std::uint64_t> _written{0};
  std::atomic<std::uint64_t> _read{0};
};

}  // namespace quellora
