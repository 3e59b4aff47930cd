#pragma once
// A private session bus for one test: dbus-daemon with a configuration of its own (its socket in
// a fresh folder, no service activation), with DBUS_SESSION_BUS_ADDRESS pointing at it while the
// object lives; stopped by its process id.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "TemporaryHome.h"

namespace foundation::testing {

class TestSessionBus {
 public:
  TestSessionBus();
  ~TestSessionBus();
  TestSessionBus(const TestSessionBus&) = delete;
  TestSessionBus& operator=(const TestSessionBus&) = delete;

  bool isRunning() const { return _pid > 0; }
  const std::string& address() const { return _address; }

 private:
  pid_t _pid = -1;
  std::string _folder;
  std::string _address;
  ScopedEnvironment _environment;
};

// Runs `arguments` (the program first, looked up in PATH) and returns what it wrote on standard
// output once it has ended; none when it could not be started or did not exit with 0.
std::optional<std::string> commandOutput(const std::vector<std::string>& arguments);

}  // namespace foundation::testing
