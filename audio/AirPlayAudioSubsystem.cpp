/*
 * Keeps the lists of discovered and connected speakers and streams the router's audio ring to the
 * connected ones over UDP, along with clock sync datagrams and answers to their timing and resend
 * requests. prepareAudioStream builds the stream on the calling thread and hands it to the serial
 * socket queue, where passes, replies and teardown then run one at a time. startPlaying begins a
 * chain of passes that re-queue themselves until stopPlaying clears the flag, and endAudioStream
 * destroys the stream behind whatever is already queued. The device lists are also touched outside
 * that queue, so _devicesMutex guards them. The counters for frames and sequence restart with each
 * prepared stream.
 */
#include "audio/AirPlayAudioSubsystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/Logging.h"
#include "app/ZVRandom.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AirPlayEncoder.h"
#include "audio/AirPlayPacket.h"
#include "audio/AudioController.h"
#include "audio/AudioDataSource.h"
#include "audio/SharedBuffer.h"
#include "audio/ZVNetServiceBrowser.h"
#include "bonjour/NetService.h"
#include "foundation/ProcessInfo.h"
#include "sockets/SocketAddress.h"
#include "sockets/UdpSocket.h"

namespace quellora {
namespace {

// The wait between the end of one pass and the start of the next. A pass sends every full block
// that is waiting, so this sets how bursty the sending is, not how much gets sent.
constexpr std::chrono::nanoseconds kPassPeriod{50'000'000};
// timingReply reads the request up to byte 31, so anything shorter is refused.
constexpr std::size_t kTimingPacketLength = 32;
// The sequence number sits in bytes 4 and 5, so a request needs at least six bytes.
constexpr std::size_t kResendRequestLength = 6;
// A flood of datagrams is reported once in this many seconds, not once a datagram.
constexpr double kDroppedDatagramsReportInterval = 10;

// Most significant byte first: 0x01020304 in 4 bytes gives 01 02 03 04, the first from a shift by
// 24. Bits of the value above the given width are dropped, and the caller must have that many
// bytes of room at the target.
void writeBigEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Cut down to whole seconds, so that comparing two results tells whether the second has changed.
std::uint64_t uptimeSeconds() { return static_cast<std::uint64_t>(foundation::ProcessInfo::systemUptime()); }

}  // namespace

// State of one streaming session. After the hand-over in prepareAudioStream it is used on the
// socket queue, which is why its fields carry no lock of their own.
struct AirPlayAudioSubsystem::Stream {
  SharedBufferStruct* audioBuffer = nullptr;  // the router's, not owned
  // This reader's own place in the ring. It moves on one block at a time, whether the block is
  // sent or skipped.
  std::uint32_t audioBufferReadPosition = 0;
  foundation::Data audioData = foundation::Data(kBlockBytes, 0);
  // A ring of reused packets. The ones already sent stay here until overwritten, which is what
  // makes a resend possible.
  std::vector<std::shared_ptr<AirPlayPacket>> recentAudioPackets;
  // The slot the next sent block goes into; once the ring has gone round, that is the oldest
  // packet.
  std::size_t currentAudioPacketIndex = 0;
  std::shared_ptr<sockets::UdpSocket> audioSocket;
  std::shared_ptr<sockets::UdpSocket> controlSocket;
  std::shared_ptr<sockets::UdpSocket> timingSocket;
  // Null when prepareAudioStream got no data source; a pass then prepares its packets with a null
  // pointer and length zero.
  std::shared_ptr<AirPlayEncoder> encoder;
};

// The random client identifier is drawn once and given to the packets and the encoder of each
// stream this object prepares.
AirPlayAudioSubsystem::AirPlayAudioSubsystem(AudioController& controller)
    : AudioSubsystem(controller),
      _socketQueue(foundation::DispatchQueue::serial("com.orvexa.airplaySocketQueue",
                                                     foundation::DispatchQueue::Priority::High)),
      _clientIdentifier(ZVRandom::uint32()) {}

// Passes and the stream's tasks hold the subsystem while they run, so none is under way here; the
// stream (its sockets) goes before the queue it reports on.
AirPlayAudioSubsystem::~AirPlayAudioSubsystem() {
  if (_serviceBrowser) _serviceBrowser->stop();
}

// Queued work holds the subsystem weakly, so it doesn't keep it alive; if the subsystem is gone
// when its turn comes, the work is dropped. While it runs, the locked pointer keeps the subsystem
// in place. shared_from_this needs a living shared owner, so this can't be called from the
// constructor or the destructor.
void AirPlayAudioSubsystem::onSocketQueue(std::function<void(AirPlayAudioSubsystem&)> work) {
  std::weak_ptr<AirPlayAudioSubsystem> weak = std::static_pointer_cast<AirPlayAudioSubsystem>(shared_from_this());
  _socketQueue->async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Discovery.

void AirPlayAudioSubsystem::scanForDevices() {
  // An existing browser means the scan has begun, so further calls change nothing.
  if (_serviceBrowser) return;
  _serviceBrowser = ZVNetServiceBrowser::create();
  // The delegate is in place before the search starts, so the first results already have somewhere
  // to go.
  _serviceBrowser->setDelegate(std::static_pointer_cast<AirPlayAudioSubsystem>(shared_from_this()));
  _serviceBrowser->setKeepLostServicesIfReachable(true);
  _serviceBrowser->searchForServicesOfType("_raop._tcp.", "local.");
}

void AirPlayAudioSubsystem::refreshDevices() {
  if (_serviceBrowser) _serviceBrowser->recheckReachability();
}

// The identifier alone decides whether a speaker is known: "AB12@Den" found after "AB12@Kitchen"
// goes to the existing device as a new service and makes no second device.
void AirPlayAudioSubsystem::netServiceBrowserDidDiscoverService(ZVNetServiceBrowser&,
                                                                const std::shared_ptr<bonjour::NetService>& service) {
  const std::string identifier = AirPlayAudioDevice::airPlayIdentifierFromNetworkName(service->name());
  for (const auto& device : audioDevices()) {
    if (device->deviceIdentifier() != identifier) continue;
    if (auto airPlay = std::dynamic_pointer_cast<AirPlayAudioDevice>(device)) {
      LogMessage(5, "Ignoring duplicate AirPlay identifier %@", service->name());
      airPlay->updateNetService(service);
      return;
    }
  }
  auto device = AirPlayAudioDevice::initWithSubsystemNetService(
      std::static_pointer_cast<AirPlayAudioSubsystem>(shared_from_this()), service);
  {
    // The lock covers just the list that incoming datagrams are matched against. It is released
    // before addAudioDevice, so nothing that call leads to runs under it.
    std::lock_guard lock(_devicesMutex);
    _airPlayDevices.push_back(device);
  }
  addAudioDevice(device);
}

// Matches on the whole service name, where discovery matches on the identifier. A loss reported
// under a name the device no longer holds therefore removes nothing.
void AirPlayAudioSubsystem::netServiceBrowserDidLoseService(ZVNetServiceBrowser&,
                                                            const std::shared_ptr<bonjour::NetService>& service) {
  for (const auto& device : audioDevices()) {
    auto airPlay = std::dynamic_pointer_cast<AirPlayAudioDevice>(device);
    if (!airPlay || airPlay->netService()->name() != service->name()) continue;
    LogMessage(5, "Dropped AirPlay device %@", service->name());
    {
      std::lock_guard lock(_devicesMutex);
      std::erase(_airPlayDevices, airPlay);
    }
    removeAudioDevice(device);
    // Leaving right after the removal also keeps the loop from going on over a list that has just
    // changed.
    return;
  }
}

// Sessions and the song.

void AirPlayAudioSubsystem::musicPlayerDidStartSong(MusicPlayer&, const std::shared_ptr<Song>& song) {
  // Kept so that a speaker connecting in the middle of a song can be shown it too.
  _song = song;
  // Loops over a copy, so showSong runs without _devicesMutex held.
  for (const auto& device : connectedDevices()) device->showSong(song);
}

std::vector<std::shared_ptr<AirPlayAudioDevice>> AirPlayAudioSubsystem::connectedDevices() const {
  std::lock_guard lock(_devicesMutex);
  return _connectedDevices;
}

// Once listed, the speaker gets audio from the next block on. The sync packet marked as first goes
// to it alone and must be sent from the socket queue, where the stream lives; a speaker gone by
// then is skipped. The song passed at the end is null if none has started yet.
void AirPlayAudioSubsystem::airPlayAudioDeviceDidConnect(AirPlayAudioDevice& device) {
  auto shared = std::static_pointer_cast<AirPlayAudioDevice>(device.shared_from_this());
  {
    std::lock_guard lock(_devicesMutex);
    _connectedDevices.push_back(shared);
  }
  audioController().ensureMinimumAudioLatency(kMinimumLatencyInFrames);
  std::weak_ptr<AirPlayAudioDevice> weak = shared;
  onSocketQueue([weak](AirPlayAudioSubsystem& self) {
    auto device = weak.lock();
    if (!device) return;
    std::lock_guard lock(self._devicesMutex);
    self.sendControlPacketToDevice(device.get(), true);
  });
  device.showSong(_song);
}

void AirPlayAudioSubsystem::airPlayAudioDeviceDidDisconnect(AirPlayAudioDevice& device) {
  std::lock_guard lock(_devicesMutex);
  // Compares addresses, so a device that never got as far as connecting simply matches nothing.
  std::erase_if(_connectedDevices, [&device](const auto& connected) { return connected.get() == &device; });
}

// Clocks.

std::uint32_t AirPlayAudioSubsystem::rtpRemoteTime() const { return _rtpTimeBase.load() + _audioFramesSentCount.load(); }

// Shares its base with rtpRemoteTime but counts the frames rendered locally instead of those sent,
// so the gap between the two is audio sent ahead of local playback. Both are 32-bit and wrap, so
// compare them by difference.
std::uint32_t AirPlayAudioSubsystem::rtpLocalTime() const {
  return _rtpTimeBase.load() + static_cast<std::uint32_t>(audioController().localAudioFramesRenderedCount());
}

// Seconds in the upper 32 bits, the fraction of a second in the lower 32. An uptime of 10.5 gives
// 10 plus the era offset above and 0x7FFFFFFF below. Scaling by 4294967295 rather than 2^32 keeps
// the fraction within 32 bits. The source is uptime, not the calendar, so values mean something
// only against others from this same clock.
std::uint64_t AirPlayAudioSubsystem::ntpNow() {
  const double uptime = foundation::ProcessInfo::systemUptime();
  const double whole = std::floor(uptime);
  const std::uint32_t seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole) + kNtpEraOffset);
  const std::uint32_t fraction = static_cast<std::uint32_t>((uptime - whole) * 4294967295.0);
  return (static_cast<std::uint64_t>(seconds) << 32) | fraction;
}

// The stream.

std::shared_ptr<sockets::UdpSocket> AirPlayAudioSubsystem::socketOnPort(std::uint64_t port) {
  auto socket = sockets::UdpSocket::create(std::static_pointer_cast<AirPlayAudioSubsystem>(shared_from_this()),
                                           *_socketQueue);
  // Port 0 asks for a socket that just sends: it is returned without being bound here and without
  // receiving.
  if (port == 0) return socket;
  bool bound = false;
  // Climbs from the wanted port to the first that can be bound: with 6001 and 6002 taken, 6003 is
  // used. The counter is 64 bits wide, so it can't wrap at the upper end.
  for (; port <= 65534; ++port) {
    if (socket->bindToPort(static_cast<std::uint16_t>(port))) {
      bound = true;
      break;
    }
    // A failed bind leaves the socket usable only when the port was taken; start afresh each time.
    socket = sockets::UdpSocket::create(std::static_pointer_cast<AirPlayAudioSubsystem>(shared_from_this()),
                                        *_socketQueue);
  }
  // Null means the stream runs without this socket: its port is stored as 0 and sends through it
  // are skipped.
  if (!bound) {
    LogMessage(5, "No available ports");
    return nullptr;
  }
  if (!socket->beginReceiving()) {
    socket->close();
    LogMessage(5, "Error starting socket for port %d", static_cast<int>(port));
    return nullptr;
  }
  return socket;
}

void AirPlayAudioSubsystem::prepareAudioStream(AudioDataSourceStruct* dataSource) {
  auto stream = std::make_unique<Stream>();
  stream->audioBuffer = audioController().streamingAudioBuffer();
  stream->recentAudioPackets.reserve(kPacketRingSize);
  // All packets are made here and refilled in turn by the passes, so the ring never grows while
  // playing.
  for (std::size_t i = 0; i < kPacketRingSize; ++i) {
    stream->recentAudioPackets.push_back(std::make_shared<AirPlayPacket>(_clientIdentifier));
  }
  _audioFramesSentCount = 0;
  _rtpSequence = kFirstSequence;
  _rtpTimeBase = kRtpTimeBase;
  stream->audioSocket = socketOnPort(0);
  stream->controlSocket = socketOnPort(kControlPort);
  stream->timingSocket = socketOnPort(kTimingPort);
  // Asks the socket for its port instead of using the constant, as socketOnPort may have moved to
  // a higher one.
  _controlSocketPort = stream->controlSocket ? stream->controlSocket->localPort() : 0;
  _timingSocketPort = stream->timingSocket ? stream->timingSocket->localPort() : 0;
  if (dataSource != nullptr) {
    stream->encoder = AirPlayEncoder::initWithIdentifierStream(_clientIdentifier, AudioDataSourceGetFormat(dataSource));
  }
  // std::function needs a copyable callable and a unique_ptr isn't one, so it travels inside a
  // shared_ptr. The assignment on the queue also destroys any earlier stream there, between
  // passes.
  auto handOver = std::make_shared<std::unique_ptr<Stream>>(std::move(stream));
  onSocketQueue([handOver](AirPlayAudioSubsystem& self) { self._stream = std::move(*handOver); });
}

void AirPlayAudioSubsystem::startPlaying() {
  // Set before the work is queued, because processAudio returns at once, without scheduling
  // another pass, while this is false.
  _isProcessingAudio = true;
  SharedBufferStruct* ring = audioController().streamingAudioBuffer();
  // The position is taken now and not when the queue gets to it, so audio written in between is
  // still sent.
  const std::uint32_t start = ring != nullptr ? SharedBufferGetStart(ring) : 0;
  const std::uint64_t now = uptimeSeconds();
  onSocketQueue([start, now](AirPlayAudioSubsystem& self) {
    if (self._stream) {
      self._stream->audioBufferReadPosition = start;
      std::fill(self._stream->audioData.begin(), self._stream->audioData.end(), 0);
    }
    // Counts the current second as done, so the first periodic sync waits for the next one.
    self._lastControlTime = now;
    self.processAudio();
  });
}

// One pass: sends what is waiting in the ring, then schedules the next. It goes on scheduling even
// without a stream or speakers, and ends when the playing flag is found cleared at the start of a
// pass.
void AirPlayAudioSubsystem::processAudio() {
  if (!_isProcessingAudio) return;
  reportDroppedDatagrams(false);
  {
    std::lock_guard lock(_activityMutex);
    // A pass under way when playing stopped begins nothing, so none stays held after stopPlaying.
    if (!_activityHeld && _isProcessingAudio) {
      LogMessage(5, "Disabling App Nap for AirPlay streaming");
      _activityHeld = true;
    }
  }
  Stream* stream = _stream.get();
  if (stream != nullptr && stream->audioBuffer != nullptr) {
    // A late pass catches up by sending several blocks in a row.
    while (SharedBufferHasMoreThan(stream->audioBuffer, stream->audioBufferReadPosition, kBlockBytes)) {
      // Taken anew for each block, so a connect or disconnect can get in between blocks and not
      // wait for the whole backlog.
      std::unique_lock lock(_devicesMutex);
      if (!_connectedDevices.empty()) {
        const std::uint64_t now = uptimeSeconds();
        // At most one sync per second of uptime: blocks at 41.2 and 41.7 share one, and the block
        // at 42.0 brings the next.
        if (now != _lastControlTime) {
          _lastControlTime = now;
          // The mutex is already held here, as the call walks _connectedDevices without locking
          // it.
          sendControlPacketToDevice(nullptr, false);
        }
        SharedBufferRead(stream->audioBuffer, &stream->audioBufferReadPosition, stream->audioData.data(), kBlockBytes);
        // Refilling this slot discards its old packet, which from then on can't be resent.
        AirPlayPacket& packet = *stream->recentAudioPackets[stream->currentAudioPacketIndex];
        const void* bytes = nullptr;
        std::uint64_t length = 0;
        if (stream->encoder) {
          stream->encoder->encode(stream->audioData);
          bytes = stream->encoder->encodedBytes();
          length = stream->encoder->encodedLength();
        }
        // Encoded and stamped once for all speakers. The counters move on after sending, so the
        // time is that of the block's first frame.
        packet.prepareDataLengthSequenceTime(bytes, length, _rtpSequence.load(), rtpRemoteTime());
        for (const auto& device : _connectedDevices) sendAudioPacket(packet, *device);
        stream->currentAudioPacketIndex = (stream->currentAudioPacketIndex + 1) % kPacketRingSize;
      } else {
        // The ring is read on even with nobody listening, so a speaker that connects later starts
        // at the current audio and not at a backlog.
        SharedBufferSkip(stream->audioBuffer, &stream->audioBufferReadPosition, kBlockBytes);
      }
      lock.unlock();
      // Skipped blocks count as well, which keeps the RTP time in step with the place in the ring.
      // The sequence below wraps from 65535 to 0.
      _audioFramesSentCount = _audioFramesSentCount.load() + kBlockFrames;
      _rtpSequence = static_cast<std::uint16_t>(_rtpSequence.load() + 1);
    }
  }
  std::weak_ptr<AirPlayAudioSubsystem> weak = std::static_pointer_cast<AirPlayAudioSubsystem>(shared_from_this());
  _socketQueue->after(kPassPeriod, [weak] {
    if (auto self = weak.lock()) self->processAudio();
  });
}

// Used for first sends and for resends, on the socket queue. A speaker without a known audio
// address is passed over silently.
void AirPlayAudioSubsystem::sendAudioPacket(AirPlayPacket& packet, AirPlayAudioDevice& device) {
  if (!_stream || !_stream->audioSocket) return;
  std::optional<foundation::Data> address = device.audioSocketAddress();
  if (!address) return;
  // Chosen per speaker, so one prepared packet serves both kinds.
  const foundation::Data& bytes = device.deviceRequiresEncryption() ? packet.encryptedData() : packet.data();
  _stream->audioSocket->sendData(bytes, *address, kSendTimeout, kAudioTag);
}

// Twenty bytes: a four-byte header, the local RTP time with latency at 4, the NTP time at 8 and
// the RTP time of the next block to send at 16. The first packet differs only in bit 0x10 of byte
// 0.
std::array<std::uint8_t, 20> AirPlayAudioSubsystem::syncPacket(bool first, std::uint32_t localTimeWithLatency,
                                                                std::uint64_t ntp, std::uint32_t remoteTime) {
  std::array<std::uint8_t, 20> packet{};
  packet[0] = first ? 0x90 : 0x80;
  packet[1] = 0xD4;
  packet[2] = 0x00;
  packet[3] = 0x07;
  writeBigEndian(&packet[4], localTimeWithLatency, 4);
  writeBigEndian(&packet[8], ntp, 8);
  writeBigEndian(&packet[16], remoteTime, 4);
  return packet;
}

// A null device means all connected ones, and the caller must then hold _devicesMutex. The remote
// time and the NTP time are read once, so every speaker served by the call gets the same two
// values.
void AirPlayAudioSubsystem::sendControlPacketToDevice(AirPlayAudioDevice* device, bool isFirstPacket) {
  if (!_stream || !_stream->controlSocket) return;
  const std::uint32_t remoteTime = rtpRemoteTime();
  const std::uint64_t ntp = ntpNow();
  auto send = [&](AirPlayAudioDevice& target) {
    std::optional<foundation::Data> address = target.controlSocketAddress();
    if (!address) return;
    // Latency is each speaker's own. With 1000 frames rendered and the default of 11025, the field
    // holds the time base plus 12025.
    const auto bytes = syncPacket(isFirstPacket, rtpLocalTime() + static_cast<std::uint32_t>(target.audioLatencyInFrames()),
                                  ntp, remoteTime);
    _stream->controlSocket->sendData(foundation::Data(bytes.begin(), bytes.end()), *address, kSendTimeout, kControlTag);
  };
  if (device != nullptr) {
    send(*device);
  } else {
    for (const auto& connected : _connectedDevices) send(*connected);
  }
}

// Turns the request into its own answer, keeping its length and any bytes not written here. The
// eight bytes at 24 are copied to 8, then the times of receipt and sending go to 16 and 24. The
// copy reads from the request, not the reply, so it can't pick up a field already overwritten.
std::optional<foundation::Data> AirPlayAudioSubsystem::timingReply(const foundation::Data& request,
                                                                   std::uint64_t receivedAt, std::uint64_t sentAt) {
  if (request.size() < kTimingPacketLength) return std::nullopt;
  foundation::Data reply = request;
  writeBigEndian(&reply[16], receivedAt, 8);
  reply[0] = 0x80;
  reply[1] = 0xD3;
  reply[2] = 0x00;
  reply[3] = 0x07;
  std::copy(request.begin() + 24, request.begin() + 32, reply.begin() + 8);
  writeBigEndian(&reply[24], sentAt, 8);
  return reply;
}

std::optional<std::uint16_t> AirPlayAudioSubsystem::resendSequence(const foundation::Data& request) {
  if (request.size() < kResendRequestLength) return std::nullopt;
  // High byte first: 0x12 and 0x34 give 0x1234, or 4660.
  return static_cast<std::uint16_t>((request[4] << 8) | request[5]);
}

void AirPlayAudioSubsystem::udpSocketDidReceiveData(sockets::UdpSocket& socket, const foundation::Data& data,
                                                    const foundation::Data& address) {
  std::shared_ptr<AirPlayAudioDevice> sender;
  {
    std::lock_guard lock(_devicesMutex);
    // Speakers may share a host (several receivers on one machine): the one whose session port
    // the datagram came from first, then the first that claims the address.
    const std::uint16_t port = sockets::SocketAddress::port(address);
    // Searches the discovered speakers, not just the connected ones, so timing requests are
    // answered while a session is still being set up. The port is tested first because a match in
    // isAddressableAs teaches the device the address; a speaker on the same host with other ports
    // must not be asked before the right one.
    for (const auto& device : _airPlayDevices) {
      if (device->usesSpeakerPort(port) && device->isAddressableAs(address)) {
        sender = device;
        break;
      }
    }
    for (std::size_t i = 0; !sender && i < _airPlayDevices.size(); ++i) {
      if (_airPlayDevices[i]->isAddressableAs(address)) sender = _airPlayDevices[i];
    }
  }
  if (!sender) {
    // Only a count and the latest address are kept, so a flood costs no log line per datagram.
    ++_unknownSenderDatagrams;
    _latestUnknownSender = address;
    reportDroppedDatagrams(false);
    return;
  }
  if (!_stream) return;
  // Sockets are told apart by identity. A late datagram from the socket of a replaced stream
  // matches neither and is ignored.
  if (&socket == _stream->timingSocket.get()) {
    receiveTimingRequest(data, address);
  } else if (&socket == _stream->controlSocket.get()) {
    receiveResendRequest(data, sender);
  }
}

// The next due time moves only when something was logged, so the first drop after a quiet spell is
// reported at once and later ones are gathered. If one is logged at uptime 100, 500 more by 104
// wait, and the first call from 110 on logs them as one line. Passing true skips the wait.
void AirPlayAudioSubsystem::reportDroppedDatagrams(bool now) {
  const double uptime = foundation::ProcessInfo::systemUptime();
  if (!now && uptime < _droppedDatagramsReportDue) return;
  bool reported = _unknownSenderDatagrams > 0;
  if (_unknownSenderDatagrams == 1) {
    LogMessage(5, "Received message from unknown device at %@", sockets::SocketAddress::host(_latestUnknownSender));
  } else if (_unknownSenderDatagrams > 1) {
    LogMessage(5, "Received %llu messages from unknown devices, the latest at %@",
               static_cast<unsigned long long>(_unknownSenderDatagrams),
               sockets::SocketAddress::host(_latestUnknownSender));
  }
  _unknownSenderDatagrams = 0;
  if (_stream) {
    for (const auto& [kind, socket] : {std::pair{"Control", _stream->controlSocket.get()},
                                       std::pair{"Timing", _stream->timingSocket.get()}}) {
      const std::uint64_t dropped = socket != nullptr ? socket->takeDroppedDatagramCount() : 0;
      if (dropped == 0) continue;
      LogMessage(5, "%@ socket dropped %llu datagrams that came faster than they were handled", std::string(kind),
                 static_cast<unsigned long long>(dropped));
      reported = true;
    }
  }
  if (reported) _droppedDatagramsReportDue = uptime + kDroppedDatagramsReportInterval;
}

void AirPlayAudioSubsystem::receiveTimingRequest(const foundation::Data& request, const foundation::Data& address) {
  const std::uint64_t receivedAt = ntpNow();
  // The sending time is read again here, after receivedAt, so the reply's two times are in order.
  std::optional<foundation::Data> reply = timingReply(request, receivedAt, ntpNow());
  if (!reply) {
    LogMessage(5, "Ignoring timing request of %d bytes", static_cast<int>(request.size()));
    return;
  }
  if (_stream && _stream->timingSocket) _stream->timingSocket->sendData(std::move(*reply), address, kSendTimeout, kTimingTag);
}

void AirPlayAudioSubsystem::receiveResendRequest(const foundation::Data& request,
                                                 const std::shared_ptr<AirPlayAudioDevice>& device) {
  std::optional<std::uint16_t> sequence = resendSequence(request);
  if (!sequence) {
    LogMessage(5, "Ignoring resend request of %d bytes", static_cast<int>(request.size()));
    return;
  }
  std::weak_ptr<AirPlayAudioDevice> weak = device;
  // The search takes its turn on the queue, by which time the speaker or the stream may be gone;
  // both are checked again.
  onSocketQueue([weak, sequence = *sequence](AirPlayAudioSubsystem& self) {
    auto device = weak.lock();
    if (!device || !self._stream) return;
    for (const auto& packet : self._stream->recentAudioPackets) {
      // The size test turns away a slot whose packet holds less than a header, even if its
      // sequence number happens to match.
      if (packet->sequence() == sequence && packet->data().size() >= AirPlayPacket::kHeaderSize) {
        self.sendAudioPacket(*packet, *device);
        return;
      }
    }
    LogMessage(5, "Couldn't resend packet %d, gone from queue", static_cast<int>(sequence));
  });
}

void AirPlayAudioSubsystem::udpSocketDidNotSendDataWithTag(sockets::UdpSocket&, long tag, const foundation::Error& error) {
  // The tag is the one passed to sendData and names the kind of datagram. Nothing is sent again
  // from here.
  const char* kind = tag == kAudioTag ? "Audio" : tag == kControlTag ? "Control" : tag == kTimingTag ? "Timing" : "Unknown";
  LogMessage(5, "%@ socket did not send: %@", std::string(kind), error.description());
}

void AirPlayAudioSubsystem::stopPlaying() {
  // Cleared before endActivity takes the mutex. A pass rechecks the flag under that mutex, so it
  // either marks the activity first and has it cleared below, or sees the flag down and marks
  // nothing. The stream itself stays until endAudioStream.
  _isProcessingAudio = false;
  LogMessage(5, "Turning App Nap back on");
  endActivity();
}

void AirPlayAudioSubsystem::endActivity() {
  std::lock_guard lock(_activityMutex);
  _activityHeld = false;
}

void AirPlayAudioSubsystem::endAudioStream() {
  _controlSocketPort = 0;
  _timingSocketPort = 0;
  // Queued, so a pass under way keeps its stream to the end. The forced report comes before the
  // reset because the sockets' drop counts go away with the stream.
  onSocketQueue([](AirPlayAudioSubsystem& self) {
    self.reportDroppedDatagrams(true);
    self._stream.reset();
  });
}

}  // namespace quellora
