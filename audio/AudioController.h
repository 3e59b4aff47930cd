#pragma once
// The application's one audio router. It owns the streaming ring that the computer's output fills
// and the speakers read, the device families (the computer's output first, then the speakers) and
// the receiver that follows every capturing process. It starts a stream on every family and device
// when the first capture ring is announced and ends it when the last one goes; it keeps the master
// volume (the loudest device) and each device's share of it, and the latency by which the
// computer's output is held back to stay in step with the speakers.
//
// Main thread, except `localAudioFramesRenderedCount`, `overallAudioLatencyInFrames` and
// `streamingAudioBuffer`, which any thread may read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/AudioSubsystem.h"
#include "audio/SharedBuffer.h"
#include "foundation/Object.h"

namespace quellora {

class AudioReceiver;
class LocalAudioSubsystem;
class MusicService;

// Posted on the default notification centre. Device added or removed (object: the device), from
// the main queue; volumes changed (object: the controller), synchronously on the changing thread;
// playing started or stopped (object: the controller), from the main queue.
inline constexpr char kAudioControllerDidAddDeviceNotification[] = "AudioControllerDidAddDevice";
inline constexpr char kAudioControllerDidRemoveDeviceNotification[] = "AudioControllerDidRemoveDevice";
inline constexpr char kAudioControllerVolumesDidChangeNotification[] = "AudioControllerVolumesDidChange";
inline constexpr char kAudioControllerDidStartNotification[] = "AudioControllerDidStart";
inline constexpr char kAudioControllerDidStopNotification[] = "AudioControllerDidStop";

class AudioController : public foundation::Object {
 public:
  // Five seconds of the stream format.
  static constexpr std::uint32_t kStreamingBufferCapacity = 882000;
  static constexpr std::uint64_t kMaximumVolume = 100;

  using SubsystemMaker = std::function<std::shared_ptr<AudioSubsystem>(AudioController& controller)>;

  // Made on first use, kept for the life of the process.
  static std::shared_ptr<AudioController> sharedController();

  // The computer's output, then the speakers.
  AudioController();
  // The families `makers` make, in order; the first is the local one when it is a
  // LocalAudioSubsystem.
  explicit AudioController(const std::vector<SubsystemMaker>& makers);
  ~AudioController() override;
  AudioController(const AudioController&) = delete;
  AudioController& operator=(const AudioController&) = delete;

  void scanForDevices();
  void refreshDevices();
  // Every device: families in order, each family's devices in order.
  std::vector<std::shared_ptr<AudioDevice>> deviceArray() const;
  // The first device with that identifier, or none.
  std::shared_ptr<AudioDevice> deviceWithIdentifier(std::string_view identifier) const;

  std::uint64_t masterVolume() const { return _masterVolume; }
  // Scales every device by its ratio (values above 100 are taken as 100).
  void setMasterVolume(std::uint64_t volume);
  // Master := the loudest device; each device's ratio := its volume / master; stores and applies.
  void _rebalanceAudioDeviceVolumes();

  // The receiver's stream orders: prepare and start go family first, then its devices; stop and
  // end go devices first, then their family.
  void prepareAudioStream(AudioDataSourceStruct* dataSource);
  void startPlaying();
  void stopPlaying();
  void endAudioStream();
  bool isPlaying() const { return _playing; }

  // Null only when the ring could not be made (logged); nothing plays then.
  SharedBufferStruct* streamingAudioBuffer() const { return _streamingAudioBuffer; }
  // Raises the latency to `frames` (it never falls during a stream) and tells every family.
  void ensureMinimumAudioLatency(std::uint64_t frames);
  std::uint64_t overallAudioLatencyInFrames() const {
    return _overallAudioLatencyInFrames.load(std::memory_order_relaxed);
  }
  // The stream's frame the computer's output plays now: its count since the stream was prepared,
  // minus the latency (wrapping below zero while the delay builds up); 0 without a computer's output.
  std::uint64_t localAudioFramesRenderedCount() const;

  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song);
  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service);

  const std::vector<std::shared_ptr<AudioSubsystem>>& audioSubsystems() const { return _audioSubsystems; }
  LocalAudioSubsystem* localAudioSubsystem() const { return _localAudioSubsystem; }
  AudioReceiver& audioReceiver() const { return *_audioReceiver; }

 private:
  void postVolumesDidChange();
  void postFromMainQueue(const char* name);

  // First made, last gone: the families' devices read its data source while they render.
  std::unique_ptr<AudioReceiver> _audioReceiver;
  bool _playing = false;
  std::uint64_t _masterVolume = 0;
  SharedBufferStruct* _streamingAudioBuffer = nullptr;
  std::atomic<std::uint64_t> _overallAudioLatencyInFrames{0};
  std::vector<std::shared_ptr<AudioSubsystem>> _audioSubsystems;
  LocalAudioSubsystem* _localAudioSubsystem = nullptr;  // the first family, not a second owner
};

}  // namespace quellora
