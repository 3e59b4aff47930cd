#pragma once
// Crash reports: the handler that writes them (see CrashHandler) and, at the next start, the
// sending of the pending ones to the crash service as a multipart form over HTTP(S): the fields
// "identifier" (the service identifier), "report" (file "crash.txt") and, when there is one,
// "log" (file "log.txt"). A report the service accepts (any 2xx answer) is removed; one it refuses
// or that cannot reach it is kept for the next start. The service's address is the main bundle's
// Info.plist key "CrashReportURL", which a user default of that name overrides.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Object.h"

namespace crashkit {

enum class CrashManagerStatus { Disabled, AutoSend };

class CrashManager {
 public:
  static constexpr const char* kServiceURLKey = "CrashReportURL";
  static constexpr const char* kFolderName = "Crash Reports";

  CrashManagerStatus crashManagerStatus() const { return _status; }
  void setCrashManagerStatus(CrashManagerStatus status) { _status = status; }

  // "<per-user folder>/Crash Reports"; none without a per-user folder.
  static std::optional<std::string> reportsFolder();
  // The pending reports' paths, oldest first.
  static std::vector<std::string> pendingReports();

 private:
  friend class CrashReportingManager;
  CrashManager() = default;

  // Installs the handler; on the main queue, then, deals with the pending reports and calls the
  // delegate's main-window request.
  void start(const std::string& identifier, std::weak_ptr<foundation::Object> delegate);
  void processPendingReports();
  void sendReports(std::vector<std::string> reports);
  void finish();
  template <typename... Args>
  void debugLog(std::string_view format, const Args&... args) const;

  CrashManagerStatus _status = CrashManagerStatus::Disabled;
  bool _debugLog = false;
  std::string _identifier;
  std::weak_ptr<foundation::Object> _delegate;
};

}  // namespace crashkit
