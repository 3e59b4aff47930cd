/*
 * Fills the dock icon's menu from the player's events. Each event is first passed to the station
 * item, and the menu is then emptied and built again from the service and song at hand, always in
 * the same Menu object, so a holder of menu() sees the new contents.
 */
#include "ui/DockIconMenuController.h"

#include "app/MusicPlayer.h"

namespace quellora {

DockIconMenuController::DockIconMenuController()
    : _menu(std::make_shared<appkit::Menu>()), _stationMenuItem(MusicStationMenuItem::create()) {
  // With no service the menu starts with just what the base class adds for a null one.
  _rebuildWithServiceSong(nullptr, nullptr);
}

void DockIconMenuController::musicPlayerDidStartMusicService(MusicPlayer& player,
                                                             const std::shared_ptr<MusicService>& service) {
  _stationMenuItem->musicPlayerDidStartMusicService(player, service);
  // The null song removes the previous service's song lines until a new song starts.
  _rebuildWithServiceSong(service, nullptr);
}

void DockIconMenuController::musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  _stationMenuItem->musicPlayerDidStartSong(player, song);
  _rebuildWithServiceSong(player.service(), song);
}

void DockIconMenuController::_rebuildWithServiceSong(const std::shared_ptr<MusicService>& service,
                                                     const std::shared_ptr<Song>& song) {
  // The station item is reused between rebuilds, so it must leave the menu before it is added
  // again. A song with a title, an artist and an empty album gives the station, two indented
  // lines, a separator and the controls.
  _menu->removeAllItems();
  if (service) {
    _menu->addItem(_stationMenuItem);
    if (song) {
      _addItemToMenuTitle(*_menu, song->title());
      _addItemToMenuTitle(*_menu, song->artist());
      _addItemToMenuTitle(*_menu, song->album());
    }
    _menu->addItem(appkit::MenuItem::separatorItem());
  }
  addControlItemsToMenuForMusicService(*_menu, service);
}

void DockIconMenuController::_addItemToMenuTitle(appkit::Menu& menu, const std::optional<std::string>& title) {
  if (!title || title->empty()) return;
  auto item = std::make_shared<appkit::MenuItem>(*title, "", "");
  item->setIndentationLevel(1);
  menu.addItem(item);
}

}  // namespace quellora
