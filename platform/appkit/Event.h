#pragma once
// Key and mouse events with the platform's modifier-flag bits and key codes, and the current
// modifier flags (those of the event being dispatched, or set by a test).

#include <cstdint>
#include <memory>
#include <string>

#include "Geometry.h"
#include "foundation/Object.h"

namespace appkit {

class Window;

using ModifierFlags = std::uint64_t;
constexpr ModifierFlags kEventModifierFlagCapsLock = 0x10000;
constexpr ModifierFlags kEventModifierFlagShift = 0x20000;
constexpr ModifierFlags kEventModifierFlagControl = 0x40000;
constexpr ModifierFlags kEventModifierFlagOption = 0x80000;
constexpr ModifierFlags kEventModifierFlagCommand = 0x100000;
constexpr ModifierFlags kEventModifierFlagNumericPad = 0x200000;
constexpr ModifierFlags kEventModifierFlagFunction = 0x800000;
constexpr ModifierFlags kEventModifierFlagDeviceIndependentFlagsMask = 0xFFFF0000;

constexpr std::uint16_t kKeyCodeReturn = 36;
constexpr std::uint16_t kKeyCodeEscape = 53;
constexpr std::uint16_t kKeyCodeLeftArrow = 123;
constexpr std::uint16_t kKeyCodeRightArrow = 124;

class Event : public foundation::Object {
 public:
  enum class Type { LeftMouseDown = 1, LeftMouseUp = 2, KeyDown = 10, KeyUp = 11, SystemDefined = 14 };

  static std::shared_ptr<Event> keyEvent(Type type, ModifierFlags flags, const std::string& characters,
                                         const std::string& charactersIgnoringModifiers, std::uint16_t keyCode,
                                         const std::shared_ptr<Window>& window = nullptr);
  static std::shared_ptr<Event> mouseEvent(Type type, Point locationInWindow, ModifierFlags flags,
                                           const std::shared_ptr<Window>& window);
  // A system-defined event (media keys): subtype and first data word.
  static std::shared_ptr<Event> otherEvent(Type type, short subtype, long data1);

  Type type() const { return _type; }
  ModifierFlags modifierFlags() const { return _modifierFlags; }
  const std::string& characters() const { return _characters; }
  const std::string& charactersIgnoringModifiers() const { return _charactersIgnoringModifiers; }
  std::uint16_t keyCode() const { return _keyCode; }
  Point locationInWindow() const { return _location; }
  std::shared_ptr<Window> window() const { return _window.lock(); }
  short subtype() const { return _subtype; }
  long data1() const { return _data1; }

  // The modifier keys held now, as of the event being dispatched.
  static ModifierFlags currentModifierFlags();
  static void setCurrentModifierFlags(ModifierFlags flags);

 private:
  Type _type = Type::KeyDown;
  ModifierFlags _modifierFlags = 0;
  std::string _characters;
  std::string _charactersIgnoringModifiers;
  std::uint16_t _keyCode = 0;
  Point _location;
  std::weak_ptr<Window> _window;
  short _subtype = 0;
  long _data1 = 0;
};

}  // namespace appkit
