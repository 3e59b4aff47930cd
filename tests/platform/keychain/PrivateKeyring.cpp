#include "PrivateKeyring.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace quellora::testing {

namespace {

constexpr char kKeyringPassword[] = "quellora-test-keyring";

// The question goes to the bus, not to the service, so it gets an answer before the daemon has
// taken its name.
bool secretServiceAnswers() {
  auto answer = runProgram({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
  return answer && answer->status == 0 && answer->output.find("boolean true") != std::string::npos;
}

}  // namespace

PrivateKeyring::PrivateKeyring(bool startDaemon, bool unlockLogin) {
  std::filesystem::create_directories(_home / "data");
  std::filesystem::create_directories(_home / "config");
  _bus = std::make_unique<PrivateSessionBus>();
  if (!_bus->isRunning()) {
    _error = _bus->error();
    return;
  }
  if (!startDaemon) {
    _ready = true;
    return;
  }
  // The daemon reads the login keyring's password on its standard input and unlocks with it.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    _error = std::strerror(errno);
    return;
  }
  // Its output would hold the test runner's pipes open; it goes nowhere.
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> daemon = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  if (unlockLogin) daemon.push_back("--unlock");
  _daemon = spawnProgram(daemon, input[0], nowhere, -1, &_error);
  ::close(nowhere);
  ::close(input[0]);
  if (_daemon <= 0) {
    ::close(input[1]);
    _daemon = 0;
    return;
  }
  [[maybe_unused]] const ssize_t written = ::write(input[1], kKeyringPassword, sizeof kKeyringPassword - 1);
  ::close(input[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(_ready = secretServiceAnswers()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!_ready) _error = "gnome-keyring-daemon did not take org.freedesktop.secrets";
}

PrivateKeyring::~PrivateKeyring() {
  // The daemon is asked to end and then waited for, so it leaves no zombie and is gone before its
  // bus is taken down.
  if (_daemon > 0) {
    int status = 0;
    ::kill(_daemon, SIGTERM);
    ::waitpid(_daemon, &status, 0);
  }
  _bus.reset();
}

std::optional<ProgramResult> PrivateKeyring::secretTool(const std::vector<std::string>& arguments,
                                                        const std::string& input) {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, input);
}

std::vector<std::string> PrivateKeyring::collections() {
  auto answer = runProgram({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties.Get",
                            "string:org.freedesktop.Secret.Service", "string:Collections"});
  std::vector<std::string> paths;
  if (!answer || answer->status != 0) return paths;
  const std::string marker = "object path \"";
  for (std::size_t at = answer->output.find(marker); at != std::string::npos; at = answer->output.find(marker, at)) {
    at += marker.size();
    paths.push_back(answer->output.substr(at, answer->output.find('"', at) - at));
  }
  return paths;
}

std::optional<std::string> PrivateKeyring::lookUp(const std::string& service, const std::string& account) {
  auto found = secretTool({"lookup", "service", service, "account", account});
  // A program that could not be run and one that found nothing both give an empty result here.
  if (!found || found->status != 0) return std::nullopt;
  return found->output;
}

int PrivateKeyring::itemCount(const std::string& service, const std::string& account) {
  auto found = secretTool({"search", "--all", "service", service, "account", account});
  // -1 keeps a search that could not be run apart from one that found no item.
  if (!found) return -1;
  int count = 0;
  // Each "[/" in the output, a bracketed path, counts as one item. The next search starts one
  // character on, so the same match is not counted twice.
  for (auto at = found->output.find("[/"); at != std::string::npos; at = found->output.find("[/", at + 1)) ++count;
  return count;
}

bool PrivateKeyring::store(const std::string& service, const std::string& account, const std::string& password) {
  // The password goes in on standard input and so stays out of the argument list. The service name
  // doubles as the item's label.
  auto stored = secretTool({"store", "--label=" + service, "service", service, "account", account}, password);
  return stored && stored->status == 0;
}

}  // namespace quellora::testing
