/*
 * Feeds the converter by pointing it at the caller's block instead of copying, so the block must
 * stay alive and unchanged until the converter's fill call returns.
 */
#include "audio/AirPlayEncoderInputProc.h"

namespace quellora {

OSStatus AirPlayEncoderInputProc(AudioConverterRef, UInt32*, AudioBufferList* ioData, AudioStreamPacketDescription**,
                                 void* inUserData) {
  const auto& input = *static_cast<const AirPlayEncoderInput*>(inUserData);
  ioData->mNumberBuffers = 1;
  ioData->mBuffers[0].mNumberChannels = 2;
  ioData->mBuffers[0].mDataByteSize = input.length;
  // The converter only reads the block.
  ioData->mBuffers[0].mData = const_cast<void*>(input.bytes);
  return noErr;
}

}  // namespace quellora
