// The player model on real pages: a browser view over headless Chromium with the bundle's helper and
// prefix script, whose delegate hands the page's loads and posts to a MusicPlayer as the
// application's controller does. Pages set their Media Session handlers where pages do, adapters
// break, and frames of other sites post.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../cef/TestHttpServer.h"
#include "ShellTestSupport.h"
#include "app/MusicPlayer.h"
#include "app/SimpleHandler.h"
#include "app/ZVApplicationSupport.h"
#include "app/ZVWebFrame.h"
#include "app/ZVWebView.h"
#include "foundation/Bundle.h"
#include "foundation/SystemLog.h"

namespace quellora {
namespace {

using cef::test::TestHttpServer;

// Forwards what the application's controller forwards, and keeps the page's logs and posts.
class PlayerDelegate : public ZVWebViewDelegate {
 public:
  explicit PlayerDelegate(std::shared_ptr<MusicPlayer> player) : _player(std::move(player)) {}

  bool implements(Operation operation) const override {
    return operation == Operation::DidLogMessage || operation == Operation::DidStartLoadForFrame ||
           operation == Operation::FrameDidPostValue;
  }
  void webViewDidLogMessage(ZVWebView&, const std::string& message) override { logs.push_back(message); }
  void webViewDidStartLoadForFrame(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame) override {
    _player->webViewDidStartLoadForFrame(&view, frame);
  }
  void webViewFrameDidPostValue(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame, const std::string& name,
                                const std::string& value) override {
    posts.push_back(name + "=" + value);
    _player->webViewFrameDidPostValue(&view, frame, name, value);
  }
  bool webViewPopupWindowForURL(ZVWebView&, const std::optional<foundation::Url>&) override { return false; }

  bool logged(const std::string& part) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& log) { return log.find(part) != std::string::npos; });
  }
  bool posted(const std::string& post) const { return std::find(posts.begin(), posts.end(), post) != posts.end(); }

  std::vector<std::string> logs;
  std::vector<std::string> posts;

 private:
  std::shared_ptr<MusicPlayer> _player;
};

// A Media Session handler that tells the test it ran.
std::string handler(const std::string& action) {
  return "navigator.mediaSession.setActionHandler('" + action + "', () => __quellora__.post('handler', '" + action +
         "'));";
}

class PagePlayerIntegrationTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    _temporaryHome->environment().set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
    foundation::Bundle::resetMainForTesting();
    ASSERT_TRUE(startBrowser());
  }

  void TearDown() override {
    _view.reset();
    ShellTest::TearDown();
    foundation::Bundle::resetMainForTesting();
  }

  // `path` on the test server under the host `host` (any *.localhost is this machine).
  std::string url(const std::string& host, const std::string& path) const {
    const std::string origin = _server.origin();
    return "http://" + host + origin.substr(origin.rfind(':')) + path;
  }

  void writeUserAdapter(const std::string& name, const std::string& text) {
    const std::filesystem::path folder = std::filesystem::path(*ZVApplicationSupport::path()) / "User";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << text;
  }

  // A player (made after the adapters are in place, as at launch) and a view of `address`.
  void open(const std::string& address) {
    _player = MusicPlayer::create(std::make_shared<CommandCenter>());
    _delegate = std::make_shared<PlayerDelegate>(_player);
    _view = ZVWebView::create(appkit::Rect(0, 0, 800, 600), *foundation::Url::fromString(address));
    _view->setDelegate(_delegate);
  }

  CefRefPtr<CefFrame> mainFrame() const { return _view->handler()->browser()->GetMainFrame(); }

  TestHttpServer _server{"127.0.0.1"};
  std::shared_ptr<MusicPlayer> _player;
  std::shared_ptr<PlayerDelegate> _delegate;
  std::shared_ptr<ZVWebView> _view;
};

// The prefix runs before the page's own scripts, so the generic defaults see handlers set in the
// head, at the end of the body and on DOMContentLoaded, and follow handlers set and cleared later.
TEST_F(PagePlayerIntegrationTest, MediaSessionHandlersSetWhereverThePageSetsThemDriveTheCommands) {
  _server.route("/session.html",
                TestHttpServer::Response::html(
                    "<html><head><title>Session</title><script>" + handler("nexttrack") + "</script></head><body>"
                    "<script>document.addEventListener('DOMContentLoaded', () => {" + handler("play") +
                    handler("pause") + "});</script><p>no media element</p><script>" + handler("previoustrack") +
                    "</script></body></html>"));
  open(url("session.localhost", "/session.html"));
  ASSERT_TRUE(waitFor([&] { return _player->service() && NextSongCommand->isEnabled(); }))
      << "posts: " << _delegate->posts.size();
  EXPECT_TRUE(PlayPauseCommand->isEnabled());
  EXPECT_TRUE(PreviousSongCommand->isEnabled());
  EXPECT_FALSE(LikeSongCommand->isEnabled());

  // The page's own handler answers the native command.
  PlayPauseCommand->execute(nullptr);
  EXPECT_TRUE(waitFor([&] { return _delegate->posted("handler=play"); }));
  NextSongCommand->execute(nullptr);
  EXPECT_TRUE(waitFor([&] { return _delegate->posted("handler=nexttrack"); }));

  // A handler that goes disables its command; one that comes later enables it.
  mainFrame()->ExecuteJavaScript("navigator.mediaSession.setActionHandler('nexttrack', null);", "", 0);
  EXPECT_TRUE(waitFor([&] { return !NextSongCommand->isEnabled(); }));
  mainFrame()->ExecuteJavaScript(handler("nexttrack"), "", 0);
  EXPECT_TRUE(waitFor([&] { return NextSongCommand->isEnabled(); }));
}

// An adapter that does not parse is reported with its file and line, and the page still gets the
// prefix's generic defaults; an adapter that fails as it runs names its file too.
TEST_F(PagePlayerIntegrationTest, ABrokenAdapterIsLoggedWithItsFileAndThePrefixStillRuns) {
  _server.route("/radio.html", TestHttpServer::Response::html("<html><head><script>" + handler("play") +
                                                              "</script></head><body>radio</body></html>"));
  writeUserAdapter("brokenradio.js", "adapter.title = 'Broken';\nvar x = 1;\nthis is no script;\n");
  writeUserAdapter("throwingradio.js", "adapter.title = 'Throwing';\nnull.x;\n");
  struct Case {
    const char* host;
    std::string log;
  };
  const std::string folder = *ZVApplicationSupport::path() + "/User/";
  for (const Case& c : {Case{"brokenradio.localhost", "Adapter " + folder + "brokenradio.js line 3: SyntaxError"},
                        Case{"throwingradio.localhost", folder + "throwingradio.js: TypeError"}}) {
    SCOPED_TRACE(c.host);
    open(url(c.host, "/radio.html"));
    EXPECT_TRUE(waitFor([&] { return _player->service() && PlayPauseCommand->isEnabled(); }));
    EXPECT_TRUE(waitFor([&] { return _delegate->logged(c.log); }))
        << (_delegate->logs.empty() ? "nothing logged" : _delegate->logs.front());
    PlayPauseCommand->execute(nullptr);
    EXPECT_TRUE(waitFor([&] { return _delegate->posted("handler=play"); }));
  }
}

// What the application logs while the object lives.
class LogCapture {
 public:
  explicit LogCapture(const std::string& path) : _path(path) {
    _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    foundation::SystemLog::addOutputFile(_fd);
  }
  ~LogCapture() {
    foundation::SystemLog::removeOutputFile(_fd);
    ::close(_fd);
  }
  size_t linesWith(const std::string& part) const {
    std::ifstream in(_path);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos;
    return count;
  }

 private:
  std::string _path;
  int _fd;
};

// A page of the service with a child frame of its own site (taken) and an advertisement of another
// site (ignored, logged once) that posts a song, enables a command and publishes a service.
TEST_F(PagePlayerIntegrationTest, OnlyTheServicesOwnFramesSpeakForIt) {
  const std::string ownChild = url("player.service.localhost", "/player.html");
  const std::string advertisement = url("ads.localhost", "/ad.html");
  _server.route("/main.html", TestHttpServer::Response::html(
                                  "<html><head><script>" + handler("play") + handler("pause") +
                                  "</script></head><body><iframe src='" + ownChild + "'></iframe>"
                                  "<iframe src='" + advertisement + "'></iframe></body></html>"));
  _server.route("/player.html", TestHttpServer::Response::html(
                                    "<html><body><script>"
                                    "window.top.postMessage('ready', '*');"
                                    "addEventListener('message', () => {"
                                    " __quellora__.post('songTitle', 'Own Song'); __quellora__.post('songArtist', 'Own');"
                                    " __quellora__.post('songAlbum', 'Album'); __quellora__.post('publishSong', '');"
                                    "});</script></body></html>"));
  // The advertisement also runs its own Media Session handler, which the player must never call.
  _server.route("/ad.html", TestHttpServer::Response::html(
                                "<html><body><script>" + handler("nexttrack") +
                                "navigator.mediaSession.setActionHandler('play', () => __quellora__.post('handler', 'ad'));"
                                "const takeOver = () => {"
                                " __quellora__.post('songTitle', 'Buy Now'); __quellora__.post('songArtist', 'Ads');"
                                " __quellora__.post('songAlbum', 'Ads'); __quellora__.post('publishSong', '');"
                                " __quellora__.post('enable', 'playPause'); __quellora__.post('publishService', '');"
                                " __quellora__.post('taken', 'over');"
                                "};"
                                "addEventListener('message', takeOver);</script></body></html>"));
  LogCapture log(_home + "/captured.log");
  open(url("service.localhost", "/main.html"));
  ASSERT_TRUE(waitFor([&] { return _player->service() && PlayPauseCommand->isEnabled(); }));
  EXPECT_FALSE(NextSongCommand->isEnabled()) << "the advertisement's handler enabled a command";

  // Both children post (twice, after the service is up).
  for (int round = 0; round < 2; ++round) {
    size_t before = std::count(_delegate->posts.begin(), _delegate->posts.end(), "taken=over");
    mainFrame()->ExecuteJavaScript("for (const f of document.querySelectorAll('iframe')) f.contentWindow.postMessage('go', '*');",
                                   "", 0);
    ASSERT_TRUE(waitFor([&] {
      return static_cast<size_t>(std::count(_delegate->posts.begin(), _delegate->posts.end(), "taken=over")) > before &&
             _player->song();
    }));
  }
  ASSERT_TRUE(_player->song());
  EXPECT_EQ(_player->song()->title(), "Own Song");
  EXPECT_TRUE(PlayPauseCommand->isEnabled());
  ASSERT_TRUE(PlayPauseCommand->context());
  EXPECT_TRUE(PlayPauseCommand->context()->isMainFrame());
  PlayPauseCommand->execute(nullptr);
  EXPECT_TRUE(waitFor([&] { return _delegate->posted("handler=play"); }));
  EXPECT_FALSE(_delegate->posted("handler=ad"));
  EXPECT_EQ(log.linesWith("Ignored the posts of a frame of another site: " + advertisement), 1u);
  EXPECT_EQ(log.linesWith("Ignored the posts of a frame of another site"), 1u);
}

}  // namespace
}  // namespace quellora
