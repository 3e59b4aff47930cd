/*
 * Finds the parts of a ready-made main menu by position or title and fills them. The constructor
 * does the one-time work and a first build of the Controls menu without a service; each service
 * start then runs the same rebuild with the new service. A part that is not found stays null, and
 * later steps test for that.
 */
#include "ui/MainMenuController.h"

#include <algorithm>

#include "ui/UpdateSystem.h"

namespace quellora {
namespace {

// Stands for the update system's class, whose class operation a check runs.
class UpdateSystemClass : public foundation::Object {
 public:
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Object::actionTable(),
                                               {{"checkForUpdates:", &UpdateSystemClass::checkForUpdates}});
    return table;
  }
  void checkForUpdates(foundation::Object* sender) { UpdateSystem::checkForUpdates(sender); }
};

// Null stands both for a missing item and for an item without a submenu, so callers need one test.
std::shared_ptr<appkit::Menu> submenuTitled(const appkit::Menu& menu, const std::string& title) {
  auto item = menu.itemWithTitle(title);
  return item ? item->submenu() : nullptr;
}

}  // namespace

MainMenuController::MainMenuController(std::shared_ptr<appkit::Menu> mainMenu) : _menu(std::move(mainMenu)) {
  if (!_menu) return;
  const auto applicationItem = _menu->itemAtIndex(0);
  const auto applicationMenu = applicationItem ? applicationItem->submenu() : nullptr;
  if (applicationMenu && UpdateSystem::canCheckForUpdates()) {
    // Index 1 puts the item below the first one; in an empty menu the minimum is 0, which keeps
    // the index in range.
    applicationMenu->insertItem(_checkForUpdatesItem(), std::min(1L, applicationMenu->numberOfItems()));
  }
  if (auto goMenu = submenuTitled(*_menu, kGoTitle)) {
    _recentItemsMenuController = std::make_shared<RecentItemsMenuController>(goMenu);
  }
  _controlsMenu = submenuTitled(*_menu, kControlsTitle);
  // Must exist before the rebuild below, which uses it unchecked whenever there is a Controls
  // menu.
  if (_controlsMenu) _audioDeviceMenuController = std::make_shared<AudioDeviceMenuController>();
  _rebuildControlsMenu(nullptr);
}

void MainMenuController::musicPlayerDidStartMusicService(MusicPlayer&, const std::shared_ptr<MusicService>& service) {
  _rebuildControlsMenu(service);
}

std::shared_ptr<appkit::MenuItem> MainMenuController::_checkForUpdatesItem() {
  // Held in a member so that the item's target lives as long as this controller.
  _updateSystemClass = std::make_shared<UpdateSystemClass>();
  // The title is not looked up in the string tables.
  auto item = std::make_shared<appkit::MenuItem>(kCheckForUpdatesTitle, "checkForUpdates:", "");
  item->setTarget(_updateSystemClass);
  return item;
}

void MainMenuController::_rebuildControlsMenu(const std::shared_ptr<MusicService>& service) {
  if (!_controlsMenu) return;
  // Everything goes, the speaker section included, so a second service start does not double the
  // items.
  _controlsMenu->removeAllItems();
  addControlItemsToMenuForMusicService(*_controlsMenu, service);
  _controlsMenu->addItem(appkit::MenuItem::separatorItem());
  _audioDeviceMenuController->attachToMenu(_controlsMenu);
}

}  // namespace quellora
