/*
 * Checks how ZVRandom builds bytes and integers out of arc4random calls. Tests either queue the
 * values the generator is to return, which makes the results exact, or leave the queue empty and
 * look at the spread of real random numbers.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>

#include "app/ZVRandom.h"

// The test program's own arc4random takes the C library's place for every call made from this
// program, so a test can script the generator; unscripted calls reach the real one.
namespace {
std::mutex gScriptMutex;
std::deque<std::uint32_t> gScript;
}  // namespace

extern "C" std::uint32_t arc4random(void) {
  {
    // Held only while the queue is read; the real generator is called after the lock is released.
    std::lock_guard lock(gScriptMutex);
    if (!gScript.empty()) {
      const std::uint32_t next = gScript.front();
      gScript.pop_front();
      return next;
    }
  }
  using Generator = std::uint32_t (*)();
  // RTLD_NEXT skips this program's own definition; a plain lookup could find this very function
  // and recurse without end. The static keeps the address after the first call.
  static const auto real = reinterpret_cast<Generator>(dlsym(RTLD_NEXT, "arc4random"));
  return real();
}

namespace quellora {
namespace {

class ScriptedRandomTest : public testing::Test {
 protected:
  void script(std::initializer_list<std::uint32_t> values) {
    std::lock_guard lock(gScriptMutex);
    gScript.assign(values);
  }
  void TearDown() override {
    std::lock_guard lock(gScriptMutex);
    // A leftover value means that fewer calls were made than the test expects. Clearing the queue
    // keeps it from reaching the next test.
    EXPECT_TRUE(gScript.empty()) << "scripted values left over";
    gScript.clear();
  }
};

TEST_F(ScriptedRandomTest, EachByteIsTheLowByteOfItsOwnCall) {
  // The upper bytes are filled with noise to show that they are dropped.
  script({0xAABBCC01, 0x11223302, 0xFFFFFF03});
  std::uint8_t bytes[3] = {};
  ZVRandom::bytesCount(bytes, sizeof bytes);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x02);
  EXPECT_EQ(bytes[2], 0x03);
}

TEST_F(ScriptedRandomTest, Uint32ReadsFourBytesLeastSignificantFirst) {
  script({0xAABBCC01, 0x11223302, 0xFFFFFF03, 0x000000F4});
  // The first call gives the lowest byte: 01, 02, 03, F4 become 0xF4030201.
  EXPECT_EQ(ZVRandom::uint32(), 0xF4030201u);
}

TEST_F(ScriptedRandomTest, Uint64ReadsEightBytesLeastSignificantFirst) {
  script({0x101, 0x202, 0x303, 0x404, 0x505, 0x606, 0x707, 0x8F8});
  EXPECT_EQ(ZVRandom::uint64(), 0xF807060504030201ull);
}

TEST(RandomTest, RealGeneratorSetsAndClearsEveryBit) {
  std::bitset<64> everSet, everClear;
  // A fair bit stays the same through 2000 draws with a chance of about 2^-1999, so a failure
  // points to a stuck bit and not to bad luck.
  for (int i = 0; i < 2000; ++i) {
    const std::bitset<64> value(ZVRandom::uint64());
    everSet |= value;
    everClear |= ~value;
  }
  EXPECT_TRUE(everSet.all());
  EXPECT_TRUE(everClear.all());

  std::bitset<32> everSet32;
  for (int i = 0; i < 2000; ++i) everSet32 |= std::bitset<32>(ZVRandom::uint32());
  EXPECT_TRUE(everSet32.all());
}

TEST(RandomTest, RealGeneratorReachesEveryByteValue) {
  std::uint8_t bytes[16384];
  // 16384 bytes are 64 for each possible value on average, so a missing value is practically
  // impossible with an even spread.
  ZVRandom::bytesCount(bytes, sizeof bytes);
  const std::set<std::uint8_t> values(std::begin(bytes), std::end(bytes));
  EXPECT_EQ(values.size(), 256u);
}

}  // namespace
}  // namespace quellora
