#pragma once
// The AirPlay sender on loopback, for its tests and benchmarks: one subsystem with its stream
// prepared, the speakers it finds (each an RTSP session scripted by FakeSpeaker and three UDP
// ports), and the streaming ring it sends from. Main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeSpeaker.h"
#include "SpeakerPort.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "audio/AudioController.h"
#include "audio/SharedBuffer.h"
#include "audio/ZVNetServiceBrowser.h"
#include "bonjour/NetService.h"
#include "foundation/RunLoop.h"
#include "sockets/SocketAddress.h"

namespace quellora::test {

using foundation::Data;

constexpr auto kWait = std::chrono::seconds(30);

inline bool waitFor(const std::function<bool()>& condition) {
  return foundation::RunLoop::main().runUntil(condition, kWait);
}

// A speaker as the service browser finds it: its RTSP session scripted on loopback, naming its
// three UDP ports in the SETUP answer.
struct Speaker {
  SpeakerPort audio, control, timing;
  std::shared_ptr<bonjour::NetService> service;
  std::shared_ptr<FakeSpeaker> rtsp;
  std::shared_ptr<AirPlayAudioDevice> device;

  const SpeakerRequest* request(const std::string& method) const {
    for (const auto& request : rtsp->requests()) {
      if (request.method == method) return &request;
    }
    return nullptr;
  }
};

inline Data timingRequest() {
  Data request(32, 0);
  request[0] = 0x80;
  request[1] = 0xD2;
  request[7] = 0x07;
  return request;
}

inline Data resendRequest(const Data& packet) { return {0x80, 0xD5, 0x00, 0x01, packet[2], packet[3], 0x00, 0x01}; }

// One subsystem with its stream prepared, the speakers it finds, and the streaming ring it sends.
class Sender {
 public:
  Sender() {
    _controller = std::make_shared<AudioController>(std::vector<AudioController::SubsystemMaker>{
        [this](AudioController& controller) {
          _subsystem = std::make_shared<AirPlayAudioSubsystem>(controller);
          return _subsystem;
        }});
    _subsystem->prepareAudioStream(nullptr);
  }
  ~Sender() {
    _subsystem->stopPlaying();
    _subsystem->endAudioStream();
  }

  AirPlayAudioSubsystem& subsystem() { return *_subsystem; }

  // Found under `name`; its session not begun.
  std::unique_ptr<Speaker> discover(const std::string& name) {
    auto speaker = std::make_unique<Speaker>();
    Speaker* ports = speaker.get();
    speaker->rtsp = FakeSpeaker::start([ports](const SpeakerRequest& request) -> std::vector<std::string> {
      if (request.method == "SETUP") {
        return {test::okAnswer(request, "Transport: RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=" +
                                            std::to_string(ports->control.port()) + ";timing_port=" +
                                            std::to_string(ports->timing.port()) + ";server_port=" +
                                            std::to_string(ports->audio.port()) + "\r\nSession: 1\r\n")};
      }
      if (request.method == "RECORD") return {test::okAnswer(request, "Audio-Latency: 2205\r\n")};
      return {test::okAnswer(request)};
    });
    if (!speaker->rtsp) return nullptr;
    speaker->service = bonjour::NetService::resolved(
        "local.", "_raop._tcp.", name, "127.0.0.1", speaker->rtsp->port(),
        {*sockets::SocketAddress::fromHost("127.0.0.1", speaker->rtsp->port())}, Data{4, 'e', 't', '=', '0'});
    _subsystem->netServiceBrowserDidDiscoverService(*_browser, speaker->service);
    const std::string identifier = AirPlayAudioDevice::airPlayIdentifierFromNetworkName(name);
    for (const auto& device : _subsystem->audioDevices()) {
      if (device->deviceIdentifier() == identifier) speaker->device = std::dynamic_pointer_cast<AirPlayAudioDevice>(device);
    }
    return speaker;
  }

  // Its session set up to streaming; true once its first sync datagram came.
  bool connect(Speaker& speaker) {
    speaker.device->setEnabled(true);
    speaker.device->prepareAudioStream(nullptr);
    if (!waitFor([&] { return speaker.device->connectionState() == AirPlayAudioDevice::kStreaming; })) return false;
    return bigEndian(speaker.control.receive(), 0, 4) == 0x90D40007u;
  }

  void lose(const Speaker& speaker) { _subsystem->netServiceBrowserDidLoseService(*_browser, speaker.service); }

  // `blocks` more whole blocks into the streaming ring; the first write adds the byte beyond them
  // that lets the sender take the last one.
  bool write(int blocks) {
    const Data bytes(static_cast<std::size_t>(blocks) * AirPlayAudioSubsystem::kBlockBytes + (_written ? 0 : 1), 0);
    _written = true;
    return SharedBufferWrite(_controller->streamingAudioBuffer(), bytes.data(), bytes.size());
  }

  // `blocks` more blocks written, and the packets they became at `speaker`.
  std::vector<Data> stream(Speaker& speaker, int blocks) {
    std::vector<Data> packets;
    if (!write(blocks)) return packets;
    for (int i = 0; i < blocks; ++i) packets.push_back(speaker.audio.receive());
    return packets;
  }

 private:
  std::shared_ptr<AudioController> _controller;
  std::shared_ptr<AirPlayAudioSubsystem> _subsystem;
  std::shared_ptr<ZVNetServiceBrowser> _browser = ZVNetServiceBrowser::create();
  bool _written = false;
};

// A stranger on 127.0.0.2 sending 8000-byte datagrams to `ports` in turn as fast as it can, from a
// thread of its own, until it is stopped; `between` runs on that thread after every 64 datagrams.
class StrangerFlood {
 public:
  explicit StrangerFlood(std::vector<std::uint16_t> ports, std::function<void()> between = {})
      : _thread([this, ports = std::move(ports), between = std::move(between)] {
          SpeakerPort stranger("127.0.0.2");
          const Data datagram(8000, 0x80);
          while (_flooding) {
            for (std::size_t i = 0; i < 64; ++i) stranger.sendTo(ports[i % ports.size()], datagram);
            _sent += 64;
            if (between) between();
          }
        }) {}
  ~StrangerFlood() { stop(); }
  StrangerFlood(const StrangerFlood&) = delete;
  StrangerFlood& operator=(const StrangerFlood&) = delete;

  // Ends the flood; the datagrams it sent.
  std::uint64_t stop() {
    _flooding = false;
    if (_thread.joinable()) _thread.join();
    return _sent;
  }

 private:
  std::atomic<bool> _flooding{true};
  std::atomic<std::uint64_t> _sent{0};
  std::thread _thread;
};

}  // namespace quellora::test
