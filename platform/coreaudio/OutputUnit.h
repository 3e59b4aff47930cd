#pragma once
// The default output unit: properties, volume, and rendering through its owner's callback on the
// output's real-time thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "coreaudio/AudioOutput.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/PcmFormat.h"

namespace coreaudio {

class OutputUnit final : private AudioOutput::Source {
 public:
  static constexpr UInt32 kDefaultMaximumFrames = 1024;
  static constexpr UInt32 kLargestMaximumFrames = 4096;

  OutputUnit();
  ~OutputUnit();
  OutputUnit(const OutputUnit&) = delete;
  OutputUnit& operator=(const OutputUnit&) = delete;

  // Control calls, from any thread; they never wait for a render except in stop.
  OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, const void* data,
                       UInt32 dataSize);
  OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data,
                       UInt32* ioDataSize);
  OSStatus setParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue value);
  OSStatus getParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue* value);
  OSStatus initialize();
  OSStatus uninitialize();
  OSStatus start();
  OSStatus stop();

 private:
  void renderOutput(std::span<void* const> buffers, UInt32 frames, UInt64 latencyNanoseconds) override;
  void renderSlice(std::span<void* const> buffers, UInt32 offset, UInt32 frames, UInt64 hostTime);
  void applyVolume(void* samples, UInt32 count, Float32 volume) const;
  OSStatus stopLocked();
  OSStatus uninitializeLocked();

  // Serialises control calls; the render thread never takes it.
  std::mutex _mutex;
  CFStringRef _nickname = nullptr;
  std::unique_ptr<AudioOutput> _output;  // exists while initialized
  bool _running = false;

  // Set by control calls and fixed while initialized (format, maximum frames) or running
  // (callback); the render thread reads them only while running.
  AudioStreamBasicDescription _description{};
  PcmFormat _format;
  UInt32 _maximumFrames = kDefaultMaximumFrames;
  AURenderCallbackStruct _callback{};

  std::atomic<Float32> _volume{1.0f};

  // Render thread only; the list is sized when the unit is initialized.
  std::vector<std::byte> _listStorage;
  AudioBufferList* _list = nullptr;
  Float64 _sampleTime = 0;
};

}  // namespace coreaudio
