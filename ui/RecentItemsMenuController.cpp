/*
 * Both constructors end in the second one, which appends the command's item once, at construction.
 */
#include "ui/RecentItemsMenuController.h"

#include "app/CommandCenter.h"

namespace quellora {

RecentItemsMenuController::RecentItemsMenuController()
    : RecentItemsMenuController(std::make_shared<appkit::Menu>()) {}

RecentItemsMenuController::RecentItemsMenuController(std::shared_ptr<appkit::Menu> menu) : _menu(std::move(menu)) {
  // A null menu is accepted: no item is added and menu() returns null.
  if (!_menu) return;
  if (auto command = CommandCenter::sharedCenter()->commandWithIdentifier(kGoToLauncherIdentifier)) {
    _menu->addItem(command->menuItem());
  }
}

}  // namespace quellora
