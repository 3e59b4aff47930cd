#pragma once
// Real shairport-sync receivers for the speaker tests and measurements, each with a configuration
// of its own inside an AvahiWorld, and the stream the sender took, read from the streaming ring.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AvahiWorld.h"
#include "audio/SharedBuffer.h"

namespace quellora::test {

// The sender's block: 352 frames of 16-bit stereo.
constexpr std::size_t kBlockFrames = 352;

inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// How a test receiver differs from the plain one.
struct ReceiverSettings {
  std::string password;
  double dropFraction = 0;
  // Where it writes its metadata (song text, artwork, volume); empty: no metadata.
  std::string metadataPipe;
  // Its audio goes to a FIFO (for a reader that sees it as it comes) instead of a file.
  bool outputToFifo = false;
};

// One shairport-sync with a configuration of its own; its audio goes to a file.
struct Receiver {
  std::string name;
  std::string output;
  std::string log;
  pid_t pid = -1;

  static Receiver start(testing::AvahiWorld& world, const std::string& name, int port, int udpBase,
                        const ReceiverSettings& settings = {}) {
    Receiver receiver;
    receiver.name = name;
    receiver.output = world.folder() + "/" + name + ".raw";
    receiver.log = name + ".log";
    if (settings.outputToFifo) {
      ::mkfifo(receiver.output.c_str(), 0600);
    } else {
      std::ofstream(receiver.output).close();  // a regular file: the pipe back end writes into it
    }
    const std::string metadata =
        settings.metadataPipe.empty()
            ? std::string("metadata = { enabled = \"no\"; };\n")
            : "metadata = { enabled = \"yes\"; include_cover_art = \"yes\"; cover_art_cache_directory = \"\"; "
              "pipe_name = \"" + settings.metadataPipe + "\"; };\n";
    const std::string configuration = world.folder() + "/" + name + ".conf";
    std::ofstream(configuration) << "general = {\n  name = \"" << name << "\";\n  port = " << port
                                 << ";\n  udp_port_base = " << udpBase
                                 << ";\n  udp_port_range = 20;\n  output_backend = \"pipe\";\n"
                                    "  ignore_volume_control = \"yes\";\n"
                                    "  audio_backend_buffer_desired_length_in_seconds = 0.2;\n"
                                 << (settings.password.empty() ? "" : "  password = \"" + settings.password + "\";\n")
                                 << "};\npipe = { name = \"" << receiver.output
                                 << "\"; };\nsessioncontrol = { session_timeout = 20; };\n" << metadata
                                 << "diagnostics = { log_verbosity = 2; log_output_to = \"stderr\";"
                                 << " drop_this_fraction_of_audio_packets = " << settings.dropFraction << "; };\n";
    receiver.pid = world.spawn({"shairport-sync", "-c", configuration, "-u"}, receiver.log);
    return receiver;
  }
  std::vector<std::int16_t> samples() const {
    std::string bytes = readFile(output);
    std::vector<std::int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
  }
};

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
