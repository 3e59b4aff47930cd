#pragma once
// A single-writer byte ring in a global surface, mapped by any process of the user through the
// surface id. The writer never waits and never looks at readers; every reader keeps its own read
// position (an offset in the data area). The header at the start of the shared memory is read by
// other processes: its layout must not change.
//
// Write, read, skip, has-more-than, get-start and mark-start allocate nothing, take no lock and make
// no system call: they run on real-time audio threads.

#include <cstddef>
#include <cstdint>

#include "iosurface/IOSurface.h"

namespace quellora {

// The shared memory's first bytes; all fields native byte order.
struct SharedBufferHeader {
  std::uint32_t capacity;         // bytes of the data area
  std::uint32_t extraHeaderSize;  // bytes of the optional extra header that follows these fields
  std::uint32_t dataOffset;       // (extraHeaderSize + 36) with the four low bits cleared
  std::uint32_t writePosition;    // 0 to capacity inclusive; capacity means the same place as 0
  std::uint32_t startMark;        // where readers that join begin
};
static_assert(offsetof(SharedBufferHeader, capacity) == 0);
static_assert(offsetof(SharedBufferHeader, extraHeaderSize) == 4);
static_assert(offsetof(SharedBufferHeader, dataOffset) == 8);
static_assert(offsetof(SharedBufferHeader, writePosition) == 12);
static_assert(offsetof(SharedBufferHeader, startMark) == 16);
static_assert(sizeof(SharedBufferHeader) == 20);

// Process-local handle, one per creator or opener.
struct SharedBufferStruct {
  SharedBufferHeader* header;
  void* extraHeader;    // byte 20 of the shared memory
  std::uint8_t* data;   // shared memory + data offset
  IOSurfaceRef surface;  // one reference, owned by this handle
  IOSurfaceID surfaceId;
  bool owner;  // created the ring; keeps the surface locked until freed
  // As checked against the surface at creation or open. Another process can rewrite the header
  // at any time: only the write position and start mark are taken from shared memory later.
  std::uint32_t capacity;
};

// A new ring with write position and start mark 0; nullptr when the capacity is 0 or the surface
// cannot be made.
SharedBufferStruct* SharedBufferCreate(std::uint32_t capacity, std::uint32_t extraHeaderSize);
// A reader's handle (not owner) on the ring with that surface id; nullptr when no surface has the id
// or its header does not describe a ring that fits in the surface.
SharedBufferStruct* SharedBufferOpen(IOSurfaceID surfaceId);
void SharedBufferFree(SharedBufferStruct* ring);

IOSurfaceID SharedBufferGetId(const SharedBufferStruct* ring);

// True when strictly more than n bytes lie between readPosition and the write position. A read or
// write position beyond the capacity has nothing to read.
bool SharedBufferHasMoreThan(const SharedBufferStruct* ring, std::uint32_t readPosition, std::uint32_t n);
// Copies n bytes and advances *readPosition only when more than n bytes are available; otherwise
// copies nothing, leaves the position and returns false.
bool SharedBufferRead(const SharedBufferStruct* ring, std::uint32_t* readPosition, void* destination,
                      std::uint32_t n);
// Moves *readPosition by n modulo the capacity, without looking at the writer. Returns true.
bool SharedBufferSkip(const SharedBufferStruct* ring, std::uint32_t* readPosition, std::int64_t n);
// Appends n bytes with wrap-around (a write of more than the capacity leaves its last bytes).
// Must be called by the ring's one writer only. Returns true.
bool SharedBufferWrite(SharedBufferStruct* ring, const void* source, std::uint64_t n);

std::uint32_t SharedBufferGetStart(const SharedBufferStruct* ring);
// Start mark := write position.
void SharedBufferMarkStart(SharedBufferStruct* ring);

}  // namespace quellora
