#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BrowserTestSupport.h"
#include "TestHttpServer.h"
#include "cef/BrowserProcess.h"
#include "cef/ContextMenu.h"

namespace cef::test {
namespace {

namespace fs = std::filesystem;

// Pages on two sites: 127.0.0.1 (the page's own) and 127.0.0.2 (cross-site, so its frames run out of
// process).
class BrowserIntegrationTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    _site.route("/main.html", TestHttpServer::Response::html(
                               "<html><head><title>Main page</title></head><body>"
                               "<script>__quellora__.post('inline', 'main');</script>"
                               "<iframe id='same' src='/child.html?which=same'></iframe>"
                               "<iframe id='cross' src='" + _other.origin() + "/child.html?which=cross'></iframe>"
                               "</body></html>"));
    _site.route("/child.html", TestHttpServer::Response::html(
                                "<html><body><script>"
                                "const which = new URLSearchParams(location.search).get('which');"
                                "__quellora__.post('inline', which);"
                                "__quellora__.post('number:' + which, 1);"
                                "__quellora__.log();"
                                "__quellora__.post('extra:' + which, 'value', 'dropped');"
                                "</script></body></html>"));
    _other.route("/child.html", _site.routes("/child.html"));
    _site.route("/plain.html", TestHttpServer::Response::html("<html><head><title>Plain</title></head><body>plain</body></html>"));
    ASSERT_TRUE(initialize());
  }

  TestHttpServer _site{"127.0.0.1"};
  TestHttpServer _other{"127.0.0.2"};
};

TEST_F(BrowserIntegrationTest, PageLoadsWithFramesInOrderAndEachFrameStartsBeforeItEnds) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = openBrowser(client, _site.origin() + "/main.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(waitFor([&] { return client->count("loadEnd") >= 3; }));

  std::vector<Event> loads;
  for (const auto& event : client->events) {
    if (event.kind == "loadStart" || event.kind == "loadEnd") loads.push_back(event);
  }
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.front().kind, "loadStart");
  EXPECT_TRUE(loads.front().main);
  EXPECT_EQ(loads.front().url, _site.origin() + "/main.html");
  // The main frame's load ends after its children's (its load event waits for theirs).
  auto mainEnd = std::find_if(loads.begin(), loads.end(), [](const Event& e) { return e.kind == "loadEnd" && e.main; });
  ASSERT_NE(mainEnd, loads.end());
  std::set<int64_t> started;
  std::set<int64_t> childEnds;
  for (auto it = loads.begin(); it != loads.end(); ++it) {
    if (it->kind == "loadStart") started.insert(it->frame);
    if (it->kind == "loadEnd") {
      EXPECT_TRUE(started.count(it->frame)) << "load end before start for " << it->url;
      if (!it->main) {
        childEnds.insert(it->frame);
        EXPECT_LT(it, mainEnd) << it->url;
      }
    }
  }
  EXPECT_EQ(childEnds.size(), 2u);
  EXPECT_EQ(mainEnd->code, 200);
  EXPECT_TRUE(browser->GetMainFrame()->IsMain());
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), _site.origin() + "/main.html");
  EXPECT_FALSE(browser->IsPopup());
  // The render host learnt of the browser after its one OnWebKitInitialized.
  ASSERT_TRUE(waitFor([&] { return client->message("test.browserCreated") != nullptr; }));
  EXPECT_EQ(client->message("test.browserCreated")->args, std::vector<std::string>{"1"});
}

TEST_F(BrowserIntegrationTest, NativeCallsFromEveryFrameArriveWithTheirFrame) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = openBrowser(client, _site.origin() + "/main.html");
  ASSERT_TRUE(waitFor([&] {
    return client->message("com.orvexa.post", {"post", "inline", "main"}) &&
           client->message("com.orvexa.post", {"post", "inline", "same"}) &&
           client->message("com.orvexa.post", {"post", "inline", "cross"}) &&
           client->message("com.orvexa.post", {"post", "extra:cross", "value"});
  }));
  struct Case {
    const char* which;
    bool main;
    std::string url;
  } cases[] = {{"main", true, _site.origin() + "/main.html"},
               {"same", false, _site.origin() + "/child.html?which=same"},
               {"cross", false, _other.origin() + "/child.html?which=cross"}};
  std::set<int64_t> frames;
  for (const auto& c : cases) {
    const Event* post = client->message("com.orvexa.post", {"post", "inline", c.which});
    ASSERT_NE(post, nullptr) << c.which;
    EXPECT_EQ(post->code, PID_RENDERER);
    EXPECT_TRUE(post->frameResolved) << c.which;
    EXPECT_EQ(post->main, c.main) << c.which;
    EXPECT_EQ(post->frameUrl, c.url) << c.which;
    EXPECT_EQ(post->args[0], std::to_string(post->frame)) << "decimal identifier";
    frames.insert(post->frame);
  }
  EXPECT_EQ(frames.size(), 3u);
  for (const char* which : {"same", "cross"}) {
    std::string tag = which;
    // A number is no string: it arrives as "". log() with no argument sends one empty entry.
    const Event* number = client->message("com.orvexa.post", {"post", "number:" + tag});
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->args, (std::vector<std::string>{number->args[0], "post", "number:" + tag, ""}));
    const Event* extra = client->message("com.orvexa.post", {"post", "extra:" + tag});
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->args.size(), 4u) << "a third argument of post is dropped";
  }
  bool sawEmptyLog = false;
  for (const auto& event : client->all("message")) {
    if (event.args.size() == 3 && event.args[1] == "log" && event.args[2].empty()) sawEmptyLog = true;
  }
  EXPECT_TRUE(sawEmptyLog);
}

TEST_F(BrowserIntegrationTest, ExecuteJavaScriptRunsInTheFrameItWasAskedFor) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = openBrowser(client, _site.origin() + "/main.html");
  ASSERT_TRUE(waitFor([&] { return client->message("com.orvexa.post", {"post", "inline", "cross"}) != nullptr; }));
  int64_t crossId = client->message("com.orvexa.post", {"post", "inline", "cross"})->frame;
  CefRefPtr<CefFrame> cross = browser->GetFrame(crossId);
  ASSERT_TRUE(cross);
  EXPECT_FALSE(cross->IsMain());
  EXPECT_EQ(cross->GetIdentifier(), crossId);

  const std::string script = "__quellora__.post('where', location.href);";
  cross->ExecuteJavaScript(script, "about:blank", 0);
  browser->GetMainFrame()->ExecuteJavaScript(script, "about:blank", 0);
  ASSERT_TRUE(waitFor([&] {
    return client->message("com.orvexa.post", {"post", "where", _other.origin() + "/child.html?which=cross"}) &&
           client->message("com.orvexa.post", {"post", "where", _site.origin() + "/main.html"});
  }));
  EXPECT_EQ(client->message("com.orvexa.post", {"post", "where", _other.origin() + "/child.html?which=cross"})->frame,
            crossId);
  EXPECT_EQ(client->message("com.orvexa.post", {"post", "where", _site.origin() + "/main.html"})->frame,
            browser->GetMainFrame()->GetIdentifier());
}

TEST_F(BrowserIntegrationTest, ShutdownLeavesNoChromiumProcessBehind) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  ASSERT_TRUE(openBrowser(client, _site.origin() + "/main.html"));
  EXPECT_FALSE(processesWithHome(_home).empty());
  CefShutdown();
  _initialized = false;
  // Chromium's crash handlers are not its children and end by themselves, a moment later.
  EXPECT_TRUE(waitFor([&] { return processesWithHome(_home).empty(); }, std::chrono::seconds(5)))
      << processesWithHome(_home).size() << " processes left";
}

}  // namespace
}  // namespace cef::test
