#pragma once
// Finding and instantiating audio components. The only component is the default output unit.

#include "coreaudio/CoreAudioTypes.h"

using AudioComponent = struct OpaqueAudioComponent*;
using AudioComponentInstance = struct ComponentInstanceRecord*;

struct AudioComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  UInt32 componentFlags;
  UInt32 componentFlagsMask;
};

constexpr OSType kAudioUnitType_Output = coreaudio::fourCharCode("auou");
constexpr OSType kAudioUnitSubType_DefaultOutput = coreaudio::fourCharCode("def ");
constexpr OSType kAudioUnitManufacturer_Apple = coreaudio::fourCharCode("appl");

extern "C" {

// The next component after `previous` (NULL: the first) matching `description`; a zero field
// matches anything. NULL when there is none.
AudioComponent AudioComponentFindNext(AudioComponent previous, const AudioComponentDescription* description);
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* instance);
// Stops and frees the instance; no render runs after it returns.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);

}  // extern "C"
