#pragma once
// A remote-control client for tests: a plain TCP connection that sends lines and reads the
// server's messages with a strict parser (every byte accounted for: text lines, and data messages
// whose announced length is followed by exactly that many bytes). It runs the main run loop while
// it waits, so the server's main-queue work goes on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quellora::testing {

struct RemoteMessage {
  std::string key;
  std::string value;  // the text, or a data message's payload
  bool isData = false;
};

class RemoteTestClient {
 public:
  explicit RemoteTestClient(std::uint16_t port, bool readsAtAll = true);
  ~RemoteTestClient();
  bool connected() const { return _fd >= 0; }

  void send(const std::string& line);  // CR LF added
  // The next message; none at the time-out, when the connection ended, or when the bytes break the
  // format (recorded as a test failure).
  std::optional<RemoteMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when nothing arrives for `quiet`.
  bool nothingFor(std::chrono::milliseconds quiet);
  // True when the server closed the connection within `timeout`.
  bool closedWithin(std::chrono::milliseconds timeout);

  static bool isDataKey(const std::string& key);

 private:
  std::optional<RemoteMessage> parse();
  bool receive();  // false once the peer closed

  int _fd = -1;
  std::string _buffer;
  bool _closed = false;
};

}  // namespace quellora::testing
