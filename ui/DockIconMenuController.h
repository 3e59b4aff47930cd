#pragma once
// The dock icon's menu: the station item with the song's title, artist and album while a
// service is loaded, then the service's control items. Rebuilt on every service and song change.

#include <memory>

#include "app/MusicPlayerDelegate.h"
#include "appkit/Menu.h"
#include "ui/MenuControllerBase.h"
#include "ui/MusicStationMenuItem.h"

namespace quellora {

class DockIconMenuController : public MenuControllerBase, public MusicPlayerDelegate {
 public:
  DockIconMenuController();

  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;

  // What the platform shows when the dock icon's menu opens.
  const std::shared_ptr<appkit::Menu>& menu() const { return _menu; }
  const std::shared_ptr<MusicStationMenuItem>& stationMenuItem() const { return _stationMenuItem; }

 private:
  void _rebuildWithServiceSong(const std::shared_ptr<MusicService>& service, const std::shared_ptr<Song>& song);
  // An indented line of the song; nothing for no text or an empty one.
  void _addItemToMenuTitle(appkit::Menu& menu, const std::optional<std::string>& title);

  std::shared_ptr<appkit::Menu> _menu;
  std::shared_ptr<MusicStationMenuItem> _stationMenuItem;
};

}  // namespace quellora
