#pragma once
// A real shairport-sync receiver inside an AvahiWorld, with a configuration of its own: its audio
// goes to a file (or a FIFO), its metadata to a pipe when asked for.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AvahiWorld.h"

namespace quellora::testing {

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
  // Whether the metadata carries the artwork.
  bool coverArt = true;
  // Its audio goes to a FIFO (for a reader that sees it as it comes) instead of a file.
  bool outputToFifo = false;
  int logVerbosity = 2;
};

// One shairport-sync with a configuration of its own; its audio goes to a file.
struct Receiver {
  std::string name;
  std::string output;
  std::string log;
  pid_t pid = -1;

  static Receiver start(AvahiWorld& world, const std::string& name, int port, int udpBase,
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
    std::string metadata = "metadata = { enabled = \"no\"; };\n";
    if (!settings.metadataPipe.empty()) {
      metadata = std::string("metadata = { enabled = \"yes\"; ") +
                 (settings.coverArt ? "include_cover_art = \"yes\"; cover_art_cache_directory = \"\"; "
                                    : "include_cover_art = \"no\"; ") +
                 "pipe_name = \"" + settings.metadataPipe + "\"; };\n";
    }
    const std::string configuration = world.folder() + "/" + name + ".conf";
    // The volume travels as metadata only, so what it plays stays the stream, sample for sample.
    std::ofstream(configuration) << "general = {\n  name = \"" << name << "\";\n  port = " << port
                                 << ";\n  udp_port_base = " << udpBase
                                 << ";\n  udp_port_range = 20;\n  output_backend = \"pipe\";\n"
                                    "  ignore_volume_control = \"yes\";\n"
                                    "  audio_backend_buffer_desired_length_in_seconds = 0.2;\n"
                                 << (settings.password.empty() ? "" : "  password = \"" + settings.password + "\";\n")
                                 << "};\npipe = { name = \"" << receiver.output
                                 << "\"; };\nsessioncontrol = { session_timeout = 20; };\n" << metadata
                                 << "diagnostics = { log_verbosity = " << settings.logVerbosity
                                 << "; log_output_to = \"stderr\";"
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

}  // namespace quellora::testing
