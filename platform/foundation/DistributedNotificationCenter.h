#pragma once
// Notifications between every process of this user on this machine, without a daemon. Each
// observing process binds one Unix-domain datagram socket in a private folder
// ($XDG_RUNTIME_DIR/distributed-notifications, or a 0700 folder of this user under /tmp);
// posting sends one datagram to every socket found there. Handlers run on the observing
// process's main queue, whether or not the process is active. Only this user's processes are
// heard and written to.

#include <memory>
#include <string>
#include <string_view>

#include "NotificationCenter.h"

namespace foundation {

class DistributedNotificationCenter {
 public:
  using Handler = std::function<void(const std::string& name, const std::string& object)>;
  static constexpr std::size_t kMaxNameLength = 255;
  static constexpr std::size_t kMaxObjectLength = 1024;

  // The process's centre, in the folder named above (resolved at first use).
  static DistributedNotificationCenter& defaultCenter();
  // A centre on its own folder (created 0700 when missing), for tests.
  explicit DistributedNotificationCenter(std::string folder);
  // Unbinds and removes this process's socket. Not from inside one of its own handlers.
  ~DistributedNotificationCenter();

  // Observes `name` for any object; the first observer binds this process's socket. Token 0 (and
  // logged) when the socket cannot be made; the observer is then not added.
  ObserverToken addObserver(std::string name, Handler handler);
  void removeObserver(ObserverToken token);

  // Delivers to every observing process, this one included. Each observing process empties its
  // socket on a thread of its own, so its queue fills only when the process is stuck: the post
  // then waits up to two seconds for room, and a receiver that still has none misses the
  // notification (logged once) and is not waited for again until it reads. Sockets of processes
  // that have gone are removed.
  // False when the name is empty, a text is too long or contains a NUL, or the folder is unusable.
  bool post(std::string_view name, std::string_view object);

  const std::string& folder() const;
  // The folder `defaultCenter()` uses, from the environment (not checked or created here).
  static std::string defaultFolder();

  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace foundation
