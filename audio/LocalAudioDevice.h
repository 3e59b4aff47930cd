#pragma once
// The computer's own output: a device on the system's default output unit, whose render callback
// fills the streaming ring and plays the stream held back by the total latency. Its unit runs
// whenever a stream plays, also while the device is disabled (it then plays silence), since its
// renders are what the speakers are fed and clocked by. Main thread, except
// `audioFramesRenderedCount` (any thread).

#include <cstdint>
#include <memory>

#include "audio/AudioDevice.h"
#include "audio/LocalAudioRenderCallback.h"
#include "coreaudio/AudioComponent.h"
#include "coreaudio/AudioUnit.h"

namespace quellora {

class LocalAudioDevice : public AudioDevice {
 public:
  static constexpr const char* kIdentifier = "Computer";
  // The unit's nickname, which the capture leaves alone.
  static constexpr const char* kUnitNickname = "Quellora";
  static constexpr UInt32 kMaximumFramesPerSlice = 4096;

  // None when no unit of `component` can be made (logged).
  static std::shared_ptr<LocalAudioDevice> create(std::weak_ptr<AudioSubsystem> subsystem, AudioComponent component);
  ~LocalAudioDevice() override;

  // The render thread follows at once; then as every device.
  void setEnabled(bool enabled) override;
  void setTotalAudioLatency(std::uint64_t frames);
  // The rendered frames that have reached the output by now (LocalAudioFramesPlaying): the frame
  // playing now, which the speakers are synced to.
  std::uint64_t audioFramesRenderedCount() const;

  // Resets the context to the stream's start, sets format and callback, initializes the unit.
  void prepareAudioStream(AudioDataSourceStruct* dataSource) override;
  void adjustVolume(double volume) override;
  void startPlaying() override;
  void stopPlaying() override;
  void endAudioStream() override;

  AudioUnit audioUnit() const { return _audioUnit; }

 private:
  explicit LocalAudioDevice(std::weak_ptr<AudioSubsystem> subsystem);

  AudioUnit _audioUnit = nullptr;  // owned
  std::unique_ptr<LocalAudioContext> _context;
};

}  // namespace quellora
