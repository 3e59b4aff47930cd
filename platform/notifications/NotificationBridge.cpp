/*
 * Decides whether a notification may be shown and turns it into a message for the sender.
 * Registering takes a snapshot of the delegate's answers; posting checks the name and the bus
 * address against that snapshot, under the mutex that also guards the last refusal, and then
 * queues the message. Later changes in the delegate's answers count only after it is set again.
 */
#include "NotificationBridge.h"

#include <algorithm>

#include "NotificationSender.h"
#include "foundation/SessionBus.h"
#include "foundation/SystemLog.h"

namespace notifications {

namespace {

// All the exchanges for one notification: long enough for a server that is being started.
constexpr std::chrono::seconds kNotificationTimeout{10};

// A value that is not an array gives an empty set, and items that are not strings are skipped.
std::set<std::string> namesIn(const foundation::Value& list) {
  std::set<std::string> names;
  if (const auto* items = list.array()) {
    for (const auto& item : *items) {
      if (const auto* name = item.string()) names.insert(*name);
    }
  }
  return names;
}


// An address that may lead over a network (a TCP transport among its alternatives).
bool reachesOverNetwork(const std::string& address) {
  std::size_t start = 0;
  while (start <= address.size()) {
    // Alternatives are separated by semicolons. For "unix:path=/a;tcp:host=b" the first entry ends
    // at 12 and the next starts at 13. Without a further semicolon, end is clamped to the size, so
    // the next start lies past it and the loop ends.
    const std::size_t end = std::min(address.find(';', start), address.size());
    const std::string_view entry(address.data() + start, end - start);
    if (entry.starts_with("tcp:") || entry.starts_with("nonce-tcp:")) return true;
    start = end + 1;
  }
  return false;
}

// Maps -2 and -1 to low (0), 0 and 1 to normal (1), and 2 to critical (2).
unsigned char urgencyForPriority(int priority) {
  if (priority < 0) return 0;
  if (priority >= 2) return 2;
  return 1;
}

}  // namespace

NotificationBridge& NotificationBridge::shared() {
  // Never destroyed: notifications may be posted until the process ends.
  static NotificationBridge* bridge = new NotificationBridge();
  return *bridge;
}

NotificationBridge::NotificationBridge() : _sender(std::make_unique<NotificationSender>(kNotificationTimeout)) {}

NotificationBridge::~NotificationBridge() = default;

void NotificationBridge::setDelegate(const std::shared_ptr<NotificationBridgeDelegate>& delegate) {
  std::optional<Registration> registration;
  if (delegate) {
    // The delegate is asked before the mutex is taken, so it may call notify from its answer
    // without deadlocking.
    const foundation::Value dictionary = delegate->registrationDictionaryForNotificationBridge();
    Registration made;
    made.applicationName = dictionary[kApplicationNameKey].stringValue().value_or("");
    const std::set<std::string> all = namesIn(dictionary[kAllNotificationsKey]);
    for (const auto& name : namesIn(dictionary[kDefaultNotificationsKey])) {
      // A default name that is missing from the full list is not enabled.
      if (all.count(name)) made.enabledNames.insert(name);
    }
    made.allowsNetwork = delegate->hasNetworkClientEntitlement();
    registration = std::move(made);
  }
  std::lock_guard lock(_mutex);
  _delegate = delegate;
  _registration = std::move(registration);
}

void NotificationBridge::notify(const Notification& notification) {
  const std::string address = foundation::SessionBus::address();
  std::lock_guard lock(_mutex);
  if (!_registration || _delegate.expired()) {
    logOnce("no application is registered");
    return;
  }
  if (!_registration->enabledNames.count(notification.name)) {
    logOnce("\"" + notification.name + "\" is not a registered notification");
    return;
  }
  if (address.empty()) {
    logOnce("there is no session bus");
    return;
  }
  if (!_registration->allowsNetwork && reachesOverNetwork(address)) {
    logOnce("the session bus is reached over the network, which the application does not allow");
    return;
  }
  // Once a notification passes the checks, the same refusal counts as new and is logged again.
  _lastRefusal.clear();
  NotificationSender::Message message;
  message.busAddress = address;
  message.applicationName = _registration->applicationName;
  message.summary = notification.title.value_or("");
  message.body = notification.description;
  message.iconData = notification.iconData;
  message.urgency = urgencyForPriority(notification.priority);
  // In the protocol 0 means that it never expires and -1 leaves the time to the server.
  message.expireTimeout = notification.isSticky ? 0 : -1;
  message.identifier = notification.identifier;
  _sender->send(std::move(message));
}

void NotificationBridge::logOnce(const std::string& reason) {
  if (reason == _lastRefusal) return;
  _lastRefusal = reason;
  foundation::SystemLog::log(5, "[Notifications] Notification not shown: " + reason);
}

}  // namespace notifications
