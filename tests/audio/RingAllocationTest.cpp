// The ring's and the data source's real-time paths must not allocate: this binary replaces the
// global allocation functions to see every allocation the calls make.

#include <array>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "audio/AudioDataSource.h"
#include "audio/SharedBuffer.h"

namespace {
thread_local std::size_t tAllocations = 0;
}

void* operator new(std::size_t size) {
  ++tAllocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++tAllocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace quellora {
namespace {

TEST(RingAllocationTest, AllocationsAreSeen) {
  const std::size_t before = tAllocations;
  auto* probe = new std::vector<int>(16);
  const std::size_t seen = tAllocations - before;
  delete probe;
  EXPECT_GE(seen, 2u) << "the replaced operator new is not in use";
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
  const std::size_t before = tAllocations;
  for (int round = 0; round < 1000; ++round) {
    SharedBufferMarkStart(ring);
    SharedBufferWrite(ring, block.data(), block.size());
    SharedBufferWrite(second, block.data(), block.size());
    SharedBufferHasMoreThan(reader, position, 1407);
    SharedBufferRead(reader, &position, out.data(), 1407);
    SharedBufferSkip(reader, &position, 1);
    SharedBufferGetStart(reader);
    AudioDataSourceRead(dataSource, out.data(), 1407);
  }
  EXPECT_EQ(tAllocations - before, 0u);

  SharedBufferFree(reader);
  AudioDataSourceFree(dataSource);
  SharedBufferFree(second);
  SharedBufferFree(ring);
}

}  // namespace
}  // namespace quellora
