/*
 * Keeps an item's links to its submenu and custom view consistent at both ends. The item owns
 * them, while they point back to it weakly, which avoids an ownership cycle. Setting either one to
 * a non-null object needs the item to be held by a shared_ptr already.
 */
#include "MenuItem.h"

#include "Menu.h"
#include "View.h"

namespace appkit {

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : _title(std::move(title)), _action(std::move(action)), _keyEquivalent(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  auto item = std::make_shared<MenuItem>();
  item->_separator = true;
  // Menu::update skips separators, so this flag is not recomputed there.
  item->_enabled = false;
  return item;
}

void MenuItem::setSubmenu(const std::shared_ptr<Menu>& submenu) {
  if (_submenu) _submenu->_supermenuItem.reset();
  _submenu = submenu;
  if (submenu) submenu->_supermenuItem = std::static_pointer_cast<MenuItem>(shared_from_this());
}

void MenuItem::setView(const std::shared_ptr<View>& view) {
  if (_view == view) return;
  // Cleared only while the old view still names this item, so a link to another item survives.
  if (_view && _view->_enclosingMenuItem.lock().get() == this) _view->_enclosingMenuItem.reset();
  if (view) {
    // The view moves here from wherever it was: another item, or a superview.
    if (auto previous = view->enclosingMenuItem()) previous->_view.reset();
    view->removeFromSuperview();
    view->_enclosingMenuItem = std::static_pointer_cast<MenuItem>(shared_from_this());
  }
  _view = view;
}

std::string MenuItem::description() const {
  if (_separator) return "<MenuItem: separator>";
  return "<MenuItem: \"" + _title + "\" " + (_action.empty() ? "no action" : _action) + ">";
}

}  // namespace appkit
