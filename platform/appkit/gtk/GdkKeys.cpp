/*
 * Translates keys and modifiers between GDK and the model, in both directions and without keeping
 * state. For input, keyEvent takes its characters and code from keyText, which asks keyCode for
 * the code, and keyCode falls back on the display's key map for shifted symbols. For menus,
 * acceleratorKey and gdkModifiers turn a key equivalent back into GDK terms. heldModifierFlags
 * asks the X server directly and shares modifierFlags with the event path.
 */
#include "GdkKeys.h"

#include <gdk/gdkkeysyms.h>

#include "hotkeys/KeyTable.h"

// Last: Xlib's macros would clash with the model's names.
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>

namespace appkit::gtk {

namespace {

std::string utf8(gunichar character) {
  char buffer[8] = {};
  // g_unichar_to_utf8 writes no terminator, so the returned length decides how much of the buffer
  // is used.
  const int length = g_unichar_to_utf8(character, buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

// The code of a key the model's keyboard does not have: it names no key, so it is never
// recorded as one.
constexpr std::uint16_t kKeyCodeNone = 0xFFFF;

// The symbol at the first level of the key that carries `keyval` ("1" for "!"), as the display's
// key map has it; `keyval` itself without a display or on no key.
guint unshiftedKeyval(guint keyval) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) || count == 0) return keyval;
  // Copied out before the array is freed. When several keys or layouts carry the symbol, the first
  // entry is taken.
  GdkKeymapKey first = keys[0];
  g_free(keys);
  // Level 0 of the same key and group: on a US layout "!" is level 1 of the "1" key, so the lookup
  // gives "1".
  first.level = 0;
  const guint unshifted = gdk_keymap_lookup_key(keymap, &first);
  return unshifted ? unshifted : keyval;
}

// The model's code of the key that types `keyval`.
std::uint16_t keyCode(guint keyval) {
  if (keyval == GDK_KEY_KP_Enter) return kKeyCodeReturn;
  // Shift+Tab arrives as a symbol of its own, yet it is the Tab key; keyText still gives it a
  // different character.
  if (keyval == GDK_KEY_ISO_Left_Tab) keyval = GDK_KEY_Tab;
  const hotkeys::KeyTableEntry* key = hotkeys::KeyTable::entryForKeysym(keyval);
  // The key map is consulted only when the table does not know the symbol itself.
  if (!key) key = hotkeys::KeyTable::entryForKeysym(unshiftedKeyval(keyval));
  return key ? key->keyCode : kKeyCodeNone;
}

bool isArrow(guint keyval) {
  return keyval == GDK_KEY_Left || keyval == GDK_KEY_Right || keyval == GDK_KEY_Up || keyval == GDK_KEY_Down;
}

}  // namespace

ModifierFlags modifierFlags(guint state) {
  ModifierFlags flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= kEventModifierFlagShift;
  if (state & GDK_LOCK_MASK) flags |= kEventModifierFlagCapsLock;
  if (state & GDK_CONTROL_MASK) flags |= kEventModifierFlagCommand;
  if (state & GDK_MOD1_MASK) flags |= kEventModifierFlagOption;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) flags |= kEventModifierFlagControl;
  return flags;
}

// Caps Lock has no counterpart here, so it is dropped. Command with Shift gives the Control and
// Shift masks.
guint gdkModifiers(ModifierFlags flags) {
  guint mods = 0;
  if (flags & kEventModifierFlagShift) mods |= GDK_SHIFT_MASK;
  if (flags & kEventModifierFlagCommand) mods |= GDK_CONTROL_MASK;
  if (flags & kEventModifierFlagOption) mods |= GDK_MOD1_MASK;
  if (flags & kEventModifierFlagControl) mods |= GDK_SUPER_MASK;
  return mods;
}

KeyText keyText(guint keyval) {
  const std::uint16_t code = keyCode(keyval);
  // Keys without a character of their own carry the platform's function-key characters.
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return {code, "\r"};
    case GDK_KEY_Escape: return {code, "\x1b"};
    case GDK_KEY_Tab: return {code, "\t"};
    case GDK_KEY_ISO_Left_Tab: return {code, "\x19"};
    case GDK_KEY_BackSpace: return {code, "\x7f"};
    case GDK_KEY_Up: return {code, utf8(0xF700)};
    case GDK_KEY_Down: return {code, utf8(0xF701)};
    case GDK_KEY_Left: return {code, utf8(0xF702)};
    case GDK_KEY_Right: return {code, utf8(0xF703)};
    case GDK_KEY_Delete: return {code, utf8(0xF728)};
    case GDK_KEY_Home: return {code, utf8(0xF729)};
    case GDK_KEY_End: return {code, utf8(0xF72B)};
    case GDK_KEY_Page_Up: return {code, utf8(0xF72C)};
    case GDK_KEY_Page_Down: return {code, utf8(0xF72D)};
    default: break;
  }
  // The function keys are consecutive in both ranges: F5 is 0xF704 + 4 = 0xF708, and F35 ends at
  // 0xF726, below Delete's 0xF728.
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) return {code, utf8(0xF704 + (keyval - GDK_KEY_F1))};
  const gunichar character = gdk_keyval_to_unicode(keyval);
  return {code, character ? utf8(character) : std::string()};
}

std::shared_ptr<Event> keyEvent(bool press, guint keyval, guint state, const std::shared_ptr<Window>& window) {
  const KeyText text = keyText(keyval);
  // Modifier keys pressed alone, such as Shift, end here: they have no Unicode value and no case
  // in keyText.
  if (text.characters.empty()) return nullptr;
  ModifierFlags flags = modifierFlags(state);
  if (isArrow(keyval)) flags |= kEventModifierFlagNumericPad | kEventModifierFlagFunction;
  return Event::keyEvent(press ? Event::Type::KeyDown : Event::Type::KeyUp, flags, text.characters, text.characters,
                         text.keyCode, window);
}

guint acceleratorKey(const std::string& key) {
  if (key == "\r") return GDK_KEY_Return;
  if (key == "\x1b") return GDK_KEY_Escape;
  if (key == " ") return GDK_KEY_space;
  gunichar character = g_utf8_get_char_validated(key.c_str(), static_cast<gssize>(key.size()));
  // -1 marks invalid UTF-8 and -2 an incomplete sequence, which is also the answer for an empty
  // string.
  if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2) || character == 0) return 0;
  if (character == 0xF702) return GDK_KEY_Left;
  if (character == 0xF703) return GDK_KEY_Right;
  if (character == 0xF700) return GDK_KEY_Up;
  if (character == 0xF701) return GDK_KEY_Down;
  return gdk_unicode_to_keyval(character);
}

ModifierFlags heldModifierFlags() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  // XKB reports the effective modifiers in the eight core bits, so a held Windows key shows as
  // Mod4 here, not as GDK's Super bit; modifierFlags accepts either.
  XkbStateRec state{};
  if (XkbGetState(gdk_x11_display_get_xdisplay(display), XkbUseCoreKbd, &state) != Success) return 0;
  // The core modifier bits are GDK's.
  return modifierFlags(state.mods);
}

}  // namespace appkit::gtk
