#pragma once
// Facts about the running process and the machine. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

class ProcessInfo {
 public:
  static int processIdentifier();
  static std::optional<std::string> environmentVariable(const std::string& name);
  // Seconds on the monotonic clock since boot: never jumps with the wall clock.
  static double systemUptime();
  // "VERSION_ID" of /etc/os-release (or /usr/lib/os-release), else its "PRETTY_NAME"; none when
  // neither can be read.
  static std::optional<std::string> operatingSystemVersion();
  // The same reading of the os-release file at `path`.
  static std::optional<std::string> operatingSystemVersion(const std::string& osReleasePath);
  // Language codes, most preferred first, from LANGUAGE (a ":" list), else the first set of
  // LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" -> "de". {"en"} when none is set or only "C"/"POSIX".
  static std::vector<std::string> preferredLanguages();
  static std::string hostName();
  // The name of the running executable file, without its folder.
  static std::string processName();
};

}  // namespace foundation
