#pragma once
// One AirPlay speaker found by Bonjour ("_raop._tcp."): its capabilities from the TXT record and
// its RTSP session over TCP (ANNOUNCE, SETUP, RECORD, volume, song text and artwork, TEARDOWN, the
// digest password flow). The session and the connection's events run on the main thread; the
// sender's socket queue reads the UDP destinations, which the device learns and keeps under its
// own lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/AudioDevice.h"
#include "foundation/Value.h"
#include "sockets/TcpSocketDelegate.h"

namespace bonjour {
class NetService;
}

namespace sockets {
class TcpSocket;
}

namespace quellora {

class AirPlayAudioSubsystem;
class Song;

class AirPlayAudioDevice : public AudioDevice, public sockets::TcpSocketDelegate {
 public:
  enum ConnectionState : std::int32_t {
    kIdle = 0,
    kAnnouncing = 1,
    kSettingUp = 2,
    kRecordingRequested = 3,
    kStreaming = 4,
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::uint64_t kDefaultAudioLatencyInFrames = 11025;
  static constexpr std::uint32_t kFramesPerPacket = 352;
  static constexpr double kTimeout = 20.0;

  // "<identifier>@<name>": the text before the first at sign, and the second part at signs
  // separate (without an at sign, the whole name).
  static std::string airPlayIdentifierFromNetworkName(const std::string& name);
  static std::string airPlayNameFromNetworkName(const std::string& name);

  static std::shared_ptr<AirPlayAudioDevice> initWithSubsystemNetService(
      const std::shared_ptr<AirPlayAudioSubsystem>& subsystem, const std::shared_ptr<bonjour::NetService>& service);
  ~AirPlayAudioDevice() override;

  void updateNetService(const std::shared_ptr<bonjour::NetService>& service);

  // The session.
  void prepareAudioStream(AudioDataSourceStruct* dataSource) override;
  void setup();
  void sendAnnounce();
  void didReceiveResponseToAnnounce(const std::string& response);
  void didReceiveResponseToSetup(const std::string& response);
  void didReceiveResponseToRecord(const std::string& response);
  void endAudioStream() override;
  void disconnectWithError(const std::string& error);
  void adjustVolume(double volume) override;
  void setEnabled(bool enabled) override;
  void continueWithPassword(const std::string& password) override;
  void cancelAuthentication() override;
  void authenticate();
  void showSong(const std::shared_ptr<Song>& song);
  static void appendDaapTagTextToData(std::uint32_t tag, const std::optional<std::string>& text, foundation::Data& data);

  // The message layer.
  void sendCommand(const std::string& method, const std::optional<std::string>& contentType,
                   const std::optional<foundation::Data>& content, const Headers& headers, bool wantResponse);
  void socketDidConnectToHost(sockets::TcpSocket& socket, const std::string& host, std::uint16_t port) override;
  void socketDidReadData(sockets::TcpSocket& socket, const foundation::Data& data, long tag) override;
  double socketShouldTimeoutReadWithTag(sockets::TcpSocket& socket, long tag, double elapsed,
                                        std::size_t bytesDone) override;
  double socketShouldTimeoutWriteWithTag(sockets::TcpSocket& socket, long tag, double elapsed,
                                         std::size_t bytesDone) override;
  void socketDidCloseReadStream(sockets::TcpSocket& socket) override;
  void socketDidDisconnect(sockets::TcpSocket& socket, const std::optional<foundation::Error>& error) override;

  // The sender's side (any thread): whether a datagram from `address` came from this speaker (the
  // first match teaches the device the address), and where audio and sync datagrams go.
  bool isAddressableAs(const foundation::Data& address);
  // Whether `port` is one of the speaker's session ports (control, timing): of several speakers on
  // one host, a datagram belongs to the one whose port it came from.
  bool usesSpeakerPort(std::uint16_t port) const;
  static foundation::Data addressWithPortFromAddress(std::uint64_t port, const foundation::Data& address);
  std::optional<foundation::Data> audioSocketAddress() const;
  std::optional<foundation::Data> controlSocketAddress() const;
  std::uint64_t audioLatencyInFrames() const;

  std::shared_ptr<bonjour::NetService> netService() const;
  bool supportsImageMetadata() const { return _supportsImageMetadata; }
  bool supportsProgressMetadata() const { return _supportsProgressMetadata; }
  bool supportsTextMetadata() const { return _supportsTextMetadata; }
  bool deviceRequiresEncryption() const { return _deviceRequiresEncryption; }
  void setDeviceRequiresEncryption(bool required) { _deviceRequiresEncryption = required; }
  bool authenticationIsUpperCase() const { return _authenticationIsUpperCase; }
  std::int32_t connectionState() const { return _connectionState; }
  const std::string& rtspClientIdentifier() const { return _rtspClientIdentifier; }
  const std::string& rtspLocalSessionIdentifier() const { return _rtspLocalSessionIdentifier; }
  const std::optional<std::string>& rtspRemoteSessionIdentifier() const { return _rtspRemoteSessionIdentifier; }
  std::uint64_t sequenceNumber() const { return _sequenceNumber; }
  const std::optional<std::string>& authenticationRealm() const { return _authenticationRealm; }
  const std::optional<std::string>& authenticationNonce() const { return _authenticationNonce; }
  const std::optional<std::string>& authenticationPassword() const { return _authenticationPassword; }

  AirPlayAudioDevice(const AirPlayAudioDevice&) = delete;
  AirPlayAudioDevice& operator=(const AirPlayAudioDevice&) = delete;

 private:
  AirPlayAudioDevice(const std::shared_ptr<AirPlayAudioSubsystem>& subsystem,
                     const std::shared_ptr<bonjour::NetService>& service);
  void readCapabilities();
  std::shared_ptr<AirPlayAudioSubsystem> airPlaySubsystem() const;
  std::string requestURI() const;
  void handleAnswer(const std::string& text);
  struct HeldRequest;
  // Composes the request (its CSeq is the next one), logs it and writes it.
  void writeRequest(const HeldRequest& request);
  void holdRequest(HeldRequest request);
  // Writes the held requests, in order, until one awaits its answer.
  void sendHeldRequests();
  // Runs `work` on the main queue later, while the device lives.
  void later(void (AirPlayAudioDevice::*work)());
  void laterWithText(void (AirPlayAudioDevice::*work)(const std::string&), std::string text);
  void logSwitchToTimingAddress(const std::string& host);

  std::shared_ptr<sockets::TcpSocket> _socket;
  bool _supportsImageMetadata = false;
  bool _supportsProgressMetadata = false;
  bool _supportsTextMetadata = false;
  bool _deviceRequiresEncryption = false;
  bool _authenticationIsUpperCase = false;
  std::int32_t _connectionState = kIdle;
  std::string _rtspClientIdentifier;
  std::string _rtspLocalSessionIdentifier;
  std::optional<std::string> _rtspRemoteSessionIdentifier;
  std::shared_ptr<bonjour::NetService> _netService;
  std::uint64_t _sequenceNumber = 0;
  std::optional<std::string> _authenticationRealm;
  std::optional<std::string> _authenticationNonce;
  std::optional<std::string> _authenticationPassword;
  // Bytes of an answer still coming, and whether a read for it is under way.
  foundation::Data _pendingAnswer;
  bool _awaitingAnswer = false;
  // One request at a time on the wire: a receiver reads a request and drops the bytes of the next
  // one that came with it (shairport-sync does), so a request waits until the one before it is
  // answered, or until the answer is overdue and the session ends.
  struct HeldRequest {
    std::string method;
    std::optional<std::string> contentType;
    std::optional<foundation::Data> content;
    Headers headers;
    bool wantResponse = false;
  };
  std::deque<HeldRequest> _heldRequests;
  bool _answerOutstanding = false;
  std::chrono::steady_clock::time_point _answerDueBy;

  // Shared with the sender's socket queue.
  mutable std::mutex _addressMutex;
  std::uint64_t _audioSocketPort = 0;
  std::uint64_t _controlSocketPort = 0;
  std::uint64_t _timingSocketPort = 0;
  std::optional<std::string> _preferredIPAddress;
  std::optional<foundation::Data> _audioSocketAddress;
  std::optional<foundation::Data> _controlSocketAddress;
  std::uint64_t _audioLatencyInFrames = kDefaultAudioLatencyInFrames;
  std::string _connectedHost;  // the TCP connection's remote host, for the sender's comparison
};

}  // namespace quellora
