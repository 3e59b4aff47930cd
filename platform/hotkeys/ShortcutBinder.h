#pragma once
// Binds the shortcut stored under a user-defaults key to an action: the shortcut the default
// holds is kept registered as a global hot key (see ShortcutMonitor) and follows every change of
// the default; a newly stored shortcut replaces the old one, a cleared one is unregistered. The
// action runs on the main thread when the shortcut is pressed. Thread-safe.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ShortcutMonitor.h"
#include "foundation/UserDefaults.h"

namespace hotkeys {

class ShortcutBinder {
 public:
  using Action = std::function<void()>;

  static ShortcutBinder& sharedBinder();

  // In the standard user defaults. Binding a key again replaces its action.
  void bindShortcutWithDefaultsKey(const std::string& defaultsKey, Action action);
  void breakBindingWithDefaultsKey(const std::string& defaultsKey);

 private:
  struct Binding {
    std::shared_ptr<foundation::UserDefaults> defaults;
    foundation::UserDefaults::ObserverToken observer = 0;
    std::shared_ptr<Action> action;
    std::optional<ShortcutMonitor::Token> registration;
    std::optional<Shortcut> shortcut;
  };

  ShortcutBinder() = default;
  // Registers what the default holds now, when it differs from what is registered.
  void follow(const std::string& defaultsKey);

  std::recursive_mutex _lock;
  std::map<std::string, Binding> _bindings;
};

}  // namespace hotkeys
