/*
 * Routes the pane's "checkForUpdates:" action through its action table to UpdateSystem, which runs
 * the check on the shared updater.
 */
#include "ui/UpdatePreferencesViewController.h"

#include "ui/UpdateSystem.h"

namespace quellora {

std::shared_ptr<UpdatePreferencesViewController> UpdatePreferencesViewController::create() {
  return std::shared_ptr<UpdatePreferencesViewController>(new UpdatePreferencesViewController);
}

const foundation::ActionTable& UpdatePreferencesViewController::actionTable() const {
  // Built once on first use and chained to the base class's table, so inherited actions keep
  // working.
  static const foundation::ActionTable table(appkit::ViewController::actionTable(), {
      {"checkForUpdates:", &UpdatePreferencesViewController::checkForUpdates},
  });
  return table;
}

void UpdatePreferencesViewController::checkForUpdates(foundation::Object*) { UpdateSystem::checkForUpdates(this); }

}  // namespace quellora
