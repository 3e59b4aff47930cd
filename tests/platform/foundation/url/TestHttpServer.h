#pragma once
// A one-thread HTTP/1.1 server on 127.0.0.1 (a port of the system's choosing) for URL loading
// tests: it records each request's exact bytes and answers with what the test's handler returns.
// Connections are served one at a time and closed after one exchange. Stops when destroyed.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace foundation::testing {

class TestHttpServer {
 public:
  // The reply's exact bytes for a request (its exact bytes); none: hold the connection without
  // answering until the client gives up or the server stops.
  using Handler = std::function<std::optional<std::string>(const std::string& request)>;

  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();

  int port() const { return _port; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;

  // "HTTP/1.1 <status>" with the given extra header lines, a Content-Length and `body`.
  static std::string reply(const std::string& status, const std::string& body, const std::string& headers = "");

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

 private:
  void serve();
  std::optional<std::string> readRequest(int connection);
  bool waitReadable(int fd);  // false once the server stops

  Handler _handler;
  int _listener = -1;
  int _stopEvent = -1;
  int _port = 0;
  mutable std::mutex _mutex;
  std::vector<std::string> _requests;  // guarded by _mutex
  std::thread _thread;
};

}  // namespace foundation::testing
