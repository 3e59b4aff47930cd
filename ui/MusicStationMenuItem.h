#pragma once
// The menu item that names the loaded service, and the station that plays when the page reports
// one ("Jazz Classics on Radio"), cut to fit the menu. Its submenu holds the bookmark chooser's
// item.

#include <memory>
#include <string>

#include "app/MusicPlayerDelegate.h"
#include "appkit/MenuItem.h"
#include "ui/RecentItemsMenuController.h"

namespace quellora {

class MusicStationMenuItem : public appkit::MenuItem, public MusicPlayerDelegate {
 public:
  // Widest title, in points of the regular system font, before it is cut and ends in "…".
  static constexpr double kMaximumTitleWidth = 184;
  static constexpr const char* kStationOnServiceFormat = "%@ on %@";

  static std::shared_ptr<MusicStationMenuItem> create();

  // A service takes over title and icon; none changes nothing.
  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;
  // The title names the station on the player's service, or the service alone; the icon stays.
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;

  // `text` cut by whole characters until it is at most kMaximumTitleWidth wide, trimmed, with "…"
  // appended; unchanged when it fits.
  static std::string fittedTitle(std::string text);

 private:
  std::shared_ptr<RecentItemsMenuController> _recentItemsMenuController;
};

}  // namespace quellora
