/*
 * Pulls PCM from a caller's input procedure and pushes it through one libswresample context into
 * the caller's buffers. create checks both descriptions, configures the context and warms it up;
 * from then on fill loops, first draining what the resampler holds, then asking the procedure for
 * more and feeding it in chunks. convert carries out each of those steps, and its input argument
 * chooses between feeding, collecting and flushing. The resampler keeps its history and surplus
 * samples between fills, so successive fills continue one stream.
 */
#include "coreaudio/PcmConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>

namespace coreaudio {
namespace {

// The planar variants, ending in P, take one pointer per channel, which matches bufferCount() for
// a non-interleaved format. This has to agree with how convert fills its plane arrays.
AVSampleFormat sampleFormatOf(const PcmFormat& format) {
  switch (format.sample) {
    case PcmFormat::Sample::Int16:
      return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case PcmFormat::Sample::Int32:
      return format.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    case PcmFormat::Sample::Float32:
      break;
  }
  return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
}

// libswresample takes whole rates, so 44100.4 becomes 44100, while 0.4 rounds to 0 and is refused.
// The range is checked before the cast because converting an out-of-range double to int is
// undefined.
bool resamplerRate(const PcmFormat& format, int& rate) {
  const double rounded = std::round(format.sampleRate);
  if (rounded < 1 || rounded > INT_MAX) {
    return false;
  }
  rate = static_cast<int>(rounded);
  return true;
}

}  // namespace

OSStatus PcmConverter::create(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination,
                              std::unique_ptr<PcmConverter>& converter) {
  const auto from = PcmFormat::fromDescription(source);
  const auto to = PcmFormat::fromDescription(destination);
  int fromRate = 0;
  int toRate = 0;
  if (!from || !to || !resamplerRate(*from, fromRate) || !resamplerRate(*to, toRate)) {
    return kAudioConverterErr_FormatNotSupported;
  }
  AVChannelLayout fromLayout{};
  AVChannelLayout toLayout{};
  av_channel_layout_default(&fromLayout, static_cast<int>(from->channels));
  av_channel_layout_default(&toLayout, static_cast<int>(to->channels));
  SwrContext* resampler = nullptr;
  int result = swr_alloc_set_opts2(&resampler, &toLayout, sampleFormatOf(*to), toRate, &fromLayout,
                                   sampleFormatOf(*from), fromRate, 0, nullptr);
  // Mono plays at full level on both sides rather than at -3 dB each.
  if (result >= 0 && from->channels == 1 && to->channels == 2) {
    // Two output rows by one input column, with a stride of 1: a mono sample of 0.5 comes out as
    // 0.5 left and 0.5 right. The matrix must be set before swr_init, which otherwise builds its
    // own.
    const double both[2] = {1.0, 1.0};
    result = swr_set_matrix(resampler, both, 1);
  }
  if (result >= 0) {
    result = swr_init(resampler);
  }
  // The context has its own copies of the layouts, so these are released on success and failure
  // alike.
  av_channel_layout_uninit(&fromLayout);
  av_channel_layout_uninit(&toLayout);
  if (result < 0) {
    swr_free(&resampler);
    return kAudioConverterErr_FormatNotSupported;
  }
  // The converter owns the resampler from here and frees it in its destructor. `converter` is
  // assigned only on this path; a failed create leaves it as it was.
  converter.reset(new PcmConverter(resampler, *from, *to));
  converter->warmUp();
  return noErr;
}

// The list ends in a variable number of buffers, so it lives in raw bytes sized for the source.
// _inputList points into that storage, which must be declared before it and never resized.
PcmConverter::PcmConverter(SwrContext* resampler, const PcmFormat& source, const PcmFormat& destination)
    : _resampler(resampler),
      _source(source),
      _destination(destination),
      _inputListStorage(audioBufferListSize(source.bufferCount())),
      _inputList(reinterpret_cast<AudioBufferList*>(_inputListStorage.data())) {}

PcmConverter::~PcmConverter() { swr_free(&_resampler); }

// Silence through the resampler makes it allocate its working buffers now, not on
// a real-time thread later. What comes out is dropped; the state left is a history of zeros,
// as at the start.
void PcmConverter::warmUp() {
  // One plane per source buffer: for stereo Float32 that is one of 32768 bytes when interleaved,
  // or two of 16384 when not. Zero bytes are silence in each of the supported sample types.
  std::vector<std::vector<std::byte>> input(
      _source.bufferCount(), std::vector<std::byte>(std::size_t{kChunkFrames} * _source.bytesPerBufferFrame()));
  std::array<const std::uint8_t*, PcmFormat::kMaxChannels> inputPlanes{};
  for (UInt32 i = 0; i < _source.bufferCount(); ++i) {
    inputPlanes[i] = reinterpret_cast<const std::uint8_t*>(input[i].data());
  }
  // An upper bound on what one more chunk can yield, counting samples already held back.
  const int room = swr_get_out_samples(_resampler, kChunkFrames);
  std::vector<std::vector<std::byte>> output(
      _destination.bufferCount(),
      std::vector<std::byte>(std::size_t(std::max(room, 1)) * _destination.bytesPerBufferFrame()));
  std::array<std::uint8_t*, PcmFormat::kMaxChannels> outputPlanes{};
  for (UInt32 i = 0; i < _destination.bufferCount(); ++i) {
    outputPlanes[i] = reinterpret_cast<std::uint8_t*>(output[i].data());
  }
  // Twice: the second chunk joins the history the first left behind, which is how every later
  // chunk arrives.
  for (int pass = 0; pass < 2; ++pass) {
    swr_convert(_resampler, outputPlanes.data(), room, inputPlanes.data(), kChunkFrames);
  }
  // No new frames, but a non-null plane array: this collects finished output without flushing the
  // history. It ends at 0 or at an error.
  while (swr_convert(_resampler, outputPlanes.data(), room, inputPlanes.data(), 0) > 0) {
  }
}

// Writes after the `produced` frames already in the output and returns how many it added; 100
// frames of interleaved stereo Float32 put the start at byte 800. Errors come back as 0, so
// callers can add the result to an unsigned count.
int PcmConverter::convert(const AudioBufferList& output, UInt32 produced, UInt32 capacity,
                          const std::byte* const* input, int frames) {
  std::array<std::uint8_t*, PcmFormat::kMaxChannels> outputPlanes{};
  for (UInt32 i = 0; i < _destination.bufferCount(); ++i) {
    outputPlanes[i] =
        static_cast<std::uint8_t*>(output.mBuffers[i].mData) + produced * _destination.bytesPerBufferFrame();
  }
  std::array<const std::uint8_t*, PcmFormat::kMaxChannels> inputPlanes{};
  for (UInt32 i = 0; i < _source.bufferCount(); ++i) {
    inputPlanes[i] = input == nullptr ? nullptr : reinterpret_cast<const std::uint8_t*>(input[i]);
  }
  // A null plane array flushes the resampler; an empty one only collects what it holds.
  const int result = swr_convert(_resampler, outputPlanes.data(), static_cast<int>(capacity - produced),
                                 input == nullptr ? nullptr : inputPlanes.data(), frames);
  return std::max(result, 0);
}

OSStatus PcmConverter::fill(AudioConverterRef self, AudioConverterComplexInputDataProc inputProc, void* userData,
                            UInt32* ioPackets, AudioBufferList* output) {
  if (inputProc == nullptr || ioPackets == nullptr || output == nullptr) {
    return kAudio_ParamError;
  }
  // Never more than the output buffers hold, whatever count is asked for.
  const UInt32 bytesPerFrame = _destination.bytesPerBufferFrame();
  if (output->mNumberBuffers < _destination.bufferCount()) {
    return kAudioConverterErr_InvalidOutputSize;
  }
  UInt32 capacity = *ioPackets;
  for (UInt32 i = 0; i < _destination.bufferCount(); ++i) {
    if (output->mBuffers[i].mData == nullptr) {
      return kAudioConverterErr_InvalidOutputSize;
    }
    // The smallest buffer decides: 1024 frames asked for, but 4096 bytes at 8 bytes per frame,
    // gives 512.
    capacity = std::min(capacity, output->mBuffers[i].mDataByteSize / bytesPerFrame);
  }

  const std::byte* noInput[PcmFormat::kMaxChannels] = {};
  const std::byte* input[PcmFormat::kMaxChannels] = {};
  OSStatus status = noErr;
  UInt32 produced = 0;
  while (produced < capacity) {
    // Leftovers go out first to keep the samples in order. If they fill the output, the procedure
    // isn't called at all.
    produced += convert(*output, produced, capacity, noInput, 0);
    if (produced == capacity) {
      break;
    }
    // Reset on each round because the procedure may have changed the count, sizes and pointers. A
    // buffer it leaves untouched stays null and is caught below.
    _inputList->mNumberBuffers = _source.bufferCount();
    for (UInt32 i = 0; i < _source.bufferCount(); ++i) {
      _inputList->mBuffers[i] = AudioBuffer{_source.channelsPerBuffer(), 0, nullptr};
    }
    // The request counts output frames, not the input needed for them. Going from 48000 to 24000
    // Hz, 512 input frames give about 256 and the loop asks again; the other way they give about
    // 1024, and the surplus stays in the resampler.
    UInt32 packets = capacity - produced;
    AudioStreamPacketDescription* descriptions = nullptr;
    status = inputProc(self, &packets, _inputList, &descriptions, userData);
    if (status != noErr) {
      break;
    }
    if (packets == 0) {
      // The end of the stream: what the resampler still holds comes out.
      produced += convert(*output, produced, capacity, nullptr, 0);
      break;
    }
    // Only as many frames as every buffer the procedure handed over really holds.
    UInt32 frames = packets;
    for (UInt32 i = 0; i < _source.bufferCount(); ++i) {
      const AudioBuffer& buffer = _inputList->mBuffers[i];
      if (i >= _inputList->mNumberBuffers || buffer.mData == nullptr) {
        frames = 0;
        break;
      }
      frames = std::min(frames, buffer.mDataByteSize / _source.bytesPerBufferFrame());
    }
    // Packets were promised but no whole frame arrived. That is an error, not the end of the
    // stream, which is zero packets with noErr.
    if (frames == 0) {
      status = kAudioConverterErr_InvalidInputSize;
      break;
    }
    // Every frame is fed even once the output is full, since the procedure won't hand it over
    // again; the resampler queues the rest for the next fill.
    for (UInt32 offset = 0; offset < frames; offset += kChunkFrames) {
      for (UInt32 i = 0; i < _source.bufferCount(); ++i) {
        input[i] =
            static_cast<const std::byte*>(_inputList->mBuffers[i].mData) + offset * _source.bytesPerBufferFrame();
      }
      const int chunk = static_cast<int>(std::min<UInt32>(frames - offset, kChunkFrames));
      produced += convert(*output, produced, capacity, input, chunk);
    }
  }
  // Reached after errors from the procedure too, so frames produced before the failure are still
  // reported beside the status.
  for (UInt32 i = 0; i < _destination.bufferCount(); ++i) {
    output->mBuffers[i].mDataByteSize = produced * bytesPerFrame;
  }
  *ioPackets = produced;
  return status;
}

}  // namespace coreaudio
