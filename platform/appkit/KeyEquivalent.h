#pragma once
// Whether a key event fires a key equivalent: the same character (an upper-case equivalent also
// needs Shift) and exactly the equivalent's Command, Option, Control and Shift keys.

#include <string>

#include "Event.h"

namespace appkit {

bool keyEquivalentMatches(const Event& event, const std::string& keyEquivalent, ModifierFlags mask);

}  // namespace appkit
