/*
 * Spawns a child with a replaced environment and a pipe on its standard output, then serves that
 * output as lines and its end as one status number. A failure to create the pipe or to spawn
 * leaves _pid at -1, which makes kill and wait do nothing. The destructor kills first and waits
 * second, so the wait is not spent on a child that would go on running.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

std::string childProgram() { return QUELLORA_DISPATCH_CHILD; }

ChildProcess::ChildProcess(const std::string& runtimeFolder, const std::vector<std::string>& arguments,
                           const std::string& errorFile) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  std::vector<std::string> environment;
  // The inherited value is left out, so the one appended below is the only entry of that name.
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0) environment.emplace_back(*entry);
  environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
  std::vector<char*> envp;
  // These pointers refer into the strings, so environment must not grow or shrink from here until
  // the spawn.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText{childProgram()};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argvText) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output loses the close-on-exec flag, while both original pipe ends
  // close in the child.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  _output = pipeEnds[0];
}

ChildProcess::~ChildProcess() {
  kill();
  wait();
  if (_output >= 0) ::close(_output);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto newline = _buffered.find('\n');
    if (newline != std::string::npos) {
      std::string line = _buffered.substr(0, newline);
      _buffered.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || _output < 0) return std::nullopt;
    pollfd entry{_output, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char bytes[256];
    const ssize_t length = ::read(_output, bytes, sizeof bytes);
    // Text after the last newline stays in _buffered and is not returned.
    if (length <= 0) return std::nullopt;  // the child has gone
    _buffered.append(bytes, static_cast<std::size_t>(length));
  }
}

void ChildProcess::kill() {
  if (_pid > 0 && !_status) ::kill(_pid, SIGKILL);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (_pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!_status) {
    int status = 0;
    const pid_t result = ::waitpid(_pid, &status, WNOHANG);
    if (result == _pid) {
      // A signal death maps to 128 plus its number, so SIGKILL (9) gives 137. The result is kept
      // because a child can be reaped only once.
      _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (result < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return _status;
}
