#pragma once
// A small HTTP/1.0 server for test pages, on one loopback address and a port of its own, serving
// fixed responses by path on a thread of its own. Stops when destroyed.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cef::test {

class TestHttpServer {
 public:
  struct Response {
    std::string contentType = "text/html";
    std::string body;
    std::string extraHeaders;  // each line ending in \r\n
    // Takes the request and holds the connection without a word until the server stops.
    bool neverAnswers = false;

    static Response html(std::string body) {
      Response response;
      response.body = std::move(body);
      return response;
    }
    static Response silence() {
      Response response;
      response.neverAnswers = true;
      return response;
    }
  };

  explicit TestHttpServer(const std::string& address);
  ~TestHttpServer();

  void route(const std::string& path, Response response);
  Response routes(const std::string& path);
  // "http://<address>:<port>"
  std::string origin() const;
  // Paths requested so far, in order (query strings included).
  std::vector<std::string> requests();
  // The User-Agent header of each request, in the same order (empty when it had none).
  std::vector<std::string> userAgents();
  // A port on this address with nothing listening (bound, then closed).
  static int closedPort(const std::string& address);

 private:
  void serve();
  void answer(int client);

  std::string _address;
  int _listener = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::mutex _mutex;
  std::map<std::string, Response> _routes;
  std::vector<std::string> _requests;
  std::vector<std::string> _userAgents;
  std::thread _thread;
  std::vector<std::thread> _workers;
};

}  // namespace cef::test
