#pragma once
// The computer's own output as a device family of one.

#include <cstdint>
#include <memory>

#include "audio/AudioSubsystem.h"
#include "audio/LocalAudioDevice.h"

namespace quellora {

class LocalAudioSubsystem : public AudioSubsystem {
 public:
  using AudioSubsystem::AudioSubsystem;

  // Finds the default output unit and adds the computer's output; once.
  void scanForDevices() override;
  // Holds the computer's output back by `frames`.
  void ensureMinimumAudioLatency(std::uint64_t frames) override;

  // The computer's output's rendered frames that have reached it by now, from the stream's start; 0
  // without it.
  std::uint64_t audioFramesRenderedCount() const;
  const std::shared_ptr<LocalAudioDevice>& defaultAudioDevice() const { return _defaultAudioDevice; }
  void setDefaultAudioDevice(std::shared_ptr<LocalAudioDevice> device) { _defaultAudioDevice = std::move(device); }

 private:
  std::shared_ptr<LocalAudioDevice> _defaultAudioDevice;
};

}  // namespace quellora
