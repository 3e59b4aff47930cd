#pragma once
// The application's main menu: the check-for-updates item under the application menu's first
// item, its Controls submenu (the service's control items, then the speaker section), rebuilt at
// each service start, and its Go submenu, seeded once with the bookmark chooser's item.

#include <memory>

#include "app/MusicPlayerDelegate.h"
#include "appkit/Menu.h"
#include "ui/AudioDeviceMenuController.h"
#include "ui/MenuControllerBase.h"
#include "ui/RecentItemsMenuController.h"

namespace quellora {

class MainMenuController : public MenuControllerBase, public MusicPlayerDelegate {
 public:
  static constexpr const char* kControlsTitle = "Controls";
  static constexpr const char* kGoTitle = "Go";
  static constexpr const char* kCheckForUpdatesTitle = "Check for Updates\u2026";

  // A main menu without an application menu, a "Controls" or a "Go" item leaves that part
  // unmanaged.
  explicit MainMenuController(std::shared_ptr<appkit::Menu> mainMenu);

  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;

  const std::shared_ptr<appkit::Menu>& menu() const { return _menu; }
  const std::shared_ptr<appkit::Menu>& controlsMenu() const { return _controlsMenu; }

 private:
  void _rebuildControlsMenu(const std::shared_ptr<MusicService>& service);
  std::shared_ptr<appkit::MenuItem> _checkForUpdatesItem();

  std::shared_ptr<appkit::Menu> _menu;
  // The check-for-updates item's target: the update system's class operation.
  std::shared_ptr<foundation::Object> _updateSystemClass;
  std::shared_ptr<appkit::Menu> _controlsMenu;
  std::shared_ptr<AudioDeviceMenuController> _audioDeviceMenuController;
  std::shared_ptr<RecentItemsMenuController> _recentItemsMenuController;
};

}  // namespace quellora
