#pragma once
// An asynchronous TCP socket: connect (to socket-address bytes or a host name), accept, queued
// reads and writes with tags and time-outs, orderly or immediate disconnect. The I/O runs on the
// library's own thread (SocketIoThread); the delegate hears of every event on the delegate queue
// given at creation, in order. Every operation may be called from any thread; writes keep the
// order of their calls. Once the owner releases the socket no event reaches the delegate any
// more, even one already queued, and the connection is closed.
//
// Reads and writes are accepted while the socket connects or is connected, and start once it is
// connected; at other times they are ignored. Time-outs are in seconds; a negative one is none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "foundation/Value.h"
#include "sockets/TcpSocketDelegate.h"

namespace sockets {

class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
 public:
  // A read to a separator fails once this many bytes came without the separator.
  static constexpr std::size_t kDefaultMaxSeparatedReadLength = 64 * 1024;

  // `delegateQueue` must outlive the socket.
  static std::shared_ptr<TcpSocket> create(std::weak_ptr<TcpSocketDelegate> delegate,
                                           foundation::DispatchQueue& delegateQueue);
  ~TcpSocket();

  std::shared_ptr<TcpSocketDelegate> delegate() const;
  void setDelegate(std::weak_ptr<TcpSocketDelegate> delegate);
  foundation::DispatchQueue& delegateQueue() const { return _delegateQueue; }
  foundation::Value userData() const;
  void setUserData(foundation::Value userData);

  // False (with `error`) when the request cannot start: the socket is not idle, or the address is
  // not IPv4 or IPv6. Otherwise the outcome comes later: `socketDidConnectToHost`, or a disconnect
  // with the error (refused, unreachable, timed out).
  bool connectToAddress(const foundation::Data& address, double timeout, foundation::Error* error = nullptr);
  // The host is a numeric address or a name (looked up on the I/O thread; names registered with
  // `HostTable` first). False when the socket is not idle or the host is empty.
  bool connectToHost(const std::string& host, std::uint16_t port, double timeout = -1,
                     foundation::Error* error = nullptr);
  // Listens on every interface (IPv6 and IPv4), or on the one numeric address `interface` names;
  // port 0 lets the system choose. Accepted sockets arrive through `socketDidAcceptNewSocket`.
  bool acceptOnPort(std::uint16_t port, foundation::Error* error = nullptr);
  bool acceptOnInterface(const std::string& interface, std::uint16_t port, foundation::Error* error = nullptr);

  bool isConnected() const;
  bool isDisconnected() const;

  // Ends the connection (or the listening) now; pending reads and writes are dropped. The delegate
  // hears `socketDidDisconnect` without an error, unless the socket was idle already.
  void disconnect();
  // Ends it once every queued read and write is done; reads and writes asked for later are ignored.
  void disconnectAfterReadingAndWriting();

  // Whatever bytes are available (at least one).
  void readData(double timeout, long tag);
  void readDataToLength(std::size_t length, double timeout, long tag);
  // Up to and including `separator`.
  void readDataToData(const foundation::Data& separator, double timeout, long tag,
                      std::size_t maxLength = kDefaultMaxSeparatedReadLength);
  void writeData(foundation::Data data, double timeout, long tag);
  // The same bytes may go to several sockets at once; they are not copied.
  void writeData(std::shared_ptr<const foundation::Data> data, double timeout, long tag);
  // Bytes written here and not yet taken by the system: what waits for a peer that does not read.
  // A write counts from the moment it is asked for.
  std::size_t unsentWriteByteCount() const;

  // The peer's and the local end's host as numeric text, ports and address bytes; empty or 0 while
  // not connected (a listening socket has its local end only).
  std::string connectedHost() const;
  std::uint16_t connectedPort() const;
  foundation::Data connectedAddress() const;
  std::string localHost() const;
  std::uint16_t localPort() const;

  // The host as numeric text, the port, of socket-address bytes.
  static std::string hostFromAddress(const foundation::Data& address);
  static std::uint16_t portFromAddress(const foundation::Data& address);

  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  struct Core;  // the connection's state on the I/O thread

 private:
  TcpSocket(std::weak_ptr<TcpSocketDelegate> delegate, foundation::DispatchQueue& delegateQueue);

  foundation::DispatchQueue& _delegateQueue;
  std::shared_ptr<Core> _core;
};

}  // namespace sockets
