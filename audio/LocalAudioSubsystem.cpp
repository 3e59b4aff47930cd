/*
 * Makes the computer's output on the first successful scan, adds it to the family's list and
 * passes latency and frame count requests on to it.
 */
#include "audio/LocalAudioSubsystem.h"

#include "app/Logging.h"
#include "coreaudio/AudioComponent.h"

namespace quellora {

void LocalAudioSubsystem::scanForDevices() {
  // Set only on success, so a scan that found no unit can be repeated.
  if (_defaultAudioDevice) return;
  const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                              kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &description);
  if (component == nullptr) {
    LogMessage(5, "Error: No default audio output device found");
    return;
  }
  auto device = LocalAudioDevice::create(std::static_pointer_cast<AudioSubsystem>(shared_from_this()), component);
  if (!device) return;
  // Kept before the add, which rebalances at once.
  _defaultAudioDevice = device;
  addAudioDevice(device);
}

void LocalAudioSubsystem::ensureMinimumAudioLatency(std::uint64_t frames) {
  // Without a device the latency is dropped, not kept for one made later.
  if (_defaultAudioDevice) _defaultAudioDevice->setTotalAudioLatency(frames);
}

std::uint64_t LocalAudioSubsystem::audioFramesRenderedCount() const {
  return _defaultAudioDevice ? _defaultAudioDevice->audioFramesRenderedCount() : 0;
}

}  // namespace quellora
