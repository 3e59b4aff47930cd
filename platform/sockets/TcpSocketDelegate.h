#pragma once
// What a TCP socket tells its delegate, on the delegate queue the socket was made with. Every
// operation has an empty default body; a delegate overrides those it needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace sockets {

class TcpSocket;

class TcpSocketDelegate {
 public:
  virtual ~TcpSocketDelegate() = default;

  virtual void socketDidConnectToHost(TcpSocket& socket, const std::string& host, std::uint16_t port) {
    (void)socket, (void)host, (void)port;
  }
  // A listening socket accepted `newSocket`, which has the listener's delegate and delegate queue.
  // Keep it, or it is closed when this call returns.
  virtual void socketDidAcceptNewSocket(TcpSocket& socket, std::shared_ptr<TcpSocket> newSocket) {
    (void)socket, (void)newSocket;
  }
  virtual void socketDidReadData(TcpSocket& socket, const foundation::Data& data, long tag) {
    (void)socket, (void)data, (void)tag;
  }
  // A read (or write) reached its time-out after `elapsed` seconds with `bytesDone` bytes so far.
  // A positive answer extends it by that many seconds; anything else ends the connection with a
  // time-out error.
  virtual double socketShouldTimeoutReadWithTag(TcpSocket& socket, long tag, double elapsed, std::size_t bytesDone) {
    (void)socket, (void)tag, (void)elapsed, (void)bytesDone;
    return -1;
  }
  virtual double socketShouldTimeoutWriteWithTag(TcpSocket& socket, long tag, double elapsed, std::size_t bytesDone) {
    (void)socket, (void)tag, (void)elapsed, (void)bytesDone;
    return -1;
  }
  // The peer closed its side; the socket then disconnects with a "closed" error.
  virtual void socketDidCloseReadStream(TcpSocket& socket) { (void)socket; }
  // No error: the end was asked for (`disconnect`, `disconnectAfterReadingAndWriting`).
  virtual void socketDidDisconnect(TcpSocket& socket, const std::optional<foundation::Error>& error) {
    (void)socket, (void)error;
  }
};

}  // namespace sockets
