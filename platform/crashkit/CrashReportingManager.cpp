/*
 * Passes the configured identifier and delegate to the crash manager, once per manager; configure
 * before startManager, because start() takes copies that later configuration does not reach.
 */
#include "CrashReportingManager.h"

#include <cctype>

namespace crashkit {

CrashReportingManager& CrashReportingManager::sharedManager() {
  static CrashReportingManager manager;
  return manager;
}

void CrashReportingManager::configureWithIdentifierDelegate(std::string identifier,
                                                            const std::shared_ptr<foundation::Object>& delegate) {
  _identifier = std::move(identifier);
  _delegate = delegate;
}

void CrashReportingManager::startManager() {
  if (_started) return;
  _started = true;
  _crashManager.start(_identifier, _delegate);
}

bool CrashReportingManager::isValidIdentifier(const std::string& identifier) {
  if (identifier.size() != 32) return false;
  for (const char c : identifier) {
    // The cast matters: isxdigit is undefined for negative values, which a plain char can hold.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace crashkit
