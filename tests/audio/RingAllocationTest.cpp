// The ring's and the data source's real-time paths must not allocate: this binary interposes the
// allocation functions to see every allocation the calls make.

#include <array>
#include <cstdlib>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "audio/AudioDataSource.h"
#include "audio/SharedBuffer.h"

namespace quellora {
namespace {

TEST(RingAllocationTest, AllocationsAreSeen) {
  testing::AllocationCounter::startOnThisThread();
  // The volatile pointer keeps the compiler from dropping the malloc and free as an unused pair,
  // which would leave nothing to count.
  void* volatile probe = std::malloc(64);
  const std::uint64_t seen = testing::AllocationCounter::stopOnThisThread();
  std::free(probe);
  EXPECT_EQ(seen, 1u) << "the allocation functions are not interposed";
}

TEST(RingAllocationTest, RealTimePathsDoNotAllocate) {
  SharedBufferStruct* ring = SharedBufferCreate(882000, 0);
  ASSERT_NE(ring, nullptr);
  AudioDataSourceStruct* dataSource =
      AudioDataSourceCreate(AudioStreamBasicDescription{44100.0, kAudioFormatLinearPCM, 12, 4, 1, 4, 2, 16, 0});
  ASSERT_EQ(AudioDataSourceAddBuffer(dataSource, SharedBufferGetId(ring)), 1);
  SharedBufferStruct* second = SharedBufferCreate(882000, 0);
  ASSERT_EQ(AudioDataSourceAddBuffer(dataSource, SharedBufferGetId(second)), 2);
  SharedBufferStruct* reader = SharedBufferOpen(SharedBufferGetId(ring));
  ASSERT_NE(reader, nullptr);

  std::array<std::uint8_t, 1408> block{};
  std::array<std::uint8_t, 1408> out{};
  std::uint32_t position = 0;
  testing::AllocationCounter::startOnThisThread();
  // The rounds write 1000 * 1408 = 1408000 bytes to each ring, more than the 882000 it was created
  // with, so the writes also run past its end: 626 blocks make 881408 bytes, and the next one
  // crosses it.
  for (int round = 0; round < 1000; ++round) {
    SharedBufferMarkStart(ring);
    SharedBufferWrite(ring, block.data(), block.size());
    SharedBufferWrite(second, block.data(), block.size());
    // A read needs more waiting than it takes, so one block of 1408 bytes allows 1407 in the first
    // round; asking for 1408 would leave the copying path untried.
    SharedBufferHasMoreThan(reader, position, 1407);
    SharedBufferRead(reader, &position, out.data(), 1407);
    SharedBufferSkip(reader, &position, 1);
    SharedBufferGetStart(reader);
    AudioDataSourceRead(dataSource, out.data(), 1407);
  }
  // The counter stops before the handles are freed, so the count covers the loop and not the
  // teardown.
  EXPECT_EQ(testing::AllocationCounter::stopOnThisThread(), 0u);

  SharedBufferFree(reader);
  AudioDataSourceFree(dataSource);
  SharedBufferFree(second);
  SharedBufferFree(ring);
}

}  // namespace
}  // namespace quellora
