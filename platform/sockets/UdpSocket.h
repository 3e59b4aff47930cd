#pragma once
// An asynchronous UDP socket: bind, receive datagrams with their sender's address, send to
// socket-address bytes. The I/O runs on the library's own thread; the delegate hears on its
// delegate queue. Sends may be made from any thread and go out in the order of the calls; a socket
// never bound sends from a port the system chooses and receives nothing. Once the owner releases
// the socket (or closes it) no event reaches the delegate any more.
//
// Bound to every interface, the socket is an IPv6 one that also serves IPv4 (when the host has
// IPv6): IPv6 is preferred, IPv4 senders still arrive, as IPv4 addresses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "foundation/Value.h"
#include "sockets/UdpSocketDelegate.h"

namespace sockets {

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
 public:
  // `delegateQueue` must outlive the socket.
  static std::shared_ptr<UdpSocket> create(std::weak_ptr<UdpSocketDelegate> delegate,
                                           foundation::DispatchQueue& delegateQueue);
  ~UdpSocket();

  std::shared_ptr<UdpSocketDelegate> delegate() const;
  void setDelegate(std::weak_ptr<UdpSocketDelegate> delegate);

  // Binds to `port` (0: the system chooses) on every interface, or on the numeric address
  // `interface`. False (with `error`) when the port is taken, the socket was bound, sent from or
  // closed already, or the interface is not a numeric address. Once only.
  bool bindToPort(std::uint16_t port, foundation::Error* error = nullptr);
  bool bindToPort(std::uint16_t port, const std::string& interface, foundation::Error* error = nullptr);
  // Starts delivering datagrams; false when the socket is not bound or is closed.
  bool beginReceiving(foundation::Error* error = nullptr);
  // Closes the socket for good; queued sends are dropped.
  void close();
  bool isClosed() const;

  std::uint16_t localPort() const;
  std::string localHost() const;

  static constexpr std::size_t kMaxWaitingDatagrams = 64;
  // The datagrams dropped because that many waited, since the last call.
  std::uint64_t takeDroppedDatagramCount();

  // Sends one datagram to `address`; when it cannot go out within `timeout` seconds (negative:
  // none), or fails, the delegate hears `udpSocketDidNotSendDataWithTag`.
  void sendData(foundation::Data data, const foundation::Data& address, double timeout, long tag);

  static std::string hostFromAddress(const foundation::Data& address);

  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  struct Core;

 private:
  UdpSocket(std::weak_ptr<UdpSocketDelegate> delegate, foundation::DispatchQueue& delegateQueue);
  std::shared_ptr<Core> _core;
};

}  // namespace sockets
