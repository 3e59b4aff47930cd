#pragma once
// The program's shortcut class: binds a user-defaults key's shortcut to an action.

#include <functional>
#include <string>

#include "hotkeys/Shortcut.h"

namespace quellora {

class ZVShortcut : public hotkeys::Shortcut {
 public:
  using hotkeys::Shortcut::Shortcut;

  // From now on the shortcut stored under `defaultsKey` (whatever it becomes) runs `handler` on
  // the main thread when pressed.
  static void registerShortcutWithUserDefaultsKeyHandler(const std::string& defaultsKey, std::function<void()> handler);
};

}  // namespace quellora
