/*
 * Checks a byte ring that lives in an IOSurface: its header layout, its wrap-around arithmetic,
 * and what a second handle opened by id sees. The fixture writes a numbered byte pattern and
 * counts the bytes in _written, so the value due at a ring position can be computed without asking
 * the ring. Positions run from 0 to the capacity inclusive: a read or write that ends at the last
 * byte rests at 16, not 0, which is how a full lap differs from an empty ring. Tests without the
 * fixture cover creating and opening, including the sizes both must refuse.
 */
#include "audio/SharedBuffer.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "RingPattern.h"

namespace quellora {
namespace {

using test::pattern;
using test::patternByte;

// Small enough that each wrap in the tables below can be worked out by hand.
constexpr std::uint32_t kCapacity = 16;

class SharedBufferTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use _ring without
  // checking it.
  void SetUp() override { ASSERT_TRUE(reset()); }
  void TearDown() override { SharedBufferFree(_ring); }

  // A fresh ring, nothing written.
  bool reset() {
    // Table tests call this once per case, so the previous ring is released first. On the first
    // call _ring is still null.
    SharedBufferFree(_ring);
    _ring = SharedBufferCreate(kCapacity, 0);
    _written = 0;
    return _ring != nullptr;
  }

  // Writes the pattern's bytes [_written, _written + count) in one write.
  void write(std::size_t count) {
    // The pattern continues from the bytes already written, so a byte's value tells its place in
    // the whole stream, not in this write.
    const auto bytes = pattern(count, _written);
    SharedBufferWrite(_ring, bytes.data(), bytes.size());
    _written += count;
  }

  // What a 16-byte ring holds after the writes so far, worked out independently of the ring code.
  std::uint8_t expectedAt(std::uint32_t position) const {
    // Finds the latest stream index that landed on this slot. With 19 bytes written, slot 2 goes
    // from 2 to 18, since 18 < 19; slot 3 stays at 3, since index 19 isn't written yet.
    std::size_t last = position % kCapacity;
    while (last + kCapacity < _written) last += kCapacity;
    return patternByte(last);
  }

  std::uint32_t writePosition() const { return _ring->header->writePosition; }

  SharedBufferStruct* _ring = nullptr;
  // Total bytes since the last reset; unlike the ring's write position it doesn't wrap.
  std::size_t _written = 0;
};

TEST(SharedBufferCreateTest, FreshRingHeaderAndSurface) {
  struct Case {
    std::uint32_t extraHeaderSize;
    std::uint32_t dataOffset;
  };
  // The five fields take 20 bytes and the data starts at the next multiple of 16 strictly above
  // fields plus extra header: 20 + 11 = 31 gives 32, but 20 + 12 = 32 gives 48.
  for (const Case c : {Case{0, 32}, Case{11, 32}, Case{12, 48}, Case{28, 64}}) {
    SCOPED_TRACE(c.extraHeaderSize);
    SharedBufferStruct* ring = SharedBufferCreate(kCapacity, c.extraHeaderSize);
    ASSERT_NE(ring, nullptr);
    auto* base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(ring->surface));
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(ring->header), base);
    // Reads the header as raw 32-bit words, so a reordered or resized field fails here even if the
    // struct still compiles. Other processes depend on this layout.
    const auto* fields = reinterpret_cast<const std::uint32_t*>(base);
    EXPECT_EQ(fields[0], kCapacity);
    EXPECT_EQ(fields[1], c.extraHeaderSize);
    EXPECT_EQ(fields[2], c.dataOffset);
    EXPECT_EQ(fields[3], 0u);
    EXPECT_EQ(fields[4], 0u);
    EXPECT_EQ(ring->extraHeader, base + 20);
    EXPECT_EQ(ring->data, base + c.dataOffset);
    EXPECT_EQ(IOSurfaceGetWidth(ring->surface), kCapacity + c.dataOffset);
    EXPECT_EQ(SharedBufferGetId(ring), IOSurfaceGetID(ring->surface));
    EXPECT_TRUE(ring->owner);
    EXPECT_EQ(SharedBufferGetStart(ring), 0u);
    SharedBufferFree(ring);
  }
}

TEST(SharedBufferCreateTest, RefusesAnEmptyRingAndAnOffsetThatWraps) {
  EXPECT_EQ(SharedBufferCreate(0, 0), nullptr);
  // 0xFFFFFFF0 + 20 wraps to 4 in 32 bits, which would put the data inside the header.
  EXPECT_EQ(SharedBufferCreate(kCapacity, 0xFFFFFFF0u), nullptr);
}

TEST_F(SharedBufferTest, AvailabilityAndReadsAgree) {
  struct Case {
    std::size_t written;
    std::uint32_t reader;
    std::uint32_t n;
    bool available;
  };
  // Bytes available are writer minus reader, plus 16 when the writer is behind, and they must
  // exceed n. For the huge n, a test written as n + 1 <= 6 would pass wrongly, because 0xFFFFFFFF
  // + 1 is 0.
  const Case cases[] = {
      {0, 0, 0, false},            // a reader at the write position sees nothing
      {10, 4, 5, true},            // six bytes lie between: five can be taken
      {10, 4, 6, false},
      {19, 12, 6, true},           // writer at 3 after wrapping: 3 + 16 - 12 = 7 bytes
      {19, 12, 7, false},
      {16, 16, 0, false},          // both resting at the capacity
      {16, 0, 15, true},           // a full lap since 0
      {10, 4, 0xFFFFFFFFu, false}, // must not wrap around to "available"
      {10, 4, 0xFFFFFFF4u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.written << " written, reader " << c.reader << ", n " << c.n);
    ASSERT_TRUE(reset());
    write(c.written);
    EXPECT_EQ(SharedBufferHasMoreThan(_ring, c.reader, c.n), c.available);
    // The huge requests are checked for availability alone; c.n + 1 would wrap to 0 or ask for
    // about 4 GB below.
    if (c.n > kCapacity) continue;
    // The extra byte is a sentinel for copies past n, and gives out[0] a value to check when n is
    // 0.
    std::vector<std::uint8_t> out(c.n + 1, 0xEE);
    std::uint32_t position = c.reader;
    ASSERT_EQ(SharedBufferRead(_ring, &position, out.data(), c.n), c.available);
    if (!c.available) {
      // A refused read must leave both the position and the output untouched, so the caller can
      // retry later.
      EXPECT_EQ(position, c.reader);
      EXPECT_EQ(out[0], 0xEE);
      continue;
    }
    for (std::uint32_t index = 0; index < c.n; ++index) {
      EXPECT_EQ(out[index], expectedAt(c.reader + index)) << "byte " << index;
    }
    EXPECT_EQ(out[c.n], 0xEE) << "copied past n";
    // Compared modulo the capacity because 16 and 0 name the same slot. Reader 12 taking 6 ends at
    // 18, which is 2.
    EXPECT_EQ(position % kCapacity, (c.reader + c.n) % kCapacity);
  }
}

TEST_F(SharedBufferTest, ReadEndingAtTheLastByteRestsAtTheCapacityAndContinuesAtZero) {
  write(20);  // writer at 4
  std::uint32_t position = 8;
  std::array<std::uint8_t, 8> tail{};
  // The writer at 4 is 4 + 16 - 8 = 12 bytes ahead, so 8 can be taken, up to the ring's end.
  ASSERT_TRUE(SharedBufferRead(_ring, &position, tail.data(), 8));
  EXPECT_EQ(position, kCapacity);
  EXPECT_EQ(tail, (std::array<std::uint8_t, 8>{patternByte(8), patternByte(9), patternByte(10), patternByte(11),
                                               patternByte(12), patternByte(13), patternByte(14), patternByte(15)}));

  // From 16 the writer at 4 is 4 + 16 - 16 = 4 bytes ahead: more than 3, not more than 4.
  EXPECT_TRUE(SharedBufferHasMoreThan(_ring, position, 3));
  EXPECT_FALSE(SharedBufferHasMoreThan(_ring, position, 4));
  std::array<std::uint8_t, 3> head{};
  ASSERT_TRUE(SharedBufferRead(_ring, &position, head.data(), 3));
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(head, (std::array<std::uint8_t, 3>{patternByte(16), patternByte(17), patternByte(18)}));
}

TEST_F(SharedBufferTest, SkipMovesModuloTheCapacityWithoutLookingAtTheWriter) {
  struct Case {
    std::uint32_t from;
    std::int64_t n;
    std::uint32_t to;
  };
  // Negative results must be brought back into range, as C++'s % keeps the sign: 5 - 35 = -30
  // becomes 2. Even a skip of 0 turns the resting position 16 into 0.
  const Case cases[] = {{4, 5, 9},   {14, 5, 3},  {3, -5, 14},        {0, -16, 0},
                        {5, -35, 2}, {16, 0, 0},  {7, 3 * 16 + 1, 8}, {9, -9, 0}};
  for (const Case& c : cases) {
    std::uint32_t position = c.from;
    EXPECT_TRUE(SharedBufferSkip(_ring, &position, c.n));
    EXPECT_EQ(position, c.to) << c.from << " by " << c.n;
  }
  // Nothing was written, so the skips above succeeded with no data to pass over.
  EXPECT_EQ(writePosition(), 0u);
}

TEST_F(SharedBufferTest, WriteLargerThanTheCapacityKeepsItsLastBytes) {
  // Bytes 16 to 19 overwrite slots 0 to 3, while 4 to 15 stay from the first lap.
  write(20);
  EXPECT_EQ(writePosition(), 4u);
  for (std::uint32_t index = 0; index < 4; ++index) EXPECT_EQ(_ring->data[index], patternByte(16 + index));
  for (std::uint32_t index = 4; index < kCapacity; ++index) EXPECT_EQ(_ring->data[index], patternByte(index));
}

TEST_F(SharedBufferTest, WriteEndingAtTheLastByteRestsAtTheCapacity) {
  write(16);
  // Were this 0, a reader at 0 would find an empty ring instead of a full lap.
  EXPECT_EQ(writePosition(), kCapacity);
  write(2);
  EXPECT_EQ(writePosition(), 2u);
  EXPECT_EQ(_ring->data[0], patternByte(16));
  EXPECT_EQ(_ring->data[1], patternByte(17));
  EXPECT_EQ(_ring->data[2], patternByte(2));
}

TEST_F(SharedBufferTest, MarkStartRemembersTheWritePosition) {
  write(5);
  SharedBufferMarkStart(_ring);
  write(3);
  EXPECT_EQ(SharedBufferGetStart(_ring), 5u);
  EXPECT_EQ(writePosition(), 8u);
}

TEST_F(SharedBufferTest, OpenedHandleReadsTheLiveRing) {
  // Opened before anything is written, so what it reads below must come through the shared memory,
  // not from a copy taken at opening.
  SharedBufferStruct* reader = SharedBufferOpen(SharedBufferGetId(_ring));
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->owner);
  EXPECT_EQ(SharedBufferGetId(reader), SharedBufferGetId(_ring));
  write(6);
  SharedBufferMarkStart(_ring);
  write(9);
  std::uint32_t position = SharedBufferGetStart(reader);
  EXPECT_EQ(position, 6u);
  std::array<std::uint8_t, 8> out{};
  // 15 bytes are written and the reader starts at 6, so 9 lie between and 8 is the most it can
  // take.
  ASSERT_TRUE(SharedBufferRead(reader, &position, out.data(), 8));
  for (std::size_t index = 0; index < out.size(); ++index) EXPECT_EQ(out[index], patternByte(6 + index));
  SharedBufferFree(reader);
}

// Another process can rewrite the header after the open: the reader keeps the capacity and data
// area it checked and trusts only positions that lie inside them.
TEST_F(SharedBufferTest, ReaderKeepsTheCheckedRingWhenTheHeaderIsRewritten) {
  SharedBufferStruct* reader = SharedBufferOpen(SharedBufferGetId(_ring));
  ASSERT_NE(reader, nullptr);
  write(10);
  SharedBufferHeader* shared = _ring->header;
  shared->capacity = 4u << 20;
  // If the reader looked the offset up again, its data would start at the header and the bytes
  // below would differ.
  shared->dataOffset = 0;

  std::array<std::uint8_t, 6> out{};
  std::uint32_t position = 2;
  ASSERT_TRUE(SharedBufferRead(reader, &position, out.data(), out.size()));
  EXPECT_EQ(position, 8u);
  for (std::size_t index = 0; index < out.size(); ++index) EXPECT_EQ(out[index], patternByte(2 + index));

  struct Case {
    const char* name;
    std::uint32_t writePosition;
    std::uint32_t readPosition;
  };
  // The shared capacity still claims 4 << 20, so each of these positions looks valid by the
  // header. The reader has to refuse them by its own 16, and 17 is the first value out of range.
  for (const Case c : {Case{"writer far past the ring", 2u << 20, 0}, Case{"writer one past the ring", kCapacity + 1, 0},
                       Case{"reader past the ring", 10, 3u << 20}}) {
    SCOPED_TRACE(c.name);
    shared->writePosition = c.writePosition;
    std::vector<std::uint8_t> big(4096, 0xEE);
    position = c.readPosition;
    // Even n = 0, the smallest request, must be refused when a position is out of range.
    EXPECT_FALSE(SharedBufferHasMoreThan(reader, position, 0));
    EXPECT_FALSE(SharedBufferRead(reader, &position, big.data(), 8));
    EXPECT_EQ(position, c.readPosition);
    EXPECT_EQ(big[0], 0xEE);
  }

  // A capacity of 0 in shared memory changes nothing for the reader's skips.
  shared->capacity = 0;
  position = 14;
  // Taking the remainder by the shared 0 would be undefined; with the checked 16, 14 + 5 = 19
  // becomes 3.
  EXPECT_TRUE(SharedBufferSkip(reader, &position, 5));
  EXPECT_EQ(position, 3u);
  SharedBufferFree(reader);
}

TEST(SharedBufferOpenTest, UnknownIdOpensNothing) {
  SharedBufferStruct* ring = SharedBufferCreate(kCapacity, 0);
  ASSERT_NE(ring, nullptr);
  // Taken before the free, since the handle can't be asked afterwards.
  const IOSurfaceID surfaceId = SharedBufferGetId(ring);
  SharedBufferFree(ring);
  EXPECT_EQ(SharedBufferOpen(surfaceId), nullptr);
}

TEST(SharedBufferOpenTest, RefusesAHeaderThatDoesNotFitItsSurface) {
  struct Case {
    const char* name;
    std::uint32_t capacity, extraHeaderSize, dataOffset;
  };
  // The surface has 64 bytes, so 1000 + 32 is too long. Fields and extra header end at 20 + 20 =
  // 40, past a data offset of 32. 0xFFFFFFF0 + 16 wraps to 0, so a 32-bit end check alone would
  // accept it.
  const Case cases[] = {{"capacity past the end", 1000, 0, 32},
                        {"no capacity", 0, 0, 32},
                        {"data over the fields", 16, 0, 8},
                        {"data over the extra header", 16, 20, 32},
                        {"offset past the end", 16, 0, 0xFFFFFFF0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IOSurfaceProperties properties;
    properties.global = true;
    properties.width = 64;
    properties.height = 1;
    properties.bytesPerElement = 1;
    IOSurfaceRef surface = IOSurfaceCreate(properties);
    ASSERT_NE(surface, nullptr);
    auto* header = static_cast<SharedBufferHeader*>(IOSurfaceGetBaseAddress(surface));
    *header = SharedBufferHeader{c.capacity, c.extraHeaderSize, c.dataOffset, 0, 0};
    SharedBufferStruct* ring = SharedBufferOpen(IOSurfaceGetID(surface));
    EXPECT_EQ(ring, nullptr);
    // Matters when the expectation above fails: the test goes on, and a wrongly opened handle is
    // still released before the surface.
    SharedBufferFree(ring);
    IOSurfaceRelease(surface);
  }
}

}  // namespace
}  // namespace quellora
