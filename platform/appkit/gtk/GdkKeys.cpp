#include "GdkKeys.h"

#include <gdk/gdkkeysyms.h>

// Last: Xlib's macros would clash with the model's names.
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>

namespace appkit::gtk {

namespace {

std::string utf8(gunichar character) {
  char buffer[8] = {};
  const int length = g_unichar_to_utf8(character, buffer);
  return std::string(buffer, static_cast<size_t>(length));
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

guint gdkModifiers(ModifierFlags flags) {
  guint mods = 0;
  if (flags & kEventModifierFlagShift) mods |= GDK_SHIFT_MASK;
  if (flags & kEventModifierFlagCommand) mods |= GDK_CONTROL_MASK;
  if (flags & kEventModifierFlagOption) mods |= GDK_MOD1_MASK;
  if (flags & kEventModifierFlagControl) mods |= GDK_SUPER_MASK;
  return mods;
}

KeyText keyText(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return {kKeyCodeReturn, "\r"};
    case GDK_KEY_Escape: return {kKeyCodeEscape, "\x1b"};
    case GDK_KEY_Tab: return {48, "\t"};
    case GDK_KEY_ISO_Left_Tab: return {48, "\x19"};
    case GDK_KEY_BackSpace: return {51, "\x7f"};
    case GDK_KEY_space: return {49, " "};
    case GDK_KEY_Left: return {kKeyCodeLeftArrow, utf8(0xF702)};
    case GDK_KEY_Right: return {kKeyCodeRightArrow, utf8(0xF703)};
    case GDK_KEY_Down: return {125, utf8(0xF701)};
    case GDK_KEY_Up: return {126, utf8(0xF700)};
    case GDK_KEY_Delete: return {117, utf8(0xF728)};
    default: break;
  }
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character == 0) return {};
  return {0, utf8(character)};
}

std::shared_ptr<Event> keyEvent(bool press, guint keyval, guint state, const std::shared_ptr<Window>& window) {
  const KeyText text = keyText(keyval);
  if (text.characters.empty() && text.keyCode == 0) return nullptr;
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
  XkbStateRec state{};
  if (XkbGetState(gdk_x11_display_get_xdisplay(display), XkbUseCoreKbd, &state) != Success) return 0;
  // The core modifier bits are GDK's.
  return modifierFlags(state.mods);
}

}  // namespace appkit::gtk
