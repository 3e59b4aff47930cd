#include "audio/AudioDataSource.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RingPattern.h"
#include "foundation/SystemLog.h"

namespace quellora {
namespace {

using test::pattern;

// Apart from the threaded test, no ring here gets more than 30 of its 64 bytes, so positions can
// be read as plain byte counts from 0.
constexpr std::uint32_t kCapacity = 64;
constexpr std::uint32_t kBlock = 8;

// Interleaved 16-bit stereo: 2 channels of 2 bytes make the 4 bytes per frame, and one frame per
// packet makes the packet 4 bytes too. Flags 12 is signed integer (4) plus packed (8).
AudioStreamBasicDescription streamFormat() {
  return AudioStreamBasicDescription{44100.0, kAudioFormatLinearPCM, 12, 4, 1, 4, 2, 16, 0};
}

class AudioDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LogCapture::shared().take();
    _dataSource = AudioDataSourceCreate(streamFormat());
    ASSERT_NE(_dataSource, nullptr);
  }
  void TearDown() override {
    AudioDataSourceFree(_dataSource);
    for (auto* ring : _rings) SharedBufferFree(ring);
  }

  // A capture ring as another process would create it; the test writes it.
  SharedBufferStruct* makeRing() {
    // The fixture keeps ownership, so a test must not free the returned ring. Rings stay in
    // creation order, which lets a test compare _rings[i] with slot i.
    _rings.push_back(SharedBufferCreate(kCapacity, 0));
    return _rings.back();
  }

  // Writes consecutive values, so a result shows both which ring it came from and where: first 50
  // and count 16 give 50 to 65. Values wrap after 255.
  static void fill(SharedBufferStruct* ring, std::uint8_t first, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t index = 0; index < count; ++index) bytes[index] = static_cast<std::uint8_t>(first + index);
    SharedBufferWrite(ring, bytes.data(), bytes.size());
  }

  AudioSourceStruct* slot(int index) const { return _dataSource->sources[index].load(); }

  AudioDataSourceStruct* _dataSource = nullptr;
  std::vector<SharedBufferStruct*> _rings;
};

// Equal addresses mean a pointer to the record also serves as a pointer to its format, so the
// format has to stay the first field.
TEST_F(AudioDataSourceTest, FormatIsTheRecordsFirstField) {
  const AudioStreamBasicDescription* format = AudioDataSourceGetFormat(_dataSource);
  EXPECT_EQ(static_cast<const void*>(format), static_cast<const void*>(_dataSource));
  EXPECT_EQ(format->mSampleRate, 44100.0);
  EXPECT_EQ(format->mBytesPerFrame, 4u);
  EXPECT_EQ(_dataSource->sourceCount, 0);
}

TEST_F(AudioDataSourceTest, ReadWithoutSourcesYieldsZeros) {
  std::array<std::uint8_t, kBlock> out;
  // A non-zero filling proves that the failed read writes the zeros itself.
  out.fill(0xEE);
  EXPECT_FALSE(AudioDataSourceRead(_dataSource, out.data(), kBlock));
  EXPECT_EQ(out, (std::array<std::uint8_t, kBlock>{}));
}

TEST_F(AudioDataSourceTest, AttachReadsFromTheStartMarkAndIgnoresAnIdAttachedAlready) {
  SharedBufferStruct* ring = makeRing();
  fill(ring, 0, 10);
  // The mark falls after 10 bytes, so the new source starts at position 10 and the first byte read
  // is 100, not 0.
  SharedBufferMarkStart(ring);
  fill(ring, 100, 20);
  EXPECT_EQ(AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(ring)), 1);
  AudioSourceStruct* attached = slot(0);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->readPosition, 10u);

  // The count stays 1 and the slot keeps the same record, so a repeated attach does not reset the
  // read position either.
  EXPECT_EQ(AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(ring)), 1);
  EXPECT_EQ(slot(0), attached);
  EXPECT_EQ(slot(1), nullptr);

  std::array<std::uint8_t, kBlock> out{};
  ASSERT_TRUE(AudioDataSourceRead(_dataSource, out.data(), kBlock));
  EXPECT_EQ(out, (std::array<std::uint8_t, kBlock>{100, 101, 102, 103, 104, 105, 106, 107}));
}

TEST_F(AudioDataSourceTest, AttachOfAnUnknownIdLogsAndChangesNothing) {
  SharedBufferStruct* gone = SharedBufferCreate(kCapacity, 0);
  ASSERT_NE(gone, nullptr);
  const IOSurfaceID goneId = SharedBufferGetId(gone);
  SharedBufferFree(gone);

  EXPECT_EQ(AudioDataSourceAddBuffer(_dataSource, goneId), 0);
  EXPECT_NE(test::LogCapture::shared().take().find("[Receiver] Error: Failed to create shared buffer object"), std::string::npos);
  for (int index = 0; index < kAudioDataSourceMaxSources; ++index) EXPECT_EQ(slot(index), nullptr);
}

TEST_F(AudioDataSourceTest, AFifthRingIsRefusedAndTheFourRemain) {
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(makeRing())), index + 1);
  }
  SharedBufferStruct* fifth = makeRing();
  EXPECT_EQ(AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(fifth)), 4);
  EXPECT_NE(test::LogCapture::shared().take().find("[Receiver] Error: Max number of audio sources reached!"), std::string::npos);
  for (int index = 0; index < 4; ++index) {
    ASSERT_NE(slot(index), nullptr);
    EXPECT_EQ(slot(index)->surfaceId, SharedBufferGetId(_rings[index]));
  }
}

// Slots are not moved up after a detach: with the first of two gone, the count is 1 but the
// remaining source is still in slot 1. Code that walks the slots must therefore go over all of
// them and not stop at the count.
TEST_F(AudioDataSourceTest, DetachEmptiesTheSlotAndAnUnattachedIdChangesNothing) {
  EXPECT_EQ(AudioDataSourceRemoveBuffer(_dataSource, 12345), 0);
  SharedBufferStruct* first = makeRing();
  SharedBufferStruct* second = makeRing();
  AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(first));
  AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(second));
  EXPECT_EQ(AudioDataSourceRemoveBuffer(_dataSource, 12345), 2);
  EXPECT_EQ(AudioDataSourceRemoveBuffer(_dataSource, SharedBufferGetId(first)), 1);
  EXPECT_EQ(slot(0), nullptr);
  ASSERT_NE(slot(1), nullptr);
  EXPECT_EQ(slot(1)->surfaceId, SharedBufferGetId(second));

  // The emptied slot is the first one taken again.
  SharedBufferStruct* third = makeRing();
  EXPECT_EQ(AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(third)), 2);
  ASSERT_NE(slot(0), nullptr);
  EXPECT_EQ(slot(0)->surfaceId, SharedBufferGetId(third));

  AudioDataSourceRemoveAll(_dataSource);
  EXPECT_EQ(_dataSource->sourceCount, 0);
  for (int index = 0; index < kAudioDataSourceMaxSources; ++index) EXPECT_EQ(slot(index), nullptr);
}

// Sources in slots 0 and 2, slot 1 emptied.
class AudioDataSourceSlotsTest : public AudioDataSourceTest {
 protected:
  // The gap is the point of this fixture: a read that stopped at the first empty slot would never
  // reach the source in slot 2.
  void SetUp() override {
    AudioDataSourceTest::SetUp();
    _first = makeRing();
    SharedBufferStruct* middle = makeRing();
    _third = makeRing();
    for (auto* ring : {_first, middle, _third}) AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(ring));
    ASSERT_EQ(AudioDataSourceRemoveBuffer(_dataSource, SharedBufferGetId(middle)), 2);
    ASSERT_NE(slot(0), nullptr);
    ASSERT_EQ(slot(1), nullptr);
    ASSERT_NE(slot(2), nullptr);
  }
  SharedBufferStruct* _first = nullptr;
  SharedBufferStruct* _third = nullptr;
};

TEST_F(AudioDataSourceSlotsTest, LaterSourceDeliversWhileTheFirstHasTooLittle) {
  // A source delivers only when it holds more than the requested amount, so 8 bytes do not serve a
  // read of 8. The passed-over source stays at 0 while the one that delivers moves to 8.
  fill(_first, 0, kBlock);  // exactly n bytes: one short of enough
  fill(_third, 50, 2 * kBlock);
  std::array<std::uint8_t, kBlock> out{};
  ASSERT_TRUE(AudioDataSourceRead(_dataSource, out.data(), kBlock));
  EXPECT_EQ(out, (std::array<std::uint8_t, kBlock>{50, 51, 52, 53, 54, 55, 56, 57}));
  EXPECT_EQ(slot(0)->readPosition, 0u);
  EXPECT_EQ(slot(2)->readPosition, kBlock);
}

TEST_F(AudioDataSourceSlotsTest, FirstSourceDeliversAndLaterOnesSkip) {
  fill(_first, 0, 2 * kBlock);
  fill(_third, 50, 2 * kBlock);
  std::array<std::uint8_t, kBlock> out{};
  ASSERT_TRUE(AudioDataSourceRead(_dataSource, out.data(), kBlock));
  EXPECT_EQ(out, (std::array<std::uint8_t, kBlock>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(slot(0)->readPosition, kBlock);
  // The later source moves on by the same 8 bytes although none of them were returned, which keeps
  // the sources in step.
  EXPECT_EQ(slot(2)->readPosition, kBlock);

  // Skipping keeps pace even past what the later source holds.
  ASSERT_TRUE(AudioDataSourceRead(_dataSource, out.data(), kBlock - 1));
  // The first source had 8 bytes left, enough for a read of 7, which moved both to 15. One byte is
  // left now, so this read fails and the later source stays at 15.
  ASSERT_FALSE(AudioDataSourceRead(_dataSource, out.data(), kBlock));
  EXPECT_EQ(slot(2)->readPosition, 2 * kBlock - 1);
}

TEST_F(AudioDataSourceSlotsTest, NoSourceWithEnoughDataYieldsZerosAndKeepsPositions) {
  // The values start at 1 so that a partial copy would show among the zeros. The two sources hold
  // 8 bytes together, but a block is never pieced together from several.
  fill(_first, 1, 4);
  fill(_third, 1, 4);
  std::array<std::uint8_t, kBlock> out;
  out.fill(0xEE);
  EXPECT_FALSE(AudioDataSourceRead(_dataSource, out.data(), kBlock));
  EXPECT_EQ(out, (std::array<std::uint8_t, kBlock>{}));
  EXPECT_EQ(slot(0)->readPosition, 0u);
  EXPECT_EQ(slot(2)->readPosition, 0u);
}

// A detach on one thread while another reads must never let the read use a freed ring (the
// sanitizer build reports it if it does).
TEST_F(AudioDataSourceTest, DetachWhileReadingNeverFreesARingInUse) {
  SharedBufferStruct* ring = makeRing();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::array<std::uint8_t, kBlock> out{};
    while (!stop.load()) AudioDataSourceRead(_dataSource, out.data(), kBlock);
  });
  const std::vector<std::uint8_t> bytes = pattern(kCapacity);
  // Attach and detach both happen on this thread, so the counts must be exactly 1 and 0 in every
  // round, whatever the reader is doing.
  for (int round = 0; round < 2000; ++round) {
    SharedBufferWrite(ring, bytes.data(), bytes.size());
    ASSERT_EQ(AudioDataSourceAddBuffer(_dataSource, SharedBufferGetId(ring)), 1);
    ASSERT_EQ(AudioDataSourceRemoveBuffer(_dataSource, SharedBufferGetId(ring)), 0);
  }
  // The reader has to be finished before TearDown frees the data source it reads from.
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace quellora
