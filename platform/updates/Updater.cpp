/*
 * Finds out whether the feed lists a newer build and tells the user. Manual, background and timed
 * requests meet in check, which has the feed fetched and evaluated on a serial queue and brings
 * the result back to the main queue, where finishCheck records the time, shows the outcome if
 * wanted and sets the next timer. The flags for this are plain members without a lock, so they
 * belong to the main thread. A shared_ptr must own the updater before a check or the schedule
 * starts, since both take weak references to it.
 */
#include "Updater.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "UpdaterDelegate.h"
#include "VersionComparator.h"
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/ProcessInfo.h"
#include "foundation/SystemLog.h"
#include "foundation/UrlConnection.h"
#include "foundation/UserDefaults.h"

namespace updates {

namespace {

constexpr const char* kUpdateAvailableTitle = "A new version of %@ is available!";
constexpr const char* kUpdateAvailableText = "%@ %@ is now available (you have %@). Its download page tells how to get it.";
constexpr const char* kUpToDateTitle = "You're up to date!";
constexpr const char* kUpToDateText = "%@ %@ is currently the newest version available.";
constexpr const char* kFailedTitle = "Update Error!";
constexpr const char* kFailedText = "The update information could not be read: %@";
constexpr const char* kBackgroundFailedLog = "Update check failed: %@";

std::shared_ptr<foundation::UserDefaults> defaults() { return foundation::UserDefaults::standardUserDefaults(); }

std::string infoString(std::string_view key) {
  return foundation::Bundle::main().objectForInfoDictionaryKey(key).stringValue().value_or(std::string());
}

std::string applicationName() {
  std::string name = infoString("CFBundleName");
  return name.empty() ? foundation::ProcessInfo::processName() : name;
}

// Wall-clock seconds since 1970, because the value is stored and compared again after a restart,
// where a steady clock would have no common origin.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Works on bytes, so UTF-8 text beyond ASCII becomes one escape per byte: "a&b" gives a%26b and
// "é" gives %C3%A9. The cast to unsigned char keeps such bytes from being negative in isalnum and
// in the index into kHex.
std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

foundation::Value parameter(const std::string& key, const std::string& value, const std::string& displayKey) {
  return foundation::Dictionary{{"key", key}, {"value", value}, {"displayKey", displayKey}, {"displayValue", value}};
}

}  // namespace

// The updater is in its shared_ptr before the cycle starts, as startUpdateCycle calls
// shared_from_this.
std::shared_ptr<Updater> Updater::sharedUpdater() {
  static const std::shared_ptr<Updater> shared = [] {
    auto updater = std::make_shared<Updater>();
    updater->startUpdateCycle();
    return updater;
  }();
  return shared;
}

bool Updater::automaticallyChecksForUpdates() const { return defaults()->boolForKey(kAutomaticChecksKey); }

void Updater::setAutomaticallyChecksForUpdates(bool checks) { defaults()->setBool(checks, kAutomaticChecksKey); }

// The floor applies on reading too, because the stored number may come from elsewhere than the
// setter: a stored 60 reads as 3600.
double Updater::updateCheckInterval() const {
  return std::max(kMinimumCheckInterval, defaults()->doubleForKey(kCheckIntervalKey));
}

void Updater::setUpdateCheckInterval(double seconds) {
  defaults()->setObject(static_cast<std::uint64_t>(std::max(kMinimumCheckInterval, seconds)), kCheckIntervalKey);
}

bool Updater::sendsSystemProfile() const { return defaults()->boolForKey(kSendsSystemProfileKey); }

void Updater::setSendsSystemProfile(bool sends) { defaults()->setBool(sends, kSendsSystemProfileKey); }

std::optional<foundation::Url> Updater::feedURL() const {
  std::optional<std::string> address = defaults()->stringForKey(kFeedURLKey);
  if (!address) address = foundation::Bundle::main().objectForInfoDictionaryKey(kFeedURLKey).stringValue();
  if (!address) return std::nullopt;
  std::optional<foundation::Url> url = foundation::Url::fromString(*address);
  // An override that is malformed or neither http nor https ends the search here; the bundle's
  // address is not tried instead.
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return url;
}

foundation::Array Updater::systemProfile() const {
  foundation::Array profile;
  profile.push_back(parameter("appName", applicationName(), "Application Name"));
  profile.push_back(parameter("appVersion", infoString("CFBundleVersion"), "Application Version"));
  struct utsname system {};
  if (::uname(&system) == 0) {
    profile.push_back(parameter("osName", system.sysname, "Operating System"));
    profile.push_back(parameter("osVersion", system.release, "Operating System Version"));
    profile.push_back(parameter("cpuArch", system.machine, "CPU Architecture"));
  }
  profile.push_back(parameter("ncpu", std::to_string(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))), "Number of CPUs"));
  const std::vector<std::string> languages = foundation::ProcessInfo::preferredLanguages();
  if (!languages.empty()) profile.push_back(parameter("lang", languages.front(), "Preferred Language"));
  return profile;
}

std::optional<foundation::UrlRequest> Updater::feedRequest() {
  std::optional<foundation::Url> url = feedURL();
  if (!url) return std::nullopt;
  const bool sendingProfile = sendsSystemProfile();
  foundation::Array parameters;
  if (auto delegate = std::dynamic_pointer_cast<UpdaterDelegate>(this->delegate())) {
    parameters = delegate->feedParametersForUpdaterSendingSystemProfile(*this, sendingProfile);
  }
  if (sendingProfile) {
    foundation::Array own = systemProfile();
    parameters.insert(parameters.end(), own.begin(), own.end());
  }
  std::string query;
  for (const foundation::Value& entry : parameters) {
    std::optional<std::string> key = entry["key"].stringValue();
    std::optional<std::string> value = entry["value"].stringValue();
    // An entry without a key or without a text value is dropped, but an empty value is kept and
    // sent as "key=".
    if (!key || key->empty() || !value) continue;
    query += (query.empty() ? "" : "&") + percentEncoded(*key) + "=" + percentEncoded(*value);
  }
  if (!query.empty()) {
    std::string address = url->absoluteString();
    // A query after '#' would be part of the fragment and not reach the server, so the fragment
    // goes first: feed.xml?a=1#top with lang=en becomes feed.xml?a=1&lang=en.
    const auto fragment = address.find('#');
    if (fragment != std::string::npos) address.erase(fragment);
    address += (url->query().empty() ? "?" : "&") + query;
    url = foundation::Url::fromString(address);
    if (!url) return std::nullopt;
  }
  foundation::UrlRequest request(*url);
  request.timeoutInterval = kRequestTimeout;
  request.maximumBodyLength = Appcast::kMaximumLength;
  return request;
}

// Uses its arguments alone, which lets check run it off the main thread. The result starts as
// Failed, so the early returns need to fill in just the reason.
UpdateCheckResult Updater::evaluate(const std::optional<foundation::UrlResponse>& response,
                                    const std::optional<foundation::Error>& error, const std::string& currentVersion) {
  UpdateCheckResult result;
  if (error || !response) {
    result.error = error ? error->localizedDescription : "no answer";
    return result;
  }
  // Status 0 is let through as an answer without an HTTP status; otherwise 200 to 299 counts as
  // success, so the page sent with a 404 is never parsed as a feed.
  if (response->statusCode != 0 && (response->statusCode < 200 || response->statusCode > 299)) {
    result.error = "the update server answered " + std::to_string(response->statusCode);
    return result;
  }
  const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
  std::optional<Appcast> appcast = Appcast::parse(body, &result.error);
  if (!appcast) return result;
  result.item = *appcast->newestItem();
  // Build numbers decide, not the displayed version: 120 in the feed against a running 118 is an
  // update, while 120 against 120 or 121 is up to date.
  result.kind = VersionComparator::compare(result.item.version, currentVersion) > 0 ? UpdateCheckResult::Kind::UpdateAvailable
                                                                                  : UpdateCheckResult::Kind::UpToDate;
  return result;
}

void Updater::checkForUpdates(foundation::Object*) { check(true); }

void Updater::checkForUpdatesInBackground() { check(false); }

void Updater::check(bool userInitiated) {
  // A request while a scheduled check runs has that check's outcome shown.
  _outcomeWanted = _outcomeWanted || userInitiated;
  if (_inProgress) return;
  std::optional<foundation::UrlRequest> request = feedRequest();
  if (!request) {
    UpdateCheckResult failed;
    failed.error = "there is no update feed address";
    finishCheck(failed, userInitiated);
    return;
  }
  _inProgress = true;
  std::weak_ptr<Updater> weakSelf = std::static_pointer_cast<Updater>(shared_from_this());
  // Read here and captured by value, so the worker needs nothing from the updater, which may be
  // gone by then.
  const std::string currentVersion = infoString("CFBundleVersion");
  // The feed is read off the main thread; only the outcome comes back to it.
  foundation::UrlConnection::sendAsynchronousRequest(
      std::move(*request), foundation::DispatchQueue::serial("Updater"),
      [weakSelf, currentVersion](std::optional<foundation::UrlResponse> response, std::optional<foundation::Error> error) {
        UpdateCheckResult result = evaluate(response, error, currentVersion);
        foundation::DispatchQueue::main().async([weakSelf, result = std::move(result)] {
          if (auto self = weakSelf.lock()) {
            // Cleared before finishCheck, whose alert can stay open for long. The wish is read now
            // and not when the request was sent, so a click made in between counts; it is passed
            // as a copy, since finishCheck resets the member.
            self->_inProgress = false;
            self->finishCheck(result, self->_outcomeWanted);
          }
        });
      });
}

void Updater::finishCheck(const UpdateCheckResult& result, bool userInitiated) {
  _outcomeWanted = false;
  // Failures count as checks too. Without a new time after a failed one, scheduleNextCheck would
  // find the check still due, wait 0 seconds and ask the server again without pause.
  defaults()->setDouble(now(), kLastCheckTimeKey);
  if (result.kind == UpdateCheckResult::Kind::Failed) {
    foundation::NoticeLog(kBackgroundFailedLog, result.error);
  }
  if (userInitiated || result.kind == UpdateCheckResult::Kind::UpdateAvailable) present(result);
  // Runs once the modal alert is closed, yet the interval counts from the time stored above.
  // Without a started cycle, a manual check sets no timer.
  if (_cycleStarted) scheduleNextCheck();
}

void Updater::present(const UpdateCheckResult& result) {
  auto alert = std::make_shared<appkit::Alert>();
  const std::string name = applicationName();
  switch (result.kind) {
    case UpdateCheckResult::Kind::UpdateAvailable: {
      alert->setAlertStyle(appkit::AlertStyle::Informational);
      alert->setMessageText(foundation::format(kUpdateAvailableTitle, name));
      std::string text = foundation::format(kUpdateAvailableText, name, result.item.displayVersionString,
                                            infoString("CFBundleShortVersionString"));
      if (!result.item.releaseNotes.empty()) text += "\n\n" + result.item.releaseNotes;
      alert->setInformativeText(text);
      alert->addButtonWithTitle("Open Download Page");
      alert->addButtonWithTitle("Remind Me Later");
      // Any other answer stores nothing, so the same version is offered again at the next check
      // that finds it.
      if (alert->runModal() == appkit::kAlertFirstButtonReturn) {
        appkit::Workspace::sharedWorkspace().openURL(result.item.downloadPage);
      }
      return;
    }
    case UpdateCheckResult::Kind::UpToDate:
      alert->setAlertStyle(appkit::AlertStyle::Informational);
      alert->setMessageText(kUpToDateTitle);
      alert->setInformativeText(foundation::format(kUpToDateText, name, infoString("CFBundleShortVersionString")));
      break;
    case UpdateCheckResult::Kind::Failed:
      alert->setAlertStyle(appkit::AlertStyle::Warning);
      alert->setMessageText(kFailedTitle);
      alert->setInformativeText(foundation::format(kFailedText, result.error));
      break;
  }
  alert->runModal();
}

void Updater::startUpdateCycle() {
  if (_cycleStarted) return;
  _cycleStarted = true;
  std::weak_ptr<Updater> weakSelf = std::static_pointer_cast<Updater>(shared_from_this());
  for (const char* key : {kAutomaticChecksKey, kCheckIntervalKey}) {
    defaults()->addObserver(key, [weakSelf](const foundation::Value&) {
      // Settings may be written on any thread; the schedule lives on the main one.
      foundation::DispatchQueue::main().async([weakSelf] {
        if (auto self = weakSelf.lock()) self->scheduleNextCheck();
      });
    });
  }
  scheduleNextCheck();
}

// Sets one timer on the main queue; the check it starts ends in finishCheck, which calls this
// again. Timers are not cancelled but outdated: each call takes a new generation, and a timer with
// an older one returns without checking. The number grows before the settings are read, so
// switching automatic checks off also disarms the pending timer.
void Updater::scheduleNextCheck() {
  const std::uint64_t generation = ++_scheduleGeneration;
  if (!automaticallyChecksForUpdates()) return;
  const double last = defaults()->doubleForKey(kLastCheckTimeKey);
  // With an interval of 3600, a last check at 10000 and now 12000, the wait is 1600; at 20000 the
  // check is overdue and the wait is 0. The upper bound matters when the clock was set back: a
  // last check in the future waits one interval at most.
  const double wait = std::clamp(last + updateCheckInterval() - now(), 0.0, updateCheckInterval());
  std::weak_ptr<Updater> weakSelf = std::static_pointer_cast<Updater>(shared_from_this());
  foundation::DispatchQueue::main().after(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)),
      [weakSelf, generation] {
        auto self = weakSelf.lock();
        if (!self || generation != self->_scheduleGeneration) return;
        self->checkForUpdatesInBackground();
      });
}

}  // namespace updates
