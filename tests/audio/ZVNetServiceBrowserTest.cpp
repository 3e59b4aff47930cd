#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "AvahiWorld.h"
#include "audio/ZVNetServiceBrowser.h"
#include "bonjour/NetService.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "sockets/TcpSocket.h"

namespace quellora {
namespace {

using foundation::RunLoop;
using quellora::testing::AvahiWorld;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the browser reported, on the main thread.
class Reports : public ZVNetServiceBrowserDelegate {
 public:
  struct Report {
    bool discovered;
    std::string name;
    bool onMainThread;
    Clock::time_point when;
    std::shared_ptr<bonjour::NetService> service;
  };
  std::vector<Report> reports;

  void netServiceBrowserDidDiscoverService(ZVNetServiceBrowser&, const std::shared_ptr<bonjour::NetService>& s) override {
    reports.push_back({true, s->name(), RunLoop::isMainThread(), Clock::now(), s});
  }
  void netServiceBrowserDidLoseService(ZVNetServiceBrowser&, const std::shared_ptr<bonjour::NetService>& s) override {
    reports.push_back({false, s->name(), RunLoop::isMainThread(), Clock::now(), s});
  }

  std::size_t count(bool discovered, const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : reports) n += r.discovered == discovered && r.name == name;
    return n;
  }
  // Runs the main loop until `discovered`/lost has been reported `times` times for `name`.
  bool waitFor(bool discovered, const std::string& name, std::size_t times = 1, std::chrono::seconds limit = 30s) {
    return RunLoop::main().runUntil([&] { return count(discovered, name) >= times; }, limit);
  }
};

// A speaker's TCP port on loopback that accepts connections and keeps them.
class Listener : public sockets::TcpSocketDelegate {
 public:
  static std::shared_ptr<Listener> open(std::uint16_t port = 0, const std::string& interface = "127.0.0.1") {
    auto listener = std::make_shared<Listener>();
    listener->_socket = sockets::TcpSocket::create(listener, *listener->_queue);
    if (!listener->_socket->acceptOnInterface(interface, port)) return nullptr;
    return listener;
  }
  ~Listener() override { close(); }

  std::uint16_t port() const { return _socket ? _socket->localPort() : 0; }
  int accepted() const { return _accepted; }
  void close() {
    _socket.reset();
    std::lock_guard lock(_mutex);
    _connections.clear();
  }

  void socketDidAcceptNewSocket(sockets::TcpSocket&, std::shared_ptr<sockets::TcpSocket> socket) override {
    ++_accepted;
    std::lock_guard lock(_mutex);
    _connections.push_back(std::move(socket));
  }

 private:
  std::shared_ptr<foundation::DispatchQueue> _queue = foundation::DispatchQueue::serial("test-speaker");
  std::shared_ptr<sockets::TcpSocket> _socket;
  std::mutex _mutex;
  std::vector<std::shared_ptr<sockets::TcpSocket>> _connections;
  std::atomic<int> _accepted{0};
};

// A port whose listener never completes a handshake (its backlog is full): connects time out.
class SilentPort {
 public:
  explicit SilentPort(std::uint16_t port = 0) {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A socket that held the port before closes on its own queue: give it time to let go.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(_ok = ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) &&
           errno == EADDRINUSE && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    _ok = _ok && ::listen(_listener, 0) == 0;
    socklen_t length = sizeof address;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    // Two connections fill a backlog of 0; later handshakes get no answer.
    for (int i = 0; i < 2 && _ok; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      _fillers.push_back(filler);
    }
    std::this_thread::sleep_for(50ms);  // let the two handshakes complete
  }
  ~SilentPort() {
    for (int fd : _fillers) ::close(fd);
    ::close(_listener);
  }
  bool ok() const { return _ok; }
  std::uint16_t port() const { return _port; }

 private:
  int _listener = -1;
  bool _ok = false;
  std::uint16_t _port = 0;
  std::vector<int> _fillers;
};

class PublishWaiter : public bonjour::NetServiceDelegate {
 public:
  bool published = false;
  void netServiceDidPublish(bonjour::NetService&) override { published = true; }
};

// Publishes a speaker on `port`; returns it once published (keep it to keep it published).
std::shared_ptr<bonjour::NetService> publishSpeaker(const std::string& name, std::uint16_t port,
                                                    const std::shared_ptr<PublishWaiter>& waiter) {
  waiter->published = false;
  auto service = bonjour::NetService::create("local.", "_raop._tcp.", name, port);
  service->setDelegate(waiter);
  service->publish();
  RunLoop::main().runUntil([&] { return waiter->published; }, 30s);
  return waiter->published ? service : nullptr;
}

struct Setup {
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  std::shared_ptr<PublishWaiter> waiter = std::make_shared<PublishWaiter>();
  std::shared_ptr<ZVNetServiceBrowser> browser = ZVNetServiceBrowser::create();

  explicit Setup(bool keepLost, float resolutionTimeout) {
    browser->setDelegate(reports);
    browser->setKeepLostServicesIfReachable(keepLost);
    browser->setAddressResolutionTimeout(resolutionTimeout);
    browser->searchForServicesOfType("_raop._tcp.", "local.");
  }
};

const std::string kSpeaker = "AABBCCDDEEFF@Kitchen";

void anAddressThatAcceptsIsReportedOnce(AvahiWorld&) {
  Setup setup(false, 3.0f);
  EXPECT_EQ(setup.browser->addressResolutionTimeout(), 3.0f);
  auto listener = Listener::open();
  ASSERT_TRUE(listener);
  auto speaker = publishSpeaker(kSpeaker, listener->port(), setup.waiter);
  ASSERT_TRUE(speaker);

  ASSERT_TRUE(setup.reports->waitFor(true, kSpeaker));
  EXPECT_TRUE(setup.reports->reports[0].onMainThread);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return listener->accepted() >= 1; }, 10s));  // it was a real connection
  // The resolution's stop settles nothing new.
  RunLoop::main().runFor(3500ms);
  EXPECT_EQ(setup.reports->reports.size(), 1u);
}

TEST(ZVNetServiceBrowserTest, AnAddressThatAcceptsIsReportedOnce) {
  const auto inWorld = AvahiWorld::run(anAddressThatAcceptsIsReportedOnce);
  EXPECT_TRUE(inWorld);
}

void aRefusingAddressIsPassedForTheNextOne(AvahiWorld&) {
  // Three addresses (loopback and the two links), all answering at first. On a loaded machine the
  // links' answers can take seconds: the resolution waits long enough for them.
  constexpr auto kResolution = 6s;
  Setup setup(false, std::chrono::duration<float>(kResolution).count());
  std::map<std::string, std::shared_ptr<Listener>> listeners;
  listeners["127.0.0.1"] = Listener::open(0, "127.0.0.1");
  ASSERT_TRUE(listeners["127.0.0.1"]);
  const std::uint16_t port = listeners["127.0.0.1"]->port();
  for (const char* host : AvahiWorld::kLinkAddresses) {
    listeners[host] = Listener::open(port, host);
    ASSERT_TRUE(listeners[host]) << host;
  }
  auto speaker = publishSpeaker(kSpeaker, port, setup.waiter);
  ASSERT_TRUE(speaker);
  ASSERT_TRUE(setup.reports->waitFor(true, kSpeaker));
  const auto reported = Clock::now();
  const auto service = setup.reports->reports[0].service;
  RunLoop::main().runUntil([&] { return service->addresses().size() == 3; }, kResolution);
  RunLoop::main().runFor(std::max<Clock::duration>(0s, reported + kResolution + 500ms - Clock::now()));
  // The resolution has stopped, with every address.
  const auto addresses = service->addresses();
  ASSERT_EQ(addresses.size(), 3u);
  auto& first = listeners.at(sockets::TcpSocket::hostFromAddress(addresses[0]));
  auto& second = listeners.at(sockets::TcpSocket::hostFromAddress(addresses[1]));

  // The first address now refuses; the second answers: the service stays online.
  first->close();
  const int acceptedBefore = second->accepted();
  setup.browser->recheckReachability();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return second->accepted() > acceptedBefore; }, 30s));
  RunLoop::main().runFor(500ms);
  EXPECT_EQ(setup.reports->count(false, kSpeaker), 0u);

  // None answers: lost.
  for (auto& [host, listener] : listeners) listener->close();
  setup.browser->recheckReachability();
  EXPECT_TRUE(setup.reports->waitFor(false, kSpeaker));
}

TEST(ZVNetServiceBrowserTest, ARefusingAddressIsPassedForTheNextOne) {
  const auto inWorld = AvahiWorld::run(aRefusingAddressIsPassedForTheNextOne, {.startAvahi = true, .linkPair = true});
  EXPECT_TRUE(inWorld);
}

void addressesThatTimeOutAreNotReportedAndOfflineWhenTheResolutionStops(AvahiWorld&) {
  Setup setup(false, 3.0f);
  auto silent = std::make_unique<SilentPort>();
  ASSERT_TRUE(silent->ok());
  const std::uint16_t port = silent->port();
  auto speaker = publishSpeaker(kSpeaker, port, setup.waiter);
  ASSERT_TRUE(speaker);

  // Test connections time out after 1.5 s; the resolution stops after 3 s: no report.
  RunLoop::main().runFor(5s);
  EXPECT_TRUE(setup.reports->reports.empty());

  // Offline now: once the port answers, a re-test reports it discovered.
  silent.reset();
  auto listener = Listener::open(port);
  ASSERT_TRUE(listener);
  setup.browser->recheckReachability();
  EXPECT_TRUE(setup.reports->waitFor(true, kSpeaker));
}

TEST(ZVNetServiceBrowserTest, AddressesThatTimeOutAreNotReportedAndOfflineWhenTheResolutionStops) {
  const auto inWorld = AvahiWorld::run(addressesThatTimeOutAreNotReportedAndOfflineWhenTheResolutionStops);
  EXPECT_TRUE(inWorld);
}

void aLostServiceIsKeptWhileItAnswersAndReportedOnceWhenItDoesNot(AvahiWorld&) {
  Setup setup(true, 3.0f);
  EXPECT_TRUE(setup.browser->keepLostServicesIfReachable());
  auto listener = Listener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  auto speaker = publishSpeaker(kSpeaker, port, setup.waiter);
  ASSERT_TRUE(speaker);
  ASSERT_TRUE(setup.reports->waitFor(true, kSpeaker));
  RunLoop::main().runFor(3500ms);

  // Bonjour loses it, but it still answers: kept.
  const int acceptedBefore = listener->accepted();
  speaker.reset();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return listener->accepted() > acceptedBefore; }, 30s));
  RunLoop::main().runFor(500ms);
  EXPECT_EQ(setup.reports->count(false, kSpeaker), 0u);

  // Back on Bonjour while online: ignored. Then gone from Bonjour and silent: lost, once.
  speaker = publishSpeaker(kSpeaker, port, setup.waiter);
  ASSERT_TRUE(speaker);
  RunLoop::main().runFor(500ms);
  listener->close();
  speaker.reset();
  ASSERT_TRUE(setup.reports->waitFor(false, kSpeaker));
  RunLoop::main().runFor(2s);
  EXPECT_EQ(setup.reports->count(false, kSpeaker), 1u);

  // It comes back: resolved and tested anew.
  listener = Listener::open(port);
  ASSERT_TRUE(listener);
  speaker = publishSpeaker(kSpeaker, port, setup.waiter);
  ASSERT_TRUE(speaker);
  EXPECT_TRUE(setup.reports->waitFor(true, kSpeaker, 2));
}

TEST(ZVNetServiceBrowserTest, ALostServiceIsKeptWhileItAnswersAndReportedOnceWhenItDoesNot) {
  const auto inWorld = AvahiWorld::run(aLostServiceIsKeptWhileItAnswersAndReportedOnceWhenItDoesNot);
  EXPECT_TRUE(inWorld);
}

void aLostServiceIsReportedAtOnceWhenLostServicesAreNotKept(AvahiWorld&) {
  Setup setup(false, 3.0f);
  auto listener = Listener::open();
  ASSERT_TRUE(listener);
  auto speaker = publishSpeaker(kSpeaker, listener->port(), setup.waiter);
  ASSERT_TRUE(speaker);
  ASSERT_TRUE(setup.reports->waitFor(true, kSpeaker));
  speaker.reset();  // still answering, but not kept
  EXPECT_TRUE(setup.reports->waitFor(false, kSpeaker));
}

TEST(ZVNetServiceBrowserTest, ALostServiceIsReportedAtOnceWhenLostServicesAreNotKept) {
  const auto inWorld = AvahiWorld::run(aLostServiceIsReportedAtOnceWhenLostServicesAreNotKept);
  EXPECT_TRUE(inWorld);
}

void aRecheckLeavesATestUnderWayAlone(AvahiWorld&) {
  Setup setup(false, 2.0f);
  auto listener = Listener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  auto speaker = publishSpeaker(kSpeaker, port, setup.waiter);
  ASSERT_TRUE(speaker);
  ASSERT_TRUE(setup.reports->waitFor(true, kSpeaker));
  RunLoop::main().runFor(2500ms);

  // The port falls silent: a re-test waits out its 1.5 s connection time-out. A second re-test
  // meanwhile must not restart it (which would settle the service at once).
  listener.reset();
  SilentPort silent(port);
  ASSERT_TRUE(silent.ok());
  const auto start = Clock::now();
  setup.browser->recheckReachability();
  RunLoop::main().runFor(300ms);
  setup.browser->recheckReachability();
  ASSERT_TRUE(setup.reports->waitFor(false, kSpeaker));
  EXPECT_GE(setup.reports->reports.back().when - start, 1400ms);
  RunLoop::main().runFor(500ms);
  EXPECT_EQ(setup.reports->count(false, kSpeaker), 1u);
}

TEST(ZVNetServiceBrowserTest, ARecheckLeavesATestUnderWayAlone) {
  const auto inWorld = AvahiWorld::run(aRecheckLeavesATestUnderWayAlone);
  EXPECT_TRUE(inWorld);
}

void aStopDuringATestLeavesTheSettlingToTheTest(AvahiWorld&) {
  Setup setup(false, 2.0f);
  auto listener = Listener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  auto speaker = publishSpeaker(kSpeaker, port, setup.waiter);
  ASSERT_TRUE(speaker);
  ASSERT_TRUE(setup.reports->waitFor(true, kSpeaker));

  // A re-test begins a second after the report and waits out its 1.5 s connection time-out; the
  // resolution's stop comes meanwhile. Only the test's end may report the service lost.
  RunLoop::main().runFor(1s);
  listener.reset();
  SilentPort silent(port);
  ASSERT_TRUE(silent.ok());
  const auto start = Clock::now();
  setup.browser->recheckReachability();
  ASSERT_TRUE(setup.reports->waitFor(false, kSpeaker));
  EXPECT_GE(setup.reports->reports.back().when - start, 1400ms);
  RunLoop::main().runFor(500ms);
  EXPECT_EQ(setup.reports->count(false, kSpeaker), 1u);
}

TEST(ZVNetServiceBrowserTest, AStopDuringATestLeavesTheSettlingToTheTest) {
  const auto inWorld = AvahiWorld::run(aStopDuringATestLeavesTheSettlingToTheTest);
  EXPECT_TRUE(inWorld);
}

}  // namespace
}  // namespace quellora
