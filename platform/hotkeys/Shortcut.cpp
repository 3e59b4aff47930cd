/*
 * Converts a key code and its modifier bits between a stored dictionary, a recorded key press,
 * text for the user and an X key grab. Shortcuts enter through fromValue or fromEvent, which
 * refuse keys that KeyTable lacks, or through the constructor, which takes any key code. All of
 * them end in the constructor's mask, so stray modifier bits never make two shortcuts differ.
 */
#include "Shortcut.h"

#include <X11/X.h>

#include "KeyTable.h"

namespace hotkeys {

namespace {

using appkit::ModifierFlags;

constexpr ModifierFlags kShortcutModifiers = appkit::kEventModifierFlagShift | appkit::kEventModifierFlagControl |
                                             appkit::kEventModifierFlagOption | appkit::kEventModifierFlagCommand;
constexpr ModifierFlags kCommandKeys =
    appkit::kEventModifierFlagControl | appkit::kEventModifierFlagOption | appkit::kEventModifierFlagCommand;

}  // namespace

Shortcut::Shortcut(std::uint16_t keyCode, ModifierFlags modifierFlags)
    : _keyCode(keyCode), _modifierFlags(modifierFlags & kShortcutModifiers) {}

std::optional<Shortcut> Shortcut::fromValue(const foundation::Value& value) {
  const auto* entries = value.dictionary();
  if (!entries) return std::nullopt;
  const foundation::Value& keyCode = value["keyCode"];
  const foundation::Value& flags = value["modifierFlags"];
  if (!keyCode.isNumber() || !flags.isNumber()) return std::nullopt;
  const std::int64_t code = keyCode.integerValue();
  // The range test must come before the cast: 65537 would otherwise wrap to 1 and be looked up as
  // a different key.
  if (code < 0 || code > 0xFFFF || !KeyTable::entryForKeyCode(static_cast<std::uint16_t>(code))) return std::nullopt;
  return Shortcut(static_cast<std::uint16_t>(code), flags.unsignedValue());
}

foundation::Value Shortcut::value() const {
  return foundation::Dictionary{{"keyCode", foundation::Value(static_cast<int>(_keyCode))},
                                {"modifierFlags", foundation::Value(static_cast<unsigned long long>(_modifierFlags))}};
}

std::optional<Shortcut> Shortcut::fromEvent(const appkit::Event& event) {
  const KeyTableEntry* key = KeyTable::entryForKeyCode(event.keyCode());
  if (!key) return std::nullopt;
  const ModifierFlags flags = event.modifierFlags() & kShortcutModifiers;
  // With Shift alone no kCommandKeys bit is set, so only a key marked as a function key passes;
  // Ctrl with Shift passes for every known key.
  if (!(flags & kCommandKeys) && !key->function) return std::nullopt;
  return Shortcut(event.keyCode(), flags);
}

std::string Shortcut::displayString() const {
  std::string text;
  if (_modifierFlags & appkit::kEventModifierFlagCommand) text += "Ctrl+";
  if (_modifierFlags & appkit::kEventModifierFlagOption) text += "Alt+";
  if (_modifierFlags & appkit::kEventModifierFlagShift) text += "Shift+";
  if (_modifierFlags & appkit::kEventModifierFlagControl) text += "Super+";
  const KeyTableEntry* key = KeyTable::entryForKeyCode(_keyCode);
  return text + (key ? key->name : "?");
}

GrabbedKey Shortcut::grabbedKey() const {
  unsigned modifiers = 0;
  // Must name the same keys as displayString: Command and Shift read "Ctrl+Shift+" there and give
  // ControlMask | ShiftMask here.
  if (_modifierFlags & appkit::kEventModifierFlagCommand) modifiers |= ControlMask;
  if (_modifierFlags & appkit::kEventModifierFlagOption) modifiers |= Mod1Mask;
  if (_modifierFlags & appkit::kEventModifierFlagShift) modifiers |= ShiftMask;
  if (_modifierFlags & appkit::kEventModifierFlagControl) modifiers |= Mod4Mask;
  const KeyTableEntry* key = KeyTable::entryForKeyCode(_keyCode);
  // A key code unknown to KeyTable gives keysym 0, which is NoSymbol in X.
  return GrabbedKey{key ? key->keysym : 0UL, modifiers};
}

}  // namespace hotkeys
