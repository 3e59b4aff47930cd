// The sender's datagrams: the timing reply built from a speaker's request, the sequence a resend
// request names, the sync datagram's layout and the NTP clock. Then the send loop over loopback
// with scripted speakers: the RTP clock while no speaker listens, the control and timing ports,
// speakers found twice and lost, the sync datagrams' pace, the resend window, and datagrams from
// senders no speaker claims, a flood of them included.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AirPlaySenderRig.h"
#include "AvahiWorld.h"
#include "RouterTestSupport.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"

namespace quellora {
namespace {

using foundation::Data;
using test::Sender;
using test::SpeakerPort;
using test::bigEndian;
using test::resendRequest;
using test::timingRequest;
using test::waitFor;

// Initialised with the other namespace-scope variables, so the environment is in place before the
// tests run; nothing here reads the pointer.
[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

std::uint32_t rtpTime(std::uint32_t frames) { return AirPlayAudioSubsystem::kRtpTimeBase + frames; }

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

class AirPlaySenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::forgetUserDefaults();
    AudioDevice::initialize();
    _sender = std::make_unique<Sender>();
    test::LogCapture::shared().take();
  }
  void TearDown() override { _sender.reset(); }

  std::unique_ptr<Sender> _sender;
};

// Blocks taken while no speaker listens still move the RTP clock: a speaker that connects later
// is told, and gets, the sequence and time the ring has reached.
TEST_F(AirPlaySenderTest, BlocksSkippedWithoutSpeakersKeepTheRtpClockInStep) {
  AirPlayAudioSubsystem& subsystem = _sender->subsystem();
  subsystem.startPlaying();
  ASSERT_TRUE(_sender->write(5));
  const std::uint16_t sequence = AirPlayAudioSubsystem::kFirstSequence + 5;
  ASSERT_TRUE(waitFor([&] { return subsystem.rtpSequence() == sequence; }));
  EXPECT_EQ(subsystem.rtpRemoteTime(), rtpTime(5 * AirPlayAudioSubsystem::kBlockFrames));

  auto kitchen = _sender->discover("0A1B2C3D4E5F@Kitchen");
  ASSERT_TRUE(kitchen && _sender->connect(*kitchen));
  ASSERT_TRUE(kitchen->request("RECORD"));
  EXPECT_EQ(kitchen->request("RECORD")->value("RTP-Info"),
            "seq=" + std::to_string(sequence) + ";rtptime=" + std::to_string(rtpTime(5 * 352)));
  const std::vector<Data> packets = _sender->stream(*kitchen, 2);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bigEndian(packets[i], 2, 2), sequence + i);
    EXPECT_EQ(bigEndian(packets[i], 4, 4), rtpTime((5 + i) * 352));
  }
}

// A second announcement of an identifier already listed makes no device: the device takes the
// new service (and its shorter name) and its next session goes to that service's speaker.
TEST_F(AirPlaySenderTest, ASecondServiceOfAnIdentifierIsTakenByItsDevice) {
  auto first = _sender->discover("0A1B2C3D4E5F@Kitchen Speaker");
  auto second = _sender->discover("0A1B2C3D4E5F@Kitchen");
  ASSERT_TRUE(first && second);
  ASSERT_EQ(_sender->subsystem().audioDevices().size(), 1u);
  ASSERT_EQ(second->device, first->device);
  EXPECT_EQ(second->device->deviceName(), "Kitchen");
  EXPECT_EQ(second->device->netService(), second->service);
  EXPECT_NE(test::LogCapture::shared().take().find("Ignoring duplicate AirPlay identifier 0A1B2C3D4E5F@Kitchen"),
            std::string::npos);
  ASSERT_TRUE(_sender->connect(*second));
  EXPECT_EQ(second->rtsp->connections(), 1);
  EXPECT_EQ(first->rtsp->connections(), 0);
}

// A lost service takes its device out of the list, announced as removed; the other speaker keeps
// its name and identifier.
TEST_F(AirPlaySenderTest, ALostServiceTakesItsDeviceOutOfTheList) {
  auto den = _sender->discover("111111111111@Den");
  auto kitchen = _sender->discover("222222222222@Kitchen");
  ASSERT_TRUE(den && kitchen && den->device && kitchen->device);
  std::vector<std::shared_ptr<void>> removed;
  const auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      kAudioControllerDidRemoveDeviceNotification, nullptr,
      [&](const foundation::Notification& note) { removed.push_back(note.object); });
  _sender->lose(*kitchen);
  EXPECT_TRUE(waitFor([&] { return !removed.empty(); }));
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(_sender->subsystem().audioDevices().size(), 1u);
  EXPECT_EQ(_sender->subsystem().audioDevices().front(), den->device);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed.front(), kitchen->device);
  EXPECT_EQ(den->device->deviceName(), "Den");
  EXPECT_EQ(den->device->deviceIdentifier(), "111111111111");
  EXPECT_NE(test::LogCapture::shared().take().find("Dropped AirPlay device 222222222222@Kitchen"), std::string::npos);
}

// After the first, a sync datagram goes out only when the whole second of uptime has changed, not
// with every block; it carries the RTP time of the block that follows it.
TEST_F(AirPlaySenderTest, SyncDatagramsGoOutOnceASecond) {
  auto kitchen = _sender->discover("0A1B2C3D4E5F@Kitchen");
  ASSERT_TRUE(kitchen && _sender->connect(*kitchen));
  _sender->subsystem().startPlaying();
  // One pass takes them all: it crosses at most one second boundary.
  _sender->stream(*kitchen, 40);
  int syncs = 0;
  for (Data datagram; kitchen->control.take(datagram);) syncs += bigEndian(datagram, 0, 4) == 0x80D40007u;
  EXPECT_LE(syncs, 1);

  const double second = std::floor(foundation::ProcessInfo::systemUptime());
  ASSERT_TRUE(waitFor([&] { return foundation::ProcessInfo::systemUptime() >= second + 1; }));
  const Data packet = _sender->stream(*kitchen, 1).front();
  const Data sync = kitchen->control.receive();
  EXPECT_EQ(bigEndian(sync, 0, 4), 0x80D40007u);
  EXPECT_EQ(bigEndian(sync, 16, 4), bigEndian(packet, 4, 4));
}

// The ring keeps the last 512 packets: one sent 511 before the latest is resent, one sent 512
// before it is gone (and logged); requests are served in the order they came.
TEST_F(AirPlaySenderTest, ResendsComeFromTheLast512Packets) {
  auto kitchen = _sender->discover("0A1B2C3D4E5F@Kitchen");
  ASSERT_TRUE(kitchen && _sender->connect(*kitchen));
  _sender->subsystem().startPlaying();
  std::vector<Data> packets;
  while (packets.size() < 513) {
    for (Data& packet : _sender->stream(*kitchen, 27)) packets.push_back(std::move(packet));
  }
  ASSERT_EQ(packets.size(), 513u);
  const std::size_t latest = packets.size() - 1;
  struct Case {
    std::size_t back;
    bool served;
  };
  const Case cases[] = {{512, false}, {511, true}, {256, true}, {0, true}};
  std::vector<Data> expected;
  for (const Case& c : cases) {
    kitchen->control.sendTo(_sender->subsystem().controlSocketPort(), resendRequest(packets[latest - c.back]));
    if (c.served) expected.push_back(packets[latest - c.back]);
  }
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(kitchen->audio.receive(), expected[i]) << i;
  EXPECT_NE(test::LogCapture::shared().take().find("Couldn't resend packet " +
                                                   std::to_string(bigEndian(packets[latest - 512], 2, 2)) +
                                                   ", gone from queue"),
            std::string::npos);
}

// Datagrams from an address no speaker has are neither answered nor served, and are logged once
// rather than each; the speaker's own, sent after them, are.
TEST_F(AirPlaySenderTest, DatagramsFromUnknownSendersAreDropped) {
  auto kitchen = _sender->discover("0A1B2C3D4E5F@Kitchen");
  ASSERT_TRUE(kitchen && _sender->connect(*kitchen));
  _sender->subsystem().startPlaying();
  const std::vector<Data> packets = _sender->stream(*kitchen, 2);
  SpeakerPort stranger("127.0.0.2");
  ASSERT_NE(stranger.port(), 0);
  struct Case {
    std::uint16_t port;
    Data datagram;
  };
  const Case cases[] = {{_sender->subsystem().timingSocketPort(), timingRequest()},
                        {_sender->subsystem().controlSocketPort(), resendRequest(packets[0])}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) stranger.sendTo(c.port, c.datagram);
  }
  // Each socket handles its datagrams in order: the speaker's answers come after the stranger's would.
  kitchen->timing.sendTo(_sender->subsystem().timingSocketPort(), timingRequest());
  kitchen->control.sendTo(_sender->subsystem().controlSocketPort(), resendRequest(packets[1]));
  EXPECT_EQ(bigEndian(kitchen->timing.receive(), 0, 4), 0x80D30007u);
  EXPECT_EQ(kitchen->audio.receive(), packets[1]);
  Data unexpected;
  EXPECT_FALSE(stranger.take(unexpected));
  EXPECT_FALSE(kitchen->audio.take(unexpected));
  EXPECT_EQ(test::occurrences(test::LogCapture::shared().take(), "Received message from unknown device at 127.0.0.2"), 1u);
}

// A stranger floods the control and timing ports with large datagrams while a speaker plays: the
// speaker still gets every block in order and its timing requests answered, and the flood leaves a
// line or two in the log.
TEST_F(AirPlaySenderTest, AFloodFromAStrangerLeavesTheStreamInOrderAndTheLogShort) {
  auto kitchen = _sender->discover("0A1B2C3D4E5F@Kitchen");
  ASSERT_TRUE(kitchen && _sender->connect(*kitchen));
  AirPlayAudioSubsystem& subsystem = _sender->subsystem();
  subsystem.startPlaying();
  std::string log;
  test::StrangerFlood flood({subsystem.controlSocketPort(), subsystem.timingSocketPort()},
                            [&log] { log += test::LogCapture::shared().take(); });  // the capture's pipe must not fill
  std::vector<Data> packets;
  int replies = 0;
  const auto askForTime = [&] {
    kitchen->timing.sendTo(subsystem.timingSocketPort(), timingRequest());
    for (Data reply; kitchen->timing.take(reply);) replies += bigEndian(reply, 0, 4) == 0x80D30007u;
  };
  for (int round = 0; round < 30; ++round) {
    askForTime();
    for (Data& packet : _sender->stream(*kitchen, 4)) packets.push_back(std::move(packet));
  }
  // A request may drown in the flood; the speaker asks again, as shairport-sync does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (replies == 0 && std::chrono::steady_clock::now() < deadline) {
    askForTime();
    kitchen->timing.waitForDatagram(std::chrono::milliseconds(10));
  }
  const std::uint64_t sent = flood.stop();
  log += test::LogCapture::shared().take();

  EXPECT_GE(sent, 1000u);
  EXPECT_GE(replies, 1);
  ASSERT_EQ(packets.size(), 120u);
  for (std::size_t i = 1; i < packets.size(); ++i) {
    ASSERT_EQ(bigEndian(packets[i], 2, 2), (bigEndian(packets[0], 2, 2) + i) & 0xFFFF) << i;
  }
  EXPECT_LE(test::occurrences(log, "unknown device"), 2u) << log.substr(0, 2000);
}

// The control socket takes the first free port from 6001 up, the timing socket the first from
// 6002 up, and SETUP names them; a second sender finds them taken and goes on to the next free
// ones. In a network namespace of its own, where nothing else holds these ports.
void portsAreTheFirstFreeOnes(testing::AvahiWorld&) {
  AudioDevice::initialize();
  Sender first;
  EXPECT_EQ(first.subsystem().controlSocketPort(), 6001);
  EXPECT_EQ(first.subsystem().timingSocketPort(), 6002);
  auto kitchen = first.discover("0A1B2C3D4E5F@Kitchen");
  ASSERT_TRUE(kitchen && first.connect(*kitchen));
  ASSERT_TRUE(kitchen->request("SETUP"));
  EXPECT_NE(kitchen->request("SETUP")->value("Transport").find("control_port=6001;timing_port=6002"), std::string::npos);

  Sender second;
  EXPECT_EQ(second.subsystem().controlSocketPort(), 6003);
  EXPECT_EQ(second.subsystem().timingSocketPort(), 6004);
}

TEST(AirPlaySenderPortsTest, ControlAndTimingPortsAreTheFirstFreeFrom6001And6002) {
  EXPECT_TRUE(testing::AvahiWorld::run(portsAreTheFirstFreeOnes, {.startAvahi = false}));
}

}  // namespace
}  // namespace quellora
