/*
 * Keeps one Binding per defaults key and carries changes of the default over to ShortcutMonitor.
 * Binding installs an observer, then calls follow once for the value already stored; later changes
 * come in through the observer, and follow swaps the registration. Breaking a binding undoes both,
 * observer and registration.
 */
#include "ShortcutBinder.h"

namespace hotkeys {

ShortcutBinder& ShortcutBinder::sharedBinder() {
  static ShortcutBinder* binder = new ShortcutBinder();  // observers refer to it until the process ends
  return *binder;
}

void ShortcutBinder::bindShortcutWithDefaultsKey(const std::string& defaultsKey, Action action) {
  breakBindingWithDefaultsKey(defaultsKey);
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  std::lock_guard guard(_lock);
  Binding& binding = _bindings[defaultsKey];
  binding.defaults = defaults;
  binding.action = std::make_shared<Action>(std::move(action));
  binding.observer = defaults->addObserver(defaultsKey, [this, defaultsKey](const foundation::Value&) {
    follow(defaultsKey);
  });
  // follow locks again on this thread, which is why the mutex is recursive.
  follow(defaultsKey);
}

void ShortcutBinder::breakBindingWithDefaultsKey(const std::string& defaultsKey) {
  std::lock_guard guard(_lock);
  const auto found = _bindings.find(defaultsKey);
  if (found == _bindings.end()) return;
  found->second.defaults->removeObserver(found->second.observer);
  if (found->second.registration) ShortcutMonitor::sharedMonitor().unregisterShortcut(*found->second.registration);
  _bindings.erase(found);
}

void ShortcutBinder::follow(const std::string& defaultsKey) {
  std::lock_guard guard(_lock);
  const auto found = _bindings.find(defaultsKey);
  if (found == _bindings.end()) return;
  Binding& binding = found->second;
  const std::optional<Shortcut> shortcut = Shortcut::fromValue(binding.defaults->objectForKey(defaultsKey));
  // A new binding starts with no shortcut, so an empty default ends here with nothing registered,
  // and a rewrite of the same shortcut leaves the registration alone.
  if (shortcut == binding.shortcut) return;
  auto& monitor = ShortcutMonitor::sharedMonitor();
  if (binding.registration) monitor.unregisterShortcut(*binding.registration);
  binding.registration.reset();
  binding.shortcut = shortcut;
  if (!shortcut) return;
  binding.registration = monitor.registerShortcut(*shortcut, [action = binding.action] { (*action)(); });
}

}  // namespace hotkeys
