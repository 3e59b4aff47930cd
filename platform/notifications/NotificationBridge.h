#pragma once
// The desktop notification framework: an application registers the notification names it posts
// (through its delegate's registration dictionary) and hands over notifications, which appear as
// freedesktop notifications on the session bus (org.freedesktop.Notifications). Posting returns
// at once: the messages go out from a thread of the bridge's own, so a slow, hung or absent server
// never holds up the caller. Failures are not reported back; each outage is logged once.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "NotificationBridgeDelegate.h"
#include "foundation/Value.h"

namespace notifications {

class NotificationSender;

struct Notification {
  std::optional<std::string> title;  // the summary; none shows an empty one
  std::string description;           // the body: lines separated by "\n"
  std::string name;                  // one of the registered names
  foundation::Data iconData;         // a picture in any format the image codecs read; empty: none
  int priority = 0;                  // -2 (very low) .. 2 (emergency)
  bool isSticky = false;             // stays until the user dismisses it
  std::string identifier;            // a later notification with the same identifier replaces it
};

class NotificationBridge {
 public:
  // The process's bridge (lives as long as the process).
  static NotificationBridge& shared();

  NotificationBridge();
  ~NotificationBridge();
  NotificationBridge(const NotificationBridge&) = delete;
  NotificationBridge& operator=(const NotificationBridge&) = delete;

  // Held weakly. The delegate is asked for its registration at once; null unregisters.
  void setDelegate(const std::shared_ptr<NotificationBridgeDelegate>& delegate);

  // Shows the notification when its name is registered and enabled; returns at once. Any thread.
  void notify(const Notification& notification);

 private:
  struct Registration {
    std::string applicationName;
    std::set<std::string> enabledNames;
    bool allowsNetwork = false;
  };

  void logOnce(const std::string& reason);

  std::mutex _mutex;
  std::weak_ptr<NotificationBridgeDelegate> _delegate;
  std::optional<Registration> _registration;
  std::string _lastRefusal;
  std::unique_ptr<NotificationSender> _sender;
};

}  // namespace notifications
