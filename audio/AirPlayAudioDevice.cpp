#include "audio/AirPlayAudioDevice.h"

#include <algorithm>

#include "app/ApplicationExtensions.h"
#include "app/Logging.h"
#include "app/Song.h"
#include "app/ZVExtensions.h"
#include "app/ZVRandom.h"
#include "appkit/BitmapImageRep.h"
#include "appkit/Image.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "audio/AirPlayPacket.h"
#include "audio/AirPlayRTSP.h"
#include "audio/AirPlayStreamKey.h"
#include "audio/AudioController.h"
#include "bonjour/NetService.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/StringReading.h"
#include "sockets/SocketAddress.h"
#include "sockets/TcpSocket.h"

namespace quellora {
namespace {

// The first character lands in the top byte, so "mlit" gives 0x6D6C6974. The array type admits
// four characters and their NUL, and the casts through unsigned char keep a negative char from
// spreading its sign bits over the others.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

void appendBigEndian32(foundation::Data& data, std::uint32_t value) {
  // Appends the high byte first: 300 (0x12C) becomes 00 00 01 2C. The counter has to be signed,
  // since the loop ends when it drops to -8.
  for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint64_t integerValueOf(const std::optional<std::string>& text) {
  return text ? static_cast<std::uint64_t>(foundation::longLongValue(*text)) : 0;
}

// The number right after `key` ("server_port="): the speaker may put its ports in any order, and
// the last one is followed by the line end, not by a semicolon.
std::uint64_t portAfter(const std::string& response, std::string_view key) {
  std::size_t at = response.find(key);
  // Port 0 stands for "not given", and usesSpeakerPort refuses to match it.
  if (at == std::string::npos) return 0;
  return static_cast<std::uint64_t>(foundation::longLongValue(std::string_view(response).substr(at + key.size())));
}

}  // namespace

std::string AirPlayAudioDevice::airPlayIdentifierFromNetworkName(const std::string& name) {
  // "0011AABB@Kitchen" gives "0011AABB". Without an "@", find() returns npos and the whole name is
  // the identifier.
  return name.substr(0, name.find('@'));
}

std::string AirPlayAudioDevice::airPlayNameFromNetworkName(const std::string& name) {
  std::size_t first = name.find('@');
  if (first == std::string::npos) return name;
  std::size_t second = name.find('@', first + 1);
  // Takes what lies between the first and second "@", or up to the end if there is one only. In
  // "0011AABB@Kitchen@x" they stand at 8 and 16, so 16 - 8 - 1 = 7 characters, "Kitchen", are
  // taken.
  return name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::shared_ptr<AirPlayAudioDevice> AirPlayAudioDevice::initWithSubsystemNetService(
    const std::shared_ptr<AirPlayAudioSubsystem>& subsystem, const std::shared_ptr<bonjour::NetService>& service) {
  return std::shared_ptr<AirPlayAudioDevice>(new AirPlayAudioDevice(subsystem, service));
}

AirPlayAudioDevice::AirPlayAudioDevice(const std::shared_ptr<AirPlayAudioSubsystem>& subsystem,
                                       const std::shared_ptr<bonjour::NetService>& service)
    : AudioDevice(subsystem, airPlayNameFromNetworkName(service->name()),
                  airPlayIdentifierFromNetworkName(service->name()), false),
      _netService(service) {
  // Sixteen hexadecimal digits, padded with zeros, drawn once per device. All its sessions share
  // them, unlike the local session identifier, which setup() renews.
  _rtspClientIdentifier = foundation::format("%016llX", static_cast<unsigned long long>(ZVRandom::uint64()));
  readCapabilities();
}

AirPlayAudioDevice::~AirPlayAudioDevice() = default;

void AirPlayAudioDevice::readCapabilities() {
  std::map<std::string, std::string> txt;
  std::string listing;
  for (const auto& [key, value] : bonjour::NetService::dictionaryFromTXTRecordData(_netService->TXTRecordData())) {
    std::optional<std::string> text = AirPlayRTSP::utf8Text(value);
    // A value that is not UTF-8 is treated as if its key were absent, both in the log and in the
    // decisions below.
    if (!text) continue;
    listing += foundation::format("\n\t%@: %@", key, *text);
    txt[key] = *text;
  }
  LogMessage(5, "Discovered AirPlay device \"%@\"%@", deviceName(), listing);

  auto value = [&txt](const char* key) -> std::optional<std::string> {
    auto found = txt.find(key);
    if (found == txt.end()) return std::nullopt;
    return found->second;
  };
  std::optional<std::string> md = value("md");
  // "md" is searched for single digits: "0,1" turns on text and images but not progress. Without
  // the key all three stay off.
  _supportsTextMetadata = md && contains(*md, "0");
  _supportsImageMetadata = md && contains(*md, "1");
  _supportsProgressMetadata = md && contains(*md, "2");
  std::optional<std::string> et = value("et");
  // Encryption is assumed unless "et" offers "0": a missing key or "1" requires it, "0,1" does
  // not.
  _deviceRequiresEncryption = !et || !contains(*et, "0");
  // Has to follow the "et" decision, because the mere presence of this key overrides it. rfind at
  // position 0 tests the prefix alone, and the comma keeps a value such as "AirPort10,1" from
  // matching. The upper-case flag reaches the digest through sendCommand.
  if (std::optional<std::string> ramach = value("ramach")) {
    _deviceRequiresEncryption = true;
    _authenticationIsUpperCase = ramach->rfind("AirPort1,", 0) == 0;
  }
}

void AirPlayAudioDevice::updateNetService(const std::shared_ptr<bonjour::NetService>& service) {
  std::string name = airPlayNameFromNetworkName(service->name());
  // A new name is taken only if it is shorter: "Kitchen" replaces "Kitchen (2)", but not the
  // reverse. The service below is replaced either way, and its capabilities are not read again
  // here.
  if (name.size() < deviceName().size()) setDeviceName(name);
  std::lock_guard lock(_addressMutex);
  _netService = service;
}

std::shared_ptr<bonjour::NetService> AirPlayAudioDevice::netService() const {
  // The returned pointer is a copy, so the caller's service stays alive if updateNetService swaps
  // it afterwards.
  std::lock_guard lock(_addressMutex);
  return _netService;
}

std::shared_ptr<AirPlayAudioSubsystem> AirPlayAudioDevice::airPlaySubsystem() const {
  // Null when there is no subsystem or it is of another kind, so callers test the result before
  // using it.
  return std::dynamic_pointer_cast<AirPlayAudioSubsystem>(audioSubsystem());
}

void AirPlayAudioDevice::prepareAudioStream(AudioDataSourceStruct*) {
  if (!isEnabled()) return;
  LogMessage(5, "Preparing audio stream for %@", deviceName());
  // A session still under way is replaced: the sender stops counting it as connected.
  if (_connectionState != kIdle) {
    if (auto subsystem = airPlaySubsystem()) subsystem->airPlayAudioDeviceDidDisconnect(*this);
  }
  auto self = std::static_pointer_cast<AirPlayAudioDevice>(shared_from_this());
  // Each stream gets a new socket that knows the device only weakly. An older socket may still
  // report its end later; socketDidDisconnect tells the two apart by their addresses in memory.
  _socket = sockets::TcpSocket::create(std::weak_ptr<sockets::TcpSocketDelegate>(self), foundation::DispatchQueue::main());
  setup();
}

void AirPlayAudioDevice::setup() {
  _rtspLocalSessionIdentifier = foundation::format("%010lu", static_cast<unsigned long>(ZVRandom::uint32()));
  _rtspRemoteSessionIdentifier.reset();
  _sequenceNumber = 0;
  {
    std::lock_guard lock(_addressMutex);
    _audioSocketPort = _controlSocketPort = _timingSocketPort = 0;
    _preferredIPAddress.reset();
    _audioSocketAddress.reset();
    _controlSocketAddress.reset();
    _audioLatencyInFrames = kDefaultAudioLatencyInFrames;
    _connectedHost.clear();
  }
  _connectionState = kIdle;
  _pendingAnswer.clear();
  _awaitingAnswer = false;
  _heldRequests.clear();
  _answerOutstanding = false;
  if (!_socket) return;
  if (_socket->isConnected()) _socket->disconnect();
  std::shared_ptr<bonjour::NetService> service = netService();
  const std::string host = service->hostName();
  foundation::Error error;
  // A speaker that never completes the connection (its backlog full) fails as a refusing one does.
  if (!_socket->connectToHost(host, static_cast<std::uint16_t>(std::max(service->port(), 0)), kTimeout, &error)) {
    LogMessage(5, "Failed to connect to %@: %@", host, error.description());
  }
}

void AirPlayAudioDevice::sendAnnounce() {
  const std::string application = bundleName();
  const std::string localHost = _socket ? _socket->localHost() : std::string();
  const std::string remoteHost = _socket ? _socket->connectedHost() : std::string();
  std::string sdp = "v=0\r\n";
  sdp += foundation::format("o=%@ %@ 0 IN IP4 %@\r\n", application, _rtspLocalSessionIdentifier, localHost);
  sdp += foundation::format("s=%@\r\n", application);
  sdp += foundation::format("c=IN IP4 %@\r\n", remoteHost);
  sdp += "t=0 0\r\n";
  sdp += "m=audio 0 RTP/AVP 96\r\n";
  sdp += "a=rtpmap:96 AppleLossless\r\n";
  sdp += foundation::format("a=fmtp:96 %d 0 16 40 10 14 2 255 0 0 44100\r\n", static_cast<int>(kFramesPerPacket));
  Headers headers;
  if (_deviceRequiresEncryption) {
    sdp += foundation::format("a=rsaaeskey:%@\r\n", AirPlayPacket::aesKeyEncrypted());
    sdp += foundation::format("a=aesiv:%@\r\n", AirPlayPacket::aesIV());
    headers.emplace_back("Apple-Challenge", kAirPlayAppleChallenge);
  }
  _connectionState = kAnnouncing;
  sendCommand("ANNOUNCE", std::string("application/sdp"), foundation::Data(sdp.begin(), sdp.end()), headers, true);
}

void AirPlayAudioDevice::didReceiveResponseToAnnounce(const std::string&) {
  _connectionState = kSettingUp;
  std::uint16_t controlPort = 0;
  std::uint16_t timingPort = 0;
  // These are our own UDP ports, which the speaker learns from the Transport header; both are sent
  // as 0 without a subsystem.
  if (auto subsystem = airPlaySubsystem()) {
    controlPort = subsystem->controlSocketPort();
    timingPort = subsystem->timingSocketPort();
  }
  Headers headers{{"Transport", foundation::format("RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=%d;"
                                                   "timing_port=%d",
                                                   static_cast<int>(controlPort), static_cast<int>(timingPort))}};
  sendCommand("SETUP", std::nullopt, std::nullopt, headers, true);
}

void AirPlayAudioDevice::didReceiveResponseToSetup(const std::string& response) {
  _connectionState = kRecordingRequested;
  // Stored before RECORD is built, since sendCommand puts the identifier into that request and the
  // later ones. It stays nullopt if the answer has no such header.
  _rtspRemoteSessionIdentifier = substringFromPatternToPattern(response, "Session: ", "\r\n");
  {
    // The socket is asked before the mutex is taken, so the lock covers only the parsing and the
    // assignments.
    const foundation::Data remote = _socket ? _socket->connectedAddress() : foundation::Data();
    const std::string host = _socket ? _socket->connectedHost() : std::string();
    std::lock_guard lock(_addressMutex);
    _audioSocketPort = portAfter(response, "server_port=");
    _controlSocketPort = portAfter(response, "control_port=");
    _timingSocketPort = portAfter(response, "timing_port=");
    _connectedHost = host;
    // Audio and control packets go to the host of the TCP connection with just the port exchanged,
    // until isAddressableAs finds the speaker under another address.
    _audioSocketAddress = addressWithPortFromAddress(_audioSocketPort, remote);
    _controlSocketAddress = addressWithPortFromAddress(_controlSocketPort, remote);
  }
  std::uint32_t sequence = 0;
  std::uint32_t time = 0;
  if (auto subsystem = airPlaySubsystem()) {
    sequence = subsystem->rtpSequence();
    time = subsystem->rtpRemoteTime();
  }
  Headers headers{{"RTP-Info", foundation::format("seq=%u;rtptime=%lu", sequence, static_cast<unsigned long>(time))},
                  {"Range", "ntp=0-"}};
  sendCommand("RECORD", std::nullopt, std::nullopt, headers, true);
}

void AirPlayAudioDevice::didReceiveResponseToRecord(const std::string& response) {
  std::optional<std::string> latency = substringFromPatternToPattern(response, "Audio-Latency: ", "\r\n");
  std::uint64_t frames = kDefaultAudioLatencyInFrames;
  // The speaker's own latency counts only if the word "Server" occurs nowhere in the answer;
  // otherwise the default stays.
  if (latency && !contains(response, "Server")) frames = integerValueOf(latency);
  {
    std::lock_guard lock(_addressMutex);
    _audioLatencyInFrames = frames;
  }
  LogMessage(5, "%@ connected; latency set to %d", deviceName(), static_cast<int>(frames));
  // The order matters: adjustVolume returns at once in any other state, and the latency is stored
  // above before the subsystem hears of the connection and may ask for it.
  _connectionState = kStreaming;
  adjustVolume(audioVolume());
  if (auto subsystem = airPlaySubsystem()) subsystem->airPlayAudioDeviceDidConnect(*this);
}

void AirPlayAudioDevice::adjustVolume(double volume) {
  if (_connectionState != kStreaming) return;
  // Maps 0 to 100 onto -31 to 0: volume 100 gives 0, 50 gives (0.5 - 1) * 31 = -15.5, and 0 gives
  // -31.
  std::string body = foundation::format("volume: %f\r\n", (volume / 100.0 - 1.0) * 31.0);
  sendCommand("SET_PARAMETER", std::string("text/parameters"), foundation::Data(body.begin(), body.end()), {}, false);
}

void AirPlayAudioDevice::appendDaapTagTextToData(std::uint32_t tag, const std::optional<std::string>& text,
                                                 foundation::Data& data) {
  // An entry is the tag, the length and the bytes, so "minm" with "Abc" takes 4 + 4 + 3 = 11
  // bytes. An absent text writes length 0, which showSong uses to open the enclosing "mlit" entry.
  appendBigEndian32(data, tag);
  appendBigEndian32(data, text ? static_cast<std::uint32_t>(text->size()) : 0);
  if (text) data.insert(data.end(), text->begin(), text->end());
}

void AirPlayAudioDevice::showSong(const std::shared_ptr<Song>& song) {
  if (!song) return;
  std::uint32_t time = 0;
  if (auto subsystem = airPlaySubsystem()) time = subsystem->rtpRemoteTime();
  const Headers headers{{"RTP-Info", foundation::format("rtptime=%u", time)}};
  if (_supportsTextMetadata) {
    foundation::Data body;
    appendDaapTagTextToData(fourCharCode("mlit"), std::nullopt, body);
    if (song->title()) appendDaapTagTextToData(fourCharCode("minm"), song->title(), body);
    if (song->artist()) appendDaapTagTextToData(fourCharCode("asar"), song->artist(), body);
    if (song->album()) appendDaapTagTextToData(fourCharCode("asal"), song->album(), body);
    // The length of "mlit" is known only now and leaves out its own 8-byte head. With the title
    // "Abc" alone the body has 8 + 11 = 19 bytes, so 11 is written into bytes 4 to 7 as 00 00 00
    // 0B.
    const std::uint32_t rest = static_cast<std::uint32_t>(body.size() - 8);
    for (int i = 0; i < 4; ++i) body[4 + i] = static_cast<std::uint8_t>(rest >> (24 - 8 * i));
    sendCommand("SET_PARAMETER", std::string("application/x-dmap-tagged"), body, headers, false);
  }
  if (_supportsImageMetadata) {
    // Stays empty when the song has no artwork or it cannot be read as a bitmap; the request is
    // then sent with an empty body.
    foundation::Data jpeg;
    if (song->artwork()) {
      if (auto bitmap = appkit::BitmapImageRep::imageRepWithData(song->artwork()->TIFFRepresentation())) {
        appkit::BitmapImageRep::Properties properties;
        properties.compressionFactor = 1.0;
        jpeg = bitmap->representationUsingType(appkit::Bitmap::FileType::Jpeg, properties);
      }
    }
    sendCommand("SET_PARAMETER", std::string("image/jpeg"), jpeg, headers, false);
  }
}

void AirPlayAudioDevice::endAudioStream() {
  if (_connectionState != kIdle) {
    // Goes idle before the subsystem is told, so that a call coming back here from there neither
    // reports the disconnect nor sends TEARDOWN a second time.
    _connectionState = kIdle;
    if (auto subsystem = airPlaySubsystem()) subsystem->airPlayAudioDeviceDidDisconnect(*this);
    sendCommand("TEARDOWN", std::nullopt, std::nullopt, {}, false);
  }
  // What still waits goes out now: requests asked for after the disconnect would be ignored.
  _answerOutstanding = false;
  // TEARDOWN may itself be waiting in the queue. With the state idle, a request that wants no
  // answer leaves _answerOutstanding false, so the loop goes on past it.
  sendHeldRequests();
  if (_socket) _socket->disconnectAfterReadingAndWriting();
}

void AirPlayAudioDevice::setEnabled(bool enabled) {
  // The base class records the flag first, because prepareAudioStream returns at once for a device
  // that is not enabled.
  AudioDevice::setEnabled(enabled);
  auto subsystem = airPlaySubsystem();
  // While nothing plays, only the flag changes; a stream is started or ended here just during
  // playback.
  if (!subsystem || !subsystem->audioController().isPlaying()) return;
  if (enabled) {
    prepareAudioStream(nullptr);
  } else {
    endAudioStream();
  }
}

void AirPlayAudioDevice::disconnectWithError(const std::string& error) {
  LogMessage(5, "[AirPlayAudioDevice disconnectWithError:%@]", error);
  // The device is switched off before the notification is posted, so its receivers find it
  // disabled already.
  setEnabled(false);
  foundation::Dictionary info;
  info["message"] = foundation::Value(error);
  foundation::NotificationCenter::defaultCenter().postOnMainQueue(
      {kAudioDeviceDidErrorNotification, shared_from_this(), std::move(info)});
}

void AirPlayAudioDevice::authenticate() {
  // Number 1 means that the session's first ANNOUNCE was refused. A password kept from before is
  // then tried once without asking, now that handleAnswer has stored the realm and nonce. If that
  // fails too, the number is 2 and the user is asked.
  if (_authenticationPassword && _sequenceNumber == 1) {
    sendAnnounce();
    return;
  }
  foundation::Dictionary info;
  // The count is 0 when the first ANNOUNCE was refused and 1 when a second one, sent with a
  // password, was refused as well. The cast comes first so that the subtraction is signed.
  info["retryCount"] = foundation::Value(static_cast<long long>(_sequenceNumber) - 1);
  foundation::NotificationCenter::defaultCenter().postOnMainQueue(
      {kAudioDeviceNeedsPasswordNotification, shared_from_this(), std::move(info)});
}

void AirPlayAudioDevice::continueWithPassword(const std::string& password) {
  // Kept beyond this session, since setup() does not clear it.
  _authenticationPassword = password;
  sendAnnounce();
}

void AirPlayAudioDevice::cancelAuthentication() { setEnabled(false); }

bool AirPlayAudioDevice::isAddressableAs(const foundation::Data& address) {
  const std::string host = sockets::SocketAddress::host(address);
  std::lock_guard lock(_addressMutex);
  if (_preferredIPAddress) return *_preferredIPAddress == host;
  const int family = sockets::SocketAddress::family(address);
  for (const foundation::Data& known : _netService->addresses()) {
    if (sockets::SocketAddress::family(known) != family) continue;
    const std::size_t offset = family == AF_INET6 ? 8 : 4;
    const std::size_t length = family == AF_INET6 ? 16 : 4;
    if (family == AF_UNSPEC || known.size() < offset + length || address.size() < offset + length) continue;
    if (!std::equal(known.begin() + offset, known.begin() + offset + length, address.begin() + offset)) continue;
    _preferredIPAddress = host;
    if (host != _connectedHost) {
      // The name belongs to the main thread; this runs on the sender's socket queue.
      laterWithText(&AirPlayAudioDevice::logSwitchToTimingAddress, host);
      _audioSocketAddress = addressWithPortFromAddress(_audioSocketPort, address);
      _controlSocketAddress = addressWithPortFromAddress(_controlSocketPort, address);
    }
    return true;
  }
  return false;
}

void AirPlayAudioDevice::logSwitchToTimingAddress(const std::string& host) {
  LogMessage(5, "[%@] Switching UDP sockets to timing address %@", deviceName(), host);
}

bool AirPlayAudioDevice::usesSpeakerPort(std::uint16_t port) const {
  std::lock_guard lock(_addressMutex);
  // 0 marks a port that is not known yet or was missing from the answer, so it must not match
  // anything.
  return port != 0 && (port == _controlSocketPort || port == _timingSocketPort);
}

foundation::Data AirPlayAudioDevice::addressWithPortFromAddress(std::uint64_t port, const foundation::Data& address) {
  foundation::Data copy = address;
  // Bytes 2 and 3 of an internet socket address hold the port, high byte first: 6000 (0x1770) is
  // stored as 17 70. Shorter data, such as the empty address used without a socket, is returned
  // unchanged.
  if (copy.size() >= 4) {
    copy[2] = static_cast<std::uint8_t>(port >> 8);
    copy[3] = static_cast<std::uint8_t>(port);
  }
  return copy;
}

std::optional<foundation::Data> AirPlayAudioDevice::audioSocketAddress() const {
  // A copy is returned, so the caller can go on using it while the address is switched. It is
  // nullopt from setup() until SETUP has been answered.
  std::lock_guard lock(_addressMutex);
  return _audioSocketAddress;
}

std::optional<foundation::Data> AirPlayAudioDevice::controlSocketAddress() const {
  std::lock_guard lock(_addressMutex);
  return _controlSocketAddress;
}

std::uint64_t AirPlayAudioDevice::audioLatencyInFrames() const {
  std::lock_guard lock(_addressMutex);
  return _audioLatencyInFrames;
}

// The message layer.

std::string AirPlayAudioDevice::requestURI() const {
  return foundation::format("rtsp://%@/%@", _socket ? _socket->localHost() : std::string(), _rtspLocalSessionIdentifier);
}

void AirPlayAudioDevice::sendCommand(const std::string& method, const std::optional<std::string>& contentType,
                                     const std::optional<foundation::Data>& content, const Headers& headers,
                                     bool wantResponse) {
  HeldRequest request{method, contentType, content, headers, wantResponse};
  if (_socket && (_answerOutstanding || !_heldRequests.empty())) {
    holdRequest(std::move(request));
    return;
  }
  writeRequest(request);
}

void AirPlayAudioDevice::writeRequest(const HeldRequest& held) {
  AirPlayRTSPRequest request;
  request.method = held.method;
  request.uri = requestURI();
  request.sequenceNumber = static_cast<long>(++_sequenceNumber);
  request.session = _rtspRemoteSessionIdentifier;
  request.contentType = held.contentType;
  request.content = held.content;
  request.headers = held.headers;
  request.userAgent = bundleName() + "/" + versionString();
  request.clientIdentifier = _rtspClientIdentifier;
  request.realm = _authenticationRealm;
  request.nonce = _authenticationNonce;
  request.password = _authenticationPassword;
  request.upperCaseDigest = _authenticationIsUpperCase;
  foundation::Data message = AirPlayRTSP::message(request);
  LogMessage(5, "[%@]\n\t%@", deviceName(), AirPlayRTSP::logText(message));
  if (!_socket) return;
  _socket->writeData(std::move(message), kTimeout, 0);
  if (held.wantResponse) {
    _pendingAnswer.clear();
    _awaitingAnswer = true;
    _socket->readData(kTimeout, 0);
  }
  // Waited for where a read sees the answer: a wanted one, or any while streaming (a read stays open).
  _answerOutstanding = held.wantResponse || _connectionState == kStreaming;
  if (_answerOutstanding) {
    _answerDueBy = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(kTimeout));
  }
}

// Of the volume, the song's text and its artwork only the latest waits: a speaker slow to answer
// would otherwise gather every change made meanwhile.
void AirPlayAudioDevice::holdRequest(HeldRequest request) {
  if (request.method == "SET_PARAMETER") {
    std::erase_if(_heldRequests, [&request](const HeldRequest& held) {
      return held.method == request.method && held.contentType == request.contentType;
    });
  }
  _heldRequests.push_back(std::move(request));
}

void AirPlayAudioDevice::sendHeldRequests() {
  while (_socket && !_answerOutstanding && !_heldRequests.empty()) {
    HeldRequest next = std::move(_heldRequests.front());
    _heldRequests.pop_front();
    writeRequest(next);
  }
}

void AirPlayAudioDevice::socketDidConnectToHost(sockets::TcpSocket&, const std::string&, std::uint16_t) {
  sendAnnounce();
}

void AirPlayAudioDevice::socketDidReadData(sockets::TcpSocket& socket, const foundation::Data& data, long) {
  _pendingAnswer.insert(_pendingAnswer.end(), data.begin(), data.end());
  std::optional<std::size_t> length = AirPlayRTSP::completeAnswerLength(_pendingAnswer);
  if (!length) {
    if (_pendingAnswer.size() > AirPlayRTSP::kMaximumAnswerLength) {
      _pendingAnswer.clear();
      _awaitingAnswer = false;
      laterWithText(&AirPlayAudioDevice::disconnectWithError,
                    foundation::format("%@ sent an answer longer than %d bytes", deviceName(),
                                       static_cast<int>(AirPlayRTSP::kMaximumAnswerLength)));
      return;
    }
    socket.readData(kTimeout, 0);
    return;
  }
  foundation::Data answer(_pendingAnswer.begin(), _pendingAnswer.begin() + static_cast<std::ptrdiff_t>(*length));
  _pendingAnswer.erase(_pendingAnswer.begin(), _pendingAnswer.begin() + static_cast<std::ptrdiff_t>(*length));
  _awaitingAnswer = false;
  _answerOutstanding = false;
  std::optional<std::string> text = AirPlayRTSP::utf8Text(answer);
  if (!text) {
    laterWithText(&AirPlayAudioDevice::disconnectWithError,
                  foundation::format("%@ sent an answer that is not text", deviceName()));
    return;
  }
  LogMessage(5, "[%@]\n\t%@", deviceName(), AirPlayRTSP::logText(answer));
  handleAnswer(*text);
  // While streaming a read stays open, so that the speaker's going away is seen; its time-out only
  // counts while an answer is outstanding.
  if (_connectionState == kStreaming && !_awaitingAnswer && _socket.get() == &socket) socket.readData(kTimeout, 0);
  sendHeldRequests();
}

void AirPlayAudioDevice::handleAnswer(const std::string& text) {
  switch (AirPlayRTSP::classify(text)) {
    case AirPlayRTSP::AnswerClass::Unauthorized:
      // Stored at once, so that the deferred authenticate and the ANNOUNCE after it already work
      // with this challenge.
      _authenticationRealm = AirPlayRTSP::challengeValue(text, "realm");
      _authenticationNonce = AirPlayRTSP::challengeValue(text, "nonce");
      later(&AirPlayAudioDevice::authenticate);
      return;
    case AirPlayRTSP::AnswerClass::Ok:
      // An OK moves the dialogue on by the present state. While streaming it merely confirms a
      // request such as SET_PARAMETER, and nothing follows.
      switch (_connectionState) {
        case kAnnouncing: didReceiveResponseToAnnounce(text); return;
        case kSettingUp: didReceiveResponseToSetup(text); return;
        case kRecordingRequested: didReceiveResponseToRecord(text); return;
        default: return;
      }
    case AirPlayRTSP::AnswerClass::Other:
      // The whole text of the answer becomes the error message.
      laterWithText(&AirPlayAudioDevice::disconnectWithError, text);
      return;
  }
}

double AirPlayAudioDevice::socketShouldTimeoutReadWithTag(sockets::TcpSocket&, long, double, std::size_t) {
  // A read that began before the request now awaited (the one a streaming session keeps open)
  // waits on for its answer; with none awaited it only watches for the speaker going away.
  if (!_answerOutstanding) return kTimeout;
  const double left = std::chrono::duration<double>(_answerDueBy - std::chrono::steady_clock::now()).count();
  if (left > 0) return left;
  LogMessage(5, "%@ timed out on read", deviceName());
  endAudioStream();
  return -1;
}

double AirPlayAudioDevice::socketShouldTimeoutWriteWithTag(sockets::TcpSocket&, long, double, std::size_t) {
  LogMessage(5, "%@ timed out on write", deviceName());
  endAudioStream();
  return -1;
}

void AirPlayAudioDevice::socketDidCloseReadStream(sockets::TcpSocket&) {
  LogMessage(5, "%@ closed read stream", deviceName());
}

void AirPlayAudioDevice::socketDidDisconnect(sockets::TcpSocket& socket, const std::optional<foundation::Error>& error) {
  LogMessage(5, "%@ disconnected", deviceName());
  if (error) {
    LogMessage(5, "...with error: %@", error->description());
    laterWithText(&AirPlayAudioDevice::disconnectWithError, error->localizedDescription);
  }
  // A socket that prepareAudioStream has already replaced may end later, and must not clear the
  // requests of its successor.
  if (_socket.get() == &socket) {
    _heldRequests.clear();
    _answerOutstanding = false;
    // Released from the main queue: the socket is still delivering this event.
    foundation::DispatchQueue::main().async([old = std::move(_socket)] {});
  }
}

void AirPlayAudioDevice::later(void (AirPlayAudioDevice::*work)()) {
  // Held weakly, so that queued work does not keep a removed device alive; if it is gone by then,
  // nothing runs.
  std::weak_ptr<AirPlayAudioDevice> weak = std::static_pointer_cast<AirPlayAudioDevice>(shared_from_this());
  foundation::DispatchQueue::main().async([weak, work] {
    if (auto self = weak.lock()) ((*self).*work)();
  });
}

void AirPlayAudioDevice::laterWithText(void (AirPlayAudioDevice::*work)(const std::string&), std::string text) {
  std::weak_ptr<AirPlayAudioDevice> weak = std::static_pointer_cast<AirPlayAudioDevice>(shared_from_this());
  // The block takes the text with it, since the caller's string may be gone when the work runs.
  foundation::DispatchQueue::main().async([weak, work, text = std::move(text)] {
    if (auto self = weak.lock()) ((*self).*work)(text);
  });
}

}  // namespace quellora
