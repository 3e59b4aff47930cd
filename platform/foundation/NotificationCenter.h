#pragma once
// The in-process notification centre. Posting is synchronous: every matching observer's handler
// runs on the poster's thread before `post` returns. Observers may add or remove observers, and
// post again, from inside a handler. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Value.h"

namespace foundation {

struct Notification {
  std::string name;
  std::shared_ptr<void> object;
  Dictionary userInfo;
};

using ObserverToken = std::uint64_t;  // 0 is never a valid token

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  static inline const std::string kAnyName;  // observes every name

  static NotificationCenter& defaultCenter();
  NotificationCenter() = default;

  // Observes notifications called `name` (kAnyName: every name) whose object is `object`
  // (compared by address, `shared.get()`; nullptr: any object). The centre never keeps the object
  // alive.
  ObserverToken addObserver(std::string name, const void* object, Handler handler);
  // After this returns the observer's handler is not called again, except for a call already
  // running on another thread. Unknown tokens are ignored.
  void removeObserver(ObserverToken token);

  // Observers added during a post are not called for it; observers removed during it are not
  // called any more.
  void post(const Notification& notification);
  void post(std::string name, std::shared_ptr<void> object = nullptr, Dictionary userInfo = {});
  // Posts from the main queue, later; the centre must still exist then.
  void postOnMainQueue(Notification notification);

  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

 private:
  struct Observer;
  std::mutex _mutex;
  std::vector<std::shared_ptr<Observer>> _observers;
  ObserverToken _lastToken = 0;
};

}  // namespace foundation
