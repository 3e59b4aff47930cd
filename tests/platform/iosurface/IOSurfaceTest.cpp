/*
 * Tests surfaces as memory shared between handles and between processes, and the lifetime of the
 * names by which they are found. Each surface is backed by a segment visible under /dev/shm, so
 * the tests can check a name's presence there apart from IOSurfaceLookup(). Cases about ended
 * creators fork a child, pass the surface's id back through a pipe and then look at what is left.
 * Those names are shared by all processes of the user, so tests running side by side can affect
 * one another.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "iosurface/IOSurface.h"
#include "iosurface/SurfaceSegment.h"

namespace {

// A single row of one-byte elements makes the allocation size equal to count. The global flag has
// to be set, as creation is refused without it.
IOSurfaceProperties bytes(std::size_t count) {
  IOSurfaceProperties properties;
  properties.global = true;
  properties.width = count;
  properties.height = 1;
  properties.bytesPerElement = 1;
  return properties;
}

// Asks the file system and maps nothing, so the answer does not depend on the lookup code under
// test.
bool segmentExists(IOSurfaceID surfaceId) {
  struct stat status {};
  return stat(("/dev/shm" + iosurface::SurfaceSegment::nameForId(surfaceId)).c_str(), &status) == 0;
}

// A child process creates a surface, fills it with `fill` and exits without releasing it, as a
// crashed creator would. Returns the surface's id once the child has exited; `*zombie` is the
// child, exited but not yet collected, or 0 when it has been collected.
IOSurfaceID surfaceOfDeadCreator(unsigned char fill, bool collect, pid_t* zombie) {
  int ids[2];
  if (pipe(ids) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    IOSurfaceRef surface = IOSurfaceCreate(bytes(256));
    IOSurfaceID surfaceId = 0;
    if (surface) {
      std::memset(IOSurfaceGetBaseAddress(surface), fill, 256);
      surfaceId = IOSurfaceGetID(surface);
    }
    (void)!write(ids[1], &surfaceId, sizeof surfaceId);
    // _exit() skips the exit handlers and static destructors, so nothing gets a chance to remove
    // the segment's name. With exit() there would be no orphan to test.
    _exit(0);
  }
  // With the parent's write end closed, the read below meets end of file if the child dies before
  // writing, instead of blocking for ever.
  close(ids[1]);
  IOSurfaceID surfaceId = 0;
  // A short or failed read counts as id 0, which callers treat as failure.
  if (read(ids[0], &surfaceId, sizeof surfaceId) != sizeof surfaceId) surfaceId = 0;
  close(ids[0]);
  siginfo_t info{};
  // Waits for the child's end in both cases. WNOWAIT leaves it uncollected, so its process id
  // stays taken by a zombie; without that flag the child is collected and the id is free again.
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | (collect ? 0 : WNOWAIT));
  *zombie = collect ? 0 : child;
  return surfaceId;
}

TEST(IOSurfaceTest, CreatedSurfaceIsZeroedAndDescribesItsProperties) {
  // 100 elements by 3 rows by 2 bytes give the 600 bytes expected below.
  IOSurfaceProperties properties = bytes(100);
  properties.height = 3;
  properties.bytesPerElement = 2;
  IOSurfaceRef surface = IOSurfaceCreate(properties);
  ASSERT_NE(surface, nullptr);
  EXPECT_NE(IOSurfaceGetID(surface), 0u);
  EXPECT_EQ(IOSurfaceGetWidth(surface), 100u);
  EXPECT_EQ(IOSurfaceGetAllocSize(surface), 600u);
  const auto* base = static_cast<const unsigned char*>(IOSurfaceGetBaseAddress(surface));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % 16, 0u);
  for (std::size_t index = 0; index < 600; ++index) ASSERT_EQ(base[index], 0) << index;
  IOSurfaceRelease(surface);
}

TEST(IOSurfaceTest, RefusesPropertiesThatGiveNoSharedBytes) {
  struct Case {
    bool global;
    std::size_t width, height, bytesPerElement;
  };
  // Each case breaks one condition: not global, then width, height and element size of zero in
  // turn. In the last, SIZE_MAX / 2 times 4 does not fit std::size_t, so the size must be checked
  // for overflow before it is used.
  const Case cases[] = {{false, 16, 1, 1}, {true, 0, 1, 1}, {true, 16, 0, 1}, {true, 16, 1, 0},
                        {true, SIZE_MAX / 2, 4, 1}};
  for (const Case& c : cases) {
    IOSurfaceProperties properties{c.global, c.width, c.height, c.bytesPerElement};
    IOSurfaceRef surface = IOSurfaceCreate(properties);
    EXPECT_EQ(surface, nullptr) << c.global << " " << c.width << "x" << c.height << "x" << c.bytesPerElement;
    // Should a refusal fail to happen, the surface is still given back, so no name lingers for
    // other tests.
    if (surface) IOSurfaceRelease(surface);
  }
}

TEST(IOSurfaceTest, LookupMapsTheSameLiveBytes) {
  IOSurfaceRef created = IOSurfaceCreate(bytes(64));
  ASSERT_NE(created, nullptr);
  IOSurfaceRef found = IOSurfaceLookup(IOSurfaceGetID(created));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(IOSurfaceGetID(found), IOSurfaceGetID(created));
  EXPECT_EQ(IOSurfaceGetAllocSize(found), 64u);
  // The length of 23 is the 22 characters and the terminating zero, which the string comparison
  // through the other handle needs.
  std::memcpy(IOSurfaceGetBaseAddress(created), "written by the creator", 23);
  EXPECT_STREQ(static_cast<const char*>(IOSurfaceGetBaseAddress(found)), "written by the creator");
  std::memcpy(IOSurfaceGetBaseAddress(found), "and back", 9);
  EXPECT_STREQ(static_cast<const char*>(IOSurfaceGetBaseAddress(created)), "and back");
  IOSurfaceRelease(found);
  IOSurfaceRelease(created);
}

TEST(IOSurfaceTest, SegmentIsPrivateToTheUser) {
  IOSurfaceRef surface = IOSurfaceCreate(bytes(16));
  ASSERT_NE(surface, nullptr);
  struct stat status {};
  ASSERT_EQ(stat(("/dev/shm" + iosurface::SurfaceSegment::nameForId(IOSurfaceGetID(surface))).c_str(), &status), 0);
  // Masking with 0777 drops the file type bits; what is left must let the owner alone read and
  // write.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, getuid());
  IOSurfaceRelease(surface);
}

TEST(IOSurfaceTest, IdsOfLiveSurfacesAreDistinct) {
  std::set<IOSurfaceID> ids;
  IOSurfaceRef surfaces[32];
  for (auto& surface : surfaces) {
    surface = IOSurfaceCreate(bytes(8));
    ASSERT_NE(surface, nullptr);
    ids.insert(IOSurfaceGetID(surface));
  }
  // The set swallows duplicates, so a repeated id would make it smaller than 32. All surfaces stay
  // alive until this check, because the promise covers live ones.
  EXPECT_EQ(ids.size(), 32u);
  for (auto* surface : surfaces) IOSurfaceRelease(surface);
}

TEST(IOSurfaceTest, UnknownIdFindsNothing) {
  IOSurfaceRef surface = IOSurfaceCreate(bytes(8));
  ASSERT_NE(surface, nullptr);
  // The id has to be read before the release, after which the reference must no longer be used. It
  // gives the lookup a number that was valid a moment ago.
  const IOSurfaceID surfaceId = IOSurfaceGetID(surface);
  IOSurfaceRelease(surface);
  EXPECT_EQ(IOSurfaceLookup(surfaceId), nullptr);
}

TEST(IOSurfaceTest, LastReleaseOfTheCreatorRetiresTheIdButHoldersKeepTheMemory) {
  IOSurfaceRef created = IOSurfaceCreate(bytes(32));
  ASSERT_NE(created, nullptr);
  const IOSurfaceID surfaceId = IOSurfaceGetID(created);
  IOSurfaceRef held = IOSurfaceLookup(surfaceId);
  ASSERT_NE(held, nullptr);

  // The creator's count goes from 1 to 2 and back to 1 here, so the name must survive; the next
  // release brings it to 0 and removes the name.
  IOSurfaceRetain(created);
  IOSurfaceRelease(created);
  EXPECT_TRUE(segmentExists(surfaceId)) << "a retained reference was released too early";
  std::memcpy(IOSurfaceGetBaseAddress(created), "still shared", 13);

  IOSurfaceRelease(created);
  EXPECT_FALSE(segmentExists(surfaceId));
  EXPECT_EQ(IOSurfaceLookup(surfaceId), nullptr);
  // Removing a segment's name leaves existing mappings intact, so the holder still reads what was
  // written before.
  EXPECT_STREQ(static_cast<const char*>(IOSurfaceGetBaseAddress(held)), "still shared");
  IOSurfaceRelease(held);
}

TEST(IOSurfaceTest, SurfacesOfADeadCreatorAreRemovedByTheNextCreationWhileHoldersReadOn) {
  // The zombie round matters because an uncollected process still has its process id, and a plain
  // test for that id would take the creator for alive.
  for (const bool collect : {true, false}) {
    SCOPED_TRACE(collect ? "creator collected" : "creator a zombie");
    IOSurfaceRef mine = IOSurfaceCreate(bytes(8));
    ASSERT_NE(mine, nullptr);
    // Any creation by another process of this user (tests run side by side) sweeps the orphan
    // too; the scenario is tried again until this test got hold of it first.
    pid_t zombie = 0;
    IOSurfaceID orphanId = 0;
    IOSurfaceRef held = nullptr;
    for (int attempt = 0; attempt < 20 && !held; ++attempt) {
      // Collects the previous attempt's child; the exchange sets the variable to 0 so that the
      // same process is not waited for twice.
      if (zombie) waitpid(std::exchange(zombie, 0), nullptr, 0);
      orphanId = surfaceOfDeadCreator(0x5A, collect, &zombie);
      ASSERT_NE(orphanId, 0u);
      held = IOSurfaceLookup(orphanId);
    }
    ASSERT_NE(held, nullptr);

    // Creation is what triggers the sweep. A zombie creator must still be uncollected at this
    // point, or this round would repeat the other one.
    IOSurfaceRef next = IOSurfaceCreate(bytes(8));
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(segmentExists(orphanId));
    EXPECT_EQ(IOSurfaceLookup(orphanId), nullptr);
    // This process is still running, so its own surface must be spared by the sweep.
    EXPECT_TRUE(segmentExists(IOSurfaceGetID(mine))) << "a live creator's surface was removed";
    const auto* base = static_cast<const unsigned char*>(IOSurfaceGetBaseAddress(held));
    for (std::size_t index = 0; index < 256; ++index) ASSERT_EQ(base[index], 0x5A) << index;

    IOSurfaceRelease(held);
    IOSurfaceRelease(next);
    IOSurfaceRelease(mine);
    if (zombie) waitpid(zombie, nullptr, 0);
  }
}

// A process that ends normally takes the names of the surfaces it made along, even unreleased
// ones, and those of this user's processes that ended without doing so.
TEST(IOSurfaceTest, ANormalEndRemovesTheNamesOfTheRunsSurfacesAndOfEndedCreators) {
  // The child reports its surface's id through ready, then blocks on go until the parent has set
  // up the orphan.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t ending = fork();
  if (ending == 0) {
    IOSurfaceRef kept = IOSurfaceCreate(bytes(64));
    IOSurfaceRef released = IOSurfaceCreate(bytes(64));
    IOSurfaceRelease(released);
    const IOSurfaceID surfaceId = kept ? IOSurfaceGetID(kept) : 0;
    (void)!write(ready[1], &surfaceId, sizeof surfaceId);
    char byte = 0;
    (void)!read(go[0], &byte, 1);
    // exit() runs the exit handlers, unlike the _exit() used for the dead creator, and that
    // difference is what this test is about.
    exit(0);  // kept is never released
  }
  close(ready[1]);
  close(go[0]);
  IOSurfaceID keptId = 0;
  ASSERT_EQ(read(ready[0], &keptId, sizeof keptId), static_cast<ssize_t>(sizeof keptId));
  ASSERT_NE(keptId, 0u);
  pid_t zombie = 0;
  // The orphan is made after the child's two creations, since either of those would already have
  // swept it away. From here to the checks this test creates no surface, which leaves the removal
  // to the child's ending.
  const IOSurfaceID orphanId = surfaceOfDeadCreator(0x11, true, &zombie);
  ASSERT_NE(orphanId, 0u);
  EXPECT_TRUE(segmentExists(keptId));

  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  // The names go while the child is ending, so they can be checked only after it has ended.
  ASSERT_EQ(waitpid(ending, &status, 0), ending);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(segmentExists(keptId));
  EXPECT_FALSE(segmentExists(orphanId));
  close(ready[0]);
  close(go[1]);
}

// Locks are counted: two locks take two unlocks, and the third unlock is refused just like the one
// before any lock.
TEST(IOSurfaceTest, UnlockNeedsAMatchingLock) {
  IOSurfaceRef surface = IOSurfaceCreate(bytes(8));
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(IOSurfaceUnlock(surface), kIOReturnNotLocked);
  EXPECT_EQ(IOSurfaceLock(surface), kIOReturnSuccess);
  EXPECT_EQ(IOSurfaceLock(surface), kIOReturnSuccess);
  EXPECT_EQ(IOSurfaceUnlock(surface), kIOReturnSuccess);
  EXPECT_EQ(IOSurfaceUnlock(surface), kIOReturnSuccess);
  EXPECT_EQ(IOSurfaceUnlock(surface), kIOReturnNotLocked);
  IOSurfaceRelease(surface);
}

}  // namespace
