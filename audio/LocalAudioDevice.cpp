/*
 * Drives the default output unit and fills the context its render callback works from. `create`
 * makes the unit and then the context; for each stream, preparation resets the context and
 * initializes the unit, and start, stop and end follow in that order. While the unit runs, the
 * main thread steers it through the context's atomics, such as the enabled flag and the total
 * latency, and writes the plain fields only in preparation.
 */
#include "audio/LocalAudioDevice.h"

#include <cmath>

#include "app/Logging.h"
#include "app/ZVLocalized.h"
#include "audio/AudioController.h"
#include "audio/AudioSubsystem.h"
#include "coreaudio/CFString.h"
#include "foundation/ProcessInfo.h"

namespace quellora {

// The final `true` marks the default device: with no stored entry the computer starts enabled at
// 100.
LocalAudioDevice::LocalAudioDevice(std::weak_ptr<AudioSubsystem> subsystem)
    : AudioDevice(std::move(subsystem), ZVLocalized::stringWithKey("Computer"), kIdentifier, true) {
  setLocalDevice(true);
}

std::shared_ptr<LocalAudioDevice> LocalAudioDevice::create(std::weak_ptr<AudioSubsystem> subsystem,
                                                           AudioComponent component) {
  std::shared_ptr<LocalAudioDevice> device(new LocalAudioDevice(std::move(subsystem)));
  if (AudioComponentInstanceNew(component, &device->_audioUnit) != noErr || device->_audioUnit == nullptr) {
    // Cleared so that the destructor, which runs on this return, has no instance to dispose of.
    device->_audioUnit = nullptr;
    LogMessage(5, "Failed to retrieve audio component for default audio component");
    return nullptr;
  }
  // First of all, so that the capture never follows this unit.
  CFStringRef nickname = CFStringCreateWithCString(kCFAllocatorDefault, kUnitNickname, kCFStringEncodingUTF8);
  // The property's value is the string reference itself, hence its address and the size of a
  // pointer.
  if (AudioUnitSetProperty(device->_audioUnit, kAudioUnitProperty_NickName, kAudioUnitScope_Global, 0, &nickname,
                           sizeof nickname) != noErr) {
    LogMessage(5, "Failed to set nickname on default audio component");
  }
  CFRelease(nickname);
  const UInt32 maximumFrames = kMaximumFramesPerSlice;
  AudioUnitSetProperty(device->_audioUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                       &maximumFrames, sizeof maximumFrames);
  device->_context = std::make_unique<LocalAudioContext>();
  // The base constructor has already settled the flag from the stored entry; without this copy the
  // callback would play silence until the next `setEnabled`.
  device->_context->enabled.store(device->isEnabled(), std::memory_order_relaxed);
  LogMessage(5, "Created local audio device %p", static_cast<const void*>(device->_audioUnit));
  return device;
}

LocalAudioDevice::~LocalAudioDevice() {
  // No render runs once the instance is gone; only then may the context go.
  if (_audioUnit != nullptr) AudioComponentInstanceDispose(_audioUnit);
}

void LocalAudioDevice::setEnabled(bool enabled) {
  // Set ahead of the base call, which may rebalance, so the next render already follows the flag.
  _context->enabled.store(enabled, std::memory_order_relaxed);
  AudioDevice::setEnabled(enabled);
}

// The callback plays whole silent renders until it has built up this much delay. With 1000 frames
// and renders of 512, two are silent and the delay becomes 1024; the 24 beyond the latency are
// taken off in the rendered count.
void LocalAudioDevice::setTotalAudioLatency(std::uint64_t frames) {
  _context->totalLatency.store(frames, std::memory_order_relaxed);
}

std::uint64_t LocalAudioDevice::audioFramesRenderedCount() const {
  // The uptime is the speakers' NTP clock, so the count matches the time a sync carries.
  const auto now = static_cast<std::uint64_t>(std::llround(foundation::ProcessInfo::systemUptime() * 1e9));
  return LocalAudioFramesPlaying(*_context, now);
}

void LocalAudioDevice::prepareAudioStream(AudioDataSourceStruct* dataSource) {
  const auto subsystem = audioSubsystem();
  // The family is held weakly and may be gone, which counts as having no ring.
  SharedBufferStruct* ring = subsystem ? subsystem->audioController().streamingAudioBuffer() : nullptr;
  if (dataSource == nullptr || ring == nullptr) {
    LogMessage(5, "** Error: No audio stream to prepare on local audio device");
    return;
  }
  LocalAudioContext& context = *_context;
  context.source = dataSource;
  context.streamingRing = ring;
  // Playback begins at the ring's start mark, not at its current write position.
  context.readPosition = SharedBufferGetStart(ring);
  context.framesRendered.store(0, std::memory_order_relaxed);
  context.delayFramesSoFar.store(0, std::memory_order_relaxed);
  // Preparing drops any earlier latency, so a stream's latency has to be set after this call.
  context.totalLatency.store(0, std::memory_order_relaxed);
  context.renderFirstFrame.store(0, std::memory_order_relaxed);
  // 0 means no time stamp yet; until a timed render comes, the count rests on `framesRendered`
  // alone.
  context.renderHostTime.store(0, std::memory_order_relaxed);

  const AudioStreamBasicDescription* format = AudioDataSourceGetFormat(dataSource);
  context.sampleRate = format->mSampleRate;
  if (AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, format,
                           sizeof *format) != noErr) {
    LogMessage(5, "** Error: Failed to set audio format on local audio device");
    return;
  }
  // The unit gets a bare pointer to the context, which is why the destructor disposes of the unit
  // first.
  const AURenderCallbackStruct callback{LocalAudioRenderCallback, _context.get()};
  AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                       sizeof callback);
  if (AudioUnitInitialize(_audioUnit) != noErr) {
    LogMessage(5, "** Error: Failed to initialize audio unit for local audio device");
    return;
  }
  // The plain volume: the enabled flag acts in the render callback.
  adjustVolume(audioVolume());
}

void LocalAudioDevice::adjustVolume(double volume) {
  // The unit takes 0 to 1, so a volume of 50 is passed as 0.5.
  AudioUnitSetParameter(_audioUnit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0,
                        static_cast<AudioUnitParameterValue>(volume / 100.0), 0);
}

void LocalAudioDevice::startPlaying() {
  if (AudioOutputUnitStart(_audioUnit) != noErr) LogMessage(5, "Local audio device failed to start");
}

void LocalAudioDevice::stopPlaying() {
  if (AudioOutputUnitStop(_audioUnit) != noErr) LogMessage(5, "Local audio device failed to stop");
}

void LocalAudioDevice::endAudioStream() {
  if (AudioUnitUninitialize(_audioUnit) != noErr) LogMessage(5, "Local audio device failed to uninitialize");
}

}  // namespace quellora
