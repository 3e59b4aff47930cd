// The computer's output's render callback runs on a real-time thread: none of its paths (live,
// building a delay, delayed, disabled, no source) may allocate. This binary interposes the
// allocation functions to see every allocation the callback makes.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "audio/AudioDataSource.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioRenderCallback.h"
#include "audio/SharedBuffer.h"

namespace quellora {
namespace {

TEST(LocalRenderAllocationTest, NoPathOfTheRenderCallbackAllocates) {
  SharedBufferStruct* capture = SharedBufferCreate(529200, 0);
  SharedBufferStruct* streaming = SharedBufferCreate(882000, 0);
  AudioDataSourceStruct* source = AudioDataSourceCreate(AudioReceiver::streamFormat());
  ASSERT_EQ(AudioDataSourceAddBuffer(source, SharedBufferGetId(capture)), 1);
  LocalAudioContext context;
  context.source = source;
  context.streamingRing = streaming;
  context.enabled = true;
  std::vector<std::uint8_t> block(2048, 7), output(2048);
  AudioBufferList list{1, {{2, 2048, output.data()}}};
  const AudioTimeStamp stamp{};

  testing::AllocationCounter::startOnThisThread();
  for (int round = 0; round < 600; ++round) {
    if (round == 100) context.totalLatency.store(55125);
    if (round == 400) context.enabled.store(false);
    // Now and then the source runs dry.
    if (round % 7 != 0) SharedBufferWrite(capture, block.data(), block.size());
    AudioUnitRenderActionFlags flags = 0;
    LocalAudioRenderCallback(&context, &flags, &stamp, 0, 512, &list);
  }
  const std::uint64_t allocations = testing::AllocationCounter::stopOnThisThread();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(context.delayFramesSoFar.load(), 55296u) << "the delay was never built and played";

  AudioDataSourceFree(source);
  SharedBufferFree(streaming);
  SharedBufferFree(capture);
}

}  // namespace
}  // namespace quellora
