#pragma once
// Sends notifications to org.freedesktop.Notifications on a D-Bus session bus, from a thread of
// its own that runs a GLib main loop. One message is in flight at a time, so a notification that
// replaces an earlier one knows the server's id for it; a message still queued when a newer one
// with the same identifier arrives is dropped (it would be replaced at once anyway). Every
// message gets `timeout` for all of its exchanges (connecting, asking the server's capabilities,
// the notification itself); one that runs out is given up.

#include <chrono>
#include <memory>
#include <string>

#include "foundation/Value.h"

namespace notifications {

class NotificationSender {
 public:
  struct Message {
    std::string busAddress;       // a D-Bus address
    std::string applicationName;
    std::string summary;
    std::string body;             // plain text; escaped here for servers that read markup
    foundation::Data iconData;    // encoded picture; empty: none
    unsigned char urgency = 1;    // 0 low, 1 normal, 2 critical
    int expireTimeout = -1;       // milliseconds; -1 the server's default, 0 never
    std::string identifier;       // empty: never replaces nor is replaced
  };

  explicit NotificationSender(std::chrono::milliseconds timeout);
  // Gives up what is in flight and queued, and ends the thread.
  ~NotificationSender();
  NotificationSender(const NotificationSender&) = delete;
  NotificationSender& operator=(const NotificationSender&) = delete;

  // Queues the message; returns at once. Any thread.
  void send(Message message);

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace notifications
