// Bytes from Chromium's DevTools pipe: NUL-framed JSON replies and events, delivered in pieces.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <asio/io_context.hpp>

#include "cef/DevToolsConnection.h"
#include "cef/FramedChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  asio::io_context context;
  bool closed = false;
  {
    cef::DevToolsConnection connection(context, cef::FramedChannel::create(context, fds[0], fds[0]));
    connection.start(
        [](const std::string& sessionId, const std::string& method, const nlohmann::json& params) {
          // What the browser layer does with an event: read its fields.
          (void)sessionId.size();
          (void)method.size();
          for (const auto& [key, value] : params.items()) (void)value.type();
        },
        [&closed] { closed = true; });
    // Replies to match: the ids a session's first commands get.
    for (int i = 0; i < 3; ++i) {
      connection.send("Target.getTargets", nlohmann::json::object(), {}, [](const cef::CommandResult& result) {
        if (result.ok()) (void)result.result.dump();
      });
    }
    std::size_t written = 0;
    while (written < size) {
      const ssize_t count = ::write(fds[1], data + written, size - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      context.poll();
    }
    ::shutdown(fds[1], SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!closed && std::chrono::steady_clock::now() < deadline) context.run_one_for(std::chrono::milliseconds(50));
  }
  ::close(fds[1]);
  return 0;
}
