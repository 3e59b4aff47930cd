#pragma once
// The software updater: checks the update feed (its address is the main bundle's Info.plist key
// "UpdateFeedURL", which a user default of that name overrides) for a newer build than the one
// running, on request with its own alerts (a newer version with its release notes and a button
// that opens its download page in the user's browser; up to date; the reason a check failed),
// and on a schedule while automatic checks are on (then only a newer version is shown; failures
// go to the log). It never downloads or installs anything: software comes from the system's
// package manager, and the download page tells people how to get it.
//
// Settings, in the user defaults under the updater's own keys: automatic checks, the interval
// between scheduled checks (seconds; never less than an hour), whether the system profile goes
// with each check, and the time of the last check. Main thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Appcast.h"
#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/UrlRequest.h"
#include "foundation/Value.h"

namespace updates {

struct UpdateCheckResult {
  enum class Kind { UpdateAvailable, UpToDate, Failed };
  Kind kind = Kind::Failed;
  AppcastItem item;   // the newest release the feed lists (not for Failed)
  std::string error;  // why the check failed
};

class Updater : public foundation::Object {
 public:
  static constexpr const char* kFeedURLKey = "UpdateFeedURL";
  static constexpr const char* kAutomaticChecksKey = "UpdaterAutomaticChecks";
  static constexpr const char* kCheckIntervalKey = "UpdaterCheckInterval";
  static constexpr const char* kSendsSystemProfileKey = "UpdaterSendsSystemProfile";
  static constexpr const char* kLastCheckTimeKey = "UpdaterLastCheckTime";
  static constexpr double kMinimumCheckInterval = 3600;
  static constexpr std::chrono::seconds kRequestTimeout{60};

  // Made on first use; its scheduled checks start then.
  static std::shared_ptr<Updater> sharedUpdater();

  Updater() = default;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Held weakly; it should implement UpdaterDelegate.
  std::shared_ptr<foundation::Object> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<foundation::Object>& delegate) { _delegate = delegate; }

  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool checks);
  // Seconds, at least kMinimumCheckInterval.
  double updateCheckInterval() const;
  void setUpdateCheckInterval(double seconds);
  bool sendsSystemProfile() const;
  void setSendsSystemProfile(bool sends);
  std::optional<foundation::Url> feedURL() const;

  // Checks now and shows the outcome, whatever it is. A check already running is not doubled:
  // its outcome is shown.
  void checkForUpdates(foundation::Object* sender);
  // Checks now; only a newer version is shown.
  void checkForUpdatesInBackground();
  bool updateInProgress() const { return _inProgress; }
  // Schedules the next automatic check from the settings and the last check's time, and again
  // whenever those settings change. Checks that are due run at once.
  void startUpdateCycle();

  // The feed request with its parameters; none without a usable feed address.
  std::optional<foundation::UrlRequest> feedRequest();
  // What a feed answer means for the build `currentVersion`.
  static UpdateCheckResult evaluate(const std::optional<foundation::UrlResponse>& response,
                                    const std::optional<foundation::Error>& error, const std::string& currentVersion);

 private:
  void check(bool userInitiated);
  void finishCheck(const UpdateCheckResult& result, bool userInitiated);
  void present(const UpdateCheckResult& result);
  void scheduleNextCheck();
  foundation::Array systemProfile() const;

  std::weak_ptr<foundation::Object> _delegate;
  bool _inProgress = false;
  bool _outcomeWanted = false;  // someone asked for the running check's outcome
  bool _cycleStarted = false;
  std::uint64_t _scheduleGeneration = 0;
};

}  // namespace updates
