#include "audio/SharedBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quellora {

namespace {

constexpr std::uint32_t kFieldsSize = sizeof(SharedBufferHeader);

// The write position and start mark are shared with other processes: whole 32-bit loads and
// stores, ordered after (for the writer) or before (for readers) the bytes they describe.
std::uint32_t loadShared(std::uint32_t& field) {
  return std::atomic_ref<std::uint32_t>(field).load(std::memory_order_acquire);
}

void storeShared(std::uint32_t& field, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(field).store(value, std::memory_order_release);
}

std::uint32_t dataOffsetFor(std::uint32_t extraHeaderSize) { return (extraHeaderSize + 36) & ~15u; }

// `capacity` and `dataOffset` as checked, not read again from the shared header.
SharedBufferStruct* makeHandle(IOSurfaceRef surface, bool owner, std::uint32_t capacity, std::uint32_t dataOffset) {
  auto* base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface));
  auto* header = reinterpret_cast<SharedBufferHeader*>(base);
  return new SharedBufferStruct{header, base + kFieldsSize, base + dataOffset, surface, IOSurfaceGetID(surface),
                                owner, capacity};
}

// Bytes between a reader at `readPosition` and the writer, taken as less than one lap.
std::uint64_t availableBytes(const SharedBufferStruct* ring, std::uint32_t readPosition) {
  const std::uint64_t capacity = ring->capacity;
  std::uint64_t write = loadShared(ring->header->writePosition);
  // A torn or foreign header, or a reader lost: nothing trustworthy to read.
  if (write > capacity || readPosition > capacity) return 0;
  if (write < readPosition) write += capacity;
  return write - readPosition;
}

}  // namespace

SharedBufferStruct* SharedBufferCreate(std::uint32_t capacity, std::uint32_t extraHeaderSize) {
  const std::uint32_t dataOffset = dataOffsetFor(extraHeaderSize);
  // The offset is computed in 32 bits; a huge extra header would wrap it below the fields.
  if (capacity == 0 || dataOffset < std::uint64_t{kFieldsSize} + extraHeaderSize) return nullptr;
  IOSurfaceProperties properties;
  properties.global = true;
  properties.width = std::size_t{capacity} + dataOffset;
  properties.height = 1;
  properties.bytesPerElement = 1;
  IOSurfaceRef surface = IOSurfaceCreate(properties);
  if (!surface) return nullptr;
  if (IOSurfaceLock(surface) != kIOReturnSuccess) {
    IOSurfaceRelease(surface);
    return nullptr;
  }
  auto* header = static_cast<SharedBufferHeader*>(IOSurfaceGetBaseAddress(surface));
  header->capacity = capacity;
  header->extraHeaderSize = extraHeaderSize;
  header->dataOffset = dataOffset;
  header->writePosition = 0;
  header->startMark = 0;
  return makeHandle(surface, true, capacity, dataOffset);
}

SharedBufferStruct* SharedBufferOpen(IOSurfaceID surfaceId) {
  IOSurfaceRef surface = IOSurfaceLookup(surfaceId);
  if (!surface) return nullptr;
  // The header comes from another process: a ring that would not fit in the surface is refused
  // rather than read out of bounds.
  // Each field is read once: the handle keeps what was checked.
  const std::size_t size = IOSurfaceGetAllocSize(surface);
  auto* header = static_cast<SharedBufferHeader*>(IOSurfaceGetBaseAddress(surface));
  const bool hasFields = size >= kFieldsSize;
  const std::uint32_t capacity = hasFields ? loadShared(header->capacity) : 0;
  const std::uint32_t extraHeaderSize = hasFields ? loadShared(header->extraHeaderSize) : 0;
  const std::uint32_t dataOffset = hasFields ? loadShared(header->dataOffset) : 0;
  const bool fits = hasFields && capacity > 0 && dataOffset >= std::uint64_t{kFieldsSize} + extraHeaderSize &&
                    std::uint64_t{dataOffset} + capacity <= size;
  if (!fits) {
    IOSurfaceRelease(surface);
    return nullptr;
  }
  return makeHandle(surface, false, capacity, dataOffset);
}

void SharedBufferFree(SharedBufferStruct* ring) {
  if (!ring) return;
  if (ring->owner) IOSurfaceUnlock(ring->surface);
  IOSurfaceRelease(ring->surface);
  delete ring;
}

IOSurfaceID SharedBufferGetId(const SharedBufferStruct* ring) { return ring->surfaceId; }

bool SharedBufferHasMoreThan(const SharedBufferStruct* ring, std::uint32_t readPosition, std::uint32_t n) {
  // 64-bit, so that a huge n cannot wrap around and pass.
  return std::uint64_t{n} < availableBytes(ring, readPosition);
}

bool SharedBufferRead(const SharedBufferStruct* ring, std::uint32_t* readPosition, void* destination,
                      std::uint32_t n) {
  if (!SharedBufferHasMoreThan(ring, *readPosition, n)) return false;
  const std::uint32_t capacity = ring->capacity;
  std::uint32_t position = *readPosition;
  auto* out = static_cast<std::uint8_t*>(destination);
  while (n > 0) {
    if (position >= capacity) position = 0;
    const std::uint32_t chunk = std::min(n, capacity - position);
    std::memcpy(out, ring->data + position, chunk);
    position += chunk;
    out += chunk;
    n -= chunk;
  }
  *readPosition = position;
  return true;
}

bool SharedBufferSkip(const SharedBufferStruct* ring, std::uint32_t* readPosition, std::int64_t n) {
  const std::int64_t capacity = ring->capacity;
  std::int64_t position = (std::int64_t{*readPosition} + n % capacity) % capacity;
  if (position < 0) position += capacity;
  *readPosition = static_cast<std::uint32_t>(position);
  return true;
}

bool SharedBufferWrite(SharedBufferStruct* ring, const void* source, std::uint64_t n) {
  const std::uint32_t capacity = ring->capacity;
  std::uint32_t position = loadShared(ring->header->writePosition);  // only this writer stores it
  const auto* in = static_cast<const std::uint8_t*>(source);
  while (n > 0) {
    if (position >= capacity) position = 0;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, capacity - position));
    std::memcpy(ring->data + position, in, chunk);
    position += chunk;
    in += chunk;
    n -= chunk;
  }
  storeShared(ring->header->writePosition, position);
  return true;
}

std::uint32_t SharedBufferGetStart(const SharedBufferStruct* ring) { return loadShared(ring->header->startMark); }

void SharedBufferMarkStart(SharedBufferStruct* ring) {
  storeShared(ring->header->startMark, loadShared(ring->header->writePosition));
}

}  // namespace quellora
