#pragma once
// Seeds a menu (the main menu's Go submenu, a station item's submenu) with the item of the
// bookmark chooser's command, "goToLauncher".

#include <memory>

#include "appkit/Menu.h"
#include "foundation/Object.h"

namespace quellora {

class RecentItemsMenuController : public foundation::Object {
 public:
  static constexpr const char* kGoToLauncherIdentifier = "goToLauncher";

  // A new, empty menu.
  RecentItemsMenuController();
  // Appends the command's item to `menu`; nothing when the command is not registered.
  explicit RecentItemsMenuController(std::shared_ptr<appkit::Menu> menu);

  const std::shared_ptr<appkit::Menu>& menu() const { return _menu; }

 private:
  std::shared_ptr<appkit::Menu> _menu;
};

}  // namespace quellora
