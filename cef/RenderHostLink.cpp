/*
 * Starts the render host as a child process holding one end of a socket pair and talks JSON to it
 * over the other end. start() keeps the main run loop turning until a "ready" message sets _ready;
 * receive() parses each frame, and dispatch() either takes in "ready" or passes the message to the
 * caller's handler. stop() closes the channel before it waits for the process.
 */
#include "cef/RenderHostLink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "cef/Log.h"
#include "cef/RenderProtocol.h"
#include "foundation/RunLoop.h"

namespace cef {

bool RenderHostLink::start(const std::string& executable, MessageHandler onMessage, std::chrono::milliseconds timeout,
                           std::string& error) {
  int fds[2];
  // Close-on-exec keeps either end from leaking into other programs started later; spawn() is told
  // to hand fds[1] on as kRenderHostChannelFd.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    error = "no socket pair for the render host";
    return false;
  }
  // The local copy of fds[1] is closed whether or not this succeeds: while it stayed open, the
  // host's exit would not show as end of stream on fds[0].
  if (!_process.spawn({executable, kRenderHostSwitch}, {{kRenderHostChannelFd, fds[1]}}, error)) {
    ::close(fds[0]);
    ::close(fds[1]);
    error = "the render host " + executable + " did not start: " + error;
    return false;
  }
  ::close(fds[1]);
  _onMessage = std::move(onMessage);
  _channel = FramedChannel::create(foundation::RunLoop::main().context(), fds[0], fds[0]);
  _channel->start([this](std::string text) { receive(text); },
                  [this] { logLine("the render host has ended"); });
  // A closed channel also ends the wait, so a host that dies early doesn't use up the timeout.
  // That makes `ready` true as well, hence the second test of _ready.
  bool ready = foundation::RunLoop::main().runUntil([this] { return _ready || !_channel->isOpen(); }, timeout);
  if (!ready || !_ready) {
    error = "the render host " + executable + " did not report ready";
    stop();
    return false;
  }
  return true;
}

void RenderHostLink::receive(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is_object() rejects.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("t") || !message["t"].is_string()) {
    logLine("skipped a render-host message that is not a JSON object with a kind");
    return;
  }
  // The JSON library reports a field of an unexpected type by throwing; the message is skipped.
  try {
    dispatch(message);
  } catch (const nlohmann::json::exception& error) {
    logLine(std::string("skipped a render-host message of an unexpected shape: ") + error.what());
  }
}

void RenderHostLink::dispatch(const nlohmann::json& message) {
  if (message["t"] == "ready") {
    _extensions.clear();
    for (const auto& extension : message.value("extensions", nlohmann::json::array())) {
      if (!extension.is_object()) continue;
      _extensions.push_back({extension.value("name", ""), extension.value("code", "")});
    }
    _ready = true;
    return;
  }
  // JSON exceptions thrown by the handler end up in receive()'s catch too.
  if (_onMessage) _onMessage(message);
}

void RenderHostLink::send(const nlohmann::json& message) {
  // Invalid UTF-8 is replaced; the default error handler would throw.
  if (_channel) _channel->send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void RenderHostLink::stop() {
  if (_channel) _channel->close();
  // The render host ends when its socket closes; give it the moment it needs before the signals.
  _process.waitFor(std::chrono::milliseconds(1000));
  _process.terminate(std::chrono::milliseconds(500));
  _ready = false;
}

std::string bundledRenderHostPath() {
  std::error_code error;
  // Two parents up from ".../Contents/MacOS/program" is ".../Contents", where Frameworks lies. An
  // unreadable link gives an empty path.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (program.parent_path().parent_path() / "Frameworks" / "Quellora Helper.app" / "Contents" / "MacOS" /
          "Quellora Helper")
      .string();
}

}  // namespace cef
