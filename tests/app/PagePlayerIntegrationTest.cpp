// The player model on real pages: a browser view over headless Chromium with the bundle's helper and
// prefix script, whose delegate hands the page's loads and posts to a MusicPlayer as the
// application's controller does. Pages set their Media Session handlers where pages do, adapters
// break, and frames of other sites post.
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

}  // namespace
}  // namespace quellora
