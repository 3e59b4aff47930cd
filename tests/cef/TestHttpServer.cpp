/*
 * Serves a test's fixed responses over real sockets, one request per connection. The constructor
 * binds and listens before it starts the accept thread, which hands each connection to a worker
 * thread that reads the request, records it, looks its path up and replies. _mutex guards the
 * routes and both request logs, which test and worker threads share. _stop ends the accept loop
 * and the silent connections, and the destructor waits for both kinds of thread before it closes
 * the listener.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace cef::test {

namespace {
// Port 0 lets the kernel choose a free port; getsockname() then reads the choice back into
// boundPort. The caller owns the returned descriptor, which is bound but not yet listening.
int bindLoopback(const std::string& address, int port, int& boundPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) throw std::runtime_error("bind " + address);
  socklen_t length = sizeof in;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  boundPort = ntohs(in.sin_port);
  return fd;
}
}  // namespace

TestHttpServer::TestHttpServer(const std::string& address) : _address(address) {
  _listener = bindLoopback(address, 0, _port);
  ::listen(_listener, 64);
  _thread = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
  _stop = true;
  // Only serve() adds to _workers, so its thread must end before the vector is walked.
  _thread.join();
  for (auto& worker : _workers) worker.join();
  ::close(_listener);
}

int TestHttpServer::closedPort(const std::string& address) {
  int port = 0;
  int fd = bindLoopback(address, 0, port);
  ::close(fd);
  return port;
}

void TestHttpServer::route(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(_mutex);
  _routes[path] = std::move(response);
}

TestHttpServer::Response TestHttpServer::routes(const std::string& path) {
  std::lock_guard<std::mutex> lock(_mutex);
  return _routes[path];
}

std::string TestHttpServer::origin() const { return "http://" + _address + ":" + std::to_string(_port); }

std::vector<std::string> TestHttpServer::requests() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _requests;
}

std::vector<std::string> TestHttpServer::userAgents() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _userAgents;
}

void TestHttpServer::serve() {
  while (!_stop) {
    pollfd waiting{_listener, POLLIN, 0};
    // The 50 ms limit brings the loop back to _stop when nobody connects.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // One thread per connection: Chromium opens connections it may never send on.
    _workers.emplace_back([this, client] {
      answer(client);
      ::close(client);
    });
  }
}

void TestHttpServer::answer(int client) {
  std::string request;
  char buffer[4096];
  // A request may arrive in pieces, so read up to the blank line that ends its headers; two
  // seconds of silence drop it unrecorded.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 2000) <= 0) return;
    ssize_t count = ::read(client, buffer, sizeof buffer);
    if (count <= 0) return;
    request.append(buffer, static_cast<size_t>(count));
  }
  size_t start = request.find(' ') + 1;
  // For "GET /a.html?x=1 HTTP/1.1" start is 4, target is "/a.html?x=1" and path is "/a.html".
  std::string target = request.substr(start, request.find(' ', start) - start);
  std::string path = target.substr(0, target.find('?'));
  std::string userAgent;
  const std::string header = "\r\nUser-Agent: ";
  if (size_t at = request.find(header); at != std::string::npos) {
    at += header.size();
    userAgent = request.substr(at, request.find("\r\n", at) - at);
  }
  Response response;
  bool found = false;
  {
    // One lock for both logs keeps their indexes matched, and copying the response lets it be sent
    // without the lock.
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.push_back(target);
    _userAgents.push_back(userAgent);
    auto it = _routes.find(path);
    if (it != _routes.end()) {
      response = it->second;
      found = true;
    }
  }
  if (response.neverAnswers) {
    while (!_stop) ::poll(nullptr, 0, 50);
    return;
  }
  std::string reply = std::string(found ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n") +
                      "Content-Type: " + response.contentType + "\r\nContent-Length: " +
                      std::to_string(response.body.size()) + "\r\nCache-Control: no-store\r\n" +
                      response.extraHeaders + "Connection: close\r\n\r\n" + response.body;
  for (size_t sent = 0; sent < reply.size();) {
    ssize_t count = ::write(client, reply.data() + sent, reply.size() - sent);
    if (count <= 0) return;
    sent += static_cast<size_t>(count);
  }
}

}  // namespace cef::test
