/*
 * Runs the Bonjour browser and services against an Avahi daemon that AvahiWorld controls, with
 * avahi-publish playing the other party on the network. Each test passes its body to
 * AvahiWorld::run and checks the result outside. Inside, a Recorder is the delegate of browsers
 * and services alike and appends their reports to one list. Its waitFor turns the main loop until
 * a matching report that no earlier wait has returned is there, while count looks at the whole
 * list to prove that something came once or not at all.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "AvahiWorld.h"
#include "bonjour/NetService.h"
#include "bonjour/NetServiceBrowser.h"
#include "foundation/RunLoop.h"
#include "sockets/HostTable.h"
#include "sockets/SocketAddress.h"

namespace bonjour {
namespace {

using foundation::Data;
using foundation::RunLoop;
using quellora::testing::AvahiWorld;
using namespace std::chrono_literals;

// One delegate report. `service` is null for reports about the search itself, and `error` is
// filled only by the three kinds that report a failure. Holding the service by shared pointer
// keeps it alive as long as the event.
struct Event {
  enum class Kind { Found, Removed, NotSearched, StoppedSearch, Resolved, NotResolved, Stopped, Published, NotPublished };
  Kind kind;
  // The service's name at the time of the report; a service renamed later keeps its old name here.
  std::string name;
  std::shared_ptr<NetService> service;
  foundation::Dictionary error;
  bool onMainThread = false;
};
using Kind = Event::Kind;

// Records every report, on the main thread where they come.
class Recorder : public NetServiceBrowserDelegate, public NetServiceDelegate {
 public:
  std::vector<Event> events;

  // Runs the main loop until an event of `kind` (for `name`, when given) has come.
  std::optional<Event> waitFor(Kind kind, const std::string& name = "", std::chrono::seconds limit = 30s) {
    std::optional<Event> seen;
    RunLoop::main().runUntil(
        [&] {
          // The search starts from the first event on every pass, so a report that came before the
          // wait began is found too. Events are only ever appended, which keeps the indexes in
          // _taken valid. Marking the match means that a second wait for the same kind gets the
          // next event, not the same one again.
          for (std::size_t i = 0; i < events.size(); ++i) {
            if (!_taken.count(i) && events[i].kind == kind && (name.empty() || events[i].name == name)) {
              seen = events[i];
              _taken.insert(i);
              return true;
            }
          }
          return false;
        },
        limit);
    // Empty when the limit passed without a match, so callers assert on it before using the event.
    return seen;
  }

  std::size_t count(Kind kind, const std::string& name) const {
    std::size_t n = 0;
    // Adds 1 for each match, whether or not a wait has already returned it.
    for (const auto& e : events) n += e.kind == kind && e.name == name;
    return n;
  }

  void netServiceBrowserDidFindService(NetServiceBrowser&, std::shared_ptr<NetService> service, bool) override {
    add(Kind::Found, service);
  }
  void netServiceBrowserDidRemoveService(NetServiceBrowser&, std::shared_ptr<NetService> service, bool) override {
    add(Kind::Removed, service);
  }
  void netServiceBrowserDidNotSearch(NetServiceBrowser&, const foundation::Dictionary& error) override {
    add(Kind::NotSearched, nullptr, error);
  }
  void netServiceBrowserDidStopSearch(NetServiceBrowser&) override { add(Kind::StoppedSearch, nullptr); }
  // shared_from_this needs the service to be owned by a shared pointer already, as those made by
  // NetService::create here are.
  void netServiceDidResolveAddress(NetService& service) override { add(Kind::Resolved, service.shared_from_this()); }
  void netServiceDidNotResolve(NetService& service, const foundation::Dictionary& error) override {
    add(Kind::NotResolved, service.shared_from_this(), error);
  }
  void netServiceDidStop(NetService& service) override { add(Kind::Stopped, service.shared_from_this()); }
  void netServiceDidPublish(NetService& service) override { add(Kind::Published, service.shared_from_this()); }
  void netServiceDidNotPublish(NetService& service, const foundation::Dictionary& error) override {
    add(Kind::NotPublished, service.shared_from_this(), error);
  }

 private:
  void add(Kind kind, std::shared_ptr<NetService> service, foundation::Dictionary error = {}) {
    // The order matters: values in a braced list are evaluated from left to right, so the name is
    // read before the pointer is moved away. The thread is noted here, inside the delegate call,
    // because a later look would tell nothing about it.
    events.push_back({kind, service ? service->name() : "", std::move(service), std::move(error),
                      RunLoop::isMainThread()});
  }
  std::set<std::size_t> _taken;  // events a wait has returned
};

const std::string kSpeaker = "AABBCCDDEEFF@Test Speaker";

TEST(BonjourTest, APublishedSpeakerIsFoundResolvedWithItsTxtRecordAndLost) {
  // An ASSERT that fails inside the lambda leaves only the lambda; the result of run is therefore
  // checked again at the end.
  const auto inWorld = AvahiWorld::run([](AvahiWorld& world) {
    auto recorder = std::make_shared<Recorder>();
    auto browser = NetServiceBrowser::create(recorder);
    browser->searchForServicesOfType("_raop._tcp.", "local.");
    const pid_t publisher = world.spawn({"avahi-publish", "-s", kSpeaker, "_raop._tcp", "5000", "txtvers=1", "ch=2",
                                         "cn=0,1", "et=0,1", "pw=false"},
                                        "publish.log");

    const auto found = recorder->waitFor(Kind::Found, kSpeaker);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->onMainThread);
    EXPECT_EQ(found->service->type(), "_raop._tcp.");
    EXPECT_EQ(found->service->domain(), "local.");
    // A service that was only found has no port yet; it turns from -1 into 5000 with the
    // resolution below.
    EXPECT_EQ(found->service->port(), -1);

    auto service = found->service;
    // The delegate must be set before resolving, or the Resolved and Stopped reports would not
    // reach the recorder.
    service->setDelegate(recorder);
    // Short on purpose: the test later waits for the stop at this time-out, which has to fall
    // within waitFor's 30 seconds.
    service->resolveWithTimeout(2.0);
    ASSERT_TRUE(recorder->waitFor(Kind::Resolved, kSpeaker));
    EXPECT_EQ(service->hostName(), AvahiWorld::hostName());
    EXPECT_EQ(service->port(), 5000);
    EXPECT_EQ(service->addresses(), std::vector<Data>{sockets::SocketAddress::fromHost("127.0.0.1", 5000).value()});
    const auto txt = NetService::dictionaryFromTXTRecordData(service->TXTRecordData());
    // A missing key gives "(absent)", so the check fails with a readable value instead of an
    // exception from at().
    const auto text = [&](const std::string& key) {
      return txt.count(key) ? std::string(txt.at(key).begin(), txt.at(key).end()) : "(absent)";
    };
    // The five pairs given to avahi-publish. Each is split at its equals sign, so "cn=0,1" becomes
    // the key "cn" with the value "0,1", comma included.
    EXPECT_EQ(txt.size(), 5u);
    EXPECT_EQ(text("txtvers"), "1");
    EXPECT_EQ(text("cn"), "0,1");
    EXPECT_EQ(text("pw"), "false");
    // The host is reachable by name through the socket library.
    EXPECT_EQ(sockets::HostTable::shared().addresses(service->hostName()).size(), 1u);

    // At its time-out the resolution stops; nothing failed.
    ASSERT_TRUE(recorder->waitFor(Kind::Stopped, kSpeaker));
    EXPECT_EQ(recorder->count(Kind::NotResolved, kSpeaker), 0u);

    world.stopProcess(publisher);
    const auto removed = recorder->waitFor(Kind::Removed, kSpeaker);
    ASSERT_TRUE(removed);
    EXPECT_NE(removed->service, service);  // a new object with the same name
    // Counted over the whole run: neither the resolution nor the loss reported the speaker as
    // found a second time.
    EXPECT_EQ(recorder->count(Kind::Found, kSpeaker), 1u);

    browser->stop();
    EXPECT_TRUE(recorder->waitFor(Kind::StoppedSearch));
  });
  EXPECT_TRUE(inWorld);
}

// An interface whose announcement comes after the resolution began (it came up late, or its
// answer was slow): the resolution under way looks there too.
TEST(BonjourTest, AnInterfaceThatComesUpWhileResolvingAddsItsAddress) {
  const auto inWorld = AvahiWorld::run(
      [](AvahiWorld& world) {
        // Both links go down before anything is published, so that the first resolution can see
        // the loopback address alone.
        for (const char* link : {"qv0", "qv1"}) ASSERT_EQ(world.runToEnd({"ip", "link", "set", link, "down"}, "ip.log"), 0);
        auto recorder = std::make_shared<Recorder>();
        auto browser = NetServiceBrowser::create(recorder);
        browser->searchForServicesOfType("_raop._tcp.", "local.");
        ASSERT_GT(world.spawn({"avahi-publish", "-s", kSpeaker, "_raop._tcp", "5000"}, "publish.log"), 0);
        const auto found = recorder->waitFor(Kind::Found, kSpeaker);
        ASSERT_TRUE(found);
        auto service = found->service;
        service->setDelegate(recorder);
        // Long enough to still be running when the links come up; with a short time-out there
        // would be no resolution left to add the new addresses.
        service->resolveWithTimeout(60.0);
        ASSERT_TRUE(recorder->waitFor(Kind::Resolved, kSpeaker));
        EXPECT_EQ(service->addresses(), std::vector<Data>{sockets::SocketAddress::fromHost("127.0.0.1", 5000).value()});

        for (const char* link : {"qv0", "qv1"}) ASSERT_EQ(world.runToEnd({"ip", "link", "set", link, "up"}, "ip.log"), 0);
        // The result isn't checked here, because the comparison below fails on a time-out too and
        // prints which addresses did come.
        RunLoop::main().runUntil([&] { return service->addresses().size() == 3; }, 30s);
        const auto addresses = service->addresses();
        // As a set, the order of arrival doesn't matter, yet a repeated address is still caught:
        // three entries with one twice leave only two.
        const std::set<Data> seen(addresses.begin(), addresses.end());
        EXPECT_EQ(seen, (std::set<Data>{sockets::SocketAddress::fromHost("127.0.0.1", 5000).value(),
                                        sockets::SocketAddress::fromHost(AvahiWorld::kLinkAddresses[0], 5000).value(),
                                        sockets::SocketAddress::fromHost(AvahiWorld::kLinkAddresses[1], 5000).value()}));
        service->stop();
      },
      {.startAvahi = true, .linkPair = true});
  EXPECT_TRUE(inWorld);
}

TEST(BonjourTest, OwnServicesArePublishedFoundAndRenamedOnAConflict) {
  const auto inWorld = AvahiWorld::run([](AvahiWorld&) {
    auto recorder = std::make_shared<Recorder>();
    auto browser = NetServiceBrowser::create(recorder);
    browser->searchForServicesOfType("_quellora._tcp.", "local.");

    const std::string name = "Quellora@0123456789";
    auto first = NetService::create("local.", "_quellora._tcp.", name, 4321);
    first->setDelegate(recorder);
    first->publish();
    ASSERT_TRUE(recorder->waitFor(Kind::Published, name));
    EXPECT_EQ(first->port(), 4321);
    ASSERT_TRUE(recorder->waitFor(Kind::Found, name));

    // Same name, type and domain as the first service, with only the port different, which forces
    // the conflict.
    auto second = NetService::create("local.", "_quellora._tcp.", name, 4322);
    second->setDelegate(recorder);
    second->publish();
    // Waits without a name, since the new name is what is being tested. The first service's
    // Published event was taken above, so this can only return a later one.
    const auto renamed = recorder->waitFor(Kind::Published);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->service, second);
    EXPECT_EQ(second->name(), name + " #2");

    first->stop();
    EXPECT_TRUE(recorder->waitFor(Kind::Stopped, name));
    // Names are compared whole, so a removal of the renamed " #2" service would not satisfy this
    // wait.
    EXPECT_TRUE(recorder->waitFor(Kind::Removed, name));
  });
  EXPECT_TRUE(inWorld);
}

TEST(BonjourTest, WithoutADaemonEachRequestFailsAndPendingOnesStartWhenItComes) {
  const auto inWorld = AvahiWorld::run(
      [](AvahiWorld& world) {
        auto recorder = std::make_shared<Recorder>();
        auto browser = NetServiceBrowser::create(recorder);
        browser->searchForServicesOfType("_quellora._tcp.", "local.");
        // With no daemon the search must fail with a report rather than wait in silence. The
        // browser isn't released afterwards, as its search is expected to start later.
        const auto notSearched = recorder->waitFor(Kind::NotSearched);
        ASSERT_TRUE(notSearched);
        EXPECT_EQ(notSearched->error.at(NetService::kErrorCodeKey).intValue(), NetService::kNotFoundError);

        const std::string name = "Quellora@9999999999";
        auto own = NetService::create("local.", "_quellora._tcp.", name, 4000);
        own->setDelegate(recorder);
        own->publish();
        ASSERT_TRUE(recorder->waitFor(Kind::NotPublished, name));

        // Made by hand instead of by a browser, as none can find anything here. Its resolution
        // must end in NotResolved.
        auto unknown = NetService::found("local.", "_raop._tcp.", "nobody", nullptr);
        unknown->setDelegate(recorder);
        unknown->resolveWithTimeout(1.0);
        ASSERT_TRUE(recorder->waitFor(Kind::NotResolved, "nobody"));

        // The daemon arrives: the search starts and the service is published without being asked again.
        std::string problem;
        ASSERT_TRUE(world.startAvahi(&problem)) << problem;
        EXPECT_TRUE(recorder->waitFor(Kind::Published, name));
        EXPECT_TRUE(recorder->waitFor(Kind::Found, name));
      },
      {.startAvahi = false});
  EXPECT_TRUE(inWorld);
}

TEST(BonjourTest, ADaemonThatRestartsIsFollowedAndOnlyWhatIsGoneIsReportedLost) {
  const auto inWorld = AvahiWorld::run([](AvahiWorld& world) {
    auto recorder = std::make_shared<Recorder>();
    auto browser = NetServiceBrowser::create(recorder);
    browser->searchForServicesOfType("_quellora._tcp.", "local.");
    const std::string own = "Quellora@1111111111";
    auto service = NetService::create("local.", "_quellora._tcp.", own, 4100);
    service->setDelegate(recorder);
    service->publish();
    const std::string other = "Other@2222222222";
    const pid_t publisher = world.spawn({"avahi-publish", "-s", other, "_quellora._tcp", "4200"}, "publish.log");
    ASSERT_TRUE(recorder->waitFor(Kind::Found, own));
    ASSERT_TRUE(recorder->waitFor(Kind::Found, other));

    // Ended before the daemon stops, so nothing publishes this service again once the daemon is
    // back.
    world.stopProcess(publisher);  // gone for good
    world.stopAvahi();
    std::string problem;
    ASSERT_TRUE(world.startAvahi(&problem)) << problem;

    // Our own service is published again by itself; the other one is reported gone once.
    EXPECT_TRUE(recorder->waitFor(Kind::Published, own));
    EXPECT_TRUE(recorder->waitFor(Kind::Removed, other));
    // Gives late or repeated reports time to arrive; without it the counts below could pass merely
    // by being read too early.
    RunLoop::main().runFor(1s);
    // The restart must not show for a service that came back: no loss, and no second find, is
    // reported for it.
    EXPECT_EQ(recorder->count(Kind::Removed, own), 0u);
    EXPECT_EQ(recorder->count(Kind::Found, own), 1u);
    EXPECT_EQ(recorder->count(Kind::Removed, other), 1u);
  });
  EXPECT_TRUE(inWorld);
}

TEST(BonjourTest, AReleasedBrowserReportsNothingMore) {
  const auto inWorld = AvahiWorld::run([](AvahiWorld& world) {
    auto recorder = std::make_shared<Recorder>();
    // The witness browses for the same type and shows when the second speaker has really come and
    // gone. Without it, silence at the released browser could just mean that nothing had happened
    // yet.
    auto witness = std::make_shared<Recorder>();
    auto browser = NetServiceBrowser::create(recorder);
    auto witnessBrowser = NetServiceBrowser::create(witness);
    browser->searchForServicesOfType("_raop._tcp.", "local.");
    witnessBrowser->searchForServicesOfType("_raop._tcp.", "local.");
    world.spawn({"avahi-publish", "-s", kSpeaker, "_raop._tcp", "5000"}, "publish.log");
    ASSERT_TRUE(recorder->waitFor(Kind::Found, kSpeaker));

    const pid_t second = world.spawn({"avahi-publish", "-s", "Second@Speaker", "_raop._tcp", "5001"}, "second.log");
    // Released before the loop is run again by a wait, with the second speaker already on its way,
    // so its reports fall after the release.
    browser.reset();
    ASSERT_TRUE(witness->waitFor(Kind::Found, "Second@Speaker"));
    world.stopProcess(second);
    ASSERT_TRUE(witness->waitFor(Kind::Removed, "Second@Speaker"));
    RunLoop::main().runFor(200ms);
    // The one event is the first speaker's find. The total covers all kinds, so even a report that
    // the search stopped would fail here.
    EXPECT_EQ(recorder->events.size(), 1u);
  });
  EXPECT_TRUE(inWorld);
}

}  // namespace
}  // namespace bonjour
