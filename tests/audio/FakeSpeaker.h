#pragma once
// A scripted RTSP speaker on 127.0.0.1 for the session tests: it collects each request (to its
// blank line and Content-Length), writes it down, and writes whatever the script answers, in the
// pieces the script gives. Main queue.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/StringReading.h"
#include "sockets/TcpSocket.h"

namespace quellora::test {

struct SpeakerRequest {
  std::string method;
  std::string header;  // request line and header lines
  std::string body;
  long sequence = 0;
  // It came while part of an earlier answer was still to be written.
  bool beforeEarlierAnswer = false;
  // The value of header `name`, or empty.
  std::string value(const std::string& name) const {
    std::size_t at = header.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return header.substr(at, header.find("\r\n", at) - at);
  }
};

class FakeSpeaker : public sockets::TcpSocketDelegate, public std::enable_shared_from_this<FakeSpeaker> {
 public:
  // Each answer is written as the pieces it holds; no pieces: no answer.
  using Script = std::function<std::vector<std::string>(const SpeakerRequest&)>;

  static std::shared_ptr<FakeSpeaker> start(Script script) {
    auto speaker = std::shared_ptr<FakeSpeaker>(new FakeSpeaker(std::move(script)));
    speaker->_listener = sockets::TcpSocket::create(speaker, foundation::DispatchQueue::main());
    if (!speaker->_listener->acceptOnInterface("127.0.0.1", 0)) return nullptr;
    return speaker;
  }
  ~FakeSpeaker() override {
    if (_connection) _connection->disconnect();
    _listener->disconnect();
  }

  std::uint16_t port() const { return _listener->localPort(); }
  const std::vector<SpeakerRequest>& requests() const { return _requests; }
  int connections() const { return _connections; }
  bool connected() const { return _connection != nullptr; }
  // Ends the connection as a speaker that goes away does.
  void hangUp() {
    if (_connection) _connection->disconnect();
  }

  void socketDidAcceptNewSocket(sockets::TcpSocket&, std::shared_ptr<sockets::TcpSocket> socket) override {
    ++_connections;
    _connection = std::move(socket);
    _received.clear();
    _connection->readData(-1, 0);
  }
  void socketDidReadData(sockets::TcpSocket& socket, const foundation::Data& data, long) override {
    _received.append(data.begin(), data.end());
    for (;;) {
      std::size_t end = _received.find("\r\n\r\n");
      if (end == std::string::npos) break;
      SpeakerRequest request;
      request.header = _received.substr(0, end + 2);
      std::size_t length = static_cast<std::size_t>(foundation::longLongValue(request.value("Content-Length")));
      if (_received.size() < end + 4 + length) break;
      request.body = _received.substr(end + 4, length);
      request.method = request.header.substr(0, request.header.find(' '));
      request.sequence = foundation::longLongValue(request.value("CSeq"));
      request.beforeEarlierAnswer = _piecesToWrite > 0;
      _received.erase(0, end + 4 + length);
      _requests.push_back(request);
      // Pieces after the first go out 50 ms apart, so that they arrive as separate reads.
      std::vector<std::string> pieces = _script(request);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        foundation::Data bytes(pieces[i].begin(), pieces[i].end());
        if (i == 0) {
          socket.writeData(std::move(bytes), -1, 0);
          continue;
        }
        std::weak_ptr<sockets::TcpSocket> target = _connection;
        std::weak_ptr<FakeSpeaker> self = shared_from_this();
        ++_piecesToWrite;
        foundation::DispatchQueue::main().after(std::chrono::milliseconds(50 * i), [self, target, bytes] {
          if (auto speaker = self.lock()) --speaker->_piecesToWrite;
          if (auto connection = target.lock()) connection->writeData(bytes, -1, 0);
        });
      }
    }
    socket.readData(-1, 0);
  }
  void socketDidDisconnect(sockets::TcpSocket& socket, const std::optional<foundation::Error>&) override {
    if (&socket == _connection.get()) foundation::DispatchQueue::main().async([old = std::move(_connection)] {});
  }

 private:
  explicit FakeSpeaker(Script script) : _script(std::move(script)) {}

  Script _script;
  std::shared_ptr<sockets::TcpSocket> _listener;
  std::shared_ptr<sockets::TcpSocket> _connection;
  std::string _received;
  std::vector<SpeakerRequest> _requests;
  int _connections = 0;
  int _piecesToWrite = 0;
};

// "RTSP/1.0 200 OK" for `request`, with extra header lines.
inline std::string okAnswer(const SpeakerRequest& request, const std::string& extra = {}) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(request.sequence) + "\r\n" + extra + "\r\n";
}

}  // namespace quellora::test
