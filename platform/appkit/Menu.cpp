/*
 * Keeps a menu's ordered items and turns a key press, an index or a tracked pick into an action
 * sent through the application. Membership is recorded at both ends, in the menu's list and in a
 * weak back pointer inside the item, and insertion and removal change the two together. Each route
 * to an action first runs update() on the menu that holds the item, then tests the enabled flag.
 * Tracking is synchronous: open call, validation, choice, close call, then the action.
 */
#include "Menu.h"

#include "Application.h"
#include "KeyEquivalent.h"
#include "View.h"

namespace appkit {

Menu::Menu(std::string title) : _title(std::move(title)) {}

std::shared_ptr<MenuItem> Menu::itemAtIndex(long index) const {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  return _items[static_cast<size_t>(index)];
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& title) const {
  for (const auto& item : _items) {
    if (!item->isSeparatorItem() && item->title() == title) return item;
  }
  return nullptr;
}

long Menu::indexOfItem(const std::shared_ptr<MenuItem>& item) const {
  for (size_t i = 0; i < _items.size(); ++i) {
    if (_items[i] == item) return static_cast<long>(i);
  }
  return -1;
}

long Menu::indexOfItemWithTitle(const std::string& title) const { return indexOfItem(itemWithTitle(title)); }

bool Menu::insertItem(const std::shared_ptr<MenuItem>& item, long index) {
  // An index equal to the item count appends, so with three items 0 to 3 are accepted. An item
  // that already has a menu is refused even when that menu is this one; to move it, remove it
  // first.
  if (!item || item->menu() || index < 0 || index > numberOfItems()) return false;
  _items.insert(_items.begin() + index, item);
  // shared_from_this() needs the menu to be owned by a shared_ptr already, so items cannot be
  // added from a constructor.
  item->_menu = std::static_pointer_cast<Menu>(shared_from_this());
  return true;
}

bool Menu::addItem(const std::shared_ptr<MenuItem>& item) { return insertItem(item, numberOfItems()); }

std::shared_ptr<MenuItem> Menu::addItemWithTitle(const std::string& title, const std::string& action,
                                                 const std::string& keyEquivalent) {
  auto item = std::make_shared<MenuItem>(title, action, keyEquivalent);
  addItem(item);
  return item;
}

// An item that is not here gives index -1, which removeItemAtIndex ignores.
void Menu::removeItem(const std::shared_ptr<MenuItem>& item) { removeItemAtIndex(indexOfItem(item)); }

void Menu::removeItemAtIndex(long index) {
  if (index < 0 || index >= numberOfItems()) return;
  // The back pointer must go before the entry is erased; insertItem would otherwise refuse the
  // item in its next menu.
  _items[static_cast<size_t>(index)]->_menu.reset();
  _items.erase(_items.begin() + index);
}

void Menu::removeAllItems() {
  for (const auto& item : _items) item->_menu.reset();
  _items.clear();
}

std::shared_ptr<Menu> Menu::supermenu() const {
  auto item = supermenuItem();
  return item ? item->menu() : nullptr;
}

bool Menu::validate(MenuItem& item) const {
  if (item.isSeparatorItem()) return false;
  // A submenu settles it before the action is looked at, so such an item is enabled even with no
  // action.
  if (item.hasSubmenu()) return true;
  if (item.action().empty()) return false;
  auto app = Application::sharedApplication();
  foundation::Object* target = app->targetForAction(item.action(), item.target().get(), &item);
  if (!target) return false;
  if (auto* validator = dynamic_cast<MenuItemValidation*>(target)) return validator->validateMenuItem(item);
  if (auto* validator = dynamic_cast<UserInterfaceValidations*>(target)) return validator->validateUserInterfaceItem(item);
  // A target that implements neither protocol enables the item simply by being found.
  return true;
}

void Menu::update() {
  if (!_autoenablesItems) return;
  for (const auto& item : _items) {
    if (!item->isSeparatorItem()) item->setEnabled(validate(*item));
  }
}

// Searches depth first in item order, and the first match wins even if it is disabled. A hidden
// item hides its whole submenu from the search.
std::shared_ptr<MenuItem> Menu::findKeyEquivalent(const Event& event) {
  for (const auto& item : _items) {
    if (item->isHidden() || item->isSeparatorItem()) continue;
    if (auto submenu = item->submenu()) {
      if (auto found = submenu->findKeyEquivalent(event)) return found;
      // An item with a submenu is not matched on its own key equivalent.
      continue;
    }
    if (keyEquivalentMatches(event, item->keyEquivalent(), item->keyEquivalentModifierMask())) return item;
  }
  return nullptr;
}

bool Menu::performKeyEquivalent(const Event& event) {
  auto item = findKeyEquivalent(event);
  if (!item) return false;
  auto holder = item->menu();
  // The match may sit in a submenu, so the menu validated is the one holding it, not necessarily
  // this one.
  if (holder) holder->update();
  if (!item->isEnabled()) return false;
  return holder ? holder->sendItemAction(*item) : false;
}

bool Menu::sendItemAction(MenuItem& item) {
  if (item.action().empty()) return false;
  return Application::sharedApplication()->sendAction(item.action(), item.target(), &item);
}

bool Menu::performActionForItemAtIndex(long index) {
  auto item = itemAtIndex(index);
  if (!item || item->isSeparatorItem()) return false;
  update();
  if (!item->isEnabled()) return false;
  return sendItemAction(*item);
}

void Menu::cancelTracking() {
  // Only raises a flag. popUpMenuPositioningItem reads it before asking for a choice and again
  // after closing, so a late cancel still discards the pick.
  if (_tracking) _trackingCancelled = true;
}

bool Menu::popUpMenuPositioningItem(const std::shared_ptr<MenuItem>&, Point location, View* view) {
  if (_tracking) return false;
  // Delegate and responder code runs while the menu is open and may drop the last outside
  // reference to it.
  auto keepAlive = std::static_pointer_cast<Menu>(shared_from_this());
  _lastPopUpLocation = location;
  if (view) _lastPopUpLocation = view->convertPointToView(location, nullptr);
  _tracking = true;
  _trackingCancelled = false;
  auto delegate = std::dynamic_pointer_cast<MenuDelegate>(this->delegate());
  if (delegate) delegate->menuWillOpen(*this);
  update();
  std::shared_ptr<MenuItem> chosen;
  if (!_trackingCancelled) chosen = Application::sharedApplication()->chooseMenuItem(*this);
  // Cleared first, so isTracking() is already false when the delegate hears of the close.
  _tracking = false;
  if (delegate) delegate->menuDidClose(*this);
  if (_trackingCancelled || !chosen) return false;
  // The action goes out after the menu has closed, and only for an enabled item of this menu
  // (or of one of its submenus).
  auto holder = chosen->menu();
  // Climbs from the pick's own menu towards this one. For a pick two levels down, the holder's
  // supermenu is tried, then its supermenu, which is this menu and ends the loop. Reaching a top
  // menu that is not this one rejects the pick.
  for (auto menu = holder; menu && menu.get() != this; menu = menu->supermenu()) {
    if (!menu->supermenu()) return false;
  }
  // This menu was validated before the choice, but a submenu was not, so its flags are brought up
  // to date here.
  if (holder && holder.get() != this) holder->update();
  if (!holder || !chosen->isEnabled() || chosen->isSeparatorItem()) return false;
  holder->sendItemAction(*chosen);
  // Reports that an item was picked, whether or not its action found a receiver.
  return true;
}

}  // namespace appkit
