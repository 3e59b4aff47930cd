/*
 * Drives UdpSocket over real loopback traffic and judges it by the events a recording delegate
 * logs on a serial dispatch queue. Sockets bind to port 0 so that the system picks a free port,
 * and senders build their destination from the port read back afterwards. Since sending and
 * delivery are asynchronous, a test waits for an event, or drains the queue, before it looks at
 * the log. The held-queue fixture blocks the delegate queue with a mutex, so tests can act while
 * deliveries are still pending.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "SocketTestSupport.h"
#include "sockets/SocketAddress.h"
#include "sockets/SocketError.h"

namespace sockets {
namespace {

using foundation::Data;
using foundation::DispatchQueue;
using testing::RecordingUdpDelegate;
using testing::SocketEvent;
using Kind = SocketEvent::Kind;
using testing::bytes;
using testing::text;

class UdpSocketTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::string host() const { return GetParam(); }
  std::shared_ptr<UdpSocket> make() { return UdpSocket::create(delegate, *queue); }

  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("test-udp");
  std::shared_ptr<RecordingUdpDelegate> delegate = std::make_shared<RecordingUdpDelegate>(*queue);
};

// Each TEST_P runs twice, once over IPv4 and once over IPv6, with host() giving the address for
// that run.
INSTANTIATE_TEST_SUITE_P(Loopback, UdpSocketTest, ::testing::Values("127.0.0.1", "::1"));

TEST_P(UdpSocketTest, DatagramsArriveWithTheSendersAddress) {
  auto receiver = make();
  auto sender = make();
  ASSERT_TRUE(receiver->bindToPort(0, host()));
  ASSERT_TRUE(receiver->beginReceiving());
  ASSERT_TRUE(sender->bindToPort(0, host()));
  EXPECT_EQ(receiver->localHost(), host());

  // Must follow the bind: with port 0 the real port is unknown until then.
  const Data to = SocketAddress::fromHost(host(), receiver->localPort()).value();
  sender->sendData(bytes("timing"), to, 0.5, 3);
  sender->sendData(bytes("sync"), to, 0.5, 2);

  ASSERT_TRUE(delegate->log.waitForKind(Kind::Received, 2));
  // Index 0 and 1 hold the datagrams only because successful sends log nothing; the loop below
  // would also fail on an event from the sender.
  const auto events = delegate->log.events();
  EXPECT_EQ(text(events[0].data), "timing");
  EXPECT_EQ(text(events[1].data), "sync");
  for (const auto& e : events) {
    EXPECT_EQ(e.socket, receiver.get());
    EXPECT_EQ(e.address, SocketAddress::fromHost(host(), sender->localPort()).value());
    EXPECT_TRUE(e.onDelegateQueue);
  }
}

TEST_P(UdpSocketTest, ATakenPortIsRefusedAndTheNextOneBinds) {
  auto first = make();
  ASSERT_TRUE(first->bindToPort(0, host()));
  // The first socket stays open to the end of the test, which keeps this port occupied for the
  // second one.
  const std::uint16_t taken = first->localPort();

  auto second = make();
  foundation::Error error;
  EXPECT_FALSE(second->bindToPort(taken, host(), &error));
  EXPECT_EQ(error.domain, kPosixErrorDomain);
  EXPECT_EQ(error.code, EADDRINUSE);
  EXPECT_FALSE(second->beginReceiving(&error));  // not bound
  // The search goes on from the next port: one of the next few is free.
  bool bound = false;
  // With 50000 taken this tries 50001 to 50049 and stops at the first success. The port is 16 bits
  // wide, so going past 65535 wraps to 0, which would mean "pick one for me"; the port != 0 test
  // ends the search there.
  for (std::uint16_t port = taken + 1; port != 0 && port < taken + 50 && !bound; ++port)
    bound = second->bindToPort(port, host());
  EXPECT_TRUE(bound);
  EXPECT_NE(second->localPort(), taken);
  EXPECT_FALSE(second->bindToPort(0, host(), &error));  // once only
  EXPECT_EQ(error.code, static_cast<long>(SocketErrorCode::BadConfig));
}

TEST_P(UdpSocketTest, AnUnboundSocketSendsFromAPortOfItsOwn) {
  auto receiver = make();
  ASSERT_TRUE(receiver->bindToPort(0, host()));
  ASSERT_TRUE(receiver->beginReceiving());
  auto sender = make();
  sender->sendData(bytes("audio"), SocketAddress::fromHost(host(), receiver->localPort()).value(), 0.5, 1);

  // Waiting for arrival proves the send has happened, and with it the implicit bind that makes the
  // explicit bindToPort below fail.
  const auto received = delegate->log.waitForKind(Kind::Received).value();
  EXPECT_EQ(text(received.data), "audio");
  // An IPv4 sender seen by a dual-stack socket still reads as IPv4.
  EXPECT_EQ(SocketAddress::host(received.address), host());
  EXPECT_NE(SocketAddress::port(received.address), 0);
  foundation::Error error;
  EXPECT_FALSE(sender->bindToPort(0, host(), &error));
}

TEST(UdpSocketFailureTest, SendsThatCannotGoOutAreReportedWithTheirTag) {
  auto queue = DispatchQueue::serial("test-udp-fail");
  auto delegate = std::make_shared<RecordingUdpDelegate>(*queue);
  auto socket = UdpSocket::create(delegate, *queue);
  ASSERT_TRUE(socket->bindToPort(0, "127.0.0.1"));
  socket->sendData(bytes("x"), SocketAddress::fromHost("::1", 9).value(), 0.5, 2);  // other family
  socket->sendData(bytes("x"), Data{0, 0, 0}, 0.5, 3);                               // no address

  ASSERT_TRUE(delegate->log.waitForKind(Kind::NotSent, 2));
  const auto events = delegate->log.events();
  EXPECT_EQ(events[0].tag, 2);
  EXPECT_EQ(events[1].tag, 3);
  // The mismatch is reported in the socket library's own error domain, unlike the taken port
  // above, which surfaces as a POSIX error.
  EXPECT_EQ(events[0].error->domain, kSocketErrorDomain);
}

// A receiver on loopback and a sender, with the delegate queue held up until `release`.
class UdpSocketHeldQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver->bindToPort(0, "127.0.0.1"));
    ASSERT_TRUE(receiver->beginReceiving());
    to = SocketAddress::fromHost("127.0.0.1", receiver->localPort()).value();
    // Locked before the task is queued, so the task cannot slip through and leave the queue
    // running.
    gate.lock();
    queue->async([this] { std::lock_guard wait(gate); });
  }
  void TearDown() override { release(); }
  void release() {
    // Runs twice when a test calls release() itself, as TearDown calls it again; the exchange
    // keeps the mutex from being unlocked a second time, which is undefined behaviour.
    if (std::exchange(held, false)) gate.unlock();
    // Lets the queued deliveries finish so that counts read after release() are final, and the
    // blocking task be done with the gate before the fixture destroys it.
    testing::drain(*queue);
  }

  // Declaration order matters: the delegate's initializer uses the queue, and both sockets use the
  // two of them.
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("test-udp-held");
  std::shared_ptr<RecordingUdpDelegate> delegate = std::make_shared<RecordingUdpDelegate>(*queue);
  std::shared_ptr<UdpSocket> receiver = UdpSocket::create(delegate, *queue);
  std::shared_ptr<UdpSocket> sender = UdpSocket::create(delegate, *queue);
  Data to;

 private:
  std::mutex gate;
  bool held = true;
};

// Datagrams that arrive while the queue is held, then the receiver released before they are delivered.
TEST_F(UdpSocketHeldQueueTest, AClosedOrReleasedSocketDeliversNothingMore) {
  for (int i = 0; i < 20; ++i) sender->sendData(bytes("tick"), to, 0.5, 1);
  // A witness bound after the receiver shows the datagrams have been taken in.
  auto witnessQueue = DispatchQueue::serial("test-udp-witness");
  // The witness needs a queue of its own, because the fixture's is blocked and would never report
  // its datagram.
  auto witnessLog = std::make_shared<RecordingUdpDelegate>(*witnessQueue);
  auto witness = UdpSocket::create(witnessLog, *witnessQueue);
  ASSERT_TRUE(witness->bindToPort(0, "127.0.0.1"));
  ASSERT_TRUE(witness->beginReceiving());
  sender->sendData(bytes("after"), SocketAddress::fromHost("127.0.0.1", witness->localPort()).value(), 0.5, 1);
  ASSERT_TRUE(witnessLog->log.waitForKind(Kind::Received));

  // Has to come before release(): the point is that deliveries already pending are discarded once
  // the socket is gone.
  receiver.reset();
  release();
  EXPECT_EQ(delegate->log.count(Kind::Received), 0u);

  auto closed = UdpSocket::create(delegate, *queue);
  ASSERT_TRUE(closed->bindToPort(0, "127.0.0.1"));
  closed->close();
  EXPECT_TRUE(closed->isClosed());
  EXPECT_FALSE(closed->beginReceiving());
  closed->sendData(bytes("x"), to, 0.5, 1);
  testing::drain(*queue);
  // Checks the whole log, so the send on the closed socket must not produce a NotSent event
  // either.
  EXPECT_EQ(delegate->log.events().size(), 0u);
}

// A delegate queue held up while datagrams keep coming: only a bounded number wait for it, the
// rest are dropped and counted; once it runs again the socket delivers new datagrams.
TEST_F(UdpSocketHeldQueueTest, DatagramsBeyondTheWaitingBoundAreDroppedAndCounted) {
  const Data flood(8000, 0x5A);
  std::uint64_t dropped = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dropped < 4 * UdpSocket::kMaxWaitingDatagrams && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 64; ++i) sender->sendData(flood, to, 0.5, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Summing relies on each call returning only the drops since the previous call.
    dropped += receiver->takeDroppedDatagramCount();
  }
  // Tells a loop that reached its target from one that merely ran into the deadline.
  EXPECT_GE(dropped, 4 * UdpSocket::kMaxWaitingDatagrams);
  release();
  EXPECT_EQ(delegate->log.count(Kind::Received), UdpSocket::kMaxWaitingDatagrams);

  sender->sendData(bytes("later"), to, 0.5, 1);
  // Asks for one event beyond the bound, so the wait is not satisfied by the flood datagrams
  // already logged.
  const auto later = delegate->log.waitForKind(Kind::Received, UdpSocket::kMaxWaitingDatagrams + 1);
  ASSERT_TRUE(later);
  EXPECT_EQ(text(later->data), "later");
}

}  // namespace
}  // namespace sockets
