/*
 * Plays a secret service that is present on the bus but silent, so that callers run into their own
 * timeouts. The constructor connects, installs a filter that drops incoming method calls, and then
 * claims the service's name. Failures are not thrown, so a test should check owned() before
 * relying on the hang.
 */
#pragma once
// A keyring that hangs, for the tests of the keychain and of its callers.

#include <gio/gio.h>

#include <string>

namespace quellora::testing {

// Owns org.freedesktop.secrets on the test's bus and never answers a call.
class HungSecretService {
 public:
  explicit HungSecretService(const std::string& address) {
    _connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!_connection) return;
    g_dbus_connection_set_exit_on_close(_connection, FALSE);
    // Incoming calls are swallowed before anything could answer them.
    _filter = g_dbus_connection_add_filter(
        _connection,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          // Calls from the bus itself are let through, and so are replies, which the name request
          // below depends on.
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
              g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") != 0) {
            // The filter owns the message it is handed, so dropping it means releasing it and
            // returning null.
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    // The name is requested after the filter is in place, so no early call can slip past it.
    GVariant* reply = g_dbus_connection_call_sync(_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      // Stays false for any result but 1, and also when the request fails.
      _owned = result == 1;
      g_variant_unref(reply);
    }
  }
  ~HungSecretService() {
    if (!_connection) return;
    g_dbus_connection_remove_filter(_connection, _filter);
    g_dbus_connection_close_sync(_connection, nullptr, nullptr);
    g_object_unref(_connection);
  }
  bool owned() const { return _owned; }

 private:
  GDBusConnection* _connection = nullptr;
  guint _filter = 0;
  bool _owned = false;
};

}  // namespace quellora::testing
