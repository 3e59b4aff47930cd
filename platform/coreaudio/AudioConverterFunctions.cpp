// The C entry points of audio converters.

#include "coreaudio/AlacConverter.h"
#include "coreaudio/AudioConverter.h"
#include "coreaudio/PcmConverter.h"

// One of the two, by the destination format.
struct OpaqueAudioConverter {
  // AudioConverterNew sets one pointer and nulls the other, and the other entry points rely on
  // that. Being unique_ptrs, they release the converter together with the handle.
  std::unique_ptr<coreaudio::PcmConverter> converter;
  std::unique_ptr<coreaudio::AlacConverter> encoder;
};

extern "C" {

// The out handle is cleared once the arguments pass, so every error status from create leaves the
// caller with NULL, not a stale handle. The source, destination and handle pointers are all
// required.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* source, const AudioStreamBasicDescription* destination,
                           AudioConverterRef* converter) {
  if (source == nullptr || destination == nullptr || converter == nullptr) {
    return kAudio_ParamError;
  }
  *converter = nullptr;
  // Only the destination's format ID picks the path. All other pairs go to PcmConverter::create,
  // whose status decides whether they are supported.
  if (destination->mFormatID == kAudioFormatAppleLossless) {
    std::unique_ptr<coreaudio::AlacConverter> encoder;
    const OSStatus status = coreaudio::AlacConverter::create(*source, *destination, encoder);
    if (status == noErr) {
      *converter = new OpaqueAudioConverter{nullptr, std::move(encoder)};
    }
    return status;
  }
  std::unique_ptr<coreaudio::PcmConverter> pcm;
  const OSStatus status = coreaudio::PcmConverter::create(*source, *destination, pcm);
  if (status == noErr) {
    *converter = new OpaqueAudioConverter{std::move(pcm), nullptr};
  }
  return status;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc inputProc,
                                         void* inputProcUserData, UInt32* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription) {
  if (converter == nullptr) {
    return kAudio_ParamError;
  }
  // A set encoder means the handle was made for Apple Lossless; otherwise the PCM converter must
  // be there. Only the encoder is given outPacketDescription, so a PCM conversion leaves the
  // caller's packet descriptions unwritten.
  if (converter->encoder) {
    return converter->encoder->fill(converter, inputProc, inputProcUserData, ioOutputDataPacketSize, outOutputData,
                                    outPacketDescription);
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
