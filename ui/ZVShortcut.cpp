/*
 * Passes a user-defaults key and its handler on to the shared shortcut binder, giving up its own
 * copy of the handler.
 */
#include "ui/ZVShortcut.h"

#include "hotkeys/ShortcutBinder.h"

namespace quellora {

void ZVShortcut::registerShortcutWithUserDefaultsKeyHandler(const std::string& defaultsKey,
                                                           std::function<void()> handler) {
  hotkeys::ShortcutBinder::sharedBinder().bindShortcutWithDefaultsKey(defaultsKey, std::move(handler));
}

}  // namespace quellora
