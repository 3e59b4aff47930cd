#pragma once
// Another program's top-level X window shown inside one of the model's views: a native child of
// the view's GTK window, kept at the view's frame, into which the foreign window is reparented;
// hidden while a view the model shows in front of that view overlaps it.
// While the foreign window has the keyboard, the main menu's key equivalents and a few keys of the
// caller's still reach the program (key grabs on the host); a click into it gives it the keyboard,
// and a click elsewhere in the window takes the keyboard back. Main thread only.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../Event.h"

namespace appkit {
class View;
}

namespace appkit::gtk {

class ForeignWindowHost {
 public:
  // A key that goes to the caller's handler instead of the foreign window, written as a menu item's
  // key equivalent ("\uF702" is the left arrow) with the modifier flags that must be held with it.
  struct Key {
    std::string keyEquivalent;
    ModifierFlags modifiers = 0;
  };

  // Looks for the top-level window of process `pid` whose WM_CLASS class is `windowClass` and whose
  // title is `title`, and moves it into `view`. `done` runs once, with true when the window is in
  // place, false when none was found in time. Null when the GTK backend does not run.
  static std::unique_ptr<ForeignWindowHost> create(const std::shared_ptr<View>& view, pid_t pid,
                                                   std::string windowClass, std::string title,
                                                   std::function<void(bool)> done);
  ~ForeignWindowHost();
  ForeignWindowHost(const ForeignWindowHost&) = delete;
  ForeignWindowHost& operator=(const ForeignWindowHost&) = delete;

  // Gives the foreign window the keyboard (now, or as soon as it is in place).
  void focus();
  // Keys whose presses reach `handler` as the model's key-down events while the foreign window
  // has the keyboard.
  void setForwardedKeys(std::vector<Key> keys, std::function<void(const Event&)> handler);

  struct State;

 private:
  explicit ForeignWindowHost(std::unique_ptr<State> state);
  std::unique_ptr<State> _state;
};

}  // namespace appkit::gtk
