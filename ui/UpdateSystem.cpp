/*
 * Sends every use of the updater through sharedUpdater(), so the default settings are registered
 * before the updater is first fetched here. The static check, the menu action and the delegate
 * setup all take this path.
 */
#include "ui/UpdateSystem.h"

#include <cstdint>

#include "crashkit/SystemProfile.h"
#include "foundation/UserDefaults.h"

namespace quellora {

std::shared_ptr<updates::Updater> UpdateSystem::sharedUpdater() {
  // The static initializer runs on the first call only; later calls go straight to the updater.
  static const bool registered = [] {
    foundation::UserDefaults::standardUserDefaults()->registerDefaults({
        {updates::Updater::kAutomaticChecksKey, true},
        {updates::Updater::kCheckIntervalKey, static_cast<std::uint32_t>(kDefaultCheckInterval)},
        {updates::Updater::kSendsSystemProfileKey, false},
    });
    return true;
  }();
  (void)registered;
  return updates::Updater::sharedUpdater();
}

std::shared_ptr<UpdateSystem> UpdateSystem::create() {
  std::shared_ptr<UpdateSystem> system(new UpdateSystem);
  // The user's choice on the system profile stands: it is off unless the Update pane turns it on.
  sharedUpdater()->setDelegate(system);
  return system;
}

bool UpdateSystem::canCheckForUpdates() {
  // Called for its effect alone: the defaults are registered and the updater exists once the menu
  // has asked.
  sharedUpdater();
  return true;
}

// The sender is dropped and the updater gets null, whoever asked.
void UpdateSystem::checkForUpdates(foundation::Object*) { sharedUpdater()->checkForUpdates(nullptr); }

const foundation::ActionTable& UpdateSystem::actionTable() const {
  static const foundation::ActionTable table(foundation::Object::actionTable(), {
      {"checkForUpdates:", &UpdateSystem::checkForUpdatesAction},
  });
  return table;
}

foundation::Array UpdateSystem::feedParametersForUpdaterSendingSystemProfile(updates::Updater&,
                                                                            bool sendingSystemProfile) {
  // Without permission the usage data is not even collected here, and the feed request gets no
  // extra parameters.
  if (!sendingSystemProfile) return {};
  return crashkit::SystemProfile::sharedSystemProfile().systemUsageData();
}

}  // namespace quellora
