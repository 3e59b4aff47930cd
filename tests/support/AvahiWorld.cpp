/*
 * Runs a test body in a forked child that has its own network and mount namespaces, D-Bus system
 * bus and, if wanted, avahi-daemon. The child goes through setUp, body and tearDown, and its exit
 * code tells the parent how it went, while a pipe carries the reason when setUp failed. Every
 * program is started by spawn, which records its pid in _processes; stopProcess and tearDown work
 * from that list. The helpers that return a string report a problem with it, and an empty one
 * means success.
 */
#include "AvahiWorld.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quellora::testing {

namespace {

using namespace std::chrono_literals;

// The child's exit code when the world could not be made, kept apart from 1, which means that
// assertions failed in the body.
constexpr int kCannotSetUp = 77;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// Polls `done` every 20 ms until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Does not wait for a running child; one that has ended is reaped by this call.
bool exited(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

std::string bringUpLoopback() {
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return systemError("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string problem;
  if (::ioctl(control, SIOCGIFFLAGS, &request) < 0) {
    problem = systemError("reading loopback flags");
  } else {
    // The flags were read first so that this adds two bits and keeps the rest, as SIOCSIFFLAGS
    // sets the whole word.
    request.ifr_flags |= IFF_UP | IFF_MULTICAST;  // avahi skips an interface without multicast
    if (::ioctl(control, SIOCSIFFLAGS, &request) < 0) problem = systemError("bringing loopback up");
  }
  ::close(control);
  return problem;
}

// Tries a real connection, because the socket's file can exist before the daemon listens on it.
bool busAnswers(const std::string& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool answers = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return answers;
}

// With the link pair the interface line becomes "allow-interfaces=lo,qv0,qv1"; without it, only
// loopback is named.
std::string avahiConfiguration(bool linkPair) {
  return std::string(R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo)") + (linkPair ? ",qv0,qv1" : "") + R"(
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
publish-domain=no
[reflector]
enable-reflector=no
)";
}

}  // namespace

::testing::AssertionResult AvahiWorld::run(const std::function<void(AvahiWorld&)>& body, Options options) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << systemError("pipe");
  // Output still buffered at the fork would be copied into the child and printed twice, once by
  // each process.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << systemError("fork");
  if (child == 0) {
    ::close(report[0]);
    AvahiWorld world;
    const std::string problem = world.setUp(options);
    int code = kCannotSetUp;
    if (problem.empty()) {
      body(world);
      code = ::testing::Test::HasFailure() ? 1 : 0;
    } else {
      // The parent adds this text to its assertion message. After a good set-up nothing is
      // written, and the parent reads just the end of the pipe.
      [[maybe_unused]] const auto written = ::write(report[1], problem.data(), problem.size());
    }
    world.tearDown();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  ::close(report[1]);
  std::string problem;
  char buffer[512];
  // Ends when the child exits. Programs the child started do not hold the pipe open, since its
  // ends are close-on-exec.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotSetUp)
    return ::testing::AssertionFailure() << "cannot make the private network world (run as root): " << problem;
  if (WIFEXITED(status)) return ::testing::AssertionFailure() << "failed inside the private network world (see above)";
  return ::testing::AssertionFailure() << "the private network world ended by signal " << WTERMSIG(status);
}

// The order matters: the namespaces come first so that all later changes stay inside them, the
// folder before the bus that has its socket there, and the interfaces before the daemon that is to
// use them. It returns at the first problem; run calls tearDown in that case too.
std::string AvahiWorld::setUp(const Options& options) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return systemError("unshare");
  // A new mount namespace can still share mount events with the one it was copied from. Making the
  // whole tree private keeps the tmpfs below from showing up outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return systemError("making mounts private");
  if (std::string problem = bringUpLoopback(); !problem.empty()) return problem;
  // Each daemon keeps its pid file here; a private tmpfs lets several worlds run at once.
  if (::mkdir("/run/avahi-daemon", 0755) != 0 && errno != EEXIST) return systemError("mkdir /run/avahi-daemon");
  if (::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0) return systemError("mounting a tmpfs");

  char folder[] = "/tmp/avahi-world-XXXXXX";  // short: the bus socket path has a length limit
  if (!::mkdtemp(folder)) return systemError("mkdtemp");
  _folder = folder;

  const std::string socketPath = _folder + "/bus.socket";
  const std::string busConfiguration = _folder + "/bus.conf";
  writeFile(busConfiguration, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + socketPath + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
  // --nofork keeps the daemon in the spawned process, so _bus is the pid to watch and to stop.
  _bus = spawn({"dbus-daemon", "--config-file=" + busConfiguration, "--nofork", "--nopidfile"}, "bus.log");
  if (_bus < 0) return "cannot start dbus-daemon";
  // A daemon that exits ends the wait early rather than after 20 seconds. The second busAnswers
  // tells the two outcomes apart.
  if (!waitUntil([&] { return busAnswers(socketPath) || exited(_bus); }, 20s) || !busAnswers(socketPath))
    return "the private bus did not come up: " + readFile(_folder + "/bus.log");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);

  if (options.linkPair) {
    if (std::string problem = addLinkPair(); !problem.empty()) return problem;
  }
  writeFile(_folder + "/avahi.conf", avahiConfiguration(options.linkPair));
  std::string problem;
  // Starting the daemon can be left to the body, which then calls startAvahi itself; its
  // configuration is already written.
  if (options.startAvahi && !startAvahi(&problem)) return problem;
  return "";
}

std::string AvahiWorld::addLinkPair() {
  const std::vector<std::vector<std::string>> commands = {
      {"ip", "link", "add", "qv0", "type", "veth", "peer", "name", "qv1"},
      {"ip", "addr", "add", std::string(kLinkAddresses[0]) + "/24", "dev", "qv0"},
      {"ip", "addr", "add", std::string(kLinkAddresses[1]) + "/24", "dev", "qv1"},
      {"ip", "link", "set", "qv0", "up", "multicast", "on"},
      {"ip", "link", "set", "qv1", "up", "multicast", "on"},
  };
  for (const auto& command : commands) {
    // Stops at the first command that fails. Each run truncates ip.log, so the message holds that
    // command's output alone.
    if (runToEnd(command, "ip.log") != 0) return "cannot make the link pair: " + readFile(_folder + "/ip.log");
  }
  return "";
}

int AvahiWorld::runToEnd(const std::vector<std::string>& argv, const std::string& logName) {
  const pid_t pid = spawn(argv, logName);
  if (pid < 0) return -1;
  // Taken off the list because this method reaps the process itself; otherwise tearDown would
  // later signal a pid that may belong to another process.
  _processes.erase(std::find(_processes.begin(), _processes.end(), pid));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that cannot be executed gives 127, from spawn's child; -1 stands for a failed fork
  // or an end by signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool AvahiWorld::startAvahi(std::string* error) {
  if (_avahi > 0) return true;
  // Numbered avahi-1.log, avahi-2.log and so on, so the search for the start-up message cannot
  // match one left by an earlier daemon.
  const std::string log = "avahi-" + std::to_string(++_avahiStarts) + ".log";
  _avahi = spawn({"avahi-daemon", "-f", _folder + "/avahi.conf", "--no-drop-root", "--no-chroot", "--no-rlimits",
                  "--no-proc-title"},
                 log);
  const pid_t daemon = _avahi;
  const auto started = [&] { return readFile(_folder + "/" + log).find("Server startup complete") != std::string::npos; };
  // The wait also ends when the daemon exits, so started() is asked once more to tell success from
  // an early end.
  if (daemon > 0 && waitUntil([&] { return started() || exited(daemon); }, 30s) && started()) return true;
  if (error) *error = "avahi-daemon did not start: " + readFile(_folder + "/" + log);
  stopAvahi();
  return false;
}

void AvahiWorld::stopAvahi() {
  if (_avahi > 0) stopProcess(_avahi);
  _avahi = -1;
}

// Success means only that the fork worked: a failed exec shows up later as exit code 127. The log
// is opened in the child, which leaves the caller's own output alone.
pid_t AvahiWorld::spawn(const std::vector<std::string>& argv, const std::string& logName) {
  const std::string logPath = _folder + "/" + logName;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  _processes.push_back(pid);
  return pid;
}

void AvahiWorld::stopProcess(pid_t pid) {
  auto known = std::find(_processes.begin(), _processes.end(), pid);
  // Only pids on the list are signalled, so stopping a process a second time does nothing.
  if (known == _processes.end()) return;
  _processes.erase(known);
  ::kill(pid, SIGTERM);
  // SIGTERM gets 10 seconds to work; after that SIGKILL cannot be ignored, and the blocking wait
  // reaps the child.
  if (!waitUntil([&] { return exited(pid); }, 10s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

std::string AvahiWorld::hostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  std::string host = name;
  // "box.example.org" becomes "box" and then "box.local."; a name without a dot is kept whole.
  host = host.substr(0, host.find('.'));
  return host + ".local.";
}

// Stops the newest process first, so the bus, spawned before all others, outlasts its clients.
// stopProcess takes each pid off the list, which is what ends the loop.
void AvahiWorld::tearDown() {
  while (!_processes.empty()) stopProcess(_processes.back());
  _avahi = _bus = -1;
  std::error_code ignored;
  if (!_folder.empty()) std::filesystem::remove_all(_folder, ignored);
}

}  // namespace quellora::testing
