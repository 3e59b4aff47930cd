/*
 * Gives a test its own D-Bus session bus and runs helper programs whose output a test needs. The
 * constructor writes a configuration into a fresh folder, starts dbus-daemon with it, reads the
 * address the daemon prints and only then puts it in the environment, so programs spawned later
 * find this bus. When a step fails it returns early, with isRunning() false and the environment
 * untouched. The destructor stops the daemon before it removes the folder.
 */
#include "TestSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace foundation::testing {

TestSessionBus::TestSessionBus() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quellora-bus-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return;
  _folder = pattern;
  const std::string configuration = _folder + "/session.conf";
  std::ofstream(configuration) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << _folder << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made in the child stays open across exec although the pipe itself is close-on-exec,
  // so the daemon finds descriptor 3 as --print-address=3 expects.
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
  const std::string configSwitch = "--config-file=" + configuration;
  std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configSwitch.c_str()),
                             const_cast<char*>("--nofork"), const_cast<char*>("--print-address=3"), nullptr};
  if (posix_spawnp(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  // With this process's write end closed, a daemon that exits early ends the read at once; one
  // that stays silent is given 30 seconds for each byte.
  pollfd readable{pipe[0], POLLIN, 0};
  while (_pid > 0 && ::poll(&readable, 1, 30000) > 0) {
    char c = 0;
    if (::read(pipe[0], &c, 1) != 1 || c == '\n') break;
    _address += c;
  }
  ::close(pipe[0]);
  if (_address.empty()) {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
    _pid = -1;
    return;
  }
  _environment.set("DBUS_SESSION_BUS_ADDRESS", _address);
}

std::optional<std::string> commandOutput(const std::vector<std::string>& arguments) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  char buffer[4096];
  // Reads to the end before waiting: a child that fills the pipe would otherwise block and not
  // exit.
  for (ssize_t count; spawned == 0 && (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;) output.append(buffer, count);
  ::close(pipe[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

TestSessionBus::~TestSessionBus() {
  if (_pid > 0) {
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!_folder.empty()) std::filesystem::remove_all(_folder, ignored);
}

}  // namespace foundation::testing
