#pragma once
// The system status bar and its items. An item shows an image or title; clicking it opens its
// menu (headless tracking, see Menu). The bar does not keep items alive: their owner does.

#include <memory>
#include <string>
#include <vector>

#include "Image.h"
#include "foundation/Object.h"

namespace appkit {

class Menu;
class StatusBar;

constexpr double kVariableStatusItemLength = -1;
constexpr double kSquareStatusItemLength = -2;

class StatusItem : public foundation::Object {
 public:
  double length() const { return _length; }
  void setLength(double length) { _length = length; }
  // The width the item takes in the bar: a square item is as wide as the bar is thick.
  double displayedWidth() const;
  bool highlightMode() const { return _highlightMode; }
  void setHighlightMode(bool highlight) { _highlightMode = highlight; }
  std::shared_ptr<Image> image() const { return _image; }
  void setImage(std::shared_ptr<Image> image) { _image = std::move(image); }
  const std::string& title() const { return _title; }
  void setTitle(std::string title) { _title = std::move(title); }
  const std::string& toolTip() const { return _toolTip; }
  void setToolTip(std::string tip) { _toolTip = std::move(tip); }
  std::shared_ptr<Menu> menu() const { return _menu; }
  void setMenu(std::shared_ptr<Menu> menu) { _menu = std::move(menu); }
  std::shared_ptr<StatusBar> statusBar() const { return _statusBar.lock(); }

  // A click: opens the menu; true when an item was picked.
  bool performClick();

 private:
  friend class StatusBar;

  double _length = kVariableStatusItemLength;
  bool _highlightMode = false;
  std::shared_ptr<Image> _image;
  std::string _title;
  std::string _toolTip;
  std::shared_ptr<Menu> _menu;
  std::weak_ptr<StatusBar> _statusBar;
};

class StatusBar : public foundation::Object {
 public:
  static constexpr double kThickness = 22;

  static std::shared_ptr<StatusBar> systemStatusBar();

  std::shared_ptr<StatusItem> statusItemWithLength(double length);
  void removeStatusItem(const std::shared_ptr<StatusItem>& item);
  // The items still shown, oldest first.
  std::vector<std::shared_ptr<StatusItem>> items() const;
  double thickness() const { return kThickness; }

 private:
  std::vector<std::weak_ptr<StatusItem>> _items;
};

}  // namespace appkit
