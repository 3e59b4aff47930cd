/*
 * Hands out status items, lists the live ones and opens an item's menu on a click. The bar refers
 * to items weakly, so a caller that drops the returned pointer loses the item. Expired entries are
 * skipped when listing and swept out on the next removal.
 */
#include "StatusBar.h"

#include <algorithm>

#include "Font.h"
#include "Menu.h"

namespace appkit {

double StatusItem::displayedWidth() const {
  if (_length == kSquareStatusItemLength) return StatusBar::kThickness;
  if (_length >= 0) return _length;
  // Other negative lengths fit the content: 8 points of padding, the image, the title, and a gap
  // of 4 when both are present. A 16-wide image with a 30-wide title gives 58.
  double width = 8;
  if (_image) width += _image->size().width;
  if (!_title.empty()) width += Font::menuFontOfSize(0)->widthOfString(_title) + (_image ? 4 : 0);
  return width;
}

bool StatusItem::performClick() {
  // An item taken off its bar no longer opens its menu.
  if (!_menu || !statusBar()) return false;
  return _menu->popUpMenuPositioningItem(nullptr, Point{0, 0}, nullptr);
}

std::shared_ptr<StatusBar> StatusBar::systemStatusBar() { return foundation::SharedInstance<StatusBar>::get(); }

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(double length) {
  auto item = std::make_shared<StatusItem>();
  item->_length = length;
  item->_statusBar = std::static_pointer_cast<StatusBar>(shared_from_this());
  _items.push_back(item);
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  auto end = std::remove_if(_items.begin(), _items.end(), [&](const std::weak_ptr<StatusItem>& entry) {
    auto live = entry.lock();
    // Expired entries go too, so passing null just sweeps the list.
    return !live || live == item;
  });
  _items.erase(end, _items.end());
  // An item that belongs to another bar keeps its link.
  if (item && item->_statusBar.lock().get() == this) item->_statusBar.reset();
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::items() const {
  std::vector<std::shared_ptr<StatusItem>> live;
  for (const auto& entry : _items) {
    if (auto item = entry.lock()) live.push_back(item);
  }
  return live;
}

}  // namespace appkit
