/*
 * Keeps one Avahi client on its own event-loop thread and tells listeners when the daemon comes or
 * goes. State reports arrive in clientCallback, which turns them into a running flag and calls
 * notify on changes. Other threads reach the client and the listener list through perform, which
 * takes the loop's lock. A per-thread depth count marks code that already runs under that lock, so
 * listeners may call back into perform.
 */
#include "AvahiConnection.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include "foundation/SystemLog.h"

namespace bonjour {

namespace {

thread_local int tCallbackDepth = 0;

}  // namespace

// A count and not a flag, because scopes nest: a callback that reconnects goes to 2, the new
// client's first report to 3, and leaving those must still leave the outer callback marked.
AvahiConnection::CallbackScope::CallbackScope() { ++tCallbackDepth; }
AvahiConnection::CallbackScope::~CallbackScope() { --tCallbackDepth; }

AvahiConnection& AvahiConnection::shared() {
  // Never destroyed: its thread may be serving callbacks while the process exits.
  static AvahiConnection* const connection = new AvahiConnection;
  return *connection;
}

AvahiConnection::AvahiConnection() {
  _poll = avahi_threaded_poll_new();
  if (!_poll) {
    foundation::SystemLog::log(3, "Bonjour: cannot make the Avahi event loop");
    return;
  }
  // Connecting before the loop's thread starts needs no lock, since nothing else runs the loop
  // yet.
  connect();
  avahi_threaded_poll_start(_poll);
}

// Without a daemon the client waits for one (no-fail mode) and reports when it appears.
void AvahiConnection::connect() {
  int error = 0;
  CallbackScope scope;  // the first state report comes from inside avahi_client_new
  _client = avahi_client_new(avahi_threaded_poll_get(_poll), AVAHI_CLIENT_NO_FAIL,
                             [](AvahiClient* client, AvahiClientState state, void* context) {
                               clientCallback(client, state, context);
                             },
                             this, &error);
  if (!_client) {
    _lastError = error;
    foundation::SystemLog::log(3, std::string("Bonjour: cannot connect to avahi-daemon: ") + avahi_strerror(error));
  }
}

void AvahiConnection::clientCallback(AvahiClient* client, int state, void* context) {
  CallbackScope scope;
  auto& self = *static_cast<AvahiConnection*>(context);
  if (!self._client) self._client = client;  // during avahi_client_new
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      if (!self._running) self.notify(true);
      break;
    case AVAHI_CLIENT_CONNECTING:
      self._lastError = AVAHI_ERR_NO_DAEMON;
      if (self._running) self.notify(false);
      break;
    case AVAHI_CLIENT_FAILURE: {
      self._lastError = avahi_client_errno(client);
      // Listeners hear of the loss before the old client is freed below.
      if (self._running) self.notify(false);
      // The daemon went away: a new client waits for its return.
      if (self._lastError == AVAHI_ERR_DISCONNECTED) {
        avahi_client_free(client);
        self._client = nullptr;
        self.connect();
      }
      break;
    }
    default:
      break;
  }
}

// The flag changes first, so that a listener calling perform sees the new state. Listeners are
// held strongly and called after the walk, so one that adds another listener does not disturb the
// iteration.
void AvahiConnection::notify(bool running) {
  _running = running;
  std::vector<std::shared_ptr<Listener>> live;
  for (auto it = _listeners.begin(); it != _listeners.end();) {
    if (auto listener = it->lock()) {
      live.push_back(std::move(listener));
      ++it;
    } else {
      it = _listeners.erase(it);
    }
  }
  for (const auto& listener : live) listener->avahiConnectionDidChange(running);
}

// Runs the work before returning, with null while the daemon is away. Avahi's lock must not be
// taken from its own loop thread, hence the depth test.
void AvahiConnection::perform(const std::function<void(AvahiClient* client)>& work) {
  const bool locked = tCallbackDepth == 0 && _poll;
  if (locked) avahi_threaded_poll_lock(_poll);
  {
    CallbackScope scope;
    work(_running ? _client : nullptr);
  }
  if (locked) avahi_threaded_poll_unlock(_poll);
}

void AvahiConnection::addListener(std::weak_ptr<Listener> listener) {
  perform([&](AvahiClient*) { _listeners.push_back(std::move(listener)); });
}

std::string AvahiConnection::lastError() {
  std::string text;
  // With no error recorded yet, the text is that of a missing daemon.
  perform([&](AvahiClient*) { text = avahi_strerror(_lastError ? _lastError : AVAHI_ERR_NO_DAEMON); });
  return text;
}

}  // namespace bonjour
