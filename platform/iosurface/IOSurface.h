#pragma once
// Global memory surfaces addressed by a 32-bit id, shared between the processes of one user.
//
// A surface is a block of shared memory. Any process of the same user looks it up by id and gets a
// reference of its own; the memory stays valid for every holder of a reference, also after the
// creating process has released its own or has exited. The id stops naming the surface when its
// creator releases the surface or dies (a dead creator's surfaces are removed by the next creation),
// so nothing is left behind. References are counted per process, like retain/release; every call
// is safe from any thread.

#include <cstddef>
#include <cstdint>

typedef struct IOSurfaceObject* IOSurfaceRef;
typedef std::uint32_t IOSurfaceID;
typedef int IOReturn;

constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnBadArgument = 1;
constexpr IOReturn kIOReturnNotLocked = 2;

struct IOSurfaceProperties {
  bool global = false;  // visible to the user's other processes by id; the only kind this stand-in makes
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerElement = 0;
};

// A new surface (reference count 1) of width x height x bytesPerElement zeroed bytes, with an id
// unused by any live surface of this user; nullptr when the properties are not global or give no
// bytes, or when the memory cannot be had.
IOSurfaceRef IOSurfaceCreate(const IOSurfaceProperties& properties);

// A new reference to the surface with that id, or nullptr when no surface has it.
IOSurfaceRef IOSurfaceLookup(IOSurfaceID surfaceId);

// Both ignore nullptr.
void IOSurfaceRetain(IOSurfaceRef surface);
// Drops one reference; the last one unmaps the memory in this process (and, in the creator, makes
// the id unusable for later lookups).
void IOSurfaceRelease(IOSurfaceRef surface);

// Locks are counted per reference object; the base address is usable whether locked or not.
IOReturn IOSurfaceLock(IOSurfaceRef surface);
IOReturn IOSurfaceUnlock(IOSurfaceRef surface);  // kIOReturnNotLocked when not locked

void* IOSurfaceGetBaseAddress(IOSurfaceRef surface);
IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface);
std::size_t IOSurfaceGetWidth(IOSurfaceRef surface);
std::size_t IOSurfaceGetAllocSize(IOSurfaceRef surface);  // bytes usable from the base address
