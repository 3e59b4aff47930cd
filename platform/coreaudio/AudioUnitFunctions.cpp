// The C entry points of components and output units. Internal code never calls them, so that a
// process patching one of them sees only its callers' calls.

#include <new>

#include "coreaudio/AudioComponent.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/OutputUnit.h"

struct OpaqueAudioComponent {
  AudioComponentDescription description;
};

// The unit is held by value, so it lives exactly as long as the handle the caller was given.
struct ComponentInstanceRecord {
  coreaudio::OutputUnit unit;
};

namespace {

// The single component on offer. Its address serves as the AudioComponent handle, which
// AudioComponentInstanceNew compares against.
OpaqueAudioComponent gDefaultOutput{
    {kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_Apple, 0, 0}};

// Zero in a search description is a wildcard: a caller may give the type alone and leave subtype
// and manufacturer 0.
bool matches(OSType wanted, OSType actual) { return wanted == 0 || wanted == actual; }

}  // namespace

extern "C" {

// With one component to find, a non-null previous means the search is over. That NULL is what ends
// a caller's loop over all matches.
AudioComponent AudioComponentFindNext(AudioComponent previous, const AudioComponentDescription* description) {
  if (previous != nullptr || description == nullptr) {
    return nullptr;
  }
  const AudioComponentDescription& ours = gDefaultOutput.description;
  // Flags are compared only in the bits the mask selects. Ours are 0, so a mask of 0 accepts
  // whatever flags are asked for, while flags 1 with mask 1 match nothing.
  if (!matches(description->componentType, ours.componentType) ||
      !matches(description->componentSubType, ours.componentSubType) ||
      !matches(description->componentManufacturer, ours.componentManufacturer) ||
      (description->componentFlags & description->componentFlagsMask) !=
          (ours.componentFlags & description->componentFlagsMask)) {
    return nullptr;
  }
  return &gDefaultOutput;
}

// A failed allocation of the record is returned as kAudio_ParamError with *instance set to NULL; a
// rejected argument leaves *instance as it was.
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* instance) {
  if (component != &gDefaultOutput || instance == nullptr) {
    return kAudio_ParamError;
  }
  *instance = new (std::nothrow) ComponentInstanceRecord;
  return *instance != nullptr ? noErr : kAudio_ParamError;
}

// Deleting the record runs the OutputUnit destructor, which stops a running unit and closes its
// output, so a caller need not uninitialize first.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) {
  if (instance == nullptr) {
    return kAudio_ParamError;
  }
  delete instance;
  return noErr;
}

// This and the following entry points check only the handle; scope, element, size and value are
// checked in OutputUnit. Note that setProperty takes the property before the scope, as here.
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, UInt32 dataSize) {
  return unit == nullptr ? kAudio_ParamError : unit->unit.setProperty(property, scope, element, data, dataSize);
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, void* data, UInt32* ioDataSize) {
  return unit == nullptr ? kAudio_ParamError : unit->unit.getProperty(property, scope, element, data, ioDataSize);
}

// The buffer offset is ignored: a new volume applies from the next slice whose volume is read, not
// from a given frame.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32) {
  return unit == nullptr ? kAudio_ParamError : unit->unit.setParameter(parameter, scope, element, value);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* value) {
  return unit == nullptr ? kAudio_ParamError : unit->unit.getParameter(parameter, scope, element, value);
}

OSStatus AudioUnitInitialize(AudioUnit unit) { return unit == nullptr ? kAudio_ParamError : unit->unit.initialize(); }

OSStatus AudioUnitUninitialize(AudioUnit unit) {
  return unit == nullptr ? kAudio_ParamError : unit->unit.uninitialize();
}

// Needs an initialized unit, and otherwise returns kAudioUnitErr_Uninitialized.
OSStatus AudioOutputUnitStart(AudioUnit unit) { return unit == nullptr ? kAudio_ParamError : unit->unit.start(); }

OSStatus AudioOutputUnitStop(AudioUnit unit) { return unit == nullptr ? kAudio_ParamError : unit->unit.stop(); }

}  // extern "C"
