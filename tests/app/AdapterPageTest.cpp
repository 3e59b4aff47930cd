// The prefix script and the demo adapter in a real page: headless Chromium loads the demo service
// with the wrapped script and a `__quellora__` that relays every post to a real MusicPlayer, whose
// calls into the page run there in turn.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FixtureBundle.h"
#include "app/MusicPlayer.h"
#include "app/ServiceAdapterLocator.h"
#include "app/ZVApplicationSupport.h"
#include "app/ZVWebFrame.h"
#include "cef/ChildProcess.h"
#include "cef/ChromiumLaunch.h"
#include "cef/DevToolsConnection.h"
#include "cef/FramedChannel.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "url/TestHttpServer.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using foundation::RunLoop;
using foundation::testing::TestHttpServer;

constexpr const char* kBinding = "__quelloraRelay";

// The page-side bridge the helper program offers, reduced to a DevTools binding.
constexpr const char* kBridge =
    "var __quellora__ = {"
    "  post: function (name, value) { __quelloraRelay(JSON.stringify(['post', String(name), String(value)])); },"
    "  log: function (text) { __quelloraRelay(JSON.stringify(['log', String(text)])); }"
    "};";

// The page's main frame as the player sees it: scripts run through Runtime.evaluate.
class DevToolsFrame : public CefFrame {
 public:
  DevToolsFrame(cef::DevToolsConnection& connection, std::string session, std::string url)
      : _connection(connection), _session(std::move(session)), _url(std::move(url)) {}
  bool IsValid() override { return true; }
  void LoadURL(const CefString&) override {}
  void LoadString(const CefString&, const CefString&) override {}
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
    _connection.send("Runtime.evaluate", {{"expression", code}}, _session);
  }
  bool IsMain() override { return true; }
  CefString GetURL() override { return _url; }
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }

 private:
  cef::DevToolsConnection& _connection;
  std::string _session;
  std::string _url;
  IMPLEMENT_REFCOUNTING(DevToolsFrame);
};

class AdapterPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const auto chromium = cef::locateChromium(error);
    ASSERT_TRUE(chromium) << error;

    // The real bundle's resources, copied into a fresh per-user folder as at launch.
    ::setenv("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE, 1);
    ::setenv("XDG_DATA_HOME", _fixture.dataHome().c_str(), 1);
    foundation::Bundle::resetMainForTesting();
    ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System");

    const std::string page = testing::readText(std::filesystem::path(QUELLORA_TEST_SOURCE_DIR) / "fixtures" /
                                               "demo-service" / "index.html");
    _server = std::make_unique<TestHttpServer>([page](const std::string& request) {
      if (request.rfind("GET /index.html ", 0) == 0) {
        return TestHttpServer::reply("200 OK", page, "Content-Type: text/html; charset=utf-8\r\n");
      }
      return TestHttpServer::reply("404 Not Found", "");
    });
    // *.localhost is loopback to Chromium, so the demo adapter is chosen by its host.
    _pageUrl = "http://quellorademo.localhost:" + std::to_string(_server->port()) + "/index.html";

    int commands[2], replies[2];
    ASSERT_EQ(::pipe(commands), 0);
    ASSERT_EQ(::pipe(replies), 0);
    cef::ChromiumLaunchOptions options;
    options.executable = *chromium;
    options.userDataDir = (_fixture.dataHome() / "chromium").string();
    options.noSandbox = ::geteuid() == 0;
    ::setenv("HOME", _fixture.dataHome().c_str(), 1);
    // Chromium's singleton socket and cookie go into the fixture, which goes with the test.
    const std::filesystem::path temporary = _fixture.dataHome() / "tmp";
    std::filesystem::create_directories(temporary);
    ASSERT_TRUE(_chromium.spawn(cef::chromiumArguments(options), {{3, commands[0]}, {4, replies[1]}},
                                {{"TMPDIR", temporary.string()}}, error))
        << error;
    ::close(commands[0]);
    ::close(replies[1]);
    _connection = std::make_unique<cef::DevToolsConnection>(
        RunLoop::main().context(), cef::FramedChannel::create(RunLoop::main().context(), replies[0], commands[1]));
    _connection->start([this](const std::string& session, const std::string& method,
                              const json& params) { onEvent(session, method, params); },
                       [] {});
  }

  void TearDown() override {
    _connection.reset();
    _chromium.terminate();
    ::unsetenv("QUELLORA_BUNDLE");
    ::unsetenv("XDG_DATA_HOME");
    foundation::Bundle::resetMainForTesting();
  }

  // Sends a command and runs the main loop until its reply.
  json call(const std::string& method, json params = json::object(), const std::string& session = {}) {
    bool done = false;
    cef::CommandResult result;
    _connection->send(method, std::move(params), session, [&](const cef::CommandResult& r) {
      result = r;
      done = true;
    });
    RunLoop::main().runUntil([&] { return done; }, 15s);
    EXPECT_TRUE(result.ok()) << method << ": " << result.errorMessage;
    return result.result;
  }

  void onEvent(const std::string&, const std::string& method, const json& params) {
    if (method != "Runtime.bindingCalled" || params.value("name", "") != kBinding) return;
    const json call = json::parse(params.value("payload", "[]"), nullptr, false);
    if (!call.is_array() || call.empty()) return;
    if (call[0] == "log") {
      _logs.push_back(call[1]);
      return;
    }
    _posts.push_back(call[1].get<std::string>() + "=" + call[2].get<std::string>());
    _player->webViewFrameDidPostValue(nullptr, _frame, call[1], call[2]);
  }

  // Opens the demo page with the bridge and the wrapped adapter injected before its scripts.
  void openDemoService() {
    _player = MusicPlayer::create(std::make_shared<CommandCenter>());
    const std::string target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    _session = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    call("Runtime.enable", json::object(), _session);
    call("Page.enable", json::object(), _session);
    call("Runtime.addBinding", {{"name", kBinding}}, _session);
    const std::string script = _player->serviceAdapterLocator().scriptForHost(std::string("quellorademo.localhost"));
    call("Page.addScriptToEvaluateOnNewDocument", {{"source", std::string(kBridge) + script}}, _session);
    _frame = ZVWebFrame::fromFrame(new DevToolsFrame(*_connection, _session, _pageUrl));
    _player->webViewDidStartLoadForFrame(nullptr, _frame);
    call("Page.navigate", {{"url", _pageUrl}}, _session);
  }

  bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 15s); }
  bool posted(const std::string& post) const { return std::find(_posts.begin(), _posts.end(), post) != _posts.end(); }
  void runInPage(const std::string& expression) { call("Runtime.evaluate", {{"expression", expression}}, _session); }

  testing::FixtureBundle _fixture;
  std::unique_ptr<TestHttpServer> _server;
  std::string _pageUrl;
  cef::ChildProcess _chromium;
  std::unique_ptr<cef::DevToolsConnection> _connection;
  std::string _session;
  std::shared_ptr<MusicPlayer> _player;
  std::shared_ptr<ZVWebFrame> _frame;
  std::vector<std::string> _posts;
  std::vector<std::string> _logs;
};

TEST_F(AdapterPageTest, TheServiceComesUpAndFollowsPlayNextAndLike) {
  openDemoService();

  // serviceReady -> checkCapability for every command -> capabilities, title and publish.
  ASSERT_TRUE(waitFor([&] { return _player->service() && _player->song(); })) << ::testing::PrintToString(_posts);
  EXPECT_EQ(_player->service()->title(), "Quellora Demo");
  EXPECT_EQ(_player->service()->playbackCapabilities().size(), 3u);
  EXPECT_EQ(_player->service()->ratingCapabilities().size(), 2u);
  EXPECT_TRUE(posted("serviceReady="));
  EXPECT_TRUE(posted("capability=playPause"));
  EXPECT_FALSE(posted("capability=showSong"));
  ASSERT_TRUE(waitFor([&] { return PlayPauseCommand->isEnabled() && DislikeSongCommand->isEnabled(); }));
  EXPECT_EQ(_player->song()->title(), "First Light");
  EXPECT_EQ(_player->song()->artist(), "The Sines");
  EXPECT_EQ(_player->song()->album(), "Waveforms");
  EXPECT_EQ(_player->playbackState(), MusicPlayer::kStopped);

  // Native commands run the adapter's functions in the page; the page reports back.
  PlayPauseCommand->execute(nullptr);
  EXPECT_TRUE(waitFor([&] { return _player->playbackState() == MusicPlayer::kPlaying; }));
  EXPECT_EQ(PlayPauseCommand->title(), "Pause");

  NextSongCommand->execute(nullptr);
  EXPECT_TRUE(waitFor([&] { return _player->song() && _player->song()->title() == "Second Wind"; }));
  EXPECT_TRUE(posted("songArtwork=" + _pageUrl.substr(0, _pageUrl.rfind('/')) + "/cover-2.png"));

  foundation::Object menuItem;
  LikeSongCommand->execute(&menuItem);
  // The review changes with the post; the check mark with the queued announcement.
  EXPECT_TRUE(waitFor([&] { return _player->song()->userReview() == Song::kReviewLiked && LikeSongCommand->isChecked(); }))
      << ::testing::PrintToString(_posts);

  // A page-side pause (the user clicked the page) is followed too.
  runInPage("document.getElementById('play').click()");
  EXPECT_TRUE(waitFor([&] { return _player->playbackState() == MusicPlayer::kPaused; }));
  EXPECT_TRUE(_logs.empty()) << ::testing::PrintToString(_logs);
}

TEST_F(AdapterPageTest, AnAdapterThatThrowsIsLoggedThroughTheHostAndThePrefixStillRuns) {
  // A user adapter replaces the shipped one and fails while it is set up.
  std::filesystem::create_directories(_fixture.perUserFolder() / "User");
  std::ofstream(_fixture.perUserFolder() / "User" / "quellorademo.js") << "throw new Error('adapter broke');";
  openDemoService();
  EXPECT_TRUE(waitFor([&] { return _player->service() != nullptr; })) << ::testing::PrintToString(_posts);
  EXPECT_EQ(_logs, (std::vector<std::string>{"Error: adapter broke"}));
  // The prefix alone follows the page's media element.
  EXPECT_EQ(_player->service()->capabilities().size(), 1u);
  EXPECT_EQ(_player->service()->title(), "quellorademo");
}

}  // namespace
}  // namespace quellora
