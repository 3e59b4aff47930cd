/*
 * Matches DevTools replies to the commands that caused them and passes events on. send numbers
 * each command and parks its handler with a timer in _pending; the entry leaves by a reply, a
 * time-out or the end of the connection, whichever comes first, and leaving the map is what limits
 * the handler to one call. Incoming text goes through receive and dispatch, where a message with
 * an id is a reply and one with only a method is an event.
 */
#include "cef/DevToolsConnection.h"

#include <asio/post.hpp>

#include "cef/Log.h"

namespace cef {

DevToolsConnection::DevToolsConnection(asio::io_context& context, std::shared_ptr<FramedChannel> channel)
    : _context(context), _channel(std::move(channel)) {}

DevToolsConnection::~DevToolsConnection() {
  *_alive = false;
  if (_channel) _channel->close();
}

void DevToolsConnection::start(EventHandler onEvent, std::function<void()> onClosed) {
  _onEvent = std::move(onEvent);
  _onClosed = std::move(onClosed);
  // The bare `this` relies on the destructor closing the channel, which makes no callbacks after
  // that. Pending commands fail before _onClosed runs, so the owner hears of the closure last.
  _channel->start([this](std::string text) { receive(std::move(text)); },
                  [this] {
                    failAllPending(CommandResult::Status::Closed);
                    if (_onClosed) _onClosed();
                  });
}

int DevToolsConnection::send(const std::string& method, nlohmann::json params, const std::string& sessionId,
                             ResultHandler onResult, std::chrono::milliseconds timeout) {
  int id = _nextId++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;

  if (!isOpen()) {
    if (onResult) {
      // Posted rather than called, so the caller never sees its handler run inside send.
      asio::post(_context, [alive = _alive, onResult = std::move(onResult)] {
        if (*alive) onResult(CommandResult{CommandResult::Status::Closed, {}, 0, "connection closed"});
      });
    }
    return id;
  }
  auto timer = std::make_unique<asio::steady_timer>(_context, timeout);
  timer->async_wait([this, alive = _alive, id](std::error_code error) {
    // Cancelling or destroying the timer still delivers this handler, with an error. One that had
    // already expired arrives without an error, so _alive must be read before `this` is used.
    if (error || !*alive) return;
    complete(id, CommandResult{CommandResult::Status::TimedOut, {}, 0, "no reply in time"});
  });
  _pending.emplace(id, Pending{std::move(onResult), std::move(timer)});
  // Invalid UTF-8 is replaced instead of making dump throw. JSON escapes control characters, so
  // the text cannot contain the NUL that ends a frame.
  _channel->send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return id;
}

void DevToolsConnection::receive(std::string text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    logLine("skipped a DevTools message that is not a JSON object");
    return;
  }
  // The JSON library reports a field of an unexpected type by throwing, here or in the handler the
  // message goes to; either way the message is skipped.
  try {
    dispatch(message);
  } catch (const nlohmann::json::exception& error) {
    logLine(std::string("skipped a DevTools message of an unexpected shape: ") + error.what());
  }
}

void DevToolsConnection::dispatch(const nlohmann::json& message) {
  std::string sessionId;
  if (auto it = message.find("sessionId"); it != message.end() && it->is_string()) sessionId = it->get<std::string>();

  if (auto id = message.find("id"); id != message.end()) {
    if (!id->is_number_integer()) {
      logLine("skipped a DevTools reply without a usable id");
      return;
    }
    CommandResult result;
    if (auto error = message.find("error"); error != message.end() && error->is_object()) {
      result.status = CommandResult::Status::Error;
      // A code that is not a number throws here; receive then skips the reply, and the command
      // stays pending until its time-out.
      result.errorCode = error->value("code", 0);
      result.errorMessage = error->value("message", std::string());
    } else {
      result.result = message.value("result", nlohmann::json::object());
    }
    complete(id->get<int>(), result);
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    logLine("skipped a DevTools message that is neither reply nor event");
    return;
  }
  auto params = message.find("params");
  static const nlohmann::json kNoParams = nlohmann::json::object();
  const nlohmann::json& eventParams = (params != message.end() && params->is_object()) ? *params : kNoParams;
  if (_onEvent) _onEvent(sessionId, method->get<std::string>(), eventParams);
}

void DevToolsConnection::complete(int id, const CommandResult& result) {
  auto it = _pending.find(id);
  if (it == _pending.end()) return;  // a late reply after its time-out
  // The handler is taken out and the entry erased before the call, because the handler may itself
  // send or close and so change _pending.
  ResultHandler onResult = std::move(it->second.onResult);
  it->second.timer->cancel();
  _pending.erase(it);
  if (onResult) onResult(result);
}

void DevToolsConnection::failAllPending(CommandResult::Status status) {
  // Working on a moved-out map lets handlers call send during the loop. The channel is already
  // closed by then, so such a command completes as Closed through a post.
  auto pending = std::move(_pending);
  _pending.clear();
  for (auto& [id, entry] : pending) {
    entry.timer->cancel();
    if (entry.onResult) entry.onResult(CommandResult{status, {}, 0, "connection closed"});
  }
}

// For a close asked for by the owner: _onClosed does not run, and handlers are posted so that none
// runs inside this call. A second call finds the channel closed and returns.
void DevToolsConnection::close() {
  if (!_channel || !_channel->isOpen()) return;
  _channel->close();
  auto pending = std::move(_pending);
  _pending.clear();
  for (auto& [id, entry] : pending) {
    entry.timer->cancel();
    if (entry.onResult) {
      asio::post(_context, [alive = _alive, onResult = std::move(entry.onResult)] {
        if (*alive) onResult(CommandResult{CommandResult::Status::Closed, {}, 0, "connection closed"});
      });
    }
  }
}

}  // namespace cef
