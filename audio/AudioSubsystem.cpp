/*
 * Keeps a device family's list and has the router rebalance volumes whenever it changes. An added
 * device counts in the volumes before its announcement is queued, while a removed one leaves the
 * list at once and the rest follows later on the main queue. The stream operations are empty
 * defaults for families to override.
 */
#include "audio/AudioSubsystem.h"

#include <algorithm>

#include "audio/AudioController.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"

namespace quellora {

AudioSubsystem::AudioSubsystem(AudioController& controller) : _audioController(controller) {}

void AudioSubsystem::scanForDevices() {}
void AudioSubsystem::refreshDevices() {}
void AudioSubsystem::prepareAudioStream(AudioDataSourceStruct*) {}
void AudioSubsystem::startPlaying() {}
void AudioSubsystem::stopPlaying() {}
void AudioSubsystem::endAudioStream() {}
void AudioSubsystem::musicPlayerDidStartSong(MusicPlayer&, const std::shared_ptr<Song>&) {}
void AudioSubsystem::ensureMinimumAudioLatency(std::uint64_t) {}

void AudioSubsystem::addAudioDevice(const std::shared_ptr<AudioDevice>& device) {
  _audioDevices.push_back(device);
  _audioController._rebalanceAudioDeviceVolumes();
  foundation::NotificationCenter::defaultCenter().postOnMainQueue({kAudioControllerDidAddDeviceNotification, device, {}});
}

void AudioSubsystem::removeAudioDevice(std::shared_ptr<AudioDevice> device) {
  const auto found = std::find(_audioDevices.begin(), _audioDevices.end(), device);
  // A second removal of the same device ends here, so it is announced once.
  if (found == _audioDevices.end()) return;
  _audioDevices.erase(found);
  // Needs a shared_ptr owner, so this cannot run in a constructor. Being weak, it lets the family
  // die before the block runs.
  std::weak_ptr<AudioSubsystem> weakSelf = std::static_pointer_cast<AudioSubsystem>(shared_from_this());
  // The block's own reference keeps the device alive after the list drops it.
  foundation::DispatchQueue::main().async([weakSelf, device = std::move(device)] {
    foundation::NotificationCenter::defaultCenter().post(kAudioControllerDidRemoveDeviceNotification, device);
    device->setDeviceName({});
    device->setDeviceIdentifier({});
    if (auto self = weakSelf.lock()) self->audioController()._rebalanceAudioDeviceVolumes();
  });
}

}  // namespace quellora
