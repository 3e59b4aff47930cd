/*
 * Turns the player's and speakers' state into "key: value" lines and length-prefixed payloads for
 * one connected client. The update methods gather the values, the send helpers frame them, and
 * everything leaves through write, which also keeps the byte counts. Speaker updates carry only
 * the differences from the cached device states. The byte counts, set against what the socket
 * still holds, tell which large payloads are waiting.
 */
#include "ui/remote/RemoteControlClient.h"

#include <cmath>

#include "app/Logging.h"
#include "app/MusicPlayer.h"
#include "app/MusicService.h"
#include "app/Song.h"
#include "app/ZVExtensions.h"
#include "appkit/Image.h"
#include "audio/AudioController.h"
#include "sockets/TcpSocket.h"
#include "ui/remote/RemoteImageCache.h"

namespace quellora {

namespace {

// A CR or LF inside a title would end its line early and the rest would read as another header;
// "A\r\nB" becomes "A", two spaces, "B". The unsigned cast keeps UTF-8 bytes from 0x80 up out of
// the comparison with 0x20.
std::string withoutControlCharacters(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return text;
}

std::shared_ptr<const foundation::Data> bytesOf(const std::string& text) {
  return std::make_shared<const foundation::Data>(text.begin(), text.end());
}

}  // namespace

RemoteControlClient::RemoteControlClient(std::shared_ptr<AudioController> audioController,
                                         std::shared_ptr<RemoteImageCache> images, WriteAdmission admission,
                                         const std::string& name)
    : _audioController(std::move(audioController)),
      _images(std::move(images)),
      _admission(std::move(admission)),
      _logBudget(name) {}

void RemoteControlClient::updateAudioVolumes() {
  // The cache changes only with what is really sent.
  DeviceStates states = _remoteDeviceStates;
  foundation::Dictionary speakers;
  _addMasterVolumeToDictionary(speakers, states);
  for (const auto& device : _audioController->deviceArray()) _addDeviceVolumeToDictionary(*device, speakers, states);
  if (speakers.empty()) return;
  // If serialization fails the old cache stays, so the next update finds the same differences
  // again.
  if (_sendDictionaryWithKey(speakers, "Speaker")) _remoteDeviceStates = std::move(states);
}

void RemoteControlClient::updateAudioVolumeForDevice(double volume, const AudioDevice* device) {
  // Records a volume without sending it, so an equal value is not sent by the next
  // updateAudioVolumes. A null device means the master. An unknown device gets no entry, which
  // leaves its first full report still to come.
  auto entry = _remoteDeviceStates.find(device ? device->deviceIdentifier() : std::string(kMasterKey));
  if (entry != _remoteDeviceStates.end()) entry->second.volume = volume;
}

void RemoteControlClient::_addMasterVolumeToDictionary(foundation::Dictionary& dictionary, DeviceStates& states) const {
  const double master = static_cast<double>(_audioController->masterVolume());
  auto [entry, added] = states.try_emplace(kMasterKey);
  // A new entry starts at volume 0.0, so a master volume of 0 would look unchanged; `added` makes
  // sure the first value is sent.
  if (!added && entry->second.volume == master) return;
  entry->second.enabled = true;
  entry->second.volume = master;
  dictionary[kMasterKey] = foundation::Dictionary{{"enabled", entry->second.enabled},
                                                  {"volume", static_cast<float>(entry->second.volume)}};
}

void RemoteControlClient::_addDeviceVolumeToDictionary(const AudioDevice& device, foundation::Dictionary& dictionary,
                                                       DeviceStates& states) {
  auto [entry, added] = states.try_emplace(device.deviceIdentifier());
  if (!added && entry->second.volume == device.audioVolume() && entry->second.enabled == device.isEnabled()) return;
  entry->second.enabled = device.isEnabled();
  entry->second.volume = device.audioVolume();
  dictionary[device.deviceIdentifier()] = device.serializationDictionary();
}

void RemoteControlClient::updateSiteInfoWithMusicPlayer(const MusicPlayer* player) {
  const MusicService* service = player ? player->service().get() : nullptr;
  // Without a service the client still gets an empty title and an image of "0", which replace the
  // previous service's.
  _sendStringWithKey(service ? std::optional<std::string>(service->title()) : std::nullopt, "Service-Title");
  _sendImageWithKey(service ? service->icon() : nullptr, "Service-Image");
}

void RemoteControlClient::updateCommandsForMusicPlayer(const MusicPlayer* player) {
  foundation::Dictionary commands;
  if (const MusicService* service = player ? player->service().get() : nullptr) {
    for (const auto& command : service->capabilities()) setBooleanForKey(commands, command->isEnabled(), command->identifier());
  }
  _sendDictionaryWithKey(commands, "Command");
}

void RemoteControlClient::updateStatusForMusicPlayer(const MusicPlayer* player) {
  switch (player ? player->playbackState() : 0) {
    case 1: _sendStringWithKey("Playing", "Status"); break;
    case 2: _sendStringWithKey("Paused", "Status"); break;
    default: _sendStringWithKey("Stopped", "Status");
  }
}

void RemoteControlClient::updateSongWithMusicPlayer(const MusicPlayer* player) {
  const Song* song = player ? player->song().get() : nullptr;
  _sendDictionaryWithKey(song ? song->dictionary() : foundation::Dictionary(), "Song");
}

void RemoteControlClient::updateArtworkWithMusicPlayer(const MusicPlayer* player) {
  // Without a song nothing is sent; a song without artwork sends "Cover-Image: 0".
  if (const Song* song = player ? player->song().get() : nullptr) _sendImageWithKey(song->artwork(), "Cover-Image");
}

void RemoteControlClient::_sendStringWithKey(const std::optional<std::string>& text, const std::string& key) {
  write(bytesOf(foundation::format("%@: %@\r\n", key, withoutControlCharacters(text.value_or(std::string())))));
}

void RemoteControlClient::_sendDataWithKey(std::shared_ptr<const foundation::Data> data, const std::string& key) {
  // The size must be read before `data` is moved away. A 5000-byte image goes out as "Cover-Image:
  // 5000", a line end, then exactly 5000 raw bytes with no terminator.
  auto header = bytesOf(foundation::format("%@: %lu\r\n", key, static_cast<unsigned long>(data->size())));
  write(std::move(header), std::move(data));
}

bool RemoteControlClient::_sendDictionaryWithKey(const foundation::Dictionary& dictionary, const std::string& baseKey) {
  std::string error;
  std::optional<std::string> json = foundation::Value(dictionary).toJson(&error);
  if (!json) {
    LogMessage(5, "Unable to serialize dictionary for %@: %@\n%@", baseKey, error, foundation::Value(dictionary).description());
    return false;
  }
  _sendDataWithKey(bytesOf(*json), baseKey + "-Info");
  return true;
}

void RemoteControlClient::_sendImageWithKey(const std::shared_ptr<appkit::Image>& image, const std::string& key) {
  if (!image) {
    // Reads the same as the header of an empty payload.
    _sendStringWithKey("0", key);
    return;
  }
  _sendDataWithKey(_images->TIFFRepresentation(image), key);
}

// Every call into a client holds the server's lock, so a header and its payload are never parted.
void RemoteControlClient::write(std::shared_ptr<const foundation::Data> header,
                                std::shared_ptr<const foundation::Data> payload) {
  // Admission is asked once for header and payload together, so a refusal drops both and the
  // stream never holds a header without its bytes.
  if (!_socket || !_admission(*this)) return;
  // Called to drop finished entries from the list. It must come before the counts grow: bytes
  // counted but not yet given to the socket would pass for taken.
  takenByteCount();
  _writtenByteCount += header->size();
  _socket->writeData(std::move(header), -1, 0);
  if (!payload) return;
  _writtenByteCount += payload->size();
  // `end` is the stream position just after the payload's last byte. The entry holds a bare
  // pointer, taken before the move below empties `payload`, and does not keep the data alive.
  if (payload->size() >= kLargePayloadSize) _largePayloads.push_back({payload.get(), payload->size(), _writtenByteCount});
  _socket->writeData(std::move(payload), -1, 0);
}

std::size_t RemoteControlClient::unsentByteCount() const { return _socket ? _socket->unsentWriteByteCount() : 0; }

std::uint64_t RemoteControlClient::takenByteCount() {
  // With 10000 bytes written and 3000 unsent, 7000 are taken: a payload ending at 7000 leaves the
  // list, one ending at 9000 stays. The cap keeps the unsigned subtraction from wrapping. Ends
  // only increase, so checking from the front is enough.
  const std::uint64_t taken = _writtenByteCount - std::min<std::uint64_t>(unsentByteCount(), _writtenByteCount);
  while (!_largePayloads.empty() && _largePayloads.front().end <= taken) _largePayloads.pop_front();
  return taken;
}

// The payloads still listed wait in the connection, which holds them; new payloads are made only
// under the server's lock, which the caller holds, so none takes the address of one sent meanwhile.
void RemoteControlClient::forEachUnsentPayload(
    const std::function<void(const foundation::Data* payload, std::size_t size, std::size_t unsent)>& each) {
  const std::uint64_t taken = takenByteCount();
  // `each` must not write to this client, since that would change the list during the loop.
  for (const LargePayload& payload : _largePayloads) {
    // For a 5000-byte payload ending at 9000, 7000 taken leaves 2000 unsent. With 1000 taken the
    // difference is 8000, but 3000 of those bytes precede the payload, hence the cap at its size.
    each(payload.data, payload.size, static_cast<std::size_t>(std::min<std::uint64_t>(payload.end - taken, payload.size)));
  }
}

}  // namespace quellora
