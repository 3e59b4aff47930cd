/*
 * Keeps one key grabber in step with the registered shortcuts. Registering and unregistering
 * change the map under _lock, then update() derives the whole key set afresh, so overlapping calls
 * still end with the latest registrations. The grabber's thread enters through handle(), which
 * passes the matching actions to the main queue.
 */
#include "ShortcutMonitor.h"

#include <set>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/SystemLog.h"
#include "foundation/Thread.h"

namespace hotkeys {

ShortcutMonitor& ShortcutMonitor::sharedMonitor() {
  static ShortcutMonitor* monitor = new ShortcutMonitor();  // serves until the process ends
  return *monitor;
}

ShortcutMonitor::Token ShortcutMonitor::registerShortcut(const Shortcut& shortcut, Action action) {
  Token token = 0;
  {
    std::lock_guard guard(_lock);
    token = _nextToken++;
    _registrations.emplace(token, std::make_pair(shortcut, std::make_shared<Action>(std::move(action))));
  }
  update();
  return token;
}

void ShortcutMonitor::unregisterShortcut(Token token) {
  {
    std::lock_guard guard(_lock);
    if (!_registrations.erase(token)) return;
  }
  update();
}

void ShortcutMonitor::update() {
  std::lock_guard serial(_updateLock);
  std::set<GrabbedKey> keys;
  {
    std::lock_guard guard(_lock);
    // The set merges equal keys: two registrations of one shortcut make one grab, and releasing
    // the first keeps it held for the second.
    for (const auto& [token, registration] : _registrations) keys.insert(registration.first.grabbedKey());
  }
  if (keys.empty()) {
    if (_grabber) {
      // The thread runs on a raw pointer to the grabber, so it must be stopped and joined before
      // the reset.
      _grabber->stop();
      _thread.join();
      _grabber.reset();
    }
    return;
  }
  if (!_grabber) {
    _grabber = KeyGrabber::open(KeyGrabber::Mode::Asynchronous,
                                [this](const GrabbedKeyEvent& event) { return handle(event); });
    if (!_grabber) {
      static std::once_flag once;
      std::call_once(once, [] { foundation::noticeLogText("Keyboard: no X display; global shortcuts do nothing"); });
      // The registration stays in the map, and the next update tries to open the display again.
      return;
    }
    _thread = foundation::Thread::start([grabber = _grabber.get()] { grabber->run(); });
  }
  _grabber->setKeys(std::vector<GrabbedKey>(keys.begin(), keys.end()));
}

KeyGrabber::Decision ShortcutMonitor::handle(const GrabbedKeyEvent& event) {
  if (!event.pressed || event.repeated) return KeyGrabber::Decision::Take;
  std::vector<std::shared_ptr<Action>> actions;
  {
    std::lock_guard guard(_lock);
    for (const auto& [token, registration] : _registrations) {
      if (registration.first.grabbedKey() == event.key) actions.push_back(registration.second);
    }
  }
  // Queued outside _lock; the shared pointer keeps an action alive even if it is unregistered
  // before it runs.
  for (auto& action : actions) foundation::DispatchQueue::main().async([action] { (*action)(); });
  return KeyGrabber::Decision::Take;
}

}  // namespace hotkeys
