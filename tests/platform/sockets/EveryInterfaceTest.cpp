// Sockets bound to every interface, inside a private network namespace (nothing else may listen on
// every interface of the machine): one socket serves IPv4 and IPv6 peers, each seen in its own family.
#include <gtest/gtest.h>

#include "AvahiWorld.h"
#include "SocketTestSupport.h"
#include "sockets/SocketAddress.h"

namespace sockets {
namespace {

using foundation::DispatchQueue;
using quellora::testing::AvahiWorld;
using testing::RecordingTcpDelegate;
using testing::RecordingUdpDelegate;
using Kind = testing::SocketEvent::Kind;

// The listener and both clients share one delegate, so their events land in one log; the wait
// below picks out accepts by kind and ignores the clients' Connected events.
void oneListenerAcceptsBothFamilies(AvahiWorld&) {
  auto queue = DispatchQueue::serial("test-any");
  auto delegate = std::make_shared<RecordingTcpDelegate>(*queue);
  auto listener = TcpSocket::create(delegate, *queue);
  // Port 0 leaves the choice to the system, and `localPort()` then gives the port the clients must
  // use.
  ASSERT_TRUE(listener->acceptOnPort(0));
  std::vector<std::shared_ptr<TcpSocket>> clients;
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto client = TcpSocket::create(delegate, *queue);
    ASSERT_TRUE(client->connectToAddress(SocketAddress::fromHost(host, listener->localPort()).value(), 10));
    clients.push_back(client);
  }
  ASSERT_TRUE(delegate->log.waitForKind(Kind::Accepted, 2));
  // An accept is logged before its socket is put in `accepted`, so the queue is drained before
  // that vector is read.
  testing::drain(*queue);
  std::vector<std::string> peers;
  // `accepted` belongs to the delegate queue, so the hosts are copied there; the drain after it
  // lets the task finish before `peers` is used here.
  queue->async([&] {
    for (const auto& accepted : delegate->accepted) peers.push_back(accepted->connectedHost());
  });
  testing::drain(*queue);
  std::sort(peers.begin(), peers.end());
  EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST(EveryInterfaceTest, OneListenerAcceptsBothFamilies) {
  const auto inWorld = AvahiWorld::run(oneListenerAcceptsBothFamilies, {.startAvahi = false});
  EXPECT_TRUE(inWorld);
}

void oneUdpSocketHearsBothFamilies(AvahiWorld&) {
  auto queue = DispatchQueue::serial("test-any-udp");
  auto delegate = std::make_shared<RecordingUdpDelegate>(*queue);
  auto receiver = UdpSocket::create(delegate, *queue);
  ASSERT_TRUE(receiver->bindToPort(0));
  ASSERT_TRUE(receiver->beginReceiving());
  auto v4 = UdpSocket::create(delegate, *queue);
  ASSERT_TRUE(v4->bindToPort(0, "127.0.0.1"));
  auto v6 = UdpSocket::create(delegate, *queue);
  ASSERT_TRUE(v6->bindToPort(0, "::1"));
  v4->sendData(testing::bytes("four"), SocketAddress::fromHost("127.0.0.1", receiver->localPort()).value(), 0.5, 2);
  v6->sendData(testing::bytes("six"), SocketAddress::fromHost("::1", receiver->localPort()).value(), 0.5, 3);

  ASSERT_TRUE(delegate->log.waitForKind(Kind::Received, 2));
  // Keyed by payload, since datagrams from two sockets may arrive in either order.
  std::map<std::string, foundation::Data> from;
  for (const auto& e : delegate->log.events()) from[testing::text(e.data)] = e.address;
  EXPECT_EQ(from["four"], SocketAddress::fromHost("127.0.0.1", v4->localPort()).value());
  EXPECT_EQ(from["six"], SocketAddress::fromHost("::1", v6->localPort()).value());

  // Replies go back to either family from the one socket.
  receiver->sendData(testing::bytes("back"), from["four"], 0.5, 1);
  receiver->sendData(testing::bytes("back"), from["six"], 0.5, 1);
  // Receiving may start after the replies are sent: a datagram that reaches a bound socket waits
  // in its system buffer.
  ASSERT_TRUE(v4->beginReceiving());
  ASSERT_TRUE(v6->beginReceiving());
  // The log is shared by all three sockets, so the count is a total: two datagrams at the receiver
  // and two replies.
  EXPECT_TRUE(delegate->log.waitForKind(Kind::Received, 4));
  EXPECT_EQ(delegate->log.count(Kind::NotSent), 0u);
}

TEST(EveryInterfaceTest, OneUdpSocketHearsBothFamilies) {
  const auto inWorld = AvahiWorld::run(oneUdpSocketHearsBothFamilies, {.startAvahi = false});
  EXPECT_TRUE(inWorld);
}

}  // namespace
}  // namespace sockets
