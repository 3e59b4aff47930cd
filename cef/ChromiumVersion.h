#pragma once
// The version of the Chromium the layer runs, as the browser itself tells it.

#include <chrono>
#include <string>

namespace cef {

// "156.0.8078.159" from `--version` output such as "Chromium 156.0.8078.159 built on Debian";
// empty when its first line has no version of Chromium's four-number form.
std::string versionFromVersionOutput(const std::string& output);

// Asks `executable` for its version (`--version`, a few tens of milliseconds), waiting at most
// `timeout`; empty when it does not start, does not answer in time or names no version.
std::string chromiumVersion(const std::string& executable, std::chrono::milliseconds timeout);

}  // namespace cef
