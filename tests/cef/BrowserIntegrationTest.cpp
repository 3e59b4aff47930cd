/*
 * Drives a running Chromium through the CEF interface and checks what a client gets to see of it,
 * from page loads and script messages to crashes and shutdown. The fixtures put small pages on
 * local HTTP servers and start the layer with initialize(); a test then opens a browser whose
 * RecordingClient keeps the callbacks as a list of Event entries. Pages answer through
 * `__quellora__.post`, which arrives in that same list as "com.orvexa.post" messages. Since
 * Chromium works on its own time, a test polls with waitFor() until the awaited entries are there,
 * and then compares their order and contents. Tests that end the layer themselves with
 * CefShutdown() also clear `_initialized`, so that the flag keeps telling whether the layer runs.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BrowserTestSupport.h"
#include "PrivateKeyring.h"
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
  // The routes are in place before Chromium starts. The servers are members and so already exist
  // here, which is why the main page can be built with the other server's origin in it. A failed
  // assertion in SetUp() makes the test framework skip the test's body.
  void SetUp() override {
    BrowserTest::SetUp();
    _site.route("/main.html", TestHttpServer::Response::html(
                               "<html><head><title>Main page</title></head><body>"
                               "<script>__quellora__.post('inline', 'main');</script>"
                               "<iframe id='same' src='/child.html?which=same'></iframe>"
                               "<iframe id='cross' src='" + _other.origin() + "/child.html?which=cross'></iframe>"
                               "</body></html>"));
    // One page serves both child frames, and the query tells them apart in their posts. After the
    // plain post come three odd calls: a number in place of a string, a log without an argument,
    // and a post with one argument too many. The last of them also tells a test that the frame has
    // finished posting.
    _site.route("/child.html", TestHttpServer::Response::html(
                                "<html><body><script>"
                                "const which = new URLSearchParams(location.search).get('which');"
                                "__quellora__.post('inline', which);"
                                "__quellora__.post('number:' + which, 1);"
                                "__quellora__.log();"
                                "__quellora__.post('extra:' + which, 'value', 'dropped');"
                                "</script></body></html>"));
    // The second server gives the same answer, so the two child frames differ just in their origin
    // and their query.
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
  // Three load ends are expected: the main frame and its two child frames.
  ASSERT_TRUE(waitFor([&] { return client->count("loadEnd") >= 3; }));

  // The filtered copy keeps the order of arrival, so a position in `loads` stands for a point in
  // time.
  std::vector<Event> loads;
  for (const auto& event : client->events) {
    if (event.kind == "loadStart" || event.kind == "loadEnd") loads.push_back(event);
  }
  ASSERT_FALSE(loads.empty());
  // The main frame's navigation is announced before its load starts.
  auto firstOf = [&](const std::string& kind) {
    // The iterators point into the client's own list, so two of them can be compared for order,
    // but they hold only as long as no event is appended. No wait may come between taking and
    // using them.
    return std::find_if(client->events.begin(), client->events.end(),
                        [&](const Event& e) { return e.kind == kind && e.main; });
  };
  ASSERT_NE(firstOf("beforeBrowse"), client->events.end());
  // A missing main "loadStart" would give end() and pass this comparison; the checks on
  // loads.front() below rule that out.
  EXPECT_LT(firstOf("beforeBrowse"), firstOf("loadStart"));
  EXPECT_EQ(firstOf("beforeBrowse")->url, _site.origin() + "/main.html");
  EXPECT_EQ(loads.front().kind, "loadStart");
  EXPECT_TRUE(loads.front().main);
  EXPECT_EQ(loads.front().url, _site.origin() + "/main.html");
  // The main frame's load ends after its children's (its load event waits for theirs).
  auto mainEnd = std::find_if(loads.begin(), loads.end(), [](const Event& e) { return e.kind == "loadEnd" && e.main; });
  ASSERT_NE(mainEnd, loads.end());
  // Sets of frame identifiers rather than counters: a child frame that ended twice would still
  // count once, so a size of 2 means that two different child frames ended.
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
  // A load end carries the HTTP status as its code.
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
  // The first entry of a post's arguments is the frame's identifier, so the list given to
  // message() describes what follows it and may leave off the tail. For example {"post",
  // "number:same"} finds the entry {identifier, "post", "number:same", ""}.
  ASSERT_TRUE(waitFor([&] {
    return client->message("com.orvexa.post", {"post", "inline", "main"}) &&
           client->message("com.orvexa.post", {"post", "inline", "same"}) &&
           client->message("com.orvexa.post", {"post", "inline", "cross"}) &&
           // Each frame's last post: the two child frames post independently of each other.
           client->message("com.orvexa.post", {"post", "extra:same", "value"}) &&
           client->message("com.orvexa.post", {"post", "extra:cross", "value"});
  }));
  // What each of the three inline posts has to say about its sender. The cross-site frame is told
  // from the other child by its address, which begins with the second server's origin.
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
    // The message has to come from the page's process, not from the browser's side.
    EXPECT_EQ(post->code, PID_RENDERER);
    EXPECT_TRUE(post->frameResolved) << c.which;
    EXPECT_EQ(post->main, c.main) << c.which;
    EXPECT_EQ(post->frameUrl, c.url) << c.which;
    // The identifier stands in the message twice: as text among the arguments, and as the frame
    // the message was delivered with. Both must name the same frame.
    EXPECT_EQ(post->args[0], std::to_string(post->frame)) << "decimal identifier";
    frames.insert(post->frame);
  }
  // Three distinct identifiers show that no two frames share one, even across processes.
  EXPECT_EQ(frames.size(), 3u);
  // Each of those frames' script contexts was announced to the render host.
  for (int64_t frame : frames) {
    bool announced = false;
    // The text is compared first, so args[0] is read just for context announcements; other
    // messages may have no arguments.
    for (const auto& event : client->all("message")) {
      announced |= event.text == "test.contextCreated" && event.args[0] == std::to_string(frame);
    }
    EXPECT_TRUE(announced) << frame;
  }
  for (const char* which : {"same", "cross"}) {
    std::string tag = which;
    // A number is no string: it arrives as "". log() with no argument sends one empty entry.
    const Event* number = client->message("com.orvexa.post", {"post", "number:" + tag});
    ASSERT_NE(number, nullptr);
    // The identifier is taken from the entry itself, so this compares the other three values and
    // their number.
    EXPECT_EQ(number->args, (std::vector<std::string>{number->args[0], "post", "number:" + tag, ""}));
    const Event* extra = client->message("com.orvexa.post", {"post", "extra:" + tag});
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->args.size(), 4u) << "a third argument of post is dropped";
  }
  bool sawEmptyLog = false;
  for (const auto& event : client->all("message")) {
    // Three entries make up an empty log: the identifier, "log" and "". A message with fewer
    // arguments fails the size check before its entries are read.
    if (event.args.size() == 3 && event.args[1] == "log" && event.args[2].empty()) sawEmptyLog = true;
  }
  EXPECT_TRUE(sawEmptyLog);
}

TEST_F(BrowserIntegrationTest, ExecuteJavaScriptRunsInTheFrameItWasAskedFor) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = openBrowser(client, _site.origin() + "/main.html");
  ASSERT_TRUE(waitFor([&] { return client->message("com.orvexa.post", {"post", "inline", "cross"}) != nullptr; }));
  // The frame's own post gives its identifier. It also shows that its script context is up before
  // a script is sent to it.
  int64_t crossId = client->message("com.orvexa.post", {"post", "inline", "cross"})->frame;
  CefRefPtr<CefFrame> cross = browser->GetFrame(crossId);
  ASSERT_TRUE(cross);
  EXPECT_FALSE(cross->IsMain());
  EXPECT_EQ(cross->GetIdentifier(), crossId);

  // The same text goes to both frames and reports its own location, so the answer tells where it
  // really ran. The checks below then compare that with the frame the message came from.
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
  // Without this check the later wait for an empty list would prove nothing, as it would also pass
  // if no process had ever been found.
  EXPECT_FALSE(processesWithHome(_home).empty());
  CefShutdown();
  _initialized = false;
  // Chromium's crash handlers are not its children and end by themselves, a moment later.
  EXPECT_TRUE(waitFor([&] { return processesWithHome(_home).empty(); }, std::chrono::seconds(5)))
      << processesWithHome(_home).size() << " processes left";
}

// What a process has as `name` in its environment, none when it has no such variable.
std::optional<std::string> environmentValue(pid_t pid, const std::string& name) {
  // The file holds NAME=value entries, each ended by a zero byte, hence the binary mode and the
  // '\0' delimiter. When the process has gone or may not be read, the stream fails to open, the
  // loop does not run and the result is none.
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string variable;
  while (std::getline(environ, variable, '\0')) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The "=" belongs to the prefix so that TMPDIR does not match TMPDIR2. For "TMPDIR=/a/b"
    // the name has 6 characters and the value starts at 7, giving "/a/b".
    if (variable.rfind(name + "=", 0) == 0) return variable.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Gives bare file names, without their folder. A folder that is missing or cannot be opened gives
// an empty list instead of an exception, so for the callers a folder that is gone counts as empty.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  return names;
}

// Chromium's singleton socket, its cookie and its other temporary files stay in a folder of the
// layer's own, which goes when Chromium has ended, however it ended.
TEST_F(BrowserIntegrationTest, ChromiumLeavesNothingInTheTemporaryFolder) {
  const fs::path shared = fs::path(_home) / "tmp";
  // The browser's folder of a program that was killed outright goes at the next start; that of a
  // program that still runs stays.
  CefShutdown();
  _initialized = false;
  // A child that ends at once and is then reaped yields a process number that no running program
  // has, which is what the folder of a dead program needs in its name.
  pid_t ended = ::fork();
  // _exit() leaves without running exit handlers or flushing the output buffers copied from the
  // test, which would otherwise print twice.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const fs::path leftOver = shared / ("quellora-browser-" + std::to_string(ended) + "-AbCdEf");
  // The parent of the test process is certain to be another program than this one and is still
  // running, so its number stands for a folder in use.
  const fs::path stillInUse = shared / ("quellora-browser-" + std::to_string(::getppid()) + "-AbCdEf");
  // The left-over folder gets something inside it, so removing it takes more than deleting an
  // empty folder.
  fs::create_directories(leftOver / "org.chromium.Chromium.x");
  fs::create_directories(stillInUse);
  ASSERT_TRUE(initialize());
  EXPECT_FALSE(fs::exists(leftOver));
  EXPECT_TRUE(fs::exists(stillInUse));
  // Has to go before the rounds below, which expect the shared folder to become completely empty.
  fs::remove(stillInUse);
  // The first round ends by an orderly shutdown, the second by killing the processes. The first
  // uses the layer started above and leaves it shut down, so the second starts it anew.
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "Chromium killed" : "shut down");
    if (!_initialized) {
      ASSERT_TRUE(initialize());
    }
    CefRefPtr<RecordingClient> client(new RecordingClient());
    ASSERT_TRUE(openBrowser(client, _site.origin() + "/main.html"));
    std::optional<std::string> chromiumTemporary;
    for (pid_t pid : processesWithHome(_home)) {
      // Processes of this test that still have the shared folder in their environment are passed
      // over; a different value is the folder made for Chromium. It must be read now, while those
      // processes are alive.
      if (auto value = environmentValue(pid, "TMPDIR"); value && *value != shared.string()) chromiumTemporary = value;
    }
    ASSERT_TRUE(chromiumTemporary) << "Chromium shares the system's temporary folder";
    EXPECT_EQ(fs::path(*chromiumTemporary).parent_path(), shared);
    if (crash) {
      // SIGKILL cannot be handled, so none of these processes gets a chance to tidy up its own
      // files.
      for (pid_t pid : processesWithHome(_home)) ::kill(pid, SIGKILL);
      // The sudden end is expected here, so what is written to the error output about it is
      // collected and thrown away.
      testing::internal::CaptureStderr();
      waitFor([&] { return client->count("beforeClose") == 1; });
      testing::internal::GetCapturedStderr();
    }
    CefShutdown();
    _initialized = false;
    // Checked without waiting: the folder must be gone by the time CefShutdown() returns. Other
    // entries of the shared folder get up to five seconds more.
    EXPECT_FALSE(fs::exists(*chromiumTemporary));
    EXPECT_TRUE(waitFor([&] { return entriesOf(shared).empty(); }, std::chrono::seconds(5)))
        << "left: " << (entriesOf(shared).empty() ? "" : entriesOf(shared).front());
  }
}

// A temporary folder whose path leaves no room for Chromium's socket: the layer's folder goes to the
// runtime folder, where it fits, and leaves with the browser.
TEST_F(BrowserIntegrationTest, ALongTemporaryFolderPathStillGivesABrowser) {
  CefShutdown();
  _initialized = false;
  // Fills the path up to exactly 60 characters, whatever the length of the home. With a home of 20
  // characters this adds the slash and 39 letters: 20 + 1 + 39 = 60. The home must be shorter than
  // 60 characters, as the subtraction is unsigned.
  const std::string longFolder = _home + "/" + std::string(60 - _home.size() - 1, 't');
  ASSERT_EQ(longFolder.size(), 60u);
  fs::create_directories(longFolder);
  // Must be set before initialize(), because a program takes its environment when it is started.
  _temporaryHome->environment().set("TMPDIR", longFolder);
  ASSERT_TRUE(initialize());
  CefRefPtr<RecordingClient> client(new RecordingClient());
  ASSERT_TRUE(openBrowser(client, _site.origin() + "/main.html"));
  std::optional<std::string> chromiumTemporary;
  for (pid_t pid : processesWithHome(_home)) {
    // As above, a value other than the one set here is the folder chosen for Chromium.
    if (auto value = environmentValue(pid, "TMPDIR"); value && *value != longFolder) chromiumTemporary = value;
  }
  ASSERT_TRUE(chromiumTemporary);
  // The runtime folder of these tests is the home itself, so the chosen folder must lie directly
  // in it and not under the long path.
  EXPECT_EQ(fs::path(*chromiumTemporary).parent_path(), fs::path(_home)) << "not in the runtime folder";
  CefShutdown();
  _initialized = false;
  EXPECT_FALSE(fs::exists(*chromiumTemporary));
}

}  // namespace
}  // namespace cef::test

namespace cef::test {
namespace {

// Behaviour of a single browser with pages of one site. The tests share the fixture's `_client`,
// whose events pile up over a test, so later steps compare with earlier counts or look at the
// second entry of a kind.
class PageBehaviourTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    _site.route("/plain.html", TestHttpServer::Response::html("<html><head><title>Plain</title></head><body>plain</body></html>"));
    // The title changes 50 ms after the script runs, so that the page reports two titles, one
    // after the other.
    _site.route("/titled.html", TestHttpServer::Response::html(
                                    "<html><head><title>First</title><link rel='icon' href='/icon.png'></head><body>"
                                    "<script>setTimeout(() => { document.title = 'Second'; }, 50);</script>"
                                    "</body></html>"));
    // The counter grows for as long as the page's scripts are running, which lets a test see
    // whether the opener has been blocked.
    _site.route("/opener.html", TestHttpServer::Response::html(
                                    "<html><body><script>setInterval(() => { window.ticks = (window.ticks || 0) + 1; }, 10);"
                                    "</script></body></html>"));
    _site.route("/popup.html", TestHttpServer::Response::html("<html><head><title>Popup</title></head><body>popup</body></html>"));
    // The attachment header makes Chromium download the answer instead of showing it. Its file
    // name differs from the one in the address, so a test can tell which of the two was used.
    TestHttpServer::Response download;
    download.contentType = "application/octet-stream";
    download.body = "DATA123";
    download.extraHeaders = "Content-Disposition: attachment; filename=\"song-export.bin\"\r\n";
    _site.route("/file.bin", download);
    _site.route("/download.html", TestHttpServer::Response::html("<html><body><a id='a' href='/file.bin'>get</a></body></html>"));
    _site.route("/keys.html", TestHttpServer::Response::html(
                                  "<html><body><script>addEventListener('keydown', (e) => "
                                  "__quellora__.post('key', String(e.keyCode)));</script></body></html>"));
    ASSERT_TRUE(initialize());
    _client = new RecordingClient();
  }

  // Runs `script` in the main frame and waits for the post it makes (name `name`); its value.
  std::string ask(CefRefPtr<CefBrowser> browser, const std::string& name, const std::string& expression) {
    // Taken before the script is sent, so that the answer to an earlier question of the same name
    // is not mistaken for this one.
    size_t before = _client->count("message");
    // Both texts are pasted into the script as they are, so `name` must not contain a single
    // quote. String() is needed because a value that is no string would arrive as "".
    browser->GetMainFrame()->ExecuteJavaScript("__quellora__.post('" + name + "', String(" + expression + "));", "", 0);
    const Event* answer = nullptr;
    waitFor([&] {
      auto messages = _client->all("message");
      for (size_t i = before; i < messages.size(); ++i) {
        // A post with a value has four entries: the identifier, "post", the name and the value.
        if (messages[i].args.size() == 4 && messages[i].args[2] == name) {
          _answer = messages[i].args[3];
          // The pointer just marks that an answer came; its value has been put into `_answer`, and
          // the event pointed to is not read.
          answer = &_client->events.front();
          return true;
        }
      }
      return false;
    });
    // A question that was not answered in time gives a text of its own, which shows up as such in
    // a failed comparison.
    return answer ? _answer : "<no answer>";
  }

  TestHttpServer _site{"127.0.0.1"};
  CefRefPtr<RecordingClient> _client;
  std::string _answer;
};

TEST_F(PageBehaviourTest, RefusedConnectionAndUnknownSchemeReportChromiumErrorNumbers) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/plain.html");
  ASSERT_TRUE(browser);
  const std::string refused = "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort("127.0.0.1")) + "/";
  browser->GetMainFrame()->LoadURL(refused);
  ASSERT_TRUE(waitFor([&] { return _client->first("loadError") != nullptr; }));
  const Event* error = _client->first("loadError");
  EXPECT_EQ(error->code, ERR_CONNECTION_REFUSED);
  EXPECT_EQ(error->text, "ERR_CONNECTION_REFUSED");
  EXPECT_EQ(error->url, refused);
  EXPECT_TRUE(error->main);
  // The client's page shows in the failing frame, which keeps the failed address.
  EXPECT_EQ(ask(browser, "shown", "document.getElementById('e') && document.getElementById('e').textContent"),
            "Failed " + refused + " -102");
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), refused);

  browser->GetMainFrame()->LoadURL("qzx://nowhere");
  // The events of the first failure are still in the list, so the second failure makes two, and
  // its entry is at index 1.
  ASSERT_TRUE(waitFor([&] { return _client->count("loadError") == 2; }));
  EXPECT_EQ(_client->all("loadError")[1].code, ERR_UNKNOWN_URL_SCHEME);
  EXPECT_EQ(_client->all("loadError")[1].text, "ERR_UNKNOWN_URL_SCHEME");
  EXPECT_EQ(_client->all("loadError")[1].url, "qzx://nowhere");
  // The client was asked first whether the desktop may open it (allow starts out false).
  ASSERT_NE(_client->first("protocol"), nullptr);
  EXPECT_EQ(_client->first("protocol")->url, "qzx://nowhere");
  EXPECT_EQ(_client->first("protocol")->code, 0);
  // One question in all: neither the plain page nor the refused address, both http, led to one.
  EXPECT_EQ(_client->count("protocol"), 1u);
}

TEST_F(PageBehaviourTest, TitleAndIconChangesAreReported) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/titled.html");
  ASSERT_TRUE(waitFor([&] { return _client->count("title") >= 2 && _client->count("favicon") >= 1; }));
  auto titles = _client->all("title");
  EXPECT_EQ(titles[0].text, "First");
  EXPECT_EQ(titles[1].text, "Second");
  EXPECT_EQ(_client->first("favicon")->args, std::vector<std::string>{_site.origin() + "/icon.png"});
  // "shortcut icon" has to count as an icon like "icon" does, and the relative address must arrive
  // as a full one. The old link is removed so that the new icon is the page's only one.
  browser->GetMainFrame()->ExecuteJavaScript(
      "const l = document.createElement('link'); l.rel = 'shortcut icon'; l.href = '/other.ico';"
      "document.querySelector('link').remove(); document.head.appendChild(l);",
      "", 0);
  ASSERT_TRUE(waitFor([&] { return _client->count("favicon") >= 2; }));
  EXPECT_EQ(_client->all("favicon")[1].args, std::vector<std::string>{_site.origin() + "/other.ico"});
}

TEST_F(PageBehaviourTest, BackAndForwardFollowTheHistory) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/plain.html");
  EXPECT_FALSE(browser->CanGoBack());
  browser->GetMainFrame()->LoadURL(_site.origin() + "/titled.html");
  ASSERT_TRUE(waitFor([&] {
    auto states = _client->all("loadingState");
    // The code tells which ways are open: 2 here, where the browser can go back but not forward,
    // and 1 below, where it is the other way round. The address is awaited as well, since the last
    // state alone could still belong to another page.
    return !states.empty() && states.back().code == 2 && browser->GetMainFrame()->GetURL() == _site.origin() + "/titled.html";
  }));
  EXPECT_TRUE(browser->CanGoBack());
  EXPECT_FALSE(browser->CanGoForward());
  browser->GoBack();
  ASSERT_TRUE(waitFor([&] {
    auto states = _client->all("loadingState");
    return !states.empty() && states.back().code == 1 && browser->GetMainFrame()->GetURL() == _site.origin() + "/plain.html";
  }));
  EXPECT_TRUE(browser->CanGoForward());
  EXPECT_FALSE(browser->CanGoBack());
  browser->GoForward();
  ASSERT_TRUE(waitFor([&] { return browser->GetMainFrame()->GetURL() == _site.origin() + "/titled.html"; }));
}

TEST_F(PageBehaviourTest, RefusedPlainPopupOpensNothingAndTheOpenerRunsOn) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/opener.html");
  browser->GetMainFrame()->ExecuteJavaScript("window.w = window.open('/popup.html?plain');", "", 0);
  ASSERT_TRUE(waitFor([&] { return _client->first("beforePopup") != nullptr; }));
  const Event* asked = _client->first("beforePopup");
  EXPECT_EQ(asked->url, _site.origin() + "/popup.html?plain");
  // No size was given to window.open(), and -1 stands for the missing width; the sized popup below
  // reports its 300 here.
  EXPECT_EQ(asked->code, -1);
  // This callback arrives on another thread than the main one, so a client must not touch
  // main-thread state in it without care.
  EXPECT_FALSE(asked->onMainThread);
  // The counter is read after the client was asked, then has to grow by more than 5. At one step
  // in 10 ms that takes some 60 ms of undisturbed running. "|| 0" covers a page whose timer has
  // not fired yet.
  int ticks = std::stoi(ask(browser, "ticks", "window.ticks || 0"));
  EXPECT_TRUE(waitFor([&] { return std::stoi(ask(browser, "ticks", "window.ticks || 0")) > ticks + 5; }));
  // Accepts both forms of refusal that a page can see: window.open() giving null, or a window that
  // is closed again.
  EXPECT_TRUE(waitFor([&] { return ask(browser, "closed", "!window.w || window.w.closed") == "true"; }));
  EXPECT_EQ(_client->count("afterCreated"), 1u);
  // The refused popup must not even have been fetched, so its address may not appear among the
  // server's requests.
  for (const auto& request : _site.requests()) EXPECT_EQ(request.find("popup.html"), std::string::npos) << request;
}

TEST_F(PageBehaviourTest, SizedPopupOpensABrowserReportingToTheSameClient) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/opener.html");
  browser->GetMainFrame()->ExecuteJavaScript("window.open('/popup.html?sized', 'p', 'width=300,height=200');", "", 0);
  // Looks for an event of the popup, not of the opener. Titles are matched by their text and loads
  // by their address, so one helper serves both.
  auto popupReported = [&](const char* kind, const std::string& what) {
    for (const auto& event : _client->all(kind)) {
      if (event.popup && (event.text == what || event.url == what)) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] {
    return popupReported("title", "Popup") && popupReported("loadEnd", _site.origin() + "/popup.html?sized");
  }));
  EXPECT_EQ(_client->first("beforePopup")->code, 300);
  auto created = _client->all("afterCreated");
  // The opener's creation comes first and the popup's second, both told to the one client.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_TRUE(created[1].popup);
  EXPECT_FALSE(created[0].popup);
}

TEST_F(PageBehaviourTest, DownloadRunsToCompletionWithoutOverwriting) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/download.html");
  const fs::path folder = fs::path(_home) / "Downloads";
  // The same file is fetched twice. Completed updates (code 1) add up over the rounds, so the wait
  // is for 1 and then for 2, and the second click comes after the first file is finished.
  for (int round = 0; round < 2; ++round) {
    browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('a').click();", "", 0);
    ASSERT_TRUE(waitFor([&] {
      int complete = 0;
      for (const auto& update : _client->all("downloadUpdated")) complete += update.code == 1;
      return complete == round + 1;
    }));
  }
  auto begins = _client->all("beforeDownload");
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0].text, "song-export.bin");
  EXPECT_EQ(begins[0].url, _site.origin() + "/file.bin");
  std::vector<std::string> completed;
  for (const auto& update : _client->all("downloadUpdated")) {
    if (update.code == 1) completed.push_back(update.text);
  }
  // The second file gets " (1)" before its extension, because the first still has the plain name.
  EXPECT_EQ(completed, (std::vector<std::string>{(folder / "song-export.bin").string(),
                                                 (folder / "song-export (1).bin").string()}));
  for (const auto& path : completed) {
    std::ifstream file(path);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "DATA123") << path;
  }
}

TEST_F(PageBehaviourTest, RendererCrashIsReportedAndTheBrowserRecovers) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/plain.html");
  // Chromium's own address for making a page's process crash on purpose.
  browser->GetMainFrame()->LoadURL("chrome://crash");
  ASSERT_TRUE(waitFor([&] { return _client->first("terminated") != nullptr; }));
  EXPECT_EQ(_client->first("terminated")->code, TS_PROCESS_CRASHED);
  // Counted after the crash, so that the wait below is satisfied by a load that ends later. The
  // new query then proves that the answer comes from the new document.
  size_t ends = _client->count("loadEnd");
  browser->GetMainFrame()->LoadURL(_site.origin() + "/plain.html?again");
  EXPECT_TRUE(waitFor([&] { return _client->count("loadEnd") > ends; }));
  EXPECT_EQ(ask(browser, "after", "location.search"), "?again");
}

TEST_F(PageBehaviourTest, CloseRunsTheCloseProtocol) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/plain.html");
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  // Makes the client refuse the polite close: it is asked once, within the call itself, and the
  // browser must then stay open. The forced close that follows neither asks again nor can be
  // refused.
  _client->keepOnDoClose = true;
  browser->GetHost()->CloseBrowser(false);
  EXPECT_EQ(_client->count("doClose"), 1u);
  EXPECT_FALSE(waitFor([&] { return _client->count("beforeClose") > 0; }, std::chrono::milliseconds(500)));
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(waitFor([&] { return _client->count("beforeClose") == 1; }));
  EXPECT_EQ(_client->count("doClose"), 1u);
  // The reference keeps the frame object alive after the browser has closed, but it must now say
  // that it is no longer valid.
  EXPECT_FALSE(main->IsValid());
  main->ExecuteJavaScript("1", "", 0);  // a frame of a closed browser does nothing
  EXPECT_EQ(browser->GetFrame(main->GetIdentifier()), nullptr);
}

// A close asked for while the first page is still on its way (the quit of a program just
// started): the browser closes all the same, at every moment of that load. Chromium drops a close
// that meets the document's commit into its new process (just after the response is let go).
TEST_F(PageBehaviourTest, ABrowserClosedDuringItsFirstLoadCloses) {
  using std::chrono::milliseconds;
  // No delay and a delay of 0 ms are separate cases, which is why "loadStart" appears with both.
  const struct {
    const char* at;
    std::optional<milliseconds> delay;
  } moments[] = {{"created", {}}, {"loadStart", {}}, {"loadStart", milliseconds(0)}, {"loadStart", milliseconds(2)},
                 {"loadStart", milliseconds(20)}};
  for (const auto& moment : moments) {
    // A client of its own for each moment, so that "beforeClose" starts from zero. The moment has
    // to be set before the browser is created, as creation itself is one of the moments.
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->closeAt = moment.at;
    client->closeDelay = moment.delay;
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), _site.origin() + "/plain.html",
                                              CefBrowserSettings()));
    EXPECT_TRUE(waitFor([&] { return client->count("beforeClose") == 1; }))
        << moment.at << (moment.delay ? " + " + std::to_string(moment.delay->count()) + " ms" : "");
  }
}

TEST_F(PageBehaviourTest, KeyEventsReachTheClientFirstThenThePage) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/keys.html");
  CefKeyEvent key;
  key.type = KEYEVENT_RAWKEYDOWN;
  // 65 is the key code of the letter A, and the page reports the same number as its keyCode; 66
  // below is B.
  key.windows_key_code = 65;
  browser->GetHost()->SendKeyEvent(key);
  ASSERT_TRUE(waitFor([&] { return _client->message("com.orvexa.post", {"post", "key", "65"}) != nullptr; }));
  EXPECT_EQ(_client->first("preKey")->code, 65);
  _client->consumeKeys = true;
  key.windows_key_code = 66;
  browser->GetHost()->SendKeyEvent(key);
  // Checked without waiting: the client has been asked by the time SendKeyEvent() returns. That
  // the page hears nothing can only be shown by waiting a while.
  EXPECT_EQ(_client->count("preKey"), 2u);
  EXPECT_FALSE(waitFor([&] { return _client->message("com.orvexa.post", {"post", "key", "66"}) != nullptr; },
                       std::chrono::milliseconds(500)));
}

TEST_F(PageBehaviourTest, ContextMenuGoesThroughTheClientAndThePresenter) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/plain.html");
  std::vector<int> shown;
  // Stands in for the menu on the screen: it notes the commands it is given and at once chooses
  // the last one. It refers to the local `shown`, so it must not stay set beyond this test.
  setContextMenuPresenter([&](CefRefPtr<CefBrowser>, CefRefPtr<CefMenuModel> model, int, int,
                              std::function<void(int, int)> chosen) {
    for (int i = 0; i < model->GetCount(); ++i) shown.push_back(model->GetCommandIdAt(i));
    chosen(model->GetCommandIdAt(model->GetCount() - 1), 0);
  });
  // The session of the page is needed to address the mouse events to it, and the CEF interface
  // does not offer it.
  auto* page = dynamic_cast<PageBrowser*>(browser.get());
  ASSERT_NE(page, nullptr);
  // Press and release go in through DevTools, so that Chromium itself decides that a context menu
  // is due.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    BrowserProcess::shared()->devTools().send(
        "Input.dispatchMouseEvent", {{"type", type}, {"x", 20}, {"y", 20}, {"button", "right"}, {"clickCount", 1}},
        page->pageSessionId());
  }
  ASSERT_TRUE(waitFor([&] { return _client->first("contextMenuCommand") != nullptr; }));
  setContextMenuPresenter(nullptr);
  const Event* menu = _client->first("contextMenu");
  // The type is a set of flags, so one bit is tested rather than the whole value.
  EXPECT_TRUE(menu->code & CM_TYPEFLAG_PAGE);
  // The menu as the client received it: back (100), forward (101), a separator (-1), print (131)
  // and view source (132). The presenter below sees the client's changes: the last two are gone,
  // and a second separator and one command of the client's own have been added.
  EXPECT_EQ(menu->args, (std::vector<std::string>{"100", "101", "-1", "131", "132"}));
  EXPECT_EQ(shown, (std::vector<int>{MENU_ID_BACK, MENU_ID_FORWARD, -1, -1, MENU_ID_USER_FIRST}));
  EXPECT_EQ(_client->first("contextMenuCommand")->code, MENU_ID_USER_FIRST);
}

TEST_F(BrowserTest, MissingOrFailingChromiumGivesOneClearLogLineAndNoBrowser) {
  const char* saved = std::getenv("QUELLORA_CHROMIUM");
  // A Chromium that ends at start with its own fatal line, as one does whose socket path is too long.
  const std::string fatal =
      "[7:7:0103/213648.109092:FATAL:chrome/browser/process_singleton_posix.cc:315] Socket path too long: /x/SingletonSocket.";
  const std::string failing = _home + "/failing-chromium";
  // The fatal line is neither the first nor the last of the three, so taking one of those would
  // not be enough to pass.
  std::ofstream(failing) << "#!/bin/sh\necho 'an earlier line' >&2\necho '" << fatal
                         << "' >&2\necho 'a later line' >&2\nexit 134\n";
  fs::permissions(failing, fs::perms::owner_all);
  // Three ways to fail: a program that does not exist, one that ends silently, and one that says
  // why. The line break in the second text shows that nothing is added when there was no message;
  // the third must quote the fatal line alone.
  struct Case {
    std::string program;
    std::string says;
  } cases[] = {{"/nonexistent/chromium", "QUELLORA_CHROMIUM"},
               {"/bin/false", "did not answer on its pipe\n"},
               {failing, "did not answer on its pipe; it said: " + fatal + "\n"}};
  for (const auto& c : cases) {
    ::setenv("QUELLORA_CHROMIUM", c.program.c_str(), 1);
    testing::internal::CaptureStderr();
    CefSettings settings;
    settings.browser_subprocess_path = QUELLORA_TEST_BINARY_DIR "/cef_test_render_host";
    bool started = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started) << c.program;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    // One line break means one log line. The failing script writes three lines of its own, which
    // therefore must not get through to the log as they are.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), nullptr, "about:blank", CefBrowserSettings()));
    CefShutdown();  // harmless without a running layer
  }
  if (saved) ::setenv("QUELLORA_CHROMIUM", saved, 1); else ::unsetenv("QUELLORA_CHROMIUM");
  EXPECT_TRUE(processesWithHome(_home).empty()) << "the render host was left running";
}

// Chromium's own password store never asks the desktop's keyring: with a keyring that has no login
// collection (Chromium's store would prompt the user to make one over the empty window), a page that
// keeps a cookie loads and nothing at all is asked of the secret service.
TEST_F(BrowserTest, PagesLoadWithoutAskingTheDesktopKeyring) {
  quellora::testing::PrivateKeyring keyring(true, false);
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  // The keyring's home is inside this test's: Chromium keeps the short temporary folder.
  foundation::testing::ScopedEnvironment environment;
  environment.set("TMPDIR", _home + "/tmp");
  // Kept for comparison at the end, where the same list shows that no collection was made in the
  // meantime.
  const auto collections = keyring.collections();
  ASSERT_FALSE(collections.empty());
  const std::string calls = _home + "/secret-service-calls.txt";
  // The monitor writes into this file. The test closes its own descriptor after the start and
  // reads the file by its name.
  const int output = ::open(calls.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string error;
  const pid_t monitor = quellora::testing::spawnProgram(
      {"dbus-monitor", "--session", "type='method_call',destination='org.freedesktop.secrets'"}, -1, output, -1, &error);
  ::close(output);
  ASSERT_GT(monitor, 0) << error;
  // Reads the whole file anew on every call, since the monitor keeps adding to it.
  auto recorded = [&] {
    std::ifstream file(calls);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  // The monitor gives up its name once it listens.
  ASSERT_TRUE(waitFor([&] { return recorded().find("NameLost") != std::string::npos; })) << recorded();

  TestHttpServer site{"127.0.0.1"};
  site.route("/cookie.html", TestHttpServer::Response::html(
                                 "<html><head><title>Cookie</title></head><body>"
                                 "<script>document.cookie = 'kept=yes; max-age=3600';</script></body></html>"));
  // Not before the monitor listens, or calls made while Chromium starts would go unseen.
  ASSERT_TRUE(initialize());
  CefRefPtr<RecordingClient> client(new RecordingClient());
  ASSERT_TRUE(openBrowser(client, site.origin() + "/cookie.html"));
  // The monitor heads a recorded call with "method call". Its own NameLost entry is a signal and
  // does not count.
  auto askedTheKeyring = [&] { return recorded().find("method call") != std::string::npos; };
  // Chromium asks at start-up when it asks at all; a short while more shows it stays away.
  waitFor(askedTheKeyring, std::chrono::seconds(3));
  // The monitor is stopped first, so the check that follows reads a file that no longer grows.
  quellora::testing::stopProgram(monitor);
  EXPECT_FALSE(askedTheKeyring()) << recorded();
  EXPECT_EQ(keyring.collections(), collections);
}

TEST_F(PageBehaviourTest, ChromiumDyingClosesEveryBrowserAndNeverHangs) {
  CefRefPtr<CefBrowser> browser = openBrowser(_client, _site.origin() + "/plain.html");
  pid_t chromium = 0;
  for (pid_t pid : processesWithHome(_home)) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Chromium's helper processes carry a "--type=" argument, and its main process does not. The
    // arguments in this file are separated by zero bytes, which std::string keeps, so the search
    // covers the whole command line.
    if (text.find("--remote-debugging-pipe") != std::string::npos && text.find("--type=") == std::string::npos) {
      chromium = pid;
    }
  }
  // Essential before the kill: a process number of 0 would send the signal to the test's own
  // process group.
  ASSERT_GT(chromium, 0);
  testing::internal::CaptureStderr();
  ::kill(chromium, SIGKILL);
  // The outcome is kept and asserted only after the capture has ended; an assertion in between
  // would leave the test with its error output still redirected.
  bool closed = waitFor([&] { return _client->count("beforeClose") == 1; });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  // The death of the whole program reaches the client like the crash of a page's process, before
  // its browser is closed.
  EXPECT_EQ(_client->first("terminated")->code, TS_PROCESS_CRASHED);
  EXPECT_NE(log.find("Chromium has ended unexpectedly"), std::string::npos);
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), _client.get(), "about:blank", CefBrowserSettings()));
  // The shutdown has no living Chromium to talk to any more, so it must come back within ten
  // seconds rather than wait for an answer.
  auto start = std::chrono::steady_clock::now();
  CefShutdown();
  _initialized = false;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace cef::test
