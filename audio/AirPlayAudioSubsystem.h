#pragma once
// The speakers' family and the AirPlay sender. It finds speakers through the reachability-tested
// service browser and keeps one AirPlayAudioDevice each; while audio plays it takes every whole
// block of 352 frames from the streaming ring every 50 ms on its socket queue, encodes it once,
// keeps it in a ring of 512 packets and sends it to every speaker whose session streams
// (encrypted for those that want it). It sends sync datagrams about once a second, answers timing
// requests with its NTP clock and resends packets speakers report lost.
//
// Main thread: discovery, the song, the sessions' connect and disconnect, and the router's stream
// operations. Socket queue: the send loop and every UDP event. The device lists are shared between
// the two under `_devicesMutex`; the stream's sockets, packets and encoder are handed to the socket
// queue at preparation and dropped there at the end.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/AudioSubsystem.h"
#include "audio/ZVNetServiceBrowserDelegate.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Value.h"
#include "sockets/UdpSocketDelegate.h"

namespace sockets {
class UdpSocket;
}

namespace quellora {

class AirPlayAudioDevice;
class AirPlayEncoder;
class AirPlayPacket;
class ZVNetServiceBrowser;
struct SharedBufferStruct;

class AirPlayAudioSubsystem : public AudioSubsystem,
                              public ZVNetServiceBrowserDelegate,
                              public sockets::UdpSocketDelegate {
 public:
  static constexpr std::uint32_t kBlockFrames = 352;
  static constexpr std::uint32_t kBlockBytes = 1408;
  static constexpr std::size_t kPacketRingSize = 512;
  static constexpr std::uint16_t kFirstSequence = 39564;
  static constexpr std::uint32_t kRtpTimeBase = 0xBD81D5BC;
  static constexpr std::uint64_t kControlPort = 6001;
  static constexpr std::uint64_t kTimingPort = 6002;
  static constexpr double kSendTimeout = 0.5;
  static constexpr long kAudioTag = 1;
  static constexpr long kControlTag = 2;
  static constexpr long kTimingTag = 3;
  static constexpr std::uint64_t kMinimumLatencyInFrames = 55125;
  static constexpr std::uint64_t kNtpEraOffset = 2208988800ULL;

  explicit AirPlayAudioSubsystem(AudioController& controller);
  ~AirPlayAudioSubsystem() override;

  void scanForDevices() override;
  void refreshDevices() override;
  void prepareAudioStream(AudioDataSourceStruct* dataSource) override;
  void startPlaying() override;
  void stopPlaying() override;
  void endAudioStream() override;
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;

  void netServiceBrowserDidDiscoverService(ZVNetServiceBrowser& browser,
                                           const std::shared_ptr<bonjour::NetService>& service) override;
  void netServiceBrowserDidLoseService(ZVNetServiceBrowser& browser,
                                       const std::shared_ptr<bonjour::NetService>& service) override;

  // From a device's session (main thread).
  void airPlayAudioDeviceDidConnect(AirPlayAudioDevice& device);
  void airPlayAudioDeviceDidDisconnect(AirPlayAudioDevice& device);
  // The local ports of the stream's control and timing sockets; 0 without one.
  std::uint16_t controlSocketPort() const { return _controlSocketPort.load(); }
  std::uint16_t timingSocketPort() const { return _timingSocketPort.load(); }
  std::uint16_t rtpSequence() const { return _rtpSequence.load(); }
  std::uint32_t rtpRemoteTime() const;
  std::uint32_t rtpLocalTime() const;
  // Uptime-based NTP time: seconds in the high half, fraction in the low half.
  static std::uint64_t ntpNow();

  // The datagrams the sender builds from what a speaker sent (pure, for any thread): the timing
  // reply (none for a request under 32 bytes), the sequence a resend request asks for (none under
  // 6 bytes), and the 20-byte sync datagram.
  static std::optional<foundation::Data> timingReply(const foundation::Data& request, std::uint64_t receivedAt,
                                                     std::uint64_t sentAt);
  static std::optional<std::uint16_t> resendSequence(const foundation::Data& request);
  static std::array<std::uint8_t, 20> syncPacket(bool first, std::uint32_t localTimeWithLatency, std::uint64_t ntp,
                                                 std::uint32_t remoteTime);

  void udpSocketDidReceiveData(sockets::UdpSocket& socket, const foundation::Data& data,
                               const foundation::Data& address) override;
  void udpSocketDidNotSendDataWithTag(sockets::UdpSocket& socket, long tag, const foundation::Error& error) override;

  const std::shared_ptr<ZVNetServiceBrowser>& serviceBrowser() const { return _serviceBrowser; }
  std::uint32_t clientIdentifier() const { return _clientIdentifier; }
  std::vector<std::shared_ptr<AirPlayAudioDevice>> connectedDevices() const;
  foundation::DispatchQueue& socketQueue() const { return *_socketQueue; }

 private:
  struct Stream;  // what one stream's passes use: sockets, packets, encoder, counters

  void processAudio();
  void sendAudioPacket(AirPlayPacket& packet, AirPlayAudioDevice& device);
  // Socket queue, `_devicesMutex` held.
  void sendControlPacketToDevice(AirPlayAudioDevice* device, bool isFirstPacket);
  void receiveTimingRequest(const foundation::Data& request, const foundation::Data& address);
  void receiveResendRequest(const foundation::Data& request, const std::shared_ptr<AirPlayAudioDevice>& device);
  // Socket queue: the datagrams dropped since the last report (from senders no device claims, and
  // those a socket had no room for), in a few lines at most once an interval, or now when `now`.
  void reportDroppedDatagrams(bool now);
  std::shared_ptr<sockets::UdpSocket> socketOnPort(std::uint64_t port);
  void onSocketQueue(std::function<void(AirPlayAudioSubsystem&)> work);
  void endActivity();

  std::shared_ptr<foundation::DispatchQueue> _socketQueue;
  std::shared_ptr<ZVNetServiceBrowser> _serviceBrowser;
  std::shared_ptr<Song> _song;
  std::uint32_t _clientIdentifier;
  std::atomic<bool> _isProcessingAudio{false};
  std::atomic<std::uint16_t> _controlSocketPort{0};
  std::atomic<std::uint16_t> _timingSocketPort{0};
  std::atomic<std::uint16_t> _rtpSequence{kFirstSequence};
  std::atomic<std::uint32_t> _audioFramesSentCount{0};
  std::atomic<std::uint32_t> _rtpTimeBase{kRtpTimeBase};
  std::uint64_t _lastControlTime = 0;  // socket queue
  // Socket queue: datagrams from unknown senders not yet reported, the latest one's address, and
  // the uptime before which no report is due.
  std::uint64_t _unknownSenderDatagrams = 0;
  foundation::Data _latestUnknownSender;
  double _droppedDatagramsReportDue = 0;

  mutable std::mutex _devicesMutex;
  std::vector<std::shared_ptr<AirPlayAudioDevice>> _airPlayDevices;
  std::vector<std::shared_ptr<AirPlayAudioDevice>> _connectedDevices;

  std::mutex _activityMutex;
  bool _activityHeld = false;

  std::unique_ptr<Stream> _stream;  // socket queue
};

}  // namespace quellora
