#pragma once
// What a UDP socket tells its delegate, on the delegate queue the socket was made with.

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace sockets {

class UdpSocket;

class UdpSocketDelegate {
 public:
  virtual ~UdpSocketDelegate() = default;

  // One datagram; `address` is the sender's socket-address bytes.
  virtual void udpSocketDidReceiveData(UdpSocket& socket, const foundation::Data& data,
                                       const foundation::Data& address) {
    (void)socket, (void)data, (void)address;
  }
  virtual void udpSocketDidNotSendDataWithTag(UdpSocket& socket, long tag, const foundation::Error& error) {
    (void)socket, (void)tag, (void)error;
  }
};

}  // namespace sockets
