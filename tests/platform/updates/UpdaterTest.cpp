// The updater against a feed served on 127.0.0.1: what each check shows, what the download
// button opens, the parameters that go with the request, and the scheduled checks.
#include "updates/Updater.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "FeedText.h"
#include "BundleEnvironment.h"
#include "TemporaryHome.h"
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Workspace.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/foundation/url/TestHttpServer.h"
#include "updates/UpdaterDelegate.h"

namespace updates {
namespace {

using foundation::testing::TestHttpServer;
using namespace std::chrono_literals;
using testing::feed;
using testing::feedItem;

// An upper limit for waiting on the run loop; a wait ends as soon as its condition holds.
constexpr auto kPatience = 30s;

std::shared_ptr<foundation::UserDefaults> defaults() { return foundation::UserDefaults::standardUserDefaults(); }

// Takes the text between the first two spaces of the request line: \"GET /appcast.xml HTTP/1.1\"
// gives \"/appcast.xml\", query included.
std::string requestTarget(const std::string& request) {
  const auto start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// The running build is 42, shown as 3.1.4.
const auto* const kUpdaterBundle = quellora::testing::addBundleEnvironment();

// Holds copies of an alert's texts, so tests can examine them after the alert itself is gone.
struct ShownAlert {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

// Parameters of its own, whatever the user allows.
class RecordingDelegate : public foundation::Object, public UpdaterDelegate {
 public:
  // One entry for each call, holding whether the profile was to be sent that time.
  std::vector<bool> asked;
  foundation::Array feedParametersForUpdaterSendingSystemProfile(Updater&, bool sendingSystemProfile) override {
    asked.push_back(sendingSystemProfile);
    // The value with spaces and an ampersand tests the percent encoding, the number tests its
    // conversion to text, and the entry without a key must not reach the request.
    return {foundation::Dictionary{{"key", "channel"}, {"value", "stable & beta"}},
            foundation::Dictionary{{"key", "usageTime"}, {"value", 75}},
            foundation::Dictionary{{"value", "no key"}}};
  }
};

// Alerts are answered by code here: the responder notes what each one says and returns the button
// chosen in _answer, so a check runs to its end without a user.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary home comes first, so that it is in place when the shared defaults are reset
    // and the updater is made.
    _home.emplace();
    foundation::UserDefaults::resetStandardUserDefaults();
    _updater = std::make_shared<Updater>();
    // The responder captures this fixture, but the application object is shared and outlives it,
    // so TearDown has to take the responder away again.
    appkit::Application::sharedApplication()->setAlertResponder([this](const appkit::Alert& alert) {
      ShownAlert shown{alert.messageText(), alert.informativeText(), {}};
      for (const auto& button : alert.buttons()) shown.buttons.push_back(button->title());
      _alerts.push_back(shown);
      return _answer;
    });
  }
  void TearDown() override {
    appkit::Application::sharedApplication()->setAlertResponder(nullptr);
    foundation::UserDefaults::resetStandardUserDefaults();
  }

  // The updater finds its feed through the user defaults, so this has to come before the check
  // that should use the server.
  void serve(TestHttpServer& server) { defaults()->setObject(server.url("/appcast.xml"), Updater::kFeedURLKey); }
  // A check now; true once its outcome has been shown.
  bool checkNow() {
    // The outcome is shown from the main run loop, which is run here until an alert is noted.
    // Clear _alerts before a second check, or the wait ends at once on the old alert.
    _updater->checkForUpdates(nullptr);
    return foundation::RunLoop::main().runUntil([&] { return !_alerts.empty(); }, kPatience);
  }

  // Declared first and therefore destroyed last, so the home outlasts the updater.
  std::optional<foundation::testing::TemporaryHome> _home;
  std::shared_ptr<Updater> _updater;
  std::vector<ShownAlert> _alerts;
  // The second button of the offer is \"Remind Me Later\", so no page is opened unless a test
  // chooses the first.
  long _answer = appkit::kAlertSecondButtonReturn;
};

TEST_F(UpdaterTest, ANewerBuildIsOfferedWithItsNotesAndItsPageOpensOnRequest) {
  // Build 41 is older and 43 newer than the running 42, so the alert has to take its version,
  // notes and page from the second item.
  TestHttpServer server([](const std::string&) {
    return TestHttpServer::reply("200 OK", feed(feedItem("41", "3.1.3", "https://example.org/old") +
                                                feedItem("43", "3.2", "https://example.org/get?v=3.2",
                                                         "<p>Speakers stay in step.</p>")),
                                 "Content-Type: application/rss+xml\r\n");
  });
  serve(server);
  const auto folder = std::filesystem::path(_home->path()) / "opener";
  std::filesystem::create_directories(folder);
  const auto script = folder / "opener";
  const auto record = folder / "opened";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  _home->environment().set("QUELLORA_OPENER", script.string());
  _answer = appkit::kAlertFirstButtonReturn;

  ASSERT_TRUE(checkNow());
  ASSERT_EQ(_alerts.size(), 1u);
  EXPECT_EQ(_alerts[0].message, "A new version of Quellora is available!");
  EXPECT_NE(_alerts[0].informative.find("Quellora 3.2 is now available (you have 3.1.4)"), std::string::npos)
      << _alerts[0].informative;
  EXPECT_NE(_alerts[0].informative.find("\n\nSpeakers stay in step."), std::string::npos) << _alerts[0].informative;
  EXPECT_EQ(_alerts[0].buttons, (std::vector<std::string>{"Open Download Page", "Remind Me Later"}));
  EXPECT_FALSE(_updater->updateInProgress());
  EXPECT_GT(defaults()->doubleForKey(Updater::kLastCheckTimeKey), 0);

  std::string opened;
  // The opener is a separate process and may write after the check has ended, so the file is
  // polled for up to 400 times 25 ms, or ten seconds.
  for (int i = 0; i < 400 && opened.empty(); ++i) {
    opened = quellora::testing::readText(record);
    if (opened.empty()) std::this_thread::sleep_for(25ms);
  }
  // Matches the whole file: the address with its query untouched, and a single line, as another
  // call would have appended a second.
  EXPECT_EQ(opened, "https://example.org/get?v=3.2\n");
}

struct OutcomeCase {
  const char* name;
  std::optional<std::string> reply;  // none: nobody listens
  std::string message;
  std::string informative;  // a part of it
};

// Found by GoogleTest through the argument's namespace. It prints the case name in place of the
// members, one of which holds a reply longer than the feed limit.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// UpdaterTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UpdaterOutcomeTest : public UpdaterTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UpdaterOutcomeTest, ACheckNowShowsWhatItFound) {
  const OutcomeCase& c = GetParam();
  // Declared outside the branch so that the server lives until the check is over.
  std::optional<TestHttpServer> server;
  if (c.reply) {
    server.emplace([&](const std::string&) { return c.reply; });
    serve(*server);
  } else {
    int port = 0;
    {
      // Starting a server and destroying it at the end of this block yields a port that was just
      // free, so the connection finds nobody listening.
      TestHttpServer closed([](const std::string&) { return std::nullopt; });
      port = closed.port();
    }
    defaults()->setObject("http://127.0.0.1:" + std::to_string(port) + "/appcast.xml", Updater::kFeedURLKey);
  }
  ASSERT_TRUE(checkNow());
  ASSERT_EQ(_alerts.size(), 1u);
  EXPECT_EQ(_alerts[0].message, c.message);
  EXPECT_NE(_alerts[0].informative.find(c.informative), std::string::npos) << _alerts[0].informative;
  // Being up to date and failing both offer nothing to choose, so a single button is expected in
  // each case.
  EXPECT_EQ(_alerts[0].buttons, std::vector<std::string>{"OK"});
}

const std::string kFailed = "Update Error!";

// The server error carries a good feed with build 50, so only the status can make it fail. The
// huge reply is one byte over the limit and not XML either; expecting the length as the reason
// shows that it is tested before parsing. With nobody listening only the fixed start of the
// message is compared, as the rest depends on the network error.
INSTANTIATE_TEST_SUITE_P(
    Updates, UpdaterOutcomeTest,
    ::testing::Values(
        OutcomeCase{"SameBuild", TestHttpServer::reply("200 OK", feed(feedItem("42", "3.1.4", "https://example.org/"))),
                    "You're up to date!", "Quellora 3.1.4 is currently the newest version available."},
        OutcomeCase{"OlderBuild", TestHttpServer::reply("200 OK", feed(feedItem("40", "3.0", "https://example.org/"))),
                    "You're up to date!", "Quellora 3.1.4"},
        OutcomeCase{"ServerError", TestHttpServer::reply("500 Internal Server Error", feed(feedItem("50", "5", "https://x.org/"))),
                    kFailed, "The update information could not be read: the update server answered 500"},
        OutcomeCase{"NotAFeed", TestHttpServer::reply("200 OK", "{\"version\": 50}"), kFailed, "not well-formed XML"},
        OutcomeCase{"ExternalEntity",
                    TestHttpServer::reply("200 OK", "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM "
                                                    "\"file:///etc/passwd\">]><rss><channel>&x;</channel></rss>"),
                    kFailed, "document type"},
        OutcomeCase{"Huge", TestHttpServer::reply("200 OK", std::string(Appcast::kMaximumLength + 1, 'x')), kFailed,
                    "longer than"},
        OutcomeCase{"NobodyListens", std::nullopt, kFailed, "The update information could not be read: "}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(UpdaterTest, WithoutAFeedAddressTheCheckSaysSo) {
  for (const char* address : {"", "ftp://example.org/appcast.xml", "not a url"}) {
    // Each address needs an empty list, since checkNow() takes any alert already there for the
    // outcome.
    _alerts.clear();
    defaults()->setObject(address, Updater::kFeedURLKey);
    ASSERT_TRUE(checkNow()) << address;
    EXPECT_EQ(_alerts[0].message, kFailed);
    EXPECT_NE(_alerts[0].informative.find("there is no update feed address"), std::string::npos);
  }
}

TEST_F(UpdaterTest, TheSystemProfileGoesWithTheRequestOnlyWhenAllowed) {
  TestHttpServer server([](const std::string&) {
    return TestHttpServer::reply("200 OK", feed(feedItem("42", "3.1.4", "https://example.org/")));
  });
  serve(server);
  auto delegate = std::make_shared<RecordingDelegate>();
  _updater->setDelegate(delegate);

  ASSERT_TRUE(checkNow());
  ASSERT_EQ(server.requests().size(), 1u);
  // Only what the delegate adds; the profile stays home.
  EXPECT_EQ(requestTarget(server.requests()[0]), "/appcast.xml?channel=stable%20%26%20beta&usageTime=75");
  // The delegate is asked even when the profile is not allowed, and is told so.
  EXPECT_EQ(delegate->asked, std::vector<bool>{false});

  _alerts.clear();
  _updater->setSendsSystemProfile(true);
  EXPECT_TRUE(defaults()->boolForKey(Updater::kSendsSystemProfileKey));
  ASSERT_TRUE(checkNow());
  ASSERT_EQ(server.requests().size(), 2u);
  const std::string target = requestTarget(server.requests()[1]);
  // rfind with position 0 tests whether the target starts with this text: the delegate's
  // parameters first, then the profile. The values that follow depend on the machine, so the next
  // line looks only for their names.
  EXPECT_EQ(target.rfind("/appcast.xml?channel=stable%20%26%20beta&usageTime=75&appName=Quellora&appVersion=42&osName=Linux&", 0), 0u)
      << target;
  for (const char* key : {"&osVersion=", "&cpuArch=", "&ncpu="}) EXPECT_NE(target.find(key), std::string::npos) << key;
  EXPECT_EQ(delegate->asked, (std::vector<bool>{false, true}));

  // Without a delegate and without the profile the request carries nothing.
  _alerts.clear();
  _updater->setDelegate(nullptr);
  _updater->setSendsSystemProfile(false);
  ASSERT_TRUE(checkNow());
  // An exact match, so not even a bare question mark may be left behind.
  EXPECT_EQ(requestTarget(server.requests().back()), "/appcast.xml");
}

TEST_F(UpdaterTest, ScheduledChecksRunWhenDueAndShowOnlyNewerBuilds) {
  std::string answer = feed(feedItem("42", "3.1.4", "https://example.org/"));
  // Guards the answer, which the test replaces while the server's handler may read it. Both are
  // declared before the server and so outlive it.
  std::mutex answerLock;
  TestHttpServer server([&](const std::string&) {
    std::lock_guard guard(answerLock);
    return TestHttpServer::reply("200 OK", answer);
  });
  serve(server);
  defaults()->setBool(true, Updater::kAutomaticChecksKey);
  defaults()->setInteger(7200, Updater::kCheckIntervalKey);
  // Three intervals of 7200 s back, or six hours, which makes the first check overdue.
  const double longAgo = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 3 * 7200;
  defaults()->setDouble(longAgo, Updater::kLastCheckTimeKey);

  _updater->startUpdateCycle();
  // A scheduled check that finds nothing newer shows no alert, so its end is recognised by the
  // stored time moving forward.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(
      [&] { return defaults()->doubleForKey(Updater::kLastCheckTimeKey) > longAgo; }, kPatience));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(_alerts.empty());
  // The next one is an interval away.
  foundation::RunLoop::main().runFor(300ms);
  EXPECT_EQ(server.requests().size(), 1u);

  // A check found due by a changed setting shows a newer build.
  {
    std::lock_guard guard(answerLock);
    answer = feed(feedItem("43", "3.2", "https://example.org/"));
  }
  // The time is set back before the interval changes, so when the new interval of 3600 s is
  // noticed, the last check already lies six intervals in the past.
  defaults()->setDouble(longAgo, Updater::kLastCheckTimeKey);
  defaults()->setInteger(3600, Updater::kCheckIntervalKey);
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !_alerts.empty(); }, kPatience));
  EXPECT_EQ(_alerts[0].message, "A new version of Quellora is available!");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UpdaterTest, ACheckNowDuringAScheduledCheckShowsThatChecksOutcome) {
  // Both flags pass between the test and the server's handler, hence atomic: one tells that the
  // request has arrived, the other lets the reply go.
  std::atomic<bool> asked{false};
  std::atomic<bool> release{false};
  TestHttpServer server([&](const std::string&) {
    asked = true;
    // Keeps the scheduled check under way until the test has asked for its own. The count limits
    // the wait to 2400 times 25 ms, or one minute, if the release never comes.
    for (int i = 0; i < 2400 && !release; ++i) std::this_thread::sleep_for(25ms);
    return TestHttpServer::reply("200 OK", feed(feedItem("42", "3.1.4", "https://example.org/")));
  });
  serve(server);
  defaults()->setBool(true, Updater::kAutomaticChecksKey);
  defaults()->setDouble(0, Updater::kLastCheckTimeKey);
  _updater->startUpdateCycle();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return asked.load(); }, kPatience));
  EXPECT_TRUE(_updater->updateInProgress());
  _updater->checkForUpdates(nullptr);
  // Only after the call above: released earlier, the scheduled check could end silently before
  // anyone had asked to see its outcome.
  release = true;
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !_alerts.empty(); }, kPatience));
  EXPECT_EQ(_alerts[0].message, "You're up to date!");
  // One request served both, so the second check joined the first and did not start its own.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterTest, NoScheduledChecksWhileAutomaticChecksAreOff) {
  TestHttpServer server([](const std::string&) {
    return TestHttpServer::reply("200 OK", feed(feedItem("43", "3.2", "https://example.org/")));
  });
  serve(server);
  defaults()->setBool(false, Updater::kAutomaticChecksKey);
  _updater->startUpdateCycle();
  // Gives a check that should not happen half a second to show itself.
  foundation::RunLoop::main().runFor(500ms);
  EXPECT_TRUE(server.requests().empty());
  // Turning them on starts the overdue check.
  defaults()->setBool(true, Updater::kAutomaticChecksKey);
  // The cycle is not started again, so the updater has to notice the changed setting by itself.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !_alerts.empty(); }, kPatience));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterTest, TheIntervalIsNeverShorterThanAnHour) {
  for (double seconds : {0.0, -5.0, 10.0}) {
    // The limit has to hold for values passed to the setter and for values written straight into
    // the defaults, so both ways are tried with zero, a negative and a too short interval.
    _updater->setUpdateCheckInterval(seconds);
    EXPECT_EQ(_updater->updateCheckInterval(), Updater::kMinimumCheckInterval) << seconds;
    defaults()->setDouble(seconds, Updater::kCheckIntervalKey);
    EXPECT_EQ(_updater->updateCheckInterval(), Updater::kMinimumCheckInterval) << seconds;
  }
  // Seven days, well above the minimum, come back unchanged.
  _updater->setUpdateCheckInterval(604800);
  EXPECT_EQ(_updater->updateCheckInterval(), 604800);
}

}  // namespace
}  // namespace updates
