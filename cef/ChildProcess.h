#pragma once
// A program the layer starts (Chromium, the render host): given descriptors placed at fixed
// numbers in the child, its own process group, and an end that leaves none of the group behind.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cef {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // ends the process group as terminate() does

  // Starts `arguments[0]` (a path; no shell, no PATH search) with `arguments`, the parent's
  // environment, and each parent descriptor of `descriptors` at its child number. False with
  // `error` set when it cannot start.
  bool spawn(const std::vector<std::string>& arguments, const std::map<int, int>& descriptors, std::string& error);
  // The same, with `environment` set in the child over this process's own (a name given here
  // replaces the inherited value).
  bool spawn(const std::vector<std::string>& arguments, const std::map<int, int>& descriptors,
             const std::vector<std::pair<std::string, std::string>>& environment, std::string& error);

  // The running process's id; -1 when none runs.
  pid_t pid() const { return _pid; }
  // Lets go of the process without ending it; its pid, which the caller must reap.
  pid_t release();
  // Waits up to `timeout` for the process to end; its wait status, none while it still runs.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  // SIGTERM to the group, a short grace, then SIGKILL to whatever of the group is left; reaps.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  pid_t _pid = -1;
  std::optional<int> _status;
};

// Starts a program that lives on by itself (no descriptors passed, reaped when it ends). False when
// it cannot start.
bool launchDetached(const std::vector<std::string>& arguments);

// The executable path for `name`: `name` itself when it holds a slash, else the first executable
// file of that name on PATH; none when there is none.
std::optional<std::string> findExecutable(const std::string& name);

}  // namespace cef
