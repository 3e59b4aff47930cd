/*
 * Binds one handler per command to its defaults key on construction and breaks the same bindings
 * on destruction. The handlers share a pointer to this system that is cleared before the bindings
 * are broken, so a handler that runs late does nothing.
 */
#include "ui/KeyboardShortcutSystem.h"

#include "hotkeys/ShortcutBinder.h"
#include "ui/ZVShortcut.h"

namespace quellora {

std::string KeyboardShortcutSystem::userDefaultsKeyForCommand(const Command& command) {
  // A command "next" gives "next Shortcut". The Shortcuts pane builds its keys here too, so what
  // it records is what gets bound.
  return command.identifier() + " Shortcut";
}

KeyboardShortcutSystem::KeyboardShortcutSystem(const std::shared_ptr<CommandCenter>& center)
    : _liveSelf(std::make_shared<KeyboardShortcutSystem*>(this)) {
  for (const auto& command : center->commandArray()) {
    const std::string key = userDefaultsKeyForCommand(*command);
    ZVShortcut::registerShortcutWithUserDefaultsKeyHandler(key, [liveSelf = _liveSelf, command] {
      if (KeyboardShortcutSystem* self = *liveSelf) command->execute(self);
    });
    _boundKeys.push_back(key);
  }
}

void KeyboardShortcutSystem::_breakBindings() {
  *_liveSelf = nullptr;
  for (const auto& key : _boundKeys) hotkeys::ShortcutBinder::sharedBinder().breakBindingWithDefaultsKey(key);
}

}  // namespace quellora
