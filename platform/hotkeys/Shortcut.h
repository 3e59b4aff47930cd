#pragma once
// A keyboard shortcut: a key (the event model's key code) and its modifier keys (the event
// model's modifier bits; on this keyboard Command is Ctrl, Option is Alt, Control is Super).
// Stored in user defaults as a dictionary {"keyCode": integer, "modifierFlags": integer}.

#include <cstdint>
#include <optional>
#include <string>

#include "KeyGrabber.h"
#include "appkit/Event.h"
#include "foundation/Value.h"

namespace hotkeys {

class Shortcut {
 public:
  Shortcut(std::uint16_t keyCode, appkit::ModifierFlags modifierFlags);

  // None for anything but a stored shortcut of a known key.
  static std::optional<Shortcut> fromValue(const foundation::Value& value);
  foundation::Value value() const;
  // The shortcut a key press makes when recorded: a known key with Command, Option or Control
  // (or a function key alone); none otherwise.
  static std::optional<Shortcut> fromEvent(const appkit::Event& event);

  std::uint16_t keyCode() const { return _keyCode; }
  appkit::ModifierFlags modifierFlags() const { return _modifierFlags; }
  // As the user reads it, e.g. "Ctrl+Alt+N".
  std::string displayString() const;
  // The key and modifiers to grab from the X server.
  GrabbedKey grabbedKey() const;

  bool operator==(const Shortcut& other) const {
    return _keyCode == other._keyCode && _modifierFlags == other._modifierFlags;
  }

 private:
  std::uint16_t _keyCode;
  appkit::ModifierFlags _modifierFlags;  // Shift, Control, Option and Command bits only
};

}  // namespace hotkeys
