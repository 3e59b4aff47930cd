#pragma once
// Which application has the keyboard: the class (WM_CLASS) of the window that holds the focus,
// or of the nearest of its ancestors that has one (works with and without a window manager).

#include <optional>
#include <string>

namespace hotkeys {

class XConnection;

struct WindowClass {
  std::string instance;   // the program's instance name
  std::string className;  // the application's class
};

class FocusedWindow {
 public:
  // None when no window has the focus or none on its way to the root has a class.
  static std::optional<WindowClass> windowClass(XConnection& connection);
  // The same on the calling thread's own connection to $DISPLAY, opened on first use and again
  // after $DISPLAY changed or the server went away. None without a display.
  static std::optional<WindowClass> windowClassOnDisplay();
};

}  // namespace hotkeys
