#pragma once
// A menu: its items, auto-enabling by validation, key equivalents, a delegate told when it
// opens, and headless tracking: opening a menu runs `menuWillOpen:`, validates the items and
// asks the application's menu responder (a test's script) which item the user picks.

#include <memory>
#include <string>
#include <vector>

#include "Geometry.h"
#include "MenuItem.h"
#include "NibConnectable.h"

namespace appkit {

class Menu;
class View;

// Optional operations.
class MenuDelegate {
 public:
  virtual void menuWillOpen(Menu&) {}
  virtual void menuDidClose(Menu&) {}

 protected:
  ~MenuDelegate() = default;
};

class Menu : public foundation::Object, public NibConnectable {
 public:
  explicit Menu(std::string title = "");

  const std::string& title() const { return _title; }
  void setTitle(std::string title) { _title = std::move(title); }

  const std::vector<std::shared_ptr<MenuItem>>& items() const { return _items; }
  long numberOfItems() const { return static_cast<long>(_items.size()); }
  std::shared_ptr<MenuItem> itemAtIndex(long index) const;
  // The first item whose title is exactly `title`.
  std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
  // -1 when the item is not in this menu.
  long indexOfItem(const std::shared_ptr<MenuItem>& item) const;
  long indexOfItemWithTitle(const std::string& title) const;

  // An item belongs to one menu at a time: adding it elsewhere first is refused.
  bool addItem(const std::shared_ptr<MenuItem>& item);
  std::shared_ptr<MenuItem> addItemWithTitle(const std::string& title, const std::string& action,
                                             const std::string& keyEquivalent);
  bool insertItem(const std::shared_ptr<MenuItem>& item, long index);
  void removeItem(const std::shared_ptr<MenuItem>& item);
  void removeItemAtIndex(long index);
  void removeAllItems();

  std::shared_ptr<MenuItem> supermenuItem() const { return _supermenuItem.lock(); }
  std::shared_ptr<Menu> supermenu() const;

  bool autoenablesItems() const { return _autoenablesItems; }
  void setAutoenablesItems(bool autoenables) { _autoenablesItems = autoenables; }
  // With auto-enabling: an item is enabled when it has a submenu, or when its action finds a
  // target (its own, or along the responder chain) and that target's validation agrees.
  void update();

  std::shared_ptr<foundation::Object> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<foundation::Object>& delegate) { _delegate = delegate; }
  // Outlet: "delegate".
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override {
    if (name != "delegate") return false;
    _delegate = value;
    return true;
  }

  // Fires the enabled item (here or in a submenu) whose key equivalent the event matches.
  bool performKeyEquivalent(const Event& event);
  // Sends the item's action as a click on it would; false when the item is disabled or its
  // action reached no one.
  bool performActionForItemAtIndex(long index);

  // Tracking, as when the user opens the menu: true when an item was picked (and its action
  // sent after the menu closed).
  bool popUpMenuPositioningItem(const std::shared_ptr<MenuItem>& item, Point location, View* view);
  bool isTracking() const { return _tracking; }
  void cancelTracking();
  void cancelTrackingWithoutAnimation() { cancelTracking(); }
  // Where the last tracking put the menu, in the view's window coordinates.
  Point lastPopUpLocation() const { return _lastPopUpLocation; }

  // Minimum width a rendering gives the menu.
  double minimumWidth() const { return _minimumWidth; }
  void setMinimumWidth(double width) { _minimumWidth = width; }

 private:
  friend class MenuItem;

  bool validate(MenuItem& item) const;
  std::shared_ptr<MenuItem> findKeyEquivalent(const Event& event);
  bool sendItemAction(MenuItem& item);

  std::string _title;
  std::vector<std::shared_ptr<MenuItem>> _items;
  std::weak_ptr<MenuItem> _supermenuItem;
  std::weak_ptr<foundation::Object> _delegate;
  bool _autoenablesItems = true;
  bool _tracking = false;
  bool _trackingCancelled = false;
  Point _lastPopUpLocation;
  double _minimumWidth = 0;
};

}  // namespace appkit
