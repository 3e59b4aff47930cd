/*
 * Creates and removes a status bar item as a user setting changes. The constructor observes the
 * setting and applies it once, and both routes go through showOrRemoveForSetting. Image and menu
 * live in this object rather than in the item, so they can be set while no item exists and are
 * given to each new one.
 */
#include "ui/ZVStatusItemController.h"

namespace quellora {

// Call this before constructing a controller, whose constructor already reads the setting. A
// registered default is only a fallback: a value the user has stored wins.
void ZVStatusItemController::setUserPreferenceDefault(bool show) {
  foundation::UserDefaults::standardUserDefaults()->registerDefaults({{kShowStatusItemKey, foundation::Value(show)}});
}

ZVStatusItemController::ZVStatusItemController() : _defaults(foundation::UserDefaults::standardUserDefaults()) {
  _settingObserver = _defaults->addObserver(kShowStatusItemKey, [this](const foundation::Value&) { showOrRemoveForSetting(); });
  showOrRemoveForSetting();
}

ZVStatusItemController::~ZVStatusItemController() {
  removeStatusItem();
  // The observer captures this, so it must not outlive the object.
  _defaults->removeObserver(_settingObserver);
}

void ZVStatusItemController::showOrRemoveForSetting() {
  if (_defaults->boolForKey(kShowStatusItemKey)) {
    showStatusItem();
  } else {
    removeStatusItem();
  }
}

void ZVStatusItemController::showStatusItem() {
  // Without this check, repeated calls would each add another item to the status bar.
  if (_statusItem) return;
  _statusItem = appkit::StatusBar::systemStatusBar()->statusItemWithLength(appkit::kSquareStatusItemLength);
  _statusItem->setHighlightMode(true);
  // A new item starts bare, so the kept image and menu are applied again.
  setImage(_image);
  setMenu(_menu);
}

void ZVStatusItemController::removeStatusItem() {
  if (!_statusItem) return;
  appkit::StatusBar::systemStatusBar()->removeStatusItem(_statusItem);
  _statusItem = nullptr;
}

void ZVStatusItemController::setImage(std::shared_ptr<appkit::Image> image) {
  _image = std::move(image);
  if (!_statusItem) return;
  std::shared_ptr<appkit::Image> shown;
  if (_image) {
    // Marking a copy as a template leaves the caller's image unchanged. A null image clears the
    // item's.
    shown = _image->copy();
    shown->setTemplate(true);
  }
  _statusItem->setImage(shown);
}

void ZVStatusItemController::setMenu(std::shared_ptr<appkit::Menu> menu) {
  _menu = std::move(menu);
  if (_statusItem) _statusItem->setMenu(_menu);
}

}  // namespace quellora
