#pragma once
// What Chromium is started with: which executable, and its command line.

#include <optional>
#include <string>
#include <vector>

namespace cef {

struct ChromiumLaunchOptions {
  std::string executable;
  std::string userDataDir;
  std::string userAgent;  // empty: Chromium's own
  bool headless = true;
  bool noSandbox = false;
  // With a display: the WM_CLASS class of Chromium's windows. Chromium then opens no window of its
  // own at start; each browser's window is opened in app mode (appWindowArguments).
  std::string windowClass;
  // The program's own switches and those the application added, in order.
  std::vector<std::string> extraSwitches;
};

// The setting QUELLORA_CHROMIUM when set, else Debian's binary behind the /usr/bin/chromium launcher
// (which would add flags from /etc/chromium.d), else `chromium` on PATH. None, with `error` saying
// what to do, when there is no usable executable.
std::optional<std::string> locateChromium(std::string& error);

// The full argument vector. Only "--" switches pass from `extraSwitches`, and never one that would
// open a DevTools port: the layer speaks over the pipe only.
std::vector<std::string> chromiumArguments(const ChromiumLaunchOptions& options);

// The command line that asks the running Chromium of `options` for an app-mode window (no tab strip,
// no address bar) showing `url`: it hands the request to that Chromium and ends.
std::vector<std::string> appWindowArguments(const ChromiumLaunchOptions& options, const std::string& url);

// The user agent for a product part such as "Chrome/32.77.34.5".
std::string userAgentForProduct(const std::string& product);

}  // namespace cef
