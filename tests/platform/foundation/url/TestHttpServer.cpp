/*
 * Runs a small blocking HTTP server on its own thread, with an eventfd as the stop signal. The
 * constructor has the listener bound and its port known before the thread starts, so url() is
 * valid at once. serve() then accepts a connection, reads one whole request, records it and passes
 * it to the handler. Each wait goes through waitReadable(), which is how the destructor can end
 * the thread from any of them.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace foundation::testing {

// The port in `address` stays zero, which lets the system pick a free one; getsockname() then
// writes the chosen port back into the same struct. The thread starts last because serve() uses
// everything set up here.
TestHttpServer::TestHttpServer(Handler handler) : _handler(std::move(handler)) {
  _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  _stopEvent = eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (_listener < 0 || _stopEvent < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(_listener, 8) != 0 || getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();  // a test fixture that cannot listen on loopback cannot test anything
  }
  _port = ntohs(address.sin_port);
  _thread = std::thread([this] { serve(); });
}

// The thread must be joined before the descriptors are closed, since it polls them until it sees
// the stop event. A handler that is still running delays the join.
TestHttpServer::~TestHttpServer() {
  const std::uint64_t one = 1;
  (void)!write(_stopEvent, &one, sizeof one);
  _thread.join();
  close(_listener);
  close(_stopEvent);
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(_port) + path;
}

std::vector<std::string> TestHttpServer::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

// `headers` must be empty or end each of its lines with "\r\n", because Content-Length follows
// directly.
std::string TestHttpServer::reply(const std::string& status, const std::string& body, const std::string& headers) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

bool TestHttpServer::waitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {_stopEvent, POLLIN, 0}};
  // Retries when poll() fails, for example when a signal interrupts it.
  while (poll(fds, 2, -1) < 0) {
  }
  // The stop event wins even if `fd` is readable too. Nothing reads the eventfd, so once set it
  // makes all later calls return false.
  return !(fds[1].revents & POLLIN);
}

std::optional<std::string> TestHttpServer::readRequest(int connection) {
  std::string request;
  std::size_t expected = std::string::npos;  // total length once the head is complete
  while (expected == std::string::npos || request.size() < expected) {
    if (!waitReadable(connection)) return std::nullopt;
    char buffer[4096];
    const ssize_t count = read(connection, buffer, sizeof buffer);
    if (count <= 0) return std::nullopt;
    request.append(buffer, static_cast<std::size_t>(count));
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (expected == std::string::npos && headEnd != std::string::npos) {
      std::size_t bodyLength = 0;
      const std::size_t field = request.find("\r\nContent-Length: ");
      // A match after the head would be body text, so it does not count. The 18 is the length of
      // "\r\nContent-Length: ". With headEnd 100 and a length of 5, `expected` becomes 100 + 4 + 5
      // = 109.
      if (field != std::string::npos && field < headEnd)
        bodyLength = std::strtoul(request.c_str() + field + 18, nullptr, 10);
      expected = headEnd + 4 + bodyLength;
    }
  }
  return request;
}

void TestHttpServer::serve() {
  while (waitReadable(_listener)) {
    const int connection = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (std::optional<std::string> request = readRequest(connection)) {
      {
        // Recorded before the handler runs, so a client that has its answer will find the request
        // in requests(). The lock is released first, so a slow handler does not block requests().
        std::lock_guard lock(_mutex);
        _requests.push_back(*request);
      }
      if (std::optional<std::string> answer = _handler(*request)) {
        for (std::size_t sent = 0; sent < answer->size();) {
          // write() may take only part of a large answer, so the rest is sent from where it
          // stopped.
          const ssize_t count = write(connection, answer->data() + sent, answer->size() - sent);
          if (count <= 0) break;
          sent += static_cast<std::size_t>(count);
        }
      } else {
        // Hold on until the client hangs up or the server stops.
        char byte;
        while (waitReadable(connection) && read(connection, &byte, 1) > 0) {
        }
      }
    }
    close(connection);
  }
}

}  // namespace foundation::testing
