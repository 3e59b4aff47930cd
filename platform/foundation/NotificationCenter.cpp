/*
 * Delivers notifications to registered handlers in the order they were added. One mutex guards the
 * observer list and the token counter, but handlers run outside it: post copies the matching
 * entries under the lock and then calls them. Removal therefore both erases an entry from the list
 * and flags it, so that a post already holding a copy skips it.
 */
#include "NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "DispatchQueue.h"

namespace foundation {

// Held by shared_ptr, so a post's snapshot keeps the handler alive even after the observer is
// removed.
struct NotificationCenter::Observer {
  ObserverToken token;
  std::string name;
  const void* object;
  Handler handler;
  // Atomic because post reads it without holding the mutex.
  std::atomic<bool> removed{false};

  bool matches(const Notification& notification) const {
    // The object is compared by address only and never dereferenced.
    return (name.empty() || name == notification.name) && (!object || object == notification.object.get());
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed, and posts made, while the process exits.
  static NotificationCenter* const center = new NotificationCenter();
  return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Handler handler) {
  // An empty handler is refused with token 0; real tokens start at 1 because the counter is
  // incremented before use.
  if (!handler) return 0;
  std::lock_guard lock(_mutex);
  auto observer = std::make_shared<Observer>();
  observer->token = ++_lastToken;
  observer->name = std::move(name);
  observer->object = object;
  observer->handler = std::move(handler);
  _observers.push_back(observer);
  return observer->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::shared_ptr<Observer> removed;  // released after the lock: its handler may own anything
  {
    std::lock_guard lock(_mutex);
    const auto found = std::find_if(_observers.begin(), _observers.end(),
                                    [token](const auto& observer) { return observer->token == token; });
    if (found == _observers.end()) return;
    removed = std::move(*found);
    _observers.erase(found);
    removed->removed.store(true);
  }
}

void NotificationCenter::post(const Notification& notification) {
  // Handlers run without the lock, on a snapshot, so that they may change the observers or post.
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard lock(_mutex);
    for (const auto& observer : _observers)
      if (observer->matches(notification)) matching.push_back(observer);
  }
  for (const auto& observer : matching)
    if (!observer->removed.load()) observer->handler(notification);
}

void NotificationCenter::post(std::string name, std::shared_ptr<void> object, Dictionary userInfo) {
  post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

void NotificationCenter::postOnMainQueue(Notification notification) {
  // The lambda owns the notification but holds the centre only as a plain pointer.
  DispatchQueue::main().async([this, notification = std::move(notification)] { post(notification); });
}

}  // namespace foundation
