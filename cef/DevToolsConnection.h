#pragma once
// The DevTools protocol over a framed channel: commands with ids, their replies matched back,
// time-outs (a crashed target never answers), and events routed with their session.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "cef/FramedChannel.h"

namespace cef {

struct CommandResult {
  enum class Status { Ok, Error, TimedOut, Closed };
  Status status = Status::Ok;
  nlohmann::json result;  // the reply's "result" when Ok
  int errorCode = 0;      // the protocol's error code when Error
  std::string errorMessage;

  bool ok() const { return status == Status::Ok; }
};

class DevToolsConnection {
 public:
  using ResultHandler = std::function<void(const CommandResult&)>;
  // `sessionId` is empty for the browser's own messages.
  using EventHandler =
      std::function<void(const std::string& sessionId, const std::string& method, const nlohmann::json& params)>;

  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  DevToolsConnection(asio::io_context& context, std::shared_ptr<FramedChannel> channel);
  ~DevToolsConnection();

  // `onClosed` runs once when the channel ends; every pending command then completes as Closed.
  void start(EventHandler onEvent, std::function<void()> onClosed);

  // Sends the command; `onResult` runs exactly once (reply, time-out or close), on the loop thread,
  // never inside this call.
  int send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
           const std::string& sessionId = {}, ResultHandler onResult = {},
           std::chrono::milliseconds timeout = kDefaultTimeout);

  void close();
  bool isOpen() const { return _channel && _channel->isOpen(); }
  size_t pendingCount() const { return _pending.size(); }

 private:
  struct Pending {
    ResultHandler onResult;
    std::unique_ptr<asio::steady_timer> timer;
  };

  void receive(std::string text);
  void dispatch(const nlohmann::json& message);
  void complete(int id, const CommandResult& result);
  void failAllPending(CommandResult::Status status);

  asio::io_context& _context;
  std::shared_ptr<FramedChannel> _channel;
  EventHandler _onEvent;
  std::function<void()> _onClosed;
  std::map<int, Pending> _pending;
  int _nextId = 1;
  // Shared with posted completions so that none runs after the connection is gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace cef
