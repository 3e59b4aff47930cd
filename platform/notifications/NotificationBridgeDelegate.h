#pragma once
// What the notification framework asks of the application that registers with it.

#include "foundation/Value.h"

namespace notifications {

// Keys of the registration dictionary.
inline const std::string kApplicationNameKey = "ApplicationName";
inline const std::string kAllNotificationsKey = "AllNotifications";
inline const std::string kDefaultNotificationsKey = "DefaultNotifications";

class NotificationBridgeDelegate {
 public:
  // {"ApplicationName": text, "AllNotifications": [names], "DefaultNotifications": [names]}: the
  // names the application may post and those shown without the user switching them on.
  virtual foundation::Dictionary registrationDictionaryForNotificationBridge() = 0;
  // Whether notifications may travel over a network connection: a session bus reached over TCP
  // is used only when this answers true.
  virtual bool hasNetworkClientEntitlement() { return false; }

 protected:
  ~NotificationBridgeDelegate() = default;
};

}  // namespace notifications
