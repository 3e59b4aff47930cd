#pragma once
// An independent check of Apple Lossless packets: libavcodec's decoder, configured from the format
// line a receiver is given ("96 352 0 16 40 10 14 2 255 0 0 44100"), not from the encoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quellora::testing {

inline constexpr char kAirPlayFormatLine[] = "96 352 0 16 40 10 14 2 255 0 0 44100";

class AlacDecoder {
 public:
  // `formatLine`: the payload type and the eleven values of the format line.
  explicit AlacDecoder(std::string_view formatLine = kAirPlayFormatLine);
  ~AlacDecoder();
  AlacDecoder(const AlacDecoder&) = delete;
  AlacDecoder& operator=(const AlacDecoder&) = delete;

  // The interleaved 16-bit frames of one packet; empty with `error` set when the decoder rejects it.
  std::vector<std::int16_t> decode(const std::uint8_t* packet, std::size_t size, std::string& error);

 private:
  AVCodecContext* _context = nullptr;
  AVFrame* _frame = nullptr;
  AVPacket* _packet = nullptr;
};

}  // namespace quellora::testing
