#pragma once
// Apple Lossless frames of 16-bit stereo, one frame per call, with the entropy-coder parameters a
// receiver is told in its format line (history multiplier 40, initial history 10, Rice limit 14).
// Per frame it picks the stereo mixing weight, then for each mixed channel the predictor order and
// its starting coefficients (a linear prediction fitted to the frame), and writes a verbatim frame
// whenever compression would not make the frame smaller. Encoding allocates nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "coreaudio/CoreAudioTypes.h"

namespace coreaudio {

class AlacEncoder {
 public:
  static constexpr UInt32 kMaxFrameLength = 4096;
  static constexpr unsigned kHistoryMultiplier = 40;
  static constexpr unsigned kInitialHistory = 10;
  static constexpr unsigned kRiceLimit = 14;
  // Orders the analysis considers. Measured on 352-frame packets: more taps make the decoder's
  // sign-driven adaptation wander more than they gain, and cost time in every sample.
  static constexpr unsigned kSearchOrder = 4;

  // Frames of up to `frameLength` (1 to kMaxFrameLength) frames; shorter ones say their length.
  explicit AlacEncoder(UInt32 frameLength);

  UInt32 frameLength() const { return _frameLength; }
  // The most bytes one frame takes (a verbatim frame), whatever its length.
  std::size_t maxFrameBytes() const;
  // Encodes `frames` (1 to frameLength) interleaved left/right frames into `output`, which has room
  // for maxFrameBytes(); returns the bytes written.
  std::size_t encode(const std::int16_t* interleaved, UInt32 frames, std::uint8_t* output);

 private:
  // One mixed channel's predictor: its order (0: none, else the taps), the fraction bits of its
  // coefficients, its starting coefficients and the residuals it leaves.
  struct Channel {
    const std::int32_t* samples = nullptr;
    unsigned order = 0;
    unsigned shift = 9;
    std::int16_t coefficients[kSearchOrder] = {};
    const std::int32_t* residual = nullptr;
  };

  static std::size_t compressedCapacity(UInt32 frameLength);
  // A Welch window over `count` differences.
  static void fillWindow(double* window, UInt32 count);
  int chooseMixWeight(UInt32 frames);
  void mix(int weight, UInt32 frames);
  void planChannel(const std::int32_t* samples, UInt32 frames, Channel& channel);
  void predictChannels(Channel (&channels)[2], UInt32 frames);
  std::size_t writeVerbatim(const std::int16_t* interleaved, UInt32 frames, std::uint8_t* output) const;
  std::size_t writeCompressed(int weight, const Channel (&channels)[2], UInt32 frames, std::uint8_t* output) const;

  const UInt32 _frameLength;
  // Working space for one frame, sized once.
  std::vector<std::int32_t> _left, _right, _mixed[2], _residual[2];
  std::vector<double> _analysis;
  std::vector<double> _window;       // for frames of the full length
  std::vector<double> _shortWindow;  // for a shorter last frame
  std::vector<std::uint8_t> _compressed;
};

}  // namespace coreaudio
