#pragma once
// The remote-control service: a TCP server on a port the system chooses, published over Bonjour
// as "<bundle name>@<ten digits>" of type "_quellora._tcp.", whose clients follow the player and
// the speakers and drive them with "key: value" lines.
//
// Threads: the sockets report on the serial queue "socketQueue", where lines are read and parsed;
// what a line does runs on the main queue, one task per line in arrival order, and the client's
// next line is read only once its task has run. Player events and device changes arrive on the
// main thread, volume changes on the thread that made them. The client list and every call into a
// client hold one re-entrant lock (a volume set from a client's line announces the change on the
// same thread, which then fans it out to every client).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bonjour/NetService.h"
#include "bonjour/NetServiceDelegate.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "sockets/TcpSocket.h"
#include "sockets/TcpSocketDelegate.h"
#include "ui/remote/LogLineBudget.h"

namespace quellora {

class AudioController;
class AudioDevice;
class Command;
class MusicPlayer;
class MusicService;
class RemoteControlClient;
class RemoteImageCache;
class Song;

class RemoteControlSystem : public foundation::Object,
                            public sockets::TcpSocketDelegate,
                            public bonjour::NetServiceDelegate {
 public:
  static constexpr const char* kServerIdentifierKey = "Remote Server ID";
  static constexpr const char* kServiceType = "_quellora._tcp.";
  static constexpr const char* kServiceDomain = "local.";
  // Longer client lines end that client's connection.
  static constexpr std::size_t kMaximumLineLength = 8192;
  // Connections beyond this many clients are closed at once.
  static constexpr std::size_t kMaximumClientCount = 32;
  // What may wait for clients that do not read: across every client (a payload sent to several
  // counted once), past which the clients with the most waiting are dropped; and for one client,
  // past which it is dropped.
  static constexpr std::size_t kMaximumUnsentBytes = 64u << 20;
  static constexpr std::size_t kMaximumUnsentBytesPerClient = 16u << 20;

  // The identity is read from the defaults, or made and stored there.
  static std::shared_ptr<RemoteControlSystem> create(
      std::shared_ptr<AudioController> audioController = nullptr);
  ~RemoteControlSystem() override;

  // Listens and publishes; false with the socket library's error when it cannot listen.
  bool start(foundation::Error* error = nullptr);
  // Withdraws the service, closes the listening socket and every client connection.
  void stop();

  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service);
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song);
  void musicPlayerDidUpdateCommands(MusicPlayer& player, const std::vector<std::shared_ptr<Command>>& commands);
  void musicPlayerDidChangePlaybackState(MusicPlayer& player, std::int32_t state);
  void musicPlayerDidRateSong(MusicPlayer& player, const std::shared_ptr<Song>& song);

  // One client line (without its CR LF): the key before the first colon, the value from the second
  // character after it, and for "Speaker-" keys the target before the value's first blank. None
  // when the line is malformed.
  struct Line {
    std::string key;
    std::optional<std::string> target;
    std::string value;
  };
  static std::optional<Line> parseLine(const std::string& line);
  // A line's values: the leading integer (0 without one), the truth of a flag, and a volume (a
  // finite leading decimal number; none otherwise).
  static std::int64_t integerValue(const std::string& value);
  static bool truthValue(const std::string& value);
  static std::optional<double> volumeValue(const std::string& value);

  const std::string& serverIdentifier() const { return _serverIdentifier; }
  std::uint16_t port() const;
  std::size_t connectedClientCount() const;
  // Bytes written to clients and not yet taken by the system, across every client; a payload that
  // waits for several of them counts once.
  std::size_t unsentByteCount() const;

  // sockets::TcpSocketDelegate, on "socketQueue"
  void socketDidAcceptNewSocket(sockets::TcpSocket& socket, std::shared_ptr<sockets::TcpSocket> newSocket) override;
  void socketDidReadData(sockets::TcpSocket& socket, const foundation::Data& data, long tag) override;
  void socketDidDisconnect(sockets::TcpSocket& socket, const std::optional<foundation::Error>& error) override;
  // bonjour::NetServiceDelegate, on the main thread
  void netServiceDidPublish(bonjour::NetService& service) override;
  void netServiceDidNotPublish(bonjour::NetService& service, const foundation::Dictionary& errorDict) override;

 private:
  explicit RemoteControlSystem(std::shared_ptr<AudioController> audioController);

  std::shared_ptr<RemoteControlClient> _clientForSocket(const sockets::TcpSocket& socket);
  void _fireCommand(const std::string& identifier, LogLineBudget& log);
  void _sendCurrentStatusToClient(RemoteControlClient& client);
  void _sendServerInfoToClient(RemoteControlClient& client);
  void _didAddAudioDevice();
  void _didRemoveAudioDevice(const std::shared_ptr<AudioDevice>& device);
  void _audioControllerVolumesDidChange();
  // What one line asks, on the main queue; then the client's next line is read.
  void performLine(const std::shared_ptr<RemoteControlClient>& client, const Line& line);
  static void readNextLine(sockets::TcpSocket& socket);
  template <class Each>
  void forEachClient(const Each& each);
  // Whether one more message may wait for `client`: drops `client` past its own bound, and the
  // clients with the most waiting while the total is past the bound; false when `client` is dropped.
  bool admitWrite(RemoteControlClient& client);
  // The connected client with the most bytes waiting (the latest of equals; none without a
  // client), and what waits across every client: each client's bytes (`shared` false), or with a
  // payload sent to several counted once.
  std::pair<std::shared_ptr<RemoteControlClient>, std::size_t> slowestClient(bool shared) const;
  void dropClient(RemoteControlClient& client);

  std::shared_ptr<AudioController> _audioController;
  std::shared_ptr<RemoteImageCache> _images;
  LogLineBudget _connectionLog{"Remote control connections"};
  std::shared_ptr<MusicPlayer> _musicPlayer;
  mutable std::recursive_mutex _connectedClientsLock;
  std::vector<std::shared_ptr<RemoteControlClient>> _connectedClients;
  std::shared_ptr<foundation::DispatchQueue> _socketQueue;
  // The listening socket, the service and the observers belong to the main thread.
  std::shared_ptr<sockets::TcpSocket> _socket;
  std::shared_ptr<bonjour::NetService> _service;
  std::string _serverIdentifier;
  std::vector<foundation::ObserverToken> _observers;
};

}  // namespace quellora
