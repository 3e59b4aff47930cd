#pragma once
// Keys between GDK and the model: modifier bits, key codes and characters, and the key
// equivalents of menus as GDK accelerators.

#include <gdk/gdk.h>

#include <cstdint>
#include <memory>
#include <string>

#include "../Event.h"

namespace appkit::gtk {

// Ctrl stands for the Command key; the Windows key for Control.
ModifierFlags modifierFlags(guint state);
guint gdkModifiers(ModifierFlags flags);
// The modifier keys held on the display's keyboard now, known before any event has come.
ModifierFlags heldModifierFlags();

// The platform's key code and characters for a GDK key: the code of the key that types it (a
// shifted symbol is its key's), or 0xFFFF, which names no key, for one the platform's keyboard
// lacks; keys without a character have the platform's function-key characters.
struct KeyText {
  std::uint16_t keyCode = 0;
  std::string characters;
};
KeyText keyText(guint keyval);

// The model's key event for a GDK key; null for a key the model has no characters for. Arrow keys
// carry the numeric-pad and function-key flags, as the platform's do.
std::shared_ptr<Event> keyEvent(bool press, guint keyval, guint state, const std::shared_ptr<Window>& window);

// A model key equivalent as a GDK key value; 0 when it has none.
guint acceleratorKey(const std::string& key);

}  // namespace appkit::gtk
