/*
 * Turns capture announcements into one playing stream. Each notification carries a ring's surface
 * id, which is added to or removed from the one data source, and the count that comes back decides
 * what the router hears. Going from no ring to one prepares and then starts the stream; a removal
 * that leaves none stops and then ends it. Changes in between leave the router alone.
 */
#include "audio/AudioReceiver.h"

#include <cstdint>

#include "app/Logging.h"
#include "audio/AudioController.h"
#include "audio/Transmitter.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Value.h"

namespace quellora {
namespace {

// The capture announces the id as a signed 32-bit decimal; an unsigned one reads the same.
IOSurfaceID surfaceIdOf(const std::string& object) {
  // Only the low 32 bits survive, so "-2" and "4294967294" both give 0xFFFFFFFE.
  return static_cast<IOSurfaceID>(static_cast<std::uint64_t>(foundation::Value(object).integerValue()));
}

}  // namespace

const AudioStreamBasicDescription& AudioReceiver::streamFormat() {
  // Packed and interleaved: 2 channels of 2 bytes make a 4-byte frame, with one frame to a packet.
  static const AudioStreamBasicDescription format{
      44100.0, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0};
  return format;
}

AudioReceiver::AudioReceiver(AudioController& controller)
    : _audioController(controller), _dataSource(AudioDataSourceCreate(streamFormat())) {
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  _startToken = center.addObserver(kTransmitterStartNotification,
                                   [this](const std::string&, const std::string& object) { _start(object); });
  _stopToken = center.addObserver(kTransmitterStopNotification,
                                  [this](const std::string&, const std::string& object) { _stop(object); });
}

AudioReceiver::~AudioReceiver() {
  // The observers go before the data source is freed, because both handlers use it.
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  center.removeObserver(_startToken);
  center.removeObserver(_stopToken);
  AudioDataSourceFree(_dataSource);
}

void AudioReceiver::_start(const std::string& object) {
  const IOSurfaceID surfaceId = surfaceIdOf(object);
  LogMessage(5, "[Receiver] Starting audio from buffer %d", static_cast<std::int32_t>(surfaceId));
  // Taken before the add: a count of 1 afterwards means a new stream only if this was 0.
  const std::int64_t before = _dataSource->sourceCount;
  // A repeated announcement of the one ring already playing leaves the stream as it is.
  if (AudioDataSourceAddBuffer(_dataSource, surfaceId) == 1 && before == 0) {
    _audioController.prepareAudioStream(_dataSource);
    _audioController.startPlaying();
  }
}

void AudioReceiver::_stop(const std::string& object) {
  const IOSurfaceID surfaceId = surfaceIdOf(object);
  LogMessage(5, "[Receiver] Stopping audio from buffer %d", static_cast<std::int32_t>(surfaceId));
  if (AudioDataSourceRemoveBuffer(_dataSource, surfaceId) == 0) {
    _audioController.stopPlaying();
    _audioController.endAudioStream();
  }
}

}  // namespace quellora
