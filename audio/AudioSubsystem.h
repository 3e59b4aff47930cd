#pragma once
// The base of a device family (the computer's output, the speakers): its device list, in order
// of addition, and the stream operations the router calls on it. The base operations do nothing.
// Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AudioDevice.h"
#include "foundation/Object.h"

namespace quellora {

class AudioController;
class MusicPlayer;
class Song;

class AudioSubsystem : public foundation::Object {
 public:
  // `controller` owns the subsystem and outlives it.
  explicit AudioSubsystem(AudioController& controller);
  ~AudioSubsystem() override = default;

  AudioController& audioController() const { return _audioController; }
  const std::vector<std::shared_ptr<AudioDevice>>& audioDevices() const { return _audioDevices; }

  virtual void scanForDevices();
  virtual void refreshDevices();
  virtual void prepareAudioStream(AudioDataSourceStruct* dataSource);
  virtual void startPlaying();
  virtual void stopPlaying();
  virtual void endAudioStream();
  virtual void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song);
  virtual void ensureMinimumAudioLatency(std::uint64_t frames);

  // Appends the device, rebalances at once, and announces "AudioControllerDidAddDevice" from the
  // main queue.
  void addAudioDevice(const std::shared_ptr<AudioDevice>& device);
  // Takes the device out of the list; then, from the main queue, announces
  // "AudioControllerDidRemoveDevice" (observers still read its name and identifier), clears its
  // name and identifier and rebalances. Taken by value: the caller may hand in an element of the
  // list itself, which the removal overwrites.
  void removeAudioDevice(std::shared_ptr<AudioDevice> device);

 private:
  AudioController& _audioController;
  std::vector<std::shared_ptr<AudioDevice>> _audioDevices;
};

}  // namespace quellora
