#pragma once
// Shows the browser's context menus as the application's own menus: each command item becomes a
// menu item tagged with its command id, and the item the user picks goes back to the browser.

#include <memory>
#include <string>

#include "cef/CefClient.h"

namespace appkit {
class Menu;
}

namespace quellora {

class BrowserMenuPresenter {
 public:
  // From now on the browser's context menus open through the shared application.
  static void install();
  // The menu for `model`; labels lose their mnemonic marks ("&Show inspector" -> "Show inspector").
  static std::shared_ptr<appkit::Menu> menuForModel(CefMenuModel& model);
  static std::string labelWithoutMnemonic(const std::string& label);
};

}  // namespace quellora
