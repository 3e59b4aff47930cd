#pragma once
// What the main, dock and status menus share: the control items of a service (one item per
// command it declared, bound to the command) or a placeholder when there is nothing to control.

#include <memory>

#include "app/MusicService.h"
#include "appkit/Menu.h"
#include "foundation/Object.h"

namespace quellora {

class MenuControllerBase : public foundation::Object {
 public:
  static constexpr const char* kNothingPlayingKey = "Nothing Playing";
  static constexpr const char* kNoControlsAvailableKey = "No Controls Available";

  // Appends the playback items, a separator between the groups when both are large (three or
  // more playback and two or more rating commands), then the rating items; "Nothing Playing"
  // without a service, "No Controls Available" when it declared no command. Items already in the
  // menu stay.
  static void addControlItemsToMenuForMusicService(appkit::Menu& menu, const std::shared_ptr<MusicService>& service);
};

}  // namespace quellora
