#pragma once
// Follows the capture announcements of every process of the user: attaches each announced capture
// ring to its data source (up to four), has the router prepare and start a stream when the first
// one comes and stop and end it when the last one goes. Main thread.

#include <string>

#include "audio/AudioDataSource.h"
#include "coreaudio/CoreAudioTypes.h"
#include "foundation/NotificationCenter.h"

namespace quellora {

class AudioController;

class AudioReceiver {
 public:
  // 44100 Hz, signed 16-bit packed, 2 channels: every ring's format.
  static const AudioStreamBasicDescription& streamFormat();

  // Listens from now on; `controller` outlives the receiver.
  explicit AudioReceiver(AudioController& controller);
  ~AudioReceiver();
  AudioReceiver(const AudioReceiver&) = delete;
  AudioReceiver& operator=(const AudioReceiver&) = delete;

  AudioDataSourceStruct* dataSource() const { return _dataSource; }

  // The announcements' handlers; `object` is the ring's surface id in decimal.
  void _start(const std::string& object);
  void _stop(const std::string& object);

 private:
  AudioController& _audioController;
  AudioDataSourceStruct* _dataSource;
  foundation::ObserverToken _startToken = 0;
  foundation::ObserverToken _stopToken = 0;
};

}  // namespace quellora
