// The sender's datagrams: the timing reply built from a speaker's request, the sequence a resend
// request names, the sync datagram's layout and the NTP clock.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "RouterTestSupport.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "foundation/ProcessInfo.h"

namespace quellora {
namespace {

using foundation::Data;

// Initialised with the other namespace-scope variables, so the environment is in place before the
// tests run; nothing here reads the pointer.
[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

// Earlier bytes move up as each new one enters, so 80 D3 00 07 reads as 0x80D30007. A count above
// 4 would push the first bytes out of the result, and at + count must stay within the data.
std::uint32_t bigEndian(const Data& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

TEST(AirPlayDatagramTest, TimingReplyKeepsTheRequestsWordAndCarriesItsSendTime) {
  Data request(40);
  // Bytes run from 1 to 40, all different and none zero, so a field copied from the wrong offset
  // or left unset shows up.
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i + 1);
  auto reply = AirPlayAudioSubsystem::timingReply(request, 0x1122334455667788ULL, 0x99AABBCCDDEEFF00ULL);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 40u);
  EXPECT_EQ(bigEndian(*reply, 0, 4), 0x80D30007u);
  EXPECT_EQ(bigEndian(*reply, 4, 4), bigEndian(request, 4, 4));
  // The request's send time, bytes 24 to 31 (values 25 to 32), moves to offset 8; the two times
  // passed in fill 16 to 31.
  EXPECT_EQ(Data(reply->begin() + 8, reply->begin() + 16), Data(request.begin() + 24, request.begin() + 32));
  EXPECT_EQ(bigEndian(*reply, 16, 4), 0x11223344u);
  EXPECT_EQ(bigEndian(*reply, 20, 4), 0x55667788u);
  EXPECT_EQ(bigEndian(*reply, 24, 4), 0x99AABBCCu);
  EXPECT_EQ(bigEndian(*reply, 28, 4), 0xDDEEFF00u);
  EXPECT_EQ(Data(reply->begin() + 32, reply->end()), Data(request.begin() + 32, request.end()));
  // With 31 bytes the send time lacks its last byte, so there is no reply.
  EXPECT_FALSE(AirPlayAudioSubsystem::timingReply(Data(31), 1, 2));
}

TEST(AirPlayDatagramTest, ResendRequestNamesItsFirstSequenceAndShortOnesNone) {
  EXPECT_EQ(AirPlayAudioSubsystem::resendSequence({0x80, 0xD5, 0x00, 0x01, 0x7A, 0x62, 0x00, 0x01}), 0x7A62);
  // The sequence sits in bytes 4 and 5, so six bytes are enough; five hold only half of it.
  EXPECT_EQ(AirPlayAudioSubsystem::resendSequence({0x80, 0xD5, 0x00, 0x01, 0x7A, 0x62}), 0x7A62);
  EXPECT_FALSE(AirPlayAudioSubsystem::resendSequence({0x80, 0xD5, 0x00, 0x01, 0x7A}));
}

TEST(AirPlayDatagramTest, SyncDatagramLayout) {
  const auto first = AirPlayAudioSubsystem::syncPacket(true, 0x01020304, 0x0506070809101112ULL, 0xA0B0C0D0);
  const Data bytes(first.begin(), first.end());
  EXPECT_EQ(bigEndian(bytes, 0, 4), 0x90D40007u);
  EXPECT_EQ(bigEndian(bytes, 4, 4), 0x01020304u);
  EXPECT_EQ(bigEndian(bytes, 8, 4), 0x05060708u);
  EXPECT_EQ(bigEndian(bytes, 12, 4), 0x09101112u);
  EXPECT_EQ(bigEndian(bytes, 16, 4), 0xA0B0C0D0u);
  // Without the flag the first byte loses bit 0x10: 0x90 becomes 0x80.
  EXPECT_EQ(AirPlayAudioSubsystem::syncPacket(false, 0, 0, 0)[0], 0x80);
}

TEST(AirPlayDatagramTest, NtpTimeIsUptimeInTheNtpEra) {
  const std::uint64_t a = AirPlayAudioSubsystem::ntpNow();
  const std::uint64_t b = AirPlayAudioSubsystem::ntpNow();
  const std::uint64_t seconds = static_cast<std::uint64_t>(foundation::ProcessInfo::systemUptime());
  EXPECT_LE(a, b);
  // The upper 32 bits are whole seconds. The clocks are read one after the other, so a second may
  // turn between them; hence the tolerance of 1.
  EXPECT_NEAR(static_cast<double>((a >> 32) - AirPlayAudioSubsystem::kNtpEraOffset), static_cast<double>(seconds), 1.0);
}

}  // namespace
}  // namespace quellora
