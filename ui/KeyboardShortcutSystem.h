#pragma once
// Global keyboard shortcuts: every command registered when this system is made gets the shortcut
// the user recorded for it (stored in user defaults under "<identifier> Shortcut"), which runs the
// command from anywhere with this system as the sender; that is how the player tells a shortcut's
// like or dislike from a menu's. Commands registered later get no shortcut.

#include <memory>
#include <string>
#include <vector>

#include "app/Command.h"
#include "app/CommandCenter.h"
#include "foundation/Object.h"

namespace quellora {

class KeyboardShortcutSystem : public foundation::Object {
 public:
  static std::string userDefaultsKeyForCommand(const Command& command);

  explicit KeyboardShortcutSystem(const std::shared_ptr<CommandCenter>& center = CommandCenter::sharedCenter());
  // Its shortcuts stop working.
  ~KeyboardShortcutSystem() override { _breakBindings(); }
  KeyboardShortcutSystem(const KeyboardShortcutSystem&) = delete;
  KeyboardShortcutSystem& operator=(const KeyboardShortcutSystem&) = delete;

 private:
  void _breakBindings();

  std::vector<std::string> _boundKeys;
  // This system while it lives, for shortcut actions already on their way to the main queue.
  std::shared_ptr<KeyboardShortcutSystem*> _liveSelf;
};

}  // namespace quellora
