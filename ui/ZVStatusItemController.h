#pragma once
// Shows the status item while the user setting "Show Status Item" is on and removes it while it
// is off, keeping its image (shown as a template) and its menu across. Main thread only.

#include <memory>

#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/StatusBar.h"
#include "foundation/Object.h"
#include "foundation/UserDefaults.h"

namespace quellora {

class ZVStatusItemController : public foundation::Object {
 public:
  static constexpr const char* kShowStatusItemKey = "Show Status Item";

  // Registers the setting's default.
  static void setUserPreferenceDefault(bool show);

  // Follows the setting from now on, and applies it at once.
  ZVStatusItemController();
  // Removes the status item.
  ~ZVStatusItemController() override;
  ZVStatusItemController(const ZVStatusItemController&) = delete;
  ZVStatusItemController& operator=(const ZVStatusItemController&) = delete;

  void showStatusItem();
  void removeStatusItem();

  const std::shared_ptr<appkit::StatusItem>& statusItem() const { return _statusItem; }
  const std::shared_ptr<appkit::Image>& image() const { return _image; }
  // The item shows a template copy of the image.
  void setImage(std::shared_ptr<appkit::Image> image);
  const std::shared_ptr<appkit::Menu>& menu() const { return _menu; }
  void setMenu(std::shared_ptr<appkit::Menu> menu);

 private:
  void showOrRemoveForSetting();

  std::shared_ptr<appkit::StatusItem> _statusItem;
  std::shared_ptr<appkit::Image> _image;
  std::shared_ptr<appkit::Menu> _menu;
  std::shared_ptr<foundation::UserDefaults> _defaults;
  foundation::UserDefaults::ObserverToken _settingObserver = 0;
};

}  // namespace quellora
