#pragma once
// The status item's menu: the window toggle, the service's control items, preferences and quit,
// the station item with the now-playing view while a song is known, and the speaker section.
// Releasing the controller removes the status item. Main thread only.

#include <memory>

#include "app/MusicPlayerDelegate.h"
#include "appkit/Menu.h"
#include "ui/AudioDeviceMenuController.h"
#include "ui/MenuControllerBase.h"
#include "ui/MusicStationMenuItem.h"
#include "ui/NowPlayingViewController.h"
#include "ui/ZVStatusItemController.h"

namespace quellora {

class StatusItemMenuController : public MenuControllerBase, public MusicPlayerDelegate {
 public:
  static constexpr const char* kToggleWindowIdentifier = "toggleWindow";
  static constexpr const char* kStatusImageName = "SystemItem";
  static constexpr const char* kPreferencesKey = "Preferences\u2026";
  static constexpr const char* kQuitFormat = "Quit %@";

  // The first one registers "Show Status Item" as on by default.
  StatusItemMenuController();

  // Rebuilds the whole menu.
  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;
  // Puts the now-playing item under the station item, or takes it away without a song.
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;

  const std::shared_ptr<appkit::Menu>& menu() const { return _menu; }
  const std::shared_ptr<ZVStatusItemController>& statusItemController() const { return _statusItemController; }
  const std::shared_ptr<MusicStationMenuItem>& stationMenuItem() const { return _stationMenuItem; }
  const std::shared_ptr<NowPlayingViewController>& nowPlayingViewController() const {
    return _nowPlayingViewController;
  }

 private:
  void _rebuildWithService(MusicPlayer* player, const std::shared_ptr<MusicService>& service);

  std::shared_ptr<ZVStatusItemController> _statusItemController;
  std::shared_ptr<appkit::Menu> _menu;
  std::shared_ptr<MusicStationMenuItem> _stationMenuItem;
  std::shared_ptr<appkit::MenuItem> _nowPlayingMenuItem;
  std::shared_ptr<NowPlayingViewController> _nowPlayingViewController;
  std::shared_ptr<AudioDeviceMenuController> _audioDeviceMenuController;
};

}  // namespace quellora
