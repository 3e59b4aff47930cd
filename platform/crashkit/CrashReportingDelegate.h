#pragma once
// What the crash-reporting kit asks of the application; every operation has a default.

#include <optional>
#include <string>

namespace crashkit {

class CrashManager;

class CrashReportingDelegate {
 public:
  // The text to attach to a crash report, asked when a crash happens (on a thread of the kit's,
  // while the crashed thread waits); none for no log.
  virtual std::optional<std::string> applicationLogForCrashManager(CrashManager&) { return std::nullopt; }
  // Called once on the main thread when the reports pending at start have been dealt with
  // (sent, or kept for later), also when there were none.
  virtual void showMainApplicationWindowForCrashManager(CrashManager&) {}

 protected:
  ~CrashReportingDelegate() = default;
};

}  // namespace crashkit
