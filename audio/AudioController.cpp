/*
 * Passes stream orders and volume changes on to the device families and their devices. Volume
 * travels in a loop: a device's setter calls _rebalanceAudioDeviceVolumes, which works out master
 * and ratios and hands them back to each device to store and apply, while setMasterVolume goes the
 * other way and scales by those ratios. Notifications use shared_from_this, so a shared_ptr has to
 * own the controller before anything is posted.
 */
#include "audio/AudioController.h"

#include <algorithm>

#include "app/Logging.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioSubsystem.h"
#include "foundation/NotificationCenter.h"

namespace quellora {
namespace {

template <class Subsystem>
AudioController::SubsystemMaker makerOf() {
  return [](AudioController& controller) { return std::make_shared<Subsystem>(controller); };
}

}  // namespace

std::shared_ptr<AudioController> AudioController::sharedController() {
  // Never freed: units may still render, and the main queue may still run tasks, as the process exits.
  static const auto* const controller = new std::shared_ptr<AudioController>(std::make_shared<AudioController>());
  return *controller;
}

AudioController::AudioController() : AudioController({makerOf<LocalAudioSubsystem>(), makerOf<AirPlayAudioSubsystem>()}) {}

// The ring comes before the families, so a maker can already read it from the controller. Makers
// run inside this constructor, where no shared_ptr owns the controller yet: a family must not
// trigger a notification from it while being made.
AudioController::AudioController(const std::vector<SubsystemMaker>& makers) {
  _streamingAudioBuffer = SharedBufferCreate(kStreamingBufferCapacity, 0);
  if (_streamingAudioBuffer == nullptr) LogMessage(5, "Error: Failed to create the streaming audio buffer");
  for (const SubsystemMaker& make : makers) _audioSubsystems.push_back(make(*this));
  if (!_audioSubsystems.empty()) {
    // Null when the first family is of another kind; startPlaying then has no output to fall back
    // on.
    _localAudioSubsystem = dynamic_cast<LocalAudioSubsystem*>(_audioSubsystems.front().get());
  }
  _audioReceiver = std::make_unique<AudioReceiver>(*this);
}

AudioController::~AudioController() {
  // No render may still write the ring or read the receiver's sources once they go.
  for (const auto& subsystem : _audioSubsystems) {
    for (const auto& device : subsystem->audioDevices()) device->endAudioStream();
  }
  _localAudioSubsystem = nullptr;
  _audioSubsystems.clear();
  _audioReceiver.reset();
  if (_streamingAudioBuffer != nullptr) SharedBufferFree(_streamingAudioBuffer);
}

void AudioController::scanForDevices() {
  for (const auto& subsystem : _audioSubsystems) subsystem->scanForDevices();
}

void AudioController::refreshDevices() {
  for (const auto& subsystem : _audioSubsystems) subsystem->refreshDevices();
}

std::vector<std::shared_ptr<AudioDevice>> AudioController::deviceArray() const {
  std::vector<std::shared_ptr<AudioDevice>> devices;
  for (const auto& subsystem : _audioSubsystems) {
    devices.insert(devices.end(), subsystem->audioDevices().begin(), subsystem->audioDevices().end());
  }
  return devices;
}

std::shared_ptr<AudioDevice> AudioController::deviceWithIdentifier(std::string_view identifier) const {
  for (const auto& device : deviceArray()) {
    if (device->deviceIdentifier() == identifier) return device;
  }
  return nullptr;
}

// A device with ratio 0.25 goes to 10 at master 40. The ratios are passed back unchanged, so a
// master lowered to 0 and raised again restores the balance, provided no rebalance ran in between.
void AudioController::setMasterVolume(std::uint64_t volume) {
  volume = std::min(volume, kMaximumVolume);
  if (volume == _masterVolume) return;
  for (const auto& device : deviceArray()) {
    const double ratio = device->volumeRatio();
    device->_setAudioVolumeRatio(ratio * static_cast<double>(volume), ratio);
  }
  _masterVolume = volume;
  postVolumesDidChange();
}

// Volumes 80 and 20 give master 80 and ratios 1.0 and 0.25. Disabled devices count too, so
// switching off the loudest does not shift the others.
void AudioController::_rebalanceAudioDeviceVolumes() {
  const auto devices = deviceArray();
  double loudest = 0;
  for (const auto& device : devices) loudest = std::max(loudest, device->audioVolume());
  for (const auto& device : devices) {
    const double volume = device->audioVolume();
    // All silent: each is as loud as the loudest, so a raised master raises them all.
    device->_setAudioVolumeRatio(volume, loudest > 0 ? volume / loudest : 1.0);
  }
  // The fraction is dropped only here: a loudest volume of 66.7 gives master 66, while the ratios
  // were taken against 66.7.
  _masterVolume = static_cast<std::uint64_t>(loudest);
  postVolumesDidChange();
}

void AudioController::prepareAudioStream(AudioDataSourceStruct* dataSource) {
  // ensureMinimumAudioLatency can only raise the value, so a new stream has to reset it. Doing so
  // before the calls below keeps a latency that a family asks for while preparing.
  _overallAudioLatencyInFrames.store(0, std::memory_order_relaxed);
  if (_streamingAudioBuffer != nullptr) SharedBufferMarkStart(_streamingAudioBuffer);
  for (const auto& subsystem : _audioSubsystems) {
    subsystem->prepareAudioStream(dataSource);
    // Looping over a copy keeps the iteration valid if the call changes the family's device list.
    for (const auto& device : std::vector(subsystem->audioDevices())) device->prepareAudioStream(dataSource);
  }
}

void AudioController::startPlaying() {
  _playing = true;
  bool anyEnabled = false;
  for (const auto& subsystem : _audioSubsystems) {
    subsystem->startPlaying();
    for (const auto& device : std::vector(subsystem->audioDevices())) {
      device->startPlaying();
      anyEnabled = anyEnabled || device->isEnabled();
    }
  }
  // With every device off, the computer's default output is switched on so the stream has
  // somewhere to go; setEnabled also rebalances, which stores that choice.
  if (!anyEnabled && _localAudioSubsystem != nullptr) {
    if (const auto& computer = _localAudioSubsystem->defaultAudioDevice()) computer->setEnabled(true);
  }
  postFromMainQueue(kAudioControllerDidStartNotification);
}

void AudioController::stopPlaying() {
  _playing = false;
  for (const auto& subsystem : _audioSubsystems) {
    for (const auto& device : std::vector(subsystem->audioDevices())) device->stopPlaying();
    subsystem->stopPlaying();
  }
  postFromMainQueue(kAudioControllerDidStopNotification);
}

void AudioController::endAudioStream() {
  for (const auto& subsystem : _audioSubsystems) {
    for (const auto& device : std::vector(subsystem->audioDevices())) device->endAudioStream();
    subsystem->endAudioStream();
  }
}

void AudioController::ensureMinimumAudioLatency(std::uint64_t frames) {
  // At latency 4410 a request for 2000 changes nothing, while 8820 replaces it. The new value is
  // stored before the families are told, so they can read it back from the controller.
  if (overallAudioLatencyInFrames() >= frames) return;
  _overallAudioLatencyInFrames.store(frames, std::memory_order_relaxed);
  for (const auto& subsystem : _audioSubsystems) subsystem->ensureMinimumAudioLatency(frames);
}

std::uint64_t AudioController::localAudioFramesRenderedCount() const {
  if (_localAudioSubsystem == nullptr) return 0;
  // 1000 rendered frames under a latency of 4410 wrap to 2^64 - 3410, which reads as -3410 when
  // taken as signed.
  return _localAudioSubsystem->audioFramesRenderedCount() - overallAudioLatencyInFrames();
}

void AudioController::musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  for (const auto& subsystem : _audioSubsystems) subsystem->musicPlayerDidStartSong(player, song);
}

void AudioController::musicPlayerDidStartMusicService(MusicPlayer&, const std::shared_ptr<MusicService>&) {}

// Observers run before this returns, so callers store the new master volume first.
void AudioController::postVolumesDidChange() {
  foundation::NotificationCenter::defaultCenter().post(kAudioControllerVolumesDidChangeNotification,
                                                       shared_from_this());
}

void AudioController::postFromMainQueue(const char* name) {
  foundation::NotificationCenter::defaultCenter().postOnMainQueue({name, shared_from_this(), {}});
}

}  // namespace quellora
