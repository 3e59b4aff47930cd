/*
 * Brings up an accessibility bus and a Python probe, then trades lines of JSON with the probe over
 * two pipes. The constructor works in order: launcher, a wait until the bus gives its address,
 * then the probe, whose pid is what isRunning reports. ask writes one request line and runs the
 * main run loop until a full answer line has gathered in _pending; askUntil repeats it, and the
 * free functions build requests and read answers.
 */
#include "AtSpiSession.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "PrivateSessionBus.h"
#include "foundation/RunLoop.h"

namespace quellora::testing {

AtSpiSession::AtSpiSession() {
  _launcher = spawnProgram({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, -1, -1, -1, &_error);
  if (_launcher <= 0) return;
  bool ready = false;
  // Up to 200 tries with 100 ms between them, so at least 20 seconds of pauses before giving up.
  // The launcher having started says nothing yet about the bus, hence the question to org.a11y.Bus
  // itself.
  for (int attempt = 0; attempt < 200 && !ready; ++attempt) {
    auto reply = runProgram({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                             "--method", "org.a11y.Bus.GetAddress"});
    ready = reply && reply->status == 0 && reply->output.find("unix:") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ready) {
    _error = "the accessibility bus did not come up";
    return;
  }
  int toProbe[2], fromProbe[2];
  if (::pipe2(toProbe, O_CLOEXEC) != 0 || ::pipe2(fromProbe, O_CLOEXEC) != 0) {
    _error = "no pipes for the probe";
    return;
  }
  // The probe gets its pipe ends as standard input and output. The parent then closes its copies
  // of those two, and the ends it keeps are close-on-exec, so closing _requests later really is
  // the end of the probe's input.
  _probe = spawnProgram({"/usr/bin/python3", QUELLORA_ATSPI_PROBE}, toProbe[0], fromProbe[1], -1, &_error);
  ::close(toProbe[0]);
  ::close(fromProbe[1]);
  _requests = toProbe[1];
  _answers = fromProbe[0];
  ::fcntl(_answers, F_SETFL, ::fcntl(_answers, F_GETFL) | O_NONBLOCK);
}

AtSpiSession::~AtSpiSession() {
  if (_requests >= 0) ::close(_requests);  // the probe ends at the end of its input
  if (_probe > 0) {
    bool ended = false;
    // Allows about 3 seconds (30 waits of 100 ms) for a voluntary end. A probe reaped here must
    // not go to stopProgram, since its pid is no longer ours.
    for (int attempt = 0; attempt < 30 && !(ended = ::waitpid(_probe, nullptr, WNOHANG) == _probe); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) stopProgram(_probe);
  }
  if (_answers >= 0) ::close(_answers);
  if (_launcher > 0) stopProgram(_launcher);
}

std::optional<foundation::Value> AtSpiSession::ask(const foundation::Value& request, std::chrono::milliseconds timeout) {
  if (_probe <= 0) return std::nullopt;
  const std::string line = request.toJson().value_or("{}") + "\n";
  if (::write(_requests, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
  std::optional<foundation::Value> answer;
  foundation::RunLoop::main().runUntil(
      [&] {
        char buffer[4096];
        // _answers is non-blocking, so this drains what has arrived and returns to the run loop
        // instead of stalling it.
        ssize_t count;
        while ((count = ::read(_answers, buffer, sizeof buffer)) > 0) _pending.append(buffer, static_cast<size_t>(count));
        const auto end = _pending.find('\n');
        if (end == std::string::npos) return false;
        answer = foundation::Value::fromJson(std::string_view(_pending).substr(0, end));
        // Only the answered line goes; bytes after its newline stay for the next call.
        _pending.erase(0, end + 1);
        return true;
      },
      timeout);
  return answer;
}

foundation::Value AtSpiSession::askUntil(const foundation::Value& request,
                                         const std::function<bool(const foundation::Value&)>& accepted,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Returned as it is, default-constructed, when no answer came at all.
  foundation::Value last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto answer = ask(request)) {
      last = *answer;
      if (accepted(last)) return last;
    }
    foundation::RunLoop::main().runFor(std::chrono::milliseconds(100));
  }
  return last;
}

foundation::Value atspiRequest(const std::string& op, const std::string& app, const std::string& role,
                               const std::string& name) {
  return foundation::Dictionary{{"op", op}, {"app", app}, {"role", role}, {"name", name}};
}

bool hasState(const foundation::Value& answer, const std::string& state) {
  const auto* states = answer["states"].array();
  if (!states) return false;
  for (const auto& one : *states) {
    if (one.string() && *one.string() == state) return true;
  }
  return false;
}

std::vector<long> extentsOf(const foundation::Value& answer) {
  std::vector<long> numbers;
  if (const auto* list = answer["extents"].array()) {
    for (const auto& number : *list) numbers.push_back(number.integerValue());
  }
  return numbers;
}

}  // namespace quellora::testing
