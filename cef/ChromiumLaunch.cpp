#include "cef/ChromiumLaunch.h"

#include <unistd.h>

#include <cstdlib>

#include "cef/ChildProcess.h"
#include "cef/Log.h"

namespace cef {

namespace {
constexpr const char* kChromiumMediaKeysFeature = "HardwareMediaKeyHandling";
constexpr const char* kDebianBinary = "/usr/lib/chromium/chromium";
constexpr const char* kInstallHint =
    "install Debian's package chromium (scripts/install-deps) or set QUELLORA_CHROMIUM to Chromium's executable";

bool opensDevToolsPort(const std::string& argument) {
  return argument.rfind("--remote-debugging-port", 0) == 0 || argument.rfind("--remote-debugging-address", 0) == 0 ||
         argument.rfind("--remote-debugging-pipe", 0) == 0 || argument.rfind("--remote-debugging-io-pipes", 0) == 0;
}
}  // namespace

std::optional<std::string> locateChromium(std::string& error) {
  if (const char* setting = std::getenv("QUELLORA_CHROMIUM"); setting && *setting) {
    if (auto found = findExecutable(setting)) return found;
    error = std::string("QUELLORA_CHROMIUM names no executable program (") + setting + "): " + kInstallHint;
    return std::nullopt;
  }
  if (::access(kDebianBinary, X_OK) == 0) return std::string(kDebianBinary);
  if (auto found = findExecutable("chromium")) return found;
  error = std::string("Chromium was not found: ") + kInstallHint;
  return std::nullopt;
}

std::vector<std::string> chromiumArguments(const ChromiumLaunchOptions& options) {
  std::vector<std::string> arguments = {
      options.executable,
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.userDataDir,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-blink-features=AutomationControlled",
      // Error pages are replaced by the client's own page; Chromium must not reload over it.
      "--disable-auto-reload",
      // Chromium's own password store would ask the desktop's keyring, which may prompt over the
      // page at every start; the program keeps its own passwords there itself.
      "--password-store=basic",
  };
  if (options.headless) {
    arguments.push_back("--headless");
    arguments.push_back("--disable-gpu");
  }
  if (options.noSandbox) arguments.push_back("--no-sandbox");
  const bool windowed = !options.headless && !options.windowClass.empty();
  if (windowed) {
    arguments.push_back("--class=" + options.windowClass);
    arguments.push_back("--no-startup-window");
    // Without it a visible Chromium warns about --no-sandbox in a bar over every page.
    if (options.noSandbox) arguments.push_back("--test-type");
  }
  if (!options.userAgent.empty()) arguments.push_back("--user-agent=" + options.userAgent);
  // The application is the one media player on the session bus: Chromium's own (MPRIS and media
  // keys) stays off. Chromium keeps only the last feature list, so ours joins the one given.
  const std::string disableFeatures = "--disable-features=";
  bool mediaKeysOff = false;
  for (const auto& argument : options.extraSwitches) {
    if (argument.rfind("--", 0) != 0 || argument == "--") continue;
    if (opensDevToolsPort(argument)) {
      logLine("ignored the switch " + argument + ": the browser is driven over its pipe only");
      continue;
    }
    if (!mediaKeysOff && argument.rfind(disableFeatures, 0) == 0) {
      arguments.push_back(argument + "," + kChromiumMediaKeysFeature);
      mediaKeysOff = true;
      continue;
    }
    arguments.push_back(argument);
  }
  if (!mediaKeysOff) arguments.push_back(disableFeatures + kChromiumMediaKeysFeature);
  if (!windowed) arguments.push_back("about:blank");
  return arguments;
}

std::vector<std::string> appWindowArguments(const ChromiumLaunchOptions& options, const std::string& url) {
  std::vector<std::string> arguments = {options.executable, "--user-data-dir=" + options.userDataDir,
                                        "--class=" + options.windowClass};
  if (options.noSandbox) {
    arguments.push_back("--no-sandbox");
    arguments.push_back("--test-type");
  }
  arguments.push_back("--app=" + url);
  return arguments;
}

std::string userAgentForProduct(const std::string& product) {
  return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) " + product + " Safari/537.36";
}

}  // namespace cef
