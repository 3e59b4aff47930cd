#pragma once
// The application's main menu: its Controls submenu (the service's control items, then the
// speaker section), rebuilt at each service start, and its Go submenu, seeded once with the
// bookmark chooser's item.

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

  // A main menu without a "Controls" or "Go" item leaves that part unmanaged.
  explicit MainMenuController(std::shared_ptr<appkit::Menu> mainMenu);

  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;

  const std::shared_ptr<appkit::Menu>& menu() const { return _menu; }
  const std::shared_ptr<appkit::Menu>& controlsMenu() const { return _controlsMenu; }

 private:
  void _rebuildControlsMenu(const std::shared_ptr<MusicService>& service);

  std::shared_ptr<appkit::Menu> _menu;
  std::shared_ptr<appkit::Menu> _controlsMenu;
  std::shared_ptr<AudioDeviceMenuController> _audioDeviceMenuController;
  std::shared_ptr<RecentItemsMenuController> _recentItemsMenuController;
};

}  // namespace quellora
