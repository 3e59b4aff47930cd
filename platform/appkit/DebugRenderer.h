#pragma once
// Pictures of what the model holds, for a person to look at: a window with its title bar, its
// toolbar and every visible view drawn by its own drawRect, or a menu with its items as the
// platform lays them out (titles, check marks, key equivalents, separators, submenu arrows,
// custom views).

#include <string>

#include "Bitmap.h"

namespace appkit {

class Menu;
class View;
class Window;

class DebugRenderer {
 public:
  static constexpr double kMenuItemHeight = 22;
  static constexpr double kMenuSeparatorHeight = 11;

  // Lays the window out first. `scale`: pixels per point.
  static Bitmap renderWindow(Window& window, double scale = 1);
  // Validates the items first, as opening the menu would.
  static Bitmap renderMenu(Menu& menu, double scale = 1);
  // The key equivalent as a menu shows it: "⌘L", "⇧⌘N".
  static std::string keyEquivalentText(const std::string& key, unsigned long modifierMask);

  static bool writePNG(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);
};

}  // namespace appkit
