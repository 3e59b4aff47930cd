// The page bridge of Quellora Helper against headless Chromium: what a page's `__quellora__`
// calls become in the browser process.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app/ShellTestSupport.h"
#include "../cef/TestHttpServer.h"
#include "cef/CefClient.h"

namespace quellora {
namespace {

// A copy of one process message in plain strings, to be examined after the callback has returned.
struct Message {
  std::string name;
  std::vector<std::string> arguments;
};

// Client and load handler in one object: it notes when the page is ready and collects the
// messages, which the tests wait for.
class BridgeClient : public CefClient, public CefLoadHandler {
 public:
  std::vector<Message> messages;
  CefRefPtr<CefBrowser> browser;
  bool mainFrameLoaded = false;

  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, int) override {
    browser = b;
    // Called for the child frame too, so only the main frame's end of loading counts as the page
    // being ready.
    if (frame->IsMain()) mainFrameLoaded = true;
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    Message received{message->GetName(), {}};
    for (size_t i = 0; i < message->GetArgumentList()->GetSize(); ++i) {
      received.arguments.push_back(message->GetArgumentList()->GetString(i));
    }
    messages.push_back(received);
    // Tells CEF that the message has been dealt with.
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(BridgeClient);
};

class ScriptBridgeTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The routes are set before the browser is created, because it requests the page right away.
    _server.route("/page.html", cef::test::TestHttpServer::Response::html(
                                    "<html><body><iframe id='child' src='/child.html'></iframe></body></html>"));
    _server.route("/child.html", cef::test::TestHttpServer::Response::html("<html><body>child</body></html>"));
    ASSERT_TRUE(startBrowser());
    _client = new BridgeClient();
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), _client.get(), _server.origin() + "/page.html",
                                              CefBrowserSettings()));
    // Creating a browser only starts the work. The wait makes sure that _client->browser is set
    // and the page's frames exist before run() uses them.
    ASSERT_TRUE(waitFor([&] { return _client->mainFrameLoaded; }));
  }

  // Runs `script` in the main frame and waits for the message it makes.
  const Message* run(const std::string& script) {
    // Counted before the script runs, so an earlier message cannot be taken for the new one. The
    // result points into the vector and holds only until the next message arrives; it is null if
    // none came in time.
    const size_t before = _client->messages.size();
    _client->browser->GetMainFrame()->ExecuteJavaScript(script, "about:blank", 0);
    if (!waitFor([&] { return _client->messages.size() > before; })) return nullptr;
    return &_client->messages.back();
  }

  cef::test::TestHttpServer _server{"127.0.0.1"};
  CefRefPtr<BridgeClient> _client;
};

TEST_F(ScriptBridgeTest, EveryCallBecomesOneMessageOfStringsWithTheCallingFrame) {
  // A missing argument or one that is not a string becomes an empty string, and surplus arguments
  // are dropped. So post always gives three entries after the frame identifier in these cases and
  // log gives two, less the identifier's own place: {\"post\", \"a\", \"b\"} for three arguments.
  struct Case {
    const char* script;
    std::vector<std::string> tail;  // the entries after the frame identifier
  };
  const std::vector<Case> cases = {
      {"__quellora__.post('playback')", {"post", "playback", ""}},
      {"__quellora__.post('playback', 1)", {"post", "playback", ""}},
      {"__quellora__.post('playback', 'paused')", {"post", "playback", "paused"}},
      {"__quellora__.log()", {"log", ""}},
      {"__quellora__.log('Hällo, \"world\"')", {"log", "Hällo, \"world\""}},
      {"__quellora__.post('a', 'b', 'c')", {"post", "a", "b"}},
      {"__quellora__.post(null, {x: 1})", {"post", "", ""}},
  };
  // The identifier travels as decimal text, because the message carries strings only.
  const std::string mainFrame = std::to_string(_client->browser->GetMainFrame()->GetIdentifier());
  for (const auto& c : cases) {
    const Message* message = run(c.script);
    ASSERT_NE(message, nullptr) << c.script;
    EXPECT_EQ(message->name, "com.orvexa.post") << c.script;
    ASSERT_FALSE(message->arguments.empty()) << c.script;
    EXPECT_EQ(message->arguments[0], mainFrame) << c.script;
    EXPECT_EQ(std::vector<std::string>(message->arguments.begin() + 1, message->arguments.end()), c.tail) << c.script;
  }
}

TEST_F(ScriptBridgeTest, ACallFromAChildFrameCarriesTheChildsIdentifier) {
  // The script itself runs in the main frame but calls the child window's bridge, so the
  // identifier has to follow the bridge's window and not the running script.
  const Message* message = run("document.getElementById('child').contentWindow.__quellora__.post('from', 'child')");
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(message->arguments.size(), 4u);
  EXPECT_EQ(message->arguments[1], "post");
  EXPECT_EQ(message->arguments[2], "from");
  const int64_t identifier = std::stoll(message->arguments[0]);
  // Turning the text back into a frame proves that the browser process can find the caller by it.
  CefRefPtr<CefFrame> frame = _client->browser->GetFrame(identifier);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->IsMain());
  EXPECT_EQ(frame->GetURL(), _server.origin() + "/child.html");
}

// The browser layer puts its own relay in place of each "native function" declaration; the rest of
// the text is the bridge's, blank runs included.
TEST_F(ScriptBridgeTest, TheBridgeFunctionsAreThePublishedTextAndTheNativesStayPrivate) {
  // Only the beginning and end of each function's source are compared, as what lies between
  // belongs to the browser layer.
  struct Expected {
    const char* function;
    std::string head;
    std::string tail;
  };
  for (const Expected& e : {Expected{"post", "function(msg, val) {      ", "      post(msg, val);   }"},
                            Expected{"log", "function(msg) {      ", "      log(msg);   }"}}) {
    // The bridge reports its own source: String() turns the function into text and log sends it
    // over.
    const Message* text = run(std::string("__quellora__.log(String(__quellora__.") + e.function + "))");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->arguments.size(), 3u);
    const std::string& source = text->arguments[2];
    EXPECT_EQ(source.substr(0, e.head.size()), e.head) << source;
    // Without this check a shorter text would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GE(source.size(), e.tail.size());
    EXPECT_EQ(source.substr(source.size() - e.tail.size()), e.tail) << source;
  }
  // typeof gives \"undefined\" for a name that does not exist, where using the name directly would
  // throw and no message would come.
  const Message* reach = run("__quellora__.log(typeof post + ',' + typeof log)");
  ASSERT_NE(reach, nullptr);
  ASSERT_EQ(reach->arguments.size(), 3u);
  EXPECT_EQ(reach->arguments[2], "undefined,undefined");
}

TEST(HelperProcessTest, OutsideTheBrowserItExitsWithTheChildProcessEntrysResult) {
  testing::StartedProgram helper(testing::bundledHelperPath());
  ASSERT_GT(helper.pid(), 0);
  std::optional<int> status = helper.waitForExit(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  // Separates a normal exit from an end by signal, for which WEXITSTATUS has no meaning.
  ASSERT_TRUE(WIFEXITED(*status));
  // An exit status keeps only the low eight bits, so -1 arrives as 255.
  EXPECT_EQ(WEXITSTATUS(*status), 255);  // the entry's -1
}

}  // namespace
}  // namespace quellora
