// The sender's work for one second of audio (125 blocks of 352 frames): each block encoded once
// as Apple Lossless, put into a ring packet, encrypted once when a speaker wants it, and sent over
// UDP on loopback to every speaker, as the send loop does. Process CPU time (the socket library
// sends on its own thread) per second of audio, for one and four speakers (half of them
// encrypted): the CPU column, one iteration being one second of audio. Goal: at most 12 ms per second of audio for one speaker and 16 ms for four.
//
// Then the send loop itself, streaming to a scripted speaker on loopback in real time, with and
// without a stranger flooding its control and timing ports: `period_ms` is the mean time from one
// pass's first packet to the next pass's, `period_max_ms` the longest. Goal: 50 ms and under
// 100 ms under the flood as without it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "AirPlaySenderRig.h"
#include "TemporaryHome.h"
#include "TestFormats.h"
#include "audio/AirPlayEncoder.h"
#include "audio/AirPlayPacket.h"
#include "audio/AudioDevice.h"
#include "foundation/DispatchQueue.h"
#include "sockets/SocketAddress.h"
#include "sockets/UdpSocket.h"

namespace {

constexpr int kBlocksPerSecond = 125;  // 44100 / 352, rounded down
constexpr std::size_t kBlockFrames = 352;

// A speaker's audio port: a socket nobody reads (the kernel drops what overflows).
struct Sink {
  int fd = -1;
  foundation::Data address;
  Sink() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    address = *sockets::SocketAddress::fromHost("127.0.0.1", ntohs(local.sin_port));
  }
  ~Sink() { ::close(fd); }
};

void BM_SenderSecondOfAudio(benchmark::State& state) {
  const int speakers = static_cast<int>(state.range(0));
  const AudioStreamBasicDescription format = quellora::testing::pcmDescription(44100, 2, quellora::testing::SampleType::Int16, true);
  auto encoder = quellora::AirPlayEncoder::initWithIdentifierStream(7, &format);
  if (!encoder) {
    state.SkipWithError("no encoder");
    return;
  }
  std::vector<std::shared_ptr<quellora::AirPlayPacket>> ring;
  for (int i = 0; i < 512; ++i) ring.push_back(std::make_shared<quellora::AirPlayPacket>(7));
  std::vector<std::unique_ptr<Sink>> sinks;
  for (int i = 0; i < speakers; ++i) sinks.push_back(std::make_unique<Sink>());
  auto queue = foundation::DispatchQueue::serial("benchmark.socketQueue");
  auto socket = sockets::UdpSocket::create({}, *queue);

  // A second of a 1 kHz tone, as blocks.
  std::vector<foundation::Data> blocks(kBlocksPerSecond, foundation::Data(kBlockFrames * 4));
  for (int b = 0; b < kBlocksPerSecond; ++b) {
    auto* samples = reinterpret_cast<std::int16_t*>(blocks[b].data());
    for (std::size_t f = 0; f < kBlockFrames; ++f) {
      const double t = static_cast<double>(b * kBlockFrames + f) / 44100.0;
      samples[2 * f] = samples[2 * f + 1] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 1000 * t));
    }
  }
  std::size_t slot = 0;
  std::uint16_t sequence = 0;
  for (auto _ : state) {
    for (const foundation::Data& block : blocks) {
      encoder->encode(block);
      quellora::AirPlayPacket& packet = *ring[slot];
      packet.prepareDataLengthSequenceTime(encoder->encodedBytes(), encoder->encodedLength(), sequence++, 0);
      for (int s = 0; s < speakers; ++s) {
        const foundation::Data& bytes = s % 2 == 1 ? packet.encryptedData() : packet.data();
        socket->sendData(bytes, sinks[s]->address, 0.5, 1);
      }
      slot = (slot + 1) % ring.size();
    }
  }
  socket->close();
}
BENCHMARK(BM_SenderSecondOfAudio)->Arg(1)->Arg(4)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_SendLoopPeriod(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kNewPass = std::chrono::milliseconds(20);  // a pass sends its packets back to back
  foundation::testing::TemporaryHome home;
  home.environment().set("QUELLORA_AUDIO_OUTPUT", "null");
  quellora::AudioDevice::initialize();
  std::optional<quellora::test::Sender> sender;
  sender.emplace();
  auto speaker = sender->discover("0A1B2C3D4E5F@Bench");
  if (!speaker || !sender->connect(*speaker)) {
    state.SkipWithError("the scripted speaker did not connect");
    return;
  }
  quellora::AirPlayAudioSubsystem& subsystem = sender->subsystem();
  subsystem.startPlaying();
  std::optional<quellora::test::StrangerFlood> flood;
  if (state.range(0) != 0) flood.emplace(std::vector{subsystem.controlSocketPort(), subsystem.timingSocketPort()});

  std::vector<double> periods;
  for (auto _ : state) {
    // A second of audio written as it falls due; the packets' arrivals mark the passes.
    const auto start = Clock::now();
    int written = 0;
    std::optional<Clock::time_point> passStart;
    Clock::time_point lastArrival{};
    while (Clock::now() - start < std::chrono::seconds(1)) {
      const int due = static_cast<int>(std::chrono::duration<double>(Clock::now() - start).count() * kBlocksPerSecond);
      if (due > written && sender->write(due - written)) written = due;
      if (!speaker->audio.waitForDatagram(std::chrono::milliseconds(2))) continue;
      for (foundation::Data packet; speaker->audio.take(packet);) {
        const auto now = Clock::now();
        if (!passStart || now - lastArrival > kNewPass) {
          if (passStart) periods.push_back(std::chrono::duration<double, std::milli>(now - *passStart).count());
          passStart = now;
        }
        lastArrival = now;
      }
    }
  }
  const std::uint64_t flooded = flood ? flood->stop() : 0;
  subsystem.stopPlaying();
  double sum = 0;
  for (double period : periods) sum += period;
  state.counters["period_ms"] = periods.empty() ? 0 : sum / static_cast<double>(periods.size());
  state.counters["period_max_ms"] = periods.empty() ? 0 : *std::max_element(periods.begin(), periods.end());
  state.counters["flood_datagrams"] = benchmark::Counter(static_cast<double>(flooded), benchmark::Counter::kIsRate);
  sender.reset();
}
BENCHMARK(BM_SendLoopPeriod)->ArgName("flood")->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
