#pragma once
// Socket-address bytes as the system's code reads them: byte 0 the structure's length, byte 1 the
// address family (AF_INET or AF_INET6), bytes 2-3 the port in network byte order, the IPv4 address
// at offset 4 or the IPv6 address at offset 8 (flow information at 4, scope at 24). Linux keeps a
// 16-bit family and no length byte in `sockaddr`; the conversion happens here, at the edge.
// IPv4 peers seen through a dual-stack IPv6 socket (::ffff:a.b.c.d) come out as IPv4 addresses.

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

namespace sockets {

using foundation::Data;

class SocketAddress {
 public:
  static constexpr std::size_t kIPv4Length = 16;
  static constexpr std::size_t kIPv6Length = 28;

  // Bytes for a numeric IPv4 or IPv6 host text ("127.0.0.1", "::1") and a port; none for other text.
  static std::optional<Data> fromHost(const std::string& numericHost, std::uint16_t port);
  // Bytes for a system address; none for families other than IPv4 and IPv6.
  static std::optional<Data> fromSystem(const sockaddr* address, socklen_t length);
  // The system form of `bytes` in `storage`; its length, or 0 when `bytes` is no IPv4 or IPv6 address.
  static socklen_t toSystem(const Data& bytes, sockaddr_storage& storage);

  // AF_INET, AF_INET6, or AF_UNSPEC for bytes that hold neither.
  static int family(const Data& bytes);
  // The host as numeric text ("192.168.1.2", "fe80::1"); empty for bytes that hold no address.
  static std::string host(const Data& bytes);
  static std::uint16_t port(const Data& bytes);
};

}  // namespace sockets
