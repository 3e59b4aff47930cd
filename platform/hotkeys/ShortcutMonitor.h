#pragma once
// Global hot keys: each registered shortcut is held for this program (whichever window has the
// focus) and its action runs on the main queue each time it is pressed; holding it runs it once.
// A shortcut another program holds is logged and does nothing here. Without an X display nothing
// is held. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "KeyGrabber.h"
#include "Shortcut.h"

namespace hotkeys {

class ShortcutMonitor {
 public:
  using Action = std::function<void()>;
  using Token = std::uint64_t;

  static ShortcutMonitor& sharedMonitor();

  // Held once this returns.
  Token registerShortcut(const Shortcut& shortcut, Action action);
  // Released once this returns; with nothing left registered the connection to the display ends.
  void unregisterShortcut(Token token);

 private:
  ShortcutMonitor() = default;
  void update();
  KeyGrabber::Decision handle(const GrabbedKeyEvent& event);

  std::mutex _updateLock;  // one update at a time; never taken on the grabber's thread
  std::mutex _lock;        // the registrations
  std::map<Token, std::pair<Shortcut, std::shared_ptr<Action>>> _registrations;
  Token _nextToken = 1;
  std::unique_ptr<KeyGrabber> _grabber;
  std::thread _thread;
};

}  // namespace hotkeys
