#pragma once
// A D-Bus session bus of the test's own: dbus-daemon with a configuration written here, listening
// on a socket in a fresh folder and activating only the services the test names (its service
// folder holds nothing else, so no installed daemon is ever auto-started). While the object lives,
// DBUS_SESSION_BUS_ADDRESS names the bus, so the code under test and the programs the test starts
// use it. The daemon is stopped by its pid.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quellora::testing {

class PrivateSessionBus {
 public:
  // A service the bus starts on the first call to `name`; `exec` is the service file's command
  // line (an absolute program path, then arguments).
  struct ActivatableService {
    std::string name;
    std::string exec;
  };

  // Starts the daemon; on failure isRunning() is false and error() says why.
  explicit PrivateSessionBus(const std::vector<ActivatableService>& services = {});
  // Stops the daemon (SIGTERM, SIGKILL if it lingers), removes the folder, and puts
  // DBUS_SESSION_BUS_ADDRESS back.
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool isRunning() const { return _pid > 0; }
  const std::string& error() const { return _error; }
  // The address the daemon printed ("unix:path=...,guid=...").
  const std::string& address() const { return _address; }
  // A scratch folder owned by this bus (the socket and configuration live in it), removed with it.
  const std::string& folder() const { return _folder; }
  pid_t pid() const { return _pid; }

  // Stops the daemon now (clients see the bus vanish); the destructor then does nothing more to it.
  void stop();

 private:
  bool start(const std::vector<ActivatableService>& services);

  std::string _folder;
  std::string _address;
  std::string _error;
  pid_t _pid = 0;
  std::optional<std::string> _savedAddress;
};

// Starts `argv` (argv[0] a path or a name looked up in PATH) with the given descriptors as its
// standard input, standard output and descriptor 3 (-1: inherited as they are); it is killed when
// this process ends, however it ends. Its pid, or 0 with the reason in `error`.
pid_t spawnProgram(const std::vector<std::string>& argv, int input, int output, int extra, std::string* error);

// Stops a program started here: SIGTERM, then SIGKILL if it has not ended within a few seconds;
// it is reaped either way.
void stopProgram(pid_t pid);

// Runs `argv` (argv[0] a path or a name looked up in PATH) with `input` on its standard input and
// returns its exit status and standard output; none when it could not start or did not end
// within `timeout` (it is killed then). For peers' command-line tools in tests.
struct ProgramResult {
  int status = -1;
  std::string output;
};
std::optional<ProgramResult> runProgram(const std::vector<std::string>& argv, const std::string& input = {},
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace quellora::testing
