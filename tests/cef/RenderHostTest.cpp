/*
 * Runs a render host on its own thread and plays the browser process against it, sending JSON
 * messages over one end of a socket pair and collecting what comes back. Inside the host, a
 * recording app registers an extension and its handler notes each native call and context event in
 * a shared record. A test sends messages, pumps the test side's event loop until the record or the
 * received list shows the effect, and then checks the details. Closing the test's end is what lets
 * the host thread finish.
 */
#include "cef/RenderHost.h"

#include <sys/socket.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace cef {
namespace {

using nlohmann::json;

// What one Execute call saw, copied into plain values on the host thread while its context is
// current, so the test thread can check it later without touching any V8 object.
struct Call {
  std::string name;
  std::vector<std::string> kinds;
  std::vector<std::string> strings;
  int browser = 0;
  int64_t frame = 0;
  std::string frameUrl;
  bool main = false;
};

// Written on the host thread and read by the test. The mutex guards the two lists; the counter and
// flags are written without it, so a test reads them only after callCount() has shown a later
// call, whose locked append makes the earlier writes visible.
struct Record {
  std::mutex mutex;
  std::vector<Call> calls;
  int webKitInitialized = 0;
  // Both flags start as true, so a test expecting false also proves that the callback which sets
  // them ran.
  bool lateRegistration = true;
  bool duplicateRegistration = true;
  std::vector<std::string> contexts;
};

class RecordingHandler : public CefV8Handler {
 public:
  explicit RecordingHandler(Record& record) : _record(record) {}
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&,
               CefString&) override {
    Call call;
    call.name = name;
    for (const auto& argument : arguments) {
      // The order matters: the integer check comes before the double check, so a value answering
      // to both counts as "int", and arrays and functions are picked out before the "object"
      // fallback.
      call.kinds.push_back(argument->IsString()      ? "string"
                           : argument->IsInt()       ? "int"
                           : argument->IsDouble()    ? "double"
                           : argument->IsBool()      ? "bool"
                           : argument->IsUndefined() ? "undefined"
                           : argument->IsNull()      ? "null"
                           : argument->IsArray()     ? "array"
                           : argument->IsFunction()  ? "function"
                                                     : "object");
      call.strings.push_back(argument->GetStringValue());
    }
    // The context is fetched here because it is current only during the call; browser and frame
    // are reached through it, as a real handler would do.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    call.browser = context->GetBrowser()->GetIdentifier();
    call.frame = context->GetFrame()->GetIdentifier();
    call.frameUrl = context->GetFrame()->GetURL();
    call.main = context->GetFrame()->IsMain();
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("relayed." + name);
    // The frame identifier travels as text, so frame 42 calling post sends "relayed.post" with the
    // single argument "42".
    message->GetArgumentList()->SetString(0, std::to_string(call.frame));
    context->GetBrowser()->SendProcessMessage(PID_BROWSER, message);
    // The lock is taken last and covers just the append, so it is not held while the message is
    // sent.
    std::lock_guard<std::mutex> lock(_record.mutex);
    _record.calls.push_back(call);
    return true;
  }

 private:
  Record& _record;
  IMPLEMENT_REFCOUNTING(RecordingHandler);
};

class RecordingApp : public CefApp, public CefRenderProcessHandler {
 public:
  explicit RecordingApp(Record& record) : _record(record) {}
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnWebKitInitialized() override {
    ++_record.webKitInitialized;
    CefRegisterExtension("bridge", "(function() { native function log(); native function post(); })();",
                         new RecordingHandler(_record));
    // The same name again with other code: the call is expected to be refused, and the first
    // source must remain the one that is reported.
    _record.duplicateRegistration = CefRegisterExtension("bridge", "var x;", new RecordingHandler(_record));
  }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override {
    std::lock_guard<std::mutex> lock(_record.mutex);
    _record.contexts.push_back("created " + std::to_string(browser->GetIdentifier()) + " " +
                               std::to_string(frame->GetIdentifier()) + " " + frame->GetURL() +
                               (context->GetFrame() == frame ? " same-frame" : " other-frame"));
  }
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context>) override {
    std::lock_guard<std::mutex> lock(_record.mutex);
    _record.contexts.push_back("released " + std::to_string(frame->GetIdentifier()));
  }
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override {
    // By now the extensions have been reported to the browser side, so this registration is
    // expected to fail.
    _record.lateRegistration = CefRegisterExtension("late", "var y;", new RecordingHandler(_record));
  }

 private:
  Record& _record;
  IMPLEMENT_REFCOUNTING(RecordingApp);
};

// The render host on a thread of its own, the browser process's end of the socket pair here.
class RenderHostTest : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The host gets one end of the pair and the test keeps the other. The host must exist before
    // its thread starts, because the thread calls run() on it at once.
    _host = std::make_unique<RenderHost>(new RecordingApp(_record), fds[1]);
    _thread = std::thread([this] { _exitCode = _host->run(); });
    _browserEnd = FramedChannel::create(_context, fds[0], fds[0]);
    // This callback runs only while a test pumps _context in runUntil, on the test's own thread,
    // so _received needs no lock.
    _browserEnd->start([this](std::string text) { _received.push_back(json::parse(text)); }, [] {});
  }
  void TearDown() override {
    // Closing comes first: run() returns when its peer goes away, and joining before that would
    // wait forever.
    _browserEnd->close();
    _thread.join();
  }

  // Checks the condition between short slices of event handling, so changes made by the host
  // thread are noticed even when no message arrives. The condition is evaluated once more at the
  // end, so one that came true in the last slice still counts as success.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) _context.run_one_for(std::chrono::milliseconds(10));
    return done();
  }
  size_t callCount() {
    std::lock_guard<std::mutex> lock(_record.mutex);
    return _record.calls.size();
  }
  void send(const json& message) { _browserEnd->send(message.dump()); }
  // Builds a call from browser 7 in child frame 42; tests compare against these numbers, or spoil
  // single fields to make a malformed message.
  json call(const std::string& extension, const std::string& function, json args) {
    return {{"t", "call"},
            {"browser", 7},
            {"frame", {{"id", 42}, {"url", "http://127.0.0.2/child.html"}, {"main", false}}},
            {"extension", extension},
            {"function", function},
            {"args", args}};
  }

  // Declared before the host because the app keeps a reference to it: members are destroyed in
  // reverse order, so the record outlives its user. _context precedes _browserEnd for the same
  // reason.
  Record _record;
  asio::io_context _context;
  std::unique_ptr<RenderHost> _host;
  std::thread _thread;
  int _exitCode = -1;
  std::shared_ptr<FramedChannel> _browserEnd;
  std::vector<json> _received;
};

TEST_F(RenderHostTest, ReportsItsExtensionsOnceRegisteredInWebKitInitialization) {
  ASSERT_TRUE(runUntil([&] { return !_received.empty(); }));
  EXPECT_EQ(_received[0]["t"], "ready");
  ASSERT_EQ(_received[0]["extensions"].size(), 1u);
  EXPECT_EQ(_received[0]["extensions"][0]["name"], "bridge");
  EXPECT_EQ(_received[0]["extensions"][0]["code"],
            "(function() { native function log(); native function post(); })();");
  send({{"t", "browserCreated"}, {"browser", 7}, {"popup", false}});
  send(call("bridge", "log", json::array()));  // a round trip, so the browser has been created
  ASSERT_TRUE(runUntil([&] { return callCount() == 1; }));
  EXPECT_EQ(_record.webKitInitialized, 1);
  EXPECT_FALSE(_record.duplicateRegistration);
  EXPECT_FALSE(_record.lateRegistration);
}

TEST_F(RenderHostTest, DeclaredNativeFunctionsGetTheirArgumentsContextAndRelay) {
  // One argument of each kind. The number 1 must arrive as an int and 2.5 as a double, although
  // both are tagged "number"; undefined, null and object carry no value.
  send(call("bridge", "post",
            json::array({{{"t", "string"}, {"v", "playback"}}, {{"t", "number"}, {"v", 1}}, {{"t", "undefined"}},
                         {{"t", "number"}, {"v", 2.5}}, {{"t", "null"}}, {{"t", "object"}}, {{"t", "bool"}, {"v", true}}})));
  ASSERT_TRUE(runUntil([&] { return callCount() == 1; }));
  // Reading without the lock works here because the single call sent has already been recorded and
  // no other follows.
  Call received = _record.calls[0];
  EXPECT_EQ(received.name, "post");
  EXPECT_EQ(received.kinds, (std::vector<std::string>{"string", "int", "undefined", "double", "null", "object", "bool"}));
  EXPECT_EQ(received.strings, (std::vector<std::string>{"playback", "", "", "", "", "", ""}));
  EXPECT_EQ(received.browser, 7);
  EXPECT_EQ(received.frame, 42);
  EXPECT_EQ(received.frameUrl, "http://127.0.0.2/child.html");
  EXPECT_FALSE(received.main);
  // Two messages are due: the "ready" report at index 0, then the handler's relayed message.
  ASSERT_TRUE(runUntil([&] { return _received.size() == 2; }));
  EXPECT_EQ(_received[1], json({{"t", "message"}, {"browser", 7}, {"name", "relayed.post"}, {"args", {"42"}}}));
}

TEST_F(RenderHostTest, UndeclaredFunctionsUnknownExtensionsAndMalformedMessagesReachNoHandler) {
  // Standard error is captured before the first bad message goes out, so the host's notes about
  // skipped messages can be examined below.
  testing::internal::CaptureStderr();
  _browserEnd->send("this is not json");
  _browserEnd->send("[\"t\", \"call\"]");
  send(call("bridge", "exec", json::array()));
  send(call("other", "post", json::array()));
  send(call("bridge", "", json::array()));
  send(call("bridge", "post", "not a list"));
  json badFrame = call("bridge", "post", json::array());
  badFrame["frame"] = "not an object";
  send(badFrame);
  // The frame is an object this time, but its identifier is text where a number belongs.
  badFrame["frame"] = {{"id", "forty-two"}};
  send(badFrame);
  // A valid call sent last acts as a marker: messages share one ordered stream, so once it arrives
  // the bad ones before it have been dealt with. It also shows that the host survived them.
  send(call("bridge", "log", json::array({{{"t", "string"}, {"v", "last"}}})));
  ASSERT_TRUE(runUntil([&] { return callCount() >= 1; }));
  runUntil([] { return false; }, std::chrono::milliseconds(200));  // nothing else may follow
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(callCount(), 1u);
  EXPECT_EQ(_record.calls[0].name, "log");
  EXPECT_EQ(_record.calls[0].strings, std::vector<std::string>{"last"});
  EXPECT_NE(log.find("skipped a message"), std::string::npos);
}

TEST_F(RenderHostTest, ContextsOfFramesAreAnnouncedToTheHandler) {
  json frame = {{"id", 9}, {"url", "http://127.0.0.1/"}, {"main", true}};
  send({{"t", "contextCreated"}, {"browser", 3}, {"frame", frame}});
  send({{"t", "contextReleased"}, {"browser", 3}, {"frame", frame}});
  ASSERT_TRUE(runUntil([&] {
    // The host thread may be appending at this moment, so even the size is read under the lock.
    std::lock_guard<std::mutex> lock(_record.mutex);
    return _record.contexts.size() == 2;
  }));
  EXPECT_EQ(_record.contexts, (std::vector<std::string>{"created 3 9 http://127.0.0.1/ same-frame", "released 9"}));
}

TEST_F(RenderHostTest, EndsWhenTheBrowserProcessGoesAway) {
  ASSERT_TRUE(runUntil([&] { return !_received.empty(); }));
  _browserEnd->close();
  _thread.join();
  // The join above makes the exit code written by the host thread visible; it starts at -1, so 0
  // can only come from run().
  EXPECT_EQ(_exitCode, 0);
  // TearDown joins _thread again, and joining a thread that is not joinable throws, so an empty
  // one takes its place.
  _thread = std::thread([] {});
}

// A process whose type is not the render host gets -1 and can carry on as itself. With no host
// running, registration fails and there is no current context.
TEST(RenderHostEntryTest, OutsideTheRenderHostExecuteProcessReturnsAtOnce) {
  static char program[] = "app";
  static char other[] = "--type=gpu-process";
  static char* argv[] = {program, other, nullptr};
  EXPECT_EQ(CefExecuteProcess(CefMainArgs(2, argv), nullptr, nullptr), -1);
  EXPECT_FALSE(CefRegisterExtension("x", "var x;", nullptr));
  EXPECT_EQ(CefV8Context::GetCurrentContext(), nullptr);
}

}  // namespace
}  // namespace cef
