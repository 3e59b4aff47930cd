#pragma once
// The accessibility bus of one test and a probe that reads it as an assistive technology does.
// at-spi-bus-launcher is started on the session bus and X display of the moment (a test's own:
// PrivateSessionBus and TestDisplay come first), before the program under test starts its
// interface; it runs the accessibility bus and the registry, and all of it stops with its pid.
// The probe (atspi-probe.py) lives for the whole test and answers one request at a time.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace quellora::testing {

class AtSpiSession {
 public:
  AtSpiSession();
  ~AtSpiSession();
  AtSpiSession(const AtSpiSession&) = delete;
  AtSpiSession& operator=(const AtSpiSession&) = delete;

  bool isRunning() const { return _probe > 0; }
  const std::string& error() const { return _error; }

  // Sends `request` to the probe while the main run loop keeps serving this process (which may
  // be the application answering); the probe's answer, none when it did not come in `timeout`.
  std::optional<foundation::Value> ask(const foundation::Value& request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Asks again until `accepted` holds for the answer or `timeout` has passed; the last answer.
  foundation::Value askUntil(const foundation::Value& request,
                             const std::function<bool(const foundation::Value&)>& accepted,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t _launcher = -1;
  pid_t _probe = -1;
  int _requests = -1;
  int _answers = -1;
  std::string _pending;
  std::string _error;
};

// Requests for the probe: the object of `role` and `name` in the application `app`.
foundation::Value atspiRequest(const std::string& op, const std::string& app, const std::string& role,
                               const std::string& name);

// The answer's states hold `state` ("checked", "enabled", ...).
bool hasState(const foundation::Value& answer, const std::string& state);
// The answer's extents in its window: x, y, width, height; empty when it gave none.
std::vector<long> extentsOf(const foundation::Value& answer);

}  // namespace quellora::testing
