#pragma once
// One connected remote-control client: its connection, the protocol it announced, the speaker state
// it was last sent, and every message to it. Text messages are "key: value" lines; data messages
// announce their length on such a line and follow it at once; JSON messages are data messages
// under "<key>-Info"; images are TIFF data.
//
// Every call holds the server's client-list lock (see RemoteControlSystem): a client is driven from
// the main thread and from whatever thread changes a volume, never from two at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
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

class RemoteControlClient {
 public:
  static constexpr const char* kMasterKey = "MASTER";
  // What may wait for a client that does not read; past it the client is dropped.
  static constexpr std::size_t kMaximumUnsentBytes = 16u << 20;

  explicit RemoteControlClient(std::shared_ptr<AudioController> audioController);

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
  void _sendDataWithKey(const foundation::Data& data, const std::string& key);
  // False (logged, nothing sent) when the dictionary has no JSON form.
  bool _sendDictionaryWithKey(const foundation::Dictionary& dictionary, const std::string& baseKey);
  void _sendImageWithKey(const std::shared_ptr<appkit::Image>& image, const std::string& key);

  const std::shared_ptr<sockets::TcpSocket>& socket() const { return _socket; }
  void setSocket(std::shared_ptr<sockets::TcpSocket> socket) { _socket = std::move(socket); }
  std::uint64_t protocol() const { return _protocol; }
  void setProtocol(std::uint64_t protocol) { _protocol = protocol; }
  // A device that is gone: announced afresh if it comes back.
  void forgetDevice(const std::string& identifier) { _remoteDeviceStates.erase(identifier); }

 private:
  using DeviceStates = std::map<std::string, RemoteAudioDeviceState>;

  void _addMasterVolumeToDictionary(foundation::Dictionary& dictionary, DeviceStates& states) const;
  static void _addDeviceVolumeToDictionary(const AudioDevice& device, foundation::Dictionary& dictionary,
                                           DeviceStates& states);
  void write(foundation::Data bytes);

  std::shared_ptr<AudioController> _audioController;
  DeviceStates _remoteDeviceStates;
  std::shared_ptr<sockets::TcpSocket> _socket;
  std::uint64_t _protocol = 0;
};

}  // namespace quellora
