// The C entry points of audio converters.

#include "coreaudio/AudioConverter.h"
#include "coreaudio/PcmConverter.h"

struct OpaqueAudioConverter {
  std::unique_ptr<coreaudio::PcmConverter> converter;
};

extern "C" {

OSStatus AudioConverterNew(const AudioStreamBasicDescription* source, const AudioStreamBasicDescription* destination,
                           AudioConverterRef* converter) {
  if (source == nullptr || destination == nullptr || converter == nullptr) {
    return kAudio_ParamError;
  }
  *converter = nullptr;
  std::unique_ptr<coreaudio::PcmConverter> pcm;
  const OSStatus status = coreaudio::PcmConverter::create(*source, *destination, pcm);
  if (status == noErr) {
    *converter = new OpaqueAudioConverter{std::move(pcm)};
  }
  return status;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc inputProc,
                                         void* inputProcUserData, UInt32* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData, AudioStreamPacketDescription*) {
  if (converter == nullptr) {
    return kAudio_ParamError;
  }
  return converter->converter->fill(converter, inputProc, inputProcUserData, ioOutputDataPacketSize, outOutputData);
}

OSStatus AudioConverterDispose(AudioConverterRef converter) {
  if (converter == nullptr) {
    return kAudio_ParamError;
  }
  delete converter;
  return noErr;
}

}  // extern "C"
