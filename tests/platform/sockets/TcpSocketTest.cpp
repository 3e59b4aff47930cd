#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <future>
#include <thread>

#include "SocketTestSupport.h"
#include "sockets/HostTable.h"
#include "sockets/SocketAddress.h"
#include "sockets/SocketError.h"
#include "sockets/SocketIoThread.h"

namespace sockets {
namespace {

using foundation::Data;
using foundation::DispatchQueue;
using testing::RecordingTcpDelegate;
using testing::SocketEvent;
using Kind = SocketEvent::Kind;
using testing::bytes;
using testing::text;

const Data kCrLf = {'\r', '\n'};

// Checks the domain as well as the code, since system errors and socket errors are numbered
// separately.
bool isSocketError(const std::optional<foundation::Error>& error, SocketErrorCode code) {
  return error && error->domain == kSocketErrorDomain && error->code == static_cast<long>(code);
}

// A listener and a client on one loopback family, each with its own delegate queue.
class TcpSocketTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    ASSERT_TRUE(listener->acceptOnInterface(host(), 0));
    ASSERT_NE(listener->localPort(), 0);
  }

  std::string host() const { return GetParam(); }
  Data listenerAddress() const { return SocketAddress::fromHost(host(), listener->localPort()).value(); }

  // Connects the client; returns the server's end of the connection.
  std::shared_ptr<TcpSocket> connectClient() {
    EXPECT_TRUE(client->connectToAddress(listenerAddress(), 10));
    EXPECT_TRUE(clientDelegate->log.waitForKind(Kind::Connected));
    EXPECT_TRUE(serverDelegate->log.waitForKind(Kind::Accepted));
    std::shared_ptr<TcpSocket> peer;
    // The Accepted event is logged just before the socket is stored, so the first drain makes sure
    // `accepted` has it. The second lets the copying task finish before `peer` is returned.
    testing::drain(*serverQueue);
    serverQueue->async([&] { peer = serverDelegate->accepted.back(); });
    testing::drain(*serverQueue);
    return peer;
  }

  // The order of these members matters: the queues come first because the initialisers below use
  // them. Destruction runs in reverse, so the sockets go before the delegates, and the delegates
  // before the queues that their logs refer to.
  std::shared_ptr<DispatchQueue> serverQueue = DispatchQueue::serial("test-server");
  std::shared_ptr<DispatchQueue> clientQueue = DispatchQueue::serial("test-client");
  std::shared_ptr<RecordingTcpDelegate> serverDelegate = std::make_shared<RecordingTcpDelegate>(*serverQueue);
  std::shared_ptr<RecordingTcpDelegate> clientDelegate = std::make_shared<RecordingTcpDelegate>(*clientQueue);
  std::shared_ptr<TcpSocket> listener = TcpSocket::create(serverDelegate, *serverQueue);
  std::shared_ptr<TcpSocket> client = TcpSocket::create(clientDelegate, *clientQueue);
};

// Each TEST_P below runs twice, with `host()` giving one of these addresses.
INSTANTIATE_TEST_SUITE_P(Loopback, TcpSocketTest, ::testing::Values("127.0.0.1", "::1"));

TEST_P(TcpSocketTest, ConnectsAndBothEndsKnowHostsPortsAndAddresses) {
  const auto peer = connectClient();
  ASSERT_TRUE(peer);

  const auto connected = clientDelegate->log.waitForKind(Kind::Connected).value();
  EXPECT_EQ(connected.host, host());
  EXPECT_EQ(connected.port, listener->localPort());
  EXPECT_TRUE(connected.onDelegateQueue);
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(client->connectedHost(), host());
  EXPECT_EQ(client->localHost(), host());

  EXPECT_EQ(peer->connectedHost(), host());
  // The ends mirror each other: the peer's remote port is the client's local port, and its own
  // local port is the listener's.
  EXPECT_EQ(peer->connectedPort(), client->localPort());
  EXPECT_EQ(peer->localPort(), listener->localPort());
  EXPECT_EQ(peer->connectedAddress(), SocketAddress::fromHost(host(), client->localPort()).value());
  EXPECT_TRUE(serverDelegate->log.waitForKind(Kind::Accepted)->onDelegateQueue);
  EXPECT_EQ(peer->delegate(), serverDelegate);
  EXPECT_EQ(&peer->delegateQueue(), serverQueue.get());
}

TEST_P(TcpSocketTest, RequestsThatCannotStartAreRefusedAtOnce) {
  foundation::Error error;
  // Three bytes hold no address, so the call itself fails and no delegate event is needed to learn
  // of it.
  EXPECT_FALSE(client->connectToAddress(Data{1, 2, 3}, 1, &error));
  EXPECT_EQ(error.code, static_cast<long>(SocketErrorCode::BadParam));
  EXPECT_FALSE(client->connectToHost("", 80, -1, &error));

  // Once connected, the client refuses a second connect, and the listener refuses to listen again.
  // Both are mistakes in the socket's use, not system failures.
  connectClient();
  EXPECT_FALSE(client->connectToAddress(listenerAddress(), 1, &error));
  EXPECT_EQ(error.code, static_cast<long>(SocketErrorCode::BadConfig));
  EXPECT_FALSE(listener->acceptOnInterface(host(), 0, &error));

  auto other = TcpSocket::create(serverDelegate, *serverQueue);
  // Here the request is well formed and the system turns it down, so the error carries the
  // system's domain and errno value.
  EXPECT_FALSE(other->acceptOnInterface(host(), listener->localPort(), &error));
  EXPECT_EQ(error.domain, kPosixErrorDomain);
  EXPECT_EQ(error.code, EADDRINUSE);
  EXPECT_FALSE(other->acceptOnInterface("not-an-address", 0, &error));
}

TEST_P(TcpSocketTest, RefusedConnectIsADisconnectWithErrorAndTheSocketReconnectsFromItsCallback) {
  // A port nobody listens on: taken from a listener that is then closed.
  auto closed = TcpSocket::create(serverDelegate, *serverQueue);
  ASSERT_TRUE(closed->acceptOnInterface(host(), 0));
  const Data refusing = SocketAddress::fromHost(host(), closed->localPort()).value();
  // Dropping the last reference closes the listener and frees its port; the drain lets work
  // already on its queue finish before the port is tried.
  closed.reset();
  testing::drain(*serverQueue);

  const Data accepting = listenerAddress();
  std::vector<bool> reconnectAnswers;
  clientDelegate->onDisconnect = [&](TcpSocket& socket, const std::optional<foundation::Error>&) {
    // Only the first disconnect reconnects; without the check, a second failure would start
    // another attempt.
    if (reconnectAnswers.empty()) reconnectAnswers.push_back(socket.connectToAddress(accepting, 10));
  };
  ASSERT_TRUE(client->connectToAddress(refusing, 10));
  const auto disconnected = clientDelegate->log.waitForKind(Kind::Disconnected).value();
  ASSERT_TRUE(disconnected.error);
  EXPECT_EQ(disconnected.error->domain, kPosixErrorDomain);
  EXPECT_EQ(disconnected.error->code, ECONNREFUSED);

  ASSERT_TRUE(clientDelegate->log.waitForKind(Kind::Connected));
  // The answer is stored inside the disconnect callback, and Connected comes later on the same
  // serial queue, so the vector is complete once that event is seen.
  EXPECT_EQ(reconnectAnswers, std::vector<bool>{true});
  EXPECT_EQ(clientDelegate->log.waitForKind(Kind::Connected)->port, listener->localPort());
}

TEST_P(TcpSocketTest, ReadsToSeparatorLengthAndWhateverArrivesKeepTheirOrderAndTags) {
  const auto peer = connectClient();
  // All three reads are queued before any data is sent. The first separator is split between the
  // second and third pieces, so it must be matched across arrivals; read 1 then stops after it and
  // leaves "HELLO" for read 2, which wants exactly five bytes.
  client->readDataToData(kCrLf, 10, 1);
  client->readDataToLength(5, 10, 2);
  client->readDataToData(kCrLf, 10, 3);
  // In pieces, so each read has to wait for more.
  for (const char* piece : {"Proto", "col: 1\r", "\nHELLO", "Status: ", "playing\r\nrest"}) peer->writeData(bytes(piece), 10, 0);

  ASSERT_TRUE(clientDelegate->log.waitForKind(Kind::Read, 3));
  // "rest" was sent in the same piece as the last separator, so it may already have been taken in
  // along with read 3. It must be kept for this later read.
  client->readData(10, 4);
  ASSERT_TRUE(clientDelegate->log.waitForKind(Kind::Read, 4));

  std::vector<std::pair<long, std::string>> reads;
  for (const auto& e : clientDelegate->log.events())
    if (e.kind == Kind::Read) reads.emplace_back(e.tag, text(e.data));
  EXPECT_EQ(reads, (std::vector<std::pair<long, std::string>>{
                       {1, "Protocol: 1\r\n"}, {2, "HELLO"}, {3, "Status: playing\r\n"}, {4, "rest"}}));
}

TEST_P(TcpSocketTest, ASeparatorThatNeverComesEndsTheConnectionAtTheLimit) {
  struct Case {
    std::size_t maxLength;
    std::size_t sent;
  };
  // The first case goes one byte past a limit of 16; the second sends 204,800 bytes against the
  // default limit. Neither contains a separator.
  for (const Case& c : {Case{16, 17}, Case{TcpSocket::kDefaultMaxSeparatedReadLength, 200 * 1024}}) {
    SCOPED_TRACE(c.maxLength);
    auto queue = DispatchQueue::serial("test-limit");
    auto delegate = std::make_shared<RecordingTcpDelegate>(*queue);
    auto reader = TcpSocket::create(delegate, *queue);
    // The server's log carries over from one pass to the next, so the wait below asks for one
    // accept more than before: 1 in the first pass, 2 in the second.
    const auto acceptedBefore = serverDelegate->log.count(Kind::Accepted);
    ASSERT_TRUE(reader->connectToAddress(listenerAddress(), 10));
    ASSERT_TRUE(delegate->log.waitForKind(Kind::Connected));
    // The time-out is -1, so the end that is expected comes from the length limit and not from the
    // clock.
    reader->readDataToData(kCrLf, -1, 7, c.maxLength);
    ASSERT_TRUE(serverDelegate->log.waitForKind(Kind::Accepted, acceptedBefore + 1));
    std::shared_ptr<TcpSocket> peer;
    testing::drain(*serverQueue);
    serverQueue->async([&] { peer = serverDelegate->accepted.back(); });
    testing::drain(*serverQueue);
    peer->writeData(Data(c.sent, 'x'), 10, 0);

    const auto end = delegate->log.waitForKind(Kind::Disconnected).value();
    EXPECT_TRUE(isSocketError(end.error, SocketErrorCode::ReadMaxedOut)) << (end.error ? end.error->description() : "");
    // The bytes gathered so far are not handed over as a short read.
    EXPECT_EQ(delegate->log.count(Kind::Read), 0u);
  }
}

TEST_P(TcpSocketTest, AReadTimeOutIsExtendedAsTheDelegateAnswersThenEndsTheConnection) {
  const auto peer = connectClient();
  // The list is used up by callbacks on the client's queue, so it is set there, and the drain
  // makes sure it is in place before the read starts.
  clientQueue->async([&] { clientDelegate->readExtensions = {0.2}; });
  testing::drain(*clientQueue);
  peer->writeData(bytes("ab"), 10, 0);
  // Long enough for the two bytes to arrive before the first ask, even on a busy machine.
  client->readDataToLength(4, 2.0, 9);

  // The first question comes after 2 seconds and is given 0.2 more. The list is then empty, so the
  // second gets -1 and the connection ends after about 2.2 seconds.
  const auto end = clientDelegate->log.waitForKind(Kind::Disconnected).value();
  EXPECT_TRUE(isSocketError(end.error, SocketErrorCode::ReadTimeout));
  std::vector<SocketEvent> asked;
  for (const auto& e : clientDelegate->log.events())
    if (e.kind == Kind::ReadTimeoutAsked) asked.push_back(e);
  ASSERT_EQ(asked.size(), 2u);  // once answered with an extension, then without
  EXPECT_EQ(asked[0].tag, 9);
  // Two of the four bytes had arrived, and the question reports that progress.
  EXPECT_EQ(asked[0].bytesDone, 2u);
  EXPECT_EQ(clientDelegate->log.count(Kind::Read), 0u);
}

TEST_P(TcpSocketTest, AReadCompletesWithinItsExtension) {
  const auto peer = connectClient();
  clientQueue->async([&] { clientDelegate->readExtensions = {30}; });
  testing::drain(*clientQueue);
  client->readDataToLength(3, 0.1, 5);
  // Waiting for the question before writing puts the data inside the extension: the first 0.1
  // seconds are over, and 30 more have been granted.
  ASSERT_TRUE(clientDelegate->log.waitForKind(Kind::ReadTimeoutAsked));
  peer->writeData(bytes("xyz"), 10, 0);

  EXPECT_EQ(text(clientDelegate->log.waitForKind(Kind::Read)->data), "xyz");
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(clientDelegate->log.count(Kind::Disconnected), 0u);
}

// More than the loopback buffers hold, so a write waits for a peer that does not read.
constexpr std::size_t kBlockingWriteSize = 48 * 1024 * 1024;

TEST_P(TcpSocketTest, AWriteThatCannotFinishTimesOutUnlessExtended) {
  for (const bool extend : {false, true}) {
    SCOPED_TRACE(extend);
    auto queue = DispatchQueue::serial("test-writer");
    auto delegate = std::make_shared<RecordingTcpDelegate>(*queue);
    auto writer = TcpSocket::create(delegate, *queue);
    // Set directly, without going through the queue, because the writer has not been connected yet
    // and no callback can be using the list.
    if (extend) delegate->writeExtensions = {60};
    ASSERT_TRUE(writer->connectToAddress(listenerAddress(), 10));
    ASSERT_TRUE(delegate->log.waitForKind(Kind::Connected));
    // The peer asks for no data at this point, so the buffers fill and the write is still
    // unfinished after 0.3 seconds.
    writer->writeData(Data(kBlockingWriteSize, 'w'), 0.3, 11);
    ASSERT_TRUE(delegate->log.waitForKind(Kind::WriteTimeoutAsked));
    EXPECT_EQ(delegate->log.waitForKind(Kind::WriteTimeoutAsked)->tag, 11);

    if (!extend) {
      EXPECT_TRUE(isSocketError(delegate->log.waitForKind(Kind::Disconnected)->error, SocketErrorCode::WriteTimeout));
      continue;
    }
    // Extended: the peer now reads, and every byte arrives.
    std::shared_ptr<TcpSocket> peer;
    testing::drain(*serverQueue);
    serverQueue->async([&] { peer = serverDelegate->accepted.back(); });
    testing::drain(*serverQueue);
    peer->readDataToLength(kBlockingWriteSize, 60, 1);
    EXPECT_EQ(serverDelegate->log.waitForKind(Kind::Read)->data.size(), kBlockingWriteSize);
    EXPECT_EQ(delegate->log.count(Kind::Disconnected), 0u);
    // One extension was enough: the write went on from where it stood and was not asked about
    // again.
    EXPECT_EQ(delegate->log.count(Kind::WriteTimeoutAsked), 1u);
  }
}

TEST_P(TcpSocketTest, DisconnectAfterWritingDeliversEveryByteThenEndsCleanly) {
  const auto peer = connectClient();
  Data payload(6 * 1024 * 1024);
  // The cast keeps the low eight bits, so index 37 gives 259 and is stored as 3. Neighbouring
  // bytes differ and the pattern repeats only every 256 bytes, so a small shift or gap shows up in
  // the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  client->writeData(payload, 30, 0);
  client->writeData(bytes("end"), 30, 0);
  // Both writes queued before this call must still go out, although the payload is far from sent
  // when it returns.
  client->disconnectAfterReadingAndWriting();
  client->writeData(bytes("ignored"), 30, 0);  // asked after the end was

  Data received;
  // The hook is installed through the server's queue before the first read is requested, so no
  // data can be reported without it.
  serverQueue->async([&] {
    serverDelegate->onRead = [&](TcpSocket& socket, const Data& data, long) {
      received.insert(received.end(), data.begin(), data.end());
      // A read is answered once, so each callback asks for the next; without this the transfer
      // would stop after the first piece.
      socket.readData(30, 0);
    };
  });
  peer->readData(30, 0);
  ASSERT_TRUE(serverDelegate->log.waitForKind(Kind::Disconnected, 1, peer.get()));
  // The event was logged from a callback on this queue; after the drain nothing there is still
  // adding to `received`.
  testing::drain(*serverQueue);

  Data expected = payload;
  expected.insert(expected.end(), {'e', 'n', 'd'});
  // Compared as a plain truth value, so a failure prints two sizes and not megabytes of bytes.
  EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
  EXPECT_TRUE(serverDelegate->log.waitForKind(Kind::ReadClosed));
  const auto end = clientDelegate->log.waitForKind(Kind::Disconnected).value();
  // An end the client asked for itself carries no error.
  EXPECT_FALSE(end.error);
  EXPECT_TRUE(client->isDisconnected());
}

TEST_P(TcpSocketTest, WritesFromSeveralThreadsKeepEachThreadsOrderAndStayWhole) {
  const auto peer = connectClient();
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  std::mutex pairs;  // as a server keeps a message's header and payload together
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // The lock covers both writes. Without it another thread's "T2:" could land between "T1:"
        // and its number, even though each single write stays whole.
        std::lock_guard lock(pairs);
        client->writeData(bytes("T" + std::to_string(t) + ":"), -1, 0);
        client->writeData(bytes(std::to_string(i) + "\r\n"), -1, 0);
      }
    });
  }
  for (auto& w : writers) w.join();

  serverQueue->async([&] {
    // Each record requests the next one, so one initial read below is enough to fetch them all.
    serverDelegate->onRead = [](TcpSocket& socket, const Data&, long) { socket.readDataToData(kCrLf, 30, 0); };
  });
  peer->readDataToData(kCrLf, 30, 0);
  // 4 threads with 500 records each make 2000 reads.
  ASSERT_TRUE(serverDelegate->log.waitForKind(Kind::Read, kThreads * kRecords));

  // Holds the record number expected next from each thread. For "T2:17\r\n" the thread is 2 and
  // the text from position 3 is "17\r\n", so `next[2]` must be 17. Reading one digit for the
  // thread limits `kThreads` to 10.
  std::vector<int> next(kThreads, 0);
  for (const auto& e : serverDelegate->log.events()) {
    if (e.kind != Kind::Read) continue;
    const std::string line = text(e.data);
    ASSERT_EQ(line[0], 'T') << line;
    const int thread = line[1] - '0';
    ASSERT_EQ(line.substr(3), std::to_string(next[thread]) + "\r\n");
    ++next[thread];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kRecords));
}

TEST_P(TcpSocketTest, AWriteCountsAsUnsentFromTheMomentItIsAskedForUntilItIsSentOrDropped) {
  const auto peer = connectClient();
  // Hold the I/O thread: the writes cannot have reached it yet.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  asio::post(SocketIoThread::context(), [released] { released.wait(); });
  const auto shared = std::make_shared<const Data>(Data(1000, 's'));
  client->writeData(shared, -1, 0);
  client->writeData(Data(234, 'o'), -1, 0);
  EXPECT_EQ(client->unsentWriteByteCount(), 1234u);
  release.set_value();

  std::string received;
  serverQueue->async([&] {
    serverDelegate->onRead = [&](TcpSocket& socket, const Data& data, long) {
      received += text(data);
      if (received.size() < 1234) socket.readData(30, 0);
    };
  });
  peer->readData(30, 0);
  ASSERT_TRUE(serverDelegate->log.waitFor([&](const auto&) { return client->unsentWriteByteCount() == 0; }));
  testing::drain(*serverQueue);
  EXPECT_TRUE(serverDelegate->log.waitFor([&](const auto&) { return received.size() == 1234; }));

  // What a disconnect drops no longer counts.
  client->writeData(Data(kBlockingWriteSize, 'w'), -1, 0);
  EXPECT_GE(client->unsentWriteByteCount(), kBlockingWriteSize / 2);
  client->disconnect();
  EXPECT_TRUE(clientDelegate->log.waitFor([&](const auto&) { return client->unsentWriteByteCount() == 0; }));
}

TEST_P(TcpSocketTest, APeerThatClosesEndsTheReadStreamThenTheConnection) {
  const auto peer = connectClient();
  // The read is already waiting when the peer writes and closes, so the line must be delivered
  // before the close is reported.
  client->readDataToData(kCrLf, -1, 3);
  peer->writeData(bytes("last line\r\n"), 10, 0);
  peer->disconnectAfterReadingAndWriting();

  const auto end = clientDelegate->log.waitForKind(Kind::Disconnected).value();
  EXPECT_TRUE(isSocketError(end.error, SocketErrorCode::Closed));
  const auto events = clientDelegate->log.events();
  std::vector<Kind> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  // The whole list is compared, so an extra event fails the test as much as a missing or misplaced
  // one.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Connected, Kind::Read, Kind::ReadClosed, Kind::Disconnected}));
  EXPECT_EQ(text(events[1].data), "last line\r\n");
}

TEST_P(TcpSocketTest, DisconnectEndsAListenerAndAConnectionWithoutError) {
  const auto peer = connectClient();
  client->disconnect();
  EXPECT_FALSE(clientDelegate->log.waitForKind(Kind::Disconnected)->error);
  // The same close looks different from each side: the end that asked for it gets no error, the
  // other one does.
  EXPECT_TRUE(serverDelegate->log.waitForKind(Kind::Disconnected, 1, peer.get())->error);  // closed by its peer

  listener->disconnect();
  EXPECT_FALSE(serverDelegate->log.waitForKind(Kind::Disconnected, 1, listener.get())->error);
  auto late = TcpSocket::create(clientDelegate, *clientQueue);
  ASSERT_TRUE(late->connectToAddress(listenerAddress(), 10));
  // `late` shares the client's delegate, whose log already holds the client's own Disconnected, so
  // the wait has to name the socket.
  const auto refused = clientDelegate->log.waitForKind(Kind::Disconnected, 1, late.get()).value();
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, ECONNREFUSED);
}

TEST_P(TcpSocketTest, AReleasedSocketDeliversNothingEvenWhatWasAlreadyQueued) {
  const auto peer = connectClient();
  client->readData(10, 1);

  // Hold the client's queue while the connection produces events: a read, a closed stream, an end.
  std::mutex gate;
  // The lock is held by the test thread, so the task queued next blocks the client's serial queue
  // and later callbacks pile up behind it. Nothing can be learned from events meanwhile, which is
  // why the loop polls the socket's state.
  gate.lock();
  clientQueue->async([&] { std::lock_guard wait(gate); });
  peer->writeData(bytes("data"), 10, 0);
  peer->disconnectAfterReadingAndWriting();
  while (!client->isDisconnected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const auto before = clientDelegate->log.events().size();
  // Released while its callbacks are still waiting in the queue; opening the gate first would let
  // them run against a live socket.
  client.reset();
  gate.unlock();
  testing::drain(*clientQueue);
  // The drain has run everything that was queued, so an unchanged count means the waiting events
  // were dropped.
  EXPECT_EQ(clientDelegate->log.events().size(), before);
}

TEST_P(TcpSocketTest, ASocketReleasedInsideItsOwnCallbackHearsNoMore) {
  const auto peer = connectClient();
  clientQueue->async([&] {
    // This drops the fixture's reference while the socket is still calling its delegate, so the
    // socket has to get through the rest of that call. The test thread leaves `client` alone once
    // the data is sent, because it is reset on another thread.
    clientDelegate->onRead = [&](TcpSocket&, const Data&, long) { client.reset(); };
  });
  client->readData(10, 1);
  peer->writeData(bytes("bye"), 10, 0);
  ASSERT_TRUE(clientDelegate->log.waitForKind(Kind::Read));
  // The peer sees the connection close; the released client reports nothing more.
  ASSERT_TRUE(serverDelegate->log.waitForKind(Kind::Disconnected, 1, peer.get()));
  testing::drain(*clientQueue);
  EXPECT_EQ(clientDelegate->log.events().size(), 2u);  // connected, read
}

// Every descriptor in use: the kernel holds a pending connection that cannot be accepted, which
// keeps the listener readable. The listener waits and tries again, and accepts once descriptors
// are free, instead of spinning on the failing accept.
TEST(TcpSocketAcceptTest, AListenerOutOfDescriptorsWaitsAndAcceptsOnceTheyAreFree) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  auto queue = DispatchQueue::serial("test-accept");
  auto delegate = std::make_shared<RecordingTcpDelegate>(*queue);
  auto listener = TcpSocket::create(delegate, *queue);
  ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener->localPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(connection, 0);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = static_cast<rlim_t>(connection) + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  std::vector<int> fillers;
  const auto fill = [&] {
    for (int fd; (fd = ::dup(connection)) >= 0;) fillers.push_back(fd);
    return errno == EMFILE;
  };
  ASSERT_TRUE(fill());
  // A descriptor another thread of the process held for a moment while the table filled is taken
  // as well once it is let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fill());
  ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Other tests' connections to a port they believe closed can reach this listener too.
  sockaddr_in own{};
  socklen_t ownLength = sizeof own;
  ASSERT_EQ(::getsockname(connection, reinterpret_cast<sockaddr*>(&own), &ownLength), 0);
  const std::uint16_t ownPort = ntohs(own.sin_port);
  const auto acceptedOurs = [ownPort](const std::vector<SocketEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [&](const SocketEvent& e) { return e.kind == Kind::Accepted && e.port == ownPort; });
  };

  timespec cpuBefore{}, cpuAfter{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
  const double cpuSeconds = double(cpuAfter.tv_sec - cpuBefore.tv_sec) + double(cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
  // Read before any descriptor is freed: a retry may accept the moment the first one is.
  const auto acceptedWhileFull = acceptedOurs(delegate->log.events());
  for (const int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_LT(cpuSeconds, 0.25) << "the process was busy while nothing could be accepted";
  EXPECT_EQ(acceptedWhileFull, 0) << "accepted from port " << ownPort << " while no descriptor was free";
  EXPECT_TRUE(delegate->log.waitFor([&](const std::vector<SocketEvent>& events) { return acceptedOurs(events) == 1; }));
  ::close(connection);
}

TEST(TcpSocketHostTest, AHostNameConnectsThroughTheHostTable) {
  auto queue = DispatchQueue::serial("test-host");
  auto delegate = std::make_shared<RecordingTcpDelegate>(*queue);
  auto listener = TcpSocket::create(delegate, *queue);
  ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
  const std::string name = "speaker-" + std::to_string(::getpid()) + ".local";
  // Stored with port 1, while the connect below asks for the listener's port: the table supplies
  // the address and the caller the port.
  HostTable::shared().addAddress(name, SocketAddress::fromHost("127.0.0.1", 1).value());

  auto client = TcpSocket::create(delegate, *queue);
  // The final dot is not in the stored name, so this also relies on the table ignoring it.
  ASSERT_TRUE(client->connectToHost(name + ".", listener->localPort(), 10));
  const auto connected = delegate->log.waitForKind(Kind::Connected).value();
  // The delegate is told the numeric address that was reached, not the name that was asked for.
  EXPECT_EQ(connected.host, "127.0.0.1");
  EXPECT_EQ(connected.port, listener->localPort());

  auto numeric = TcpSocket::create(delegate, *queue);
  ASSERT_TRUE(numeric->connectToHost("127.0.0.1", listener->localPort()));
  // The log already holds the first client's Connected, so the second connection is the one that
  // makes two.
  EXPECT_TRUE(delegate->log.waitForKind(Kind::Connected, 2));
}

TEST(TcpSocketTimeoutTest, AConnectThatGetsNoAnswerTimesOut) {
  // A listener whose backlog is full drops further handshakes, so a connect hangs.
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `address` is still zero, so the system picks one, and `getsockname` reads it back
  // for the connects below.
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);

  auto queue = DispatchQueue::serial("test-timeout");
  auto delegate = std::make_shared<RecordingTcpDelegate>(*queue);
  std::vector<std::shared_ptr<TcpSocket>> fillers;
  // Each attempt adds one event, Connected or Disconnected, so with two connects answered the wait
  // ends when a third event appears.
  std::size_t connected = 0;
  // Fill the backlog until a connect hangs past its time-out.
  for (int i = 0; i < 8; ++i) {
    auto socket = TcpSocket::create(delegate, *queue);
    ASSERT_TRUE(socket->connectToAddress(SocketAddress::fromHost("127.0.0.1", port).value(), 0.5));
    ASSERT_TRUE(delegate->log.waitFor([&](const std::vector<SocketEvent>& events) {
      return events.size() > connected;
    }));
    // Holding on to the socket keeps its connection open while the next one is tried.
    fillers.push_back(socket);
    const auto last = delegate->log.events().back();
    // How many connects a backlog of 0 lets through is up to the system, so the first one that
    // fails ends the test, and it must have failed by time-out.
    if (last.kind == Kind::Disconnected) {
      EXPECT_TRUE(isSocketError(last.error, SocketErrorCode::ConnectTimeout)) << last.error->description();
      ::close(full);
      return;
    }
    ++connected;
  }
  ::close(full);
  // Reached only if all eight attempts connected, in which case the time-out was never put to the
  // test.
  FAIL() << "every connect was answered";
}

}  // namespace
}  // namespace sockets
