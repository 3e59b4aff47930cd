/*
 * Owns one menu for its whole life and refills it in place whenever the music service changes. A
 * rebuild leaves out the now-playing item, which returns with the next song notice. Song changes
 * touch only that item and its separator, placed relative to the station item, and are then passed
 * on to the now-playing view and the station item.
 */
#include "ui/StatusItemMenuController.h"

#include "app/ApplicationExtensions.h"
#include "app/CommandCenter.h"
#include "app/ZVLocalized.h"
#include "appkit/Application.h"

namespace quellora {

StatusItemMenuController::StatusItemMenuController() {
  // The default is registered before the status item controller is created below.
  foundation::initializeClass<StatusItemMenuController>([] { ZVStatusItemController::setUserPreferenceDefault(true); });
  _menu = std::make_shared<appkit::Menu>();
  _statusItemController = std::make_shared<ZVStatusItemController>();
  _statusItemController->setImage(appkit::Image::imageNamed(kStatusImageName));
  _statusItemController->setMenu(_menu);
  _stationMenuItem = MusicStationMenuItem::create();
  _nowPlayingViewController = std::make_shared<NowPlayingViewController>();
  _audioDeviceMenuController = std::make_shared<AudioDeviceMenuController>();
  // Comes last because the rebuild uses the menu, the station item and the audio device controller
  // made above. Without a player or service, the station item is left out.
  _rebuildWithService(nullptr, nullptr);
}

void StatusItemMenuController::musicPlayerDidStartMusicService(MusicPlayer& player,
                                                               const std::shared_ptr<MusicService>& service) {
  _rebuildWithService(&player, service);
}

void StatusItemMenuController::_rebuildWithService(MusicPlayer* player, const std::shared_ptr<MusicService>& service) {
  _menu->removeAllItems();
  // The old item has just left the menu. If the pointer stayed set, musicPlayerDidStartSong would
  // take the item as still shown and not insert it again.
  _nowPlayingMenuItem = nullptr;
  if (auto toggleWindow = CommandCenter::sharedCenter()->commandWithIdentifier(kToggleWindowIdentifier)) {
    _menu->addItem(toggleWindow->menuItem());
  }
  _menu->addItem(appkit::MenuItem::separatorItem());
  addControlItemsToMenuForMusicService(*_menu, service);
  _menu->addItem(appkit::MenuItem::separatorItem());
  auto app = appkit::Application::sharedApplication();
  auto preferences = std::make_shared<appkit::MenuItem>(ZVLocalized::stringWithKey(kPreferencesKey), "preferences:", "");
  // Preferences goes to the application's delegate, while quit below goes to the application
  // itself.
  preferences->setTarget(app->delegate());
  _menu->addItem(preferences);
  auto quit = std::make_shared<appkit::MenuItem>(ZVLocalized::stringWithFormat(kQuitFormat, bundleName()), "terminate:", "");
  quit->setTarget(app);
  _menu->addItem(quit);
  if (service && player) {
    _stationMenuItem->musicPlayerDidStartMusicService(*player, service);
    _menu->addItem(appkit::MenuItem::separatorItem());
    _menu->addItem(_stationMenuItem);
  }
  _menu->addItem(appkit::MenuItem::separatorItem());
  // removeAllItems() also took out the speaker section, so it is attached again on each rebuild,
  // at the end.
  _audioDeviceMenuController->attachToMenu(_menu);
}

void StatusItemMenuController::musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  const long stationIndex = _menu->indexOfItem(_stationMenuItem);
  if (song && !_nowPlayingMenuItem && stationIndex >= 0) {
    // Without the station item (no service shown) there is nowhere to put the song.
    _nowPlayingMenuItem = std::make_shared<appkit::MenuItem>();
    _nowPlayingMenuItem->setView(_nowPlayingViewController->view());
    // With the station item at index 8, the separator goes to 9 and the song item to 10. While the
    // item is already shown, a new song changes only the contents of its view.
    _menu->insertItem(appkit::MenuItem::separatorItem(), stationIndex + 1);
    _menu->insertItem(_nowPlayingMenuItem, stationIndex + 2);
  } else if (!song && _nowPlayingMenuItem) {
    const long index = _menu->indexOfItem(_nowPlayingMenuItem);
    if (index >= 1) {
      // The song item goes first and then the separator above it, for example 10 and then 9;
      // removing the higher index leaves the lower one valid.
      _menu->removeItemAtIndex(index);
      _menu->removeItemAtIndex(index - 1);
    }
    _nowPlayingMenuItem = nullptr;
  }
  // Both are told even when no item was inserted, so the view's values are current when it is
  // shown later.
  _nowPlayingViewController->musicPlayerDidStartSong(player, song);
  _stationMenuItem->musicPlayerDidStartSong(player, song);
}

}  // namespace quellora
