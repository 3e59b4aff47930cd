/*
 * Converts between system socket structures, numeric host text and a byte form that has its length
 * in byte 0, its family in byte 1 and the port from byte 2. That form differs from the system's
 * only in the first two bytes, so a conversion is a copy plus a correction of those. Readers of
 * the byte form ask family() first, which answers AF_UNSPEC for bytes too short for their family
 * or of another family.
 */
#include "SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace sockets {

namespace {

constexpr std::size_t kFamilyOffset = 1;
constexpr std::size_t kPortOffset = 2;
constexpr std::size_t kIPv4Offset = 4;
constexpr std::size_t kIPv6Offset = 8;

bool isMappedIPv4(const in6_addr& address) { return IN6_IS_ADDR_V4MAPPED(&address); }

// Copies the system structure and replaces its 16-bit family by the length and family bytes.
Data withLengthAndFamily(const void* address, std::size_t length, int family) {
  Data bytes(length);
  std::memcpy(bytes.data(), address, length);
  bytes[0] = static_cast<std::uint8_t>(length);
  bytes[kFamilyOffset] = static_cast<std::uint8_t>(family);
  return bytes;
}

}  // namespace

std::optional<Data> SocketAddress::fromHost(const std::string& numericHost, std::uint16_t port) {
  sockaddr_in v4{};
  // Only numeric text is accepted, and nothing is looked up: "localhost" fails both parses and
  // gives nullopt.
  if (::inet_pton(AF_INET, numericHost.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return fromSystem(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, numericHost.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return fromSystem(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
  }
  return std::nullopt;
}

std::optional<Data> SocketAddress::fromSystem(const sockaddr* address, socklen_t length) {
  if (!address) return std::nullopt;
  // The length is checked along with the family, so a truncated structure is refused before its
  // address is read.
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    return withLengthAndFamily(address, kIPv4Length, AF_INET);
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (isMappedIPv4(v6->sin6_addr)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      v4.sin_port = v6->sin6_port;
      std::memcpy(&v4.sin_addr, v6->sin6_addr.s6_addr + 12, 4);
      return withLengthAndFamily(&v4, kIPv4Length, AF_INET);
    }
    return withLengthAndFamily(address, kIPv6Length, AF_INET6);
  }
  return std::nullopt;
}

socklen_t SocketAddress::toSystem(const Data& bytes, sockaddr_storage& storage) {
  const int addressFamily = family(bytes);
  // A return of 0 means `storage` was not touched.
  if (addressFamily == AF_UNSPEC) return 0;
  const std::size_t length = addressFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  storage = {};
  std::memcpy(&storage, bytes.data(), length);
  // The system's 16-bit family lies where the length and family bytes were copied, so this
  // replaces both.
  storage.ss_family = static_cast<sa_family_t>(addressFamily);
  return static_cast<socklen_t>(length);
}

// The size of `bytes` decides, not the length stored in byte 0.
int SocketAddress::family(const Data& bytes) {
  if (bytes.size() >= kIPv4Length && bytes[kFamilyOffset] == AF_INET) return AF_INET;
  if (bytes.size() >= kIPv6Length && bytes[kFamilyOffset] == AF_INET6) return AF_INET6;
  return AF_UNSPEC;
}

std::string SocketAddress::host(const Data& bytes) {
  // Stays empty for an unknown family, which makes the result an empty string. An IPv6 scope is
  // not part of the text.
  char text[INET6_ADDRSTRLEN] = {};
  switch (family(bytes)) {
    case AF_INET:
      ::inet_ntop(AF_INET, bytes.data() + kIPv4Offset, text, sizeof text);
      break;
    case AF_INET6:
      ::inet_ntop(AF_INET6, bytes.data() + kIPv6Offset, text, sizeof text);
      break;
    default:
      break;
  }
  return text;
}

std::uint16_t SocketAddress::port(const Data& bytes) {
  if (family(bytes) == AF_UNSPEC) return 0;
  // The port is in network order, high byte first: 0x1F, 0x90 gives 0x1F90 = 8080.
  return static_cast<std::uint16_t>(bytes[kPortOffset] << 8 | bytes[kPortOffset + 1]);
}

}  // namespace sockets
