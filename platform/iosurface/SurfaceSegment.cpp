/*
 * Backs a surface with a named shared-memory object that other processes of the same user can map
 * by id. Creation sweeps away names left by dead creators, claims a random id, fills in the header
 * and then publishes the segment by storing the magic number. Opening checks that number before it
 * trusts the segment to be complete. The object owns its mapping and unmaps it when destroyed,
 * while the name lives on until removeName or a later sweep unlinks it.
 */
#include "iosurface/SurfaceSegment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace iosurface {

namespace {

constexpr std::uint32_t kMagic = 0x51535246;  // written last: a segment without it is incomplete
constexpr std::size_t kHeaderSize = 64;       // keeps the caller's bytes 64-byte aligned
constexpr const char* kSharedMemoryFolder = "/dev/shm";
// A segment still without its header after this long was left by a creator that died mid-way.
constexpr time_t kIncompleteSegmentAge = 60;

// The process's start time in clock ticks since boot, which tells a process from a later one that
// was given the same pid; none when no such process runs (or it has exited).
std::optional<std::uint64_t> processStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::ifstream file(path);
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: fields are counted after its end.
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(end + 1));
  std::string field;
  // A zombie has exited already; only its parent has not collected it yet.
  if (!(fields >> field) || field == "Z" || field == "X") return std::nullopt;
  // The state just read is field 3, so this skips fields 4 to 21 and leaves the stream in front of
  // field 22, the start time.
  for (int index = 4; index < 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t startTime = 0;
  if (!(fields >> startTime)) return std::nullopt;
  return startTime;
}

// Lies at the start of the mapping and is read by other processes, hence the fixed-width fields.
// They take 48 bytes, so the caller's bytes begin after 16 unused ones.
struct SegmentHeader {
  std::uint32_t magic;
  std::int32_t creatorPid;
  std::uint64_t creatorStartTime;
  std::uint64_t width;
  std::uint64_t height;
  std::uint64_t bytesPerElement;
  std::uint64_t allocSize;
};
static_assert(sizeof(SegmentHeader) <= kHeaderSize);

SegmentHeader* headerOf(void* mapping) { return static_cast<SegmentHeader*>(mapping); }

// The closing dash matters to the prefix match in the sweep: without it, user 100 would also match
// the names of user 1000.
std::string namePrefix() { return "quellora-iosurface-" + std::to_string(getuid()) + "-"; }

}  // namespace

std::string SurfaceSegment::nameForId(IOSurfaceID surfaceId) {
  char id[16];
  std::snprintf(id, sizeof id, "%08x", surfaceId);
  return "/" + namePrefix() + id;
}

SurfaceSegment::SurfaceSegment(IOSurfaceID surfaceId, void* mapping, std::size_t mappingLength)
    : _surfaceId(surfaceId), _mapping(mapping), _mappingLength(mappingLength) {}

SurfaceSegment::SurfaceSegment(SurfaceSegment&& other) noexcept
    : _surfaceId(other._surfaceId),
      _mapping(other._mapping),
      _mappingLength(other._mappingLength),
      _allocSize(other._allocSize),
      _width(other._width) {
  // A null mapping tells the source's destructor to skip munmap, so the memory is unmapped once,
  // by the new owner.
  other._mapping = nullptr;
}

SurfaceSegment::~SurfaceSegment() {
  if (_mapping) munmap(_mapping, _mappingLength);
}

std::optional<SurfaceSegment> SurfaceSegment::create(std::size_t width, std::size_t height,
                                                     std::size_t bytesPerElement) {
  // Leaves room for the header, so that adding kHeaderSize to the allocation size below cannot
  // wrap around.
  const std::size_t limit = std::numeric_limits<std::size_t>::max() - kHeaderSize;
  if (width == 0 || height == 0 || bytesPerElement == 0) return std::nullopt;
  // Dividing the limit avoids the overflow being tested for. The first test must come first: it
  // proves that width * height in the second one cannot wrap.
  if (width > limit / height || width * height > limit / bytesPerElement) return std::nullopt;
  const std::size_t allocSize = width * height * bytesPerElement;
  // Read before a name is claimed, so that a failure here leaves nothing to clean up.
  const auto startTime = processStartTime(getpid());
  if (!startTime) return std::nullopt;

  removeSegmentsOfDeadCreators();
  for (;;) {
    const IOSurfaceID surfaceId = arc4random();
    if (surfaceId == 0) continue;
    const std::string name = nameForId(surfaceId);
    // O_EXCL makes checking and claiming the name one atomic step. If the id is taken, EEXIST
    // leads to another random one; other errors end the attempt.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const std::size_t length = kHeaderSize + allocSize;
    void* mapping = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(length)) == 0) {
      mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // The mapping keeps the memory reachable without the descriptor.
    close(fd);
    if (mapping == MAP_FAILED) {
      shm_unlink(name.c_str());
      return std::nullopt;
    }
    // From here on the object owns the mapping, so each way out of the function unmaps it or moves
    // it to the caller.
    SurfaceSegment segment(surfaceId, mapping, length);
    SegmentHeader* header = headerOf(segment._mapping);
    header->creatorPid = static_cast<std::int32_t>(getpid());
    header->creatorStartTime = *startTime;
    header->width = width;
    header->height = height;
    header->bytesPerElement = bytesPerElement;
    header->allocSize = allocSize;
    // Release order makes the fields above visible to a process that sees the magic number through
    // the acquire load in open.
    std::atomic_ref<std::uint32_t>(header->magic).store(kMagic, std::memory_order_release);
    segment._allocSize = allocSize;
    segment._width = width;
    return segment;
  }
}

std::optional<SurfaceSegment> SurfaceSegment::open(IOSurfaceID surfaceId) {
  const int fd = shm_open(nameForId(surfaceId).c_str(), O_RDWR, 0);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  void* mapping = MAP_FAILED;
  std::size_t length = 0;
  // A segment caught between its creator's shm_open and ftruncate has size 0 and is turned away
  // here. The check also keeps length - kHeaderSize below from wrapping.
  if (fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) >= kHeaderSize) {
    length = static_cast<std::size_t>(status.st_size);
    mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  close(fd);
  if (mapping == MAP_FAILED) return std::nullopt;
  SurfaceSegment segment(surfaceId, mapping, length);
  SegmentHeader* header = headerOf(segment._mapping);
  if (std::atomic_ref<std::uint32_t>(header->magic).load(std::memory_order_acquire) != kMagic ||
      header->allocSize > length - kHeaderSize) {
    return std::nullopt;
  }
  segment._allocSize = header->allocSize;
  segment._width = header->width;
  return segment;
}

void SurfaceSegment::removeSegmentsOfDeadCreators() {
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder) return;
  const std::string prefix = namePrefix();
  while (const dirent* entry = readdir(folder)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string name = std::string("/") + entry->d_name;
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) continue;
    bool creatorGone = false;
    SegmentHeader header {};
    struct stat status {};
    if (fstat(fd, &status) == 0) {
      // A short read or a missing magic number means that the creator has not finished, so the pid
      // in the header cannot be relied on yet.
      const bool complete = pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                            header.magic == kMagic;
      if (complete) {
        const auto startTime = processStartTime(static_cast<pid_t>(header.creatorPid));
        // A running process with the recorded pid is not enough: if its start time differs, the
        // pid was reused and the creator is gone.
        creatorGone = !startTime || *startTime != header.creatorStartTime;
      } else {
        // With no creator to ask about, age decides: at 60 seconds the segment stays, at 61 its
        // name goes.
        creatorGone = time(nullptr) - status.st_ctime > kIncompleteSegmentAge;
      }
    }
    close(fd);
    if (creatorGone) shm_unlink(name.c_str());
  }
  closedir(folder);
}

void SurfaceSegment::removeName() const { shm_unlink(nameForId(_surfaceId).c_str()); }

// Mappings start on a page boundary, so 64 bytes further on is still 64-byte aligned.
void* SurfaceSegment::baseAddress() const { return static_cast<std::uint8_t*>(_mapping) + kHeaderSize; }

std::size_t SurfaceSegment::allocSize() const { return _allocSize; }

std::size_t SurfaceSegment::width() const { return _width; }

}  // namespace iosurface
