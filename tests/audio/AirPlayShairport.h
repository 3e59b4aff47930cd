#pragma once
// Real shairport-sync receivers for the speaker tests and measurements, and the stream the sender
// took, read from the streaming ring.

#include <cstdint>
#include <vector>

#include "ShairportReceiver.h"
#include "audio/SharedBuffer.h"

namespace quellora::test {

// The sender's block: 352 frames of 16-bit stereo.
constexpr std::size_t kBlockFrames = 352;

using testing::readFile;
using testing::Receiver;
using testing::ReceiverSettings;

// Reads the streaming ring from the stream's start, as the sender does.
class StreamRecorder {
 public:
  explicit StreamRecorder(SharedBufferStruct* ring) : _ring(ring), _position(SharedBufferGetStart(ring)) {}
  void take() {
    std::int16_t block[kBlockFrames * 2];
    while (SharedBufferRead(_ring, &_position, block, sizeof block)) _samples.insert(_samples.end(), block, block + kBlockFrames * 2);
  }
  const std::vector<std::int16_t>& samples() const { return _samples; }

 private:
  SharedBufferStruct* _ring;
  std::uint32_t _position;
  std::vector<std::int16_t> _samples;
};

}  // namespace quellora::test
