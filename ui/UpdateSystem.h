#pragma once
// The application's side of the software updater: it registers the updater's default settings
// (before any other use of the class), makes the shared updater, and, as its delegate, hands the
// crash-reporting kit's usage data to the feed request, but only when the user allows the system
// profile to be sent.

#include <memory>

#include "foundation/Object.h"
#include "updates/Updater.h"
#include "updates/UpdaterDelegate.h"

namespace quellora {

class UpdateSystem : public foundation::Object, public updates::UpdaterDelegate {
 public:
  static constexpr double kDefaultCheckInterval = 604800;  // a week

  // Sets itself as the shared updater's delegate.
  static std::shared_ptr<UpdateSystem> create();

  // Always true: the main menu always offers a check.
  static bool canCheckForUpdates();
  // A check now, with the updater's own alerts.
  static void checkForUpdates(foundation::Object* sender);

  foundation::Array feedParametersForUpdaterSendingSystemProfile(updates::Updater& updater,
                                                                  bool sendingSystemProfile) override;

  // The class itself is the target of the main menu's check-for-updates item.
  void checkForUpdatesAction(foundation::Object* sender) { checkForUpdates(sender); }
  const foundation::ActionTable& actionTable() const override;

 private:
  UpdateSystem() = default;
  // Registers the defaults and makes the shared updater, once.
  static std::shared_ptr<updates::Updater> sharedUpdater();
};

}  // namespace quellora
