/*
 * Tests a key-down event against a shortcut by bringing both sides to lower case and to the same
 * four modifier keys before comparing them.
 */
#include "KeyEquivalent.h"

#include <cctype>

namespace appkit {

bool keyEquivalentMatches(const Event& event, const std::string& keyEquivalent, ModifierFlags mask) {
  if (event.type() != Event::Type::KeyDown || keyEquivalent.empty()) return false;
  constexpr ModifierFlags kRelevant =
      kEventModifierFlagCommand | kEventModifierFlagOption | kEventModifierFlagControl | kEventModifierFlagShift;
  std::string wanted = keyEquivalent;
  ModifierFlags wantedMask = mask & kRelevant;
  // "K" with Command becomes "k" with Command and Shift, so Command-K without Shift does not fire
  // it.
  if (wanted.size() == 1 && std::isupper(static_cast<unsigned char>(wanted[0]))) {
    wanted[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(wanted[0])));
    wantedMask |= kEventModifierFlagShift;
  }
  std::string pressed = event.charactersIgnoringModifiers();
  if (pressed.size() == 1) pressed[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(pressed[0])));
  // Other modifier bits are masked out on both sides and cannot block a match.
  return pressed == wanted && (event.modifierFlags() & kRelevant) == wantedMask;
}

}  // namespace appkit
