// The notification bridge against a real bus and a recording server: what the server receives
// for each kind of notification and server, replacement by identifier, registration, and that
// an absent or hung server never holds up the poster.
#include "notifications/NotificationBridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "PrivateSessionBus.h"
#include "RecordingNotificationServer.h"
#include "TemporaryHome.h"
#include "appkit/Bitmap.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"

namespace notifications {
namespace {

using quellora::testing::PrivateSessionBus;
using quellora::testing::RecordingNotificationServer;
using namespace std::chrono_literals;

// Only "Song started" is in both lists. "Hidden" is registered but not enabled by default, and
// "Unlisted" is enabled but not registered, so a test can check that one list is not enough.
class TestDelegate : public NotificationBridgeDelegate {
 public:
  foundation::Dictionary registrationDictionaryForNotificationBridge() override {
    return {{kApplicationNameKey, "Quellora Test"},
            {kAllNotificationsKey, foundation::Array{"Song started", "Hidden"}},
            {kDefaultNotificationsKey, foundation::Array{"Song started", "Unlisted"}}};
  }
  bool hasNetworkClientEntitlement() override { return allowsNetwork; }
  bool allowsNetwork = false;
};

// Lines the system log's additional outputs receive while it lives.
class LogCapture {
 public:
  LogCapture() : _path(_home / "log.txt") {
    _fd = ::open(_path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    foundation::SystemLog::addOutputFile(_fd);
  }
  ~LogCapture() {
    // The log lets go of the descriptor before it is closed; the other way round it could write to
    // a closed number, or to another file that had since been given the same one.
    foundation::SystemLog::removeOutputFile(_fd);
    ::close(_fd);
  }
  std::string text() const {
    std::ifstream in(_path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t count(const std::string& part) const {
    const std::string all = text();
    std::size_t found = 0;
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
    return found;
  }

 private:
  foundation::testing::TemporaryHome _home;
  std::string _path;
  int _fd = -1;
};

// A picture whose colours tell a pixel's place: the first byte grows by 40 per column, the second
// by 60 per row, and the third is full in the left half only. Pixel (1, 1) of a 3 x 2 picture is
// 40, 60, 0, 255.
foundation::Data encodedPicture(int width, int height) {
  appkit::Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = bitmap.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 40);
      p[1] = static_cast<std::uint8_t>(y * 60);
      p[2] = x < width / 2 ? 255 : 0;
      p[3] = 255;
    }
  }
  return *bitmap.encode(appkit::Bitmap::FileType::Tiff);
}

// Name and identifier are the same in each call, so a second one posted as it stands counts as a
// newer version of the first. Tests that want separate notifications clear or change the
// identifier.
Notification songStarted(std::string description = "Artist\nAlbum") {
  Notification notification;
  notification.title = "Title";
  notification.description = std::move(description);
  notification.name = "Song started";
  notification.identifier = "Song started";
  return notification;
}

// googletest builds a new fixture for each test, so tests share no bus or bridge object. Members
// are destroyed in reverse order: the bridge goes first, while its bus is still there.
class NotificationBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_bus.isRunning()) << _bus.error();
    _delegate = std::make_shared<TestDelegate>();
    _bridge.setDelegate(_delegate);
  }

  PrivateSessionBus _bus;
  // The bridge is expected not to keep its delegate alive: one test resets this pointer and wants
  // the bridge to act as if it had none.
  std::shared_ptr<TestDelegate> _delegate;
  NotificationBridge _bridge;
};

TEST_F(NotificationBridgeTest, TheServerGetsTheFieldsInItsOwnTerms) {
  // Each row pairs what a server says of itself with what must reach it. In these rows body-markup
  // makes the body escaped, the version picks the hint's name, priorities -1, 0 and 2 become
  // urgencies 0, 1 and 2, and sticky turns the timeout from -1 into 0.
  struct Case {
    const char* what;
    std::vector<std::string> capabilities;
    const char* version;
    int priority;
    bool sticky;
    const char* body;
    const char* imageHint;
    int urgency;
    int expireTimeout;
  } cases[] = {
      {"plain server", {"body"}, "1.2", 0, false, "Rock & Roll <Live>\n♥ Liked", "image-data", 1, -1},
      {"markup server", {"body", "body-markup"}, "1.2", 0, false, "Rock &amp; Roll &lt;Live&gt;\n♥ Liked", "image-data", 1,
       -1},
      {"protocol 1.1, sticky", {"body"}, "1.1", 2, true, "Rock & Roll <Live>\n♥ Liked", "image_data", 2, 0},
      {"protocol 1.0, low", {"body"}, "1.0", -1, false, "Rock & Roll <Live>\n♥ Liked", "icon_data", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one round, so the name is free again before the next server asks for it. The
    // bridge stays the same throughout and has to pick up the new server's capabilities and
    // version each time.
    RecordingNotificationServer server(_bus.address(), {c.capabilities, c.version, true});
    ASSERT_TRUE(server.isReady());
    Notification notification = songStarted("Rock & Roll <Live>\n♥ Liked");
    notification.title = "A & B <1>";
    notification.priority = c.priority;
    notification.isSticky = c.sticky;
    notification.iconData = encodedPicture(3, 2);
    notification.identifier.clear();
    _bridge.notify(notification);
    auto received = server.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    const auto& got = received[0];
    EXPECT_EQ(got.applicationName, "Quellora Test");
    EXPECT_EQ(got.summary, "A & B <1>");  // summaries are plain text everywhere
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.urgency, c.urgency);
    EXPECT_EQ(got.expireTimeout, c.expireTimeout);
    ASSERT_TRUE(got.image);
    EXPECT_EQ(got.image->hint, c.imageHint);
    EXPECT_EQ(got.image->width, 3);
    EXPECT_EQ(got.image->height, 2);
    EXPECT_EQ(got.image->rowStride, 12);
    EXPECT_TRUE(got.image->hasAlpha);
    EXPECT_EQ(got.image->bitsPerSample, 8);
    EXPECT_EQ(got.image->channels, 4);
    // Two rows of three pixels. Half of width 3 is 1 in integer division, so just the first pixel
    // of each row has 255 in its third byte.
    const std::vector<std::uint8_t> expected = {0,  0,  255, 255, 40, 0,  0, 255, 80, 0,  0, 255,
                                                0, 60, 255, 255, 40, 60, 0, 255, 80, 60, 0, 255};
    EXPECT_EQ(got.image->pixels, expected);
  }
}

TEST_F(NotificationBridgeTest, ANewerNotificationReplacesTheOneWithItsIdentifier) {
  RecordingNotificationServer server(_bus.address());
  ASSERT_TRUE(server.isReady());
  _bridge.notify(songStarted("first"));
  ASSERT_EQ(server.waitFor(1).size(), 1u);
  _bridge.notify(songStarted("second"));
  Notification other = songStarted("third");
  other.identifier = "Other";
  ASSERT_EQ(server.waitFor(2).size(), 2u);
  _bridge.notify(other);
  auto received = server.waitFor(3);
  ASSERT_EQ(received.size(), 3u);
  // The server numbers from 1 and answers a replacement with the id it was given: ids run 1, 1, 2
  // here, while replacesId runs 0, 1, 0.
  EXPECT_EQ(received[0].replacesId, 0u);
  EXPECT_EQ(received[1].replacesId, received[0].id);
  EXPECT_EQ(received[1].body, "second");
  EXPECT_EQ(received[2].replacesId, 0u);
}

TEST_F(NotificationBridgeTest, OnlyRegisteredEnabledNamesAreShown) {
  RecordingNotificationServer server(_bus.address());
  ASSERT_TRUE(server.isReady());
  LogCapture log;
  for (const char* name : {"Hidden", "Unlisted", "Never heard of"}) {
    Notification notification = songStarted(name);
    notification.name = name;
    _bridge.notify(notification);
  }
  // Posted last as a marker: had one of the three names above been let through, it would be
  // expected to arrive first and fail the checks.
  _bridge.notify(songStarted("shown"));
  auto received = server.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "shown");
  EXPECT_EQ(log.count("\"Hidden\" is not a registered notification"), 1u);

  // Without a delegate nothing is registered.
  _delegate.reset();
  _bridge.notify(songStarted("after the delegate left"));
  _bridge.setDelegate(std::make_shared<TestDelegate>());  // a fresh registration, but too late for that one
  // Read without running the main loop, so the message has to be written by the time notify() or
  // setDelegate() returns.
  EXPECT_EQ(log.count("no application is registered"), 1u);
}

TEST_F(NotificationBridgeTest, BigPicturesAreScaledDownAndUnreadableOnesLeftOut) {
  RecordingNotificationServer server(_bus.address());
  ASSERT_TRUE(server.isReady());
  Notification big = songStarted("big");
  big.iconData = encodedPicture(600, 300);
  big.identifier.clear();
  _bridge.notify(big);
  Notification unreadable = songStarted("unreadable");
  unreadable.iconData = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  unreadable.identifier.clear();
  _bridge.notify(unreadable);
  auto received = server.waitFor(2);
  ASSERT_EQ(received.size(), 2u);
  ASSERT_TRUE(received[0].image);
  // 600 x 300 is brought to 256 on the longer side, and 300 * 256 / 600 = 128 keeps the shape.
  EXPECT_EQ(received[0].image->width, 256);
  EXPECT_EQ(received[0].image->height, 128);
  EXPECT_EQ(received[0].image->pixels.size(), 256u * 128u * 4u);
  EXPECT_FALSE(received[1].image);
  EXPECT_EQ(received[1].body, "unreadable");
}

// How late main-queue tasks run while `work` posts notifications, and some time after.
std::chrono::milliseconds mainQueueLagDuring(const std::function<void()>& work) {
  using Clock = std::chrono::steady_clock;
  auto worst = std::make_shared<Clock::duration>(Clock::duration::zero());
  auto ticks = std::make_shared<int>(0);
  std::function<void(Clock::time_point)> tick;
  // The stored function captures the pointer that owns it so that it can schedule the next tick.
  // That is a cycle, broken at the end by assigning nullptr; otherwise the closure would keep
  // itself alive.
  auto schedule = std::make_shared<std::function<void(Clock::time_point)>>();
  *schedule = [worst, ticks, schedule](Clock::time_point due) {
    // A tick due at 20 ms that runs at 75 ms was 55 ms late. The next due time counts from the
    // moment this tick ran, so one stall is not carried into later ticks.
    foundation::DispatchQueue::main().after(20ms, [worst, ticks, schedule, due] {
      *worst = std::max(*worst, Clock::now() - due);
      // Fifty ticks at 20 ms keep the loop running for at least a second, so delays that set in
      // after the posts are seen too.
      if (++*ticks < 50) (*schedule)(Clock::now() + 20ms);
    });
  };
  (*schedule)(Clock::now() + 20ms);
  // Queued once the first tick is pending, so a post that blocks inside `work` shows up as
  // lateness of that tick.
  foundation::DispatchQueue::main().async(work);
  foundation::RunLoop::main().runUntil([ticks] { return *ticks >= 50; }, 60s);
  *schedule = nullptr;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*worst);
}

TEST_F(NotificationBridgeTest, AHungServerNeverHoldsUpTheMainQueue) {
  auto hung = std::make_unique<RecordingNotificationServer>(
      _bus.address(), RecordingNotificationServer::Options{{"body"}, "1.2", false});
  ASSERT_TRUE(hung->isReady());
  const auto lag = mainQueueLagDuring([this] {
    for (int i = 0; i < 20; ++i) _bridge.notify(songStarted("while hung " + std::to_string(i)));
  });
  EXPECT_LT(lag, 1000ms);  // the server holds each call for 10 s
  // Shows that the posts did reach a server that hangs, so the small lag is not down to nothing
  // being sent. Held calls can be of any method, so their number need not match the twenty posts.
  EXPECT_GE(hung->heldCalls(), 1u);

  // Once it is gone, a working server in its place gets what is posted next.
  hung.reset();
  // The name can be taken only because destroying the hung server joined its thread, which gives
  // the name up; a second owner would be refused.
  RecordingNotificationServer server(_bus.address());
  ASSERT_TRUE(server.isReady());
  _bridge.notify(songStarted("afterwards"));
  auto received = server.waitFor(1);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().body, "afterwards");
}

TEST_F(NotificationBridgeTest, NoServerOrNoBusIsLoggedOnceAndBlocksNothing) {
  LogCapture log;
  // The measuring also gives the posts a second or more to fail, which is why the log is read
  // right after it.
  const auto lag = mainQueueLagDuring([this] {
    for (int i = 0; i < 5; ++i) _bridge.notify(songStarted("nobody listens " + std::to_string(i)));
  });
  EXPECT_LT(lag, 1000ms);
  // Each of the notifications is tried (the server may appear at any time); the outage is told once.
  EXPECT_EQ(log.count("no notification server answers"), 1u) << log.text();

  RecordingNotificationServer server(_bus.address());
  ASSERT_TRUE(server.isReady());
  _bridge.notify(songStarted("someone listens"));
  auto received = server.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "someone listens");

  foundation::testing::ScopedEnvironment environment;
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quellora-bus");
  _bridge.notify(songStarted("no bus"));
  environment.unset("DBUS_SESSION_BUS_ADDRESS");
  // With the address unset, the lookup falls back to a socket named bus in this directory, so both
  // have to lead nowhere.
  environment.set("XDG_RUNTIME_DIR", "/nonexistent");
  _bridge.notify(songStarted("no bus at all"));
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return log.count("cannot reach the session bus") == 1; }, 20s))
      << log.text();
  EXPECT_EQ(log.count("there is no session bus"), 1u);
}

TEST_F(NotificationBridgeTest, ABusOverTheNetworkIsUsedOnlyWhenTheApplicationAllowsIt) {
  LogCapture log;
  foundation::testing::ScopedEnvironment environment;
  // Two alternatives, separated by a semicolon. The first names a socket that is not there, and
  // one network address in the list is enough for the whole to be refused.
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quellora-bus;tcp:host=127.0.0.1,port=9");
  _bridge.notify(songStarted("refused"));
  EXPECT_EQ(log.count("reached over the network"), 1u);

  _delegate->allowsNetwork = true;
  // The flag is set before the delegate is handed over again, so the outcome does not depend on
  // whether the bridge reads it then or at each post.
  _bridge.setDelegate(_delegate);
  _bridge.notify(songStarted("tried"));
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return log.count("cannot reach the session bus") == 1; }, 20s))
      << log.text();
  EXPECT_EQ(log.count("reached over the network"), 1u);
}

}  // namespace
}  // namespace notifications
