// Lines from a remote-control client: split at CR LF, parsed, and their values read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/remote/RemoteControlSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find("\r\n", start);
    // A last line without CR LF runs to the end of the input.
    if (end == std::string::npos) end = bytes.size();
    if (auto line = quellora::RemoteControlSystem::parseLine(bytes.substr(start, end - start))) {
      (void)quellora::RemoteControlSystem::integerValue(line->value);
      (void)quellora::RemoteControlSystem::truthValue(line->value);
      if (auto volume = quellora::RemoteControlSystem::volumeValue(line->value)) (void)(*volume + 1);
    }
    // Steps over the CR LF. After an unterminated last line this passes the size and ends the
    // loop: "a\r\nb" has size 4, and start goes 0, 3, 6.
    start = end + 2;
  }
  return 0;
}
