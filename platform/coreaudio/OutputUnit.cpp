/*
 * Keeps a unit's settings and turns an output's requests for audio into calls of the owner's
 * render callback. Settings are made first, initialize then opens an output for the current
 * format, and start sets it pulling through renderOutput, which cuts each request into slices,
 * calls the callback and applies silence and volume. Control calls on properties and state take
 * _mutex; rendering takes no lock, and instead relies on the format, slice limit and callback not
 * changing while it runs. Volume alone may change at any time, so it is atomic.
 */
#include "coreaudio/OutputUnit.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace coreaudio {
namespace {

// Core Audio's canonical format, until the owner sets another.
AudioStreamBasicDescription defaultDescription() {
  AudioStreamBasicDescription description{};
  description.mSampleRate = 44100.0;
  description.mFormatID = kAudioFormatLinearPCM;
  description.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  // Without interleaving, a frame in one buffer is a single channel's sample, so these sizes are 4
  // bytes and not 8, despite the two channels.
  description.mBytesPerPacket = 4;
  description.mFramesPerPacket = 1;
  description.mBytesPerFrame = 4;
  description.mChannelsPerFrame = 2;
  description.mBitsPerChannel = 32;
  return description;
}

UInt64 hostNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return UInt64(now.tv_sec) * 1'000'000'000u + UInt64(now.tv_nsec);
}

template <typename Sample>
void scale(void* samples, UInt32 count, Float32 volume) {
  auto* sample = static_cast<Sample*>(samples);
  for (UInt32 i = 0; i < count; ++i) {
    sample[i] = static_cast<Sample>(static_cast<double>(sample[i]) * volume);
  }
}

}  // namespace

// The result is dereferenced unchecked, so PcmFormat must go on accepting defaultDescription.
// _format also reads _description, which therefore has to be declared before it.
OutputUnit::OutputUnit() : _description(defaultDescription()), _format(*PcmFormat::fromDescription(_description)) {}

OutputUnit::~OutputUnit() {
  std::lock_guard lock(_mutex);
  // Rendering must end before the members it reads are destroyed.
  uninitializeLocked();
  CFRelease(_nickname);
}

OSStatus OutputUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, UInt32 dataSize) {
  std::lock_guard lock(_mutex);
  if (element != 0) {
    return kAudioUnitErr_InvalidElement;
  }
  switch (property) {
    case kAudioUnitProperty_NickName: {
      if (scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidScope;
      }
      if (data == nullptr || dataSize != sizeof(CFStringRef)) {
        return kAudio_ParamError;
      }
      CFStringRef nickname = *static_cast<const CFStringRef*>(data);
      // Retain before release: if the same string is set again and the unit holds its last
      // reference, the other order would free it while in use. A NULL nickname clears the old one.
      CFRetain(nickname);
      CFRelease(_nickname);
      _nickname = nickname;
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      if (scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidScope;
      }
      if (data == nullptr || dataSize != sizeof(UInt32)) {
        return kAudio_ParamError;
      }
      const UInt32 frames = *static_cast<const UInt32*>(data);
      // Zero must be refused, since renderOutput advances by at most this many frames and would
      // never finish.
      if (frames == 0 || frames > kLargestMaximumFrames) {
        return kAudioUnitErr_InvalidPropertyValue;
      }
      // An existing _output is what marks the unit as initialized.
      if (_output) {
        return kAudioUnitErr_Initialized;
      }
      _maximumFrames = frames;
      return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
      if (scope != kAudioUnitScope_Input) {
        return kAudioUnitErr_InvalidScope;
      }
      if (data == nullptr || dataSize != sizeof(AudioStreamBasicDescription)) {
        return kAudio_ParamError;
      }
      const auto& description = *static_cast<const AudioStreamBasicDescription*>(data);
      const auto format = PcmFormat::fromDescription(description);
      if (!format) {
        return kAudioUnitErr_FormatNotSupported;
      }
      if (_output) {
        return kAudioUnitErr_Initialized;
      }
      // Both forms are kept: the description is handed back by getProperty as it was set, and the
      // parsed format drives rendering.
      _description = description;
      _format = *format;
      return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
      if (scope != kAudioUnitScope_Input) {
        return kAudioUnitErr_InvalidScope;
      }
      if (data == nullptr || dataSize != sizeof(AURenderCallbackStruct)) {
        return kAudio_ParamError;
      }
      // The render thread reads the pair without a lock, so it may change only while stopped.
      if (_running) {
        return kAudioUnitErr_CannotDoInCurrentContext;
      }
      _callback = *static_cast<const AURenderCallbackStruct*>(data);
      return noErr;
    }
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus OutputUnit::getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                 void* data, UInt32* ioDataSize) {
  std::lock_guard lock(_mutex);
  if (element != 0) {
    return kAudioUnitErr_InvalidElement;
  }
  // Copies a value out only if it fits entirely; otherwise neither the data nor the size is
  // touched. A larger buffer is accepted, and the size then reports what was written.
  const auto answer = [&](const void* value, UInt32 size) {
    if (data == nullptr || ioDataSize == nullptr || *ioDataSize < size) {
      return kAudio_ParamError;
    }
    std::memcpy(data, value, size);
    *ioDataSize = size;
    return noErr;
  };
  switch (property) {
    case kAudioUnitProperty_NickName: {
      if (scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidScope;
      }
      const OSStatus status = answer(&_nickname, sizeof(CFStringRef));
      // Retaining only after a successful copy avoids a reference that no caller knows to release.
      if (status == noErr) {
        CFRetain(_nickname);  // the caller's reference
      }
      return status;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
      if (scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidScope;
      }
      return answer(&_maximumFrames, sizeof(UInt32));
    case kAudioUnitProperty_StreamFormat:
      if (scope != kAudioUnitScope_Input) {
        return kAudioUnitErr_InvalidScope;
      }
      return answer(&_description, sizeof(AudioStreamBasicDescription));
    case kAudioUnitProperty_SetRenderCallback:
      if (scope != kAudioUnitScope_Input) {
        return kAudioUnitErr_InvalidScope;
      }
      return answer(&_callback, sizeof(AURenderCallbackStruct));
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

// Takes no lock, so the volume can be changed without waiting for a start or stop under way.
OSStatus OutputUnit::setParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue value) {
  if (parameter != kHALOutputParam_Volume) {
    return kAudioUnitErr_InvalidParameter;
  }
  if (scope != kAudioUnitScope_Output) {
    return kAudioUnitErr_InvalidScope;
  }
  if (element != 0) {
    return kAudioUnitErr_InvalidElement;
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(value >= 0.0f && value <= 1.0f)) {
    return kAudioUnitErr_InvalidParameterValue;
  }
  _volume.store(value, std::memory_order_relaxed);
  return noErr;
}

OSStatus OutputUnit::getParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue* value) {
  if (parameter != kHALOutputParam_Volume) {
    return kAudioUnitErr_InvalidParameter;
  }
  if (scope != kAudioUnitScope_Output) {
    return kAudioUnitErr_InvalidScope;
  }
  if (element != 0) {
    return kAudioUnitErr_InvalidElement;
  }
  if (value == nullptr) {
    return kAudio_ParamError;
  }
  *value = _volume.load(std::memory_order_relaxed);
  return noErr;
}

OSStatus OutputUnit::initialize() {
  std::lock_guard lock(_mutex);
  if (_output) {
    return noErr;
  }
  // The list is allocated here because renderSlice must not allocate on the real-time thread. With
  // 8-byte pointers, two buffers need 24 + 16 = 40 bytes.
  _listStorage.assign(audioBufferListSize(_format.bufferCount()), std::byte{0});
  _list = reinterpret_cast<AudioBufferList*>(_listStorage.data());
  _list->mNumberBuffers = _format.bufferCount();
  _sampleTime = 0;
  // Must come last, once the list is ready for rendering. An unusable device does not fail
  // initialization, because open falls back to the null device.
  _output = AudioOutput::open(_format, *this);
  return noErr;
}

OSStatus OutputUnit::uninitialize() {
  std::lock_guard lock(_mutex);
  return uninitializeLocked();
}

// The caller holds _mutex. The output is stopped before it is destroyed, and calling this on an
// uninitialized unit does nothing.
OSStatus OutputUnit::uninitializeLocked() {
  stopLocked();
  _output.reset();
  return noErr;
}

OSStatus OutputUnit::start() {
  std::lock_guard lock(_mutex);
  if (!_output) {
    return kAudioUnitErr_Uninitialized;
  }
  if (!_running) {
    // _running is set only after the device has started, so a failed start can be tried again.
    if (!_output->start()) {
      return kAudioUnitErr_CannotDoInCurrentContext;
    }
    _running = true;
  }
  return noErr;
}

OSStatus OutputUnit::stop() {
  std::lock_guard lock(_mutex);
  return stopLocked();
}

OSStatus OutputUnit::stopLocked() {
  if (_running) {
    // The output's stop may wait for a render under way while _mutex is held, so renderOutput and
    // renderSlice must never take that lock.
    _output->stop();
    _running = false;
  }
  return noErr;
}

void OutputUnit::renderOutput(std::span<void* const> buffers, UInt32 frames, UInt64 latencyNanoseconds) {
  // The time stamp says when the slice's first frame plays, as a Core Audio output unit's does.
  const UInt64 playsAt = hostNanoseconds() + latencyNanoseconds;
  // Used to stamp each slice from its own offset. At 48000 Hz with a maximum of 512, a request for
  // 1200 frames becomes slices of 512, 512 and 176, stamped 0, 10666667 and 21333333 ns after the
  // first.
  const double nanosecondsPerFrame = 1e9 / _format.sampleRate;
  // Devices may ask for any count; the owner is never asked for more than its maximum.
  for (UInt32 done = 0; done < frames;) {
    const UInt32 slice = std::min(frames - done, _maximumFrames);
    renderSlice(buffers, done, slice, playsAt + static_cast<UInt64>(std::llround(done * nanosecondsPerFrame)));
    done += slice;
  }
}

void OutputUnit::renderSlice(std::span<void* const> buffers, UInt32 offset, UInt32 frames, UInt64 hostTime) {
  const UInt32 bytesPerFrame = _format.bytesPerBufferFrame();
  const UInt32 bytes = frames * bytesPerFrame;
  const auto target = [&](UInt32 index) { return static_cast<std::byte*>(buffers[index]) + offset * bytesPerFrame; };
  // Rebuilt for every slice, because the previous callback may have changed the pointers and
  // sizes.
  for (UInt32 i = 0; i < _format.bufferCount(); ++i) {
    _list->mBuffers[i] = AudioBuffer{_format.channelsPerBuffer(), bytes, target(i)};
  }
  _list->mNumberBuffers = _format.bufferCount();

  AudioUnitRenderActionFlags flags = 0;
  const AudioTimeStamp timeStamp{_sampleTime, hostTime, 1.0,
                                 kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid, 0};
  // Advances for silent slices too, so sample time keeps pace with what the device was given.
  _sampleTime += frames;
  // Without a callback, or when it fails or says so, the unit plays silence.
  bool silent = true;
  if (_callback.inputProc != nullptr) {
    const OSStatus status = _callback.inputProc(_callback.inputProcRefCon, &flags, &timeStamp, 0, frames, _list);
    silent = status != noErr || (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
  }
  // Read once per slice, so all channels get the same volume.
  const Float32 volume = _volume.load(std::memory_order_relaxed);

  for (UInt32 i = 0; i < _format.bufferCount(); ++i) {
    std::byte* out = target(i);
    const AudioBuffer& rendered = _list->mBuffers[i];
    // A callback may point the buffer at its own memory, or fill less than asked.
    const UInt32 valid = silent || rendered.mData == nullptr ? 0 : std::min(bytes, rendered.mDataByteSize);
    // memmove, as the callback's memory may overlap the device's buffer.
    if (valid > 0 && rendered.mData != out) {
      std::memmove(out, rendered.mData, valid);
    }
    // Clears whatever the callback left unfilled: of a 2048-byte slice with 1000 valid bytes, the
    // last 1048 become zero. With nothing valid, the whole slice does.
    std::memset(out + valid, 0, bytes - valid);
    // Full volume skips the scaling and leaves the samples bit for bit as rendered.
    if (valid > 0 && volume != 1.0f) {
      applyVolume(out, valid / _format.bytesPerSample(), volume);
    }
  }
}

// The count is in samples, not frames, so an interleaved buffer has all its channels scaled in one
// pass.
void OutputUnit::applyVolume(void* samples, UInt32 count, Float32 volume) const {
  switch (_format.sample) {
    case PcmFormat::Sample::Int16:
      scale<std::int16_t>(samples, count, volume);
      break;
    case PcmFormat::Sample::Int32:
      scale<std::int32_t>(samples, count, volume);
      break;
    case PcmFormat::Sample::Float32:
      scale<float>(samples, count, volume);
      break;
  }
}

}  // namespace coreaudio
