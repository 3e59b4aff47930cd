// The player model on real pages: a browser view over headless Chromium with the bundle's helper and
// prefix script, whose delegate hands the page's loads and posts to a MusicPlayer as the
// application's controller does. Pages set their Media Session handlers where pages do, adapters
// break, and frames of other sites post.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
  EXPECT_TRUE(waitFor([&] {
    return _player->service() && PlayPauseCommand->isEnabled() && NextSongCommand->isEnabled() &&
           PreviousSongCommand->isEnabled();
  })) << "play/pause " << PlayPauseCommand->isEnabled() << ", next " << NextSongCommand->isEnabled() << ", previous "
      << PreviousSongCommand->isEnabled();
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
                                    "__quellora__.post('loaded', 'player');"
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
                                "addEventListener('message', takeOver); __quellora__.post('loaded', 'ad');"
                                "</script></body></html>"));
  LogCapture log(_home + "/captured.log");
  open(url("service.localhost", "/main.html"));
  ASSERT_TRUE(waitFor([&] { return _player->service() && PlayPauseCommand->isEnabled(); }));
  ASSERT_TRUE(waitFor([&] { return _delegate->posted("loaded=player") && _delegate->posted("loaded=ad"); }));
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

// A page whose render process dies leaves no player saying it plays, no song and no command bound
// to the dead page; the log says which page and why.
TEST_F(PagePlayerIntegrationTest, APageWhoseProcessDiesStopsThePlayerAndDisablesItsCommands) {
  _server.route("/playing.html", TestHttpServer::Response::html("<html><body>playing</body></html>"));
  writeUserAdapter("alwaysplaying.js",
                   "adapter.controls.playPause = function () {};\nadapter.playbackState = function () { return 1; };\n"
                   "adapter.song = function () { return {title: 'Forever', artist: 'Loop', album: 'Tape'}; };\n");
  LogCapture log(_home + "/captured.log");
  const std::string page = url("alwaysplaying.localhost", "/playing.html");
  open(page);
  ASSERT_TRUE(waitFor([&] {
    return _player->playbackState() == MusicPlayer::kPlaying && PlayPauseCommand->isEnabled() && _player->song();
  }));
  mainFrame()->LoadURL("chrome://crash");
  EXPECT_TRUE(waitFor([&] { return _player->playbackState() == MusicPlayer::kStopped; }));
  EXPECT_EQ(_player->song(), nullptr);
  for (const auto& command : _player->commands()) {
    EXPECT_FALSE(command->isEnabled()) << command->identifier();
    EXPECT_EQ(command->context(), nullptr) << command->identifier();
  }
  EXPECT_EQ(log.linesWith("The render process of " + page + " has ended: it crashed"), 1u);
  // Loaded again, the page comes back as a service.
  _view->loadURL(*foundation::Url::fromString(page));
  EXPECT_TRUE(waitFor([&] { return _player->playbackState() == MusicPlayer::kPlaying && PlayPauseCommand->isEnabled(); }));
}

// What goes wrong with a page reaches the log file: a failed load, an error answer, and a server
// that takes the connection and never answers.
TEST_F(PagePlayerIntegrationTest, LoadTroublesReachTheLogFile) {
  // Takes connections (the kernel's backlog) and never answers them.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort("127.0.0.1")) + "/";
  const auto savedWait = SimpleHandler::noAnswerWait;
  SimpleHandler::noAnswerWait = std::chrono::seconds(2);

  LogCapture log(_home + "/captured.log");
  struct Case {
    std::string url;
    std::string logged;
  };
  for (const Case& c : {Case{url("missing.localhost", "/nothing-here.html"),
                             "The server answered " + url("missing.localhost", "/nothing-here.html") + " with HTTP status 404"},
                        Case{refusedUrl, "Failed to load URL " + refusedUrl + " with error ERR_CONNECTION_REFUSED (-102)."},
                        Case{silentUrl, "No answer from " + silentUrl + " in 2 seconds; still waiting"}}) {
    SCOPED_TRACE(c.url);
    open(c.url);
    EXPECT_TRUE(waitFor([&] { return log.linesWith(c.logged) == 1; }));
  }
  SimpleHandler::noAnswerWait = savedWait;
  ::close(silent);
}

}  // namespace
}  // namespace quellora
