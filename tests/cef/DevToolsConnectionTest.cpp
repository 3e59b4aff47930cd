/*
 * Runs a DevToolsConnection against a scripted peer over a Unix socket pair and checks the
 * matching of replies, timeouts, events, bad input and closing. Both ends share one io_context,
 * which runUntil turns on the test's own thread, so the callbacks can fill plain vectors without a
 * lock. Commands that reach the peer are collected in _received and events that reach the
 * connection in _events. A test sends, runs the loop until its condition holds and only then looks
 * at the results.
 */
#include "cef/DevToolsConnection.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

namespace cef {
namespace {

using nlohmann::json;

// A connection on one end of a socket pair, and a scripted peer on the other end standing in for
// Chromium.
class DevToolsConnectionTest : public testing::Test {
 protected:
  // A socket carries both directions, so each channel gets the same descriptor for reading and for
  // writing. The peer parses whatever arrives, and json::parse throws on a command that is not
  // valid JSON.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    _connection = std::make_unique<DevToolsConnection>(_context, FramedChannel::create(_context, fds[0], fds[0]));
    _peer = FramedChannel::create(_context, fds[1], fds[1]);
    _peer->start([this](std::string text) { _received.push_back(json::parse(text)); }, [] {});
    _connection->start(
        [this](const std::string& session, const std::string& method, const json& params) {
          _events.push_back({session, method, params});
        },
        [this] { ++_closedCount; });
  }

  // Turns the loop in slices of at most 10 ms, so the deadline is noticed even when nothing
  // arrives. The condition is evaluated many times and once more at the end, so it must not change
  // anything.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      _context.run_one_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  struct Event {
    std::string session;
    std::string method;
    json params;
  };

  // Declared before the connection and the peer because members are destroyed in reverse order:
  // both use the context and must go first.
  asio::io_context _context;
  std::unique_ptr<DevToolsConnection> _connection;
  std::shared_ptr<FramedChannel> _peer;
  std::vector<json> _received;
  std::vector<Event> _events;
  int _closedCount = 0;
};

TEST_F(DevToolsConnectionTest, RepliesAreMatchedByIdInAnyOrder) {
  std::vector<std::pair<std::string, CommandResult>> results;
  // The tag is captured by value because the inner callback runs long after record has returned;
  // the results vector outlives both and is captured by reference.
  auto record = [&](std::string tag) { return [&, tag](const CommandResult& r) { results.push_back({tag, r}); }; };
  int first = _connection->send("Target.createTarget", {{"url", "about:blank"}}, "", record("first"));
  int second = _connection->send("Runtime.evaluate", {{"expression", "1"}}, "S1", record("second"));
  ASSERT_TRUE(runUntil([&] { return _received.size() == 2; }));

  EXPECT_EQ(_received[0]["method"], "Target.createTarget");
  EXPECT_EQ(_received[0]["params"]["url"], "about:blank");
  // An empty session means the browser itself, and the field is then left out rather than sent as
  // an empty string.
  EXPECT_FALSE(_received[0].contains("sessionId"));
  EXPECT_EQ(_received[1]["sessionId"], "S1");
  EXPECT_NE(first, second);

  // The answers go out in reverse order, so a connection that paired them by arrival would give
  // the value 2 to "first".
  _peer->send(json({{"id", second}, {"result", {{"value", 2}}}, {"sessionId", "S1"}}).dump());
  _peer->send(json({{"id", first}, {"error", {{"code", -32602}, {"message", "bad"}}}}).dump());
  ASSERT_TRUE(runUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[0].first, "second");
  EXPECT_TRUE(results[0].second.ok());
  EXPECT_EQ(results[0].second.result["value"], 2);
  EXPECT_EQ(results[1].first, "first");
  EXPECT_EQ(results[1].second.status, CommandResult::Status::Error);
  EXPECT_EQ(results[1].second.errorCode, -32602);
  EXPECT_EQ(results[1].second.errorMessage, "bad");
  EXPECT_EQ(_connection->pendingCount(), 0u);
}

TEST_F(DevToolsConnectionTest, UnansweredCommandTimesOutOnceAndALateReplyIsIgnored) {
  int calls = 0;
  CommandResult last;
  int id = _connection->send("Runtime.evaluate", json::object(), "S", [&](const CommandResult& r) {
    ++calls;
    last = r;
  }, std::chrono::milliseconds(50));
  ASSERT_TRUE(runUntil([&] { return calls > 0; }));
  EXPECT_EQ(last.status, CommandResult::Status::TimedOut);
  // The socket keeps the order, so once the event behind it has arrived, the late reply has been
  // handled too. That makes the final count of one call meaningful without a further wait.
  _peer->send(json({{"id", id}, {"result", json::object()}}).dump());
  _peer->send(json({{"method", "Page.loadEventFired"}, {"params", json::object()}}).dump());
  ASSERT_TRUE(runUntil([&] { return !_events.empty(); }));
  EXPECT_EQ(calls, 1);
}

TEST_F(DevToolsConnectionTest, EventsCarryTheirSessionAndMalformedMessagesAreSkipped) {
  testing::internal::CaptureStderr();
  // In turn: no JSON at all, JSON that is no object, an object with neither method nor id, and an
  // id that is not a number. The two events after them show that reading goes on.
  _peer->send("not json");
  _peer->send("[1,2]");
  _peer->send(R"({"params":{}})");
  _peer->send(R"({"id":"seven","result":{}})");
  _peer->send(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F"}},"sessionId":"S9"})");
  _peer->send(R"({"method":"Target.targetCreated","params":"oops"})");
  ASSERT_TRUE(runUntil([&] { return _events.size() == 2; }));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(_events[0].session, "S9");
  EXPECT_EQ(_events[0].method, "Page.frameNavigated");
  EXPECT_EQ(_events[0].params["frame"]["id"], "F");
  EXPECT_EQ(_events[1].session, "");
  // The params were a string here; the event is still delivered, with an object in their place, so
  // handlers can look up fields.
  EXPECT_TRUE(_events[1].params.is_object());
  EXPECT_NE(log.find("not a JSON object"), std::string::npos);
  EXPECT_NE(log.find("without a usable id"), std::string::npos);
}

TEST_F(DevToolsConnectionTest, AHandlerMeetingAFieldOfTheWrongTypeSkipsThatMessageOnly) {
  _connection = nullptr;  // a fresh connection whose event handler reads fields as the layer does
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  DevToolsConnection connection(_context, FramedChannel::create(_context, fds[0], fds[0]));
  auto peer = FramedChannel::create(_context, fds[1], fds[1]);
  peer->start([](std::string) {}, [] {});
  std::vector<int> ids;
  connection.start([&](const std::string&, const std::string&, const json& params) {
    // value() throws a type error when called on something other than an object or when the field
    // does not convert. The string context fails at the second call and the id "seven" at its
    // conversion to int, both before push_back, so neither leaves an entry.
    ids.push_back(params.value("context", json::object()).value("id", 0));
  }, [] {});
  testing::internal::CaptureStderr();
  peer->send(R"({"method":"Runtime.executionContextCreated","params":{"context":"not an object"}})");
  peer->send(R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":"seven"}}})");
  // Error fields of the wrong type, in a reply to an id this connection never sent, must not stop
  // the reading either.
  peer->send(R"({"id":1,"error":{"code":"bad","message":7}})");
  peer->send(R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":3}}})");
  ASSERT_TRUE(runUntil([&] { return !ids.empty(); }));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids, std::vector<int>{3});
  EXPECT_NE(log.find("unexpected shape"), std::string::npos);
}

TEST_F(DevToolsConnectionTest, PeerClosingCompletesPendingCommandsAndLaterSendsFailAsync) {
  std::vector<CommandResult::Status> statuses;
  _connection->send("Browser.getVersion", json::object(), "", [&](const CommandResult& r) {
    statuses.push_back(r.status);
  });
  // Waits until the command has reached the peer, so the close is sure to find it sent and
  // unanswered.
  ASSERT_TRUE(runUntil([&] { return _received.size() == 1; }));
  _peer->close();
  ASSERT_TRUE(runUntil([&] { return _closedCount == 1; }));
  // The loop is not turned again after the closed callback was seen, so the pending command must
  // have completed by then.
  EXPECT_EQ(statuses, std::vector<CommandResult::Status>{CommandResult::Status::Closed});

  _connection->send("Browser.close", json::object(), "", [&](const CommandResult& r) { statuses.push_back(r.status); });
  EXPECT_EQ(statuses.size(), 1u);  // never completes inside send
  ASSERT_TRUE(runUntil([&] { return statuses.size() == 2; }));
  EXPECT_EQ(statuses[1], CommandResult::Status::Closed);
  EXPECT_EQ(_closedCount, 1);
}

TEST_F(DevToolsConnectionTest, LargeMessagesCrossIntact) {
  // 3 << 20 is 3,145,728 bytes, far more than one read of a socket usually returns, so the message
  // must be put together from many pieces.
  std::string big(3 << 20, 'x');
  _peer->send(json({{"method", "Runtime.bindingCalled"}, {"params", {{"payload", big}}}}).dump());
  ASSERT_TRUE(runUntil([&] { return !_events.empty(); }));
  EXPECT_EQ(_events[0].params["payload"].get<std::string>().size(), big.size());
}

}  // namespace
}  // namespace cef
