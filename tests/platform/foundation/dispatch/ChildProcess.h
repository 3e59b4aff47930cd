#pragma once
// Runs the notification test child with its own XDG_RUNTIME_DIR, reading its standard output line
// by line; its standard error goes to a file. Killed and reaped on destruction.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess(const std::string& runtimeFolder, const std::vector<std::string>& arguments,
               const std::string& errorFile);
  ~ChildProcess();

  bool started() const { return _pid > 0; }
  pid_t pid() const { return _pid; }
  // The next line of output, or none when it does not come within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void kill();
  // The exit status, waiting up to `timeout`; none when it is still running.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

 private:
  pid_t _pid = -1;
  int _output = -1;
  std::string _buffered;
  std::optional<int> _status;
};

// The child program's path.
std::string childProgram();
