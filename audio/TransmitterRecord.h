#pragma once
// One followed audio unit, and the transmitter's operations on records. For the transmitter itself
// and for tests and benchmarks that drive its render path directly.

#include <atomic>

#include "coreaudio/AudioConverter.h"
#include "coreaudio/AudioUnit.h"

namespace quellora {

struct TransmitterOutputBuffer;

struct TransmitterRecord {
  AudioUnit unit = nullptr;
  AURenderCallbackStruct ownerRenderCallback{};
  AURenderCallbackStruct substituteRenderCallback{};
  AudioConverterRef converter = nullptr;
  Float64 sourceSampleRate = 0;
  UInt32 pendingFrameCount = 0;
  AudioBufferList* pendingBufferList = nullptr;
  TransmitterOutputBuffer* outputBuffer = nullptr;  // one buffer of 2048 stream-format frames

  // Counted in the running count: set by its start, cleared by its stop or uninitialize, so that
  // unpaired calls never move the count.
  bool started = false;
  // The unit renders through the substitute, so the owner's callback must be put back before
  // the record goes.
  bool callbackSubstituted = false;
  AudioUnitParameterValue volumeBeforeMute = 1.0f;
  // The conversion failure last logged since the stream format was set: a render that fails as
  // the one before did says nothing again.
  OSStatus loggedConversionFailure = noErr;
  // Named "Quellora" after it was first followed, while its render callback could not yet be
  // given back: renders pass straight to the owner until the unit is uninitialized.
  std::atomic<bool> passThrough{false};
};

// The record of `unit`, made on first sight; none for the "Quellora" unit, when the nickname
// cannot be read or when the table is full. Any thread.
TransmitterRecord* TransmitterForUnit(AudioUnit unit);

// The substitute render procedure, on the unit's real-time thread (or, while the unit is not
// running, on any one thread); `refCon` is the record.
OSStatus TransmitterRenderCallback(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                   AudioBufferList* ioData);

// Hands the render being converted to the converter once, then reports 'okay' (no more data).
OSStatus TransmitterConverterInput(AudioConverterRef converter, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                   AudioStreamPacketDescription** outDataPacketDescription, void* inUserData);

}  // namespace quellora
