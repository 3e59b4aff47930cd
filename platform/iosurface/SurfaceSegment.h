#pragma once
// One surface's POSIX shared-memory segment: a small header of our own, then the caller's bytes.
// The segment's name is derived from the user and the surface id; the header records the creating
// process so that segments left by a creator that died can be recognised and removed.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "iosurface/IOSurface.h"

namespace iosurface {

class SurfaceSegment {
 public:
  // The shm_open name of the surface with that id for the current user.
  static std::string nameForId(IOSurfaceID surfaceId);

  // A new, zeroed segment under a random id no live segment of this user has.
  static std::optional<SurfaceSegment> create(std::size_t width, std::size_t height, std::size_t bytesPerElement);
  // The mapped segment of that id, or none when no complete segment has it.
  static std::optional<SurfaceSegment> open(IOSurfaceID surfaceId);
  // Removes the names of this user's segments whose creating process no longer runs. Holders keep
  // their mappings.
  static void removeSegmentsOfDeadCreators();

  SurfaceSegment(SurfaceSegment&& other) noexcept;
  SurfaceSegment& operator=(SurfaceSegment&&) = delete;
  ~SurfaceSegment();  // unmaps; the name stays

  // Makes the id unusable for later lookups; mappings stay valid.
  void removeName() const;

  IOSurfaceID surfaceId() const { return _surfaceId; }
  void* baseAddress() const;
  std::size_t allocSize() const;
  std::size_t width() const;

 private:
  SurfaceSegment(IOSurfaceID surfaceId, void* mapping, std::size_t mappingLength);

  IOSurfaceID _surfaceId;
  void* _mapping;
  std::size_t _mappingLength;
  // Copied from the header once it is checked: another process could change the shared copy.
  std::size_t _allocSize = 0;
  std::size_t _width = 0;
};

}  // namespace iosurface
