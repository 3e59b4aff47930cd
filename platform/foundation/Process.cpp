#include "Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Thread.h"

extern char** environ;

namespace foundation {

namespace {

// Spawn settings: signals back to their defaults and unblocked (an ignored SIGPIPE or a blocked
// SIGCHLD of ours must not leak into the child), and no descriptor past standard error inherited.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawnattr_init(&_attributes);
    posix_spawn_file_actions_init(&_actions);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&_attributes, &all);
    posix_spawnattr_setsigmask(&_attributes, &none);
    // Without these flags the spawn ignores the two signal sets stored above.
    posix_spawnattr_setflags(&_attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addclosefrom_np(&_actions, STDERR_FILENO + 1);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&_actions);
    posix_spawnattr_destroy(&_attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawnattr_t* attributes() const { return &_attributes; }
  const posix_spawn_file_actions_t* actions() const { return &_actions; }

 private:
  posix_spawnattr_t _attributes;
  posix_spawn_file_actions_t _actions;
};

}  // namespace

Process::Process(std::string executable, std::vector<std::string> arguments)
    : _executable(std::move(executable)), _arguments(std::move(arguments)) {}

Process::~Process() {
  if (_pid > 0 && !_termination) {
    foundation::Thread::start([pid = _pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

bool Process::launch(Error* error) {
  if (_pid > 0 && !_termination) return failToStart(error, EBUSY);
  std::vector<char*> argv;
  // The vector borrows the strings' own buffers, which stay unchanged until the spawn call
  // returns. The two extra slots are for the program name and the closing null.
  argv.reserve(_arguments.size() + 2);
  argv.push_back(_executable.data());
  for (std::string& argument : _arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const SpawnSettings settings;
  pid_t pid = 0;
  const int result = ::posix_spawnp(&pid, _executable.c_str(), settings.actions(), settings.attributes(),
                                    argv.data(), environ);
  // posix_spawnp returns the error number instead of setting errno. A failed start leaves the
  // earlier id and termination as they were.
  if (result != 0) return failToStart(error, result);
  _pid = pid;
  _termination.reset();
  return true;
}

bool Process::failToStart(Error* error, int code) const {
  if (error) {
    error->domain = "NSPOSIXErrorDomain";
    error->code = code;
    error->localizedDescription = "Cannot run \"" + _executable + "\": " + std::strerror(code);
    error->userInfo = Dictionary{{"NSFilePath", Value(_executable)}};
  }
  return false;
}

Process::Termination Process::waitUntilExit() {
  if (_termination) return *_termination;
  if (_pid <= 0) return {TerminationReason::Exit, -1};
  int status = 0;
  while (::waitpid(_pid, &status, 0) < 0) {
    if (errno != EINTR) return {TerminationReason::Exit, -1};
  }
  // A child that calls exit(3) gives Exit with 3; one killed by SIGKILL gives UncaughtSignal with
  // 9. The result is stored because a reaped child cannot be waited for again.
  _termination = WIFSIGNALED(status) ? Termination{TerminationReason::UncaughtSignal, WTERMSIG(status)}
                                     : Termination{TerminationReason::Exit, WEXITSTATUS(status)};
  return *_termination;
}

std::optional<Process::Termination> Process::run(std::string executable, std::vector<std::string> arguments,
                                                 Error* error) {
  Process process(std::move(executable), std::move(arguments));
  if (!process.launch(error)) return std::nullopt;
  return process.waitUntilExit();
}

}  // namespace foundation
