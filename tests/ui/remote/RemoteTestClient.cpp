/*
 * Drives the server under test from the same thread that runs its main run loop. Bytes pulled off
 * the socket gather in one buffer, and the parser cuts complete messages from its front. The
 * waiting calls alternate short polls of the socket with slices of the run loop, so the server can
 * answer between polls. A failed connect leaves the descriptor at -1, which ends sends and reads
 * early.
 */
#include "RemoteTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/RunLoop.h"

namespace quellora::testing {

RemoteTestClient::RemoteTestClient(std::uint16_t port, bool readsAtAll) {
  _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, because the handshake already advertises a window based on this buffer; a
  // small one makes a server that keeps writing back up soon.
  if (!readsAtAll) {
    int small = 4096;
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(_fd);
    _fd = -1;
  }
}

RemoteTestClient::~RemoteTestClient() {
  if (_fd >= 0) ::close(_fd);
}

void RemoteTestClient::send(const std::string& line) {
  const std::string bytes = line + "\r\n";
  for (std::size_t sent = 0; _fd >= 0 && sent < bytes.size();) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t count = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

// A bare "-Info" is text: the suffix needs at least one character before it.
bool RemoteTestClient::isDataKey(const std::string& key) {
  return key == "Service-Image" || key == "Cover-Image" ||
         (key.size() > 5 && key.compare(key.size() - 5, 5, "-Info") == 0);
}

// The zero poll time-out keeps the blocking recv from stalling the run loop. Bytes read before the
// close stay in the buffer.
bool RemoteTestClient::receive() {
  // Everything there is now: a small receive buffer hands over little at a time.
  for (pollfd readable{_fd, POLLIN, 0}; ::poll(&readable, 1, 0) > 0;) {
    char chunk[65536];
    const ssize_t count = ::recv(_fd, chunk, sizeof chunk, 0);
    if (count <= 0) {
      _closed = true;
      return false;
    }
    _buffer.append(chunk, static_cast<std::size_t>(count));
  }
  return true;
}

std::optional<RemoteMessage> RemoteTestClient::parse() {
  const std::size_t end = _buffer.find("\r\n");
  if (end == std::string::npos) return std::nullopt;
  const std::string line = _buffer.substr(0, end);
  const std::size_t separator = line.find(": ");
  if (separator == std::string::npos || line.find_first_of("\r\n") != std::string::npos) {
    ADD_FAILURE() << "not a message line: " << line;
    _buffer.clear();
    return std::nullopt;
  }
  RemoteMessage message{line.substr(0, separator), line.substr(separator + 2), isDataKey(line.substr(0, separator))};
  if (!message.isData) {
    _buffer.erase(0, end + 2);
    return message;
  }
  const std::string& length = message.value;
  if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos || (length.size() > 1 && length[0] == '0')) {
    ADD_FAILURE() << "bad length for " << message.key << ": " << length;
    _buffer.clear();
    return std::nullopt;
  }
  const std::size_t size = std::stoul(length);
  // Nothing is erased until the payload is complete, so a later call parses the header again.
  // "Cover-Image: 3" ends at 14 and needs 14 + 2 + 3 = 19 bytes.
  if (_buffer.size() < end + 2 + size) return std::nullopt;
  message.value = _buffer.substr(end + 2, size);
  _buffer.erase(0, end + 2 + size);
  return message;
}

std::optional<RemoteMessage> RemoteTestClient::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (_fd >= 0) {
    // Parsing comes before the closed check, so messages that arrived ahead of the close are still
    // delivered.
    if (auto message = parse()) return message;
    if (_closed || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    receive();
    foundation::RunLoop::main().runFor(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

bool RemoteTestClient::nothingFor(std::chrono::milliseconds quiet) {
  const auto deadline = std::chrono::steady_clock::now() + quiet;
  while (std::chrono::steady_clock::now() < deadline) {
    receive();
    // Bytes left over from earlier reads count too, even an incomplete message.
    if (!_buffer.empty()) return false;
    foundation::RunLoop::main().runFor(std::chrono::milliseconds(5));
  }
  return true;
}

bool RemoteTestClient::closedWithin(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!_closed && std::chrono::steady_clock::now() < deadline) {
    if (!receive()) break;
    // Pending messages are discarded here, so next() can't return them afterwards.
    _buffer.clear();
    foundation::RunLoop::main().runFor(std::chrono::milliseconds(5));
  }
  return _closed;
}

}  // namespace quellora::testing
