/*
 * Checks the byte form in which socket addresses are passed around, its conversion to and from the
 * system's structures, and the host table that stores such addresses under names. `fromHost`
 * builds the bytes that the other calls take apart again, and bytes that hold no address give
 * empty or zero answers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "sockets/HostTable.h"
#include "sockets/SocketAddress.h"

namespace sockets {
namespace {

using foundation::Data;

TEST(SocketAddressTest, IPv4BytesCarryLengthFamilyPortAndAddressAtTheirOffsets) {
  const Data bytes = SocketAddress::fromHost("192.168.1.20", 5000).value();
  ASSERT_EQ(bytes.size(), 16u);
  // The first two bytes are a length and a family, unlike Linux's own structure, which starts with
  // a two-byte family; `toSystem` and `fromSystem` bridge the two.
  EXPECT_EQ(bytes[0], 16);
  EXPECT_EQ(bytes[1], AF_INET);
  // The port is in network order: 5000 is 0x1388, so 0x13 comes first.
  EXPECT_EQ(bytes[2], 0x13);
  EXPECT_EQ(bytes[3], 0x88);
  EXPECT_EQ(Data(bytes.begin() + 4, bytes.begin() + 8), (Data{192, 168, 1, 20}));
  EXPECT_EQ(SocketAddress::host(bytes), "192.168.1.20");
  EXPECT_EQ(SocketAddress::port(bytes), 5000);
}

TEST(SocketAddressTest, IPv6BytesCarryTheAddressAtOffsetEight) {
  const Data bytes = SocketAddress::fromHost("fe80::1:2", 7000).value();
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(bytes[0], 28);
  EXPECT_EQ(bytes[1], AF_INET6);
  EXPECT_EQ(SocketAddress::port(bytes), 7000);
  in6_addr expected;
  ::inet_pton(AF_INET6, "fe80::1:2", &expected);
  // The address follows length, family, port and four bytes of flow information: 1 + 1 + 2 + 4 =
  // 8.
  EXPECT_EQ(std::memcmp(bytes.data() + 8, &expected, 16), 0);
  EXPECT_EQ(SocketAddress::host(bytes), "fe80::1:2");
}

TEST(SocketAddressTest, SystemFormRoundTripsAndMappedIPv4BecomesIPv4) {
  sockaddr_storage storage;
  const Data v6 = SocketAddress::fromHost("::1", 80).value();
  ASSERT_EQ(SocketAddress::toSystem(v6, storage), sizeof(sockaddr_in6));
  EXPECT_EQ(storage.ss_family, AF_INET6);
  EXPECT_EQ(SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&storage), sizeof(sockaddr_in6)), v6);

  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = htons(6001);
  ::inet_pton(AF_INET6, "::ffff:10.0.0.7", &mapped.sin6_addr);
  const Data asIPv4 = SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&mapped), sizeof mapped).value();
  EXPECT_EQ(SocketAddress::family(asIPv4), AF_INET);
  EXPECT_EQ(SocketAddress::host(asIPv4), "10.0.0.7");
  EXPECT_EQ(SocketAddress::port(asIPv4), 6001);
}

TEST(SocketAddressTest, BytesThatHoldNoAddressAreRefused) {
  sockaddr_storage storage;
  // In turn: nothing, one byte short of IPv4's 16, an IPv6 family in only 16 of the 28 bytes it
  // needs, and the IPv6 size with no family set.
  for (const Data& bad : {Data{}, Data(15, 0), Data{16, AF_INET6, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0},
                          Data(28, 0)}) {
    EXPECT_EQ(SocketAddress::family(bad), AF_UNSPEC);
    EXPECT_EQ(SocketAddress::host(bad), "");
    EXPECT_EQ(SocketAddress::port(bad), 0);
    EXPECT_EQ(SocketAddress::toSystem(bad, storage), 0u);
  }
  // Only numeric addresses are converted; a name gives no value.
  EXPECT_FALSE(SocketAddress::fromHost("speaker.local", 1));
  EXPECT_FALSE(SocketAddress::fromHost("", 1));
}

TEST(HostTableTest, NamesMatchWithoutCaseOrFinalDotAndListIPv6First) {
  HostTable table;
  table.addAddress("Living-Room.local.", SocketAddress::fromHost("192.168.1.5", 7000).value());
  table.addAddress("living-room.local", SocketAddress::fromHost("fe80::5", 7000).value());
  table.addAddress("LIVING-ROOM.LOCAL", SocketAddress::fromHost("192.168.1.5", 5000).value());  // same host
  table.addAddress("living-room.local", Data(3, 0));                                             // no address

  const auto addresses = table.addresses("living-room.local.");
  // Four calls leave two entries: a known host with another port adds none, and neither do three
  // bytes without an address.
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(SocketAddress::host(addresses[0]), "fe80::5");
  EXPECT_EQ(SocketAddress::host(addresses[1]), "192.168.1.5");
  EXPECT_TRUE(table.addresses("kitchen.local").empty());
}

}  // namespace
}  // namespace sockets
