/*
 * Measures use in sessions: startUsage marks a moment, stopUsage adds the whole seconds since then
 * to a stored total, and systemUsageData reports that total plus any running session. The lock
 * guards the start mark, not the stored total.
 */
#include "SystemProfile.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/UserDefaults.h"

namespace crashkit {

namespace {

std::int64_t earlierSeconds() {
  return std::max<std::int64_t>(0, foundation::UserDefaults::standardUserDefaults()->integerForKey(SystemProfile::kUsageTimeKey));
}

}  // namespace

SystemProfile& SystemProfile::sharedSystemProfile() {
  static SystemProfile profile;
  return profile;
}

void SystemProfile::startUsage() {
  std::lock_guard<std::mutex> guard(_lock);
  // A second start during a session keeps the first mark, so no time is lost.
  if (!_start) _start = std::chrono::steady_clock::now();
}

void SystemProfile::stopUsage() {
  std::optional<std::chrono::steady_clock::time_point> start;
  {
    std::lock_guard<std::mutex> guard(_lock);
    // Taking the mark under the lock means that of two simultaneous stops only one adds the
    // session.
    start.swap(_start);
  }
  if (!start) return;
  const auto session = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *start);
  foundation::UserDefaults::standardUserDefaults()->setInteger(earlierSeconds() + session.count(), kUsageTimeKey);
}

foundation::Array SystemProfile::systemUsageData() const {
  std::int64_t seconds = earlierSeconds();
  {
    std::lock_guard<std::mutex> guard(_lock);
    if (_start) {
      seconds += std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *_start).count();
    }
  }
  // The minutes are rounded down: 119 seconds give the value "119" but display as "1 minutes".
  return {foundation::Dictionary{{"key", "usageTime"},
                                 {"value", std::to_string(seconds)},
                                 {"displayKey", "Usage Time"},
                                 {"displayValue", std::to_string(seconds / 60) + " minutes"}}};
}

}  // namespace crashkit
