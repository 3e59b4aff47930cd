#pragma once
// A notification server of the tests' own: it owns org.freedesktop.Notifications on a bus and
// records every notification it is sent, decoding the pixels it carries. It can also stand for a
// hung server, one that takes every call and never answers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quellora::testing {

class RecordingNotificationServer {
 public:
  struct Options {
    std::vector<std::string> capabilities = {"body"};
    std::string protocolVersion = "1.2";
    bool answers = true;  // false: a hung server
  };

  struct Image {
    std::string hint;  // the hint it came under
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
  };

  struct Received {
    std::string applicationName;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    int expireTimeout = 0;
    std::optional<std::uint8_t> urgency;
    std::optional<Image> image;
    std::uint32_t id = 0;  // what the server answered
  };

  // Connects to the bus at `busAddress` and takes the name; isReady() tells whether it did.
  RecordingNotificationServer(const std::string& busAddress, Options options);
  RecordingNotificationServer(const std::string& busAddress) : RecordingNotificationServer(busAddress, Options{}) {}
  // Leaves the bus (held calls end with an error).
  ~RecordingNotificationServer();

  bool isReady() const;
  // What arrived so far, once at least `count` notifications have or the time is up.
  std::vector<Received> waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Calls taken and held by a hung server.
  std::size_t heldCalls() const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace quellora::testing
