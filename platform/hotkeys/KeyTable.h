#pragma once
// The keys a shortcut can be made of, one entry each: the event model's key code (that of an ANSI
// keyboard, as the platform numbers it), the X key symbol of the same key (GDK's key values are
// the same numbers) and its name as the user reads it. A key code and a key symbol each name at
// most one entry, so a key recorded from either side comes back as itself.

#include <cstdint>
#include <vector>

namespace hotkeys {

struct KeyTableEntry {
  std::uint16_t keyCode;
  unsigned long keysym;  // letters in lower case
  const char* name;
  bool function;  // a function key (F1 ...): may stand alone as a shortcut
};

class KeyTable {
 public:
  static const std::vector<KeyTableEntry>& entries();
  // Null for a code of no key here.
  static const KeyTableEntry* entryForKeyCode(std::uint16_t keyCode);
  // A letter in either case is one key; null for a symbol of no key here.
  static const KeyTableEntry* entryForKeysym(unsigned long keysym);
};

}  // namespace hotkeys
