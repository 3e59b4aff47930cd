// A capturing process in miniature, for the cross-process tests: creates a ring, writes `junk`
// zero bytes, marks the start, writes `count` pattern bytes, prints the ring's id and waits until
// standard input closes; then frees the ring and exits.
//   ring_writer <capacity> <junk> <count>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "RingPattern.h"
#include "audio/SharedBuffer.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const auto capacity = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const std::vector<std::uint8_t> junk(std::strtoul(argv[2], nullptr, 10), 0);
  const std::vector<std::uint8_t> bytes = quellora::test::pattern(std::strtoul(argv[3], nullptr, 10));

  quellora::SharedBufferStruct* ring = quellora::SharedBufferCreate(capacity, 0);
  if (!ring) return 1;
  quellora::SharedBufferWrite(ring, junk.data(), junk.size());
  quellora::SharedBufferMarkStart(ring);
  // In blocks, as a render thread would.
  for (std::size_t offset = 0; offset < bytes.size(); offset += 1408) {
    const std::size_t block = std::min<std::size_t>(1408, bytes.size() - offset);
    quellora::SharedBufferWrite(ring, bytes.data() + offset, block);
  }
  std::printf("%u\n", quellora::SharedBufferGetId(ring));
  std::fflush(stdout);
  char ignored;
  while (read(STDIN_FILENO, &ignored, 1) > 0) {
  }
  quellora::SharedBufferFree(ring);
  return 0;
}
