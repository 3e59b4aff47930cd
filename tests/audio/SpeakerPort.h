#pragma once
// One of a speaker's UDP ports on a loopback address, for the sender tests: what the sender sends
// there is read while the main loop runs, and datagrams go from it to the sender's ports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "foundation/RunLoop.h"
#include "foundation/Value.h"

namespace quellora::test {

class SpeakerPort {
 public:
  // Any loopback address serves: 127.0.0.2 is another host to the sender.
  explicit SpeakerPort(const char* host = "127.0.0.1") : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
  }
  ~SpeakerPort() { ::close(_fd); }
  SpeakerPort(const SpeakerPort&) = delete;
  SpeakerPort& operator=(const SpeakerPort&) = delete;

  std::uint16_t port() const { return _port; }
  // The next datagram, waiting for it while the main loop runs; empty when none comes in `wait`.
  foundation::Data receive(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    foundation::Data datagram;
    bool received = false;
    foundation::RunLoop::main().runUntil(
        [&] {
          if (!received) received = take(datagram);  // the condition may be asked again once it held
          return received;
        },
        wait);
    return datagram;
  }
  // Waits up to `wait` for a datagram, without running the main loop: false when none came.
  bool waitForDatagram(std::chrono::milliseconds wait) {
    pollfd ready{_fd, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(wait.count())) == 1;
  }
  // A datagram that has already arrived, without waiting: false when there is none.
  bool take(foundation::Data& datagram) {
    if (!waitForDatagram(std::chrono::milliseconds(0))) return false;
    datagram.resize(2048);
    const ssize_t n = ::recv(_fd, datagram.data(), datagram.size(), 0);
    datagram.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
  }
  void sendTo(std::uint16_t port, const foundation::Data& datagram) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::sendto(_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

 private:
  int _fd;
  std::uint16_t _port = 0;
};

// `count` bytes at `at`, big-endian; bytes beyond the end read as nothing.
inline std::uint32_t bigEndian(const foundation::Data& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count && at + i < bytes.size(); ++i) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace quellora::test
