#include "ui/MainMenuController.h"

namespace quellora {
namespace {

std::shared_ptr<appkit::Menu> submenuTitled(const appkit::Menu& menu, const std::string& title) {
  auto item = menu.itemWithTitle(title);
  return item ? item->submenu() : nullptr;
}

}  // namespace

MainMenuController::MainMenuController(std::shared_ptr<appkit::Menu> mainMenu) : _menu(std::move(mainMenu)) {
  if (!_menu) return;
  if (auto goMenu = submenuTitled(*_menu, kGoTitle)) {
    _recentItemsMenuController = std::make_shared<RecentItemsMenuController>(goMenu);
  }
  _controlsMenu = submenuTitled(*_menu, kControlsTitle);
  if (_controlsMenu) _audioDeviceMenuController = std::make_shared<AudioDeviceMenuController>();
  _rebuildControlsMenu(nullptr);
}

void MainMenuController::musicPlayerDidStartMusicService(MusicPlayer&, const std::shared_ptr<MusicService>& service) {
  _rebuildControlsMenu(service);
}

void MainMenuController::_rebuildControlsMenu(const std::shared_ptr<MusicService>& service) {
  if (!_controlsMenu) return;
  _controlsMenu->removeAllItems();
  addControlItemsToMenuForMusicService(*_controlsMenu, service);
  _controlsMenu->addItem(appkit::MenuItem::separatorItem());
  _audioDeviceMenuController->attachToMenu(_controlsMenu);
}

}  // namespace quellora
