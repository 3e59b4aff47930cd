#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RingPattern.h"
#include "audio/SharedBuffer.h"
#include "iosurface/SurfaceSegment.h"

extern char** environ;

namespace quellora {
namespace {

constexpr std::uint32_t kCapacity = 4096;
constexpr std::size_t kJunk = 1000;
constexpr std::size_t kCount = 3500;  // wraps: 1000 + 3500 > 4096

bool segmentExists(IOSurfaceID surfaceId) {
  struct stat status {};
  return stat(("/dev/shm" + iosurface::SurfaceSegment::nameForId(surfaceId)).c_str(), &status) == 0;
}

// Gives this process (and the programs it starts) a /dev/shm of its own. Every ring creation
// removes the rings of dead creators, so without it any other test process creating a ring could
// remove a crashed writer's ring before this test's own creation does. Needs root (as CI runs).
::testing::AssertionResult usePrivateSharedMemory() {
  if (unshare(CLONE_NEWNS) != 0) return ::testing::AssertionFailure() << "unshare: " << std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return ::testing::AssertionFailure() << "making mounts private: " << std::strerror(errno);
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    return ::testing::AssertionFailure() << "mounting a tmpfs on /dev/shm: " << std::strerror(errno);
  return ::testing::AssertionSuccess();
}

// The ring_writer program, running; it holds its ring until its standard input is closed.
class RingWriterProcess {
 public:
  RingWriterProcess() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string capacity = std::to_string(kCapacity);
    const std::string junk = std::to_string(kJunk);
    const std::string count = std::to_string(kCount);
    char* argv[] = {const_cast<char*>(QUELLORA_RING_WRITER), const_cast<char*>(capacity.c_str()), const_cast<char*>(junk.c_str()),
                    const_cast<char*>(count.c_str()), nullptr};
    if (posix_spawn(&_pid, QUELLORA_RING_WRITER, &actions, nullptr, argv, environ) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    _input = toChild[1];
    std::string line;
    char c;
    while (read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    close(fromChild[0]);
    if (!line.empty()) _surfaceId = static_cast<IOSurfaceID>(std::strtoul(line.c_str(), nullptr, 10));
  }
  ~RingWriterProcess() {
    if (_pid > 0) {
      kill(_pid, SIGKILL);
      exit();
    }
  }

  IOSurfaceID surfaceId() const { return _surfaceId; }

  // Lets the writer free its ring and exit; its exit status.
  int finish() {
    close(_input);
    _input = -1;
    return exit();
  }
  // Ends the writer as a crash would, without freeing anything.
  void crash() {
    kill(_pid, SIGKILL);
    exit();
  }

 private:
  int exit() {
    int status = -1;
    waitpid(_pid, &status, 0);
    _pid = -1;
    if (_input >= 0) close(_input);
    _input = -1;
    return status;
  }

  pid_t _pid = -1;
  int _input = -1;
  IOSurfaceID _surfaceId = 0;
};

// Reads everything the writer wrote after its start mark, one block at a time.
std::vector<std::uint8_t> readFromStart(SharedBufferStruct* ring) {
  std::uint32_t position = SharedBufferGetStart(ring);
  std::vector<std::uint8_t> out(kCount - 1);  // a reader needs n + 1 bytes to take n
  const std::size_t block = 700;
  for (std::size_t offset = 0; offset < out.size(); offset += block) {
    const auto n = static_cast<std::uint32_t>(std::min(block, out.size() - offset));
    if (!SharedBufferRead(ring, &position, out.data() + offset, n)) return {};
  }
  return out;
}

TEST(SharedBufferCrossProcessTest, ReaderOpensByIdReadsExactlyAndKeepsItsMappingAfterTheWriterExits) {
  RingWriterProcess writer;
  ASSERT_NE(writer.surfaceId(), 0u);
  SharedBufferStruct* reader = SharedBufferOpen(writer.surfaceId());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(SharedBufferGetStart(reader), kJunk);
  EXPECT_EQ(reader->header->capacity, kCapacity);

  const int status = writer.finish();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(segmentExists(SharedBufferGetId(reader))) << "the freed ring's name outlived its creator";
  EXPECT_EQ(SharedBufferOpen(SharedBufferGetId(reader)), nullptr);

  EXPECT_EQ(readFromStart(reader), test::pattern(kCount - 1));
  SharedBufferFree(reader);
}

TEST(SharedBufferCrossProcessTest, RingOfACrashedWriterIsRemovedByTheNextCreationWhileItsReaderReadsOn) {
  ASSERT_TRUE(usePrivateSharedMemory());
  RingWriterProcess writer;
  ASSERT_NE(writer.surfaceId(), 0u);
  SharedBufferStruct* reader = SharedBufferOpen(writer.surfaceId());
  ASSERT_NE(reader, nullptr);
  writer.crash();
  EXPECT_TRUE(segmentExists(writer.surfaceId()));

  SharedBufferStruct* next = SharedBufferCreate(kCapacity, 0);
  ASSERT_NE(next, nullptr);
  const IOSurfaceID nextId = SharedBufferGetId(next);
  EXPECT_FALSE(segmentExists(writer.surfaceId()));
  EXPECT_EQ(readFromStart(reader), test::pattern(kCount - 1));

  SharedBufferFree(reader);
  SharedBufferFree(next);
  EXPECT_FALSE(segmentExists(nextId));
}

}  // namespace
}  // namespace quellora
