// The news rules against a news server on 127.0.0.1, and the news window's policy, error page and
// closing with a recording page renderer in place of the browser.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BundleEnvironment.h"
#include "TemporaryHome.h"
#include "app/Logging.h"
#include "app/ZVExtensions.h"
#include "appkit/Button.h"
#include "appkit/TextField.h"
#include "appkit/Workspace.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/foundation/url/TestHttpServer.h"
#include "ui/NewsController.h"
#include "ui/NewsWindowController.h"

namespace quellora {
namespace {

using foundation::testing::TestHttpServer;
using namespace std::chrono_literals;

// Pages the window asks for, instead of a browser.
class RecordingRenderer : public appkit::WebViewBackend {
 public:
  // Both kinds of load go into one list in the order they come. An HTML load is written as
  // "html[base URL] text", so "html[] ..." means that no base URL was given.
  std::vector<std::string> loads;
  void loadURL(appkit::WebFrame&, const std::string& url) override { loads.push_back(url); }
  void loadHTMLString(appkit::WebFrame&, const std::string& html, const std::string& baseURL) override {
    loads.push_back("html[" + baseURL + "] " + html);
  }
};

// Keeps the query, as the tests compare it: "GET /news/?op=new HTTP/1.1" gives "/news/?op=new".
std::string requestTarget(const std::string& request) {
  const auto start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// Asked for anew at each use, because SetUp and TearDown reset the shared object and a pointer
// kept across a reset would refer to the old one.
std::shared_ptr<foundation::UserDefaults> defaults() { return foundation::UserDefaults::standardUserDefaults(); }

// One bundle for the whole program: the log file opens once per process.
auto* const kNewsBundle = testing::addBundleEnvironment("77", std::vector<std::filesystem::path>{QUELLORA_RESOURCES_DIR "/NewsWindow.json"});

class NewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home comes first: the defaults are reset further down, so that they start from this
    // test's empty home and not from what an earlier test stored.
    _home.emplace();
    _environment.set("XDG_DATA_HOME", kNewsBundle->fixture().dataHome().string());
    // The first language listed is what the requests carry, hence "lang=de" in the expected
    // addresses.
    _environment.set("LANGUAGE", "de:en");
    foundation::UserDefaults::resetStandardUserDefaults();
    // The log is shared by the tests of this process and keeps growing. Its length at the start
    // lets newLog() return just what this test has added.
    _logStart = log().size();
  }
  void TearDown() override {
    // Closing makes the shared controller go away, so the next test starts with a new one and with
    // no window on screen.
    if (auto window = NewsWindowController::sharedController()) window->close();
    foundation::UserDefaults::resetStandardUserDefaults();
  }

  static std::string log() {
    auto path = LogFilePath();
    // Without a log file the text is empty, which gives a start offset of 0 and keeps the substr
    // in newLog() in range.
    return path ? testing::readText(*path) : std::string();
  }
  std::string newLog() const { return log().substr(_logStart); }

  // The address is stored without a closing slash; the request adds "/?op=..." to it. A base
  // ending in "/news" is thus asked for as "/news/?op=first&...".
  static void useServer(const std::string& base) { defaults()->setObject(base, NewsController::kNewsURLKey); }

  // The window as it is now, with the recording renderer in place of the browser.
  static std::shared_ptr<NewsWindowController> window(RecordingRenderer** renderer = nullptr) {
    // A recorder that is already in place is kept, so a second call does not lose its list. Loads
    // that took place before the first call are not in the list, since the recorder was not there
    // yet.
    auto controller = NewsWindowController::sharedController();
    if (!controller) return nullptr;
    auto recording = std::dynamic_pointer_cast<RecordingRenderer>(controller->webView()->backend());
    if (!recording) {
      recording = std::make_shared<RecordingRenderer>();
      controller->webView()->setBackend(recording);
    }
    // The caller gets a plain pointer without ownership. It is good only while the web view keeps
    // this backend, so the controller has to be held alongside it.
    if (renderer) *renderer = recording.get();
    return controller;
  }
  // Takes no arguments, so it can be passed to runUntil as it is. A missing controller counts as
  // not shown.
  static bool windowShown() {
    auto controller = NewsWindowController::sharedController();
    return controller && controller->window()->isVisible();
  }

  std::optional<foundation::testing::TemporaryHome> _home;
  foundation::testing::ScopedEnvironment _environment;
  size_t _logStart = 0;
};

// One launch: what the defaults hold beforehand, what the server answers, and what must be
// requested, stored, shown and logged afterwards. Tests fill it by position, so the order of the
// fields matters.
struct LaunchCase {
  const char* name;
  // No value means that no article was ever stored, and the launch then asks with op=first. With a
  // stored identifier it asks with op=new.
  std::optional<std::string> storedLast;
  bool storedShowAgain;
  std::optional<std::string> reply;  // the whole HTTP answer; none: the server holds the request
  std::string expectedRequestOp;     // empty: no request
  // No value means that the key must still be absent afterwards, which is how a failed or useless
  // answer is told from an accepted one.
  std::optional<std::string> expectedLast;
  std::string expectedArticleOp;  // empty: no window
  std::string expectedLogLine;    // empty: nothing logged
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the type.
// Without it a failure would print the raw bytes of the structure.
void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class NewsLaunchTest : public NewsTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(NewsLaunchTest, LaunchCheck) {
  const LaunchCase& c = GetParam();
  // Declared before the server, so it is destroyed after it and the handler's reference stays
  // valid while the server can still call it.
  std::optional<std::string> reply = c.reply;
  TestHttpServer server([&](const std::string&) { return reply; });
  useServer(server.url("/news"));
  // Left unset rather than set to an empty string, as a missing key is what marks a first launch.
  if (c.storedLast) defaults()->setObject(*c.storedLast, NewsController::kNewsLastKey);
  defaults()->setBool(c.storedShowAgain, NewsController::kNewsShowAgainKey);

  NewsController::checkForUpdates();

  if (!c.expectedRequestOp.empty()) {
    // The request goes out while the run loop runs, so it has to be waited for. The assertion also
    // keeps front() from being called on an empty list.
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !server.requests().empty(); }, 10s));
    EXPECT_EQ(requestTarget(server.requests().front()),
              "/news/?op=" + c.expectedRequestOp + "&appname=Quellora&version=77&lang=de");
  }
  // Each case waits for its own last visible effect. A log line goes first, then the window, and
  // only a case with neither has to spend a fixed time.
  if (!c.expectedLogLine.empty()) {
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return newLog().find(c.expectedLogLine) != std::string::npos; }, 10s))
        << newLog();
  } else if (!c.expectedArticleOp.empty()) {
    EXPECT_TRUE(foundation::RunLoop::main().runUntil(windowShown, 10s));
  } else {
    // Nothing to wait for: give a late answer the time to arrive.
    foundation::RunLoop::main().runFor(500ms);
  }
  // Compared after the wait, since the answer is handled while the run loop runs and the key would
  // still have its old value before that.
  EXPECT_EQ(defaults()->stringForKey(NewsController::kNewsLastKey), c.expectedLast);
  EXPECT_EQ(windowShown(), !c.expectedArticleOp.empty());
  if (!c.expectedArticleOp.empty()) {
    auto controller = NewsWindowController::sharedController();
    ASSERT_TRUE(controller->currentArticleURL());
    EXPECT_EQ(controller->currentArticleURL()->absoluteString(),
              server.url("/news") + "/?op=" + c.expectedArticleOp + "&appname=Quellora&version=77&lang=de");
    EXPECT_FALSE(controller->showAgainButton()->isHidden());
    // Showing an article turns the flag on at once, even where it was off before. It goes off when
    // the user presses OK, so an article left without an answer comes back at the next launch.
    EXPECT_TRUE(defaults()->boolForKey(NewsController::kNewsShowAgainKey));
  }
  if (c.expectedLogLine.empty()) {
    EXPECT_EQ(newLog().find("** Warning"), std::string::npos) << newLog();
  }
}

// The text of the error follows this prefix. Tests that cannot foresee its wording search for the
// prefix alone, while the case of the 500 answer adds the exact ending.
const std::string kFetchFailedFirst = "** Warning: News service failed to fetch first article: ";

// With "41" stored, the answer "42" is stored and shown; with "42" stored, the same answer opens
// no window. When the flag is on, "41" is shown although the server would offer "42". A closing
// line break is cut off, but two words are refused and logged. Empty and invalid UTF-8 answers are
// dropped without a warning. The identifier is stored as received and encoded only in the address:
// "a&op=x#y" becomes "a%26op%3Dx%23y", so it cannot add parameters of its own.
INSTANTIATE_TEST_SUITE_P(
    News, NewsLaunchTest,
    ::testing::Values(
        LaunchCase{"FirstLaunch", std::nullopt, false, TestHttpServer::reply("200 OK", "42"), "first", "42", "42", ""},
        LaunchCase{"NewArticle", "41", false, TestHttpServer::reply("200 OK", "42"), "new", "42", "42", ""},
        LaunchCase{"SameArticle", "42", false, TestHttpServer::reply("200 OK", "42"), "new", "42", "", ""},
        LaunchCase{"ShowAgainAsksNothing", "41", true, TestHttpServer::reply("200 OK", "42"), "", "41", "41", ""},
        LaunchCase{"TwoWords", std::nullopt, false, TestHttpServer::reply("200 OK", "a b"), "first", std::nullopt, "",
                   "** Warning: unexpected result from news server 'a b'"},
        LaunchCase{"EmptyReply", std::nullopt, false, TestHttpServer::reply("200 OK", ""), "first", std::nullopt, "", ""},
        LaunchCase{"InvalidUtf8", std::nullopt, false, TestHttpServer::reply("200 OK", "4\xff\xfe"), "first",
                   std::nullopt, "", ""},
        LaunchCase{"ServerError", std::nullopt, false, TestHttpServer::reply("500 Internal Server Error", "42"),
                   "first", std::nullopt, "", kFetchFailedFirst + "the server answered 500"},
        LaunchCase{"TrailingLineBreak", std::nullopt, false, TestHttpServer::reply("200 OK", "42\n"), "first", "42",
                   "42", ""},
        LaunchCase{"IdentifierIsEncoded", "41", false, TestHttpServer::reply("200 OK", "a&op=x#y"), "new", "a&op=x#y",
                   "a%26op%3Dx%23y", ""}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return info.param.name; });

TEST_F(NewsTest, RefusedConnectionIsLoggedAndShowsNothing) {
  int port = 0;
  {
    // Started only to learn a port number. The scope ends the server again, so nothing listens
    // there when the check connects.
    TestHttpServer closed([](const std::string&) { return std::nullopt; });
    port = closed.port();
  }
  useServer("http://127.0.0.1:" + std::to_string(port) + "/news");
  NewsController::checkForUpdates();
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return newLog().find(kFetchFailedFirst) != std::string::npos; }, 10s));
  EXPECT_FALSE(defaults()->stringForKey(NewsController::kNewsLastKey));
  EXPECT_FALSE(windowShown());
}

TEST_F(NewsTest, ServerThatNeverAnswersLeavesTheMainQueueRunning) {
  // Held by pointer, so the test can end the server halfway and thereby drop the waiting
  // connection.
  auto server = std::make_unique<TestHttpServer>([](const std::string&) { return std::nullopt; });
  useServer(server->url("/news"));
  NewsController::checkForUpdates();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !server->requests().empty(); }, 10s));
  // The main queue goes on while the request waits.
  int ticks = 0;
  // Five timers of 10 ms each count up on the main queue. If the request blocked the main thread,
  // the wait for all five would run out after its 5 seconds.
  for (int i = 0; i < 5; ++i) foundation::DispatchQueue::main().after(10ms, [&] { ++ticks; });
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return ticks == 5; }, 5s));
  EXPECT_FALSE(windowShown());
  server.reset();  // the connection drops: a failure, logged
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return newLog().find(kFetchFailedFirst) != std::string::npos; }, 10s));
  EXPECT_FALSE(defaults()->stringForKey(NewsController::kNewsLastKey));
}

// No address is stored in the fresh defaults. The run loop is not run between the call and the
// check, so the warning has to be written before showNewest() returns.
TEST_F(NewsTest, NoServiceAddressIsLogged) {
  NewsController::showNewest();
  EXPECT_NE(newLog().find("** Warning: News service failed to fetch new article: "), std::string::npos) << newLog();
  EXPECT_FALSE(windowShown());
}

// The server answers "1" while "7" is stored. The first article is shown without its button and
// without replacing "7", yet the flag goes on. The next launch therefore shows the stored article,
// as the case ShowAgainAsksNothing does.
TEST_F(NewsTest, WelcomeAfterFirstLaunchKeepsTheStoredArticle) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::reply("200 OK", "1"); });
  useServer(server.url("/news"));
  defaults()->setObject("7", NewsController::kNewsLastKey);
  defaults()->setBool(false, NewsController::kNewsShowAgainKey);
  NewsController::showFirst();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(windowShown, 10s));
  auto controller = window();
  EXPECT_TRUE(controller->showAgainButton()->isHidden());
  EXPECT_EQ(defaults()->stringForKey(NewsController::kNewsLastKey), "7");
  EXPECT_TRUE(defaults()->boolForKey(NewsController::kNewsShowAgainKey));
}

// An address is set but nothing is requested from it: the window is up as soon as showLast()
// returns, with the message in place of an article.
TEST_F(NewsTest, ShowLastWithNothingStoredShowsTheNoNewsMessage) {
  useServer("http://127.0.0.1:1/news");
  NewsController::showLast();
  auto controller = window();
  ASSERT_TRUE(controller);
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_FALSE(controller->noNewsTodayText()->isHidden());
  EXPECT_FALSE(controller->showAgainButton()->isHidden());
  EXPECT_FALSE(controller->currentArticleURL());
}

TEST_F(NewsTest, ButtonsAndClosing) {
  useServer("http://127.0.0.1:1/news");
  defaults()->setObject("5", NewsController::kNewsLastKey);
  NewsController::showLast();
  // Keeping this reference also makes the later comparison sound: while the first controller is
  // alive, the second cannot be given the same memory address.
  auto first = window();
  ASSERT_TRUE(first);
  // Stores the wish to see the article again and closes the window. The OK button further down
  // closes it too, but clears the flag.
  first->showAgainLater(nullptr);
  EXPECT_TRUE(defaults()->boolForKey(NewsController::kNewsShowAgainKey));
  EXPECT_FALSE(first->window()->isVisible());

  // The closed window's controller was dropped; the next one is new.
  NewsController::showLast();
  auto second = window();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  second->ok(nullptr);
  EXPECT_FALSE(defaults()->boolForKey(NewsController::kNewsShowAgainKey));
  EXPECT_FALSE(second->window()->isVisible());
  // The test still holds the closed window, so the window must have let go of its delegate to send
  // nothing more to the controller.
  EXPECT_EQ(second->window()->delegate(), nullptr);
}

// One navigation and its two results: whether the view goes on with it, and whether the URL is
// handed to the user's browser. Both being false means that the navigation is dropped altogether.
struct PolicyCase {
  const char* name;
  // The text "$article" stands for the address of the article on show, which is known only once
  // the window exists.
  std::string url;
  bool mainFrame;
  appkit::WebNavigationType type;
  bool used;
  bool openedOutside;
};

void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.name; }

class NewsPolicyTest : public NewsTest, public ::testing::WithParamInterface<PolicyCase> {};

// What the desktop was asked to open while `run` ran: the opener records its argument, and a last
// sentinel URL shows when every earlier opener has been started.
std::vector<std::string> urlsOpenedBy(const std::function<void()>& run) {
  // Needs HOME to be set. The folder lies inside it, so the script and its record go away with the
  // test's home.
  const auto folder = std::filesystem::path(::getenv("HOME")) / "opener";
  std::filesystem::create_directories(folder);
  const auto script = folder / "opener";
  const auto record = folder / "opened";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  foundation::testing::ScopedEnvironment environment;
  environment.set("QUELLORA_OPENER", script.string());
  // Runs with the recording opener already in the environment, so what it opens lands in the
  // record.
  run();
  const std::string sentinel = "about:sentinel";
  // Goes through the same opener as the URLs under test, so finding it in the record is the sign
  // to stop waiting.
  appkit::Workspace::sharedWorkspace().openURL(sentinel);
  std::vector<std::string> lines;
  // Up to 400 rounds of 25 ms, about 10 seconds. The list is cleared and the file read from the
  // start each time, so no line is counted twice. When the time runs out, the lines found so far
  // are returned.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(record);
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (std::find(lines.begin(), lines.end(), sentinel) != lines.end()) break;
    std::this_thread::sleep_for(25ms);
  }
  // The file is removed so that another call in the same home starts with an empty record.
  std::filesystem::remove(record);
  std::erase(lines, sentinel);
  return lines;
}

TEST_P(NewsPolicyTest, Navigation) {
  const PolicyCase& c = GetParam();
  useServer("http://127.0.0.1:1/news");
  defaults()->setObject("5", NewsController::kNewsLastKey);
  NewsController::showLast();
  auto controller = window();
  ASSERT_TRUE(controller);
  appkit::WebView& view = *controller->webView();
  const std::string url = c.url == "$article" ? controller->currentArticleURL()->absoluteString() : c.url;
  auto frame = c.mainFrame ? view.mainFrame() : view.childFrame("child");
  bool used = false;
  // The decision is made inside the callback, because only what is opened during it is recorded.
  const auto opened = urlsOpenedBy([&] { used = view.decidePolicyForNavigation(url, *frame, c.type); });
  EXPECT_EQ(used, c.used);
  EXPECT_EQ(opened, c.openedOutside ? std::vector<std::string>{url} : std::vector<std::string>{});
}

// In the main frame, a clicked web link leaves for the user's browser, while the article itself
// and a redirect stay. A clicked mail link is neither loaded nor opened. Inside a child frame web
// pages load even when clicked, as they do not replace the article. A file URL is refused in both
// kinds of frame.
INSTANTIATE_TEST_SUITE_P(
    News, NewsPolicyTest,
    ::testing::Values(
        PolicyCase{"Article", "$article", true, appkit::kWebNavigationTypeLinkClicked, true, false},
        PolicyCase{"ClickedLink", "https://example.org/more", true, appkit::kWebNavigationTypeLinkClicked, false, true},
        PolicyCase{"ClickedMailLink", "mailto:news@example.org", true, appkit::kWebNavigationTypeLinkClicked, false, false},
        PolicyCase{"Redirect", "http://127.0.0.1:1/moved", true, appkit::kWebNavigationTypeOther, true, false},
        PolicyCase{"Frame", "https://ads.example.org/frame", false, appkit::kWebNavigationTypeOther, true, false},
        PolicyCase{"ClickInFrame", "https://example.org/in-frame", false, appkit::kWebNavigationTypeLinkClicked, true,
                   false},
        PolicyCase{"LocalFile", "file:///etc/passwd", true, appkit::kWebNavigationTypeOther, false, false},
        PolicyCase{"LocalFileInFrame", "file:///etc/passwd", false, appkit::kWebNavigationTypeOther, false, false}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

TEST_F(NewsTest, ErrorPageEscapesWhatItShows) {
  // The identifier holds a quote and angle brackets, which would end the link's attribute and
  // start a tag if they reached the error page unchanged.
  TestHttpServer server([](const std::string&) { return TestHttpServer::reply("200 OK", "x'><b>"); });
  useServer(server.url("/news"));
  NewsController::showFirst();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(windowShown, 10s));
  RecordingRenderer* renderer = nullptr;
  // The recorder goes in after the article was asked for, so its list starts empty and holds only
  // what the failures below cause.
  auto controller = window(&renderer);
  appkit::WebView& view = *controller->webView();

  // A cancelled load and a frame's failure leave the page alone.
  view.didFailProvisionalLoad({"NSURLErrorDomain", foundation::Error::kCancelledCode, "cancelled", {}}, *view.mainFrame());
  // The same code in the main frame brings up the error page a few lines on, so it is the frame
  // that makes the difference here, not the error.
  view.didFailLoad({"NSURLErrorDomain", -102, "refused", {}}, *view.childFrame("child"));
  EXPECT_TRUE(renderer->loads.empty());

  // The angle brackets in the message must come out as entities in the page.
  view.didFailLoad({"NSURLErrorDomain", -102, "net::ERR_<CONNECTION>", {}}, *view.mainFrame());
  ASSERT_EQ(renderer->loads.size(), 1u);
  const std::string article = controller->currentArticleURL()->absoluteString();
  // Two kinds of escaping meet here: the message and the address are both escaped for HTML, while
  // the identifier inside the address was percent-encoded before that.
  EXPECT_EQ(renderer->loads[0],
            "html[] <html> <head><title>Oops!</title></head> <body>  <h1>Oops!</h1>  <p>Unable to load the requested "
            "page: net::ERR_&lt;CONNECTION&gt;</p>  <p><a href='" + htmlEscaped(article) + "'>Try again</a></p> </body></html>");
  // The quote became %27 and the brackets %3E and %3C, so the encoding took place when the address
  // was built and not first on the error page.
  EXPECT_NE(article.find("x%27%3E%3Cb%3E"), std::string::npos) << article;
}

TEST_F(NewsTest, MainFrameTitleNamesTheWindow) {
  useServer("http://127.0.0.1:1/news");
  NewsController::showLast();
  auto controller = window();
  appkit::WebView& view = *controller->webView();
  view.didReceiveTitle("In a frame", *view.childFrame("child"));
  // The window takes the title of its main frame, not that of a page embedded in the article.
  view.didReceiveTitle("Today's news", *view.mainFrame());
  EXPECT_EQ(controller->window()->title(), "Today's news");
}

}  // namespace
}  // namespace quellora
