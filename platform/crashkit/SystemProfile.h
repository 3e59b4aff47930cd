#pragma once
// How long the application has been used: the usage runs from startUsage to stopUsage and is
// added, at the stop, to the total of earlier sessions kept in the user defaults. The usage data
// is what the kit offers other components (the updater sends it with its checks when allowed).

#include <chrono>
#include <mutex>
#include <optional>

#include "foundation/Value.h"

namespace crashkit {

class SystemProfile {
 public:
  static constexpr const char* kUsageTimeKey = "CrashKitUsageTime";  // seconds of earlier sessions

  static SystemProfile& sharedSystemProfile();

  void startUsage();
  void stopUsage();
  // One entry, {"key": "usageTime", "value": total seconds, "displayKey", "displayValue"}, the
  // running session included. Any thread.
  foundation::Array systemUsageData() const;

 private:
  mutable std::mutex _lock;
  std::optional<std::chrono::steady_clock::time_point> _start;
};

}  // namespace crashkit
