#include "iosurface/IOSurface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "iosurface/SurfaceSegment.h"

// One reference object per create or lookup, holding the process's mapping of the segment.
struct IOSurfaceObject {
  IOSurfaceObject(iosurface::SurfaceSegment segment, bool created)
      : segment(std::move(segment)), creatorPid(created ? getpid() : 0) {}

  iosurface::SurfaceSegment segment;
  // Only the creating process retires the id: a forked child releasing its inherited copy must not.
  const pid_t creatorPid;
  std::atomic<long> retainCount{1};
  std::atomic<long> lockCount{0};
};

namespace {

// The ids this process created whose names are still there. The system's surfaces go with the
// processes that use them; here a process that ends normally takes its names along, and those of
// this user's processes that ended without doing so (killed, or left by _exit) go with them.
std::mutex gCreatedMutex;
std::set<IOSurfaceID>* gCreated = nullptr;
pid_t gCreatedBy = 0;  // a forked child inherits the set but created none of it

void removeNamesAtExit() {
  {
    std::lock_guard lock(gCreatedMutex);
    if (gCreated && gCreatedBy == getpid()) {
      for (const IOSurfaceID surfaceId : *gCreated) shm_unlink(iosurface::SurfaceSegment::nameForId(surfaceId).c_str());
      gCreated->clear();
    }
  }
  iosurface::SurfaceSegment::removeSegmentsOfDeadCreators();
}

void noteCreated(IOSurfaceID surfaceId, bool created) {
  std::lock_guard lock(gCreatedMutex);
  if (gCreatedBy != getpid()) {
    if (!gCreated) {
      gCreated = new std::set<IOSurfaceID>;  // never freed: exit handlers may still need it
      std::atexit(removeNamesAtExit);
    }
    gCreated->clear();
    gCreatedBy = getpid();
  }
  if (created) {
    gCreated->insert(surfaceId);
  } else {
    gCreated->erase(surfaceId);
  }
}

}  // namespace

IOSurfaceRef IOSurfaceCreate(const IOSurfaceProperties& properties) {
  if (!properties.global) return nullptr;
  auto segment = iosurface::SurfaceSegment::create(properties.width, properties.height, properties.bytesPerElement);
  if (!segment) return nullptr;
  noteCreated(segment->surfaceId(), true);
  return new IOSurfaceObject(std::move(*segment), true);
}

IOSurfaceRef IOSurfaceLookup(IOSurfaceID surfaceId) {
  auto segment = iosurface::SurfaceSegment::open(surfaceId);
  if (!segment) return nullptr;
  return new IOSurfaceObject(std::move(*segment), false);
}

void IOSurfaceRetain(IOSurfaceRef surface) {
  // Relaxed order is enough, as the caller must already hold a reference.
  if (surface) surface->retainCount.fetch_add(1, std::memory_order_relaxed);
}

void IOSurfaceRelease(IOSurfaceRef surface) {
  if (!surface || surface->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (surface->creatorPid == getpid()) {
    surface->segment.removeName();
    noteCreated(surface->segment.surfaceId(), false);
  }
  delete surface;
}

IOReturn IOSurfaceLock(IOSurfaceRef surface) {
  if (!surface) return kIOReturnBadArgument;
  surface->lockCount.fetch_add(1, std::memory_order_relaxed);
  return kIOReturnSuccess;
}

IOReturn IOSurfaceUnlock(IOSurfaceRef surface) {
  if (!surface) return kIOReturnBadArgument;
  long locks = surface->lockCount.load(std::memory_order_relaxed);
  do {
    // Checked in the loop so the count can't fall below zero: with one lock and two unlocking
    // threads, the loser of the exchange reloads 0 and gets kIOReturnNotLocked.
    if (locks == 0) return kIOReturnNotLocked;
  } while (!surface->lockCount.compare_exchange_weak(locks, locks - 1, std::memory_order_relaxed));
  return kIOReturnSuccess;
}

// Like the getters below, this needs a non-null surface.
void* IOSurfaceGetBaseAddress(IOSurfaceRef surface) { return surface->segment.baseAddress(); }

IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface) { return surface->segment.surfaceId(); }

std::size_t IOSurfaceGetWidth(IOSurfaceRef surface) { return surface->segment.width(); }

std::size_t IOSurfaceGetAllocSize(IOSurfaceRef surface) { return surface->segment.allocSize(); }
