#pragma once
// One connected remote-control client: its connection, the protocol it announced, the speaker state
// it was last sent, and every message to it. Text messages are "key: value" lines; data messages
// announce their length on such a line and follow it at once; JSON messages are data messages
// under "<key>-Info"; images are TIFF data.
//
// Every call holds the server's client-list lock (see RemoteControlSystem): a client is driven from
// the main thread and from whatever thread changes a volume, never from two at once.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "ui/remote/LogLineBudget.h"
#include "ui/remote/RemoteAudioDeviceState.h"

namespace appkit {
class Image;
}
namespace sockets {
class TcpSocket;
}

namespace quellora {

class AudioController;
class AudioDevice;
class MusicPlayer;
class RemoteImageCache;

class RemoteControlClient {
 public:
  static constexpr const char* kMasterKey = "MASTER";

  // Asked before each message whether one more may wait for `client`; false leaves the message
  // unsent (the client has been dropped to make room).
  using WriteAdmission = std::function<bool(RemoteControlClient& client)>;

  // `name` stands for the client in the log.
  RemoteControlClient(std::shared_ptr<AudioController> audioController, std::shared_ptr<RemoteImageCache> images,
                      WriteAdmission admission, const std::string& name);

  void updateAudioVolumes();
  // The client's own change: the "Speaker-Info" that follows leaves out what it already knows.
  void updateAudioVolumeForDevice(double volume, const AudioDevice* device);
  void updateSiteInfoWithMusicPlayer(const MusicPlayer* player);
  void updateCommandsForMusicPlayer(const MusicPlayer* player);
  void updateStatusForMusicPlayer(const MusicPlayer* player);
  void updateSongWithMusicPlayer(const MusicPlayer* player);
  void updateArtworkWithMusicPlayer(const MusicPlayer* player);

  // Control characters in `text` become blanks: a title cannot end its line and forge another.
  void _sendStringWithKey(const std::optional<std::string>& text, const std::string& key);
  // The bytes are shared, not copied: one encoding goes to every client.
  void _sendDataWithKey(std::shared_ptr<const foundation::Data> data, const std::string& key);
  // False (logged, nothing sent) when the dictionary has no JSON form.
  bool _sendDictionaryWithKey(const foundation::Dictionary& dictionary, const std::string& baseKey);
  void _sendImageWithKey(const std::shared_ptr<appkit::Image>& image, const std::string& key);

  // Bytes written to this client and not yet taken by the system.
  std::size_t unsentByteCount() const;
  // Each large payload among them that other clients may have been sent too: its bytes (to tell
  // it apart only: they may be gone by now), its size and how many of them wait for this client.
  void forEachUnsentPayload(
      const std::function<void(const foundation::Data* payload, std::size_t size, std::size_t unsent)>& each);

  const std::shared_ptr<sockets::TcpSocket>& socket() const { return _socket; }
  void setSocket(std::shared_ptr<sockets::TcpSocket> socket) { _socket = std::move(socket); }
  std::uint64_t protocol() const { return _protocol; }
  void setProtocol(std::uint64_t protocol) { _protocol = protocol; }
  // A device that is gone: announced afresh if it comes back.
  void forgetDevice(const std::string& identifier) { _remoteDeviceStates.erase(identifier); }
  // What this client's lines may put in the log.
  LogLineBudget& logBudget() { return _logBudget; }

 private:
  using DeviceStates = std::map<std::string, RemoteAudioDeviceState>;
  // Payloads from this size on are followed while they wait.
  static constexpr std::size_t kLargePayloadSize = 64 * 1024;
  struct LargePayload {
    const foundation::Data* data = nullptr;
    std::size_t size = 0;
    std::uint64_t end = 0;  // where it ends in the bytes written to this client
  };
  // The bytes written so far that the system has taken; the payloads among them forgotten.
  std::uint64_t takenByteCount();

  void _addMasterVolumeToDictionary(foundation::Dictionary& dictionary, DeviceStates& states) const;
  static void _addDeviceVolumeToDictionary(const AudioDevice& device, foundation::Dictionary& dictionary,
                                           DeviceStates& states);
  void write(std::shared_ptr<const foundation::Data> header, std::shared_ptr<const foundation::Data> payload = nullptr);

  std::shared_ptr<AudioController> _audioController;
  std::shared_ptr<RemoteImageCache> _images;
  WriteAdmission _admission;
  LogLineBudget _logBudget;
  DeviceStates _remoteDeviceStates;
  std::uint64_t _writtenByteCount = 0;
  std::deque<LargePayload> _largePayloads;  // in the order written
  std::shared_ptr<sockets::TcpSocket> _socket;
  std::uint64_t _protocol = 0;
};

}  // namespace quellora
