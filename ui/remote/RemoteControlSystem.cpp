#include "ui/remote/RemoteControlSystem.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "app/ApplicationExtensions.h"
#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/Logging.h"
#include "app/MusicPlayer.h"
#include "app/ZVRandom.h"
#include "audio/AudioController.h"
#include "foundation/StringReading.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "ui/remote/RemoteControlClient.h"
#include "ui/remote/RemoteImageCache.h"

namespace quellora {

namespace {

const foundation::Data kLineEnd{'\r', '\n'};

std::size_t skipBlanks(const std::string& text, std::size_t at = 0) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

}  // namespace

// from_chars takes no plus sign, so one is stepped over by hand. It leaves `value` at 0 when
// nothing can be read or the number does not fit: " 12 apples" gives 12, "abc" gives 0.
std::int64_t RemoteControlSystem::integerValue(const std::string& text) {
  std::size_t at = skipBlanks(text);
  if (at < text.size() && text[at] == '+') ++at;
  std::int64_t value = 0;
  std::from_chars(text.data() + at, text.data() + text.size(), value);
  return value;
}

// Zeros are skipped so that the first other character decides: "007" stops at 7 and is true, "000"
// runs out and is false, "0.5" stops at the point and is false.
bool RemoteControlSystem::truthValue(const std::string& text) {
  std::size_t at = skipBlanks(text);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  if (at == text.size()) return false;
  const char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<double> RemoteControlSystem::volumeValue(const std::string& text) {
  std::size_t at = skipBlanks(text);
  if (at < text.size() && text[at] == '+') ++at;
  const char* begin = text.data() + at;
  // `digits` looks past a minus sign that `begin` keeps: "-5" is checked at 5 but read as -5.
  const char* digits = begin + (at < text.size() && *begin == '-' ? 1 : 0);
  // Decimals only: from_chars would also read "nan" and "inf".
  if (digits == text.data() + text.size() || !(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.')) {
    return std::nullopt;
  }
  double value = 0;
  // Text after the number is ignored, so "50%" gives 50. A lone "." passes the check above and
  // fails here, as does "1e999", which is out of range.
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::fixed | std::chars_format::scientific);
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "Speaker-Volume: MASTER 40" gives the target "MASTER" and the value "40"; with no blank after
// the target the line is refused. The character after the colon is dropped unread, whatever it is.
std::optional<RemoteControlSystem::Line> RemoteControlSystem::parseLine(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon + 1 >= line.size()) return std::nullopt;
  Line parsed{line.substr(0, colon), std::nullopt, line.substr(std::min(colon + 2, line.size()))};
  if (parsed.key.rfind("Speaker-", 0) == 0) {
    const std::size_t blank = parsed.value.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    parsed.target = parsed.value.substr(0, blank);
    parsed.value = parsed.value.substr(blank + 1);
  }
  return parsed;
}

std::shared_ptr<RemoteControlSystem> RemoteControlSystem::create(std::shared_ptr<AudioController> audioController) {
  return std::shared_ptr<RemoteControlSystem>(
      new RemoteControlSystem(audioController ? std::move(audioController) : AudioController::sharedController()));
}

RemoteControlSystem::RemoteControlSystem(std::shared_ptr<AudioController> audioController)
    : _audioController(std::move(audioController)),
      _images(std::make_shared<RemoteImageCache>()),
      _socketQueue(foundation::DispatchQueue::serial("socketQueue")) {
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  if (auto stored = defaults->stringForKey(kServerIdentifierKey)) {
    _serverIdentifier = *stored;
  } else {
    _serverIdentifier = foundation::format("%010u", ZVRandom::uint32());
    defaults->setObject(_serverIdentifier, kServerIdentifierKey);
  }
}

RemoteControlSystem::~RemoteControlSystem() { stop(); }

std::uint16_t RemoteControlSystem::port() const { return _socket ? _socket->localPort() : 0; }

std::size_t RemoteControlSystem::connectedClientCount() const {
  std::lock_guard lock(_connectedClientsLock);
  return _connectedClients.size();
}

std::size_t RemoteControlSystem::unsentByteCount() const { return slowestClient(true).second; }

std::pair<std::shared_ptr<RemoteControlClient>, std::size_t> RemoteControlSystem::slowestClient(bool shared) const {
  std::lock_guard lock(_connectedClientsLock);
  std::shared_ptr<RemoteControlClient> slowest;
  std::size_t most = 0;
  std::size_t total = 0;
  std::set<const foundation::Data*> payloads;
  for (const auto& client : _connectedClients) {
    // A dropped client is on its way out; what it held is let go.
    if (!client->socket() || client->socket()->isDisconnected()) continue;
    const std::size_t unsent = client->unsentByteCount();
    total += unsent;
    if (shared) {
      client->forEachUnsentPayload([&](const foundation::Data* payload, std::size_t size, std::size_t waiting) {
        total -= std::min(waiting, total);
        if (payloads.insert(payload).second) total += size;
      });
    }
    // Of clients with as much waiting, the one that came last: within one event every client has
    // been handed the same bytes, and those who have long been served are kept.
    if (!slowest || unsent >= most) slowest = client, most = unsent;
  }
  return {slowest, total};
}

void RemoteControlSystem::dropClient(RemoteControlClient& client) {
  if (_connectionLog.admit()) LogMessage(5, "Remote control client does not read what it is sent; dropping it");
  client.socket()->disconnect();
}

// The bounds are on what already waits, so that a message larger than a bound still reaches a
// client that reads.
bool RemoteControlSystem::admitWrite(RemoteControlClient& client) {
  std::lock_guard lock(_connectedClientsLock);
  if (client.unsentByteCount() >= kMaximumUnsentBytesPerClient) {
    dropClient(client);
    return false;
  }
  // Each client's bytes, quick to count, are the most the shared count can be.
  if (slowestClient(false).second < kMaximumUnsentBytes) return true;
  for (;;) {
    auto [slowest, total] = slowestClient(true);
    if (total < kMaximumUnsentBytes) return true;
    dropClient(*slowest);
    if (slowest.get() == &client) return false;
  }
}

bool RemoteControlSystem::start(foundation::Error* error) {
  auto self = std::static_pointer_cast<RemoteControlSystem>(shared_from_this());
  _socket = sockets::TcpSocket::create(self, *_socketQueue);
  // Port 0 lets the system pick, so localPort() is read only after this succeeds. On failure
  // nothing has been published or observed yet, and there is nothing else to undo.
  if (!_socket->acceptOnPort(0, error)) {
    _socket.reset();
    return false;
  }
  const std::string name = foundation::format("%@@%@", bundleName(), _serverIdentifier);
  _service = bonjour::NetService::create(kServiceDomain, kServiceType, name, _socket->localPort());
  _service->setDelegate(self);
  _service->publish();

  auto& center = foundation::NotificationCenter::defaultCenter();
  // The observers hold the server weakly; strong references would keep it alive, and the
  // destructor that removes them would not run.
  std::weak_ptr<RemoteControlSystem> weak = self;
  _observers.push_back(center.addObserver(kAudioControllerDidAddDeviceNotification, nullptr, [weak](const auto&) {
    if (auto server = weak.lock()) server->_didAddAudioDevice();
  }));
  _observers.push_back(
      center.addObserver(kAudioControllerDidRemoveDeviceNotification, nullptr, [weak](const foundation::Notification& note) {
        if (auto server = weak.lock()) server->_didRemoveAudioDevice(std::static_pointer_cast<AudioDevice>(note.object));
      }));
  _observers.push_back(center.addObserver(kAudioControllerVolumesDidChangeNotification, nullptr, [weak](const auto&) {
    if (auto server = weak.lock()) server->_audioControllerVolumesDidChange();
  }));
  return true;
}

void RemoteControlSystem::stop() {
  for (auto token : _observers) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  _observers.clear();
  if (_service) {
    _service->setDelegate({});
    _service->stop();
    _service.reset();
  }
  // A released socket reports nothing more, so no callback reaches a server that has stopped.
  _socket.reset();
  _connectionLog.flush();
  std::vector<std::shared_ptr<RemoteControlClient>> clients;
  {
    std::lock_guard lock(_connectedClientsLock);
    clients.swap(_connectedClients);
  }
  for (const auto& client : clients) {
    if (client->socket()) client->socket()->disconnect();
  }
}

// The lock is held for the whole walk but can be retaken on the same thread, so `each` must not
// add or remove clients under the loop.
template <class Each>
void RemoteControlSystem::forEachClient(const Each& each) {
  std::lock_guard lock(_connectedClientsLock);
  for (const auto& client : _connectedClients) each(*client);
}

void RemoteControlSystem::musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>&) {
  // Kept for the later events, whose handlers ignore their own player argument, and for clients
  // that connect afterwards. It is null until the first service starts, and is passed on as null
  // until then.
  _musicPlayer = std::static_pointer_cast<MusicPlayer>(player.shared_from_this());
  forEachClient([&](RemoteControlClient& client) {
    client.updateSiteInfoWithMusicPlayer(_musicPlayer.get());
    client.updateCommandsForMusicPlayer(_musicPlayer.get());
  });
}

void RemoteControlSystem::musicPlayerDidStartSong(MusicPlayer&, const std::shared_ptr<Song>&) {
  forEachClient([&](RemoteControlClient& client) {
    client.updateSongWithMusicPlayer(_musicPlayer.get());
    client.updateArtworkWithMusicPlayer(_musicPlayer.get());
  });
}

void RemoteControlSystem::musicPlayerDidUpdateCommands(MusicPlayer&, const std::vector<std::shared_ptr<Command>>&) {
  forEachClient([&](RemoteControlClient& client) { client.updateCommandsForMusicPlayer(_musicPlayer.get()); });
}

void RemoteControlSystem::musicPlayerDidChangePlaybackState(MusicPlayer&, std::int32_t) {
  forEachClient([&](RemoteControlClient& client) { client.updateStatusForMusicPlayer(_musicPlayer.get()); });
}

void RemoteControlSystem::musicPlayerDidRateSong(MusicPlayer&, const std::shared_ptr<Song>&) {
  forEachClient([&](RemoteControlClient& client) { client.updateSongWithMusicPlayer(_musicPlayer.get()); });
}

void RemoteControlSystem::_didAddAudioDevice() {
  forEachClient([](RemoteControlClient& client) { client.updateAudioVolumes(); });
}

void RemoteControlSystem::_audioControllerVolumesDidChange() {
  forEachClient([](RemoteControlClient& client) { client.updateAudioVolumes(); });
}

void RemoteControlSystem::_didRemoveAudioDevice(const std::shared_ptr<AudioDevice>& device) {
  if (!device) return;
  const std::string identifier = device->deviceIdentifier();
  // The lock covers both steps for all clients, so a volume update from another thread cannot slip
  // in between the message and the forgetting.
  forEachClient([&](RemoteControlClient& client) {
    client._sendStringWithKey(identifier, "Speaker-Disconnect");
    client.forgetDevice(identifier);
  });
}

void RemoteControlSystem::netServiceDidPublish(bonjour::NetService& service) {
  LogMessage(5, "Started remote control server %@ on port %hu", service.name(), static_cast<unsigned short>(service.port()));
}

void RemoteControlSystem::netServiceDidNotPublish(bonjour::NetService& service, const foundation::Dictionary& errorDict) {
  LogMessage(5, "Failed to publish remote control service: domain(%@) type(%@) name(%@) - %@", service.domain(),
             service.type(), service.name(), foundation::Value(errorDict).description());
}

void RemoteControlSystem::socketDidAcceptNewSocket(sockets::TcpSocket&, std::shared_ptr<sockets::TcpSocket> newSocket) {
  const std::string host = newSocket->connectedHost();
  const auto port = static_cast<unsigned short>(newSocket->connectedPort());
  // Only this queue adds clients, so the count cannot grow before the new one is added.
  if (connectedClientCount() >= kMaximumClientCount) {
    if (_connectionLog.admit()) {
      LogMessage(5, "Remote control client from %@:%hu refused: %lu clients are connected", host, port,
                 static_cast<unsigned long>(kMaximumClientCount));
    }
    return;  // released, so closed
  }
  LogMessage(5, "Remote control client connected from %@:%hu", host, port);
  std::weak_ptr<RemoteControlSystem> weak = std::static_pointer_cast<RemoteControlSystem>(shared_from_this());
  auto client = std::make_shared<RemoteControlClient>(
      _audioController, _images,
      [weak](RemoteControlClient& writer) {
        auto server = weak.lock();
        return server && server->admitWrite(writer);
      },
      foundation::format("Remote control client %@:%hu", host, port));
  client->setSocket(newSocket);
  client->setProtocol(0);
  {
    std::lock_guard lock(_connectedClientsLock);
    _connectedClients.push_back(client);
  }
  readNextLine(*newSocket);
}

// Asked for once after accepting a client, then once after each line, refused or performed, so a
// client has one read pending at a time.
void RemoteControlSystem::readNextLine(sockets::TcpSocket& socket) {
  socket.readDataToData(kLineEnd, -1, 0, kMaximumLineLength);
}

std::shared_ptr<RemoteControlClient> RemoteControlSystem::_clientForSocket(const sockets::TcpSocket& socket) {
  std::lock_guard lock(_connectedClientsLock);
  for (const auto& client : _connectedClients) {
    if (client->socket().get() == &socket) return client;
  }
  return nullptr;
}

// The listening socket holds no client, so its own end is passed over here too.
void RemoteControlSystem::socketDidDisconnect(sockets::TcpSocket& socket, const std::optional<foundation::Error>& error) {
  auto client = _clientForSocket(socket);
  if (!client) return;
  client->logBudget().flush();
  if (error) LogMessage(5, "Remote control client connection ended: %@", error->localizedDescription);
  LogMessage(5, "Disconnecting remote control client");
  {
    std::lock_guard lock(_connectedClientsLock);
    std::erase(_connectedClients, client);
  }
  LogMessage(5, "Disconnected remote control client");
}

void RemoteControlSystem::socketDidReadData(sockets::TcpSocket& socket, const foundation::Data& data, long) {
  auto client = _clientForSocket(socket);
  if (!client) {
    LogMessage(5, "Remote control server received data from unexpected socket");
    return;
  }
  const std::string line(data.begin(), data.end() - std::min<std::size_t>(data.size(), kLineEnd.size()));
  if (!foundation::isValidUtf8(line)) {
    if (client->logBudget().admit()) LogMessage(5, "Unable to convert remote payload to string");
    readNextLine(socket);
    return;
  }
  std::optional<Line> parsed = parseLine(line);
  if (!parsed) {
    if (client->logBudget().admit()) foundation::PlainLog("Incorrect message format: %@", LogLineBudget::peerText(line));
    readNextLine(socket);
    return;
  }
  std::weak_ptr<RemoteControlSystem> weak = std::static_pointer_cast<RemoteControlSystem>(shared_from_this());
  foundation::DispatchQueue::main().async([weak, client, parsed = std::move(*parsed)] {
    if (auto server = weak.lock()) server->performLine(client, parsed);
  });
}

void RemoteControlSystem::performLine(const std::shared_ptr<RemoteControlClient>& client, const Line& line) {
  const auto& [key, target, value] = line;
  std::lock_guard lock(_connectedClientsLock);
  LogLineBudget& log = client->logBudget();
  std::shared_ptr<AudioDevice> device;
  const bool master = target == RemoteControlClient::kMasterKey;
  if (target && !master) {
    device = _audioController->deviceWithIdentifier(*target);
    if (!device && log.admit()) {
      LogMessage(5, "Remote sent unknown audio device identifier `%@`", LogLineBudget::peerText(*target));
    }
  }
  if (key == "Protocol") {
    client->setProtocol(static_cast<std::uint64_t>(integerValue(value)));
    _sendCurrentStatusToClient(*client);
  } else if (key == "Command") {
    _fireCommand(value, log);
  } else if (key == "Speaker-Enable") {
    if (device) device->setEnabled(truthValue(value));
  } else if (key == "Speaker-Volume") {
    const std::optional<double> volume = volumeValue(value);
    if (!volume) {
      if (log.admit()) LogMessage(5, "Remote sent a volume that is no number: %@", LogLineBudget::peerText(value));
    } else if (device || master) {
      const double clamped = std::clamp(*volume, 0.0, static_cast<double>(AudioController::kMaximumVolume));
      client->updateAudioVolumeForDevice(clamped, device.get());
      if (device) {
        device->setAudioVolume(clamped);
      } else {
        _audioController->setMasterVolume(static_cast<std::uint64_t>(clamped));
      }
    }
  } else if (log.admit()) {
    LogMessage(5, "Unrecognized message %@: %@", LogLineBudget::peerText(key), LogLineBudget::peerText(value));
  }
  // Only now the client's next line: one client cannot flood the main queue.
  if (client->socket()) readNextLine(*client->socket());
}

void RemoteControlSystem::_fireCommand(const std::string& identifier, LogLineBudget& log) {
  if (log.admit()) LogMessage(5, "Command from remote: %@", LogLineBudget::peerText(identifier));
  if (auto command = CommandCenter::sharedCenter()->commandWithIdentifier(identifier)) {
    command->execute(this);
  } else if (log.admit()) {
    LogMessage(5, "Invalid command: %@", LogLineBudget::peerText(identifier));
  }
}

// The answer is the same whatever protocol the client announced.
void RemoteControlSystem::_sendServerInfoToClient(RemoteControlClient& client) {
  client._sendDictionaryWithKey({{"Protocol", "1"}}, "Server");
}

// Runs on each "Protocol" line and gives a newcomer the state that earlier broadcasts told the
// others, starting with the server info.
void RemoteControlSystem::_sendCurrentStatusToClient(RemoteControlClient& client) {
  _sendServerInfoToClient(client);
  client.updateAudioVolumes();
  client.updateCommandsForMusicPlayer(_musicPlayer.get());
  client.updateStatusForMusicPlayer(_musicPlayer.get());
  client.updateSiteInfoWithMusicPlayer(_musicPlayer.get());
  client.updateSongWithMusicPlayer(_musicPlayer.get());
  client.updateArtworkWithMusicPlayer(_musicPlayer.get());
}

}  // namespace quellora
