/*
 * Starts child programs and, with them, a D-Bus session bus of the test's own. spawnProgram is the
 * base: it forks, wires descriptors and learns whether the exec worked. runProgram adds input,
 * collected output and a time limit, and PrivateSessionBus keeps a dbus-daemon running with
 * DBUS_SESSION_BUS_ADDRESS pointing at it until the destructor puts the old value back. That
 * variable belongs to the whole process, so programs and libraries that read it meanwhile find the
 * private bus.
 */
#include "PrivateSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace quellora::testing {

namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait without limit".
int remainingMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `pid` to end until `deadline`; true when it was reaped.
bool reapBefore(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    // An error other than EINTR, such as there being no such child, also counts as ended; *status
    // is then left as the caller set it.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

}  // namespace

// Returns only once the child is gone: SIGTERM, up to 5 seconds of grace, then SIGKILL and a
// blocking wait.
void stopProgram(pid_t pid) {
  int status = 0;
  ::kill(pid, SIGTERM);
  if (reapBefore(pid, Clock::now() + std::chrono::seconds(5), &status)) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Returns the pid, or 0 on failure. A descriptor of -1 leaves the child with the parent's own; the
// others become its 0, 1 and 3, and dup2 gives those copies without the close-on-exec flag, so
// they survive the exec.
pid_t spawnProgram(const std::vector<std::string>& argv, int input, int output, int extra, std::string* error) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  int report[2];  // carries errno from a failed exec; closed unread by a good one
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return 0;
  }
  // Taken before the fork for the check in the child: if the parent died before prctl took effect,
  // no death signal would come, and getppid shows another pid.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the test, even one that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (input >= 0) ::dup2(input, 0);
    if (output >= 0) ::dup2(output, 1);
    if (extra >= 0) ::dup2(extra, 3);
    ::execvp(arguments[0], arguments.data());
    const int failure = errno;
    [[maybe_unused]] const ssize_t written = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    return 0;
  }
  int failure = 0;
  // Blocks until the child has executed the program or failed to. A good exec closes the pipe and
  // gives 0 bytes; a whole int is the errno of a failed one, and that child is reaped here.
  const ssize_t got = ::read(report[0], &failure, sizeof failure);
  ::close(report[0]);
  if (got == sizeof failure) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(failure);
    return 0;
  }
  return pid;
}

PrivateSessionBus::PrivateSessionBus(const std::vector<ActivatableService>& services) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quellora-bus-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    _error = std::string("cannot make the bus folder: ") + std::strerror(errno);
    return;
  }
  _folder = pattern;
  // Remembers whether the variable was set at all, so that the destructor can tell restoring it
  // from removing it.
  if (const char* current = ::getenv(kAddressVariable)) _savedAddress = current;
  if (start(services)) ::setenv(kAddressVariable, _address.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  // The daemon goes before its folder, which holds its socket and configuration.
  stop();
  if (_savedAddress) {
    ::setenv(kAddressVariable, _savedAddress->c_str(), 1);
  } else {
    ::unsetenv(kAddressVariable);
  }
  std::error_code ignored;
  if (!_folder.empty()) std::filesystem::remove_all(_folder, ignored);
}

bool PrivateSessionBus::start(const std::vector<ActivatableService>& services) {
  const std::string serviceFolder = _folder + "/services";
  std::filesystem::create_directories(serviceFolder);
  // One file per service tells the daemon which command to run when a message is sent to a name
  // nobody owns yet.
  for (const auto& service : services) {
    std::ofstream(serviceFolder + "/" + service.name + ".service")
        << "[D-BUS Service]\nName=" << service.name << "\nExec=" << service.exec << "\n";
  }
  // A session bus that anyone in this process's user may use, activating only from its own folder.
  const std::string configuration = _folder + "/bus.conf";
  std::ofstream(configuration)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" << _folder << "/bus</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <servicedir>" << serviceFolder << "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";

  int addressPipe[2];
  if (::pipe2(addressPipe, O_CLOEXEC) != 0) {
    _error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // The write end of the pipe becomes descriptor 3, which --print-address=3 names. With the
  // parent's copy closed afterwards, a daemon that dies shows up below as the end of the pipe, not
  // as a long wait.
  _pid = spawnProgram({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + configuration, "--print-address=3"},
                      -1, -1, addressPipe[1], &_error);
  ::close(addressPipe[1]);
  // The daemon prints its address once it listens.
  std::string printed;
  // One limit for the whole loop, however many pieces the address arrives in.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (_pid > 0 && printed.find('\n') == std::string::npos) {
    pollfd ready{addressPipe[0], POLLIN, 0};
    if (::poll(&ready, 1, remainingMilliseconds(deadline)) <= 0) {
      _error = "dbus-daemon printed no address";
      break;
    }
    char chunk[256];
    const ssize_t got = ::read(addressPipe[0], chunk, sizeof chunk);
    if (got <= 0) {
      _error = "dbus-daemon ended before it listened";
      break;
    }
    printed.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(addressPipe[0]);
  // stop sets _pid to 0, so each failure, a late address included, leaves through the same test
  // below.
  if (_pid > 0 && printed.find('\n') == std::string::npos) stop();
  if (_pid <= 0) return false;
  _address = printed.substr(0, printed.find('\n'));
  return true;
}

void PrivateSessionBus::stop() {
  if (_pid <= 0) return;
  stopProgram(_pid);
  _pid = 0;
}

// Gives a result only when the program started, closed its output and ended within `timeout`. A
// non-zero exit still counts as a result, told by `status`.
std::optional<ProgramResult> runProgram(const std::vector<std::string>& argv, const std::string& input,
                                        std::chrono::milliseconds timeout) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  std::string error;
  const pid_t pid = spawnProgram(argv, in[0], out[1], -1, &error);
  ::close(in[0]);
  ::close(out[1]);
  if (pid <= 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  // The input is small: written whole, then closed so the program sees its end.
  ::signal(SIGPIPE, SIG_IGN);
  // write may take only part of the data. SIGPIPE is ignored, for the whole process and from here
  // on, so a program that ends without reading its input makes write fail rather than kill the
  // test.
  for (std::size_t written = 0; written < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(in[1]);

  ProgramResult result;
  const auto deadline = Clock::now() + timeout;
  bool timedOut = false;
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, remainingMilliseconds(deadline));
    // A signal only interrupts the wait; the next round polls for whatever time is left.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      timedOut = true;
      break;
    }
    char chunk[4096];
    const ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got <= 0) break;
    result.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  // The end of output is not yet the end of the program, so reaping gets what remains of the same
  // deadline.
  if (timedOut || !reapBefore(pid, deadline, &status)) {
    stopProgram(pid);
    return std::nullopt;
  }
  // Follows the shell's convention: an end by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quellora::testing
