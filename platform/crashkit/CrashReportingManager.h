#pragma once
// The crash-reporting kit's entry: configured with the crash service's identifier (32 hexadecimal
// digits) and a delegate, then started once. Main thread only.

#include <memory>
#include <string>

#include "CrashManager.h"
#include "foundation/Object.h"

namespace crashkit {

class CrashReportingManager {
 public:
  static CrashReportingManager& sharedManager();
  // A manager of its own (tests); the crash handler itself exists once per process.
  CrashReportingManager() = default;

  // The delegate is held weakly; it should implement CrashReportingDelegate.
  void configureWithIdentifierDelegate(std::string identifier, const std::shared_ptr<foundation::Object>& delegate);
  // Starts the crash manager (once).
  void startManager();
  bool isDebugLogEnabled() const { return _crashManager._debugLog; }
  // The kit's own messages go to the log while on.
  void setDebugLogEnabled(bool enabled) { _crashManager._debugLog = enabled; }
  CrashManager& crashManager() { return _crashManager; }

  // An identifier the service takes: 32 hexadecimal digits.
  static bool isValidIdentifier(const std::string& identifier);

 private:
  std::string _identifier;
  std::weak_ptr<foundation::Object> _delegate;
  bool _started = false;
  CrashManager _crashManager;
};

}  // namespace crashkit
