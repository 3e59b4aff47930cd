#pragma once
// The basic audio types shared by audio units and converters: status codes, stream descriptions,
// buffer lists and time stamps. C layout, so that callers written against the C API can use them.

#include <cstdint>

using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using UInt32 = std::uint32_t;
using SInt64 = std::int64_t;
using UInt64 = std::uint64_t;
using Float32 = float;
using Float64 = double;
using Boolean = unsigned char;
using AudioFormatID = UInt32;
using AudioFormatFlags = UInt32;

namespace coreaudio {
// A four-character code as Core Audio writes them: "lpcm" -> 0x6C70636D.
constexpr OSType fourCharCode(const char (&code)[5]) {
  return (OSType(static_cast<unsigned char>(code[0])) << 24) | (OSType(static_cast<unsigned char>(code[1])) << 16) |
         (OSType(static_cast<unsigned char>(code[2])) << 8) | OSType(static_cast<unsigned char>(code[3]));
}
}  // namespace coreaudio

constexpr OSStatus noErr = 0;
constexpr OSStatus kAudio_ParamError = -50;

constexpr AudioFormatID kAudioFormatLinearPCM = coreaudio::fourCharCode("lpcm");
constexpr AudioFormatID kAudioFormatAppleLossless = coreaudio::fourCharCode("alac");
constexpr AudioFormatFlags kAppleLosslessFormatFlag_16BitSourceData = 1;

constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;

// 40 bytes, fields in this order: other processes and the stream format's users rely on it.
struct AudioStreamBasicDescription {
  Float64 mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioBuffer {
  UInt32 mNumberChannels;
  UInt32 mDataByteSize;
  void* mData;
};

// A variable-length list: mBuffers holds mNumberBuffers entries in memory the owner sized for them.
struct AudioBufferList {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[1];
};

// Bytes needed for a buffer list of `buffers` entries.
constexpr UInt32 audioBufferListSize(UInt32 buffers) {
  return static_cast<UInt32>(sizeof(AudioBufferList) + (buffers > 0 ? buffers - 1 : 0) * sizeof(AudioBuffer));
}

struct AudioStreamPacketDescription {
  SInt64 mStartOffset;
  UInt32 mVariableFramesInPacket;
  UInt32 mDataByteSize;
};

constexpr UInt32 kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr UInt32 kAudioTimeStampHostTimeValid = 1u << 1;

struct AudioTimeStamp {
  Float64 mSampleTime;  // frames rendered since the unit started
  UInt64 mHostTime;     // CLOCK_MONOTONIC, nanoseconds
  Float64 mRateScalar;
  UInt32 mFlags;
  UInt32 mReserved;
};
