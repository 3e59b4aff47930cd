#include "cef/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "foundation/Thread.h"

extern char** environ;

namespace cef {

ChildProcess::~ChildProcess() { terminate(std::chrono::milliseconds(500)); }

bool ChildProcess::spawn(const std::vector<std::string>& arguments, const std::map<int, int>& descriptors,
                         std::string& error) {
  return spawn(arguments, descriptors, {}, error);
}

bool ChildProcess::spawn(const std::vector<std::string>& arguments, const std::map<int, int>& descriptors,
                         const std::vector<std::pair<std::string, std::string>>& environment, std::string& error) {
  if (arguments.empty()) {
    error = "no program given";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A parent descriptor that already sits at its child number keeps close-on-exec through dup2, so
  // move every one out of the way first.
  std::vector<int> moved;
  for (const auto& [childFd, parentFd] : descriptors) {
    int high = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 64);
    moved.push_back(high);
    posix_spawn_file_actions_adddup2(&actions, high, childFd);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t noSignals, defaults;
  sigemptyset(&noSignals);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const auto& addition) { return addition.first == name; });
    if (!replaced) variables.emplace_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : moved) ::close(fd);
  if (result != 0) {
    error = std::strerror(result);
    return false;
  }
  _pid = pid;
  _status.reset();
  return true;
}

pid_t ChildProcess::release() { return std::exchange(_pid, -1); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  if (_pid <= 0) return _status;
  if (_status) return _status;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(_pid, &status, WNOHANG);
    if (done == _pid || (done < 0 && errno == ECHILD)) {
      _status = done == _pid ? status : 0;
      return _status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (_pid <= 0) return;
  // The group outlives its leader when the leader's children are still there, so signal the group
  // whether or not the leader has ended.
  ::kill(-_pid, SIGTERM);
  if (!waitFor(grace)) ::kill(-_pid, SIGKILL);
  ::kill(-_pid, SIGKILL);
  waitFor(std::chrono::milliseconds(5000));
  _pid = -1;
}

bool launchDetached(const std::vector<std::string>& arguments) {
  ChildProcess process;
  std::string error;
  if (!process.spawn(arguments, {}, error)) return false;
  pid_t pid = process.release();
  foundation::Thread::start([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

std::optional<std::string> findExecutable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace cef
