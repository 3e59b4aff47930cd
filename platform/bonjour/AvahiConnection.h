#pragma once
// The process's one connection to avahi-daemon over the system bus (DBUS_SYSTEM_BUS_ADDRESS is
// honoured), with its own event thread. It follows the daemon: when the daemon goes away the
// connection waits for it to come back, and tells its listeners both times, so browsers and
// published services can start over. Everything that touches Avahi objects runs through
// `perform`, which holds the event thread's lock (or runs inline inside an Avahi callback).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AvahiClient;
struct AvahiThreadedPoll;

namespace bonjour {

class AvahiConnection {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // The daemon is reachable (`running`) or gone; every Avahi object of the old connection is gone
    // with it. Called under the lock.
    virtual void avahiConnectionDidChange(bool running) = 0;
  };

  static AvahiConnection& shared();

  // Runs `work` with the lock held; `client` is null while no daemon answers.
  void perform(const std::function<void(AvahiClient* client)>& work);
  // Listeners are held weakly; one that is gone is forgotten.
  void addListener(std::weak_ptr<Listener> listener);
  // The text of the connection's last error ("Daemon not running").
  std::string lastError();

  // Marks the calling thread as inside an Avahi callback while it lives (the lock is then held).
  class CallbackScope {
   public:
    CallbackScope();
    ~CallbackScope();
  };

 private:
  AvahiConnection();
  void connect();
  static void clientCallback(AvahiClient* client, int state, void* context);
  void notify(bool running);

  AvahiThreadedPoll* _poll = nullptr;
  AvahiClient* _client = nullptr;
  bool _running = false;
  int _lastError = 0;
  std::vector<std::weak_ptr<Listener>> _listeners;  // under the lock
};

}  // namespace bonjour
