/*
 * Decodes Apple Lossless packets into interleaved 16-bit samples by way of libavcodec. The
 * constructor turns the text of the format line into the binary configuration that the codec reads
 * on opening, and makes one packet and one frame that later calls reuse. Each decode call copies
 * its input into that packet, sends it, takes one frame back and weaves the planes together.
 * Failures while decoding come back as text in the error argument, with an empty result.
 */
#include "AlacDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <sstream>

namespace quellora::testing {
namespace {

void putBigEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
}

// av_strerror writes a generic text even for a code it does not know, so its result needs no
// check.
std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

AlacDecoder::AlacDecoder(std::string_view formatLine) {
  // The decoder's configuration atom: size, 'alac', version and flags, then the values in the
  // order and widths of the format line.
  std::istringstream values{std::string(formatLine)};
  unsigned long payloadType = 0, frameLength = 0, version = 0, bitDepth = 0, historyMultiplier = 0,
                initialHistory = 0, riceLimit = 0, channels = 0, maxRun = 0, maxFrameBytes = 0, bitRate = 0,
                sampleRate = 0;
  values >> payloadType >> frameLength >> version >> bitDepth >> historyMultiplier >> initialHistory >> riceLimit >>
      channels >> maxRun >> maxFrameBytes >> bitRate >> sampleRate;
  // 12 bytes of size, tag, version and flags, then 24 bytes of values: 4 + 6 single bytes + 2 + 4
  // + 4 + 4.
  constexpr int kAtomSize = 36;
  // Zeroed memory supplies the version, the flags and the padding that libavcodec may read beyond
  // the data. It must come from the av_malloc family because the codec context frees it.
  auto* atom = static_cast<std::uint8_t*>(av_mallocz(kAtomSize + AV_INPUT_BUFFER_PADDING_SIZE));
  putBigEndian(atom, kAtomSize, 4);
  std::memcpy(atom + 4, "alac", 4);
  std::uint8_t* config = atom + 12;
  putBigEndian(config, frameLength, 4);
  config[4] = static_cast<std::uint8_t>(version);
  config[5] = static_cast<std::uint8_t>(bitDepth);
  config[6] = static_cast<std::uint8_t>(historyMultiplier);
  config[7] = static_cast<std::uint8_t>(initialHistory);
  config[8] = static_cast<std::uint8_t>(riceLimit);
  config[9] = static_cast<std::uint8_t>(channels);
  putBigEndian(config + 10, maxRun, 2);
  putBigEndian(config + 12, maxFrameBytes, 4);
  putBigEndian(config + 16, bitRate, 4);
  putBigEndian(config + 20, sampleRate, 4);

  _context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_ALAC));
  // From here the context owns the atom, and avcodec_free_context releases it in the destructor.
  _context->extradata = atom;
  _context->extradata_size = kAtomSize;
  _context->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&_context->ch_layout, static_cast<int>(channels));
  avcodec_open2(_context, nullptr, nullptr);
  _frame = av_frame_alloc();
  _packet = av_packet_alloc();
}

AlacDecoder::~AlacDecoder() {
  av_packet_free(&_packet);
  av_frame_free(&_frame);
  avcodec_free_context(&_context);
}

std::vector<std::int16_t> AlacDecoder::decode(const std::uint8_t* packet, std::size_t size, std::string& error) {
  std::vector<std::int16_t> frames;
  if (av_new_packet(_packet, static_cast<int>(size)) < 0) {
    error = "no memory";
    return frames;
  }
  std::memcpy(_packet->data, packet, size);
  int result = avcodec_send_packet(_context, _packet);
  av_packet_unref(_packet);
  if (result < 0) {
    error = errorText(result);
    return frames;
  }
  result = avcodec_receive_frame(_context, _frame);
  if (result < 0) {
    error = errorText(result);
    return frames;
  }
  const int channels = _frame->ch_layout.nb_channels;
  if (_frame->format != AV_SAMPLE_FMT_S16P) {
    error = "unexpected sample format";
  } else {
    // Planar to interleaved: with two channels, sample 3 of plane 1 lands at 3 * 2 + 1 = 7.
    frames.resize(static_cast<std::size_t>(_frame->nb_samples) * channels);
    for (int c = 0; c < channels; ++c) {
      const auto* plane = reinterpret_cast<const std::int16_t*>(_frame->extended_data[c]);
      for (int i = 0; i < _frame->nb_samples; ++i) {
        frames[static_cast<std::size_t>(i) * channels + c] = plane[i];
      }
    }
  }
  av_frame_unref(_frame);
  return frames;
}

}  // namespace quellora::testing
