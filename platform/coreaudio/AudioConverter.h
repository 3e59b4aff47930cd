#pragma once
// Stateful linear PCM conversion: sample rate, sample format (16- or 32-bit signed integer,
// 32-bit float), channel count and interleaving, pulled from an input procedure; and 16-bit stereo
// to Apple Lossless packets.

#include "coreaudio/CoreAudioTypes.h"

using AudioConverterRef = struct OpaqueAudioConverter*;

constexpr OSStatus kAudioConverterErr_FormatNotSupported = coreaudio::fourCharCode("fmt?");
constexpr OSStatus kAudioConverterErr_InvalidInputSize = coreaudio::fourCharCode("insz");
constexpr OSStatus kAudioConverterErr_InvalidOutputSize = coreaudio::fourCharCode("otsz");

// Asked for `*ioNumberDataPackets` packets: points `ioData`'s buffers at the input (valid until
// the next call) and sets the count it gave. A count of 0 with noErr ends the stream (the
// converter then flushes what it holds); any other status stops this fill, which returns it.
using AudioConverterComplexInputDataProc = OSStatus (*)(AudioConverterRef converter, UInt32* ioNumberDataPackets,
                                                        AudioBufferList* ioData,
                                                        AudioStreamPacketDescription** outDataPacketDescription,
                                                        void* inUserData);

extern "C" {

OSStatus AudioConverterNew(const AudioStreamBasicDescription* source, const AudioStreamBasicDescription* destination,
                           AudioConverterRef* converter);
// Fills `outOutputData` with up to `*ioOutputDataPacketSize` packets (no more than its buffers
// hold) and sets the count to the packets produced. Real-time safe: no allocation once created.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc inputProc,
                                         void* inputProcUserData, UInt32* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription);
OSStatus AudioConverterDispose(AudioConverterRef converter);

}  // extern "C"
