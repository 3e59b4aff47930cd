#pragma once
// Output audio units: properties, the volume parameter, and the render callback through which a
// unit pulls audio on its real-time thread.

#include "coreaudio/AudioComponent.h"
#include "coreaudio/CFString.h"
#include "coreaudio/CoreAudioTypes.h"

using AudioUnit = AudioComponentInstance;
using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;
using AudioUnitRenderActionFlags = UInt32;

constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// AudioStreamBasicDescription, input scope element 0: the format the render callback produces.
constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
// UInt32, global scope: the most frames one render callback is asked for (1 to 4096).
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
// AURenderCallbackStruct, input scope element 0.
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
// CFStringRef, global scope. Getting it hands the caller a reference to release (NULL if unset).
constexpr AudioUnitPropertyID kAudioUnitProperty_NickName = 54;

// Output scope element 0, 0.0 to 1.0; scales what the unit plays.
constexpr AudioUnitParameterID kHALOutputParam_Volume = 14;

// Set by a render callback whose buffers hold silence (or nothing): the unit plays zeros.
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 0x10;

constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioUnitErr_Initialized = -10849;
constexpr OSStatus kAudioUnitErr_InvalidParameterValue = -66743;

// Called on the unit's real-time thread: must not block, allocate or lock. It fills `ioData`'s
// buffers (or points them at its own memory) with `inNumberFrames` frames.
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                      AudioBufferList* ioData);

struct AURenderCallbackStruct {
  AURenderCallback inputProc;
  void* inputProcRefCon;
};

extern "C" {

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, UInt32 dataSize);
// `*ioDataSize` holds the room at `data` on entry and the bytes written on return.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, void* data, UInt32* ioDataSize);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffsetInFrames);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* value);
// Opens the output device for the current stream format. Format, maximum frames per slice and
// the render callback are fixed from here until AudioUnitUninitialize.
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
OSStatus AudioOutputUnitStart(AudioUnit unit);
// On return the render callback is not running and will not run again until the next start.
OSStatus AudioOutputUnitStop(AudioUnit unit);

}  // extern "C"
